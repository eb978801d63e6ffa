/*
 * Gates writers against closers for each execution id with two counts kept under one mutex.
 * Entering waits while an id has closers, closing waits until its writers have left, and the Pass
 * and Closed handles give their counts back on destruction. Each return wakes the waiters, which
 * check their own ids again.
 */
#include "vessamond/store/folder_fence.hpp"

#include <utility>

namespace vessamond::store {

FolderFence::Pass::~Pass() {
  if (fence_) fence_->leave(id_);
}

FolderFence::Closed::~Closed() {
  if (fence_) fence_->open(ids_, false);
}

void FolderFence::Closed::deleted() {
  if (fence_) fence_->open(ids_, true);
  fence_ = nullptr;
}

std::optional<FolderFence::Pass> FolderFence::enter(const Uuid& execution_id) {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] {
    const auto it = entries_.find(execution_id);
    return it == entries_.end() || it->second.closers == 0 || it->second.deleted;
  });
  Entry& entry = entries_[execution_id];
  if (entry.deleted) return std::nullopt;
  entry.writers += 1;
  return Pass(*this, execution_id);
}

FolderFence::Closed FolderFence::close(std::vector<Uuid> execution_ids) {
  std::unique_lock lock(mutex_);
  // Counted before the wait, so no new writer enters while the present ones drain. An id listed
  // twice counts twice, and open takes both back.
  for (const Uuid& id : execution_ids) entries_[id].closers += 1;
  changed_.wait(lock, [&] {
    for (const Uuid& id : execution_ids) {
      if (entries_[id].writers > 0) return false;
    }
    return true;
  });
  return Closed(*this, std::move(execution_ids));
}

void FolderFence::leave(const Uuid& id) {
  {
    std::lock_guard lock(mutex_);
    const auto it = entries_.find(id);
    it->second.writers -= 1;
    forget_if_idle(it);
  }
  changed_.notify_all();
}

void FolderFence::open(const std::vector<Uuid>& ids, bool deleted) {
  {
    std::lock_guard lock(mutex_);
    for (const Uuid& id : ids) {
      const auto it = entries_.find(id);
      it->second.closers -= 1;
      if (deleted) it->second.deleted = true;
      forget_if_idle(it);
    }
  }
  changed_.notify_all();
}

void FolderFence::forget_if_idle(std::map<Uuid, Entry>::iterator it) {
  const Entry& entry = it->second;
  // A deleted entry stays, so a later enter gets nullopt.
  if (entry.writers == 0 && entry.closers == 0 && !entry.deleted) entries_.erase(it);
}

}  // namespace vessamond::store
