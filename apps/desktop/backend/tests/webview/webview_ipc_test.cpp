// Runs the real WebKitGTK shell (needs an X display; ctest starts it under xvfb-run): a page
// served from an asset table of our own calls commands through the script message handler,
// receives an event, and reports back what it saw.

#include <brotli/encode.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <chrono>
#include <vector>

#include "vessamond/base/base64.hpp"
#include "vessamond/base/sha256.hpp"
#include "vessamond/desktop/shell/ipc_bridge.hpp"
#include "vessamond/desktop/shell/shell.hpp"

namespace vessamond::desktop {
namespace {

constexpr std::string_view kPageScript = R"JS(
const handler = window.webkit.messageHandlers.vessamond;
const send = (cmd, args) => handler.postMessage(JSON.stringify(args === undefined ? { cmd } : { cmd, args }));
window.__vessamondIpc = { emit(event, payload) { send("report_event", { event, payload }); } };
(async () => {
  const sync = await send("echo_sync", { text: "你好 \"quoted\"" });
  const later = await send("echo_async", { text: "later" });
  const failed = await send("fail_command");
  const unknown = await send("Echo_sync", {});
  const denied = await send("plugin:dialog|save");
  const version = await send("plugin:app|version");
  await send("report", { replies: [sync, later, failed, unknown, denied, version] });
})();
)JS";

// Runs only if the policy lets in a script whose hash it does not list.
constexpr std::string_view kUnlistedScript =
    R"JS(window.webkit.messageHandlers.vessamond.postMessage(JSON.stringify({ cmd: "csp_broken" }));)JS";

std::string compress(std::string_view text) {
  std::string out(BrotliEncoderMaxCompressedSize(text.size()) + 16, '\0');
  std::size_t size = out.size();
  BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, text.size(),
                        reinterpret_cast<const std::uint8_t*>(text.data()), &size,
                        reinterpret_cast<std::uint8_t*>(out.data()));
  out.resize(size);
  return out;
}

std::string csp_hash(std::string_view text) {
  const auto digest = sha256(text);
  return "'sha256-" + base64_encode(std::span<const std::uint8_t>(digest)) + "'";
}

struct Observed {
  std::vector<std::string> replies;
  std::string event;
  bool csp_broken = false;
  bool timed_out = false;
  AppHandle* app = nullptr;
};

CommandTable test_commands(Observed& seen) {
  CommandTable table;
  table.add_sync("echo_sync", [](const CommandArgs& args) -> InvokeOutcome {
    auto text = args.required<std::string>("text");
    if (!text) return std::unexpected(InvokeFailure(text.error()));
    return answer_json(*text);
  });
  table.add_async("echo_async", [](CommandArgs args) -> boost::asio::awaitable<InvokeOutcome> {
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, std::chrono::milliseconds(50));
    co_await timer.async_wait(boost::asio::use_awaitable);
    auto text = args.required<std::string>("text");
    if (!text) co_return std::unexpected(InvokeFailure(text.error()));
    co_return answer_json("async " + *text);
  });
  table.add_sync("fail_command", [](const CommandArgs&) -> InvokeOutcome {
    return std::unexpected(InvokeFailure(command_error_new("not_found", "核例不存在", false)));
  });
  table.add_sync("csp_broken", [&seen](const CommandArgs&) -> InvokeOutcome {
    seen.csp_broken = true;
    return answer_null();
  });
  table.add_sync("report", [&seen](const CommandArgs& args) -> InvokeOutcome {
    auto replies = args.required<std::vector<std::string>>("replies");
    if (!replies) return std::unexpected(InvokeFailure(replies.error()));
    seen.replies = std::move(*replies);
    seen.app->emit_all("execution-progress", R"({"execution_id":"e1","sequence":7})");
    return answer_null();
  });
  table.add_sync("report_event", [&seen](const CommandArgs& args) -> InvokeOutcome {
    auto event = args.required<json::Value>("event");
    auto payload = args.required<json::Value>("payload");
    if (!event || !payload) return std::unexpected(InvokeFailure(std::string("bad event report")));
    seen.event = event->dump() + " " + payload->dump();
    gtk_main_quit();
    return answer_null();
  });
  return table;
}

TEST(DesktopWebView, PageCallsCommandsAndReceivesEvents) {
  const std::string page = "<!doctype html><html><head><meta charset=\"utf-8\"><script>" + std::string(kPageScript) +
                           "</script><script>" + std::string(kUnlistedScript) +
                           "</script></head><body>ipc</body></html>";
  const std::string compressed = compress(page);
  const EmbeddedAsset assets[] = {{"/index.html", "text/html", compressed, page.size()}};
  const std::string hash = csp_hash(kPageScript);
  const std::string_view page_scripts[] = {hash};
  const EmbeddedPageHashes pages[] = {{"/index.html", page_scripts, {}}};
  const EmbeddedAssetTable table{assets, {}, {}, pages};

  const AppContext context = create_app_context(AssetStore(table));
  Observed seen;
  IpcBridge bridge(context, test_commands(seen), 2);
  g_timeout_add_seconds(
      60,
      [](gpointer data) -> gboolean {
        static_cast<Observed*>(data)->timed_out = true;
        gtk_main_quit();
        return G_SOURCE_REMOVE;
      },
      &seen);

  auto ran = run_shell(
      context,
      [&seen](AppHandle& app) -> std::expected<void, std::string> {
        seen.app = &app;
        return {};
      },
      [&bridge](IpcMessage message, std::unique_ptr<IpcResponder> responder) {
        bridge.handle(std::move(message), std::move(responder));
      });
  ASSERT_TRUE(ran) << ran.error().text;
  ASSERT_FALSE(seen.timed_out) << "the page never reported";

  const std::vector<std::string> expected = {
      R"({"ok":true,"value":"你好 \"quoted\""})",
      R"({"ok":true,"value":"async later"})",
      R"({"ok":false,"error":{"code":"not_found","message":"核例不存在","retryable":false}})",
      R"({"ok":false,"error":"Command Echo_sync not found"})",
      R"({"ok":false,"error":"plugin:dialog|save not allowed on window \"main\""})",
      R"({"ok":true,"value":"2026.814.164800"})",
  };
  EXPECT_EQ(seen.replies, expected);
  EXPECT_EQ(seen.event, R"("execution-progress" {"execution_id":"e1","sequence":7})");
  EXPECT_FALSE(seen.csp_broken) << "a script outside the policy ran";
}

}  // namespace
}  // namespace vessamond::desktop
