#pragma once

// Running generations by request id, each with a cancel flag that only goes from false to
// true. One mutex, held for single map operations and never across a wait. An exception that
// escapes while the lock is held marks the registry broken for the rest of the process; every
// later operation then reports it unavailable.

#include <atomic>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace vessamond::ai {

inline constexpr std::string_view kGenerationRegistryUnavailable = "AI 生成状态不可用";

struct GenerationRegistryUnavailable {
  bool operator==(const GenerationRegistryUnavailable&) const = default;
};

using CancelFlag = std::shared_ptr<std::atomic<bool>>;

class AiGenerationRegistry {
 public:
  using Entries = std::map<std::string, CancelFlag, std::less<>>;

  // A fresh flag under the id; one already there is replaced (its holder keeps it).
  std::expected<CancelFlag, GenerationRegistryUnavailable> register_generation(std::string_view request_id);
  std::expected<void, GenerationRegistryUnavailable> unregister_generation(std::string_view request_id);
  // Sets the flag of the id, when there is one.
  std::expected<void, GenerationRegistryUnavailable> cancel_generation(std::string_view request_id);

  // Runs f on the entries under the lock; an exception leaving f marks the registry broken.
  template <class F>
  std::expected<void, GenerationRegistryUnavailable> with_entries(F&& f) {
    std::lock_guard lock(mutex_);
    if (broken_) return std::unexpected(GenerationRegistryUnavailable{});
    try {
      f(entries_);
    } catch (...) {
      broken_ = true;
      throw;
    }
    return {};
  }

 private:
  std::mutex mutex_;
  bool broken_ = false;  // guarded by mutex_
  Entries entries_;
};

}  // namespace vessamond::ai
