// runService under test, with settings from a file of this test's own form
// (the service file's reader is tried by its own tests):
//   global KEY=VALUE...   workers, drain-timeout, metrics, log
//   NAME ARGS...          one section: the client's command line, --listen included
// A line of any other form does not load, as a broken service file.
// Usage: service_test SETTINGS-FILE
#include <stdio.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "client_options.h"
#include "client_platform.h"
#include "service.h"
#include "service_file.h"

namespace {

bool applyGlobal(const std::string &key, const std::string &value, ServiceSettings *settings) {
    if (key == "workers" && value == "auto") settings->workersAuto = true;
    else if (key == "workers") settings->workers = (uint32_t)std::stoul(value);
    else if (key == "drain-timeout") settings->drainTimeoutMs = (uint32_t)std::stoul(value);
    else if (key == "log" && value == "syslog") settings->log = LogTarget::Syslog;
    else if (key == "log") {
        settings->log = LogTarget::File;
        settings->logFile = value;
    } else if (key == "metrics") {
        size_t colon = value.rfind(':');
        settings->metricsAddress = value.substr(0, colon);
        settings->metricsPort = (uint16_t)std::stoul(value.substr(colon + 1));
    } else {
        return false;
    }
    return true;
}

bool addSection(const std::string &path, int line, std::vector<std::string> words,
                ServiceSettings *settings, std::string *error) {
    ServiceSection section;
    section.name = words[0];
    section.file = path;
    section.line = line;
    std::vector<char *> argv;
    words[0] = "brenvale-connect";
    for (std::string &word : words) argv.push_back(word.data());
    std::string why;
    if (parseClientOptions((int)argv.size(), argv.data(), &section.options, &why) != ParseOutcome::Run ||
        !section.options.listen) {
        *error = path + ":" + std::to_string(line) + ": " + why;
        return false;
    }
    settings->sections.push_back(section);
    return true;
}

}  // namespace

bool loadServiceFile(const std::string &path, ServiceSettings *settings, std::string *error) {
    std::ifstream in(path);
    if (!in) {
        *error = path + ": cannot be read";
        return false;
    }
    *settings = ServiceSettings{};
    settings->file = path;
    std::string text;
    for (int line = 1; std::getline(in, text); ++line) {
        std::istringstream split(text);
        std::vector<std::string> words;
        for (std::string word; split >> word;) words.push_back(word);
        if (words.empty() || words[0][0] == '#') continue;
        if (words[0] != "global") {
            if (!addSection(path, line, words, settings, error)) return false;
            continue;
        }
        for (size_t i = 1; i < words.size(); ++i) {
            size_t equals = words[i].find('=');
            if (equals == std::string::npos ||
                !applyGlobal(words[i].substr(0, equals), words[i].substr(equals + 1), settings)) {
                *error = path + ":" + std::to_string(line) + ": unknown key " + words[i];
                return false;
            }
        }
    }
    return true;
}

int main(int argc, char **argv) {
    std::string error;
    ServiceSettings settings;
    if (argc != 2 || !prepareClientProcess(&error) || !loadServiceFile(argv[1], &settings, &error)) {
        fprintf(stderr, "service_test: %s\n", argc != 2 ? "usage: service_test FILE" : error.c_str());
        return 2;
    }
    return runService(settings);
}
