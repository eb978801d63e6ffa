/*
 * Exports a device's vendor logs, a bugreport or both into an execution's archive folder and
 * registers the outcome as evidence. The entry task checks the inputs, detects the platform from
 * device properties or log folders, and makes a fresh export folder. The export then pulls the
 * data, walks and hashes the files, writes a manifest, and registers the manifest and the
 * bugreport. That order matters, since the manifest can describe just what is already on disk.
 * Passes of the execution's folder fence are held while folders are made and the manifest is
 * written, not during the adb transfers.
 */
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <filesystem>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "bodies.hpp"
#include "vessamond/adb/checks.hpp"
#include "vessamond/adb/device_access.hpp"
#include "vessamond/adb/devices.hpp"
#include "vessamond/adb/directory.hpp"
#include "vessamond/archive/files.hpp"
#include "vessamond/base/blocking.hpp"
#include "vessamond/base/file.hpp"
#include "vessamond/base/sha256.hpp"
#include "vessamond/base/text.hpp"
#include "vessamond/base/time.hpp"
#include "vessamond/base/try.hpp"
#include "vessamond/base/unique_fd.hpp"
#include "vessamond/base/uuid.hpp"
#include "vessamond/ops/device_files.hpp"
#include "vessamond/ops/evidence.hpp"

namespace vessamond::ops {

namespace fs = std::filesystem;

namespace {

// The values of these properties are joined into one text by detect_log_platform, so a hint in any
// one of them is enough.
constexpr std::array<std::string_view, 5> kPlatformProperties = {
    "ro.soc.manufacturer", "ro.board.platform", "ro.hardware", "ro.hardware.chipname", "ro.product.board"};
constexpr std::string_view kMtkDirectory = "/data/debuglogger";
constexpr std::string_view kUnisocDirectory = "/data/ylog";
// Files are hashed in pieces of this size, so a large log is never held in memory whole.
constexpr std::size_t kReadChunk = 1048576;

// The views point into `text`. Empty pieces are dropped, so leading or doubled spaces, as left by
// empty property values, yield no tokens.
std::vector<std::string_view> tokens_of(std::string_view text) {
  std::vector<std::string_view> tokens;
  for (std::string_view piece : split_white_space(text)) {
    if (!piece.empty()) tokens.push_back(piece);
  }
  return tokens;
}

// Takes "mtk" itself, or "mt" followed by at least four digits and nothing else: "mt6789" passes,
// while "mt12" is too short and "mt6789v" ends in a letter. The token must be lower case already.
bool is_mtk_token(std::string_view token) {
  if (token == "mtk") return true;
  if (token.size() < 6 || !token.starts_with("mt")) return false;
  return std::ranges::all_of(token.substr(2), [](char c) { return c >= '0' && c <= '9'; });
}

// Whether `path` is `base` or lies below it, compared part by part.
bool lies_within(const fs::path& path, const fs::path& base) {
  // The whole of `base` must be used up before the parts differ. "/a/bc" is not within "/a/b",
  // although a comparison of plain strings would see a prefix.
  auto [base_end, path_at] = std::mismatch(base.begin(), base.end(), path.begin(), path.end());
  return base_end == base.end();
}

using Walk = std::expected<void, std::string>;

// Size and hash are taken from the same reads, so they describe the same bytes. The size is added
// to `entry`, which must therefore arrive with a byte_size of zero. O_NOFOLLOW makes the open fail
// if the last part of the path is a link.
Walk hash_file(const fs::path& path, ExportedFile& entry) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) return std::unexpected(os_text(errno));
  Sha256 digest;
  std::vector<char> buffer(kReadChunk);
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(os_text(errno));
    if (n == 0) break;
    digest.update(std::string_view(buffer.data(), static_cast<std::size_t>(n)));
    entry.byte_size += static_cast<std::uint64_t>(n);
  }
  entry.sha256 = digest.finish_hex();
  return {};
}

// Walks `folder` recursively and appends to `files`, in whatever order the file system gives.
// `archive_dir` must already be canonical, because each file's canonical path is compared with it.
// The first error ends the whole walk.
Walk collect_exported_files(const fs::path& folder, const fs::path& archive_dir, std::vector<ExportedFile>& files) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return std::unexpected(ec.message());
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    const fs::path path = it->path();
    // Examines the entry itself rather than its target, so that links can be recognised and left
    // out below; a plain status call would follow them.
    const fs::file_status status = fs::symlink_status(path, ec);
    if (ec) return std::unexpected(ec.message());
    if (fs::is_symlink(status)) continue;
    if (fs::is_directory(status)) {
      if (auto walked = collect_exported_files(path, archive_dir, files); !walked) return walked;
      continue;
    }
    ExportedFile entry;
    if (auto read = hash_file(path, entry); !read) return read;
    // Canonical on both sides, so a linked parent cannot carry the walk out of the archive.
    const fs::path real = fs::canonical(path, ec);
    if (ec || !lies_within(real, archive_dir)) {
      return std::unexpected(fmt::format("导出文件位于测试证据目录之外：{}", adb::display_path(path)));
    }
    // Relative to the execution's archive folder, not to the export folder, so a listed path
    // begins with the export folder's own relative path.
    entry.relative_path = adb::display_path(real.lexically_relative(archive_dir));
    std::ranges::replace(entry.relative_path, '\\', '/');
    files.push_back(std::move(entry));
  }
  // A failed increment turns the iterator into the end iterator, which leaves the loop like a
  // normal finish. Without this check a partly read folder would pass as complete.
  if (ec) return std::unexpected(ec.message());
  return {};
}

// `byte_size` is the caller's total over `files`. The manifest does not list itself, since it is
// written after the walk.
std::string manifest_json(bool bugreport_included, const std::vector<ExportedFile>& files, std::uint64_t byte_size,
                          const std::string& serial, LogPlatform platform, const std::optional<std::string>& vendor) {
  json::Value::Array listed;
  for (const ExportedFile& file : files) {
    json::Value::Object entry;
    entry.emplace("byteSize", file.byte_size);
    entry.emplace("relativePath", file.relative_path);
    entry.emplace("sha256", file.sha256);
    listed.emplace_back(std::move(entry));
  }
  json::Value::Object manifest;
  manifest.emplace("bugreportIncluded", bugreport_included);
  manifest.emplace("byteSize", byte_size);
  manifest.emplace("createdAt", now_rfc3339());
  manifest.emplace("deviceSerial", serial);
  manifest.emplace("fileCount", static_cast<std::uint64_t>(files.size()));
  manifest.emplace("files", std::move(listed));
  manifest.emplace("platform", std::string(log_platform_text(platform)));
  manifest.emplace("schemaVersion", std::uint64_t{1});
  // An explicit null marks an export without vendor logs, so the key is present either way.
  manifest.emplace("vendorLogSource", vendor ? json::Value(*vendor) : json::Value(nullptr));
  return json::Value(std::move(manifest)).dump_pretty();
}

// Stands in as the result of capture_bugreport's file check when the background task itself fails,
// so it has the same return type as that check.
std::expected<void, adb::AdbError> background_failed() {
  return std::unexpected(adb::AdbError::local_io("background task failed"));
}

// `client` is held by reference and must outlive the task; the other arguments are owned by its
// frame. `folder` must exist, because adb runs inside it and pulls to ".".
adb::AdbTask<void> pull_device_directory(const adb::AdbClient& client, std::string serial, std::string directory,
                                         fs::path folder, adb::AdbDuration timeout) {
  // Has to stand before the argument list below, which moves `directory` away.
  VESSAMOND_CO_CHECK(adb::check_device_path_allowed(directory));
  VESSAMOND_CO_CHECK(co_await adb::adb_require_device(client, serial));
  std::vector<std::string> arguments{"pull", std::move(directory), "."};
  co_return co_await adb::adb_run_in_directory(client, std::move(serial), std::move(arguments), std::move(folder),
                                               timeout);
}

// Runs adb in the output's parent folder and passes the bare file name, so the parent must exist.
// The file is then looked for on disk, because a command that succeeded does not prove that it was
// written there.
adb::AdbTask<void> capture_bugreport(const adb::AdbClient& client, std::string serial, fs::path output,
                                     adb::AdbDuration timeout) {
  using adb::AdbError;
  VESSAMOND_CO_CHECK(co_await adb::adb_require_device(client, serial));
  const fs::path parent = output.parent_path();
  if (parent.empty()) {
    co_return std::unexpected(
        AdbError::local_io(fmt::format("bugreport output has no parent directory: {}", adb::display_path(output))));
  }
  const std::string name = output.filename().string();
  if (name.empty()) {
    co_return std::unexpected(
        AdbError::local_io(fmt::format("bugreport output has an invalid file name: {}", adb::display_path(output))));
  }
  std::vector<std::string> arguments{"bugreport", name};
  if (auto ok = co_await adb::adb_run_in_directory(client, serial, std::move(arguments), parent, timeout); !ok) {
    co_return std::unexpected(std::move(ok.error()));
  }
  // Owns a copy of the path because it is handed to run_blocking rather than run in this
  // coroutine.
  auto check = [output]() -> std::expected<void, AdbError> {
    std::error_code ec;
    const auto status = fs::symlink_status(output, ec);
    // A missing file is let through to the next test, which reports it as "not created" instead of
    // with the system's error text.
    if (ec && ec != std::errc::no_such_file_or_directory) return std::unexpected(AdbError::local_io(ec.message()));
    // The status is that of the entry itself, so a link in the file's place is refused as well.
    if (!fs::is_regular_file(status)) {
      return std::unexpected(
          AdbError::local_io(fmt::format("bugreport output was not created: {}", adb::display_path(output))));
    }
    return {};
  };
  co_return co_await run_blocking(client.blocking(), std::move(check), background_failed);
}

// Puts the archive failure prefix before errors about the archive itself: none configured, an
// invalid execution ID, or a folder that cannot be made. Errors of the device and of the later
// export steps go without it.
std::unexpected<std::string> archive_failure(std::string_view text) {
  return std::unexpected(std::string(kExecutionArchiveFailurePrefix) + std::string(text));
}

// Creates `folder` inside the execution's folder under a pass of its folder fence, so that no
// folder is made again once a delete took the execution. The adb pull and bugreport that then
// write into it hold no pass: they run for up to the step's limit, and a delete does not wait
// for them (it moves the folder away with what they wrote).
std::expected<void, std::string> make_export_folder(const archive::ExecutionArchive& archive, const Uuid& execution_id,
                                                    const fs::path& folder) {
  // The pass lives until the function returns and so covers the folder creation below.
  auto pass = archive::enter_execution_folder(archive, execution_id);
  if (!pass) return std::unexpected(pass.error().message());
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return std::unexpected(ec.message());
  return {};
}

// Carries what the entry task settled into the export by value, so the export does not depend on
// that task's locals. It is filled by position, so a change in the order of the fields must be
// repeated where it is built.
struct ExportRequest {
  bool vendor_logs = true;
  bool bugreport = false;
  LogPlatform platform = LogPlatform::Unknown;
  // Borrowed from the device access and dereferenced without a check, so it must be set before the
  // export starts.
  const adb::AdbClient* client = nullptr;
  std::string serial;
  fs::path export_dir;
  std::string relative_dir;  // "/"-separated, below the archive folder
  archive::ExecutionArchive archive;
  Uuid execution_id;
};

BuiltinBodyTask export_device_logs(const BuiltinOperation& operation, const OperationInvocation& invocation,
                                   ExportRequest request) {
  const adb::AdbClient& client = *request.client;
  // The pull and the bugreport each receive this whole limit; time spent on one is not taken off
  // the other.
  const auto limit = adb::AdbDuration::millis(invocation.timeout_ms);
  std::optional<std::string> vendor_path;
  if (request.vendor_logs) {
    const std::string_view directory = log_platform_directory(request.platform);
    // An unknown platform is an error just when vendor logs are wanted, so an export of a
    // bugreport alone still works on it.
    if (directory.empty()) {
      co_return std::unexpected(std::string("无法识别设备平台；仅支持 MTK /data/debuglogger 和展锐 /data/ylog"));
    }
    std::string device_dir(directory);
    // Asked before the folder is made and the pull starts, so that a missing log directory gets
    // its own message and leaves no empty "vendor" folder.
    auto exists = co_await adb::adb_path_exists(client, request.serial, device_dir);
    if (!exists) co_return detail::failure(exists.error());
    if (!*exists) co_return std::unexpected(fmt::format("厂商日志目录不存在或不可访问：{}", directory));
    const fs::path vendor = request.export_dir / "vendor";
    if (auto made = make_export_folder(request.archive, request.execution_id, vendor); !made)
      co_return std::unexpected(std::move(made.error()));
    auto pulled = co_await pull_device_directory(client, request.serial, device_dir, vendor, limit);
    if (!pulled)
      co_return std::unexpected(fmt::format("导出厂商日志 {} 失败：{}", directory, pulled.error().message()));
    // Set after the pull succeeded; while it is empty, the manifest and the outputs report null.
    vendor_path = std::string(directory);
  }
  if (request.bugreport) {
    // The parent folder was already made by device_log_export, so it exists even when the vendor
    // part was skipped.
    const fs::path output = request.export_dir / "bugreport.zip";
    auto captured = co_await capture_bugreport(client, request.serial, output, limit);
    if (!captured) co_return std::unexpected(fmt::format("生成 bugreport 失败：{}", captured.error().message()));
  }

  const fs::path archive_dir = archive::execution_archive_dir(request.archive, request.execution_id);
  using Listed = std::expected<std::vector<ExportedFile>, std::string>;
  // Walking and hashing can take long, so this goes through run_blocking with its own copies of
  // both paths.
  auto listing = [export_dir = request.export_dir, archive_dir] {
    return list_exported_files(export_dir, archive_dir);
  };
  auto task_failed = [] { return Listed(std::unexpected(std::string("生成日志清单失败：background task failed"))); };
  auto files = co_await run_blocking(operation.blocking(), std::move(listing), std::move(task_failed));
  if (!files) co_return std::unexpected(std::move(files.error()));
  // The total covers the pulled files and the bugreport, but not the manifest, which does not
  // exist yet.
  std::uint64_t byte_size = 0;
  for (const ExportedFile& file : *files) byte_size += file.byte_size;
  const std::string manifest =
      manifest_json(request.bugreport, *files, byte_size, request.serial, request.platform, vendor_path);
  // Written beside the files and renamed into place, so no half manifest is ever seen.
  {
    // The braces end the pass right after the write, so it is not held while the evidence is
    // registered below.
    auto pass = archive::enter_execution_folder(request.archive, request.execution_id);
    if (!pass) co_return std::unexpected(pass.error().message());
    if (auto written = write_file_atomic(request.export_dir / "manifest.json", manifest); !written) {
      co_return std::unexpected(written.error().message());
    }
  }

  std::vector<Uuid> ids;
  // Evidence paths are relative to the execution's archive folder, like the paths in the manifest.
  std::string manifest_path = request.relative_dir + "/manifest.json";
  std::string manifest_label = "设备日志导出清单";
  std::string manifest_type = "application/json";
  auto registered = co_await register_exported_evidence(
      operation.blocking(), request.archive, request.execution_id, invocation.case_instance_id, invocation.node_id,
      std::move(manifest_label), std::move(manifest_type), std::move(manifest_path), model::EvidenceKind::Structured);
  if (!registered) co_return std::unexpected(std::move(registered.error()));
  // The manifest's ID comes first and the bugreport's follows if there is one. Vendor log files
  // get no evidence entry of their own; the manifest lists them.
  ids.push_back(registered->id);
  if (request.bugreport) {
    std::string report_path = request.relative_dir + "/bugreport.zip";
    std::string report_label = "Android bugreport";
    std::string report_type = "application/zip";
    auto report = co_await register_exported_evidence(
        operation.blocking(), request.archive, request.execution_id, invocation.case_instance_id, invocation.node_id,
        std::move(report_label), std::move(report_type), std::move(report_path), model::EvidenceKind::File);
    if (!report) co_return std::unexpected(std::move(report.error()));
    ids.push_back(report->id);
  }

  const std::string platform(log_platform_text(request.platform));
  model::RuntimeValueMap outputs;
  outputs.emplace("platform", model::RuntimeValue::string(platform));
  outputs.emplace("vendorLogPath",
                  vendor_path ? model::RuntimeValue::string(*vendor_path) : model::RuntimeValue::null());
  outputs.emplace("fileCount", *model::RuntimeValue::number(static_cast<double>(files->size())));
  outputs.emplace("byteSize", *model::RuntimeValue::number(static_cast<double>(byte_size)));
  outputs.emplace("bugreportIncluded", model::RuntimeValue::boolean(request.bugreport));
  // Passed without a move, because the same map is handed to `result.outputs` on the next line.
  auto result = detail::success_result(model::RuntimeValue::object(outputs));
  result.outputs = std::move(outputs);
  result.display_summary = fmt::format("已导出 {} 个文件，共 {} 字节（{}）", files->size(), byte_size, platform);
  result.evidence_ids = std::move(ids);
  co_return result;
}

}  // namespace

std::string_view log_platform_text(LogPlatform platform) noexcept {
  switch (platform) {
    case LogPlatform::Mtk:
      return "mtk";
    case LogPlatform::Unisoc:
      return "unisoc";
    case LogPlatform::Unknown:
      break;
  }
  return "unknown";
}

// An empty view means there is no known log directory; export_device_logs tests for that before it
// uses the value.
std::string_view log_platform_directory(LogPlatform platform) noexcept {
  switch (platform) {
    case LogPlatform::Mtk:
      return kMtkDirectory;
    case LogPlatform::Unisoc:
      return kUnisocDirectory;
    case LogPlatform::Unknown:
      break;
  }
  return {};
}

// Looks at how each token begins, so "ums512" and "sc9863a" match while "sc7731" does not. Expects
// lower-case text.
bool is_unisoc_platform_text(std::string_view text) {
  for (std::string_view token : tokens_of(text)) {
    if (token.size() >= 4 && token.starts_with("sprd")) return true;
    if (token.size() >= 3 && (token.starts_with("ums") || token.starts_with("udx"))) return true;
    if (token.size() >= 4 && (token.starts_with("sp98") || token.starts_with("sc98"))) return true;
  }
  return false;
}

// Expects lower-case text. Vendor names count anywhere in it, chip names as whole tokens. MTK is
// tried first, so a text that hints at both gives Mtk. nullopt means undecided, which is not the
// same as Unknown: the caller then looks at the log folders.
std::optional<LogPlatform> log_platform_from_text(std::string_view text) {
  if (text.find("mediatek") != std::string_view::npos) return LogPlatform::Mtk;
  if (std::ranges::any_of(tokens_of(text), is_mtk_token)) return LogPlatform::Mtk;
  if (text.find("unisoc") != std::string_view::npos || text.find("spreadtrum") != std::string_view::npos ||
      is_unisoc_platform_text(text)) {
    return LogPlatform::Unisoc;
  }
  return std::nullopt;
}

// Properties are asked first and the log folders serve as a fallback. A failed adb query ends the
// detection with its error, whereas a device without any hint gives Unknown.
adb::AdbTask<LogPlatform> detect_log_platform(adb::AdbClient client, std::string serial) {
  std::string text;
  for (std::size_t i = 0; i < kPlatformProperties.size(); ++i) {
    std::string name(kPlatformProperties[i]);
    auto value = co_await adb::adb_getprop(client, serial, std::move(name));
    if (!value) co_return std::unexpected(std::move(value.error()));
    // The space keeps neighbouring values apart: "mt6789" and "k1" would otherwise merge into
    // "mt6789k1", which is no MTK token.
    if (i > 0) text += ' ';
    text += *value;
  }
  // Folds ASCII letters alone, independent of the locale, since the matchers compare with
  // lower-case names.
  std::ranges::transform(text, text.begin(), [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; });
  if (auto platform = log_platform_from_text(text)) co_return *platform;
  std::string mtk_dir(kMtkDirectory);
  std::string unisoc_dir(kUnisocDirectory);
  auto mtk = co_await adb::adb_path_exists(client, serial, std::move(mtk_dir));
  if (!mtk) co_return std::unexpected(std::move(mtk.error()));
  auto unisoc = co_await adb::adb_path_exists(client, serial, std::move(unisoc_dir));
  if (!unisoc) co_return std::unexpected(std::move(unisoc.error()));
  // A folder decides just when the other one is absent. With both or neither present the result is
  // Unknown.
  if (*mtk && !*unisoc) co_return LogPlatform::Mtk;
  if (*unisoc && !*mtk) co_return LogPlatform::Unisoc;
  co_return LogPlatform::Unknown;
}

std::expected<std::vector<ExportedFile>, std::string> list_exported_files(const fs::path& export_dir,
                                                                          const fs::path& archive_dir) {
  std::error_code ec;
  // The walk compares canonical paths, so the base has to be resolved once here; otherwise an
  // archive reached through a link would make its own files look as if they were outside.
  const fs::path base = fs::canonical(archive_dir, ec);
  if (ec) return std::unexpected(ec.message());
  std::vector<ExportedFile> files;
  if (auto walked = collect_exported_files(export_dir, base, files); !walked) return std::unexpected(walked.error());
  // Directory iteration has no defined order, so sorting by path keeps the manifest the same for
  // the same files.
  std::ranges::stable_sort(files, {}, &ExportedFile::relative_path);
  return files;
}

namespace detail {

// Inputs, archive, execution ID and device access are checked and the platform is detected before
// the first folder is made, so a request refused on the way leaves nothing on disk.
BuiltinBodyTask device_log_export(const BuiltinOperation& operation, const OperationInvocation& invocation) {
  auto vendor_logs = optional_bool_input(invocation.inputs, "includeVendorLogs", true);
  if (!vendor_logs) co_return std::unexpected(std::move(vendor_logs.error()));
  auto bugreport = optional_bool_input(invocation.inputs, "includeBugreport", false);
  if (!bugreport) co_return std::unexpected(std::move(bugreport.error()));
  // With both parts switched off there would be nothing to export.
  if (!*vendor_logs && !*bugreport) {
    co_return std::unexpected(std::string("includeVendorLogs and includeBugreport cannot both be false"));
  }
  const archive::ExecutionArchive* archive = operation.archive();
  if (!archive) co_return archive_failure("设备日志导出需要可用的测试证据目录");
  auto execution_id = parse_uuid(invocation.execution_id);
  if (!execution_id) co_return archive_failure("执行 ID 无效，无法导出设备日志");
  auto access = device_access(operation, invocation);
  if (!access) co_return std::unexpected(std::move(access.error()));
  auto platform = co_await detect_log_platform(*access->client, access->serial);
  if (!platform) co_return failure(platform.error());

  // A new UUID for each run keeps several exports of one execution apart. The path stays a
  // '/'-separated string because the evidence paths are built from it.
  const std::string relative_dir = "evidence/device-logs/" + Uuid::new_v4().to_simple_string();
  const fs::path export_dir = archive::execution_archive_dir(*archive, *execution_id) / relative_dir;
  // Made here for both parts: the bugreport is written straight into it, and the vendor folder
  // goes below it.
  if (auto made = make_export_folder(*archive, *execution_id, export_dir); !made)
    co_return archive_failure("无法创建设备日志目录：" + made.error());

  ExportRequest request{*vendor_logs, *bugreport,   *platform, access->client, access->serial,
                        export_dir,   relative_dir, *archive,  *execution_id};
  // Awaited here, so this frame and the references it passes on stay alive until the export has
  // finished.
  co_return co_await export_device_logs(operation, invocation, std::move(request));
}

}  // namespace detail

}  // namespace vessamond::ops
