#include "vessamond/desktop/shell/runtime.hpp"

#include <algorithm>

namespace vessamond::desktop {

AsyncRuntime::AsyncRuntime(unsigned workers, unsigned blocking_threads)
    : work_(io_.get_executor()), blocking_(std::max(1u, blocking_threads)) {
  for (unsigned i = 0; i < std::max(1u, workers); ++i) {
    threads_.emplace_back([this] { io_.run(); });
  }
}

AsyncRuntime::~AsyncRuntime() {
  stop();
  for (auto& thread : threads_) thread.join();
  blocking_.join();
  command_worker_.join();
}

void AsyncRuntime::stop() {
  work_.reset();
  io_.stop();
  blocking_.stop();
  command_worker_.stop();
}

}  // namespace vessamond::desktop
