#pragma once

// Work on the library that reads it, decides and then writes: its write is bound to the facts
// revision read before its reads, so a write of another command (an import on the command
// worker, another window) that lands in between sends the work round again, to decide on the
// library as it now is.

#include <mutex>
#include <string>
#include <type_traits>
#include <utility>

#include "vessamond/base/try.hpp"
#include "vessamond/desktop/commands/command_error.hpp"
#include "vessamond/store/workspace_facts.hpp"

namespace vessamond::desktop {

class FactsBond {
 public:
  explicit FactsBond(std::string revision) : revision_(std::move(revision)) {}

  // What the library writes take as the revision they expect.
  const store::ExpectedFactsRevision& expected() const { return revision_; }

  // The write's outcome as a command's; a write that found the facts changed is noted.
  template <class T>
  CommandResult<T> written(store::StoreResult<T> outcome) {
    if (!outcome && outcome.error().kind() == store::StoreError::Kind::PreflightStale) overtaken_ = true;
    return command_result_from_store(std::move(outcome));
  }

  // The same for a publication: a version that exists is not to be retried.
  CommandResult<void> published(store::StoreResult<void> outcome) {
    if (!outcome && outcome.error().kind() == store::StoreError::Kind::ImmutableVersion) {
      return std::unexpected(command_error_from_publication(outcome.error()));
    }
    return written(std::move(outcome));
  }

  bool overtaken() const { return overtaken_; }

 private:
  store::ExpectedFactsRevision revision_;
  bool overtaken_ = false;
};

// Runs before the work holds the library writers' lock.
inline constexpr int kUnheldFactsRuns = 2;

// Runs `work(bond)` until its write was not overtaken; its answer is the last run's. Once
// overtaken kUnheldFactsRuns times the work runs holding the library writers' lock, so that
// no other library write of the process lands between its reads and its write: it finishes
// after the writes it waited for.
template <class Work>
std::invoke_result_t<Work&, FactsBond&> at_current_facts(const store::WorkspaceStore& store, Work&& work) {
  std::unique_lock<std::recursive_mutex> held;
  for (int run = 0;; ++run) {
    if (run == kUnheldFactsRuns) held = store.library_writes->hold();
    FactsBond bond(VESSAMOND_TRY(command_result_from_store(store::get_workspace_facts_revision(store))));
    auto outcome = work(bond);
    if (outcome || !bond.overtaken()) return outcome;
  }
}

}  // namespace vessamond::desktop
