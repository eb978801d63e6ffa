#pragma once

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace vessamond {

// The machine's cores, read once (each std::thread::hardware_concurrency() reads a file).
inline unsigned machine_cores() {
  static const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  return cores;
}

// Work on items while they are still being produced (rows stepped out of a query, say).
// push() files each item with its weight; once the items pushed weigh `start_weight` or more,
// up to `helpers` threads (fewer on a machine with fewer cores) start and work on them in
// batches of `batch_size`, beside the producer. finish() works on whatever no helper took,
// on this thread, waits for the helpers and then rethrows the first exception a batch threw
// (a helper that cannot be started is no failure: the others, or finish(), take its share).
// Below `start_weight` no thread is started and finish() does all the work. Items stay in
// push order and are reached by index once finished. Dropped unfinished, the helpers stop
// after the batch in hand.
template <class Item, class Work>
class ProducedWork {
 public:
  ProducedWork(std::size_t batch_size, unsigned helpers, std::size_t start_weight, Work work)
      : batch_size_(std::max<std::size_t>(batch_size, 1)),
        helpers_(std::min(helpers, machine_cores() - 1)),
        start_weight_(start_weight),
        work_(std::move(work)) {}
  ProducedWork(const ProducedWork&) = delete;
  ProducedWork& operator=(const ProducedWork&) = delete;
  ~ProducedWork() {
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
      queue_.clear();
    }
    ready_.notify_all();
  }

  void push(Item item, std::size_t weight) {
    if (batches_.empty() || batches_.back()->size() == batch_size_) {
      if (!batches_.empty()) hand_out(*batches_.back());
      batches_.push_back(std::make_unique<std::vector<Item>>());
      batches_.back()->reserve(batch_size_);
    }
    batches_.back()->push_back(std::move(item));
    ++size_;
    weight_ += weight;
    if (!started_ && helpers_ > 0 && weight_ >= start_weight_) start_helpers();
  }

  void finish() {
    if (!batches_.empty()) hand_out(*batches_.back());
    if (threads_.empty()) {
      for (auto& batch : batches_) run(*batch);
    } else {
      {
        std::lock_guard lock(mutex_);
        closed_ = true;
      }
      ready_.notify_all();
      while (std::vector<Item>* batch = take()) run(*batch);
      threads_.clear();  // joins
    }
    if (failure_) std::rethrow_exception(failure_);
  }

  std::size_t size() const { return size_; }
  Item& operator[](std::size_t i) { return (*batches_[i / batch_size_])[i % batch_size_]; }

 private:
  // Queues a batch for the helpers once they run; before that start_helpers() queues it.
  void hand_out(std::vector<Item>& batch) {
    if (threads_.empty()) return;
    {
      std::lock_guard lock(mutex_);
      queue_.push_back(&batch);
    }
    ready_.notify_one();
  }

  // A thread that cannot be started leaves its share to the others, or to finish().
  void start_helpers() {
    started_ = true;
    // The full batches so far go to the helpers too.
    {
      std::lock_guard lock(mutex_);
      for (std::size_t b = 0; b + 1 < batches_.size(); ++b) queue_.push_back(batches_[b].get());
    }
    threads_.reserve(helpers_);
    for (unsigned t = 0; t < helpers_; ++t) {
      try {
        threads_.emplace_back([this] {
          while (std::vector<Item>* batch = take()) run(*batch);
        });
      } catch (const std::system_error&) {
        break;
      }
    }
  }

  // The next batch, waiting for one; null once the queue is empty and closed.
  std::vector<Item>* take() {
    std::unique_lock lock(mutex_);
    ready_.wait(lock, [this] { return !queue_.empty() || closed_; });
    if (queue_.empty()) return nullptr;
    std::vector<Item>* batch = queue_.front();
    queue_.pop_front();
    return batch;
  }

  void run(std::vector<Item>& batch) {
    try {
      for (Item& item : batch) work_(item);
    } catch (...) {
      std::lock_guard lock(mutex_);
      if (!failure_) failure_ = std::current_exception();
    }
  }

  const std::size_t batch_size_;
  const unsigned helpers_;
  const std::size_t start_weight_;
  Work work_;
  std::vector<std::unique_ptr<std::vector<Item>>> batches_;  // the producer's alone
  std::size_t size_ = 0;
  std::size_t weight_ = 0;
  bool started_ = false;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::vector<Item>*> queue_;
  bool closed_ = false;
  std::exception_ptr failure_;
  std::vector<std::jthread> threads_;  // last: joined before the rest is destroyed
};

}  // namespace vessamond
