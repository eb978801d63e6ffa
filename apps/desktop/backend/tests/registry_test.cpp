/*
 * Checks that copies of a registry reach one value through one lock, and that an exception thrown
 * while a guard is alive makes later lock() calls fail for the copies too. Each lock() result is
 * tested or unwrapped first: one star gives the guard, the second the value behind it. The last
 * test pins the exact errors for two other unusable states.
 */
#include <gtest/gtest.h>

#include <map>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "vessamond/desktop/commands/command_error.hpp"
#include "vessamond/desktop/shell/registry.hpp"

namespace vessamond::desktop {
namespace {

TEST(DesktopRegistry, CopiesShareOneValueAndLock) {
  SharedRegistry<std::map<std::string, int>> registry;
  const auto copy = registry;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 500; ++i) {
        // Two threads lock the original and two the copy; 4 * 500 increments add up to 2000 only
        // if both share value and lock.
        auto guard = (t % 2 == 0 ? registry : copy).lock();
        ASSERT_TRUE(guard);
        ++(**guard)["n"];
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ((**copy.lock())["n"], 2000);
}

TEST(DesktopRegistry, AHolderThatFailsBreaksTheLockForEveryLaterUse) {
  SharedRegistry<std::map<std::string, int>> registry;
  const auto copy = registry;
  try {
    auto guard = registry.lock();
    ASSERT_TRUE(guard);
    (**guard)["half"] = 1;
    throw std::runtime_error("failed while holding the lock");
  } catch (const std::runtime_error&) {
  }
  for (int i = 0; i < 2; ++i) {
    // Refused at once, and the lock is free again for the next caller.
    const auto mapped = map_execution_state_lock_error(copy.lock());
    ASSERT_FALSE(mapped);
    EXPECT_EQ(mapped.error(), (CommandError{"execution_state", "执行状态不可用", true}));
  }
}

TEST(DesktopRegistry, AGuardLeftNormallyKeepsTheLockUsable) {
  SharedRegistry<int> registry;
  {
    auto guard = registry.lock();
    ASSERT_TRUE(guard);
    **guard = 5;
    // The value goes from 5 to 6 through the moved guard, and the emptied one must not disturb the
    // lock when it is destroyed.
    auto moved = std::move(*guard);
    *moved += 1;
  }
  const auto mapped = map_execution_state_lock_error(registry.lock());
  ASSERT_TRUE(mapped);
  EXPECT_EQ(**mapped, 6);
}

TEST(DesktopRegistry, UnusableRegistryErrors) {
  EXPECT_EQ(preflight_cache_unavailable(), (CommandError{"preflight_cache", "运行预检缓存不可用", true}));
  EXPECT_EQ(ai_generation_unavailable(), (CommandError{"ai_generation", "AI 生成状态不可用", true}));
}

}  // namespace
}  // namespace vessamond::desktop
