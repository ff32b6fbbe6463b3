#pragma once
// The one owner of a file descriptor: closes it once, when it goes or is replaced.
#include <utility>

namespace support::files {

class UniqueFd {
public:
    UniqueFd() noexcept = default;
    // Takes `fd` over; a negative value holds nothing (so a failed open can be held as is).
    explicit UniqueFd(int fd) noexcept : fd_(fd < 0 ? -1 : fd) {}
    UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        if (this != &other) reset(other.release());
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd() { reset(); }

    int get() const noexcept { return fd_; }
    explicit operator bool() const noexcept { return fd_ >= 0; }
    // Gives the descriptor up without closing it.
    int release() noexcept { return std::exchange(fd_, -1); }
    // Closes what is held (its error ignored) and holds `fd` instead.
    void reset(int fd = -1) noexcept;
    // Closes now and throws support::Error "{os error}" when close fails (a network volume may
    // report a failed write only there). Holds nothing afterwards, whatever the outcome.
    void close();

private:
    int fd_ = -1;
};

}  // namespace support::files
