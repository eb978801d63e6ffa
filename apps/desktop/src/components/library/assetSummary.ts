// What the library pages show of a versioned asset: its SF ids, a summary of its content and its version.

import { perList } from "../../lib/perList";
import type { CaseAsset, ProjectBaselineAsset, ScenarioAsset } from "../../lib/types";

export type LibraryAsset = CaseAsset | ScenarioAsset | ProjectBaselineAsset;

export const STATUS_LABELS: Record<string, string> = { draft: "草稿", published: "已发布", archived: "已归档" };

/** The SF ids of an asset's draft, else of its newest version; made once per asset, a search reads them at every keystroke. */
export const assetSfIds: (asset: LibraryAsset) => string[] = perList((asset) => {
  const content = (asset.draft ?? null) as Record<string, unknown> | null;
  const newest = asset.versions[0] as Record<string, unknown> | undefined;
  const fromDefinition = (d: Record<string, unknown> | null | undefined): string[] | null => {
    if (!d) return null;
    if (d.sf_assignments && typeof d.sf_assignments === "object") return Object.keys(d.sf_assignments as object);
    if (Array.isArray(d.sf_coverage)) return (d.sf_coverage as { sf_id: string }[]).map((c) => c.sf_id);
    return [];
  };
  const draftIds = fromDefinition(content);
  if (draftIds) return draftIds;
  if (!newest) return [];
  return fromDefinition((newest.case_definition ?? newest.baseline ?? null) as Record<string, unknown> | null) ?? [];
});

interface SummaryRow {
  title: string;
  detail: string;
  meta: string;
}

export function assetSummary(asset: LibraryAsset): {
  kind: string;
  heading: string;
  primary: string;
  secondary: string;
  rows: SummaryRow[];
} {
  const newest = asset.versions[0] as Record<string, unknown> | undefined;
  const draft = asset.draft as Record<string, unknown> | null;
  if (newest?.case_definition || (draft && "outputs" in draft)) {
    const def = (draft ?? newest!.case_definition) as CaseAsset["versions"][number]["case_definition"];
    const rows = def.graph.nodes
      .filter((n) => n.kind.type !== "start" && n.kind.type !== "conclusion")
      .map((n) => ({
        title: n.title,
        detail:
          n.kind.type === "operation"
            ? n.kind.operation.operation_id
            : n.kind.type === "condition"
              ? "判断业务预期"
              : n.kind.type === "wait"
                ? `等待 ${n.kind.duration_ms} ms`
                : n.kind.type,
        meta: n.kind.type === "condition" ? "判断" : "步骤",
      }));
    const conditions = def.graph.nodes.filter((n) => n.kind.type === "condition").length;
    return {
      kind: "核例",
      heading: "逻辑摘要",
      primary: `${rows.length} 个步骤`,
      secondary: `${conditions} 个判断`,
      rows: rows.length > 0 ? rows : [{ title: "尚未添加步骤", detail: "打开编辑器开始组织检查逻辑", meta: "草稿" }],
    };
  }
  if (newest?.scenario || (draft && "graph" in draft && !("sf_assignments" in draft))) {
    const def = (draft ?? newest!.scenario) as ScenarioAsset["versions"][number]["scenario"];
    const calls = def.graph.nodes.filter((n) => n.kind.type === "case_call");
    return {
      kind: "测试场景",
      heading: "执行顺序",
      primary: `${calls.length} 个核例`,
      secondary: "固定版本",
      rows:
        calls.length > 0
          ? calls.map((n) => ({
              title: n.title,
              detail: `固定版本 ${n.kind.type === "case_call" ? n.kind.case_ref.version : ""}`,
              meta: "顺序执行",
            }))
          : [{ title: "尚未添加核例", detail: "场景只能引用已发布的核例", meta: "空场景" }],
    };
  }
  const def = (draft ?? newest?.baseline ?? null) as {
    variants?: unknown[];
    features_by_variant?: Record<string, string[]>;
    sf_assignments?: Record<string, unknown>;
    market_property?: string;
  } | null;
  const variants = def?.variants?.length ?? 0;
  const sf = Object.keys(def?.sf_assignments ?? {}).length;
  const features = new Set(Object.values(def?.features_by_variant ?? {}).flat()).size;
  return {
    kind: "项目基线",
    heading: "基线内容",
    primary: `${variants} 个市场`,
    secondary: `${sf} 个 SF`,
    rows: [
      { title: "市场变体", detail: def ? `${def.market_property ?? ""} · 唯一匹配` : "未配置", meta: `${variants} 项` },
      { title: "项目特性", detail: "按市场配置的原子特性", meta: `${features} 项` },
      { title: "SF 支持", detail: "支持 / 不支持 / 未配置", meta: `${sf} 项` },
      { title: "SPD 测试", detail: "筛选 SF 后预检、运行或组装场景", meta: "统一入口" },
    ],
  };
}

export function versionText(asset: LibraryAsset): string {
  const version = asset.latest_version ?? (asset.draft as { version?: string } | null)?.version ?? "草稿";
  return `${version} · ${asset.versions.length} 个已发布版本`;
}
