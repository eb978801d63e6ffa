import { cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { resetWorkspaceBackendMock } from "../../lib/preview/previewBackend";
import { importNotice } from "../transfer/TransferCenterDialog";
import { WorkspaceFeedbackProvider } from "../feedback/WorkspaceFeedback";
import { SfCatalogSpdImportDialog } from "./SpdImport";

afterEach(() => {
  cleanup();
  resetWorkspaceBackendMock();
});

function pick(bytes: Uint8Array<ArrayBuffer> | string, name = "sf.csv") {
  const input = screen.getByLabelText("选择 SF SPD CSV") as HTMLInputElement;
  fireEvent.change(input, { target: { files: [new File([bytes], name, { type: "text/csv" })] } });
}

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
