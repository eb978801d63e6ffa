#pragma once

// Blocking host work (whole-file reads, folder walks, store reads) off the threads that drive
// tasks; the caller resumes on its own executor.
//
//   auto bytes = co_await run_blocking(blocking, [path] { return read_file(path); },
//                                      [] { return failure("background task failed"); });
//   auto text = co_await run_on_spare_thread(host_call_threads(), path, [path] { return read_text(path); },
//                                            failed, [](const std::string& oldest) { return busy(oldest); });
//
// run_blocking runs the work on the blocking pool. run_on_spare_thread runs it on a set of
// spare threads (spare_threads.hpp): for a call that may never return (a path the user names
// can be a device or on a hung network mount), so that it never holds a pool thread that other
// work waits for. `failed` gives the result when the work threw or could not be started;
// `refused` the result when the set is full, given the label of its oldest call.
//
// A running call cannot be stopped, but its wait can: when the caller is cancelled, the wait
// ends at once with boost::system::system_error(operation_aborted) and the call goes on in the
// background, its result dropped. So `work` must own what it uses (capture by value), or use
// only what outlives the runtime.
//
// The call's end and the cancellation both try to take the caller's handler from one shared
// state under its mutex; the second finds it gone. The caller is always resumed by a post,
// never from inside its cancellation slot, and nothing sent to the other thread points into the
// caller's frame. (co_spawn's own cancellation is not used: it posts a pointer to a signal that
// the caller frees when it resumes.)

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/cancellation_type.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/error_code.hpp>

#include "vessamond/base/spare_threads.hpp"

namespace vessamond {

namespace detail {

// The caller's handler while its call runs: taken once, by the call's end or by a cancellation.
// Until then it keeps the caller's executor busy, as an Asio operation does, so that the caller's
// io_context does not end (and is not destroyed) under the post that resumes it.
template <class Handler, class Result>
class PendingCall {
 public:
  explicit PendingCall(Handler handler)
      : busy_(boost::asio::prefer(boost::asio::get_associated_executor(handler),
                                  boost::asio::execution::outstanding_work.tracked)),
        handler_(std::move(handler)) {}

  void resume(boost::system::error_code ec, std::optional<Result> result) {
    std::optional<Busy> busy;  // released last, after the post
    std::optional<Handler> taken;
    {
      std::lock_guard lock(mutex_);
      if (!handler_) return;
      busy.emplace(std::move(*busy_));
      busy_.reset();
      taken.emplace(std::move(*handler_));
      handler_.reset();
    }
    auto executor = boost::asio::get_associated_executor(*taken);
    boost::asio::post(executor, [handler = std::move(*taken), ec, result = std::move(result)]() mutable {
      std::move(handler)(ec, std::move(result));
    });
  }

 private:
  using Busy = std::decay_t<decltype(boost::asio::prefer(std::declval<boost::asio::associated_executor_t<Handler>>(),
                                                         boost::asio::execution::outstanding_work.tracked))>;
  std::mutex mutex_;
  std::optional<Busy> busy_;
  std::optional<Handler> handler_;
};

// Awaits `work` started by `start(job, not_started)`: the result, none when the work threw or
// did not start, or operation_aborted thrown when the caller is cancelled first.
template <class Result, class Start, class Work>
boost::asio::awaitable<std::optional<Result>> await_call(Start start, Work work) {
  using Signature = void(boost::system::error_code, std::optional<Result>);
  auto initiate = [](auto handler, Start start, Work work) {
    using Pending = PendingCall<decltype(handler), Result>;
    auto slot = boost::asio::get_associated_cancellation_slot(handler);
    auto pending = std::make_shared<Pending>(std::move(handler));
    if (slot.is_connected()) {
      slot.assign([pending](boost::asio::cancellation_type) {
        pending->resume(boost::asio::error::operation_aborted, std::nullopt);
      });
    }
    auto job = [pending, work = std::move(work)]() mutable {
      std::optional<Result> result;
      try {
        result.emplace(work());
      } catch (...) {
      }
      pending->resume({}, std::move(result));
    };
    start(std::move(job), [pending] { pending->resume({}, std::nullopt); });
  };
  return boost::asio::async_initiate<const boost::asio::use_awaitable_t<>&, Signature>(
      std::move(initiate), boost::asio::use_awaitable, std::move(start), std::move(work));
}

}  // namespace detail

template <class Work, class Failed>
auto run_blocking(boost::asio::any_io_executor blocking, Work work, Failed failed)
    -> boost::asio::awaitable<std::invoke_result_t<Work&>> {
  using Result = std::invoke_result_t<Work&>;
  auto on_pool = [blocking](auto job, auto) { boost::asio::post(blocking, std::move(job)); };
  auto result = co_await detail::await_call<Result>(std::move(on_pool), std::move(work));
  if (result) co_return std::move(*result);
  co_return failed();
}

template <class Work, class Failed, class Refused>
auto run_on_spare_thread(SpareThreads& threads, std::string label, Work work, Failed failed, Refused refused)
    -> boost::asio::awaitable<std::invoke_result_t<Work&>> {
  using Result = std::invoke_result_t<Work&>;
  // Written while the call is started, before the caller can resume.
  std::optional<std::string> full;
  auto on_thread = [&threads, &full, label = std::move(label)](auto job, auto not_started) mutable {
    auto start = threads.start(std::move(label), SpareThreads::Job(std::move(job)));
    if (start.started == SpareThreads::Started::Full) full = std::move(start.oldest);
    if (start.started != SpareThreads::Started::Yes) not_started();
  };
  auto result = co_await detail::await_call<Result>(std::move(on_thread), std::move(work));
  if (result) co_return std::move(*result);
  if (full) co_return refused(*full);
  co_return failed();
}

}  // namespace vessamond
