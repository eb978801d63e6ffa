import { cleanup, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { App } from "./App";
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
    expect(await screen.findByText("脚本编辑器")).toBeTruthy();
    expect(container.querySelector("[data-session='abc']")).not.toBeNull();
  });
});
