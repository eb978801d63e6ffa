import { cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import type { CustomOperationAsset, SkippedRecord } from "../../lib/types";
import { installShell, removeShell } from "../../test/fakeShell";
import { WorkspaceFeedbackProvider } from "../feedback/WorkspaceFeedback";
import { SkippedRecordsNotice, useSkippedRecordDelete } from "./SkippedRecordsNotice";

const operation = {
  id: "0f6c2c44-5a3b-4f4c-9a60-2b9e8d1c7a10",
  operation_id: "custom.0f6c2c445a3b4f4c9a602b9e8d1c7a10",
  name: "读取版本",
} as CustomOperationAsset;

afterEach(() => {
  cleanup();
  removeShell();
});

function DeletingNotice({ records, reload }: { records: SkippedRecord[]; reload: () => Promise<unknown> }) {
  const remove = useSkippedRecordDelete(reload);
  return <SkippedRecordsNotice records={records} customOperations={[]} onDelete={(record) => void remove(record)} />;
}

/** The notice with its delete hook on the fake shell: the calls it sends and its reload. */
function renderDeleting(records: SkippedRecord[]) {
  const calls = installShell();
  const reload = vi.fn(async () => undefined);
  render(
    <WorkspaceFeedbackProvider>
      <DeletingNotice reload={reload} records={records} />
    </WorkspaceFeedbackProvider>,
  );
  return { calls, reload };
}

describe("SkippedRecordsNotice", () => {
  it("shows nothing when every record was read", () => {
    const { container } = render(<SkippedRecordsNotice records={[]} customOperations={[]} />);
    expect(container.innerHTML).toBe("");
  });

  it("names each skipped record with its reason, a listed operation by its name", () => {
    render(
      <SkippedRecordsNotice
        records={[
          {
            list: "cases",
            id: "case-1",
            version: null,
            reason: "内容已损坏，无法解析",
            detail: "EOF while parsing a value",
          },
          {
            list: "custom_operations",
            id: operation.id,
            version: "2",
            reason: "检查能力执行失败：默认超时必须在 1 秒到 10 分钟之间",
            detail: null,
          },
        ]}
        customOperations={[operation]}
      />,
    );
    const notice = screen.getByRole("status");
    expect(notice.textContent).toContain("核例 case-1：内容已损坏，无法解析（EOF while parsing a value）");
    expect(notice.textContent).toContain(
      `自定义检查能力 读取版本（${operation.id}） 版本 2：检查能力执行失败：默认超时必须在 1 秒到 10 分钟之间`,
    );
  });

  it("offers the delete of an asset whose own row is damaged, by its id, after the confirmation", async () => {
    const scenario = "5d7e0f3a-2c4b-4e6d-8f1a-9b0c1d2e3f40";
    const { calls, reload } = renderDeleting([
      { list: "custom_operations", id: operation.id, version: "2", reason: "检查能力执行失败", detail: null },
      {
        list: "scenarios",
        id: scenario,
        version: null,
        reason: "内容已损坏，无法解析",
        detail: "EOF while parsing a value",
      },
    ]);
    const offered = screen.getAllByRole("button", { name: "删除" });
    expect(offered).toHaveLength(1);
    expect(offered[0]?.parentElement?.textContent).toContain(`测试场景 ${scenario}`);
    fireEvent.click(offered[0]!);
    expect(screen.getByText("删除测试场景？")).toBeTruthy();
    expect(screen.getByText(`“${scenario}”及其全部版本将被永久删除，此操作无法恢复。`)).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "永久删除" }));
    await waitFor(() => expect(reload).toHaveBeenCalledTimes(1));
    expect(calls).toEqual([{ cmd: "delete_scenario", args: { scenarioId: scenario } }]);
  });

  it("reloads after a delete whose rows went though a folder was kept, and shows why", async () => {
    const kept = "记录已删除，但未删除以下证据目录：victims/x（证据目录不是绝对路径）";
    installShell(() => ({ ok: false, error: { code: "archive_folder_kept", message: kept, retryable: false } }));
    const reload = vi.fn(async () => undefined);
    render(
      <WorkspaceFeedbackProvider>
        <DeletingNotice
          reload={reload}
          records={[
            {
              list: "sessions",
              id: operation.id,
              version: null,
              reason: "内容已损坏，无法解析",
              detail: "EOF while parsing a value",
            },
          ]}
        />
      </WorkspaceFeedbackProvider>,
    );
    fireEvent.click(screen.getByRole("button", { name: "删除" }));
    fireEvent.click(screen.getByRole("button", { name: "永久删除" }));
    await waitFor(() => expect(reload).toHaveBeenCalledTimes(1));
    expect(await screen.findByText(kept)).toBeTruthy();
  });

  it.each([
    {
      list: "project_features",
      id: "feature_a",
      reason: "JSON failed: missing field `key`",
      title: "删除损坏的项目特性？",
      message: "项目特性“feature_a”将被永久删除，此操作无法恢复。",
      call: { cmd: "delete_project_feature", args: { key: "feature_a" } },
      done: "项目特性已删除",
    },
    {
      list: "sf_definitions",
      id: "SF-000001-000009",
      reason: "行 SF-000001-000009 保存的是 SF-000001-000002 的记录",
      title: "删除损坏的 SF 定义？",
      message: "SF 定义“SF-000001-000009”将被永久删除，此操作无法恢复。",
      call: { cmd: "delete_sf_definition", args: { sfId: "SF-000001-000009" } },
      done: "SF 定义已删除",
    },
    ...[operation.id.toUpperCase(), `{${operation.id}}`, operation.id.replaceAll("-", ""), "rule-junk"].map((id) => ({
      list: "compatibility_rules",
      id,
      reason: `行 ${id} 保存的是 ${operation.id} 的记录`,
      title: "删除损坏的公共兼容性规则？",
      message: `公共兼容性规则“${id}”将被永久删除，此操作无法恢复。`,
      call: { cmd: "delete_damaged_compatibility_rule", args: { storedKey: id } },
      done: "公共兼容性规则已删除",
    })),
    {
      list: "compatibility_rules",
      id: "",
      reason: "SQLite failed: invalid UTF-8 text",
      title: "删除损坏的公共兼容性规则？",
      message: "公共兼容性规则“（无可读标识）”将被永久删除，此操作无法恢复。",
      call: { cmd: "delete_damaged_compatibility_rule", args: { storedKey: "" } },
      done: "公共兼容性规则已删除",
    },
    // An asset under a key that is no UUID in its own text goes by that key; its editor's delete
    // decodes a UUID and would reach another row or none.
    ...[operation.id.toUpperCase(), `{${operation.id}}`, "case-junk", "x' OR '1'='1", ""].flatMap((id) =>
      (
        [
          ["cases", "删除核例？", `“${id || "（无可读标识）"}”及其全部版本将被永久删除，此操作无法恢复。`, null],
          [
            "scenarios",
            "删除测试场景？",
            `“${id || "（无可读标识）"}”及其全部版本将被永久删除，此操作无法恢复。`,
            null,
          ],
          [
            "project_baselines",
            "删除项目基线？",
            `“${id || "（无可读标识）"}”及其全部版本将被永久删除，此操作无法恢复。`,
            null,
          ],
          [
            "custom_operations",
            "删除自定义检查能力？",
            `“${id || "（无可读标识）"}”及其全部版本将被永久删除。`,
            "自定义检查能力已删除",
          ],
        ] as const
      ).map(([list, title, message, done]) => ({
        list,
        id,
        reason: "内容已损坏，无法解析",
        title,
        message,
        call: { cmd: "delete_damaged_asset", args: { list, storedKey: id } },
        done,
      })),
    ),
    // Every key a session or an execution row can be named by: its UUID in any spelling, a key
    // that is no UUID, and the empty one of a row stored under no readable key.
    ...[
      operation.id,
      operation.id.toUpperCase(),
      `{${operation.id}}`,
      operation.id.replaceAll("-", ""),
      "exec-junk",
      "x' OR '1'='1",
      "a\uFFFDb",
      "",
    ].flatMap((id) => [
      {
        list: "sessions",
        id,
        reason: "内容已损坏，无法解析",
        title: "删除损坏的测试会话？",
        message: `测试会话“${id || "（无可读标识）"}”及其全部轮次的执行记录和证据目录将被永久删除，此操作无法恢复。`,
        call: { cmd: "delete_damaged_test_session", args: { sessionId: id } },
        done: "测试会话已永久删除",
      },
      {
        list: "executions",
        id,
        reason: "内容已损坏，无法解析",
        title: "删除损坏的执行记录？",
        message: `执行记录“${id || "（无可读标识）"}”及其证据目录将被永久删除；它属于某个测试会话时，该会话及其全部轮次一并删除。此操作无法恢复。`,
        call: { cmd: "delete_damaged_execution", args: { executionId: id } },
        done: "执行记录已永久删除",
      },
    ]),
  ])(
    "offers the delete of a damaged $list row $id by the key it is stored under",
    async ({ list, id, reason, title, message, call, done }) => {
      const { calls, reload } = renderDeleting([{ list, id, version: null, reason, detail: null }]);
      fireEvent.click(screen.getByRole("button", { name: "删除" }));
      expect(screen.getByText(title)).toBeTruthy();
      expect(screen.getByText(message)).toBeTruthy();
      fireEvent.click(screen.getByRole("button", { name: "永久删除" }));
      await waitFor(() => expect(reload).toHaveBeenCalledTimes(1));
      expect(calls).toEqual([call]);
      if (done) expect(await screen.findByText(done)).toBeTruthy();
    },
  );

  it("names history rows with their lists, and offers no delete without a handler", () => {
    render(
      <SkippedRecordsNotice
        records={[
          {
            list: "executions",
            id: "execution-1",
            version: null,
            reason: "内容已损坏，无法解析",
            detail: "EOF while parsing a value",
          },
          {
            list: "sessions",
            id: "session-1",
            version: null,
            reason: "内容已损坏，无法解析",
            detail: "invalid length 0, expected struct StoredTestSession",
          },
        ]}
        customOperations={[]}
      />,
    );
    const notice = screen.getByRole("status");
    expect(notice.textContent).toContain("执行记录 execution-1：内容已损坏，无法解析（EOF while parsing a value）");
    expect(notice.textContent).toContain(
      "测试会话 session-1：内容已损坏，无法解析（invalid length 0, expected struct StoredTestSession）",
    );
    expect(screen.queryByRole("button", { name: "删除" })).toBeNull();
  });
});
