#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>

#include <fmt/format.h>

#include "bodies.hpp"
#include "vessamond/adb/device_access.hpp"
#include "vessamond/base/blocking.hpp"
#include "vessamond/base/text.hpp"
#include "vessamond/base/utf8.hpp"
#include "vessamond/json/value.hpp"
#include "vessamond/ops/evidence.hpp"
#include "vessamond/ops/host_shell.hpp"

namespace vessamond::ops::detail {

namespace {

constexpr std::string_view kBackgroundTaskFailed = "background task failed";

std::string too_long_text() { return fmt::format("输出内容超过 {} 字节", kHostOutputLimit); }

// At most limit + 1 bytes, so a longer file (or /dev/zero) is refused without loading it.
std::expected<std::string, std::string> read_host_text(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(os_text(errno));
  std::string bytes;
  char buffer[65536];
  while (bytes.size() <= kHostOutputLimit) {
    const std::size_t room = kHostOutputLimit + 1 - bytes.size();
    const ssize_t n = ::read(fd, buffer, std::min(sizeof buffer, room));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int err = errno;
      ::close(fd);
      return std::unexpected(os_text(err));
    }
    if (n == 0) break;
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  if (bytes.size() > kHostOutputLimit) return std::unexpected(too_long_text());
  if (!is_valid_utf8(bytes)) return std::unexpected(std::string("stream did not contain valid UTF-8"));
  return bytes;
}

// True when the path can be examined, false when it is not found; other errors are texts.
std::expected<bool, std::string> host_path_exists(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) return true;
  if (errno == ENOENT) return false;
  return std::unexpected(os_text(errno));
}

// Host file work on a thread of its own: the path may be a FIFO, a device or on a hung network
// mount, whose call never returns; the step's limit abandons the wait and the call runs on.
template <class Work>
auto on_own_thread(Work work) -> boost::asio::awaitable<std::invoke_result_t<Work&>> {
  using Result = std::invoke_result_t<Work&>;
  auto failed = [] { return Result(std::unexpected(std::string(kBackgroundTaskFailed))); };
  co_return co_await run_on_own_thread(std::move(work), failed);
}

struct Where {
  OperationTarget target;
  std::string path;
};

InputResult<Where> read_where(const OperationInvocation& invocation) {
  auto target = read_target_input(invocation.inputs);
  if (!target) return std::unexpected(std::move(target.error()));
  auto path = required_string_input(invocation.inputs, "path");
  if (!path) return std::unexpected(std::move(path.error()));
  return Where{*target, std::move(*path)};
}

}  // namespace

BuiltinBodyTask file_read(const BuiltinOperation& operation, const OperationInvocation& invocation) {
  auto where = read_where(invocation);
  if (!where) co_return std::unexpected(std::move(where.error()));
  std::string text;
  if (where->target == OperationTarget::Host) {
    auto reading = [path = where->path] { return read_host_text(path); };
    auto read = co_await on_own_thread(std::move(reading));
    if (!read) co_return std::unexpected(std::move(read.error()));
    text = std::move(*read);
  } else {
    auto device = device_access(operation, invocation);
    if (!device) co_return std::unexpected(std::move(device.error()));
    auto bytes = co_await adb::adb_read_file(*device->client, device->serial, where->path);
    if (!bytes) co_return failure(bytes.error());
    text = utf8_lossy(*bytes);
    if (text.size() > kHostOutputLimit) co_return std::unexpected(too_long_text());
  }
  auto ids = store_builtin_evidence(operation, invocation, model::EvidenceKind::File, "读取文件内容", "txt",
                                    "text/plain; charset=utf-8", text);
  if (!ids) co_return std::unexpected(std::move(ids.error()));
  auto result = success_result(model::RuntimeValue::string(text));
  result.stdout_text = std::move(text);
  result.exists = true;
  result.evidence_ids = std::move(*ids);
  co_return result;
}

BuiltinBodyTask path_exists(const BuiltinOperation& operation, const OperationInvocation& invocation) {
  auto where = read_where(invocation);
  if (!where) co_return std::unexpected(std::move(where.error()));
  bool exists = false;
  if (where->target == OperationTarget::Host) {
    auto probing = [path = where->path] { return host_path_exists(path); };
    auto probed = co_await on_own_thread(std::move(probing));
    if (!probed) co_return std::unexpected(std::move(probed.error()));
    exists = *probed;
  } else {
    auto device = device_access(operation, invocation);
    if (!device) co_return std::unexpected(std::move(device.error()));
    auto answer = co_await adb::adb_path_exists(*device->client, device->serial, where->path);
    if (!answer) co_return failure(answer.error());
    exists = *answer;
  }
  // Keys in the order exists, path (also their byte order).
  json::Value::Object record;
  record.emplace("exists", exists);
  record.emplace("path", where->path);
  const std::string bytes = json::to_json_pretty(json::Value(std::move(record)));
  auto ids = store_builtin_evidence(operation, invocation, model::EvidenceKind::Structured, "路径检查结果", "json",
                                    "application/json", bytes);
  if (!ids) co_return std::unexpected(std::move(ids.error()));
  auto result = success_result(model::RuntimeValue::boolean(exists));
  result.exists = exists;
  result.evidence_ids = std::move(*ids);
  co_return result;
}

}  // namespace vessamond::ops::detail
