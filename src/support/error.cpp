/*
 * Builds the texts that support::Error carries: a message with any NUL shown as "\0", and an OS
 * error number as the system's text followed by "(os error N)". The throwing helpers wrap these
 * texts.
 */
#include "support/error.hpp"

#include <cerrno>
#include <cstring>

namespace support {

std::string printable_message(const std::string& message) {
    if (message.find('\0') == std::string::npos) return message;
    std::string shown;
    shown.reserve(message.size() + 8);
    for (char c : message) {
        if (c == '\0')
            shown += "\\0";
        else
            shown += c;
    }
    return shown;
}

std::string os_error_text(int err) {
    char buf[256];
    // GNU strerror_r returns the text, which may or may not live in buf.
    const char* text = strerror_r(err, buf, sizeof buf);
    return std::string(text) + " (os error " + std::to_string(err) + ")";
}

void throw_os_error(int err) { throw Error(os_error_text(err)); }

void throw_errno() { throw_os_error(errno); }

// No separator is added, so the prefix must end with its own.
void throw_errno(const std::string& prefix) { throw Error(prefix + os_error_text(errno)); }

}  // namespace support
