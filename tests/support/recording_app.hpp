#pragma once
// An application handle that records the events emitted to it, for the receiver's tests.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "support/app_handle.hpp"

namespace testsupport {

class RecordingApp : public support::AppHandle {
public:
    void emit(const std::string& event, const support::json::Value& payload) override {
        std::lock_guard<std::mutex> lock(mutex_);
        got_.emplace_back(event, payload);
        changed_.notify_all();
    }
    // The events so far, once at least `n` have come (or after 10 s).
    std::vector<std::pair<std::string, support::json::Value>> wait_for(size_t n) {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait_for(lock, std::chrono::seconds(10), [&] { return got_.size() >= n; });
        return got_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::pair<std::string, support::json::Value>> got_;
};

}  // namespace testsupport
