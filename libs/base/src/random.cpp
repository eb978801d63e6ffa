/*
 * Fills a caller's buffer with random bytes from the kernel, through getrandom first and
 * /dev/urandom for whatever is still lacking.
 */
#include "vessamond/base/random.hpp"

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>

namespace vessamond {

bool fill_random(std::span<std::uint8_t> out) noexcept {
  std::uint8_t* buf = out.data();
  const std::size_t len = out.size();
  std::size_t done = 0;
  while (done < len) {
    ssize_t n = ::getrandom(buf + done, len - done, 0);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      break;
    }
  }
  if (done == len) return true;
  // `done` carries over, so the device supplies just the tail that getrandom left. An empty span
  // has already returned true above.
  int fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  while (done < len) {
    ssize_t n = ::read(fd, buf + done, len - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      break;
    }
  }
  ::close(fd);
  return done == len;
}

}  // namespace vessamond
