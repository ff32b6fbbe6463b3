#pragma once
// The application handle the shell gives the setup hook: how back-end threads reach the page.
#include <string>

#include "support/json/json.hpp"

namespace support {

class AppHandle {
public:
    virtual ~AppHandle() = default;
    // Sends `event` with `payload` to the page's listeners; callable from any thread.
    virtual void emit(const std::string& event, const support::json::Value& payload) = 0;
};

}  // namespace support
