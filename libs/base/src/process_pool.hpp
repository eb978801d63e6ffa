#pragma once

// The supervisors of this process (see process.hpp): the keeper that parents them, the pool of
// idle ones, and a thread that ends the closed ones that do not exit in time. Private to the
// library.

#include <sys/types.h>

#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "vessamond/base/unique_fd.hpp"

namespace vessamond::process_detail {

using Clock = std::chrono::steady_clock;

// How long a closed supervisor has to end its tree and exit before it is killed.
inline constexpr auto kGrace = std::chrono::milliseconds(500);

// A supervisor: our end of its link and its pidfd. Its parent is the keeper, which reaps it.
struct Supervisor {
  pid_t pid = -1;
  UniqueFd link;
  UniqueFd pidfd;
  UniqueFd stat;       // its /proc/<pid>/stat, read as it is taken from the pool
  bool ready = false;  // its Ready report has been read
};

// True once it has exited.
bool has_exited(const Supervisor& supervisor) noexcept;
// A signal through its pidfd, which cannot reach another process that got its pid.
void signal_supervisor(const Supervisor& supervisor, int signal) noexcept;
// Closes its link, which makes it end its command's tree and exit. It is continued too: a
// stopped one would not see its link close.
void continue_then_close(Supervisor& supervisor) noexcept;

// Where supervisors come from: the program (none: the usual one) and the keeper. Starts the keeper
// when none runs and waits for its first report: the text of what is wrong.
std::expected<void, std::string> start_keeper(std::optional<std::filesystem::path> program = std::nullopt);

// An idle supervisor, now serving; none when none waits. A stopped or ended one is dropped.
std::optional<Supervisor> take_idle();
// A new supervisor, serving, from the keeper; the text of why there is none.
std::expected<Supervisor, std::string> start_supervisor();
// Its command ended and left nothing: it waits for the next one.
void give_back(Supervisor supervisor) noexcept;
// It keeps what its command left running, with its link open, until that ends.
void keep(Supervisor supervisor) noexcept;
// Closes its job: it ends its tree and exits, or it is killed at `kill_at`.
void retire(Supervisor supervisor, Clock::time_point kill_at) noexcept;
// A serving one that has exited, or was just killed: forgotten.
void forget(Supervisor supervisor) noexcept;

}  // namespace vessamond::process_detail
