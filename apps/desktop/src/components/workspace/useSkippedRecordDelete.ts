// The delete of a stored record the workspace was loaded without: which lists offer it, and the
// call, after the danger confirmation.

import { useCallback } from "react";
import { deletedDespiteFailure, failureText } from "../../lib/errors";
import type { SkippedRecord } from "../../lib/types";
import { workspaceBackend } from "../../lib/workspaceBackend";
import { useWorkspaceFeedback } from "../feedback/WorkspaceFeedback";

/** The delete of a whole asset row, as the asset's own editor offers it. */
interface SkippedRecordDelete {
  title: string;
  message: (name: string) => string;
  run: (id: string) => Promise<unknown>;
  notice?: string;
  /** The delete of a row under a key that is no UUID in its own text (lower case, hyphens), where `run` reaches that form only. */
  storedKey?: (id: string) => Promise<unknown>;
}

const OWN_UUID = /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/;

const damagedAsset = (list: string) => (id: string) => workspaceBackend.deleteDamagedAsset({ list, storedKey: id });

const WHOLE_VERSIONS = (name: string) => `“${name}”及其全部版本将被永久删除，此操作无法恢复。`;

const DELETES: Record<string, SkippedRecordDelete> = {
  cases: {
    title: "删除核例？",
    message: WHOLE_VERSIONS,
    run: (id) => workspaceBackend.deleteCase({ caseId: id }),
    storedKey: damagedAsset("cases"),
  },
  scenarios: {
    title: "删除测试场景？",
    message: WHOLE_VERSIONS,
    run: (id) => workspaceBackend.deleteScenario({ scenarioId: id }),
    storedKey: damagedAsset("scenarios"),
  },
  project_baselines: {
    title: "删除项目基线？",
    message: WHOLE_VERSIONS,
    run: (id) => workspaceBackend.deleteProjectBaseline({ baselineId: id }),
    storedKey: damagedAsset("project_baselines"),
  },
  custom_operations: {
    title: "删除自定义检查能力？",
    message: (name) => `“${name}”及其全部版本将被永久删除。`,
    run: (id) => workspaceBackend.deleteCustomOperation({ operationId: id }),
    notice: "自定义检查能力已删除",
    storedKey: damagedAsset("custom_operations"),
  },
  project_features: {
    title: "删除损坏的项目特性？",
    message: (name) => `项目特性“${name}”将被永久删除，此操作无法恢复。`,
    run: (id) => workspaceBackend.deleteProjectFeature({ key: id }),
    notice: "项目特性已删除",
  },
  sf_definitions: {
    title: "删除损坏的 SF 定义？",
    message: (name) => `SF 定义“${name}”将被永久删除，此操作无法恢复。`,
    run: (id) => workspaceBackend.deleteSfDefinition({ sfId: id }),
    notice: "SF 定义已删除",
  },
  compatibility_rules: {
    title: "删除损坏的公共兼容性规则？",
    message: (name) => `公共兼容性规则“${name}”将被永久删除，此操作无法恢复。`,
    run: (id) => workspaceBackend.deleteDamagedCompatibilityRule({ storedKey: id }),
    notice: "公共兼容性规则已删除",
  },
  sessions: {
    title: "删除损坏的测试会话？",
    message: (name) => `测试会话“${name}”及其全部轮次的执行记录和证据目录将被永久删除，此操作无法恢复。`,
    run: (id) => workspaceBackend.deleteDamagedTestSession({ sessionId: id }),
    notice: "测试会话已永久删除",
  },
  executions: {
    title: "删除损坏的执行记录？",
    message: (name) =>
      `执行记录“${name}”及其证据目录将被永久删除；它属于某个测试会话时，该会话及其全部轮次一并删除。此操作无法恢复。`,
    run: (id) => workspaceBackend.deleteDamagedExecution({ executionId: id }),
    notice: "执行记录已永久删除",
  },
};

/** A stored key as the notice shows it: the empty one stands for the rows stored under no readable key. */
export function shownKey(id: string): string {
  return id === "" ? "（无可读标识）" : id;
}

/** An asset, library entry, session or execution whose own row could not be read can only be deleted, by the key it is stored under, whatever it is. */
export function deletableRecord(record: SkippedRecord): boolean {
  return record.version === null && DELETES[record.list] !== undefined;
}

/** Deletes a skipped asset after the danger confirmation, then reloads the workspace. */
export function useSkippedRecordDelete(reload: () => Promise<unknown>): (record: SkippedRecord) => Promise<void> {
  const feedback = useWorkspaceFeedback();
  return useCallback(
    async (record: SkippedRecord) => {
      const remove = DELETES[record.list];
      if (!remove || !deletableRecord(record)) return;
      const ok = await feedback.confirm({
        title: remove.title,
        message: remove.message(shownKey(record.id)),
        confirmLabel: "永久删除",
        tone: "danger",
      });
      if (!ok) return;
      try {
        const run = remove.storedKey && !OWN_UUID.test(record.id) ? remove.storedKey : remove.run;
        await run(record.id);
        await reload();
        if (remove.notice) feedback.notify(remove.notice, "success");
      } catch (failure) {
        if (deletedDespiteFailure(failure)) await reload();
        feedback.notify(failureText(failure), "error");
      }
    },
    [feedback, reload],
  );
}
