/*
 * Runs the screenshot, logcat and dumpsys operations against a fake adb and checks what they
 * return, what they file as evidence and which commands they send. A test puts device files or
 * rules into the fake, runs an operation through a registry bound to a temporary archive, then
 * compares the outcome with the recorded argument lists and the archived bytes. Recorded commands
 * pile up over a test, so the checks use fixed indexes, the last entry, or a run count taken
 * beforehand. The last test uses the base fixture's registry and expects no evidence.
 */
#include <gtest/gtest.h>

#include "ops_fixtures.hpp"
#include "vessamond/archive/evidence.hpp"
#include "vessamond/base/sha256.hpp"

namespace vessamond::ops {
namespace {

using namespace testing;

// Must equal the head -c count in kDumpsysScript. With the 48 bytes of kMarker, a cut output is
// 982992 + 48 = 983040 bytes.
constexpr std::size_t kCap = 982992;
const std::string kMarker = "\n[Vessamond: dumpsys output truncated at 1 MiB]\n";
// The single quotes are part of the argument: adb shell joins its arguments into one line for the
// device shell, and without them sh -c would take just the first word as its script. pipefail lets
// a failing dumpsys show through head, which itself exits with 0.
const std::string kDumpsysScript = "'set -o pipefail; dumpsys battery 2>/dev/null | head -c 982992'";
// A PNG header and an IHDR chunk of a 1x1 image.
const std::string kPng("\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\0\x01\0\0\0\x01\x08\x06\0\0\0\x1f\x15\xc4\x89", 33);

// Member order matters: archive needs archive_dir and execution_id, and with_archive needs
// archive. The constructor body runs after all of them, so the archive handle is built before its
// root directory exists.
class CaptureOps : public FakeDevice {
 protected:
  CaptureOps() { std::filesystem::create_directories(root()); }
  std::filesystem::path root() const { return archive_dir.path() / "archive"; }
  std::filesystem::path folder() const { return root() / "run-1"; }

  OperationOutcome here(const std::string& id, model::RuntimeValueMap inputs = {}) {
    return run(with_archive, id, invocation_of(std::move(inputs)));
  }
  // An exit of 0 writes no .exit file and leaves an earlier one in place, so a service once set to
  // fail keeps failing for the rest of the test.
  void dumpsys(const std::string& service, const std::string& text, int exit = 0) {
    write_file(fake.fixture() / "devices/S1/dumpsys" / service, text);
    if (exit) write_file(fake.fixture() / "devices/S1/dumpsys" / (service + ".exit"), std::to_string(exit));
  }
  // The callback returns a copy of the index, so the file is read after the index access has
  // ended. An id that was never filed makes at() throw, which fails the test.
  std::string evidence(const Uuid& id) {
    auto map = *archive.with_evidence_index([](archive::EvidenceMap& m) { return m; });
    return test_support::read_whole(folder() / map.at(id).relative_path);
  }
  model::EvidenceArtifact artifact(const Uuid& id) {
    return (*archive.with_evidence_index([](archive::EvidenceMap& m) { return m; })).at(id);
  }

  // Taken from a default invocation, so the archive and the operations run through here() carry
  // the same execution id.
  Uuid execution_id = *parse_uuid(invocation_of({}).execution_id);
  TempDir archive_dir;
  archive::ExecutionArchive archive = archive::new_execution_archive(root(), "run-1", execution_id);
  OperationRegistry with_archive =
      builtin_operation_catalog(client, archive, std::nullopt, test_support::test_blocking_executor());
};

TEST_F(CaptureOps, ScreenshotCapturesPullsRemovesAndKeepsThePng) {
  write_file(fake.fixture() / "devices/S1/screencap.png", kPng);
  auto shot = here("device.screenshot");
  ASSERT_TRUE(shot);
  EXPECT_EQ(failure_text(shot), "succeeded");
  // 33 is the full length of kPng: 8 signature bytes, then 4 for the length, 4 for the type, 13 of
  // data and 4 of checksum. The constant passes its length explicitly because the bytes contain
  // zeros.
  EXPECT_EQ(shot->value, num(33));
  EXPECT_EQ(shot->outputs.at("byteLength"), num(33));
  EXPECT_EQ(shot->display_summary, "PNG 截图，33 字节");
  EXPECT_FALSE(shot->stdout_text);
  ASSERT_EQ(shot->evidence_ids.size(), 1u);
  EXPECT_EQ(evidence(shot->evidence_ids[0]), kPng);
  EXPECT_EQ(artifact(shot->evidence_ids[0]).label, "设备截图");
  EXPECT_EQ(artifact(shot->evidence_ids[0]).media_type, "image/png");

  const auto runs = argvs();
  ASSERT_EQ(runs.size(), 5u);  // check, capture, check and pull, removal
  EXPECT_EQ(runs[0], kDeviceCheck);
  const std::string file = runs[1].back();
  // The device path is the last argument and differs from run to run, so it is split off and
  // checked by its shape.
  EXPECT_EQ(Argv(runs[1].begin(), runs[1].end() - 1), (Argv{"-s", "S1", "shell", "screencap", "-p"}));
  EXPECT_TRUE(file.starts_with("/data/local/tmp/vessamond-screenshot-") && file.ends_with(".png")) << file;
  // The literal holds both fixed ends of the name, which leaves exactly 36 characters for the part
  // that varies.
  EXPECT_EQ(file.size(), std::string("/data/local/tmp/vessamond-screenshot-.png").size() + 36);
  // Just the first four arguments are compared; what follows the device path is left open.
  EXPECT_EQ(Argv(runs[3].begin(), runs[3].begin() + 4), (Argv{"-s", "S1", "pull", file}));
  EXPECT_EQ(runs.back(), (Argv{"-s", "S1", "shell", "rm", "-f", file}));
  // The leading slash is dropped because appending an absolute path with operator/ would replace
  // the fake's device root.
  EXPECT_FALSE(std::filesystem::exists(fake.device_root("S1") / file.substr(1)));

  // Each call has its own device file.
  ASSERT_TRUE(here("device.screenshot"));
  // The first call left entries 0 to 4, so the second starts at 5 with its device check and has
  // its capture at 6.
  EXPECT_NE(argvs()[6].back(), file);
}

TEST_F(CaptureOps, ScreenshotFailuresRemoveTheFileOrStoreNothing) {
  fake.rules(R"([{"contains": "screencap", "stderr": "screencap: no display", "exit": 1}])");
  EXPECT_EQ(failure_text(here("device.screenshot")), "ADB command failed (1): screencap: no display");
  // Index 3 follows -s, S1 and shell. The removal is sent even though the capture failed, and the
  // capture's error is the one reported.
  EXPECT_EQ(argvs().back()[3], "rm");

  fake.rules(R"([{"contains": "rm -f", "stderr": "rm: read-only", "exit": 1}])");
  EXPECT_EQ(failure_text(here("device.screenshot")), "ADB command failed (1): rm: read-only");
  // Both failures above used this archive, so an empty index shows that neither of them filed a
  // picture.
  EXPECT_TRUE(archive.with_evidence_index([](archive::EvidenceMap& m) { return m.empty(); }).value());

  fake.rules("[]");
  auto missing = run(with_archive, "device.screenshot", invocation_of({}, "GONE"));
  EXPECT_EQ(failure_text(missing), "device GONE is missing");
  // The device check is the last command, so nothing was captured or removed on a device that is
  // not there.
  EXPECT_EQ(argvs().back(), kDeviceCheck);
}

TEST_F(CaptureOps, LogcatBuildsItsCommandFromLenientInputs) {
  write_file(fake.fixture() / "devices/S1/logcat.txt", "01-01 I/tag: hello\n01-01 E/tag: bad \xff\n");
  // Drops the leading -s and S1, leaving the part of the last command that depends on the inputs.
  auto tail = [&] {
    const Argv last = argvs().back();
    return Argv(last.begin() + 2, last.end());
  };
  auto log = here("device.logcat");
  ASSERT_TRUE(log);
  // The byte 0xff is not valid UTF-8, so the text result has U+FFFD in its place, while the
  // evidence below keeps the byte itself.
  EXPECT_EQ(log->stdout_text, "01-01 I/tag: hello\n01-01 E/tag: bad \uFFFD\n");
  EXPECT_EQ(log->value, str(*log->stdout_text));
  EXPECT_TRUE(log->outputs.empty());
  EXPECT_EQ(argvs().back(), (Argv{"-s", "S1", "logcat", "-d", "-b", "main", "-b", "system", "-t", "500"}));
  ASSERT_EQ(log->evidence_ids.size(), 1u);
  EXPECT_EQ(evidence(log->evidence_ids[0]), "01-01 I/tag: hello\n01-01 E/tag: bad \xff\n");  // raw bytes
  EXPECT_EQ(artifact(log->evidence_ids[0]).kind, model::EvidenceKind::Logcat);
  EXPECT_TRUE(artifact(log->evidence_ids[0]).relative_path.ends_with(".log"));

  struct Case {
    model::RuntimeValueMap inputs;
    Argv tail;  // empty: expect `error`
    std::string error;
  };
  const std::string range = "invalid typed ADB argument: logcat line limit must be between 1 and 5000: ";
  // Inputs of the wrong type fall back to the defaults: the text "100" gives 500 lines, and one
  // non-string in the buffer list discards the whole list. Numbers lose their fraction before the
  // range check, so 12.9 becomes 12 and 0.5 becomes 0, which is refused; -10 is reported as 0 too.
  // Repeated buffers are kept, and names are case-sensitive. The line limit is checked before the
  // buffers, as the case with both -10 and MAIN shows.
  const std::vector<Case> cases = {
      {{{"maxLines", num(5000)}}, {"logcat", "-d", "-b", "main", "-b", "system", "-t", "5000"}, ""},
      {{{"maxLines", num(12.9)}}, {"logcat", "-d", "-b", "main", "-b", "system", "-t", "12"}, ""},
      {{{"maxLines", str("100")}, {"buffers", str("crash")}},
       {"logcat", "-d", "-b", "main", "-b", "system", "-t", "500"},
       ""},
      {{{"buffers", model::RuntimeValue::list({str("radio"), num(1)})}},
       {"logcat", "-d", "-b", "main", "-b", "system", "-t", "500"},
       ""},
      {{{"buffers", model::RuntimeValue::list({})}}, {"logcat", "-d", "-b", "main", "-b", "system", "-t", "500"}, ""},
      {{{"buffers", model::RuntimeValue::list({str("main"), str("main")})}},
       {"logcat", "-d", "-b", "main", "-b", "main", "-t", "500"},
       ""},
      {{{"maxLines", num(5001)}}, {}, range + "5001"},
      {{{"maxLines", num(0.5)}}, {}, range + "0"},
      {{{"maxLines", num(-10)}, {"buffers", model::RuntimeValue::list({str("MAIN")})}}, {}, range + "0"},
      {{{"buffers", model::RuntimeValue::list({str("MAIN")})}},
       {},
       "invalid typed ADB argument: unsupported logcat buffer: MAIN"},
  };
  for (const Case& c : cases) {
    const auto before = fake.run_count();
    auto outcome = here("device.logcat", c.inputs);
    if (c.tail.empty()) {
      EXPECT_EQ(failure_text(outcome), c.error);
      EXPECT_EQ(fake.run_count(), before);  // refused before any device command
    } else {
      EXPECT_EQ(failure_text(outcome), "succeeded");
      EXPECT_EQ(tail(), c.tail);
    }
  }
}

// The state is reported the same way whether the device is listed as offline or, like S1 here,
// passes the check and then has logcat itself fail with adb's offline message.
TEST_F(CaptureOps, LogcatOfAnOfflineDeviceNamesItsState) {
  EXPECT_EQ(failure_text(run(with_archive, "device.logcat", invocation_of({}, "OFF"))), "device OFF is offline");
  fake.rules(R"([{"prefix": ["-s", "S1", "logcat"], "stderr": "error: device offline", "exit": 1}])");
  EXPECT_EQ(failure_text(here("device.logcat")), "device S1 is offline");
}

TEST_F(CaptureOps, DumpsysIsCutAtTheCapWithItsMarker) {
  dumpsys("battery", "level: 80\n");
  auto small = here("device.dumpsys", {{"service", str("battery")}});
  ASSERT_TRUE(small);
  EXPECT_EQ(small->stdout_text, "level: 80\n");
  EXPECT_EQ(argvs().back(), (Argv{"-s", "S1", "shell", "sh", "-c", kDumpsysScript}));
  ASSERT_EQ(small->evidence_ids.size(), 1u);
  EXPECT_EQ(artifact(small->evidence_ids[0]).label, "Dumpsys 原始输出");
  EXPECT_EQ(artifact(small->evidence_ids[0]).kind, model::EvidenceKind::File);

  // Over the cap: head keeps 982992 bytes, the broken pipe ends dumpsys, the marker is added.
  dumpsys("battery", std::string(kCap + 5000, 'd'));
  auto big = here("device.dumpsys", {{"service", str("battery")}});
  ASSERT_TRUE(big);
  EXPECT_EQ(failure_text(big), "succeeded");
  EXPECT_EQ(big->stdout_text->size(), kCap + kMarker.size());
  EXPECT_TRUE(big->stdout_text->ends_with(std::string(10, 'd') + kMarker));
  EXPECT_EQ(evidence(big->evidence_ids[0]), *big->stdout_text);

  // Output of exactly the cap gets the marker too, since head would return the same bytes for a
  // longer one. One byte less, 982991, comes back unchanged.
  dumpsys("battery", std::string(kCap, 'e'));
  EXPECT_EQ(here("device.dumpsys", {{"service", str("battery")}})->stdout_text->size(), kCap + kMarker.size());
  dumpsys("battery", std::string(kCap - 1, 'e'));
  EXPECT_EQ(here("device.dumpsys", {{"service", str("battery")}})->stdout_text->size(), kCap - 1);
}

TEST_F(CaptureOps, AFailingDumpsysIsNotHiddenBehindThePipe) {
  dumpsys("broken", "partial\n", 3);
  // The message ends after the colon because the script sends the stderr of dumpsys to /dev/null.
  EXPECT_EQ(failure_text(here("device.dumpsys", {{"service", str("broken")}})), "ADB command failed (3): ");
  // A failure after more than the cap is still a failure, not a truncation.
  dumpsys("broken", std::string(kCap - 10, 'x'), 7);
  EXPECT_EQ(failure_text(here("device.dumpsys", {{"service", str("broken")}})), "ADB command failed (7): ");

  // Too long, empty, and containing a space: each is refused before a command is sent, so the run
  // count stays the same.
  for (std::string name : {std::string(129, 'a'), std::string(), std::string("bat tery")}) {
    const auto before = fake.run_count();
    EXPECT_EQ(failure_text(here("device.dumpsys", {{"service", str(name)}})),
              "invalid typed ADB argument: invalid dumpsys service name: " + name);
    EXPECT_EQ(fake.run_count(), before);
  }
  // A missing service is reported as a type error, unlike the empty name above, which is a string
  // but not a valid service name.
  EXPECT_EQ(failure_text(here("device.dumpsys")), "service must be a string");
}

// Uses the base fixture's registry instead of with_archive: the operations still succeed, and the
// list of evidence ids stays empty.
TEST_F(FakeDevice, CapturesWithoutAnArchiveKeepNoEvidence) {
  write_file(fake.fixture() / "devices/S1/logcat.txt", "x\n");
  for (std::string id : {"device.screenshot", "device.logcat"}) {
    auto outcome = run(registry, id, invocation_of({}));
    ASSERT_TRUE(outcome);
    EXPECT_TRUE(outcome->success) << id;
    EXPECT_TRUE(outcome->evidence_ids.empty());
  }
}

}  // namespace
}  // namespace vessamond::ops
