#pragma once
// The one error type of the back end: a message text that reaches the interface unchanged.
#include <stdexcept>
#include <string>

namespace support {

// A NUL inside a message is shown as "\0": what() is read as a C string, which a NUL would cut.
std::string printable_message(const std::string& message);

class Error : public std::runtime_error {
public:
    explicit Error(const std::string& message) : std::runtime_error(printable_message(message)) {}
    const std::string message() const { return what(); }
};

// "No such file or directory (os error 2)": how every operating-system failure reads.
std::string os_error_text(int err);

// Throws Error(os_error_text(err)).
[[noreturn]] void throw_os_error(int err);

// Throws Error(os_error_text(errno)).
[[noreturn]] void throw_errno();

// Throws Error(prefix + os_error_text(errno)).
[[noreturn]] void throw_errno(const std::string& prefix);

}  // namespace support
