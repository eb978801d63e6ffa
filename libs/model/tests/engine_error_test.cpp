/*
 * Pins the exact text of the engine errors built in one table, rendered by a free function and by
 * the error's own method, which must agree.
 */
#include "vessamond/model/engine_error.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vessamond::model {
namespace {

TEST(EngineError, DisplayTexts) {
  struct Row {
    EngineError error;
    std::string text;
  };
  // The 18446744073709551615 row is the largest unsigned 64-bit value, 2^64 - 1; a limit narrowed
  // or turned signed on its way to the text would print a different number.
  const std::vector<Row> rows = {
      {EngineError::invalid("缺少开始步骤"), "核例无效：缺少开始步骤"},
      {EngineError::reference("x"), "无法取得引用值：x"},
      {EngineError::node_timeout("s1", 200), "步骤 s1 执行超过 200 毫秒"},
      {EngineError::case_timeout(1500), "核例执行超过 1500 毫秒"},
      {EngineError::case_timeout(18446744073709551615u), "核例执行超过 18446744073709551615 毫秒"},
      {EngineError::cancelled(), "执行已取消"},
      {EngineError::paused(), "执行已安全暂停"},
      {EngineError::waiting_manual(), "执行正在等待人工任务"},
      // An operation error's own text, with nothing added.
      {EngineError::from_operation(OperationCallError::not_registered("device.reboot")),
       "检查能力 device.reboot 尚未注册"},
      {EngineError::from_operation(OperationCallError::version_unavailable("shell.run", 3, 2)),
       "检查能力 shell.run 的版本 3 不可用；当前注册版本为 2"},
      {EngineError::from_operation(OperationCallError::invalid_input("path", "不能为空")),
       "输入字段 path 无效：不能为空"},
      {EngineError::from_operation(OperationCallError::failed("boom")), "检查能力执行失败：boom"},
  };
  for (const auto& row : rows) {
    // Both renderings are held to one expected text, so changing only one of them fails here.
    EXPECT_EQ(format_engine_error(row.error), row.text);
    EXPECT_EQ(row.error.message(), row.text);
  }
}

}  // namespace
}  // namespace vessamond::model
