/*
 * Runs one job at a time on a pool of helper threads guarded by one mutex: start() stores the job
 * and a count of calls to hand out, each helper in serve() takes one, runs it unlocked, and
 * signals idle_ when the last call ends. posts_ counts start() calls and the destructor, so a
 * helper lingering after a run spins until it changes instead of sleeping at once. for_each_index
 * builds on start() and wait(), sharing indices with the calling thread through an atomic counter.
 */
#include "support/threads.hpp"

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <exception>
#include <system_error>
#include <utility>

namespace support {

Workers::~Workers() {
    {
        std::unique_lock<std::mutex> hold(lock_);
        // Waits out any run in progress, so no helper is mid-job when stop_ is set.
        idle_.wait(hold, [&] { return waiting_ == 0 && running_ == 0; });
        stop_ = true;
        // Bumps posts_ so a lingering helper stops spinning and then sees stop_.
        posts_.fetch_add(1, std::memory_order_release);
    }
    wake_.notify_all();
    for (std::thread& t : threads_) t.join();
}

// A helper that has just finished stays awake a little: the next stage of a command follows
// within a fraction of a millisecond, and a thread put to sleep can take a millisecond to come
// back on a virtual machine.
void Workers::linger(uint64_t seen) const {
    const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(1000);
    for (unsigned i = 1; posts_.load(std::memory_order_acquire) == seen; ++i) {
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#elif defined(__aarch64__)
        asm volatile("yield");
#endif
        // The clock is read only every 256 spins; after 1 ms the helper goes on to sleep on wake_.
        if (i % 256 == 0 && std::chrono::steady_clock::now() > until) return;
    }
}

void Workers::serve() {
    std::unique_lock<std::mutex> hold(lock_);
    for (;;) {
        // Lingers only when there is neither work nor a stop, with the lock released so start()
        // can post.
        if (!stop_ && waiting_ == 0) {
            const uint64_t seen = posts_.load(std::memory_order_relaxed);
            hold.unlock();
            linger(seen);
            hold.lock();
        }
        wake_.wait(hold, [&] { return stop_ || waiting_ > 0; });
        // A helper woken with calls left takes one even when stop_ is set; it returns only when
        // none is waiting.
        if (waiting_ == 0) return;  // stopped
        --waiting_;
        ++running_;
        const std::function<void()>& job = job_;  // stays until the run has ended
        hold.unlock();
        job();
        hold.lock();
        if (--running_ == 0 && waiting_ == 0) idle_.notify_all();
    }
}

void Workers::start(size_t n, std::function<void()> fn) {
    n = std::min(n, max_);
    {
        std::lock_guard<std::mutex> hold(lock_);
        job_ = std::move(fn);
        while (threads_.size() < n) {
            try {
                threads_.emplace_back([this] { serve(); });
            } catch (const std::system_error&) {
                break;  // no more threads: the others do the work
            }
        }
        // Calls are counted against the threads that exist, so a failed thread creation leaves no
        // call without a taker.
        waiting_ = std::min(n, threads_.size());
        posts_.fetch_add(1, std::memory_order_release);
    }
    wake_.notify_all();
}

void Workers::wait() {
    std::unique_lock<std::mutex> hold(lock_);
    idle_.wait(hold, [&] { return waiting_ == 0 && running_ == 0; });
}

void Workers::for_each_index(size_t count, const std::function<void(size_t)>& fn) {
    std::atomic<size_t> next{0};
    std::mutex failing;
    std::exception_ptr failed;
    auto work = [&] {
        for (size_t i; (i = next.fetch_add(1)) < count;) {
            try {
                fn(i);
            } catch (...) {
                std::lock_guard<std::mutex> hold(failing);
                if (!failed) failed = std::current_exception();
                next.store(count);  // hand out no more
            }
        }
    };
    // The caller runs work too, hence count - 1 helpers; a single index runs here without waking
    // any.
    if (count > 1) start(count - 1, work);
    work();
    if (count > 1) wait();
    // failed is read only after wait(), when no call can still write it.
    if (failed) std::rethrow_exception(failed);
}

size_t processors() {
    static const size_t n = [] {
        cpu_set_t set;
        CPU_ZERO(&set);
        // CPU_COUNT of the affinity mask; on failure or an empty set, hardware_concurrency, and at
        // least 1.
        if (::sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) return size_t(CPU_COUNT(&set));
        return std::max<size_t>(1, std::thread::hardware_concurrency());
    }();
    return n;
}

void for_each_index(size_t count, size_t threads, const std::function<void(size_t)>& fn) {
    // threads counts the caller, so one fewer helper; 0 gives none.
    Workers workers(threads > 0 ? threads - 1 : 0);
    workers.for_each_index(count, fn);
}

}  // namespace support
