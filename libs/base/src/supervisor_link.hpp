#pragma once

// The messages between the application and `vessamond-supervisor`, one datagram each on a
// SOCK_SEQPACKET socket pair. The program runs in one of two roles, and gets its end of the pair
// as descriptor kSupervisorLinkFd in both.
//
// The keeper (started by the application with the argument kKeeperArgument; one per
// application): the parent of every supervisor.
//   keeper -> us: Ready (or StartFailed) once, then for each KeeperRequest either Spawned, with
//                 the new supervisor's pidfd (SCM_RIGHTS), or SpawnFailed. An answer is always
//                 to the latest request: a request that is given up drops its keeper.
//   us -> keeper: a KeeperRequest with one descriptor, the supervisor's end of a new pair.
//
// A supervisor (started by the keeper): runs one command after another.
//   supervisor -> us: Ready (or StartFailed) once, then for each command SpawnFailed, or Exited
//                     when it has ended; Exited with `left` set when part of its tree could not
//                     be reaped: that supervisor takes no further command, and ends what is left
//                     and exits once its link closes.
//   us -> supervisor: a JobMessage, followed in the same datagram by the plan, with three
//                     descriptors (SCM_RIGHTS): what becomes the command's fd 0, 1 and 2. A plan
//                     longer than kInlinePlanLimit is sent as a file instead, as a fourth
//                     descriptor before the three, and `plan_bytes` is 0.
//
// The plan is a run of NUL-terminated strings: the program, the working folder (empty: the
// supervisor's), then `args` arguments and `vars` environment entries.

#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/uio.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

#include <unistd.h>

namespace vessamond::supervisor {

inline constexpr int kSupervisorLinkFd = 3;
inline constexpr int kStreamDescriptors = 3;
inline constexpr int kMaxJobDescriptors = kStreamDescriptors + 1;
inline constexpr std::uint32_t kInlinePlanLimit = 32 * 1024;
inline constexpr std::uint32_t kJobMagic = 0x76736a33;     // "vsj3"
inline constexpr std::uint32_t kKeeperMagic = 0x76736b31;  // "vsk1"
inline constexpr const char* kKeeperArgument = "--keeper";

struct JobMessage {
  std::uint32_t magic = kJobMagic;
  std::uint32_t args = 0;
  std::uint32_t vars = 0;
  std::uint32_t plan_bytes = 0;  // of the plan after this header; 0: the plan is in a file
  std::uint8_t linger = 0;       // keep what left the command's group until it ends or the link closes
};

struct KeeperRequest {
  std::uint32_t magic = kKeeperMagic;
};

enum class ReportKind : std::int32_t { Ready, StartFailed, SpawnFailed, Exited, Spawned };

struct Report {
  ReportKind kind = ReportKind::Ready;
  std::int32_t value = 0;  // the errno of a failure, or the command's wait status
  std::int32_t pid = 0;    // Spawned: the supervisor's pid
  std::int32_t left = 0;   // Exited: something of the command's tree could not be reaped
};

// Spawn attributes of the keeper and of each supervisor: every signal at its default disposition
// and none blocked, for its commands to inherit, and a process group of its own, so that a signal
// to it leaves the tree to it. Every signal: sigfillset leaves out the C library's own thread
// signals, which posix_spawn would then leave as they are, and an ignored signal stays ignored
// across exec.
inline void set_clean_start(posix_spawnattr_t& attributes) {
  sigset_t all;
  sigset_t none;
  std::memset(&all, 0xff, sizeof all);
  sigemptyset(&none);
  ::posix_spawnattr_setsigdefault(&attributes, &all);
  ::posix_spawnattr_setsigmask(&attributes, &none);
  ::posix_spawnattr_setpgroup(&attributes, 0);
  ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETPGROUP);
}

// Sends `parts` as one datagram with `fds` attached (SCM_RIGHTS); EINTR is retried. The bytes
// sent, or -1 with errno.
inline ssize_t send_datagram(int socket, std::span<const iovec> parts, std::span<const int> fds, int flags) {
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * kMaxJobDescriptors)] = {};
  msghdr message{};
  message.msg_iov = const_cast<iovec*>(parts.data());
  message.msg_iovlen = parts.size();
  if (!fds.empty() && fds.size() <= static_cast<std::size_t>(kMaxJobDescriptors)) {
    message.msg_control = control;
    message.msg_controllen = CMSG_SPACE(fds.size_bytes());
    cmsghdr* header = CMSG_FIRSTHDR(&message);
    header->cmsg_level = SOL_SOCKET;
    header->cmsg_type = SCM_RIGHTS;
    header->cmsg_len = CMSG_LEN(fds.size_bytes());
    std::memcpy(CMSG_DATA(header), fds.data(), fds.size_bytes());
  }
  ssize_t sent = 0;
  while ((sent = ::sendmsg(socket, &message, flags | MSG_NOSIGNAL)) < 0 && errno == EINTR) {
  }
  return sent;
}

// Receives one datagram into `parts`; the descriptors that came with it go to `fds` (close-on-exec)
// up to its size, and `count` tells how many; any beyond are closed. `truncated` when the
// datagram or its descriptors did not fit. The bytes received (0: the link closed), or -1 with
// errno.
inline ssize_t receive_datagram(int socket, std::span<iovec> parts, std::span<int> fds, int& count, bool& truncated,
                                int flags = 0) {
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * kMaxJobDescriptors)];
  msghdr message{};
  message.msg_iov = parts.data();
  message.msg_iovlen = parts.size();
  message.msg_control = control;
  message.msg_controllen = sizeof control;
  ssize_t got = 0;
  while ((got = ::recvmsg(socket, &message, flags | MSG_CMSG_CLOEXEC)) < 0 && errno == EINTR) {
  }
  count = 0;
  truncated = got >= 0 && (message.msg_flags & (MSG_TRUNC | MSG_CTRUNC)) != 0;
  if (got < 0) return got;
  for (cmsghdr* header = CMSG_FIRSTHDR(&message); header; header = CMSG_NXTHDR(&message, header)) {
    if (header->cmsg_level != SOL_SOCKET || header->cmsg_type != SCM_RIGHTS) continue;
    const std::size_t n = (header->cmsg_len - CMSG_LEN(0)) / sizeof(int);
    for (std::size_t i = 0; i < n; ++i) {
      int fd = -1;
      std::memcpy(&fd, CMSG_DATA(header) + i * sizeof(int), sizeof fd);
      if (static_cast<std::size_t>(count) < fds.size()) {
        fds[static_cast<std::size_t>(count++)] = fd;
      } else {
        ::close(fd);
      }
    }
  }
  return got;
}

}  // namespace vessamond::supervisor
