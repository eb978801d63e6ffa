import { cleanup, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { TestWorkspace } from "../test/workspace";
import { NAVIGATION_COLLAPSED_WIDTH, NAVIGATION_DEFAULT_WIDTH } from "../lib/navigationWidth";
import { WorkspaceRail } from "./WorkspaceRail";

afterEach(cleanup);

const ITEMS = ["运行", "记录", "核例", "测试场景", "项目基线", "项目特性", "SF 库", "检查能力"];
const ignore = () => {};

function rail(navWidth: number) {
  render(
    <TestWorkspace>
      <WorkspaceRail
        navWidth={navWidth}
        area="run"
        library="cases"
        unarchived={0}
        onResize={ignore}
        onNavigate={ignore}
        onOpenLibrary={ignore}
        onOpenSettings={ignore}
        onOpenTransfer={ignore}
        onRefreshDevices={ignore}
      />
    </TestWorkspace>,
  );
}

describe("the workspace rail", () => {
  it.each([
    ["expanded", NAVIGATION_DEFAULT_WIDTH, null],
    ["collapsed", NAVIGATION_COLLAPSED_WIDTH, "label"],
  ])("%s: a hover title only where the label is not shown", (_, width, title) => {
    rail(width);
    for (const name of ITEMS) {
      const item = screen.getByRole("button", { name });
      expect(item.getAttribute("title")).toBe(title === null ? null : name);
    }
  });
});
