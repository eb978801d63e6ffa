import { readFileSync } from "node:fs";
import { afterEach, describe, expect, it } from "vitest";
import { workspaceBackend } from "../workspaceBackend";
import { COMMAND_ARG_KEYS } from "../commands.generated";
import { BUILTIN_OPERATIONS } from "../operations.generated";
// @ts-expect-error: the generator is a plain Node script
import { outputPath } from "../../../tools/generate-record-types.mjs";
import {
  PREVIEW_UNANSWERED,
  previewAnswered,
  requireArchiveSetupForTest,
  resetWorkspaceBackendMock,
  seedManualTaskCaseForTest,
} from "./previewBackend";

afterEach(resetWorkspaceBackendMock);

async function startManualRun() {
  const definition = seedManualTaskCaseForTest();
  const started = await workspaceBackend.executeCase({
    definition,
    confirmHighRisk: false,
    requestId: crypto.randomUUID(),
  });
  return { definition, started };
}

describe("browser preview back end", () => {
  it("starts with the built-in catalogue and asks for an archive folder on demand", async () => {
    const start = await workspaceBackend.bootstrapWorkspace();
    expect(start.operations.map((o) => o.id)).toContain("manual.task");
    expect(start.operations.map((o) => o.id).sort()).toEqual(BUILTIN_OPERATIONS.map((o) => o.descriptor.id).sort());
    expect(start.archive_settings).toEqual({ configured: true, root_path: "/tmp/Vessamond Evidence" });
    requireArchiveSetupForTest();
    expect(await workspaceBackend.getArchiveSettings()).toEqual({ configured: false, root_path: null });
    await expect(workspaceBackend.setArchiveRoot({ rootPath: "  " })).rejects.toThrow("请选择一个有效的绝对目录");
    expect(await workspaceBackend.setArchiveRoot({ rootPath: "/data" })).toEqual({
      configured: true,
      root_path: "/data",
    });
  });

  it("answers the bootstrap with its fields in the record's order", async () => {
    const generated = readFileSync(outputPath as string, "utf8");
    const body = /^export interface WorkspaceBootstrap \{\n([^}]*)^\}/m.exec(generated)?.[1] ?? "";
    const fields = [...body.matchAll(/^ {2}(\w+)\??:/gm)].map((field) => field[1]);
    expect(fields.length).toBeGreaterThan(10);
    expect(Object.keys(await workspaceBackend.bootstrapWorkspace())).toEqual(fields);
  });

  it("lists the catalogue by id, then version, as the back end does, a published custom operation too", async () => {
    const byId = (ids: string[]) => [...ids].sort((a, b) => (a < b ? -1 : a > b ? 1 : 0));
    const start = await workspaceBackend.bootstrapWorkspace();
    const ids = start.operations.map((o) => o.id);
    expect(ids[0]).toBe("device.dumpsys");
    expect(ids).toEqual(byId(ids));
    const created = await workspaceBackend.createCustomOperation({ name: "探测" });
    await workspaceBackend.publishCustomOperation({ definition: { ...created, script: "echo ok" } });
    const after = (await workspaceBackend.bootstrapWorkspace()).operations.map((o) => o.id);
    expect(after).toContain(created.operation_id);
    expect(after).toEqual(byId(after));
  });

  it("answers copies, so a changed answer changes nothing stored", async () => {
    const created = await workspaceBackend.createCase({ name: "未命名核例", description: "" });
    const first = await workspaceBackend.bootstrapWorkspace();
    first.cases[0]!.name = "改过";
    created.name = "也改过";
    expect((await workspaceBackend.bootstrapWorkspace()).cases[0]!.name).toBe("未命名核例");
  });

  it("stops a run with a manual step and wraps it in a session with the execution's id", async () => {
    const { started } = await startManualRun();
    expect(started.status).toBe("waiting_manual");
    expect(started.pending_manual_task).toMatchObject({
      instructions: "打开设置 › 显示，拖动亮度滑块",
      evidence_policy: { minimum_attachments: 1, allowed_kinds: ["screenshot", "file"] },
    });
    const session = await workspaceBackend.getTestSession({ sessionId: started.id });
    expect(session).toMatchObject({ status: "waiting_manual", revision: 2 });
    expect(await workspaceBackend.listSessionEvents({ sessionId: started.id })).toEqual([]);
  });

  it("runs a case with the baseline of the preview that made its plan", async () => {
    const definition = seedManualTaskCaseForTest();
    const baselineOf = async (requestId: string) =>
      (await workspaceBackend.executeCase({ definition, confirmHighRisk: false, requestId })).scenario.scenario
        .project_baseline_id;
    const preview = await workspaceBackend.previewCaseRun({ definition, baselineId: "baseline-1" });
    expect(await baselineOf(preview.request_id)).toBe("baseline-1");
    expect(await baselineOf(crypto.randomUUID())).toBeNull();
  });

  it("needs no attachment for BLOCKED and refuses a stale sequence", async () => {
    const { started } = await startManualRun();
    const task = started.pending_manual_task!;
    const submission = {
      task_id: task.id,
      value: { type: "undefined" as const },
      comment: "",
      evidence_ids: [],
      submitted_at: "2026-01-01T00:00:00Z",
    };
    await expect(
      workspaceBackend.submitManualTask({
        executionId: started.id,
        expectedSequence: started.sequence,
        submission: { ...submission, outcome: "PASS" },
      }),
    ).rejects.toThrow("至少需要 1 个证据附件");
    await expect(
      workspaceBackend.submitManualTask({
        executionId: started.id,
        expectedSequence: 99,
        submission: { ...submission, outcome: "BLOCKED" },
      }),
    ).rejects.toThrow("人工任务已变化，请刷新后重试");
    const done = await workspaceBackend.submitManualTask({
      executionId: started.id,
      expectedSequence: started.sequence,
      submission: { ...submission, outcome: "BLOCKED" },
    });
    expect(done).toMatchObject({
      status: "completed",
      conclusion: { status: "BLOCKED", summary: "单核例阻塞" },
      sequence: 3,
    });
    expect((await workspaceBackend.getTestSession({ sessionId: started.id })).status).toBe("completed");
  });

  it("raises the sequence for each stored evidence file and refuses the old one", async () => {
    const { started } = await startManualRun();
    const args = {
      executionId: started.id,
      taskId: started.pending_manual_task!.id,
      kind: "file" as const,
      label: "a.log",
      fileName: "a.log",
      mediaType: "text/plain",
      bytes: [1, 2, 3],
    };
    const first = await workspaceBackend.addManualEvidence({ ...args, expectedSequence: started.sequence });
    expect(first.execution.sequence).toBe(started.sequence + 1);
    expect(first.artifact).toMatchObject({ byte_size: 3, node_id: "confirm_brightness", sha256: "browser-preview" });
    await expect(workspaceBackend.addManualEvidence({ ...args, expectedSequence: started.sequence })).rejects.toThrow(
      "执行状态已变化，请刷新后重新添加证据",
    );
  });

  it.each([
    [
      "executeScenario",
      () => workspaceBackend.executeScenario({ scenarioId: "s", version: "1", requestId: "r" }),
      "浏览器预览不能执行本地检查能力，请在桌面应用中运行",
    ],
    [
      "captureManualScreenshot",
      () => workspaceBackend.captureManualScreenshot({ executionId: "e", expectedSequence: 1, taskId: "t" }),
      "浏览器预览不支持从 Android 设备截图",
    ],
    [
      "deferManualTask",
      () => workspaceBackend.deferManualTask({ executionId: "e", expectedSequence: 1, taskId: "t" }),
      "浏览器预览不支持人工测试项延期，请在桌面应用中使用",
    ],
  ])("refuses %s", async (_name, call, message) => {
    await expect(call()).rejects.toThrow(message);
  });

  it("pauses and resumes only the revision it was shown", async () => {
    const { started } = await startManualRun();
    const session = await workspaceBackend.getTestSession({ sessionId: started.id });
    await expect(
      workspaceBackend.pauseTestSession({ sessionId: session.id, expectedRevision: session.revision + 1 }),
    ).rejects.toThrow("测试会话已变化，请刷新后重试");
    const paused = await workspaceBackend.pauseTestSession({
      sessionId: session.id,
      expectedRevision: session.revision,
    });
    expect(paused).toMatchObject({ status: "paused", revision: session.revision + 1 });
    const resumed = await workspaceBackend.resumeTestSession({
      sessionId: session.id,
      expectedRevision: paused.revision,
      deviceSerial: "S1",
    });
    expect(resumed).toMatchObject({ status: "running", default_device_serial: "S1" });
  });
});

describe("preview coverage", () => {
  it("answers every command of the map but those marked as having no answer", () => {
    const answered = new Set<string>(previewAnswered());
    const unanswered = new Set(Object.keys(PREVIEW_UNANSWERED));
    const commands = Object.keys(COMMAND_ARG_KEYS);
    expect(commands.filter((c) => !answered.has(c) && !unanswered.has(c))).toEqual([]);
    expect(commands.filter((c) => answered.has(c) && unanswered.has(c))).toEqual([]);
    expect([...answered, ...unanswered].filter((c) => !commands.includes(c))).toEqual([]);
  });
});
