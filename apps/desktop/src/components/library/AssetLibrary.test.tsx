import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { newCaseDefinition } from "../../lib/preview/previewBackend";
import type { CaseAsset } from "../../lib/types";
import { sfDefinition } from "../../test/fixtures";
import { WorkspaceFeedbackProvider } from "../feedback/WorkspaceFeedback";
import { AssetLibrary, assetSummary, type LibraryAsset } from "./AssetLibrary";

afterEach(cleanup);

const sf = (sf_id: string, feature_path: string[]) => sfDefinition(sf_id, sf_id, feature_path);
const library = [sf("SF-BT", ["连接", "蓝牙"]), sf("SF-WIFI", ["连接", "无线局域网"]), sf("SF-LCD", ["显示"])];

function draftCase(id: string, name: string, sfIds: string[]): CaseAsset {
  const draft = {
    ...newCaseDefinition(name, "", id),
    sf_coverage: sfIds.map((sf_id) => ({ sf_id, target: "runtime_expected" as const })),
  };
  return {
    id,
    name,
    description: "",
    status: "draft",
    latest_version: null,
    draft,
    versions: [],
    created_at: "",
    updated_at: "",
  };
}

const cases = [
  draftCase("a", "蓝牙检查", ["SF-BT"]),
  draftCase("b", "无线检查", ["SF-WIFI"]),
  draftCase("c", "屏幕检查", ["SF-LCD"]),
  draftCase("d", "独立检查", []),
];

function choose(name: string, option: string) {
  fireEvent.click(screen.getByRole("combobox", { name }));
  fireEvent.click(screen.getByRole("option", { name: option }));
}

const listed = () =>
  screen
    .getAllByRole("checkbox", { name: /^选择核例：/ })
    .map((c) => c.getAttribute("aria-label")!.slice("选择核例：".length));

describe("case library SF filters", () => {
  it("narrows by feature levels and switches the scope to linked SFs when a level is chosen", () => {
    render(
      <WorkspaceFeedbackProvider>
        <AssetLibrary
          title="核例库"
          description=""
          assets={cases}
          sfDefinitions={library}
          onOpen={() => undefined}
          onCreate={async () => undefined}
          onDeleteMany={async () => undefined}
        />
      </WorkspaceFeedbackProvider>,
    );
    fireEvent.click(screen.getByRole("button", { name: "未关联" }));
    expect(listed()).toEqual(["独立检查"]);
    fireEvent.click(screen.getByRole("button", { name: "特性" }));
    expect(screen.queryByRole("combobox", { name: "第 2 级" })).toBeNull();
    choose("第 1 级", "连接");
    expect(screen.getByRole("button", { name: "关联 SF" }).getAttribute("aria-pressed")).toBe("true");
    expect(listed()).toEqual(["蓝牙检查", "无线检查"]);
    choose("第 2 级", "蓝牙");
    expect(listed()).toEqual(["蓝牙检查"]);
    expect(screen.getByRole("button", { name: "特性 2" })).toBeTruthy();
    choose("第 1 级", "全部");
    expect(listed()).toEqual(["蓝牙检查", "无线检查", "屏幕检查"]);
    fireEvent.change(screen.getByLabelText("搜索核例库"), { target: { value: "显示" } });
    expect(listed()).toEqual(["屏幕检查"]);
  });
});

describe("baseline summary", () => {
  it("counts distinct feature keys over every market", () => {
    const draft = {
      schema_version: 18,
      id: "bl",
      name: "基线",
      description: "",
      version: "0.1.0",
      market_property: "ro.product.locale",
      variants: [
        { id: "cn", name: "中国", match_values: ["zh-CN"] },
        { id: "eu", name: "欧洲", match_values: ["en-GB"] },
      ],
      features_by_variant: { cn: ["NFC", "ESIM"], eu: ["NFC"] },
      sf_assignments: {},
      import_history: [],
      tags: [],
    };
    const asset = {
      id: "bl",
      name: "基线",
      description: "",
      status: "draft",
      latest_version: null,
      draft,
      versions: [],
      created_at: "",
      updated_at: "",
    };
    const summary = assetSummary(asset as unknown as LibraryAsset);
    expect(summary.primary).toBe("2 个市场");
    expect(summary.rows.find((row) => row.title === "项目特性")?.meta).toBe("2 项");
  });
});

describe("a long library", () => {
  it("builds a window of its cards, keeps the active one built, and clips long descriptions", () => {
    const many = Array.from({ length: 400 }, (_, i) => ({
      ...draftCase(`id-${i}`, `核例 ${i}`, []),
      description: "说明".repeat(1000),
    }));
    render(
      <WorkspaceFeedbackProvider>
        <AssetLibrary
          title="核例库"
          description=""
          assets={many}
          onOpen={() => undefined}
          onCreate={async () => undefined}
          onDeleteMany={async () => undefined}
        />
      </WorkspaceFeedbackProvider>,
    );
    expect(listed().length).toBeLessThan(60);
    expect(listed()[0]).toBe("核例 0");
    // The search narrows to one card far down the list; it is built and shown active.
    fireEvent.change(screen.getByLabelText("筛选资料库"), { target: { value: "核例 399" } });
    expect(listed()).toEqual(["核例 399"]);
    fireEvent.change(screen.getByLabelText("筛选资料库"), { target: { value: "" } });
    expect(listed()).toContain("核例 0");
    const card = screen.getByRole("checkbox", { name: "选择核例：核例 0" }).closest(".library-card")!;
    expect(card.textContent!.length).toBeLessThan(400);
  });
});

describe("an asset of many SFs", () => {
  it("shows one chip per SF id, in order, building the blocks after the first as they come near the view", () => {
    const watched: { element: Element; report: IntersectionObserverCallback }[] = [];
    const Real = globalThis.IntersectionObserver;
    globalThis.IntersectionObserver = class {
      constructor(private readonly report: IntersectionObserverCallback) {}
      observe(element: Element) {
        watched.push({ element, report: this.report });
      }
      disconnect() {}
    } as unknown as typeof IntersectionObserver;
    try {
      const ids = Array.from({ length: 250 }, (_, i) => `SF-${String(i).padStart(4, "0")}`);
      render(
        <WorkspaceFeedbackProvider>
          <AssetLibrary
            title="核例库"
            description=""
            assets={[draftCase("wide", "宽覆盖核例", ids)]}
            sfDefinitions={[]}
            onOpen={() => undefined}
            onCreate={async () => undefined}
          />
        </WorkspaceFeedbackProvider>,
      );
      const chips = () => [...document.querySelectorAll(".library-sf .pill")].map((chip) => chip.textContent);
      expect(chips()).toEqual(ids.slice(0, 120));
      expect(watched).toHaveLength(2);
      act(() => {
        for (const { element, report } of watched) {
          report([{ isIntersecting: true, target: element } as IntersectionObserverEntry], {} as IntersectionObserver);
        }
      });
      expect(chips()).toEqual(ids);
    } finally {
      globalThis.IntersectionObserver = Real;
    }
  });
});
