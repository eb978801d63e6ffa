import { cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { resetWorkspaceBackendMock } from "../lib/preview/previewBackend";
import { workspaceBackend } from "../lib/workspaceBackend";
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

async function publishProjectScenario(): Promise<string> {
  const content = "特性编码,一级特性,OP\nSF-000001-000001,显示,支持\n";
  const spd = await workspaceBackend.previewSfCatalogSpdImport({ content });
  await workspaceBackend.confirmSfCatalogSpdImport({
    request: { content, skip_invalid: false, expected_sha256: spd.sha256, sf_conflict_resolutions: {} },
  });
  const definition = await workspaceBackend.createCase({ name: "亮度检查", description: "" });
  definition.sf_coverage = [{ sf_id: "SF-000001-000001", target: "supported" }];
  definition.version = "1.0.0";
  await workspaceBackend.publishCase({ definition, confirmHighRisk: false });
  const scenario = await workspaceBackend.createScenario({ name: "亮度验收", description: "" });
  scenario.graph.nodes.push({
    id: "brightness",
    title: "亮度人工确认",
    kind: {
      type: "case_call",
      case_ref: { case_id: definition.id, version: definition.version },
      instance_id: "brightness",
      inputs: {},
      sf_checks: [{ sf_id: "SF-000001-000001", target: "supported" }],
    },
  });
  scenario.graph.edges.push({ from: "start", to: "brightness", branch: null });
  scenario.version = "1.0.0";
  await workspaceBackend.publishScenario({ definition: scenario });
  return scenario.id;
}

function railCurrent(name: string): string | null {
  return screen.getByRole("button", { name }).getAttribute("aria-current");
}

async function openEditor(rail: string, name: string): Promise<void> {
  render(<VessamondWorkspace />);
  fireEvent.click(await screen.findByRole("button", { name: rail }));
  fireEvent.click(await screen.findByRole("button", { name: `打开编辑器：${name}` }));
}

describe("workspace window wiring", () => {
  it("offers the empty run area's scenario actions", async () => {
    render(<VessamondWorkspace />);
    fireEvent.click(await screen.findByRole("button", { name: "查看测试场景" }));
    await screen.findByRole("heading", { level: 1, name: "测试场景" });
    expect(railCurrent("测试场景")).toBe("location");

    fireEvent.click(screen.getByRole("button", { name: "运行" }));
    fireEvent.click(await screen.findByRole("button", { name: "新建测试场景" }));
    expect(((await screen.findByLabelText("测试场景名称")) as HTMLInputElement).value).toBe("未命名测试场景");
    expect(railCurrent("测试场景")).toBe("location");
    expect((await workspaceBackend.bootstrapWorkspace()).scenarios.map((s) => s.name)).toEqual(["未命名测试场景"]);
  });

  it("opens the scenario library from the records page", async () => {
    render(<VessamondWorkspace />);
    fireEvent.click(await screen.findByRole("button", { name: "记录" }));
    await screen.findByText("暂无未归档会话");
    fireEvent.click(screen.getByRole("button", { name: "发起新会话" }));
    await screen.findByRole("heading", { level: 1, name: "测试场景" });
    expect(railCurrent("测试场景")).toBe("location");
    expect(railCurrent("记录")).toBeNull();
  });

  it("creates a project from a run that needs one and opens its editor", async () => {
    await publishProjectScenario();
    render(<VessamondWorkspace />);
    fireEvent.click(await screen.findByRole("button", { name: "新建项目" }));
    await waitFor(() => expect(railCurrent("项目基线")).toBe("location"));
    const baselines = (await workspaceBackend.bootstrapWorkspace()).project_baselines;
    expect(baselines.map((b) => b.name)).toEqual(["未命名项目基线"]);
    await waitFor(() => expect(screen.queryByText("正在加载基线详情…")).toBeNull());
    expect(screen.queryByRole("heading", { level: 1, name: "项目基线" })).toBeNull();
  });

  it("keeps a created case's library in the rail and returns along the trail", async () => {
    const scenario = await workspaceBackend.createScenario({ name: "亮度验收", description: "" });
    await openEditor("测试场景", scenario.name);
    fireEvent.click(await screen.findByRole("button", { name: "新建核例" }));

    await screen.findByLabelText("核例名称");
    expect(railCurrent("核例")).toBe("location");
    expect(railCurrent("测试场景")).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "返回" }));
    expect(((await screen.findByLabelText("测试场景名称")) as HTMLInputElement).value).toBe("亮度验收");
    expect(railCurrent("测试场景")).toBe("location");

    // The rail entry of the original library drops the created case and its trail.
    fireEvent.click(screen.getByRole("button", { name: "新建核例" }));
    await screen.findByLabelText("核例名称");
    fireEvent.click(screen.getByRole("button", { name: "测试场景" }));
    await screen.findByRole("heading", { level: 1, name: "测试场景" });
    expect(screen.queryByLabelText("核例名称")).toBeNull();

    fireEvent.click(screen.getByRole("button", { name: "核例" }));
    const [created] = await screen.findAllByRole("button", { name: "打开编辑器：未命名核例" });
    fireEvent.click(created!);
    await screen.findByLabelText("核例名称");
    fireEvent.click(screen.getByRole("button", { name: "返回" }));
    await screen.findByRole("heading", { level: 1, name: "核例" });
    expect(screen.queryByLabelText("测试场景名称")).toBeNull();
  });

  it("returns from a feature created in a baseline to that baseline's section", async () => {
    const baseline = await workspaceBackend.createProjectBaseline({ name: "旗舰项目", description: "" });
    await openEditor("项目基线", baseline.name);
    fireEvent.click(await screen.findByRole("tab", { name: "项目特性" }));
    fireEvent.click(await screen.findByRole("button", { name: "新建项目特性" }));

    const back = await screen.findByRole("button", { name: "返回来源" });
    expect(railCurrent("项目特性")).toBe("location");
    fireEvent.click(back);
    expect((await screen.findByRole("tab", { name: "项目特性" })).getAttribute("aria-selected")).toBe("true");
    expect(railCurrent("项目基线")).toBe("location");
    expect(railCurrent("项目特性")).toBeNull();
  });
});
