#pragma once
// Work shared out among a few threads inside one command (the command itself still runs on
// its caller's thread, one at a time). Starting a thread costs about as much as listing a
// folder, so one command's stages share one set of helpers.
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace support {

// Up to `helpers` threads beside the caller's, started when first asked for and kept until
// the set is destroyed. One run at a time: start() then wait(), or for_each_index().
class Workers {
public:
    explicit Workers(size_t helpers) : max_(helpers) {}
    ~Workers();
    Workers(const Workers&) = delete;
    Workers& operator=(const Workers&) = delete;

    size_t helpers() const { return max_; }
    // Calls fn() on up to `n` helpers and returns at once; fewer run when the system gives no
    // more threads. fn must not throw: it catches what it must hand back.
    void start(size_t n, std::function<void()> fn);
    // Returns once every call that start() began has returned.
    void wait();
    // Calls fn(i) once for every i in [0, count), on the helpers and this thread, and returns
    // when every call has returned. The first exception thrown ends the handing out of
    // indices and is thrown here.
    void for_each_index(size_t count, const std::function<void(size_t)>& fn);

private:
    void serve();
    void linger(uint64_t seen) const;

    const size_t max_;
    std::mutex lock_;
    std::condition_variable wake_, idle_;
    std::function<void()> job_;
    size_t waiting_ = 0, running_ = 0;  // calls of job_ not yet taken, and under way
    bool stop_ = false;
    std::atomic<uint64_t> posts_{0};  // start() calls and the destructor, for lingering helpers
    std::vector<std::thread> threads_;
};

// The processors this process may run on (its affinity, which a container or `taskset` may
// narrow), at least 1. Read once.
size_t processors();

// for_each_index on a set of threads - 1 helpers of its own.
void for_each_index(size_t count, size_t threads, const std::function<void(size_t)>& fn);

}  // namespace support
