#pragma once

// Writes into execution folders against the deletes that remove them, for one workspace.
//
//   auto pass = fence.enter(id);          // a writer, around one folder creation and write
//   if (!pass) return deleted;            // the rows are gone: write nothing
//
//   auto closed = fence.close(ids);       // a delete: no writer of these is inside any more
//   ... move the folders aside, delete the rows ...
//   closed.deleted();                     // from now on every writer of them is refused
//
// A writer that comes while a delete is under way waits for its outcome; a delete that fails
// before its rows are gone (dropping `closed` without deleted()) lets it go on. A writer holds
// one pass at a time and nothing else that a delete waits for.

#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

#include "vessamond/base/uuid.hpp"

namespace vessamond::store {

class FolderFence {
 public:
  class Pass {
   public:
    Pass(Pass&& other) noexcept : fence_(other.fence_), id_(other.id_) { other.fence_ = nullptr; }
    Pass& operator=(Pass&&) = delete;
    ~Pass();

   private:
    friend class FolderFence;
    Pass(FolderFence& fence, const Uuid& id) : fence_(&fence), id_(id) {}
    FolderFence* fence_;
    Uuid id_;
  };

  class Closed {
   public:
    Closed(Closed&& other) noexcept : fence_(other.fence_), ids_(std::move(other.ids_)) { other.fence_ = nullptr; }
    Closed& operator=(Closed&&) = delete;
    // Opens the folders again unless deleted() was called.
    ~Closed();
    // The rows are gone: the folders stay closed for the fence's life.
    void deleted();

   private:
    friend class FolderFence;
    Closed(FolderFence& fence, std::vector<Uuid> ids) : fence_(&fence), ids_(std::move(ids)) {}
    FolderFence* fence_;
    std::vector<Uuid> ids_;
  };

  // Admits one write into the execution's folder; waits while a delete of it is under way.
  // None once its rows were deleted.
  std::optional<Pass> enter(const Uuid& execution_id);

  // Holds back new writers of these executions and waits until none of them is writing.
  Closed close(std::vector<Uuid> execution_ids);

 private:
  struct Entry {
    int writers = 0;
    int closers = 0;
    bool deleted = false;
  };
  void leave(const Uuid& id);
  void open(const std::vector<Uuid>& ids, bool deleted);
  void forget_if_idle(std::map<Uuid, Entry>::iterator it);

  std::mutex mutex_;
  std::condition_variable changed_;
  std::map<Uuid, Entry> entries_;  // guarded by mutex_; ids being written, closed or deleted
};

}  // namespace vessamond::store
