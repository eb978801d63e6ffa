import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import type { AiSettingsView } from "../../lib/types";
import { workspaceBackend } from "../../lib/workspaceBackend";
import { TestWorkspace } from "../../test/workspace";
import { AiCaseGenerator } from "./AiCaseGenerator";

afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

describe("AI generator dialog", () => {
  it("keeps settings typed before the stored ones arrive", async () => {
    let answer!: (view: AiSettingsView) => void;
    vi.spyOn(workspaceBackend, "getAiSettings").mockReturnValue(new Promise((resolve) => (answer = resolve)));
    render(
      <TestWorkspace>
        <AiCaseGenerator onCancel={vi.fn()} onSaved={vi.fn()} />
      </TestWorkspace>,
    );
    const baseUrl = screen.getByLabelText("Base URL") as HTMLInputElement;
    fireEvent.change(baseUrl, { target: { value: "http://127.0.0.1:8080/v1" } });
    await act(async () =>
      answer({ provider: "open_ai_compatible", base_url: "https://api.openai.com/v1", model: "", has_api_key: false }),
    );
    expect(baseUrl.value).toBe("http://127.0.0.1:8080/v1");
  });

  it("shows the stored settings when nothing was typed", async () => {
    vi.spyOn(workspaceBackend, "getAiSettings").mockResolvedValue({
      provider: "open_ai_compatible",
      base_url: "https://ai.example/v1",
      model: "m1",
      has_api_key: true,
    });
    render(
      <TestWorkspace>
        <AiCaseGenerator onCancel={vi.fn()} onSaved={vi.fn()} />
      </TestWorkspace>,
    );
    expect(await screen.findByText("密钥已保存到本机")).toBeTruthy();
    expect((screen.getByLabelText("Base URL") as HTMLInputElement).value).toBe("https://ai.example/v1");
  });
});
