/*
 * Runs three event loops, each on threads of its own, and ends them as one. A loop's threads start
 * in the constructor and run its context until stop(). The destructor stops all three before it
 * joins any, so no join waits on a loop still running.
 */
#include "vessamond/desktop/shell/runtime.hpp"

#include <algorithm>

namespace vessamond::desktop {

void AsyncRuntime::Loop::start(unsigned count, const RuntimeThreadFrame& frame) {
  // A count of 0 still starts one thread.
  for (unsigned i = 0; i < std::max(1u, count); ++i) {
    threads.emplace_back([this, frame] {
      const std::function<void()> loop = [this] { context.run(); };
      if (frame) {
        frame(loop);
      } else {
        loop();
      }
    });
  }
}

void AsyncRuntime::Loop::stop() {
  work.reset();
  context.stop();
}

void AsyncRuntime::Loop::join() {
  for (auto& thread : threads) {
    if (thread.joinable()) thread.join();
  }
}

AsyncRuntime::AsyncRuntime(unsigned workers, unsigned blocking_threads, RuntimeThreadFrame frame) {
  tasks_.start(workers, frame);
  blocking_.start(blocking_threads, frame);
  command_worker_.start(1, frame);
}

AsyncRuntime::~AsyncRuntime() {
  stop();
  tasks_.join();
  blocking_.join();
  command_worker_.join();
}

void AsyncRuntime::stop() {
  tasks_.stop();
  blocking_.stop();
  command_worker_.stop();
}

}  // namespace vessamond::desktop
