#pragma once

// Threads for calls that may never return: a read or a stat of a path the user names, which
// can be a device or lie on a hung network mount. A call takes an idle thread of the set, else
// a new one, so a call that hangs holds its own thread and no other call waits behind it. At
// most `max_calls` calls are under way at once: past that a new call is refused at once and
// told the label of the oldest call under way, so calls that never return hold a bounded number
// of threads, and of the descriptors they opened. Up to `keep_idle` threads wait for the next
// call; the others end with their call.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace vessamond {

class SpareThreads {
 public:
  // One call's work, run once.
  class Job {
   public:
    template <class F>
    explicit Job(F f) : work_(std::make_unique<Work<F>>(std::move(f))) {}
    void operator()() { work_->run(); }
    void reset() { work_.reset(); }

   private:
    struct Base {
      virtual ~Base() = default;
      virtual void run() = 0;
    };
    template <class F>
    struct Work final : Base {
      explicit Work(F f) : f(std::move(f)) {}
      void run() override { f(); }
      F f;
    };
    std::unique_ptr<Base> work_;
  };

  enum class Started { Yes, Full, NoThread };
  struct Start {
    Started started = Started::Yes;
    std::string oldest;  // the label of the oldest call under way, when Full
  };

  SpareThreads(std::size_t max_calls, std::size_t keep_idle);
  // Waits for the calls under way (so only a set whose calls all return may be destroyed).
  ~SpareThreads();
  SpareThreads(const SpareThreads&) = delete;
  SpareThreads& operator=(const SpareThreads&) = delete;

  // Runs `job` (which must not throw) on a thread of the set, unless the set is full or no
  // thread could be started; `job` is then dropped without running.
  Start start(std::string label, Job job);

  std::size_t max_calls() const { return max_calls_; }
  std::size_t calls_under_way() const;
  std::size_t threads() const;

 private:
  struct Queued {
    std::uint64_t id = 0;
    Job job;
  };
  void serve(Queued first);

  const std::size_t max_calls_;
  const std::size_t keep_idle_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable ended_;
  std::map<std::uint64_t, std::string> calls_;  // under way, oldest first
  std::deque<Queued> queue_;                    // each taken by one idle thread
  std::uint64_t next_id_ = 0;
  std::size_t idle_ = 0;  // idle threads not yet promised a queued job
  std::size_t threads_ = 0;
  bool stopping_ = false;
};

// The process's set for host file calls: 32 calls at most, 4 idle threads kept. Never destroyed,
// since a call may outlast everything else.
SpareThreads& host_call_threads();

}  // namespace vessamond
