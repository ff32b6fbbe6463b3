#include "support/files/fd.hpp"

#include <unistd.h>

#include <cerrno>

#include "support/error.hpp"

namespace support::files {

void UniqueFd::reset(int fd) noexcept {
    // Never retried on EINTR: on Linux the descriptor is gone either way.
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd < 0 ? -1 : fd;
}

void UniqueFd::close() {
    const int fd = release();
    if (fd >= 0 && ::close(fd) != 0) throw_errno();
}

}  // namespace support::files
