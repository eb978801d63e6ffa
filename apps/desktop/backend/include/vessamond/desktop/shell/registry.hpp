#pragma once

// A value shared by reference count behind its own mutex. A guard left by an exception
// marks the lock broken: every later lock fails instead of reading half-changed contents.

#include <atomic>
#include <exception>
#include <expected>
#include <memory>
#include <mutex>
#include <utility>

namespace vessamond::desktop {

struct LockBroken {};

template <class T>
class SharedRegistry {
  struct State {
    std::mutex mutex;
    bool broken = false;
    T value{};
  };

 public:
  class Guard {
   public:
    Guard(Guard&& other) noexcept
        : state_(std::exchange(other.state_, nullptr)),
          lock_(std::move(other.lock_)),
          uncaught_at_start_(other.uncaught_at_start_) {}
    Guard& operator=(Guard&&) = delete;
    ~Guard() {
      if (state_ && std::uncaught_exceptions() > uncaught_at_start_) state_->broken = true;
    }
    T& operator*() const { return state_->value; }
    T* operator->() const { return &state_->value; }

   private:
    friend class SharedRegistry;
    Guard(State* state, std::unique_lock<std::mutex> lock)
        : state_(state), lock_(std::move(lock)), uncaught_at_start_(std::uncaught_exceptions()) {}
    State* state_;
    std::unique_lock<std::mutex> lock_;
    int uncaught_at_start_;
  };

  SharedRegistry() : state_(std::make_shared<State>()) {}

  // Copies share the one value and its lock.
  std::expected<Guard, LockBroken> lock() const {
    std::unique_lock<std::mutex> lock(state_->mutex);
    if (state_->broken) return std::unexpected(LockBroken{});  // released on return
    return Guard(state_.get(), std::move(lock));
  }

 private:
  std::shared_ptr<State> state_;
};

}  // namespace vessamond::desktop
