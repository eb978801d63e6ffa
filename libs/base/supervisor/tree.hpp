#pragma once

// The processes below this one (a child subreaper with one thread): listing and ending them.

#include <signal.h>
#include <sys/types.h>

#include <chrono>
#include <vector>

namespace vessamond::supervisor {

// How long a killed process may take to end while nothing else below us ends.
inline constexpr auto kDyingLimit = std::chrono::milliseconds(500);

// Blocks SIGCHLD, whose arrivals then make child_exits() readable, and SIGHUP: the kernel sends
// SIGHUP and SIGCONT to a group that is orphaned with a stopped member, as ours is when our parent
// ends while we are stopped, and SIGHUP must not end us before we see our link close. A command
// starts with an empty mask (command_mask()). False when the descriptor cannot be made.
bool watch_child_exits();
// Readable once a child has exited since it was last drained.
int child_exits();
void drain_child_exits();
// The signal mask a command starts with: none blocked.
const sigset_t& command_mask();

// Our unreaped children, zombies included, from /proc/thread-self/children. False when the list
// cannot be read.
bool list_children(std::vector<pid_t>& out);

// Kills and reaps every process below us but the children in `spared`, level by level: each child
// gets SIGKILL as it is listed, and each reaped one re-parents its own children to us for the next
// listing; linear in the size of the tree. No wait blocks on one process: a zombie that only its
// tracer can reap stays (it has ended, and its children are ours already), and so does a process
// that SIGKILL has not ended after kDyingLimit without any other exit in between. A spared child
// that exits meanwhile is reaped and leaves `spared`. True when nothing is left below us but the
// spared; false when something is, or the list cannot be read.
bool end_tree(std::vector<pid_t>& spared);
bool end_tree();

// The wait status of `pid`, a child of ours that has exited or is about to, reaped. While a
// tracer holds its zombie it cannot be reaped by us: the status is then read from its
// /proc/<pid>/stat and false is returned.
bool reap_exited(pid_t pid, int& status);

}  // namespace vessamond::supervisor
