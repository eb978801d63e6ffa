import { cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { useState } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { workspaceBackend } from "../../lib/workspaceBackend";
import { execution, sfDefinition, workspaceSnapshot } from "../../test/fixtures";
import { TestWorkspace } from "../../test/workspace";
import { newCaseDefinition } from "../../lib/preview/previewBackend";
import type { CaseSfCoverage, ProjectBaselineAsset } from "../../lib/types";
import { CaseVerificationPanel } from "./CaseVerificationPanel";
import { CaseSfCoverageEditor } from "./SfControls";

afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
  vi.unstubAllGlobals();
});

const sf = sfDefinition;
const library = [
  sf("SF-2", "Wi-Fi 开关", ["连接", "无线局域网"]),
  sf("SF-1", "蓝牙开关", ["连接", "蓝牙"]),
  sf("SF-3", "亮度", []),
];

let latest: CaseSfCoverage[] = [];
function CoverageHarness(props: { initial: CaseSfCoverage[] }) {
  const [coverage, setCoverage] = useState(props.initial);
  latest = coverage;
  return <CaseSfCoverageEditor coverage={coverage} definitions={library} editable onChange={setCoverage} />;
}

describe("SF coverage and the SF picker", () => {
  it("keeps covered targets, adds new ids expecting the runtime value, sorted, and filters by path", () => {
    render(<CoverageHarness initial={[{ sf_id: "SF-3", target: "unsupported" }]} />);
    fireEvent.click(screen.getByRole("button", { name: /关联 SF/ }));
    fireEvent.click(screen.getByRole("button", { name: "选择 SF" }));
    expect(screen.getByText("关联核例 SF")).toBeTruthy();
    fireEvent.change(screen.getByPlaceholderText("搜索 SF ID、名称或特性层级"), { target: { value: "连接" } });
    expect(screen.getAllByRole("checkbox")).toHaveLength(2);
    fireEvent.click(screen.getByRole("button", { name: "全选当前结果" }));
    expect(screen.getByRole("button", { name: "取消当前结果" })).toBeTruthy();
    // The choice of SF-3, hidden by the filter, survives.
    expect(screen.getByText("已选择 3 项")).toBeTruthy();
    fireEvent.change(screen.getByPlaceholderText("搜索 SF ID、名称或特性层级"), { target: { value: "不存在" } });
    expect(screen.getByText("没有匹配的 SF")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "确认选择" }));
    expect(latest).toEqual([
      { sf_id: "SF-1", target: "runtime_expected" },
      { sf_id: "SF-2", target: "runtime_expected" },
      { sf_id: "SF-3", target: "unsupported" },
    ]);
    expect(screen.getByText("连接 / 蓝牙", { exact: false })).toBeTruthy();
    expect(screen.getByText("未配置特性层级", { exact: false })).toBeTruthy();
    expect(screen.getByText("+1")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "移除 SF-1" }));
    expect(latest.map((c) => c.sf_id)).toEqual(["SF-2", "SF-3"]);
    expect(screen.queryByText("+1")).toBeNull();
  });
});

function baseline(assigned: string[]): ProjectBaselineAsset {
  const definition = {
    schema_version: 1,
    id: "b1",
    name: "旗舰项目",
    description: "",
    version: "1.0.0",
    market_property: "ro.product.market",
    variants: [{ id: "cn", name: "中国", match_values: ["CN"] }],
    features_by_variant: {},
    sf_assignments: Object.fromEntries(assigned.map((id) => [id, { state: "supported" }])),
    import_history: [],
    tags: [],
  } as unknown as ProjectBaselineAsset["versions"][number]["baseline"];
  return {
    id: "b1",
    name: "旗舰项目",
    description: "",
    status: "published",
    latest_version: "1.0.0",
    draft: null,
    versions: [
      {
        schema_version: 1,
        baseline: definition,
        sf_definitions: {},
        compatibility_review: {} as never,
        published_at: "",
      },
    ],
    created_at: "",
    updated_at: "",
  };
}

describe("verification controls", () => {
  function renderPanel(baselines: ProjectBaselineAsset[]) {
    const definition = {
      ...newCaseDefinition("c", ""),
      sf_coverage: [{ sf_id: "SF-1", target: "runtime_expected" as const }],
    };
    render(
      <TestWorkspace workspace={workspaceSnapshot({ project_baselines: baselines })}>
        <CaseVerificationPanel definition={definition} highRisk={false} />
      </TestWorkspace>,
    );
  }

  it("offers only baselines assigning every covered SF, and asks for a market without a device", () => {
    renderPanel([baseline(["SF-2"])]);
    expect((screen.getByRole("combobox", { name: "项目（可选）" }) as HTMLButtonElement).disabled).toBe(true);
    expect(screen.getByText("未选择项目时，只验证核例本身是否 PASS，不核对关联 SF 的项目预期。")).toBeTruthy();
    cleanup();

    renderPanel([baseline(["SF-1"])]);
    fireEvent.click(screen.getByRole("combobox", { name: "项目（可选）" }));
    fireEvent.click(screen.getByRole("option", { name: "旗舰项目 · 1.0.0" }));
    const start = screen.getAllByRole("button", { name: "运行验证" }).at(-1) as HTMLButtonElement;
    expect(start.disabled).toBe(true);
    expect(screen.getByText("请连接 Android 设备自动识别市场，或人工选择市场。")).toBeTruthy();
    fireEvent.click(screen.getByRole("combobox", { name: "市场识别" }));
    fireEvent.click(screen.getByRole("option", { name: "人工选择：中国" }));
    expect(start.disabled).toBe(false);
  });
});

describe("verification run", () => {
  it("asks once per missing feature, previews twice, and shows the manual task panel for a waiting run", async () => {
    const plan = {
      request_id: "r1",
      plan_hash: "h1",
      required_feature_keys: [],
      feature_context: null,
      compatibility_audit: execution().compatibility_audit,
    };
    const preview = vi
      .spyOn(workspaceBackend, "previewCaseRun")
      .mockResolvedValueOnce({ ...plan, missing_feature_keys: ["feature_a", "feature_b"] } as never)
      .mockResolvedValueOnce({ ...plan, missing_feature_keys: [] } as never);
    const asked = vi.fn<(text: string) => boolean>().mockReturnValueOnce(true).mockReturnValueOnce(false);
    vi.stubGlobal("confirm", asked);
    const execute = vi
      .spyOn(workspaceBackend, "executeCase")
      .mockResolvedValue(execution({ status: "running" }) as never);
    vi.spyOn(workspaceBackend, "getExecution").mockResolvedValue(execution({ status: "waiting_manual" }) as never);
    const changed = vi.fn(async () => workspaceSnapshot());
    render(
      <TestWorkspace refresh={changed}>
        <CaseVerificationPanel definition={newCaseDefinition("c", "")} highRisk={false} />
      </TestWorkspace>,
    );
    fireEvent.change(screen.getByLabelText("操作人（可选）"), { target: { value: "  张工 " } });
    fireEvent.click(screen.getByRole("button", { name: "运行验证" }));
    await waitFor(() => expect(screen.getByText("人工任务已经处理")).toBeTruthy(), { timeout: 5000 });
    expect(asked.mock.calls.map((c) => c[0])).toEqual([
      "本次运行是否具备项目特性 feature_a？\n\n确定：具备；取消：不具备。",
      "本次运行是否具备项目特性 feature_b？\n\n确定：具备；取消：不具备。",
    ]);
    expect(preview).toHaveBeenCalledTimes(2);
    expect(preview.mock.calls[0]![0].manualFeatureValues).toEqual({});
    expect(preview.mock.calls[1]![0].manualFeatureValues).toEqual({ feature_a: true, feature_b: false });
    expect(execute.mock.calls[0]![0]).toMatchObject({ operator: "张工", expectedPlanHash: "h1", requestId: "r1" });
    expect(screen.getByText("单核例正在等待人工任务")).toBeTruthy();
    expect(screen.queryByText("本次尝试执行")).toBeNull();
    expect(changed).toHaveBeenCalled();
  });
});
