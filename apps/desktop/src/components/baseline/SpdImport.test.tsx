import { act, cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { resetWorkspaceBackendMock } from "../../lib/preview/previewBackend";
import type { SpdImportPreview } from "../../lib/types";
import { workspaceBackend } from "../../lib/workspaceBackend";
import { importNotice } from "../transfer/TransferCenterDialog";
import { WorkspaceFeedbackProvider } from "../feedback/WorkspaceFeedback";
import { SfCatalogSpdImportDialog, SpdImportDialog } from "./SpdImport";

afterEach(() => {
  cleanup();
  resetWorkspaceBackendMock();
  vi.restoreAllMocks();
});

function pick(bytes: Uint8Array<ArrayBuffer> | string, name = "sf.csv", label = "选择 SF SPD CSV") {
  const input = screen.getByLabelText(label) as HTMLInputElement;
  fireEvent.change(input, { target: { files: [new File([bytes], name, { type: "text/csv" })] } });
}

/** A preview of `rows` new SFs, with the market column EU. */
const previewOf = (rows: number): SpdImportPreview => ({
  sha256: `sha-${rows}`,
  total_rows: rows,
  valid_rows: rows,
  market_columns: ["EU"],
  available_market_columns: ["EU"],
  added: rows,
  updated: 0,
  unchanged: 0,
  issues: [],
  sf_conflicts: [],
  compatibility_findings: [],
});

/** Preview answers the test releases per file text; the number of rows is the text's line count. */
function heldPreviews() {
  const release = new Map<string, () => void>();
  const ask = ({ content }: { content: string }) =>
    new Promise<SpdImportPreview>((resolve) =>
      release.set(content, () => resolve(previewOf(content.trim().split("\n").length))),
    );
  const answer = async (content: string) => {
    await waitFor(() => expect(release.has(content)).toBe(true));
    await act(async () => release.get(content)!());
  };
  return { ask, answer };
}

const A_CSV = "SF-000001-000001";
const B_CSV = "SF-000002-000001\nSF-000002-000002";

const dialogs = [
  {
    name: "baseline draft",
    label: "选择 UTF-8 CSV",
    confirmLabel: "确认导入草稿",
    sentName: "b.csv",
    render: () => {
      const previews = heldPreviews();
      vi.spyOn(workspaceBackend, "previewSpdImport").mockImplementation(previews.ask);
      const confirm = vi.spyOn(workspaceBackend, "confirmSpdImport").mockResolvedValue({} as never);
      render(
        <WorkspaceFeedbackProvider>
          <SpdImportDialog baselineId="b1" onClose={vi.fn()} onImported={vi.fn()} />
        </WorkspaceFeedbackProvider>,
      );
      return { previews, sent: () => confirm.mock.calls.map(([{ request }]) => [request.file_name, request.content]) };
    },
  },
  {
    name: "SF library",
    label: "选择 SF SPD CSV",
    confirmLabel: "确认添加到 SF 库",
    sentName: null,
    render: () => {
      const previews = heldPreviews();
      vi.spyOn(workspaceBackend, "previewSfCatalogSpdImport").mockImplementation(previews.ask);
      const confirm = vi.spyOn(workspaceBackend, "confirmSfCatalogSpdImport").mockResolvedValue([]);
      render(
        <WorkspaceFeedbackProvider>
          <SfCatalogSpdImportDialog onClose={vi.fn()} onImported={vi.fn()} />
        </WorkspaceFeedbackProvider>,
      );
      return { previews, sent: () => confirm.mock.calls.map(([{ request }]) => [null, request.content]) };
    },
  },
];

describe.each(dialogs)("SPD import into the $name", (dialog) => {
  const rows = () => within(screen.getByRole("dialog")).queryByText("数据行")?.nextElementSibling?.textContent;
  const confirmButton = () => screen.getByRole("button", { name: dialog.confirmLabel }) as HTMLButtonElement;

  it("shows and confirms only the preview of the file chosen last, whichever answers first", async () => {
    const { previews, sent } = dialog.render();
    pick(A_CSV, "a.csv", dialog.label);
    pick(B_CSV, "b.csv", dialog.label);
    await previews.answer(A_CSV);
    expect(screen.getByText("b.csv")).toBeTruthy();
    expect(rows()).toBeUndefined();
    expect(confirmButton().disabled).toBe(true);
    await previews.answer(B_CSV);
    expect(rows()).toBe("2");
    // The picker names the file; the preview does not name it again.
    expect(screen.getAllByText("b.csv")).toHaveLength(1);
    fireEvent.click(confirmButton());
    await waitFor(() => expect(sent()).toHaveLength(1));
    expect(sent()[0]).toEqual([dialog.sentName, B_CSV]);
  });
});

describe("SF catalogue SPD dialog", () => {
  it("prefixes only the decoder's failure and confirms once the issues are skipped", async () => {
    const imported = vi.fn();
    render(
      <WorkspaceFeedbackProvider>
        <SfCatalogSpdImportDialog onClose={vi.fn()} onImported={imported} />
      </WorkspaceFeedbackProvider>,
    );
    pick(new Uint8Array([0x41, 0xff, 0x0a]));
    expect((await screen.findByRole("alert")).textContent).toMatch(/^只接受有效的 UTF-8 CSV：.+/);

    pick("特性编码,一级特性\nSF-000001-000001,通信\nBAD,影像\n");
    await screen.findByText("必须明确处理的问题");
    expect(screen.queryByRole("alert")).toBeNull();
    const confirm = screen.getByRole("button", { name: "确认添加到 SF 库" }) as HTMLButtonElement;
    expect(confirm.disabled).toBe(true);
    fireEvent.click(screen.getByLabelText("我确认跳过以上 1 个问题项"));
    expect(confirm.disabled).toBe(false);
    fireEvent.click(confirm);
    await waitFor(() => expect(imported).toHaveBeenCalledTimes(1));
    expect(imported.mock.calls[0]![0].map((s: { sf_id: string }) => s.sf_id)).toEqual(["SF-000001-000001"]);
    await screen.findByText("已从 SPD 添加 1 个 SF");
  });
});

describe("transfer import notice", () => {
  const result = {
    cases: 1,
    scenarios: 0,
    project_baselines: 1,
    project_features: 2,
    sf_definitions: 3,
    custom_operations: 0,
    compatibility_rules: 1,
  };
  it("counts on the desktop and says the preview stores nothing", () => {
    expect(importNotice(result, true)).toBe("已导入 8 项内容");
    expect(importNotice(result, false)).not.toMatch(/已导入/);
    expect(importNotice(result, false)).toMatch(/^浏览器预览不会保存导入内容/);
  });
});
