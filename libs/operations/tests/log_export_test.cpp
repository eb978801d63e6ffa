/*
 * Tests the export of device logs into an execution's archive, and the platform detection that
 * chooses which vendor folder to pull. An export makes a new folder, pulls logs and optionally a
 * bug report into it, lists the files with their hashes in a manifest, and registers evidence in
 * the archive's index. Tests inspect the files on disk, the index and the recorded adb commands.
 * Others make the export fail midway, route paths through links, or delete the execution's folder
 * beside it, then check what is left.
 */
#include <algorithm>
#include <chrono>
#include <optional>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "ops_fixtures.hpp"
#include "vessamond/archive/evidence.hpp"
#include "vessamond/archive/execution_archive.hpp"
#include "vessamond/base/sha256.hpp"
#include "vessamond/json/value.hpp"
#include "vessamond/ops/device_files.hpp"
#include "vessamond/store/executions.hpp"
#include "vessamond/store/workspace_store.hpp"
#include "vessamond/test_support/execution_fixtures.hpp"
#include "vessamond/test_support/paths.hpp"

namespace vessamond::ops {
namespace {

using namespace testing;
namespace fs = std::filesystem;

// Builds property text with one "[name]: [value]" line per property. The values are positional and
// follow the order of the names below, and an empty value still gets its line.
std::string props_of(std::array<std::string, 5> values) {
  const char* names[] = {"ro.soc.manufacturer", "ro.board.platform", "ro.hardware", "ro.hardware.chipname",
                         "ro.product.board"};
  std::string text;
  for (int i = 0; i < 5; ++i) text += std::string("[") + names[i] + "]: [" + values[i] + "]\n";
  return text;
}

TEST_F(FakeDevice, PlatformDetectionTable) {
  // The two flags say whether the device has /data/debuglogger or /data/ylog, the folders
  // consulted when the properties give no hint.
  struct Case {
    std::array<std::string, 5> props;
    bool debuglogger;
    bool ylog;
    LogPlatform platform;
  };
  // Rows with a property hint mostly offer the other vendor's folder, which shows that a hint
  // beats the folders. When both vendors are hinted at, Mtk wins. "mt678" is too short to be a
  // hint and "mtk6789" is not the word "mtk", so those rows fall back to the folders. With no
  // hint, having both folders or neither gives Unknown.
  const std::vector<Case> cases = {
      {{"", "mt6789", "", "", ""}, false, true, LogPlatform::Mtk},
      {{"", "MT6789", "", "", ""}, false, true, LogPlatform::Mtk},
      {{"", "", "mtk", "", ""}, false, false, LogPlatform::Mtk},
      {{"", "", "", "MediaTek Dimensity", ""}, false, true, LogPlatform::Mtk},
      {{"Mediatek", "", "", "", "unisoc"}, false, true, LogPlatform::Mtk},
      {{"", "mt678", "mtk6789", "", ""}, false, true, LogPlatform::Unisoc},  // no hint: the folders decide
      {{"", "mt678", "", "", ""}, true, false, LogPlatform::Mtk},
      {{"", "ums512", "", "", ""}, true, false, LogPlatform::Unisoc},
      {{"", "", "udx710", "", ""}, true, false, LogPlatform::Unisoc},
      {{"", "", "", "sc9863a", ""}, true, false, LogPlatform::Unisoc},
      {{"", "", "", "", "sp9832e"}, true, false, LogPlatform::Unisoc},
      {{"", "sprd", "", "", ""}, true, false, LogPlatform::Unisoc},
      {{"Spreadtrum", "", "", "", ""}, true, false, LogPlatform::Unisoc},
      {{"", "", "", "", ""}, true, true, LogPlatform::Unknown},
      {{"", "", "", "", ""}, false, false, LogPlatform::Unknown},
      {{"qcom", "", "", "", "um"}, false, true, LogPlatform::Unisoc},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    // A new serial per row keeps the folders and properties of earlier rows out of the later ones.
    const std::string serial = "P" + std::to_string(i);
    fake.devices(serial + " device\n");
    fake.props(serial, props_of(c.props));
    if (c.debuglogger) fake.device_file(serial, "/data/debuglogger/x", "");
    if (c.ylog) fake.device_file(serial, "/data/ylog/x", "");
    auto platform = await(detect_log_platform(client, serial));
    ASSERT_TRUE(platform) << platform.error().message();
    EXPECT_EQ(*platform, c.platform) << i;
  }
  // The bare prefixes are not enough to count as a chip name.
  EXPECT_FALSE(is_unisoc_platform_text("um sp9 sc9"));
  // U+3000 is the ideographic space. It has to separate words like a plain space, or "ums" would
  // not be seen as starting one.
  EXPECT_TRUE(is_unisoc_platform_text("a\u3000ums"));
  fake.devices("");
  // A serial absent from the device list is reported as missing, in contrast to one that is listed
  // as offline.
  EXPECT_EQ(await(detect_log_platform(client, "P0")).error().message(), "device P0 is missing");
}

// Provides an archive folder, a registry that writes into it, and two devices: S1, whose
// properties identify it as MTK, and S2, whose properties say nothing.
class LogExport : public FakeDevice {
 protected:
  LogExport() {
    fs::create_directories(root());
    fake.props("S1", props_of({"", "mt6789", "", "", ""}));
    fake.props("S2", props_of({"", "", "", "", ""}));
  }
  fs::path root() const { return archive_dir.path() / "archive"; }
  fs::path folder() const { return root() / "run-1"; }
  fs::path exports() const { return folder() / "evidence/device-logs"; }

  OperationOutcome export_logs(model::RuntimeValueMap inputs, std::string serial = "S1") {
    return run(with_archive, "device.log_export", invocation_of(std::move(inputs), serial));
  }
  // The lambda returns the map by value, so the caller gets a copy that stays usable after the
  // index access has ended.
  archive::EvidenceMap index() const {
    return *archive.with_evidence_index([](archive::EvidenceMap& m) { return m; });
  }
  // Empty when no export folder was made. Directory iteration has no fixed order, so callers may
  // rely on the count but not on the sequence.
  std::vector<fs::path> export_folders() const {
    std::vector<fs::path> out;
    if (fs::exists(exports())) {
      for (auto& e : fs::directory_iterator(exports())) out.push_back(e.path());
    }
    return out;
  }
  json::Value manifest_of(const fs::path& export_dir) {
    return *json::parse(test_support::read_whole(export_dir / "manifest.json"));
  }

  // Read from an invocation built by the shared helper, so that the archive and the operations run
  // on it name the same execution. Members are initialised in the order written: the id and the
  // temporary folder must precede the archive, and the archive must precede the registry that uses
  // it.
  Uuid execution_id = *parse_uuid(invocation_of({}).execution_id);
  TempDir archive_dir;
  TempDir outside;
  archive::ExecutionArchive archive = archive::new_execution_archive(root(), "run-1", execution_id);
  OperationRegistry with_archive =
      builtin_operation_catalog(client, archive, std::nullopt, test_support::test_blocking_executor());
};

TEST_F(LogExport, VendorLogsAndBugreportLandInTheExportFolderWithTheirManifest) {
  const std::string zip =
      test_support::read_whole(test_support::source_dir() / "libs/operations/tests/fixtures/bugreport.zip");
  // The fake device's copy of the report, which the export must carry over byte for byte; its hash
  // is compared below.
  write_file(fake.fixture() / "devices/S1/bugreport.zip", zip);
  fake.device_file("S1", "/data/debuglogger/mobilelog/main.log", "main log\n");
  fake.device_file("S1", "/data/debuglogger/Zeta.txt", "Z");
  fake.device_file("S1", "/data/debuglogger/alpha.txt", "");
  // Links planted in the pulled tree, pointing out of the archive.
  write_file(outside.path() / "secret.txt", "secret");
  fs::create_symlink(outside.path() / "secret.txt", fake.device_root("S1") / "data/debuglogger/link.txt");
  // A linked folder is tried as well as a linked file, since walking into it would bring in
  // deep.txt under a path that looks local.
  fs::create_directories(outside.path() / "tree");
  write_file(outside.path() / "tree/deep.txt", "deep");
  fs::create_symlink(outside.path() / "tree", fake.device_root("S1") / "data/debuglogger/linkdir");

  auto done = export_logs({{"includeBugreport", boolean(true)}}, "S1");
  ASSERT_TRUE(done);
  ASSERT_EQ(failure_text(done), "succeeded");
  const auto folders = export_folders();
  ASSERT_EQ(folders.size(), 1u);
  const std::string id = folders[0].filename().string();
  EXPECT_EQ(id.size(), 32u);
  const std::string prefix = "evidence/device-logs/" + id + "/";

  // The exact device commands of the export.
  const auto runs = argvs();
  // Both commands name relative targets, so what they write lands in the working directory they
  // are started in. The manifest paths below show where the files end up.
  EXPECT_NE(std::ranges::find(runs, Argv{"-s", "S1", "pull", "/data/debuglogger", "."}), runs.end());
  EXPECT_NE(std::ranges::find(runs, Argv{"-s", "S1", "bugreport", "bugreport.zip"}), runs.end());

  const json::Value manifest = manifest_of(folders[0]);
  EXPECT_EQ(manifest.find("schemaVersion")->as_number(), json::Number(std::uint64_t{1}));
  EXPECT_EQ(manifest.find("platform")->as_string(), "mtk");
  EXPECT_EQ(manifest.find("deviceSerial")->as_string(), "S1");
  EXPECT_EQ(manifest.find("vendorLogSource")->as_string(), "/data/debuglogger");
  EXPECT_TRUE(manifest.find("bugreportIncluded")->as_bool());
  EXPECT_TRUE(manifest.find("createdAt")->as_string().ends_with("+00:00"));
  std::vector<std::string> paths;
  for (const auto& f : manifest.find("files")->as_array()) paths.push_back(f.find("relativePath")->as_string());
  // Paths sort by byte value, so "Zeta.txt" comes before "alpha.txt". Neither link nor the file
  // behind the linked folder may appear.
  EXPECT_EQ(paths, (std::vector<std::string>{prefix + "bugreport.zip", prefix + "vendor/debuglogger/Zeta.txt",
                                             prefix + "vendor/debuglogger/alpha.txt",
                                             prefix + "vendor/debuglogger/mobilelog/main.log"}));
  const auto& files = manifest.find("files")->as_array();
  EXPECT_EQ(files[0].find("sha256")->as_string(), sha256_hex(zip));
  // The list is sorted, so index 2 is alpha.txt. A file of length zero is still listed, with its
  // hash and size.
  EXPECT_EQ(files[2].find("sha256")->as_string(), kEmptySha);
  EXPECT_EQ(files[2].find("byteSize")->as_number(), json::Number(std::uint64_t{0}));
  // The archive, one byte for "Z" and nine for "main log" with its newline. The manifest does not
  // count itself in either the size or the file count.
  const std::uint64_t total = zip.size() + 1 + 9;
  EXPECT_EQ(manifest.find("byteSize")->as_number(), json::Number(total));
  EXPECT_EQ(manifest.find("fileCount")->as_number(), json::Number(std::uint64_t{4}));
  const std::string text = test_support::read_whole(folders[0] / "manifest.json");
  // Fixes the layout: keys in alphabetical order, indented by two spaces, with no final newline.
  // The evidence hash checked below is taken over exactly this text.
  EXPECT_TRUE(text.starts_with("{\n  \"bugreportIncluded\": true,\n  \"byteSize\": "));
  EXPECT_FALSE(text.ends_with("\n"));
  EXPECT_EQ(text.find(".tmp"), std::string::npos);
  // No temporary file may remain beside the finished ones once the export has succeeded.
  for (auto& e : fs::directory_iterator(folders[0])) EXPECT_FALSE(e.path().filename().string().ends_with(".tmp"));

  EXPECT_EQ(done->outputs.at("platform"), str("mtk"));
  EXPECT_EQ(done->outputs.at("vendorLogPath"), str("/data/debuglogger"));
  EXPECT_EQ(done->outputs.at("fileCount"), num(4));
  EXPECT_EQ(done->outputs.at("byteSize"), num(static_cast<double>(total)));
  EXPECT_EQ(done->outputs.at("bugreportIncluded"), boolean(true));
  EXPECT_EQ(done->value, model::RuntimeValue::object(done->outputs));
  EXPECT_EQ(done->display_summary, "已导出 4 个文件，共 " + std::to_string(total) + " 字节（mtk）");

  // Just the manifest and the bug report are registered, in that order. The vendor logs are
  // reachable through the manifest's file list.
  ASSERT_EQ(done->evidence_ids.size(), 2u);
  const auto entries = index();
  const auto& listed = entries.at(done->evidence_ids[0]);
  EXPECT_EQ(listed.relative_path, prefix + "manifest.json");
  EXPECT_EQ(listed.label, "设备日志导出清单");
  EXPECT_EQ(listed.kind, model::EvidenceKind::Structured);
  EXPECT_EQ(listed.sha256, sha256_hex(text));
  const auto& report = entries.at(done->evidence_ids[1]);
  EXPECT_EQ(report.relative_path, prefix + "bugreport.zip");
  EXPECT_EQ(report.media_type, "application/zip");
  EXPECT_EQ(report.label, "Android bugreport");

  // A second export writes a second folder.
  ASSERT_TRUE(export_logs({}, "S1")->success);
  EXPECT_EQ(export_folders().size(), 2u);
}

TEST_F(LogExport, TheInventoryRefusesFilesWhoseCanonicalPathLeavesTheArchive) {
  // A linked evidence folder carries the export out of the archive although the path reads inside.
  fs::create_directories(folder() / "evidence");
  fs::create_directories(outside.path() / "elsewhere");
  // The link sits where the export folder's parent belongs. Paths below it still begin with the
  // archive folder as text, so comparing text alone would not notice; resolving the links does.
  fs::create_symlink(outside.path() / "elsewhere", exports());
  fake.device_file("S1", "/data/debuglogger/a.log", "a");
  const std::string text = failure_text(export_logs({}, "S1"));
  // The message shows the path as written, not the resolved one. It is matched by its start
  // because the generated folder name follows.
  EXPECT_TRUE(text.starts_with("导出文件位于测试证据目录之外：" + (exports()).string())) << text;
  EXPECT_TRUE(index().empty());
}

TEST_F(LogExport, AnArchiveReachedThroughALinkStillExports) {
  // Here the link lies above the archive, so the root itself resolves elsewhere. Resolving the
  // file paths but not the root would wrongly place every file outside.
  fs::create_symlink(archive_dir.path(), outside.path() / "via");
  auto linked = archive::new_execution_archive(outside.path() / "via/archive", "run-1", execution_id);
  auto registry = builtin_operation_catalog(client, linked, std::nullopt, test_support::test_blocking_executor());
  fake.device_file("S1", "/data/debuglogger/a.log", "a");
  auto done = run(registry, "device.log_export", invocation_of({}, "S1"));
  ASSERT_EQ(failure_text(done), "succeeded");
  EXPECT_EQ(done->outputs.at("fileCount"), num(1));
}

TEST_F(LogExport, ADeviceGoingOfflineMidExportLeavesAnUnregisteredPartialExport) {
  fake.device_file("S1", "/data/debuglogger/a.log", "pulled");
  // While failing, the scripted command also rewrites the device list so that S1 is offline. The
  // export is expected to report that state and not adb's own error text.
  fake.rules(
      R"([{"prefix": ["-s", "S1", "bugreport"], "write_files": {"devices.txt": "List of devices attached\nS1 offline\n"},
                  "stderr": "adb: error: device offline\n", "exit": 1}])");
  EXPECT_EQ(failure_text(export_logs({{"includeBugreport", boolean(true)}}, "S1")),
            "生成 bugreport 失败：device S1 is offline");
  const auto folders = export_folders();
  ASSERT_EQ(folders.size(), 1u);
  // Logs pulled before the failure stay on disk, but there is no manifest and no index entry, so
  // the partial export is not presented as evidence.
  EXPECT_TRUE(fs::exists(folders[0] / "vendor/debuglogger/a.log"));
  EXPECT_FALSE(fs::exists(folders[0] / "manifest.json"));
  EXPECT_TRUE(index().empty());

  // The first rule left S1 offline. It must be back online for the second export to get as far as
  // its pull.
  fake.devices("S1 device\n");
  fake.rules(
      R"([{"prefix": ["-s", "S1", "pull"], "write_files": {"devices.txt": "List of devices attached\nS1 offline\n"},
                  "stderr": "adb: error: device offline\n", "exit": 1}])");
  EXPECT_EQ(failure_text(export_logs({}, "S1")), "导出厂商日志 /data/debuglogger 失败：device S1 is offline");
  EXPECT_TRUE(index().empty());
}

// The export of an execution whose handle comes from the workspace, so that its writes pass the
// folder fence, beside a delete of that execution.
class FencedLogExport : public LogExport {
 protected:
  void SetUp() override {
    // The database lies next to the archive root and not inside it, since the tests expect the
    // root to be completely empty at the end.
    auto opened = store::open_workspace_database(archive_dir.path() / store::kDatabaseFileName);
    ASSERT_TRUE(opened) << opened.error().message();
    store_ = std::move(*opened);
    auto conn = store::open_store_connection(store_);
    ASSERT_TRUE(conn);
    auto execution = model::testing::sample_execution();
    // The sample record gets the fixture's id, so that the stored execution, its archive row and
    // the invocations all agree.
    execution.id = execution_id;
    ASSERT_TRUE(store::save_execution_record(*conn, execution));
    ASSERT_TRUE(
        conn->execute("INSERT INTO execution_archives(execution_id,root_path,relative_path,created_at) "
                      "VALUES(?1,?2,'run-1','2026-01-01T00:00:00Z')",
                      execution_id.to_string(), root().string()));
    // The outer check covers an error while loading, the inner one an execution without an
    // archive, hence the double dereference below.
    auto loaded = archive::load_execution_archive(store_, execution_id);
    ASSERT_TRUE(loaded && *loaded);
    fenced_.emplace(builtin_operation_catalog(client, **loaded, std::nullopt, test_support::test_blocking_executor()));
  }
  // What a delete does to the folder: closes the fence, moves the folder aside, takes the rows
  // (the fence stays closed for good) and removes the moved folder.
  void delete_execution_folder() {
    // Closing comes before the rename, so no fenced write can slip in and make the folder again
    // while it is being moved.
    auto closed = store_.folder_fence->close({execution_id});
    std::error_code ec;
    // The error code overloads do not throw. That matters as this also runs on a helper thread,
    // where an escaping exception would end the test program.
    fs::rename(folder(), root() / ".deleting", ec);
    closed.deleted();
    fs::remove_all(root() / ".deleting", ec);
  }
  // The vendor folder inside an export folder is the sign that the pull stage has been reached.
  bool pulling() const {
    const auto folders = export_folders();
    return !folders.empty() && fs::exists(folders.front() / "vendor");
  }
  // Walks the whole tree, so an empty folder or a remaining ".deleting" counts as left over just
  // like a file.
  std::vector<fs::path> left_in_root() const {
    std::vector<fs::path> out;
    for (const auto& entry : fs::recursive_directory_iterator(root())) out.push_back(entry.path());
    return out;
  }

  // Once a delete has closed the fence of the execution for good, it stays closed: one delete
  // per test.
  void export_beside_delete(bool during_pull) {
    fake.device_file("S1", "/data/debuglogger/a.log", "pulled");
    // Holds the pull open for 0.4 seconds, the window in which the other thread can delete the
    // folder.
    fake.rules(R"([{"prefix": ["-s", "S1", "pull"], "sleep": 0.4}])");
    // Gives the delete a real folder to move away, even when it runs before the export.
    fs::create_directories(folder() / "evidence");
    // In this mode the delete is finished before the export starts, and the thread below returns
    // at once.
    if (!during_pull) delete_execution_folder();
    std::thread deleting([&] {
      if (!during_pull) return;
      // Once the pull has its folder.
      for (int i = 0; i < 500 && !pulling(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      EXPECT_TRUE(pulling());
      delete_execution_folder();
    });
    const auto done = run(*fenced_, "device.log_export", invocation_of({{"includeBugreport", boolean(true)}}, "S1"));
    // Joined before the checks, so they look at the folder after both the export and the delete
    // have ended.
    deleting.join();
    // The exact failure is left open because it depends on the stage at which the export meets the
    // closed fence.
    EXPECT_NE(failure_text(done), "succeeded");
    EXPECT_EQ(left_in_root(), std::vector<fs::path>{});
    EXPECT_TRUE(index().empty());
  }

  // Declared before the registry, so it is destroyed after the registry whose archive handle was
  // loaded from it.
  store::WorkspaceStore store_;
  std::optional<OperationRegistry> fenced_;
};

// Deleted before the export makes its folder, or while its pull runs: the export fails and
// nothing of the execution's folder is made again.
TEST_F(FencedLogExport, ADeleteBeforeTheExportLeavesNothing) { export_beside_delete(false); }
TEST_F(FencedLogExport, ADeleteDuringThePullLeavesNothing) { export_beside_delete(true); }

TEST_F(LogExport, PreparationAndPlatformFailures) {
  struct Case {
    model::RuntimeValueMap inputs;
    std::string serial;
    std::string text;
  };
  // The cases fail at different stages: a wrong type, a request for nothing at all, an
  // unrecognised platform, a recognised platform without its log folder, and an offline device. S1
  // has MTK properties, but this test gives it no /data/debuglogger.
  const std::vector<Case> cases = {
      {{{"includeVendorLogs", str("yes")}}, "S1", "includeVendorLogs must be a boolean"},
      {{{"includeVendorLogs", boolean(false)}}, "S1", "includeVendorLogs and includeBugreport cannot both be false"},
      {{}, "S2", "无法识别设备平台；仅支持 MTK /data/debuglogger 和展锐 /data/ylog"},
      {{}, "S1", "厂商日志目录不存在或不可访问：/data/debuglogger"},
      {{}, "OFF", "device OFF is offline"},
  };
  for (const Case& c : cases) EXPECT_EQ(failure_text(export_logs(c.inputs, c.serial)), c.text);

  // Bug report alone on an unknown platform: no vendor path, the report is the only file.
  auto report = export_logs({{"includeVendorLogs", boolean(false)}, {"includeBugreport", boolean(true)}}, "S2");
  ASSERT_EQ(failure_text(report), "succeeded");
  EXPECT_EQ(report->outputs.at("platform"), str("unknown"));
  EXPECT_TRUE(report->outputs.at("vendorLogPath").is_null());
  EXPECT_EQ(report->outputs.at("fileCount"), num(1));

  // The fixture's plain registry has no archive to write to, so the call returns an error and no
  // outcome at all.
  auto missing = run(registry, "device.log_export", invocation_of({}, "S1"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "检查能力执行失败：设备日志导出需要可用的测试证据目录");

  // The command exits with 0 but writes no file. The exit code is not enough: the export also
  // checks that the report exists.
  fake.rules(R"([{"prefix": ["-s", "S2", "bugreport"], "exit": 0}])");
  EXPECT_TRUE(
      failure_text(export_logs({{"includeVendorLogs", boolean(false)}, {"includeBugreport", boolean(true)}}, "S2"))
          .starts_with("生成 bugreport 失败：local ADB file operation failed: bugreport output was not created: "));
}

TEST(ExportInventory, EmptyFolderAndZeroLengthFiles) {
  TempDir dir;
  const fs::path exp = dir.path() / "evidence/device-logs/x";
  fs::create_directories(exp);
  // An empty folder gives an empty list and not an error.
  EXPECT_EQ(list_exported_files(exp, dir.path())->size(), 0u);
  write_file(exp / "a", "");
  auto files = list_exported_files(exp, dir.path());
  ASSERT_TRUE(files);
  // Paths are relative to the second argument, the archive folder, and not to the export folder
  // that is being listed.
  EXPECT_EQ(*files, (std::vector<ExportedFile>{{"evidence/device-logs/x/a", std::string(kEmptySha), 0}}));
}

}  // namespace
}  // namespace vessamond::ops
