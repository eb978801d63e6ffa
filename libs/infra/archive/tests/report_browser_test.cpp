// The report pages in a real browser (headless Chromium, skipped when it is missing):
// printing shows every case block open, and the narrow-screen rules win over the detail sheet.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "archive_fixture.hpp"
#include "report_fixture.hpp"
#include "vessamond/archive/files.hpp"
#include "vessamond/archive/report_page.hpp"
#include "vessamond/archive/result_view.hpp"
#include "vessamond/archive/session_report.hpp"
#include "vessamond/base/file.hpp"
#include "vessamond/base/process.hpp"
#include "vessamond/test_support/await.hpp"
#include "vessamond/test_support/paths.hpp"
#include "vessamond/test_support/temp_dir.hpp"

namespace vessamond::archive {
namespace {

using namespace testing;
namespace fs = std::filesystem;

// The one browser binary these tests start themselves. It is an absolute path, so a Chromium found
// only through PATH counts as missing and the tests are skipped.
const fs::path kChromium = "/usr/bin/chromium";

// Headless Chromium on `page` with `extra` flags, in a profile of its own; its standard output.
std::string run_chromium(const fs::path& scratch, const fs::path& page, std::vector<std::string> extra) {
  // Counts over the whole test process, not per test, so each run gets a new folder (profile-1,
  // profile-2, ...) under its scratch directory. Runs therefore share no cache, settings or
  // profile lock with an earlier one.
  static int profiles = 0;
  std::vector<std::string> args{"--headless",
                                "--no-sandbox",
                                "--disable-gpu",
                                "--disable-quic",
                                "--no-first-run",
                                "--disable-background-networking",
                                "--disable-component-update",
                                "--disable-sync",
                                "--user-data-dir=" + (scratch / ("profile-" + std::to_string(++profiles))).string()};
  args.insert(args.end(), extra.begin(), extra.end());
  // The path is glued to the scheme without any percent-encoding, so `page` must be absolute and
  // free of characters that mean something in a URL. The address goes last, after the caller's
  // flags.
  args.push_back("file://" + page.string());
  ProcessCommand command;
  command.program = kChromium;
  command.args = std::move(args);
  // An address that names no usable session bus, so the browser does not depend on a desktop
  // session being there.
  command.env = {{"DBUS_SESSION_BUS_ADDRESS", "disabled:"}};
  command.timeout = std::chrono::minutes(3);
  auto done = test_support::await(run_process(std::move(command)));
  // EXPECT and not ASSERT, because gtest's ASSERT macros return without a value and this function
  // returns a string. When the process cannot be run at all, the caller gets an empty string; when
  // it exits with a failure, the test is marked failed but the output is still returned.
  EXPECT_TRUE(done) << (done ? "" : done.error().message);
  if (!done) return {};
  EXPECT_TRUE(done->success()) << done->err.bytes;
  return done->out.bytes;
}

// Page objects of a PDF ("/Type /Page", not "/Type /Pages").
std::size_t pdf_pages(const std::string& pdf) {
  // Works on the raw bytes: find "/Type" (5 characters), skip blanks and line breaks, then compare
  // the name that follows. "/Type /Page" and "/Type/Page" count, while "/Type /Pages", the page
  // tree node, is refused by its trailing 's'. Page objects inside compressed streams would not be
  // seen.
  std::size_t pages = 0;
  for (std::size_t at = pdf.find("/Type"); at != std::string::npos; at = pdf.find("/Type", at + 5)) {
    std::size_t name = at + 5;
    while (name < pdf.size() && (pdf[name] == ' ' || pdf[name] == '\n' || pdf[name] == '\r')) ++name;
    // `name` may equal pdf.size() here. compare() accepts that position and reports a difference,
    // and the size check keeps the look at the next character inside the string.
    if (pdf.compare(name, 5, "/Page") == 0 && (name + 5 >= pdf.size() || pdf[name + 5] != 's')) ++pages;
  }
  return pages;
}

// The PDF takes the stem of the page's name, so open.html and closed.html print to different
// files, while two pages with one stem would overwrite each other. A PDF that cannot be read
// counts as 0 pages.
std::size_t printed_pages(const fs::path& scratch, const fs::path& page) {
  const fs::path pdf = scratch / (page.stem().string() + ".pdf");
  run_chromium(scratch, page, {"--no-pdf-header-footer", "--print-to-pdf=" + pdf.string()});
  return pdf_pages(read_file(pdf).value_or(""));
}

// Six cases of six steps each, with long summaries: several pages once the blocks are open.
model::ExecutionSnapshot long_execution() {
  // Copies the single case of secret_execution() six times, 36 steps in all. The copy is taken
  // before clear(), which destroys the original. The scenario still defines only "case-a", so the
  // ids "case-0" to "case-5" have no definition there.
  model::ExecutionSnapshot e = secret_execution();
  const model::CaseExecutionRecord first = e.cases.front();
  e.cases.clear();
  for (int c = 0; c < 6; ++c) {
    model::CaseExecutionRecord record = first;
    record.instance_id = "case-" + std::to_string(c);
    record.operations.clear();
    for (int s = 0; s < 6; ++s) {
      auto op = attempt("op", "device.shell");
      // attempt() stamps every record with "case-a", so the owner has to be set again to match the
      // new case.
      op.case_instance_id = record.instance_id;
      op.result.display_summary =
          std::string(12, 'x') + " 第 " + std::to_string(s + 1) + " 步检查了屏幕亮度、触控响应与电池温度";
      record.operations.push_back(op);
    }
    e.cases.push_back(std::move(record));
  }
  return e;
}

bool chromium_missing() { return !fs::exists(kChromium); }

// Prints the page twice, once as rendered and once with every case block forced open, and expects
// equal page counts. Content left hidden in the closed version would make its PDF shorter.
TEST(ReportInBrowser, PrintingOpensEveryCaseBlock) {
  if (chromium_missing()) GTEST_SKIP() << "no Chromium";
  test_support::TempDir dir("vessamond-report-print");
  const auto runtime = long_execution();
  const std::string html = render_execution_report_html(build_execution_result_view(runtime), runtime, dir.path());
  // Replaces the 8 characters of "<details", so `<details class="case ` becomes `<details open
  // class="case `. The changed tag no longer matches the search text, so looking again from at + 1
  // goes on to the next block.
  std::string opened = html;
  for (std::size_t at = opened.find("<details class=\"case "); at != std::string::npos;
       at = opened.find("<details class=\"case ", at + 1))
    opened.replace(at, 8, "<details open");
  // If the markup changes and nothing was replaced, both files would be identical and the
  // comparison below would hold for any style sheet.
  ASSERT_NE(opened, html);
  ASSERT_TRUE(write_file_atomically(dir.path() / "closed.html", html));
  ASSERT_TRUE(write_file_atomically(dir.path() / "open.html", opened));

  const std::size_t open_pages = printed_pages(dir.path(), dir.path() / "open.html");
  // The lower bound shows that the open blocks really fill several pages. It also stops two failed
  // prints, 0 pages each, from passing as equal.
  EXPECT_GE(open_pages, 4u);
  EXPECT_EQ(printed_pages(dir.path(), dir.path() / "closed.html"), open_pages);
}

TEST(ReportInBrowser, NarrowScreensUseTheNarrowGrids) {
  if (chromium_missing()) GTEST_SKIP() << "no Chromium";
  test_support::TempDir dir("vessamond-report-narrow");
  const auto runtime = secret_execution();
  std::string html = render_execution_report_html(build_execution_result_view(runtime), runtime, dir.path());
  // Column counts as the page lays them out, left in the DOM for --dump-dom.
  const std::string probe =
      "<script>document.body.dataset.columns=['.device-basic-fields','.value-comparison','.evidence-list',"
      "'.evidence-boundary','.context-grid'].map(function(s){var e=document.querySelector('.case-body '+s)||"
      "document.querySelector(s);var d=e.closest('details');if(d)d.open=true;return s+'='+getComputedStyle(e)."
      "gridTemplateColumns.split(' ').length}).join(';')</script>";
  // Placed before the last closing body tag, so the script runs when the whole page is parsed. For
  // each selector it prefers the element inside a case body and opens the enclosing details block
  // first, since a closed block has no laid-out grid. The computed column list is then split at
  // spaces: "280px 280px" gives 2.
  html.insert(html.rfind("</body>"), probe);
  ASSERT_TRUE(write_file_atomically(dir.path() / "narrow.html", html));

  const auto columns = [&](int width) {
    const std::string dom = run_chromium(dir.path(), dir.path() / "narrow.html",
                                         {"--window-size=" + std::to_string(width) + ",1200", "--dump-dom"});
    // The browser writes dataset.columns back as the attribute data-columns. The search text is 14
    // characters long, so the value starts at at + 14 and runs to the next quote. "no probe" tells
    // a script that did not run from a wrong column count.
    const auto at = dom.find("data-columns=\"");
    if (at == std::string::npos) return std::string("no probe");
    return dom.substr(at + 14, dom.find('"', at + 14) - at - 14);
  };
  EXPECT_EQ(columns(600),
            ".device-basic-fields=2;.value-comparison=1;.evidence-list=1;.evidence-boundary=2;.context-grid=1");
  // The wide window is the control: with more columns here, the smaller numbers at 600 must come
  // from the narrow rules and not from a grid that is narrow everywhere.
  EXPECT_EQ(columns(1200),
            ".device-basic-fields=3;.value-comparison=2;.evidence-list=2;.evidence-boundary=3;.context-grid=2");
}

// How far the page scrolls sideways at each width (the probe's text, "0" when it does not).
std::vector<std::string> sideways_overflow(const fs::path& scratch, std::string html, const std::vector<int>& widths) {
  const std::string probe =
      "<script>var d=document.documentElement;document.body.dataset.overflow=String(d.scrollWidth-d.clientWidth);"
      "</script>";
  // `html` is taken by value, so the probe goes into a private copy and the caller's page stays as
  // it was. The text must contain a closing body tag, because insert() throws when rfind() finds
  // none.
  html.insert(html.rfind("</body>"), probe);
  const fs::path page = scratch / "sideways.html";
  // A failed write is reported but does not stop the function, which has to return a value. The
  // widths are then measured on whatever the file holds.
  EXPECT_TRUE(write_file_atomically(page, html));
  std::vector<std::string> out;
  for (int width : widths) {
    const std::string dom =
        run_chromium(scratch, page, {"--window-size=" + std::to_string(width) + ",1200", "--dump-dom"});
    const auto at = dom.find("data-overflow=\"");
    // One entry per width, in the order of `widths`, so the caller can compare with a plain list.
    // The 15 is the length of the search text up to and including the opening quote.
    out.push_back(at == std::string::npos ? "no probe" : dom.substr(at + 15, dom.find('"', at + 15) - at - 15));
  }
  return out;
}

// Long texts without spaces wrap inside their boxes at every width: operators' names of 400
// characters in the event table and the page header, a path of 150 in an event's details.
TEST(ReportInBrowser, TheSessionPageWrapsLongUnbrokenTextsAtEveryWidth) {
  if (chromium_missing()) GTEST_SKIP() << "no Chromium";
  test_support::TempDir dir("vessamond-session-long");
  auto html = read_file(test_support::source_dir() / "libs/infra/archive/tests/golden/session-report.html");
  ASSERT_TRUE(html);
  // Replaces every occurrence and returns how many there were. The search goes on behind the
  // inserted text, so a replacement that contains `from` is not replaced again.
  const auto replace_all = [&](std::string_view from, const std::string& to) {
    std::size_t n = 0;
    for (std::size_t at = html->find(from); at != std::string::npos; at = html->find(from, at + to.size()), ++n)
      html->replace(at, from.size(), to);
    return n;
  };
  // The exact counts tie the test to the golden page. If that page no longer holds these texts,
  // the test stops here instead of measuring a page without long names.
  ASSERT_EQ(replace_all("张三", std::string(400, 'x')), 2u);
  ASSERT_EQ(replace_all("未填写操作人", std::string(400, 'y')), 1u);
  // Whole pieces of 32 characters are added until 150 is reached, so five of them give 160. The
  // path has no character that HTML would need escaped, so it can be put into the finished page
  // directly.
  std::string path;
  while (path.size() < 150) path += "/storage/emulated/0/Android/data";
  // The text searched for is in its escaped form, because the replacement works on rendered HTML
  // and not on the session's data.
  ASSERT_EQ(replace_all("复测 &lt;FAIL&gt;", path), 1u);
  EXPECT_EQ(sideways_overflow(dir.path(), *html, {600, 761, 1180, 1440}), std::vector<std::string>(4, "0"));
}

// The session page (the golden two-round page) scrolls no way but down at 600 px: its tables
// turn into one card per row, each cell under its column's name. VESSAMOND_REPORT_SCREENSHOT
// names a folder for pictures of both widths.
TEST(ReportInBrowser, TheSessionPageHasNoSidewaysScrollOnNarrowScreens) {
  if (chromium_missing()) GTEST_SKIP() << "no Chromium";
  test_support::TempDir dir("vessamond-session-narrow");
  auto html = read_file(test_support::source_dir() / "libs/infra/archive/tests/golden/session-report.html");
  ASSERT_TRUE(html);
  const std::string probe =
      "<script>var d=document.documentElement;document.body.dataset.overflow=String(d.scrollWidth-d.clientWidth);"
      "</script>";
  // The file is written once with the probe inside, and both the measurements and the pictures
  // below load that same file.
  html->insert(html->rfind("</body>"), probe);
  ASSERT_TRUE(write_file_atomically(dir.path() / "session.html", *html));
  const auto overflow = [&](int width) {
    const std::string dom = run_chromium(dir.path(), dir.path() / "session.html",
                                         {"--window-size=" + std::to_string(width) + ",1200", "--dump-dom"});
    const auto at = dom.find("data-overflow=\"");
    if (at == std::string::npos) return std::string("no probe");
    return dom.substr(at + 15, dom.find('"', at + 15) - at - 15);
  };
  EXPECT_EQ(overflow(600), "0");
  EXPECT_EQ(overflow(375), "0");
  EXPECT_EQ(overflow(1200), "0");
  // The checks above are EXPECTs, so the pictures are taken even when a width overflows, which is
  // when they help most. Without the variable no screenshot run takes place.
  if (const char* folder = std::getenv("VESSAMOND_REPORT_SCREENSHOT")) {
    for (int width : {600, 1200}) {
      const fs::path shot = fs::path(folder) / ("session-report-" + std::to_string(width) + ".png");
      run_chromium(dir.path(), dir.path() / "session.html",
                   {"--window-size=" + std::to_string(width) + ",3000", "--screenshot=" + shot.string()});
    }
  }
}

// `piece` repeated up to `length` bytes: a text with no place to break a line.
std::string unbroken(std::string_view piece, std::size_t length) {
  // Adds whole pieces until `length` is reached, so the result can be longer by up to one
  // character less than the piece: "tester_" (7) for 120 gives 18 pieces, 126 characters. `piece`
  // must not be empty, or the loop would not end.
  std::string out;
  while (out.size() < length) out += piece;
  return out;
}

// The texts of real evidence that have no spaces: a build id of 150 characters, a case name,
// step titles, a command input and error paths, all in one execution.
model::ExecutionSnapshot long_text_execution() {
  model::ExecutionSnapshot e = secret_execution();
  const std::string path = unbroken("/storage/emulated/0/Android/data/com.example.camera/files/", 240);
  e.device_context.insert_or_assign("device_model", RuntimeValue::string("Pixel"));
  e.device_context.insert_or_assign("device_build_display", RuntimeValue::string(unbroken("QP1A.190711.020-", 150)));
  e.device_context.insert_or_assign("device_build_id", RuntimeValue::string(unbroken("G9650ZHU2CTF1_", 150)));
  // at() throws if the fixture loses "case-a", so a renamed case stops the test instead of leaving
  // the short texts in place.
  auto& definition = e.scenario.cases.at("case-a").case_definition;
  definition.name = unbroken("CameraNightModeCheck_", 160);
  for (auto& node : definition.graph.nodes) {
    // Only the node added by secret_execution() is renamed; other nodes of the graph keep their
    // titles.
    if (node.id == "op") node.title = unbroken("RunShellCommand_", 160);
  }
  definition.cleanup.at(0).title = unbroken("RestoreSettings_", 160);
  auto& op = e.cases.at(0).operations.at(0);
  // "name" is the input bound to the scenario input "plain", whose schema is not secret. The long
  // command can therefore be looked for in the finished page.
  op.resolved_inputs.insert_or_assign("name",
                                      RuntimeValue::string(unbroken("am_start_-n_com.example.camera/.Main_", 300)));
  op.result.error = model::OperationError{"e", "cannot open " + path, false};
  op.result.display_summary = path;
  e.cases.at(0).cleanup_errors = {path};
  e.conclusion->details = path;
  return e;
}

// Both report pages with those texts, as the archive writes them: one execution's report.html
// and a two-round session-report.html with an event whose details hold a path.
std::vector<std::pair<std::string, std::string>> long_text_pages(const fs::path& folder) {
  const auto runtime = long_text_execution();
  const auto view = build_execution_result_view(runtime);
  model::TestSessionSnapshot session;
  session.id = id("5e000000-0000-4000-8000-000000000000");
  session.scenario = runtime.scenario;
  session.status = model::TestSessionStatus::Completed;
  session.updated_at = "2026-01-02T00:00:00+00:00";
  session.operator_name = unbroken("operator_", 120);
  for (std::uint32_t ordinal : {1u, 2u}) {
    model::TestSessionRoundSnapshot round;
    // The ordinal becomes the second hex digit, giving f1000000-... and f2000000-.... This makes a
    // valid id only for ordinals of one digit.
    round.id = id(fmt::format("f{}000000-0000-4000-8000-000000000000", ordinal));
    round.ordinal = ordinal;
    round.kind = ordinal == 1 ? model::SessionRoundKind::Initial : model::SessionRoundKind::Retest;
    round.execution = runtime;
    // Each round gets its own serial, a run of 1s or 2s 60 characters long, so the two rounds
    // differ in their device.
    round.execution.device_context.insert_or_assign("device_serial",
                                                    RuntimeValue::string(unbroken(std::to_string(ordinal), 60)));
    round.operator_name = unbroken("tester_", 120);
    round.completed_at = "2026-01-02T00:00:00+00:00";
    session.rounds.push_back(std::move(round));
  }
  // The effective result of the case points at the second round, the retest, as the round that
  // counts.
  session.effective_results.emplace("case-a",
                                    model::EffectiveCaseResult{"case-a", session.rounds.at(1).id, runtime.cases.at(0)});
  session.conclusion = model::testing::sample_conclusion(model::ConclusionStatus::Fail);
  session.coverage = {1, 1, 0, 0, 0};
  model::SessionEvent event;
  event.sequence = 1;
  event.event_type = "retest_round_started";
  event.created_at = "2026-01-01T00:00:00+00:00";
  event.details.insert_or_assign("path", RuntimeValue::string(runtime.cases.at(0).cleanup_errors.at(0)));
  // Two forms of link: the first round's report lies beside the session page, the second one's in
  // a neighbouring folder.
  const RoundReportPaths paths = {{session.rounds.at(0).id, "report.html"},
                                  {session.rounds.at(1).id, "../b/report.html"}};
  return {
      {"report", render_execution_report_html(view, runtime, folder)},
      {"session-report", render_session_report_html(build_public_session_view(session), std::vector{event}, paths)}};
}

// No report page is wider than its window at any width from 360 to 1,600 px, nor than an A4
// sheet in print, with every block open. VESSAMOND_REPORT_SCREENSHOT names a folder for pictures.
TEST(ReportInBrowser, NoPageScrollsSidewaysWhateverItsTexts) {
  // The measuring is done by a Node script that gets the page files as arguments. Each thing it
  // needs is looked for first, so a machine without the browser, Node or the front end's packages
  // skips the test.
  const fs::path node = "/usr/bin/node";
  const fs::path script = test_support::source_dir() / "libs/infra/archive/tests/report_widths.mjs";
  if (chromium_missing() || !fs::exists(node)) GTEST_SKIP() << "no Chromium or Node";
  if (!fs::exists(test_support::source_dir() / "apps/desktop/node_modules/playwright-core"))
    GTEST_SKIP() << "the desktop front end's packages are not installed";
  test_support::TempDir dir("vessamond-report-widths");
  ProcessCommand command;
  command.program = node;
  command.args = {script.string()};
  for (const auto& [name, html] : long_text_pages(dir.path())) {
    // Each text spans the seam between two repeated pieces, for example "files//storage" where one
    // path ends and the next begins. Finding it shows that the page carries the repeated text
    // unbroken; a shortened or masked text would make the width check pass for nothing.
    for (std::string_view text : {"QP1A.190711.020-QP1A", "CameraNightModeCheck_Camera", "RunShellCommand_Run",
                                  "am_start_-n_com.example.camera/.Main_am", "files//storage"})
      EXPECT_TRUE(has(html, text)) << name << " lacks " << text;
    const fs::path page = dir.path() / (name + ".html");
    ASSERT_TRUE(write_file_atomically(page, html));
    command.args.push_back(page.string());
  }
  if (const char* folder = std::getenv("VESSAMOND_REPORT_SCREENSHOT")) {
    command.args.emplace_back("--shots");
    command.args.emplace_back(folder);
  }
  command.env = {{"DBUS_SESSION_BUS_ADDRESS", "disabled:"}};
  command.timeout = std::chrono::minutes(3);
  auto done = test_support::await(run_process(std::move(command)));
  ASSERT_TRUE(done) << done.error().message;
  ASSERT_TRUE(done->success()) << done->err.bytes;
  // Each line "<page> <width> <overflow>"; every overflow is 0.
  std::string wide;
  std::size_t lines = 0;
  // Only lines closed by a line break are read and counted; a last line without one is left out of
  // both checks.
  for (std::size_t at = 0, end; (end = done->out.bytes.find('\n', at)) != std::string::npos; at = end + 1, ++lines) {
    const std::string line = done->out.bytes.substr(at, end - at);
    // The space in " 0" matters: an overflow of 10 also ends in 0, but not in a space and a 0.
    if (!line.ends_with(" 0")) wide += line + "\n";
  }
  // Two pages went in, so 16 lines are eight for each. Without this count a script that measured
  // nothing would pass, since `wide` would stay empty.
  EXPECT_EQ(lines, 16u) << done->out.bytes;
  EXPECT_EQ(wide, "");
}

}  // namespace
}  // namespace vessamond::archive
