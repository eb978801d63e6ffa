#pragma once

// The asynchronous runtime and the one blocking pool: created once at start-up, handed to
// whatever needs them (the application state, the device bridge through its clients).

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>

#include <thread>
#include <vector>

namespace vessamond::desktop {

// Executors of the runtime; copies refer to the same threads.
struct RuntimeHandles {
  // Asynchronous commands, execution drivers and background tasks.
  boost::asio::any_io_executor tasks;
  // Blocking work (SQLite, hashing, large copies), never the threads that drive tasks.
  boost::asio::any_io_executor blocking;
};

// An io_context run by a small pool of worker threads, a separate thread pool for blocking
// work, and the command worker: one thread for the synchronous commands that take long, in
// their order. Destruction stops all three and joins their threads; running tasks are dropped.
class AsyncRuntime {
 public:
  explicit AsyncRuntime(unsigned workers = 4, unsigned blocking_threads = 2);
  ~AsyncRuntime();
  AsyncRuntime(const AsyncRuntime&) = delete;
  AsyncRuntime& operator=(const AsyncRuntime&) = delete;

  boost::asio::any_io_executor executor() { return io_.get_executor(); }
  boost::asio::any_io_executor blocking_executor() { return blocking_.get_executor(); }
  boost::asio::any_io_executor command_worker_executor() { return command_worker_.get_executor(); }
  RuntimeHandles handles() { return RuntimeHandles{executor(), blocking_executor()}; }

  // Starts no further work; what runs now is neither waited for nor interrupted.
  void stop();

 private:
  boost::asio::io_context io_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
  std::vector<std::thread> threads_;
  boost::asio::thread_pool blocking_;
  boost::asio::thread_pool command_worker_{1};
};

}  // namespace vessamond::desktop
