#pragma once

// The commands that write the asset and library tables (those whose row changes raise the
// facts revision), each with how its writes are bound. A synchronous command runs under its
// mark (store::LibraryWriteScope): a write of a command not listed here is refused, and so is
// a write of a bound one that carries no revision. An asynchronous command writes no library
// table: its threads refuse it (run_refusing_library_writes).

#include <functional>
#include <span>
#include <string_view>

#include "vessamond/store/library_writes.hpp"

namespace vessamond::desktop {

struct LibraryWriter {
  std::string_view command;
  store::LibraryWriteMark mark;
};

std::span<const LibraryWriter> library_writers();

// Undeclared for a command that is not listed.
store::LibraryWriteMark library_write_mark(std::string_view command);

// Runs a runtime thread's loop under the mark that refuses every library write. Asynchronous
// command bodies, execution drivers and the blocking work they hand on all run on such threads
// (their bodies move between threads, where no command's mark could follow them); only a
// synchronous command's own mark, set around its body on the command worker, lets a write
// through there.
void run_refusing_library_writes(const std::function<void()>& loop);

}  // namespace vessamond::desktop
