/*
 * Runs jobs on detached threads, some of which wait idle for another job instead of exiting. start
 * passes a job to an idle thread through queue_, or else launches a thread in serve. One mutex
 * guards the counters, the queue and the labels of calls under way.
 */
#include "vessamond/base/spare_threads.hpp"

#include <system_error>
#include <thread>
#include <utility>

namespace vessamond {

SpareThreads::SpareThreads(std::size_t max_calls, std::size_t keep_idle)
    : max_calls_(max_calls), keep_idle_(keep_idle) {}

SpareThreads::~SpareThreads() {
  std::unique_lock lock(mutex_);
  stopping_ = true;
  wake_.notify_all();
  ended_.wait(lock, [this] { return threads_ == 0; });
}

SpareThreads::Start SpareThreads::start(std::string label, Job job) {
  std::unique_lock lock(mutex_);
  if (calls_.size() >= max_calls_) return {Started::Full, calls_.begin()->second};
  const std::uint64_t id = next_id_++;
  calls_.emplace(id, std::move(label));
  if (idle_ > 0) {
    // Lowered here, not by the woken thread, so that two quick starts cannot both count on one
    // idle thread.
    --idle_;
    queue_.push_back(Queued{id, std::move(job)});
    lock.unlock();
    wake_.notify_one();
    return {};
  }
  // Counted before the thread exists, so that the destructor waits for it too.
  ++threads_;
  lock.unlock();
  try {
    std::thread([this, first = Queued{id, std::move(job)}]() mutable { serve(std::move(first)); }).detach();
  } catch (const std::system_error&) {
    lock.lock();
    --threads_;
    calls_.erase(id);
    return {Started::NoThread, {}};
  }
  return {};
}

void SpareThreads::serve(Queued first) {
  Queued current = std::move(first);
  for (;;) {
    current.job();
    current.job.reset();  // what the job held goes before the lock is taken
    std::unique_lock lock(mutex_);
    calls_.erase(current.id);
    if (!stopping_ && idle_ < keep_idle_) {
      ++idle_;
      wake_.wait(lock, [this] { return !queue_.empty() || stopping_; });
      // The queue goes before stopping_: a queued job has been accepted and its idle_ slot is
      // already taken.
      if (!queue_.empty()) {
        current = std::move(queue_.front());
        queue_.pop_front();
        continue;
      }
      --idle_;
    }
    if (--threads_ == 0) ended_.notify_all();
    return;
  }
}

std::size_t SpareThreads::calls_under_way() const {
  std::lock_guard lock(mutex_);
  return calls_.size();
}

std::size_t SpareThreads::threads() const {
  std::lock_guard lock(mutex_);
  return threads_;
}

SpareThreads& host_call_threads() {
  static auto* const threads = new SpareThreads(32, 4);
  return *threads;
}

}  // namespace vessamond
