#pragma once

// Declaring a command row: its answer type, its name, its arguments in reading order, and its
// body.
//
//   void add_assets_commands(CommandTable& table) {
//     add_sync_command<model::CaseDefinition>(table, "create_case", &create_case,
//                      arg<std::string>("name"), arg<std::string>("description"), app_state);
//     add_async_command<model::ExecutionSnapshot>(table, "get_execution", &get_execution,
//                       arg<Uuid>("executionId"), app_state);
//     add_worker_command<transfer::ExportResult>(table, "export_workspace", &export_workspace, app_state);
//   }
//
// The answer type is R of the body's `CommandResult<R>` (`void` for none), checked when the row
// compiles. The front end's command map (src/lib/commands.generated.ts) is generated from these
// rows: keep each row a direct call with literal keys.
//
// The entry decodes the arguments one after the other (the first failure is the answer and
// the body does not run), calls the body with the decoded values in the row's order, and
// writes the body's `CommandResult<R>`: R in its JSON form, `void` as null, a
// `CommandError` as its object.
//
// Argument kinds: `arg<T>` (required; absent or null refused by T's reader),
// `arg<std::vector<std::uint8_t>>(key).at_most(n)` (a byte list read no further than n + 1),
// `optional_arg<T>` (absent or null reach the body as std::nullopt), `app_state`
// (AppState&), `shell_handle` (AppHandle&, for the system opener). T is any type with a
// JSON codec: std::string, Uuid, bool, std::uint64_t, std::vector<...>, std::map<std::string,
// ...>, enumerations and records. A body is a function or function object; a sync body
// returns CommandResult<R>, an async one boost::asio::awaitable<CommandResult<R>>. A worker row
// is a sync row whose body can take long: it runs on the command worker (SyncThread::Worker).

#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "vessamond/base/uuid.hpp"
#include "vessamond/desktop/commands/command_error.hpp"
#include "vessamond/desktop/commands/ipc.hpp"
#include "vessamond/json/codec.hpp"

namespace vessamond::desktop {

// A required list of bytes with a limit: reading stops once the list has passed it.
struct ByteListArg {
  std::string_view key;
  std::size_t limit;
  using Stored = std::vector<std::uint8_t>;
  std::expected<Stored, std::string> decode(const CommandArgs& args) const { return args.byte_list(key, limit); }
  static Stored&& pass(Stored& value) { return std::move(value); }
};

template <class T>
struct Arg {
  std::string_view key;
  using Stored = T;
  std::expected<T, std::string> decode(const CommandArgs& args) const { return args.required<T>(key); }
  static T&& pass(T& value) { return std::move(value); }
  // arg<std::vector<std::uint8_t>>("bytes").at_most(n): a longer list reaches the body with
  // n + 1 bytes, the rest unread, for the body to refuse.
  constexpr ByteListArg at_most(std::size_t limit) const requires std::is_same_v<T, std::vector<std::uint8_t>> {
    return ByteListArg{key, limit};
  }
};

template <class T>
struct OptionalArg {
  std::string_view key;
  using Stored = std::optional<T>;
  std::expected<Stored, std::string> decode(const CommandArgs& args) const { return args.optional<T>(key); }
  static Stored&& pass(Stored& value) { return std::move(value); }
};

struct StateArg {
  using Stored = AppState*;
  std::expected<Stored, std::string> decode(const CommandArgs& args) const { return args.state(); }
  static AppState& pass(Stored value) { return *value; }
};

// The application handle of the managed state. A template (as store_operation_body) so that
// AppState's members are read where a row is declared: this header knows AppState by name.
struct ShellArg {
  using Stored = AppHandle*;
  template <class Args>
  std::expected<Stored, std::string> decode(const Args& args) const {
    auto state = args.state();
    if (!state) return std::unexpected(std::move(state.error()));
    if ((*state)->app == nullptr) return std::unexpected(args.no_shell());
    return (*state)->app;
  }
  static AppHandle& pass(Stored value) { return *value; }
};

template <class T>
constexpr Arg<T> arg(std::string_view key) {
  return Arg<T>{key};
}
template <class T>
constexpr OptionalArg<T> optional_arg(std::string_view key) {
  return OptionalArg<T>{key};
}
inline constexpr StateArg app_state{};
inline constexpr ShellArg shell_handle{};

namespace detail {

template <class Spec, class Slot>
bool decode_into(const CommandArgs& args, const Spec& spec, Slot& slot, std::string& error) {
  auto decoded = spec.decode(args);
  if (!decoded) {
    error = std::move(decoded.error());
    return false;
  }
  slot.emplace(std::move(*decoded));
  return true;
}

// Every argument in order; the first failure's text.
template <class... Specs>
std::expected<std::tuple<typename Specs::Stored...>, std::string> decode_row(const CommandArgs& args,
                                                                             const std::tuple<Specs...>& specs) {
  std::tuple<std::optional<typename Specs::Stored>...> slots;
  std::string error;
  const bool ok = [&]<std::size_t... I>(std::index_sequence<I...>) {
    return (decode_into(args, std::get<I>(specs), std::get<I>(slots), error) && ...);
  }
  (std::index_sequence_for<Specs...>{});
  if (!ok) return std::unexpected(std::move(error));
  return std::apply([](auto&... slot) { return std::tuple<typename Specs::Stored...>(std::move(*slot)...); }, slots);
}

template <class Body, class... Specs>
decltype(auto) call_row(Body& body, std::tuple<typename Specs::Stored...>& values) {
  return [&]<std::size_t... I>(std::index_sequence<I...>)->decltype(auto) {
    return body(Specs::pass(std::get<I>(values))...);
  }
  (std::index_sequence_for<Specs...>{});
}

template <class Answer, class T>
InvokeOutcome write_result(CommandResult<T> result) {
  static_assert(std::is_same_v<Answer, T>, "a row's answer type is what its body answers");
  if (!result) return std::unexpected(InvokeFailure(std::move(result.error())));
  if constexpr (std::is_void_v<T>) {
    return answer_null();
  } else {
    // Answers of one kind are of like size: room for the last one and an eighth more saves
    // growing a large answer step by step (and leaves room to frame it in place).
    static std::atomic<std::size_t> last_size{0};
    std::string out;
    const std::size_t hint = last_size.load(std::memory_order_relaxed);
    out.reserve(hint + hint / 8);
    // A record with a writer of its own for its answer (found by its namespace) is written by it.
    if constexpr (requires { write_answer(out, std::move(*result)); }) {
      write_answer(out, std::move(*result));
    } else {
      json::write_json(out, *result);
    }
    last_size.store(out.size(), std::memory_order_relaxed);
    return out;
  }
}

template <class Answer, class Body, class... Specs>
boost::asio::awaitable<InvokeOutcome> run_async_row(Body body, std::tuple<Specs...> specs, CommandArgs args) {
  auto decoded = decode_row(args, specs);
  if (!decoded) co_return std::unexpected(InvokeFailure(std::move(decoded.error())));
  auto task = call_row<Body, Specs...>(body, *decoded);
  auto result = co_await std::move(task);
  co_return write_result<Answer>(std::move(result));
}

}  // namespace detail

namespace detail {
template <class Answer, class Body, class... Specs>
void add_sync_row(CommandTable& table, std::string name, SyncThread thread, Body body, Specs... specs) {
  table.add_sync(
      std::move(name),
      [body = std::move(body),
       specs = std::tuple<Specs...>(specs...)](const CommandArgs& args) mutable -> InvokeOutcome {
        auto decoded = decode_row(args, specs);
        if (!decoded) return std::unexpected(InvokeFailure(std::move(decoded.error())));
        return write_result<Answer>(call_row<Body, Specs...>(body, *decoded));
      },
      thread);
}
}  // namespace detail

template <class Answer, class Body, class... Specs>
void add_sync_command(CommandTable& table, std::string name, Body body, Specs... specs) {
  detail::add_sync_row<Answer>(table, std::move(name), SyncThread::Caller, std::move(body), specs...);
}

// A synchronous row that runs on the command worker, so the calling thread answers other rows meanwhile.
template <class Answer, class Body, class... Specs>
void add_worker_command(CommandTable& table, std::string name, Body body, Specs... specs) {
  detail::add_sync_row<Answer>(table, std::move(name), SyncThread::Worker, std::move(body), specs...);
}

template <class Answer, class Body, class... Specs>
void add_async_command(CommandTable& table, std::string name, Body body, Specs... specs) {
  table.add_async(std::move(name),
                  [body = std::move(body),
                   specs = std::tuple<Specs...>(specs...)](CommandArgs args) -> boost::asio::awaitable<InvokeOutcome> {
                    return detail::run_async_row<Answer>(body, specs, std::move(args));
                  });
}

// The body of a row that is one store operation on the id it names, nothing else; a store
// failure converts as "storage".
//   add_sync_command<void>(table, "delete_scenario", &store_operation_body<&store::delete_scenario>,
//                    arg<Uuid>("scenarioId"), app_state);
template <auto Operation, class State = AppState>
CommandResult<void> store_operation_body(const Uuid& id, State& state) {
  return command_result_from_store(Operation(state.store, id));
}

}  // namespace vessamond::desktop
