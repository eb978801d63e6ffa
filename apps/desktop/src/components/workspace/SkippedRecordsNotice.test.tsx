import { render, screen } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import type { CustomOperationAsset } from "../../lib/types";
import { SkippedRecordsNotice } from "./SkippedRecordsNotice";

const operation = {
  id: "0f6c2c44-5a3b-4f4c-9a60-2b9e8d1c7a10",
  operation_id: "custom.0f6c2c445a3b4f4c9a602b9e8d1c7a10",
  name: "读取版本",
} as CustomOperationAsset;

describe("SkippedRecordsNotice", () => {
  it("shows nothing when every record was read", () => {
    const { container } = render(<SkippedRecordsNotice records={[]} customOperations={[]} />);
    expect(container.innerHTML).toBe("");
  });

  it("names each skipped record with its reason, a listed operation by its name", () => {
    render(
      <SkippedRecordsNotice
        records={[
          { list: "cases", id: "case-1", version: null, reason: "JSON failed: EOF" },
          { list: "custom_operations", id: operation.id, version: "2", reason: "检查能力执行失败：默认超时必须在 1 秒到 10 分钟之间" },
        ]}
        customOperations={[operation]}
      />,
    );
    const notice = screen.getByRole("status");
    expect(notice.textContent).toContain("核例 case-1：JSON failed: EOF");
    expect(notice.textContent).toContain(
      `自定义检查能力 读取版本（${operation.id}） 版本 2：检查能力执行失败：默认超时必须在 1 秒到 10 分钟之间`,
    );
  });
});
