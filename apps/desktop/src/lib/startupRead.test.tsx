import { cleanup, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { VessamondWorkspace } from "../components/VessamondWorkspace";
import { workspaceSnapshot } from "../test/fixtures";
import { installShell, removeShell, type ShellCall } from "../test/fakeShell";
import { startWorkspaceRead, takeStartedRead } from "./startupRead";

afterEach(() => {
  cleanup();
  takeStartedRead();
  removeShell();
});

const reads = (calls: ShellCall[]) => calls.filter((c) => c.cmd === "bootstrap_workspace").length;

describe("the workspace read sent at start", () => {
  it("goes out once, in the shell's workspace window only", () => {
    for (const [search, shell, sent] of [
      ["", true, 1],
      ["?surface=script-editor&session=s1", true, 0],
      ["", false, 0],
    ] as const) {
      const calls = shell ? installShell() : [];
      if (!shell) removeShell();
      startWorkspaceRead(search);
      expect(reads(calls), search).toBe(sent);
      expect(takeStartedRead() !== null, search).toBe(sent === 1);
      expect(takeStartedRead()).toBeNull();
    }
  });

  it("is what the window shows first, without asking again", async () => {
    const calls = installShell((call) =>
      call.cmd === "bootstrap_workspace" ? { ok: true, value: workspaceSnapshot() } : { ok: true, value: null },
    );
    startWorkspaceRead("");
    render(<VessamondWorkspace />);
    expect(await screen.findByText("还没有可运行的内容")).toBeTruthy();
    expect(reads(calls)).toBe(1);
  });
});
