import { afterEach, describe, expect, it, vi } from "vitest";
import { installShell, removeShell } from "../test/fakeShell";
import { PERF_STORAGE_KEY } from "./perf";
import { workspaceBackend } from "./workspaceBackend";

afterEach(() => {
  removeShell();
  localStorage.removeItem(PERF_STORAGE_KEY);
  vi.restoreAllMocks();
});

describe("argument objects", () => {
  it("sends every key in order, with null for what the caller left out and the defaults filled in", async () => {
    const sent = installShell(() => ({ ok: true, value: {} }));
    await workspaceBackend.saveAiSettings({ provider: "deep_seek", baseUrl: "https://x", model: "m" });
    await workspaceBackend.executeScenario({ scenarioId: "s", version: "1.0.0", requestId: "r1" });
    await workspaceBackend.previewRetestPlan({ sessionId: "s1" });
    await workspaceBackend.pauseTestSession({ sessionId: "s1", expectedRevision: 3 });
    expect(JSON.stringify(sent[0]!.args)).toBe(
      '{"provider":"deep_seek","baseUrl":"https://x","model":"m","apiKey":null}',
    );
    expect(Object.entries(sent[1]!.args!)).toEqual([
      ["scenarioId", "s"],
      ["version", "1.0.0"],
      ["deviceSerial", null],
      ["scenarioInputs", {}],
      ["requestId", "r1"],
      ["expectedPlanHash", null],
      ["acknowledgeCompatibility", false],
      ["operator", null],
    ]);
    expect(sent[2]!.args).toEqual({ sessionId: "s1", selectedCaseInstanceIds: [] });
    expect(sent[3]!.args).toEqual({ sessionId: "s1", expectedRevision: 3, operator: null });
  });

  it("sends a single case's run arguments in the order of the command table", async () => {
    const sent = installShell(() => ({ ok: true, value: {} }));
    const definition = { id: "c" } as never;
    await workspaceBackend.previewCaseRun({ definition });
    await workspaceBackend.executeCase({ definition, requestId: "r1", confirmHighRisk: false });
    expect(Object.keys(sent[0]!.args!)).toEqual([
      "definition",
      "deviceSerial",
      "baselineId",
      "baselineVersion",
      "marketOverride",
      "manualFeatureValues",
      "caseInputBindings",
    ]);
    expect(Object.keys(sent[1]!.args!)).toEqual([
      "definition",
      "deviceSerial",
      "confirmHighRisk",
      "caseInputs",
      "caseInputBindings",
      "requestId",
      "expectedPlanHash",
      "acknowledgeCompatibility",
      "operator",
    ]);
  });

  it("always confirms the risk of a custom operation and sends a command without arguments bare", async () => {
    const sent = installShell(() => ({ ok: true, value: null }));
    await workspaceBackend.publishCustomOperation({ definition: { id: "op" } as never });
    await workspaceBackend.exportWorkspace();
    expect(sent[0]!.args).toEqual({ definition: { id: "op" }, confirmHighRisk: true });
    expect(sent[1]).toEqual({ cmd: "export_workspace" });
  });

  it("makes a new request id for an AI generation when none is given", async () => {
    const sent = installShell(() => ({ ok: true, value: {} }));
    await workspaceBackend.generateCaseWithAi({ prompt: "检查版本" });
    expect(sent[0]!.args!.requestId).toMatch(/^[0-9a-f-]{36}$/);
  });

  it("times a measured command also when it fails, and passes the failure on unchanged", async () => {
    localStorage.setItem(PERF_STORAGE_KEY, "1");
    const info = vi.spyOn(console, "info").mockImplementation(() => {});
    const error = { code: "storage", message: "找不到执行记录", retryable: true };
    installShell(() => ({ ok: false, error }));
    await expect(workspaceBackend.getExecution({ executionId: "e" })).rejects.toEqual(error);
    await expect(workspaceBackend.getArchiveSettings()).rejects.toEqual(error);
    expect(info).toHaveBeenCalledTimes(1);
    expect(info.mock.calls[0]![0]).toMatch(
      /^\[PERF\] operation=webkit\.invoke\.get_execution duration_ms=\d+(\.\d{1,3})?$/,
    );
  });
});
