// Check-list pickers of the baseline editor: project features of one market, project SFs.

import { Search } from "lucide-react";
import { useMemo, useState } from "react";
import { withIds } from "../../lib/sets";
import type { ProjectFeatureSpec, SfDefinition } from "../../lib/types";
import { DialogActions, DialogFrame } from "./DialogFrame";

interface PickerItem {
  id: string;
  title: string;
  detail: string;
  texts: string[];
}

function ChecklistPicker(props: {
  eyebrow: string;
  title: string;
  text: string;
  closeLabel: string;
  placeholder: string;
  searchLabel: string;
  items: PickerItem[];
  chosen: string[];
  empty: [string, string];
  onClose: () => void;
  onConfirm: (ids: string[]) => void;
}) {
  const [query, setQuery] = useState("");
  const [chosen, setChosen] = useState(() => new Set(props.chosen));
  const q = query.trim().toLowerCase();
  const visible = useMemo(() => props.items.filter((i) => !q || i.texts.some((t) => t.toLowerCase().includes(q))), [props.items, q]);
  const allVisible = visible.length > 0 && visible.every((i) => chosen.has(i.id));
  const toggle = (id: string, on: boolean) => setChosen((current) => withIds(current, [id], on));
  return (
    <DialogFrame
      eyebrow={props.eyebrow}
      title={props.title}
      text={props.text}
      closeLabel={props.closeLabel}
      onClose={props.onClose}
      className="checklist-picker"
      footer={
        <DialogActions note={`已选择 ${chosen.size} 项`} confirmLabel="确认选择" disabled={false} onCancel={props.onClose} onConfirm={() => props.onConfirm([...chosen].sort())} />
      }
    >
      <div className="picker-bar">
        <label className="workspace-search">
          <Search size={16} aria-hidden="true" />
          <input autoFocus type="search" aria-label={props.searchLabel} placeholder={props.placeholder} value={query} onChange={(e) => setQuery(e.target.value)} />
        </label>
        <button
          type="button"
          className="button compact"
          disabled={visible.length === 0}
          onClick={() => setChosen((current) => withIds(current, visible.map((i) => i.id), !allVisible))}
        >
          {allVisible ? "取消当前结果" : "全选当前结果"}
        </button>
      </div>
      {visible.length === 0 ? (
        <div className="empty-line">
          <strong>{props.empty[0]}</strong>
          <span>{props.empty[1]}</span>
        </div>
      ) : (
        <ul className="picker-list">
          {visible.map((item) => (
            <li key={item.id}>
              <label className="check">
                <input type="checkbox" checked={chosen.has(item.id)} onChange={(e) => toggle(item.id, e.target.checked)} />
                <span>
                  <strong>{item.title}</strong>
                  <span className="muted">{item.detail}</span>
                </span>
              </label>
            </li>
          ))}
        </ul>
      )}
    </DialogFrame>
  );
}

export function ProjectFeaturePickerDialog(props: {
  market: string;
  features: ProjectFeatureSpec[];
  chosen: string[];
  onClose: () => void;
  onConfirm: (keys: string[]) => void;
}) {
  const items = props.features.map((f) => ({ id: f.key, title: f.name, detail: f.description || "暂无说明", texts: [f.name, f.description, f.key] }));
  return (
    <ChecklistPicker
      eyebrow={props.market}
      title="选择项目特性"
      text="勾选这个市场具备的全部特性，确认后一次更新。"
      closeLabel="关闭特性选择"
      placeholder="搜索名称或说明"
      searchLabel="搜索项目特性"
      items={items}
      chosen={props.chosen}
      empty={["没有匹配的项目特性", "换一个关键词试试。"]}
      onClose={props.onClose}
      onConfirm={props.onConfirm}
    />
  );
}

export function ProjectSfPickerDialog(props: {
  title: string;
  text: string;
  definitions: SfDefinition[];
  chosen: string[];
  onClose: () => void;
  onConfirm: (ids: string[]) => void;
}) {
  const items = props.definitions.map((s) => ({
    id: s.sf_id,
    title: s.name,
    detail: `${s.sf_id} · ${s.feature_path.length > 0 ? s.feature_path.join(" / ") : "未配置特性层级"}`,
    texts: [s.sf_id, s.name, ...s.feature_path],
  }));
  return (
    <ChecklistPicker
      eyebrow="公共 SF 库"
      title={props.title}
      text={props.text}
      closeLabel="关闭 SF 选择"
      placeholder="搜索 SF ID、名称或特性层级"
      searchLabel="搜索 SF"
      items={items}
      chosen={props.chosen}
      empty={["没有匹配的 SF", "请先在项目基线中导入包含该 SF 的 SPD。"]}
      onClose={props.onClose}
      onConfirm={props.onConfirm}
    />
  );
}
