#pragma once

// The processes below this one (a child subreaper with one thread): listing and ending them.

#include <sys/types.h>

#include <span>
#include <vector>

namespace vessamond::supervisor {

// Our unreaped children, zombies included, from /proc/thread-self/children. False when the list
// cannot be read.
bool list_children(std::vector<pid_t>& out);

// Kills and reaps every process below us but the children in `spared`, level by level: all the
// children of a level get SIGKILL at once, then each is reaped, which re-parents its own
// children to us for the next level. Linear in the size of the tree. False when the list cannot
// be read.
bool end_tree(std::span<const pid_t> spared = {});

}  // namespace vessamond::supervisor
