import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { resetWorkspaceBackendMock } from "../../lib/preview/previewBackend";
import type { ProjectBaselineAsset } from "../../lib/types";
import { WorkspaceFeedbackProvider } from "../feedback/WorkspaceFeedback";
import { ProjectBaselineEditor } from "./ProjectBaselineEditor";

afterEach(() => {
  cleanup();
  resetWorkspaceBackendMock();
});

const at = "2026-01-01T00:00:00.000Z";

function asset(): ProjectBaselineAsset {
  const definition = {
    schema_version: 18,
    id: "b1",
    name: "项目 A",
    description: "",
    version: "0.1.0",
    market_property: "ro.qz_build.sw_market",
    variants: [
      { id: "market_1", name: "国内", match_values: ["cn"] },
      { id: "market_2", name: "海外", match_values: [] },
    ],
    features_by_variant: { market_1: ["feature_gone"] },
    sf_assignments: {},
    import_history: [],
    tags: [],
  };
  return {
    id: "b1",
    name: "项目 A",
    description: "",
    status: "draft",
    latest_version: null,
    draft: definition,
    versions: [],
    created_at: at,
    updated_at: at,
  };
}

describe("baseline editor", () => {
  it("moves the feature market to the first remaining market and shows a missing feature", () => {
    render(
      <WorkspaceFeedbackProvider>
        <ProjectBaselineEditor
          asset={asset()}
          projectFeatures={[]}
          sfDefinitions={[]}
          initialSection="features"
          onCreateFeature={vi.fn(async () => {})}
          onBack={vi.fn()}
          onChanged={vi.fn(async () => {})}
          onError={vi.fn()}
        />
      </WorkspaceFeedbackProvider>,
    );
    expect(screen.getByText("设备匹配值：cn")).toBeTruthy();
    expect(screen.getByText("原子特性已缺失")).toBeTruthy();
    fireEvent.click(screen.getByRole("tab", { name: "市场变体" }));
    fireEvent.click(screen.getByLabelText("删除市场 国内"));
    fireEvent.click(screen.getByRole("tab", { name: "项目特性" }));
    expect(screen.getByText("海外 尚未配置特性")).toBeTruthy();
    expect(screen.getByText("设备匹配值：仅支持人工选择")).toBeTruthy();
    fireEvent.click(screen.getByRole("tab", { name: "市场变体" }));
    fireEvent.click(screen.getByLabelText("删除市场 海外"));
    fireEvent.click(screen.getByRole("tab", { name: "项目特性" }));
    expect(screen.getAllByText("尚未配置市场").length).toBeGreaterThan(0);
    expect(screen.getByText("未保存")).toBeTruthy();
  });
});
