#include "ini_lines.h"

#include <errno.h>
#include <string.h>

#include <fstream>

#include <ini.h>

namespace {

// inih reads through this, a line at a time, so that each key it hands back
// is known to be on the line read last (continuation lines are turned off).
struct LineSource {
    std::vector<std::string> lines;
    size_t next = 0;
    int longLine = 0;  // the first line too long for the parser's buffer
    size_t longest = 0;  // what that buffer holds
    IniFile *file;
};

const char BYTE_ORDER_MARK[] = "\xEF\xBB\xBF";

// inih names only sections that hold keys; an empty one is seen here.
void noteHeading(LineSource &source, const std::string &line, int number) {
    size_t start = line.find_first_not_of(" \t");
    if (start == std::string::npos || line[start] != '[') return;
    size_t end = line.find(']', start);
    if (end == std::string::npos) return;  // inih refuses the line
    source.file->headings.push_back({line.substr(start + 1, end - start - 1), number});
}

char *readLine(char *buffer, int size, void *stream) {
    LineSource &source = *static_cast<LineSource *>(stream);
    if (source.next >= source.lines.size()) return nullptr;
    int number = (int)source.next + 1;
    std::string line = source.lines[source.next++];
    if (number == 1 && line.compare(0, 3, BYTE_ORDER_MARK) == 0) line.erase(0, 3);
    noteHeading(source, line, number);
    line += '\n';
    if (line.size() + 1 > (size_t)size) {
        if (source.longLine == 0) source.longLine = number;
        source.longest = (size_t)size - 2;
        line.resize((size_t)size - 2);
        line += '\n';
    }
    memcpy(buffer, line.c_str(), line.size() + 1);
    return buffer;
}

int takeEntry(void *user, const char *section, const char *key, const char *value) {
    LineSource &source = *static_cast<LineSource *>(user);
    source.file->entries.push_back({section, key, value, (int)source.next});
    return 1;
}

}  // namespace

bool readIniFile(const std::string &path, IniFile *file, std::string *error) {
    std::ifstream stream(path, std::ios::binary);
    if (!stream) {
        *error = path + ": cannot be read: " + strerror(errno);
        return false;
    }
    LineSource source;
    source.file = file;
    std::string line;
    while (std::getline(stream, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        source.lines.push_back(line);
    }
    ini_allow_multiline = false;
    ini_stop_on_first_error = true;
    int failedLine = ini_parse_stream(readLine, &source, takeEntry, &source);
    if (source.longLine != 0 && (failedLine <= 0 || source.longLine <= failedLine)) {
        *error = path + ":" + std::to_string(source.longLine) + ": a line longer than " +
                 std::to_string(source.longest) + " characters";
        return false;
    }
    if (failedLine != 0) {
        *error = path + ":" + std::to_string(failedLine) +
                 ": neither KEY = VALUE, a [SECTION], a comment nor blank";
        return false;
    }
    return true;
}
