import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { resetWorkspaceBackendMock } from "../lib/preview/previewBackend";
import { VessamondWorkspace } from "./VessamondWorkspace";

afterEach(() => {
  cleanup();
  resetWorkspaceBackendMock();
  vi.restoreAllMocks();
});

describe("workspace window", () => {
  it("changes area where scrollTo answers a promise, as Chromium's does", async () => {
    vi.spyOn(HTMLElement.prototype, "scrollTo").mockImplementation(() => Promise.resolve() as unknown as void);
    render(<VessamondWorkspace />);
    fireEvent.click(await screen.findByRole("button", { name: "核例" }));
    await screen.findByRole("button", { name: "新建核例" });
    fireEvent.click(screen.getByRole("button", { name: "运行" }));
    expect(await screen.findByText("还没有可运行的内容")).toBeTruthy();
  });
});
