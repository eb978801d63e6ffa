#pragma once

// A value shared by reference count behind its own poisonable lock: a guard left by an
// exception breaks the lock, and every later lock fails instead of reading half-changed
// contents.

#include <expected>
#include <memory>

#include "vessamond/base/poisonable_lock.hpp"

namespace vessamond::desktop {

template <class T>
class SharedRegistry {
 public:
  using Guard = typename PoisonableLock<T>::Guard;

  SharedRegistry() : state_(std::make_shared<PoisonableLock<T>>()) {}

  // Copies share the one value and its lock.
  std::expected<Guard, LockPoisoned> lock() const { return state_->lock(); }

 private:
  std::shared_ptr<PoisonableLock<T>> state_;
};

}  // namespace vessamond::desktop
