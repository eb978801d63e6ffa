/*
 * Takes one page call to its command and carries the outcome back to the page.
 * dispatch_ipc_command finds the table entry, moves the call's payload into CommandArgs and runs
 * the body on the calling thread, on the worker or as a coroutine. The body reads its arguments
 * through CommandArgs, and answer then hands JSON text to the responder.
 */
#include "vessamond/desktop/commands/ipc.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>

#include <fmt/format.h>

#include "vessamond/desktop/commands/library_writers.hpp"

namespace vessamond::desktop {

// A plain text failure becomes a JSON string; a CommandError goes through its own conversion.
std::string InvokeFailure::to_json() const {
  if (const auto* text = std::get_if<std::string>(&value)) return json_quote(*text);
  return command_error_into_invoke_error(std::get<CommandError>(value));
}

InvokeOutcome answer_null() { return std::string("null"); }

InvokeOutcome answer_value(const json::Value& value) { return value.dump(); }

// The written text is already JSON, so it is moved through as it is; a failed write keeps only the
// error's message.
InvokeOutcome answer_written(json::Result<std::string> written) {
  if (!written) return std::unexpected(InvokeFailure(written.error().message()));
  return std::move(*written);
}

// Success may still hold a null pointer: an absent key that is not required. A bytes payload is an
// error even for an optional key.
std::expected<const json::Value*, std::string> CommandArgs::member(std::string_view key, bool required) const {
  const auto* value = std::get_if<json::Value>(&payload_);
  if (value == nullptr) {
    return std::unexpected(invalid_args(
        key, fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload", cmd_, key)));
  }
  const json::Value* found = value->find(key);
  if (found == nullptr && required) {
    return std::unexpected(invalid_args(key, fmt::format("command {} missing required key {}", cmd_, key)));
  }
  return found;
}

std::expected<std::vector<std::uint8_t>, std::string> CommandArgs::byte_list(std::string_view key,
                                                                             std::size_t limit) const {
  // Lists kept back as text are not looked up in the payload, so they are tried first.
  if (const std::string_view* list = byte_lists_.find(key)) return json::ByteLists::decode(*list, limit);
  return required<std::vector<std::uint8_t>>(key);
}

std::string CommandArgs::invalid_args(std::string_view key, std::string_view error) const {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, cmd_, error);
}

// A null state becomes an error text here, so a body gets a usable pointer or a failure.
std::expected<AppState*, std::string> CommandArgs::state() const {
  if (state_ == nullptr) {
    return std::unexpected(fmt::format(
        "state not managed for field `state` on command `{}`. You must call `.manage()` before using this command",
        cmd_));
  }
  return state_;
}

std::string CommandArgs::no_shell() const {
  return fmt::format("the application handle is not available to command `{}`", cmd_);
}

// An entry holds one body and leaves the other null; dispatch tells the kinds apart by testing
// `sync`. Adding a name again replaces its earlier entry.
void CommandTable::add_sync(std::string name, SyncCommand body, SyncThread thread) {
  entries_[std::move(name)] = Entry{std::move(body), nullptr, thread};
}

void CommandTable::add_async(std::string name, AsyncCommand body) {
  entries_[std::move(name)] = Entry{nullptr, std::move(body)};
}

const CommandTable::Entry* CommandTable::find(std::string_view name) const {
  const auto it = entries_.find(name);
  return it == entries_.end() ? nullptr : &it->second;
}

namespace {

void answer(IpcResponder& responder, InvokeOutcome outcome) {
  if (outcome) {
    responder.resolve(std::move(*outcome));
  } else {
    responder.reject(outcome.error().to_json());
  }
}

// A synchronous body under its command's library write mark.
InvokeOutcome run_sync(const SyncCommand& body, const CommandArgs& args) {
  // A named local, so the mark lasts until the body has returned.
  const store::LibraryWriteScope scope(library_write_mark(args.command()), args.command());
  return body(args);
}

}  // namespace

bool dispatch_ipc_command(IpcCall& call, const CommandTable& table, AppState* state,
                          const boost::asio::any_io_executor& executor, const boost::asio::any_io_executor& worker) {
  const CommandTable::Entry* entry = table.find(call.cmd);
  // Nothing has been moved out of `call` yet, so the caller can still answer through its
  // responder.
  if (entry == nullptr) return false;

  // Without a worker executor, a Worker command falls through and runs on the calling thread.
  if (entry->sync && entry->thread == SyncThread::Worker && worker) {
    // The task owns the body, arguments and responder, because `call` may be gone when it runs.
    // `state` stays a plain pointer and must outlive it.
    boost::asio::post(worker, [body = entry->sync,
                               args = CommandArgs(call.cmd, std::move(call.payload), state, std::move(call.byte_lists)),
                               responder = std::move(call.responder)] { answer(*responder, run_sync(body, args)); });
    return true;
  }
  if (entry->sync) {
    const CommandArgs args(call.cmd, std::move(call.payload), state, std::move(call.byte_lists));
    answer(*call.responder, run_sync(entry->sync, args));
    return true;
  }

  AsyncCommand body = entry->async;
  // Returning true means started, not finished. The lambda is mutable so that `args` can be moved
  // into the body. No write mark is set on this path, unlike run_sync.
  boost::asio::co_spawn(
      executor,
      [body = std::move(body), args = CommandArgs(call.cmd, std::move(call.payload), state, std::move(call.byte_lists)),
       responder = std::move(call.responder)]() mutable -> boost::asio::awaitable<void> {
        InvokeOutcome outcome = co_await body(std::move(args));
        answer(*responder, std::move(outcome));
      },
      boost::asio::detached);
  return true;
}

std::string command_not_found_message(std::string_view cmd) { return fmt::format("Command {} not found", cmd); }

}  // namespace vessamond::desktop
