#pragma once

// One command's job: the command prepared for a supervisor, handed to one, and the guard that
// closes the job however the run ends. Private to the library.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>

#include <expected>
#include <optional>
#include <string>

#include "process_pool.hpp"
#include "supervisor_link.hpp"
#include "vessamond/base/process.hpp"
#include "vessamond/base/unique_fd.hpp"

namespace vessamond::process_detail {

struct Pipe {
  UniqueFd read;
  UniqueFd write;
};

// A command ready to be sent: its plan and the descriptors of its standard streams.
struct Prepared {
  supervisor::JobMessage job;
  std::string plan_text;  // sent in the message, when short enough
  UniqueFd plan;          // else sent as this file
  UniqueFd input;
  Pipe out;  // when captured
  Pipe err;
  int streams[3] = {-1, -1, -1};
};

ProcessError spawn_error(std::string message);

std::expected<Prepared, ProcessError> prepare(const ProcessCommand& command);

// The command, sent to an idle supervisor or a new one. An idle one may have been killed since it
// was pooled: then the next one. Once one has taken the command it is never sent again, since it
// may have started.
std::expected<Supervisor, ProcessError> send_to_supervisor(const Prepared& prepared);

// Owns the supervisor of one running command and the link to it, the command's job: closing the
// link makes the supervisor end the command's whole tree and exit. On every exit path the
// supervisor goes back to the pool (its command ended and left nothing), to those kept for what
// their command left running, or its job is closed and it is forgotten once it has exited, here
// or by the watching thread.
class ChildGuard {
 public:
  explicit ChildGuard(Supervisor supervisor) : supervisor_(std::move(supervisor)) {}
  ChildGuard(const ChildGuard&) = delete;
  ChildGuard& operator=(const ChildGuard&) = delete;
  // Only reached owning it when the run was torn down without finishing: nothing waits here.
  ~ChildGuard();

  void set_ready() noexcept { supervisor_.ready = true; }

  // Ends the command's tree: the supervisor kills it and exits.
  void close_job() noexcept;
  // The link in the reactor, for waiting on the supervisor's reports. Throws when it is refused.
  boost::asio::posix::stream_descriptor& watch(const boost::asio::any_io_executor& ex);
  // True once it has exited (its parent reaps it).
  bool try_end() noexcept;
  // Still there after its grace: killed.
  void kill_now() noexcept;
  // Its command has ended and reported, and nothing of its tree is left: idle again.
  void give_back() noexcept;
  // It keeps what its command left running: the link stays open (closing it ends that).
  void keep() noexcept;
  // Its command has ended, but not all of its tree could be reaped: its job is closed without
  // waiting, and it ends what is left and exits (or is killed at the end of its grace).
  void retire() noexcept;

 private:
  Supervisor release() noexcept;

  Supervisor supervisor_;
  std::optional<boost::asio::posix::stream_descriptor> watch_;
  bool owned_ = true;
};

// Closes the job and waits, polling, for the supervisor to exit, for its grace at most; then it
// is killed. No runtime thread blocks. Runs to its end also when the awaiting coroutine was
// cancelled: the caller switches throw_if_cancelled off first.
boost::asio::awaitable<void> close_and_end(ChildGuard& guard);

}  // namespace vessamond::process_detail
