/*
 * Checks how the registry keeps executors under an id and a version: the listing order, exact and
 * latest lookup, refusal of a duplicate key, and execution by exact version. Stub executors stand
 * in for real operations and put their own key into the result, which shows which one ran. The ids
 * are chosen as prefixes of each other, so a lookup that matched too loosely would pick up a
 * neighbour.
 */
#include "vessamond/ops/registry.hpp"

#include <gtest/gtest.h>

#include "vessamond/test_support/fake_adb.hpp"

namespace vessamond::ops {
namespace {

using test_support::await;

// Executor that does no work and answers with "<id>@<version> <node_id>", for example "a.b@1 n1".
// The summary thus proves both which executor was picked and that the invocation reached it.
class StubExecutor : public OperationExecutor {
 public:
  StubExecutor(std::string id, std::uint32_t version) {
    descriptor_.id = std::move(id);
    descriptor_.version = version;
  }
  // The reference points into this executor, so it is valid only as long as the executor lives.
  const model::OperationDescriptor& descriptor() const noexcept override { return descriptor_; }
  // A coroutine: the invocation is held by value in its frame, but the executor is reached through
  // this, so it must outlive the task.
  OperationTask execute(OperationInvocation invocation) const override {
    model::OperationResult result;
    result.success = true;
    result.display_summary = descriptor_.id + "@" + std::to_string(descriptor_.version) + " " + invocation.node_id;
    co_return result;
  }

 private:
  model::OperationDescriptor descriptor_;
};

// Registers one stub per key in the given order. A refused key is reported as a test failure, yet
// the registry is still returned, so duplicates have to be tested outside this helper.
OperationRegistry registry_of(std::vector<std::pair<std::string, std::uint32_t>> keys) {
  OperationRegistry registry;
  for (auto& [id, version] : keys) {
    EXPECT_TRUE(register_operation(registry, std::make_unique<StubExecutor>(id, version)));
  }
  return registry;
}

// Keeps the order of the listing and does no sorting, so comparing its result checks the order the
// registry itself gives.
std::vector<std::string> listed(const OperationRegistry& registry) {
  std::vector<std::string> out;
  for (const auto& d : list_operation_descriptors(registry)) out.push_back(d.id + "@" + std::to_string(d.version));
  return out;
}

TEST(OperationRegistry, ListsByIdBytesThenVersion) {
  // Registered out of order on purpose. "B" (0x42) sorts before "a" (0x61), and 0xc3 sorts last,
  // so bytes count as unsigned. The id is compared before the version: as joined text "a.b@1"
  // would precede "a@10", since '.' is less than '@'.
  auto registry = registry_of({{"a.b.c", 1}, {"a.b", 3}, {"a.b", 1}, {"B", 1}, {"a.b", 2}, {"\xc3\xa9", 1}, {"a", 10}});
  EXPECT_EQ(listed(registry),
            (std::vector<std::string>{"B@1", "a@10", "a.b@1", "a.b@2", "a.b@3", "a.b.c@1", "\xc3\xa9@1"}));
}

TEST(OperationRegistry, ExactAndLatestLookups) {
  auto registry = registry_of({{"a.b", 1}, {"a.b", 2}, {"a.b", 3}, {"a.b.c", 7}});
  // The latest of a.b is 3 and not 7, because a.b.c is a different id; likewise "a" below finds
  // nothing although it is a prefix of both.
  EXPECT_EQ(find_latest_operation(registry, "a.b")->version, 3u);
  EXPECT_EQ(find_operation(registry, "a.b", 2)->version, 2u);
  EXPECT_FALSE(find_operation(registry, "a.b", 4));
  EXPECT_FALSE(find_operation(registry, "a.b.c", 1));
  EXPECT_FALSE(find_latest_operation(registry, "a"));
  EXPECT_EQ(find_latest_operation(registry, "a.b.c")->version, 7u);
}

TEST(OperationRegistry, DuplicateKeyIsRefusedAndLeavesTheRegistryUnchanged) {
  auto registry = registry_of({{"x", 1}});
  auto again = register_operation(registry, std::make_unique<StubExecutor>("x", 1));
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message(), "检查能力执行失败：duplicate operation id x@1");
  EXPECT_EQ(registry.size(), 1u);
  // The key is the pair of id and version, so the same id with a new version is accepted after the
  // refusal.
  EXPECT_TRUE(register_operation(registry, std::make_unique<StubExecutor>("x", 2)));
}

TEST(OperationRegistry, ExecuteRunsTheExactVersionOrReportsWhatIsRegistered) {
  auto registry = registry_of({{"a.b", 1}, {"a.b", 3}, {"a.b.c", 9}});
  OperationInvocation invocation;
  invocation.node_id = "n1";
  // Version 1 is asked for while 3 is registered too; the request is honoured exactly and not
  // raised to the latest.
  auto ran = await(execute_operation(registry, "a.b", 1, invocation));
  ASSERT_TRUE(ran);
  EXPECT_EQ(ran->display_summary, "a.b@1 n1");

  auto missing_version = await(execute_operation(registry, "a.b", 4, invocation));
  ASSERT_FALSE(missing_version);
  // The error carries the requested version 4 and the highest one registered for this id, 3;
  // version 9 belongs to a.b.c and is not mentioned.
  EXPECT_EQ(missing_version.error(), OperationCallError::version_unavailable("a.b", 4, 3));
  EXPECT_EQ(missing_version.error().message(), "检查能力 a.b 的版本 4 不可用；当前注册版本为 3");

  auto missing_id = await(execute_operation(registry, "a", 1, invocation));
  ASSERT_FALSE(missing_id);
  EXPECT_EQ(missing_id.error().kind, OperationCallErrorKind::NotRegistered);
  EXPECT_EQ(missing_id.error().message(), "检查能力 a 尚未注册");
}

}  // namespace
}  // namespace vessamond::ops
