#pragma once

// The messages between the application and `vessamond-supervisor`, one datagram each on a
// SOCK_SEQPACKET socket pair. The supervisor gets its end as descriptor kSupervisorLinkFd.
//
//   supervisor -> us: Ready (or StartFailed) once, then for each command SpawnFailed, or Exited
//                     when it has ended, preceded by Started when it runs on for a while
//   us -> supervisor: a JobMessage, followed in the same datagram by the plan, with three
//                     descriptors (SCM_RIGHTS): what becomes the command's fd 0, 1 and 2. A plan
//                     longer than kInlinePlanLimit is sent as a file instead, as a fourth
//                     descriptor before the three, and `plan_bytes` is 0.
//
// The plan is a run of NUL-terminated strings: the program, the working folder (empty: the
// supervisor's), then `args` arguments and `vars` environment entries.

#include <cstdint>

namespace vessamond::supervisor {

inline constexpr int kSupervisorLinkFd = 3;
inline constexpr int kStreamDescriptors = 3;
inline constexpr int kMaxJobDescriptors = kStreamDescriptors + 1;
inline constexpr std::uint32_t kInlinePlanLimit = 32 * 1024;
inline constexpr std::uint32_t kJobMagic = 0x76736a32;  // "vsj2"

struct JobMessage {
  std::uint32_t magic = kJobMagic;
  std::uint32_t args = 0;
  std::uint32_t vars = 0;
  std::uint32_t plan_bytes = 0;  // of the plan after this header; 0: the plan is in a file
  std::uint8_t linger = 0;       // keep what left the command's group until it ends or the link closes
};

enum class ReportKind : std::int32_t { Ready, StartFailed, Started, SpawnFailed, Exited };

struct Report {
  ReportKind kind = ReportKind::Ready;
  std::int32_t value = 0;  // the errno of a failure, or the command's wait status
  std::int32_t pid = 0;    // Started: the command's pid
  std::uint8_t idle = 0;   // Exited: nothing of the tree is left, and more commands may come
};

}  // namespace vessamond::supervisor
