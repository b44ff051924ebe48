// How a key=value line carries a value (service_log.h).
#include "service_log.h"

std::string logValue(const std::string &value) {
    if (!value.empty() && value.find_first_of(" \"=\\") == std::string::npos) return value;
    std::string quoted = "\"";
    for (char c : value) {
        if (c == '"' || c == '\\') quoted += '\\';
        quoted += c;
    }
    return quoted + "\"";
}
