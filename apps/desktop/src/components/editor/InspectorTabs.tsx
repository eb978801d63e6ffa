// The two tabs of a node inspector: the node's content, and its links and facts.

import { useEffect, useState } from "react";

export type InspectorTab = "content" | "links";

/** The tab shown; each newly chosen node opens on its content. */
export function useInspectorTab(nodeId: string | undefined): [InspectorTab, (tab: InspectorTab) => void] {
  const [tab, setTab] = useState<InspectorTab>("content");
  useEffect(() => setTab("content"), [nodeId]);
  return [tab, setTab];
}

export function InspectorTabs(props: {
  tab: InspectorTab;
  onTab: (tab: InspectorTab) => void;
  readOnly: boolean;
  label?: string;
}) {
  const tabs: [InspectorTab, string][] = [
    ["content", props.readOnly ? "内容" : "配置"],
    ["links", "连接与信息"],
  ];
  return (
    <div className="inspector-tabs segmented" role="tablist" aria-label={props.label}>
      {tabs.map(([tab, text]) => (
        <button
          key={tab}
          type="button"
          role="tab"
          aria-selected={props.tab === tab}
          className={props.tab === tab ? "active" : ""}
          onClick={() => props.onTab(tab)}
        >
          {text}
        </button>
      ))}
    </div>
  );
}
