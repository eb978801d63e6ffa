#pragma once

// The single IPC invoke handler: exact command names, argument decoding with fixed texts,
// synchronous bodies on the calling thread (long ones on the command worker) and asynchronous
// ones on the runtime.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "vessamond/base/uuid.hpp"
#include "vessamond/desktop/commands/command_error.hpp"
#include "vessamond/desktop/shell/shell.hpp"
#include "vessamond/json/byte_lists.hpp"
#include "vessamond/json/codec.hpp"
#include "vessamond/json/error.hpp"
#include "vessamond/json/value.hpp"
#include "vessamond/model/uuid_json.hpp"

namespace vessamond::desktop {

struct AppState;

// A call that sent raw bytes instead of a JSON argument object.
struct IpcBytes {
  std::vector<std::uint8_t> data;
};
using IpcPayload = std::variant<json::Value, IpcBytes>;

struct IpcCall {
  std::string cmd;
  IpcPayload payload;
  std::string window_label;
  std::unique_ptr<IpcResponder> responder;
  // Byte-number arrays of the arguments, kept as text (json::parse_keeping_byte_lists).
  json::ByteLists byte_lists = {};
};

// A failed call: a decoding text (answered as a JSON string) or a command's error.
struct InvokeFailure {
  std::variant<std::string, CommandError> value;

  InvokeFailure(std::string text) : value(std::move(text)) {}     // NOLINT(implicit)
  InvokeFailure(CommandError error) : value(std::move(error)) {}  // NOLINT(implicit)

  // The failure answer: a JSON value's text.
  std::string to_json() const;
};

// Success is the result's JSON text ("null" for a command without result).
using InvokeOutcome = std::expected<std::string, InvokeFailure>;

InvokeOutcome answer_null();
InvokeOutcome answer_value(const json::Value& value);
// A result written by a record writer; a writing failure becomes the failure answer.
InvokeOutcome answer_written(json::Result<std::string> written);
// A record, a list or a scalar with a JSON codec.
template <class T>
InvokeOutcome answer_json(const T& value) {
  return json::to_json(value);
}

// Reads one argument value of type T from the borrowed IPC value through the JSON
// layer's IPC path: scalars, UUIDs, lists, maps, enumerations and every declared record.
template <class T>
struct ArgReader {
  static json::Result<T> read(const json::Value& value) { return json::from_ipc_value<T>(value); }
};

// The arguments of one call, decoded one key at a time. Every failure is the whole
// answer text, "invalid args `{key}` for command `{cmd}`: ...".
class CommandArgs {
 public:
  CommandArgs(std::string cmd, IpcPayload payload, AppState* state, json::ByteLists byte_lists = {})
      : cmd_(std::move(cmd)), payload_(std::move(payload)), byte_lists_(std::move(byte_lists)), state_(state) {}

  const std::string& command() const { return cmd_; }

  template <class T>
  std::expected<T, std::string> required(std::string_view key) const {
    if (const std::string_view* list = kept_list(key)) return read_list<T>(key, *list);
    auto found = member(key, true);
    if (!found) return std::unexpected(std::move(found.error()));
    return read<T>(key, **found);
  }

  // A missing member and a null member are both absent.
  template <class T>
  std::expected<std::optional<T>, std::string> optional(std::string_view key) const {
    if (const std::string_view* list = kept_list(key)) {
      auto value = read_list<T>(key, *list);
      if (!value) return std::unexpected(std::move(value.error()));
      return std::optional<T>(std::move(*value));
    }
    auto found = member(key, false);
    if (!found) return std::unexpected(std::move(found.error()));
    if (*found == nullptr || (*found)->is_null()) return std::optional<T>();
    auto value = read<T>(key, **found);
    if (!value) return std::unexpected(std::move(value.error()));
    return std::optional<T>(std::move(*value));
  }

  // A required list of bytes, read no further than `limit` + 1 bytes: a longer list reaches
  // the body with limit + 1 of them, for the body to refuse.
  std::expected<std::vector<std::uint8_t>, std::string> byte_list(std::string_view key, std::size_t limit) const;

  // The managed application state ("state" in the argument order).
  std::expected<AppState*, std::string> state() const;
  // The answer when the managed state has no application handle (a row's shell handle).
  std::string no_shell() const;

 private:
  // The member, nullptr when missing and optional, or the failure text.
  std::expected<const json::Value*, std::string> member(std::string_view key, bool required) const;

  template <class T>
  std::expected<T, std::string> read(std::string_view key, const json::Value& value) const {
    auto decoded = ArgReader<T>::read(value);
    if (!decoded) return std::unexpected(invalid_args(key, decoded.error().message()));
    return std::move(*decoded);
  }

  std::string invalid_args(std::string_view key, std::string_view error) const;

  const std::string_view* kept_list(std::string_view key) const noexcept { return byte_lists_.find(key); }
  // A byte list read as any other type: as the parsed array it stands for.
  template <class T>
  std::expected<T, std::string> read_list(std::string_view key, std::string_view list) const {
    if constexpr (std::is_same_v<T, std::vector<std::uint8_t>>) {
      return json::ByteLists::decode(list, SIZE_MAX);
    } else {
      auto parsed = json::parse(list);
      if (!parsed) return std::unexpected(invalid_args(key, parsed.error().message()));
      return read<T>(key, *parsed);
    }
  }

  std::string cmd_;
  IpcPayload payload_;
  json::ByteLists byte_lists_;
  AppState* state_;
};

using SyncCommand = std::function<InvokeOutcome(const CommandArgs&)>;
using AsyncCommand = std::function<boost::asio::awaitable<InvokeOutcome>(CommandArgs)>;

// Where a synchronous body runs. A body that can hold its thread for long (a whole package, a
// whole workspace) runs on the command worker: one such call at a time, in the order of
// arrival, while the calling thread goes on with the next call.
enum class SyncThread { Caller, Worker };

// The commands by exact, case-sensitive name.
class CommandTable {
 public:
  void add_sync(std::string name, SyncCommand body, SyncThread thread = SyncThread::Caller);
  void add_async(std::string name, AsyncCommand body);

  struct Entry {
    SyncCommand sync;
    AsyncCommand async;
    SyncThread thread = SyncThread::Caller;
  };
  const Entry* find(std::string_view name) const;
  std::size_t size() const { return entries_.size(); }

 private:
  std::map<std::string, Entry, std::less<>> entries_;
};

// Handles one call: false, without answering, when the name is not a command. A
// synchronous body answers before this returns, unless its row runs on the worker: then it is
// posted to `worker` (a serial executor; without one it runs here too). An asynchronous one is
// spawned on `executor` and answers from its task.
bool dispatch_ipc_command(IpcCall& call, const CommandTable& table, AppState* state,
                          const boost::asio::any_io_executor& executor,
                          const boost::asio::any_io_executor& worker = {});

// The shell's answer for a name that no handler took.
std::string command_not_found_message(std::string_view cmd);

}  // namespace vessamond::desktop
