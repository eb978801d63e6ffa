#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <utility>

#include <boost/asio/any_io_executor.hpp>

#include "vessamond/adb/error.hpp"

namespace vessamond::adb {

// An ordered map behind a readers/writer lock. No lock is ever held across a device command:
// readers copy out, writers store a finished answer.
template <class Key, class Value>
class SharedCache {
 public:
  std::optional<Value> get(const Key& key) const {
    std::shared_lock lock(mutex_);
    auto it = entries_.find(key);
    if (it == entries_.end()) return std::nullopt;
    return it->second;
  }

  // Runs `reader` on the entry under the read lock; false when there is none.
  template <class Reader>
  bool read(const Key& key, Reader&& reader) const {
    std::shared_lock lock(mutex_);
    auto it = entries_.find(key);
    if (it == entries_.end()) return false;
    std::forward<Reader>(reader)(it->second);
    return true;
  }

  void put(Key key, Value value) {
    std::unique_lock lock(mutex_);
    entries_.insert_or_assign(std::move(key), std::move(value));
  }

  template <class Predicate>
  void erase_if(Predicate&& predicate) {
    std::unique_lock lock(mutex_);
    std::erase_if(entries_, [&predicate](const auto& entry) { return predicate(entry.first); });
  }

  std::size_t size() const {
    std::shared_lock lock(mutex_);
    return entries_.size();
  }

 private:
  mutable std::shared_mutex mutex_;
  std::map<Key, Value> entries_;
};

using DeviceKey = std::pair<std::string, std::string>;  // (serial, device path or package)
using PropertyList = std::map<std::string, std::string>;

struct AdbCaches {
  SharedCache<std::string, PropertyList> property_cache;             // serial -> whole list
  SharedCache<DeviceKey, std::string> file_cache;                    // -> file bytes
  SharedCache<DeviceKey, std::optional<std::string>> package_cache;  // -> apk path or none
  SharedCache<DeviceKey, bool> path_cache;                           // -> path exists
};

// The located adb executable, the caches of device answers, and the application's blocking
// pool, where host file work runs (never on the threads that drive tasks). Copies share the
// caches and the pool.
class AdbClient {
 public:
  AdbClient(std::filesystem::path executable, std::shared_ptr<AdbCaches> caches, boost::asio::any_io_executor blocking)
      : executable_(std::move(executable)), caches_(std::move(caches)), blocking_(std::move(blocking)) {}

  const std::filesystem::path& executable() const noexcept { return executable_; }
  AdbCaches& caches() const noexcept { return *caches_; }
  const boost::asio::any_io_executor& blocking() const noexcept { return blocking_; }

 private:
  std::filesystem::path executable_;
  std::shared_ptr<AdbCaches> caches_;
  boost::asio::any_io_executor blocking_;
};

// A client with empty caches, or NotExecutable when the path is not an existing regular file.
std::expected<AdbClient, AdbError> new_adb_client(std::filesystem::path executable,
                                                  boost::asio::any_io_executor blocking);

// The display form of a path: its bytes as UTF-8, invalid sequences replaced.
std::string display_path(const std::filesystem::path& path);

}  // namespace vessamond::adb
