#pragma once

// A value behind its own mutex. A guard left by an exception poisons the lock: the value may
// be half-changed, so every later lock fails instead of reading it.

#include <exception>
#include <expected>
#include <mutex>
#include <utility>

namespace vessamond {

struct LockPoisoned {};

template <class T>
class PoisonableLock {
 public:
  class Guard {
   public:
    Guard(Guard&& other) noexcept
        : owner_(std::exchange(other.owner_, nullptr)),
          lock_(std::move(other.lock_)),
          uncaught_at_start_(other.uncaught_at_start_) {}
    Guard& operator=(Guard&&) = delete;
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    // Marks the poison while the lock is still held.
    ~Guard() {
      if (owner_ && std::uncaught_exceptions() > uncaught_at_start_) owner_->poisoned_ = true;
    }

    T& operator*() const noexcept { return owner_->value_; }
    T* operator->() const noexcept { return &owner_->value_; }
    // False for a guard that was moved from.
    explicit operator bool() const noexcept { return owner_ != nullptr; }

   private:
    friend class PoisonableLock;
    Guard(PoisonableLock* owner, std::unique_lock<std::mutex> lock)
        : owner_(owner), lock_(std::move(lock)), uncaught_at_start_(std::uncaught_exceptions()) {}

    PoisonableLock* owner_;
    std::unique_lock<std::mutex> lock_;
    int uncaught_at_start_;
  };

  template <class... Args>
  explicit PoisonableLock(Args&&... args) : value_(std::forward<Args>(args)...) {}
  PoisonableLock(const PoisonableLock&) = delete;
  PoisonableLock& operator=(const PoisonableLock&) = delete;

  // Blocks until the lock is free; fails (with the lock released again) once it is poisoned.
  std::expected<Guard, LockPoisoned> lock() {
    std::unique_lock<std::mutex> lock(mutex_);
    if (poisoned_) return std::unexpected(LockPoisoned{});
    return Guard(this, std::move(lock));
  }

 private:
  std::mutex mutex_;
  bool poisoned_ = false;  // guarded by mutex_
  T value_;
};

}  // namespace vessamond
