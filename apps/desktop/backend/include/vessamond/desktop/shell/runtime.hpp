#pragma once

// The asynchronous runtime and the one blocking pool: created once at start-up, handed to
// whatever needs them (the application state, the device bridge through its clients).

#include <functional>
#include <optional>
#include <thread>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

namespace vessamond::desktop {

// Executors of the runtime; copies refer to the same threads.
struct RuntimeHandles {
  // Asynchronous commands, execution drivers and background tasks.
  boost::asio::any_io_executor tasks;
  // Blocking work (SQLite, hashing, large copies), never the threads that drive tasks.
  boost::asio::any_io_executor blocking;
};

// What each thread of the runtime runs its loop inside (the application sets up a thread's
// marks there); by default the loop alone.
using RuntimeThreadFrame = std::function<void(const std::function<void()>& loop)>;

// An io_context run by a small pool of worker threads, a separate pool for blocking work, and
// the command worker: one thread for the synchronous commands that take long, in their order.
// Every thread runs its loop inside `frame`. Destruction stops all three and joins their
// threads; running tasks are dropped.
class AsyncRuntime {
 public:
  explicit AsyncRuntime(unsigned workers = 4, unsigned blocking_threads = 2, RuntimeThreadFrame frame = {});
  ~AsyncRuntime();
  AsyncRuntime(const AsyncRuntime&) = delete;
  AsyncRuntime& operator=(const AsyncRuntime&) = delete;

  boost::asio::any_io_executor executor() { return tasks_.context.get_executor(); }
  boost::asio::any_io_executor blocking_executor() { return blocking_.context.get_executor(); }
  boost::asio::any_io_executor command_worker_executor() { return command_worker_.context.get_executor(); }
  RuntimeHandles handles() { return RuntimeHandles{executor(), blocking_executor()}; }

  // Starts no further work; what runs now is neither waited for nor interrupted.
  void stop();

 private:
  // One io_context and the threads that run it until it is stopped.
  struct Loop {
    boost::asio::io_context context;
    std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work{
        context.get_executor()};
    std::vector<std::thread> threads;

    void start(unsigned count, const RuntimeThreadFrame& frame);
    void stop();
    void join();
  };

  Loop tasks_;
  Loop blocking_;
  Loop command_worker_;
};

}  // namespace vessamond::desktop
