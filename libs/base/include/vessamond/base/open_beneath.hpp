#pragma once

// Opening a path beneath a folder without following any symbolic link on the way.

#include <sys/types.h>

#include <expected>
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

}  // namespace vessamond
