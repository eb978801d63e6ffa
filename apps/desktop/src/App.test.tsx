import { cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { App } from "./App";
import { scriptEditorChannelName, type ScriptEditorWindowMessage } from "./lib/script/scriptEditorWindows";
import { surfaceFromQuery } from "./lib/surface";

afterEach(cleanup);

describe("surface", () => {
  it.each([
    ["", { kind: "workspace" }],
    ["?surface=script-editor", { kind: "workspace" }],
    ["?surface=script-editor&session=", { kind: "workspace" }],
    ["?surface=other&session=s1", { kind: "workspace" }],
    ["?surface=script-editor&session=s1", { kind: "script-editor", session: "s1" }],
  ])("query %j", (search, expected) => {
    expect(surfaceFromQuery(search)).toEqual(expected);
  });

  it("shows the workspace when the script editor has no session", async () => {
    render(<App search="?surface=script-editor" />);
    expect(screen.getByText("正在初始化工作区…")).toBeTruthy();
    expect(await screen.findByRole("navigation", { name: "工作区导航" })).toBeTruthy();
  });

  it("loads the script editor on demand behind a loading panel", async () => {
    const { container } = render(<App search="?surface=script-editor&session=abc" />);
    expect(screen.getByText("正在载入脚本编辑器…").className).toBe("script-editor-window-loading");
    await waitFor(() => expect(container.querySelector(".script-editor-window[data-session='abc']")).not.toBeNull());
    expect(screen.getByText("正在载入脚本编辑器…")).toBeTruthy();
  });

  it("asks for its document over the session channel and sends the applied script back", async () => {
    const channel = new BroadcastChannel(scriptEditorChannelName("s2"));
    const received: ScriptEditorWindowMessage[] = [];
    channel.onmessage = (event: MessageEvent<ScriptEditorWindowMessage>) => {
      received.push(event.data);
      if (event.data.type === "ready") {
        channel.postMessage({
          type: "initialize",
          document: { content: "echo hi\n", fileName: "probe.sh", interpreter: "shell", disabled: false },
        });
      }
    };
    try {
      render(<App search="?surface=script-editor&session=s2" />);
      expect(await screen.findByText("独立脚本编辑器")).toBeTruthy();
      expect(screen.getAllByText("probe.sh").length).toBeGreaterThan(0);
      fireEvent.change(screen.getByLabelText("脚本内容"), { target: { value: "echo changed\n" } });
      fireEvent.click(screen.getByRole("button", { name: "应用更改" }));
      await waitFor(() => expect(received.some((m) => m.type === "apply")).toBe(true));
      const apply = received.find((m) => m.type === "apply");
      expect(apply?.type === "apply" && apply.document.content).toBe("echo changed\n");
      expect(screen.getByRole("button", { name: "正在应用…" })).toBeTruthy();
    } finally {
      channel.close();
    }
  });
});
