/*
 * Builds clients that each begin with their own empty caches, after checking once that the
 * executable is a regular file, and turns host paths into text.
 */
#include "vessamond/adb/client.hpp"

#include <system_error>

#include "vessamond/base/utf8.hpp"

namespace vessamond::adb {

std::string display_path(const std::filesystem::path& path) { return utf8_lossy(path.native()); }

std::expected<AdbClient, AdbError> new_adb_client(std::filesystem::path executable,
                                                  boost::asio::any_io_executor blocking) {
  // With an error code the test does not throw; failure counts as not regular.
  std::error_code ec;
  if (!std::filesystem::is_regular_file(executable, ec)) {
    return std::unexpected(AdbError::not_executable(display_path(executable)));
  }
  return AdbClient(std::move(executable), std::make_shared<AdbCaches>(), std::move(blocking));
}

}  // namespace vessamond::adb
