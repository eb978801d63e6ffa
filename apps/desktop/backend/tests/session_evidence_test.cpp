// Manual evidence in process, on a run the driver left waiting at a manual task: an upload
// above the device pull's bound is refused before anything is written.

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "driver_fixtures.hpp"
#include "vessamond/desktop/sessions/manual_tasks.hpp"

namespace vessamond::desktop::test {
namespace {

using EvidenceLimitTest = DriverTest;

TEST_F(EvidenceLimitTest, UploadsAboveTheBoundAreRefusedBeforeAnyWrite) {
  const auto execution = store_run(direct_scenario(chain_case("人工", {{"m", manual_task("拍照")}})), "SER1");
  ASSERT_TRUE(drive(execution));
  const auto waiting = stored_runtime(execution.id);
  ASSERT_EQ(waiting.status, model::ExecutionStatus::WaitingManual);
  ASSERT_TRUE(waiting.pending_manual_task);
  auto future =
      boost::asio::co_spawn(runtime_.executor(),
                            add_evidence_file(state_, execution.id, waiting.sequence, waiting.pending_manual_task->id,
                                              model::EvidenceKind::File, "大文件", "big.bin",
                                              "application/octet-stream", std::string(kManualEvidenceLimit + 1, 'x')),
                            boost::asio::use_future);
  const auto refused = future.get();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), (CommandError{"manual_evidence_too_large", "证据文件不能超过 64 MiB", false}));
  const fs::path evidence = root_ / ("run-" + execution.id.to_string().substr(0, 8)) / "evidence";
  EXPECT_TRUE(fs::is_empty(evidence));
  EXPECT_EQ(stored_runtime(execution.id).sequence, waiting.sequence);
}

}  // namespace
}  // namespace vessamond::desktop::test
