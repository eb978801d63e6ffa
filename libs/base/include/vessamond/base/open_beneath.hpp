#pragma once

// Opening and removing a path beneath a folder without following any symbolic link on the way.

#include <sys/types.h>

#include <expected>
#include <string>
#include <string_view>
#include <system_error>

#include "vessamond/base/unique_fd.hpp"

namespace vessamond {

// How open_beneath resolves the path: openat2 where the kernel has it (one component at a time
// where it does not, or where a system-call filter refuses it), or one component at a time always.
enum class BeneathResolution { Kernel, ComponentWise };

// Opens `relative` beneath the folder open as `dir`: names joined by "/", none empty, "." or
// ".."; every name but the last must be a folder. No symbolic link is followed, neither in the
// path nor at its end (ELOOP, or ENOTDIR for a link where a folder is due). `flags` are
// open(2)'s, O_NOFOLLOW and O_CLOEXEC always added; `mode` counts with O_CREAT only. A path
// that is not of that form is EINVAL before anything is opened.
std::expected<UniqueFd, std::error_code> open_beneath(int dir, std::string_view relative, int flags, mode_t mode = 0,
                                                      BeneathResolution how = BeneathResolution::Kernel);

// Removes the entry `name` of the folder open as `dir`, and when it is a folder everything in it,
// through descriptors: every folder is opened without following a link, a link is removed as
// a link, so nothing outside the entry is touched even if a link is swapped in meanwhile. A
// missing entry is no error. Stops at the first failure, leaving the rest in place.
std::error_code remove_beneath(int dir, const std::string& name);

}  // namespace vessamond
