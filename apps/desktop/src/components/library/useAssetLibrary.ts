// State of a library page: the search, SF scope and feature filter, the active card and the
// selection for deletion.

import { useDeferredValue, useEffect, useMemo, useRef, useState } from "react";
import { attempt } from "../../lib/errors";
import { toggledSet } from "../../lib/selection";
import {
  candidateDefinitions,
  matchesFeatureLevels,
  sfIndex,
  sfSearchMatcher,
  sfSearchText,
} from "../../lib/sfFilters";
import { describedSearchTexts } from "../../lib/textSearch";
import type { SfDefinition } from "../../lib/types";
import { usePreparedWhenIdle } from "../../lib/whenIdle";
import { useWorkspaceFeedback } from "../feedback/WorkspaceFeedback";
import { assetSfIds, type LibraryAsset } from "./assetSummary";

export type Scope = "全部" | "关联 SF" | "未关联";

const NO_SF: SfDefinition[] = [];

export function useAssetLibrary(
  assets: LibraryAsset[],
  sfDefinitions: SfDefinition[] | undefined,
  onDeleteMany: ((ids: string[]) => Promise<void>) | undefined,
) {
  const feedback = useWorkspaceFeedback();
  const withSf = sfDefinitions !== undefined;
  const sfById = sfIndex(sfDefinitions ?? NO_SF);
  usePreparedWhenIdle(assets, describedSearchTexts);
  usePreparedWhenIdle(sfDefinitions ?? NO_SF, sfSearchText);
  const [search, setSearch] = useState("");
  const [scope, setScope] = useState<Scope>("全部");
  const [features, setFeatures] = useState<string[]>([]);
  const [filterOpen, setFilterOpen] = useState(false);
  const filterRoot = useRef<HTMLDivElement>(null);
  useEffect(() => {
    if (!filterOpen) return;
    const close = (event: PointerEvent) => {
      const target = event.target as Element | null;
      if (filterRoot.current?.contains(target) || target?.closest?.(".select-list")) return;
      setFilterOpen(false);
    };
    window.addEventListener("pointerdown", close);
    return () => window.removeEventListener("pointerdown", close);
  }, [filterOpen]);
  const candidates = useMemo(
    () => candidateDefinitions(assets.map(assetSfIds), sfDefinitions ?? []),
    [assets, sfDefinitions],
  );
  const chooseScope = (next: Scope) => {
    setScope(next);
    if (next === "未关联") {
      setFeatures([]);
      setFilterOpen(false);
    }
  };
  const chooseFeatures = (next: string[]) => {
    if (next.length > features.length || (next.length > 0 && next[next.length - 1] !== features[next.length - 1]))
      setScope("关联 SF");
    setFeatures(next);
  };
  const [activeId, setActiveId] = useState<string | null>(assets[0]?.id ?? null);
  const [selected, setSelected] = useState<Set<string>>(new Set());
  const [deleting, setDeleting] = useState(false);

  useEffect(() => {
    const ids = new Set(assets.map((a) => a.id));
    setSelected((current) => {
      const next = new Set([...current].filter((id) => ids.has(id)));
      return next.size === current.size ? current : next;
    });
  }, [assets]);

  // The field shows each key at once; the list follows the newest text, so keys typed quickly
  // filter a large library once rather than once a key.
  const listedSearch = useDeferredValue(search);
  const listed = useMemo(() => {
    const matches = sfSearchMatcher(listedSearch, sfById);
    return assets.filter((asset) => {
      const ids = assetSfIds(asset);
      if (withSf && scope === "关联 SF" && ids.length === 0) return false;
      if (withSf && scope === "未关联" && ids.length > 0) return false;
      if (!matchesFeatureLevels(ids, sfById, features)) return false;
      return matches(asset, ids);
    });
  }, [assets, listedSearch, scope, withSf, sfById, features]);

  const active = listed.find((a) => a.id === activeId) ?? listed[0] ?? null;
  const allSelected = listed.length > 0 && listed.every((a) => selected.has(a.id));
  const toggleAll = () =>
    setSelected((current) =>
      toggledSet(
        current,
        listed.map((a) => a.id),
        !allSelected,
      ),
    );
  const toggleOne = (id: string, on: boolean) =>
    setSelected((current) => {
      const next = new Set(current);
      if (on) next.add(id);
      else next.delete(id);
      return next;
    });

  const deleteSelected = async () => {
    if (!onDeleteMany) return;
    const ids = [...selected];
    const ok = await feedback.confirm({
      title: `删除 ${ids.length} 个核例？`,
      message: "所选核例及其全部版本将被永久删除，此操作无法恢复。",
      confirmLabel: "确认删除",
      tone: "danger",
    });
    if (!ok) return;
    setDeleting(true);
    await attempt(
      async () => {
        await onDeleteMany(ids);
        setSelected(new Set());
        feedback.notify(`已删除 ${ids.length} 个核例`, "success");
      },
      (text) => feedback.notify(text, "error"),
    );
    setDeleting(false);
  };

  return {
    withSf,
    search,
    setSearch,
    scope,
    chooseScope,
    features,
    setFeatures,
    chooseFeatures,
    candidates,
    filterOpen,
    setFilterOpen,
    filterRoot,
    listed,
    active,
    setActiveId,
    selected,
    allSelected,
    toggleAll,
    toggleOne,
    deleting,
    deleteSelected,
  };
}

export type AssetLibraryState = ReturnType<typeof useAssetLibrary>;
