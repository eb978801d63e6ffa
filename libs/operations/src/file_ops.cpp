#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <string>
#include <system_error>

#include <fmt/format.h>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/system/system_error.hpp>

#include "bodies.hpp"
#include "vessamond/adb/device_access.hpp"
#include "vessamond/base/blocking.hpp"
#include "vessamond/base/spare_threads.hpp"
#include "vessamond/base/text.hpp"
#include "vessamond/base/unique_fd.hpp"
#include "vessamond/base/utf8.hpp"
#include "vessamond/json/value.hpp"
#include "vessamond/ops/evidence.hpp"
#include "vessamond/ops/host_shell.hpp"

namespace vessamond::ops::detail {

namespace {

constexpr std::string_view kBackgroundTaskFailed = "background task failed";

std::string too_long_text() { return fmt::format("输出内容超过 {} 字节", kHostOutputLimit); }

// How far a read of a descriptor came.
enum class Read { End, Full, Again, Failed };

// Appends what `fd` gives until its end, until it holds more than the limit (limit + 1 bytes at
// most, so a longer file or /dev/zero is refused without loading it) or, for a descriptor with
// O_NONBLOCK, until it has nothing now; `err` is set on Failed.
Read read_into(int fd, std::string& bytes, int& err) {
  while (bytes.size() <= kHostOutputLimit) {
    const std::size_t had = bytes.size();
    bytes.resize(std::min<std::size_t>(kHostOutputLimit + 1, had + 65536));
    const ssize_t n = ::read(fd, bytes.data() + had, bytes.size() - had);
    bytes.resize(had + static_cast<std::size_t>(std::max<ssize_t>(n, 0)));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return Read::Again;
    if (n < 0) {
      err = errno;
      return Read::Failed;
    }
    if (n == 0) return Read::End;
  }
  return Read::Full;
}

std::expected<std::string, std::string> checked_text(std::string bytes) {
  if (bytes.size() > kHostOutputLimit) return std::unexpected(too_long_text());
  if (!is_valid_utf8(bytes)) return std::unexpected(std::string("stream did not contain valid UTF-8"));
  return bytes;
}

// The rest of `fd`, read with blocking reads after `bytes`.
std::expected<std::string, std::string> read_to_end(int fd, std::string bytes) {
  if (const int flags = ::fcntl(fd, F_GETFL); flags >= 0 && (flags & O_NONBLOCK) != 0) {
    ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  }
  int err = 0;
  if (read_into(fd, bytes, err) == Read::Failed) return std::unexpected(os_text(err));
  return checked_text(std::move(bytes));
}

// What a host path holds: a file's text, read where it was opened, or an open FIFO or
// character device, whose reader may wait forever and is therefore awaited without a thread.
struct HostFile {
  std::string text;
  UniqueFd stream;
};

// O_NONBLOCK opens a FIFO without waiting for a writer and a serial port without waiting for
// its carrier; a regular file ignores it.
std::expected<HostFile, std::string> open_host_file(const std::string& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd) return std::unexpected(os_text(errno));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(os_text(errno));
  if (S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode)) return HostFile{{}, std::move(fd)};
  auto text = read_to_end(fd.get(), {});
  if (!text) return std::unexpected(std::move(text.error()));
  return HostFile{std::move(*text), {}};
}

// True when the path can be examined, false when it is not found; other errors are texts.
std::expected<bool, std::string> host_path_exists(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) return true;
  if (errno == ENOENT) return false;
  return std::unexpected(os_text(errno));
}

std::string host_calls_busy_text(const std::string& oldest) {
  return fmt::format(
      "已有 {} 个主机文件调用尚未返回，最早的一个在等待 {}（可能是无人写入的管道、设备或无响应的网络挂载）；"
      "在它们返回之前不再开始新的主机文件调用",
      host_call_threads().max_calls(), oldest);
}

// Host file work on a spare thread: the path may be a device or on a hung network mount, whose
// call never returns; the step's limit abandons the wait and the call runs on, holding its
// thread until the kernel lets it return.
template <class Work>
auto on_spare_thread(const std::string& path, Work work) -> boost::asio::awaitable<std::invoke_result_t<Work&>> {
  using Result = std::invoke_result_t<Work&>;
  auto failed = [] { return Result(std::unexpected(std::string(kBackgroundTaskFailed))); };
  auto refused = [](const std::string& oldest) { return Result(std::unexpected(host_calls_busy_text(oldest))); };
  co_return co_await run_on_spare_thread(host_call_threads(), path, std::move(work), failed, refused);
}

// Reads a FIFO or character device to its end, awaiting it on the caller's executor. When the
// caller is cancelled the wait ends and the descriptor closes: nothing reads the stream after
// the step gave it up, so data sent later goes to whoever opens it next. A device that cannot
// be awaited (epoll refuses /dev/zero and its like) is read with blocking reads on a spare thread.
boost::asio::awaitable<std::expected<std::string, std::string>> read_host_stream(const std::string& path, UniqueFd fd) {
  namespace asio = boost::asio;
  asio::posix::stream_descriptor stream(co_await asio::this_coro::executor);
  boost::system::error_code ec;
  stream.assign(fd.get(), ec);
  if (ec) co_return std::unexpected(os_text(ec.value()));
  fd.release();
  std::string bytes;
  for (;;) {
    co_await stream.async_wait(asio::posix::descriptor_base::wait_read, asio::redirect_error(asio::use_awaitable, ec));
    if (ec == asio::error::operation_not_supported) {
      // Named: g++ 12 destroys a lambda made inside the co_await expression twice.
      auto reading = [owned = std::make_shared<UniqueFd>(stream.release()), bytes] {
        return read_to_end(owned->get(), bytes);
      };
      co_return co_await on_spare_thread(path, std::move(reading));
    }
    if (ec) throw boost::system::system_error(ec);
    // A limit that came with the data leaves the data in the stream.
    if ((co_await asio::this_coro::cancellation_state).cancelled() != asio::cancellation_type::none) {
      throw boost::system::system_error(asio::error::operation_aborted);
    }
    int err = 0;
    switch (read_into(stream.native_handle(), bytes, err)) {
      case Read::Again:
        continue;
      case Read::Failed:
        co_return std::unexpected(os_text(err));
      case Read::End:
      case Read::Full:
        co_return checked_text(std::move(bytes));
    }
  }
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
    auto opening = [path = where->path] { return open_host_file(path); };
    auto opened = co_await on_spare_thread(where->path, std::move(opening));
    if (!opened) co_return std::unexpected(std::move(opened.error()));
    if (opened->stream) {
      auto read = co_await read_host_stream(where->path, std::move(opened->stream));
      if (!read) co_return std::unexpected(std::move(read.error()));
      text = std::move(*read);
    } else {
      text = std::move(opened->text);
    }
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
    auto probed = co_await on_spare_thread(where->path, std::move(probing));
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
