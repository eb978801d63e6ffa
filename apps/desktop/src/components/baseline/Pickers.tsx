// The check-list picker of the baseline editor: the project features of one market.

import { Search } from "lucide-react";
import { useMemo, useState } from "react";
import { toggledSet } from "../../lib/selection";
import type { ProjectFeatureSpec } from "../../lib/types";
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
  const visible = useMemo(
    () => props.items.filter((i) => !q || i.texts.some((t) => t.toLowerCase().includes(q))),
    [props.items, q],
  );
  const allVisible = visible.length > 0 && visible.every((i) => chosen.has(i.id));
  const toggle = (id: string, on: boolean) => setChosen((current) => toggledSet(current, [id], on));
  return (
    <DialogFrame
      eyebrow={props.eyebrow}
      title={props.title}
      text={props.text}
      closeLabel={props.closeLabel}
      onClose={props.onClose}
      className="checklist-picker"
      footer={
        <DialogActions
          note={`已选择 ${chosen.size} 项`}
          confirmLabel="确认选择"
          disabled={false}
          onCancel={props.onClose}
          onConfirm={() => props.onConfirm([...chosen].sort())}
        />
      }
    >
      <div className="picker-bar">
        <label className="workspace-search">
          <Search size={16} aria-hidden="true" />
          <input
            autoFocus
            type="search"
            aria-label={props.searchLabel}
            placeholder={props.placeholder}
            value={query}
            onChange={(e) => setQuery(e.target.value)}
          />
        </label>
        <button
          type="button"
          className="button compact"
          disabled={visible.length === 0}
          onClick={() =>
            setChosen((current) =>
              toggledSet(
                current,
                visible.map((i) => i.id),
                !allVisible,
              ),
            )
          }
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
                <input
                  type="checkbox"
                  checked={chosen.has(item.id)}
                  onChange={(e) => toggle(item.id, e.target.checked)}
                />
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
  const items = props.features.map((f) => ({
    id: f.key,
    title: f.name,
    detail: f.description || "暂无说明",
    texts: [f.name, f.description, f.key],
  }));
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
