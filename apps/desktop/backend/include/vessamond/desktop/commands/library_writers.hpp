#pragma once

// The commands that write the asset and library tables (those whose row changes raise the
// facts revision), each with how its writes are bound. A synchronous command runs under its
// mark (store::LibraryWriteScope): a write of a command not listed here is refused, and so is
// a write of a bound one that carries no revision.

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

}  // namespace vessamond::desktop
