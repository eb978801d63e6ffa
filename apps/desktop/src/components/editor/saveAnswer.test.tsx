import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { takeSaveAnswer } from "../../lib/editor/saveAnswer";
import { resetWorkspaceBackendMock } from "../../lib/preview/previewBackend";
import { workspaceBackend } from "../../lib/workspaceBackend";
import { VessamondWorkspace } from "../VessamondWorkspace";

afterEach(() => {
  cleanup();
  resetWorkspaceBackendMock();
  vi.restoreAllMocks();
});

describe("taking a save's answer", () => {
  it.each([
    ["nothing edited since: the stored value", { a: "1", b: "x" }, { a: "1", b: "y" }],
    ["a field edited since keeps the user's value over the stored one", { a: "1+2", b: "x" }, { a: "1+2", b: "y" }],
    ["a field added since is kept", { a: "1", b: "x", c: "new" }, { a: "1", b: "y", c: "new" }],
  ])("%s", (_, current, expected) => {
    const sent = { a: "1", b: "x" };
    const stored = { a: "1", b: "y" };
    expect(takeSaveAnswer(sent, stored, current)).toEqual(expected);
  });

  it("keeps the working copy itself when the stored value only orders its keys otherwise", () => {
    const current = { a: "1", b: { c: 1, d: 2 } };
    expect(takeSaveAnswer(current, { b: { d: 2, c: 1 }, a: "1" }, current)).toBe(current);
    expect(takeSaveAnswer("第一版", "第一版", "第一版，追加")).toBe("第一版，追加");
  });
});

// A save that answers only when released, so that the test can type while it runs.
function gate<A, R>(target: Record<string, unknown>, method: string) {
  const real = (target[method] as (args: A) => Promise<R>).bind(target);
  const sent: A[] = [];
  let release: () => void = () => {};
  const spy = vi
    .spyOn(target as Record<string, (args: A) => Promise<R>>, method)
    .mockImplementation(async (args: A) => {
      sent.push(structuredClone(args));
      await new Promise<void>((resolve) => (release = resolve));
      return real(args);
    });
  return { sent, spy, release: () => release() };
}

type Editor = {
  name: string;
  method: string;
  field: string;
  open: () => Promise<void>;
  sentText: (args: unknown) => string;
};

async function openLibrary(rail: string, name: string) {
  render(<VessamondWorkspace />);
  fireEvent.click(await screen.findByRole("button", { name: rail }));
  await screen.findByRole("heading", { name });
}

async function openFromLibrary(rail: string, name: string) {
  render(<VessamondWorkspace />);
  fireEvent.click(await screen.findByRole("button", { name: rail }));
  fireEvent.click(await screen.findByRole("button", { name: `打开编辑器：${name}` }));
}

/** Adds SF-000001-000001 under `level` to the SF library. */
async function addSf(level: string) {
  const content = `特性编码,一级特性,OP\nSF-000001-000001,${level},支持\n`;
  const spd = await workspaceBackend.previewSfCatalogSpdImport({ content });
  await workspaceBackend.confirmSfCatalogSpdImport({
    request: { content, skip_invalid: false, expected_sha256: spd.sha256, sf_conflict_resolutions: {} },
  });
}

const description = (args: unknown) => (args as { definition: { description: string } }).definition.description;

const editors: Editor[] = [
  {
    name: "case",
    method: "saveCase",
    field: "核例说明",
    open: async () =>
      openFromLibrary("核例", (await workspaceBackend.createCase({ name: "亮度检查", description: "" })).name),
    sentText: description,
  },
  {
    name: "scenario",
    method: "saveScenario",
    field: "测试场景说明",
    open: async () =>
      openFromLibrary("测试场景", (await workspaceBackend.createScenario({ name: "亮度验收", description: "" })).name),
    sentText: description,
  },
  {
    name: "project baseline",
    method: "saveProjectBaseline",
    field: "项目基线说明",
    open: async () =>
      openFromLibrary(
        "项目基线",
        (await workspaceBackend.createProjectBaseline({ name: "旗舰项目", description: "" })).name,
      ),
    sentText: description,
  },
  {
    name: "custom operation",
    method: "saveCustomOperation",
    field: "能力说明",
    open: async () => {
      render(<VessamondWorkspace />);
      fireEvent.click(await screen.findByRole("button", { name: "检查能力" }));
      fireEvent.click(await screen.findByRole("button", { name: "新建检查能力" }));
    },
    sentText: description,
  },
  {
    name: "SF library",
    method: "saveSfDefinition",
    field: "SF 名称",
    open: async () => {
      await addSf("显示");
      await openLibrary("SF 库", "SF 库");
      fireEvent.click(await screen.findByRole("button", { name: "编辑 SF" }));
    },
    sentText: (args) => (args as { definition: { name: string } }).definition.name,
  },
  {
    name: "project feature",
    method: "saveProjectFeature",
    field: "特性说明",
    open: async () => {
      await workspaceBackend.createProjectFeature({ name: "双卡" });
      await openLibrary("项目特性", "项目特性");
    },
    sentText: description,
  },
];

describe("editors saving while the user types", () => {
  it.each(editors.map((e) => [e.name, e] as const))(
    "%s: text typed during the save stays, unsaved, and goes with the next save",
    async (_, editor) => {
      await editor.open();
      const field = (await screen.findByLabelText(editor.field)) as HTMLInputElement | HTMLTextAreaElement;
      const save = gate<unknown, unknown>(workspaceBackend as unknown as Record<string, unknown>, editor.method);
      field.focus();
      fireEvent.change(field, { target: { value: "第一版说明" } });
      fireEvent.keyDown(window, { key: "s", ctrlKey: true });
      await waitFor(() => expect(save.sent).toHaveLength(1));
      fireEvent.change(field, { target: { value: "第一版说明，保存中追加" } });
      await act(async () => save.release());
      await screen.findByText(/已保存$/);

      const after = screen.getByLabelText(editor.field) as HTMLInputElement;
      expect(after).toBe(field);
      expect(document.activeElement).toBe(field);
      expect(after.value).toBe("第一版说明，保存中追加");
      expect(screen.getByText("未保存")).toBeTruthy();
      expect(editor.sentText(save.sent[0])).toBe("第一版说明");

      fireEvent.keyDown(window, { key: "s", ctrlKey: true });
      await waitFor(() => expect(save.sent).toHaveLength(2));
      await act(async () => save.release());
      await waitFor(() => expect(screen.queryByText("未保存")).toBeNull());
      expect(editor.sentText(save.sent[1])).toBe("第一版说明，保存中追加");
      expect((screen.getByLabelText(editor.field) as HTMLInputElement).value).toBe("第一版说明，保存中追加");
    },
  );
});

describe("a compatibility rule's reason saved while the user types", () => {
  it("keeps the text typed during the save as the rule's unsaved reason", async () => {
    const left = await workspaceBackend.createProjectFeature({ name: "双卡" });
    const right = await workspaceBackend.createProjectFeature({ name: "eSIM" });
    await workspaceBackend.createCompatibilityRule({
      relation: { type: "project_feature_project_feature", left_feature_key: left.key, right_feature_key: right.key },
      reason: "旧原因",
    });
    render(<VessamondWorkspace />);
    fireEvent.click(await screen.findByRole("button", { name: "项目特性" }));
    const reason = (await screen.findByLabelText("规则原因")) as HTMLTextAreaElement;
    const save = gate<{ rule: { reason: string } }, unknown>(
      workspaceBackend as unknown as Record<string, unknown>,
      "saveCompatibilityRule",
    );
    fireEvent.change(reason, { target: { value: "新原因" } });
    fireEvent.click(screen.getByRole("button", { name: "保存原因" }));
    await waitFor(() => expect(save.sent).toHaveLength(1));
    fireEvent.change(reason, { target: { value: "新原因，补充" } });
    await act(async () => save.release());
    await waitFor(async () =>
      expect((await workspaceBackend.bootstrapWorkspace()).compatibility_rules[0]!.reason).toBe("新原因"),
    );
    await act(async () => {});
    expect((screen.getByLabelText("规则原因") as HTMLTextAreaElement).value).toBe("新原因，补充");
    expect((screen.getByRole("button", { name: "保存原因" }) as HTMLButtonElement).disabled).toBe(false);
  });
});

type Reverting = {
  name: string;
  method: string;
  /** Opens the editor with `field` editable and holding `before`. */
  open: () => Promise<void>;
  field: string;
  revert: () => Promise<void>;
  /** Makes `field` editable again, edits `other` alone and saves. */
  editOther: () => Promise<void>;
  sentText: (args: unknown) => string;
};

const reverting: Reverting[] = [
  {
    name: "SF library 取消编辑",
    method: "saveSfDefinition",
    open: async () => {
      await addSf("影像");
      const [sf] = (await workspaceBackend.bootstrapWorkspace()).sf_definitions;
      await workspaceBackend.saveSfDefinition({ definition: { ...sf!, name: "夜景三" } });
      await openLibrary("SF 库", "SF 库");
      fireEvent.click(await screen.findByRole("button", { name: "编辑 SF" }));
    },
    field: "SF 名称",
    revert: async () => {
      fireEvent.click(screen.getByRole("button", { name: "取消编辑" }));
    },
    editOther: async () => {
      fireEvent.click(screen.getByRole("button", { name: "编辑 SF" }));
      fireEvent.change(screen.getByLabelText("特性层级"), { target: { value: "影像 / 夜景" } });
      fireEvent.click(screen.getByRole("button", { name: "保存修改" }));
    },
    sentText: (args) => (args as { definition: { name: string } }).definition.name,
  },
  {
    name: "case 退出编辑 of a published version",
    method: "saveCase",
    open: async () => {
      const created = await workspaceBackend.createCase({ name: "夜景三", description: "" });
      await workspaceBackend.publishCase({ definition: created, confirmHighRisk: false });
      await openFromLibrary("核例", "夜景三");
      fireEvent.click(await screen.findByRole("button", { name: "编辑" }));
    },
    field: "核例名称",
    revert: async () => {
      fireEvent.click(screen.getByRole("button", { name: "退出编辑" }));
      fireEvent.click(await screen.findByRole("button", { name: "放弃更改" }));
    },
    editOther: async () => {
      fireEvent.change(screen.getByLabelText("核例说明"), { target: { value: "夜间拍摄" } });
      fireEvent.keyDown(window, { key: "s", ctrlKey: true });
    },
    sentText: (args) => (args as { definition: { name: string } }).definition.name,
  },
];

describe("editors reverted while a save runs", () => {
  it.each(reverting.map((e) => [e.name, e] as const))(
    "%s: once the save answers, the page shows what it stored, and the next save keeps it",
    async (_, editor) => {
      await editor.open();
      const field = () => screen.getByLabelText(editor.field) as HTMLInputElement;
      await waitFor(() => expect(field().value).toBe("夜景三"));
      const save = gate<unknown, unknown>(workspaceBackend as unknown as Record<string, unknown>, editor.method);
      fireEvent.change(field(), { target: { value: "夜景四" } });
      fireEvent.keyDown(window, { key: "s", ctrlKey: true });
      await waitFor(() => expect(save.sent).toHaveLength(1));
      await editor.revert();
      await act(async () => save.release());
      await screen.findByText(/已保存$/);
      await waitFor(() => expect(field().value).toBe("夜景四"));
      expect(screen.queryByText("未保存")).toBeNull();

      await editor.editOther();
      await waitFor(() => expect(save.sent).toHaveLength(2));
      await act(async () => save.release());
      expect(editor.sentText(save.sent[1])).toBe("夜景四");
    },
  );
});
