#pragma once

// The desktop's file manager on the session bus (org.freedesktop.FileManager1).

#include <chrono>
#include <expected>
#include <filesystem>
#include <string>

namespace vessamond::desktop {

// How long the file manager may take to accept the request (it may first be started).
inline constexpr std::chrono::milliseconds kFileManagerTimeout{5000};

// Asks the file manager to show the item selected in its folder ("ShowItems" with the item's
// file URI). Returns once the file manager has accepted the request; the error is the bus's
// text (no session bus, no file manager, a refusal or the time-out).
std::expected<void, std::string> show_item_in_file_manager(const std::filesystem::path& item);

}  // namespace vessamond::desktop
