// State of the SF library: the directory filters, the shown SF and its edited copy, and the
// generation of test assets for the chosen SFs.

import { useEffect, useMemo, useRef, useState } from "react";
import { filterSfDirectory, pruneLevels, sfReferences } from "../../lib/baselines/sfLibrary";
import { attempt, failureText } from "../../lib/errors";
import { toggledSet } from "../../lib/selection";
import { sfSearchText } from "../../lib/sfFilters";
import type { CaseAsset, ProjectBaselineAsset, SfDefinition } from "../../lib/types";
import { useKeyedRequest } from "../../lib/useKeyedRequest";
import { usePreparedWhenIdle } from "../../lib/whenIdle";
import { workspaceBackend } from "../../lib/workspaceBackend";
import { useWorkspaceFeedback } from "../feedback/WorkspaceFeedback";
import { useRecordCopy } from "./useRecordCopy";

function tracked(sf: SfDefinition) {
  return { sf_id: sf.sf_id, name: sf.name, feature_path: sf.feature_path };
}

export function useSfLibrary(props: {
  sfDefinitions: SfDefinition[];
  baselines: ProjectBaselineAsset[];
  cases: CaseAsset[];
  onChanged: () => Promise<unknown>;
  onError: (text: string) => void;
}) {
  const feedback = useWorkspaceFeedback();
  const all = props.sfDefinitions;
  const [search, setSearch] = useState("");
  const [levels, setLevels] = useState<string[]>([]);
  const [popover, setPopover] = useState(false);
  const [selectedId, setSelectedId] = useState<string | null>(all[0]?.sf_id ?? null);
  const selected = all.find((s) => s.sf_id === selectedId) ?? all[0] ?? null;
  const [pathText, setPathText] = useState<string | null>(null);
  const [editing, setEditing] = useState(false);
  const [spdOpen, setSpdOpen] = useState(false);
  const [chosen, setChosen] = useState<Set<string>>(new Set());
  const [generating, setGenerating] = useState(false);
  const inFlight = useRef(false);
  const report = (failure: unknown) => props.onError(failureText(failure));

  const { copy, edit, safety, revert } = useRecordCopy({
    record: selected,
    identity: (sf) => sf.sf_id,
    tracked,
    save: async (definition) => {
      const stored = await workspaceBackend.saveSfDefinition({ definition });
      await props.onChanged();
      return stored;
    },
    savedMessage: "SF 定义已保存",
    onError: report,
    onShown: () => {
      setPathText(null);
      setEditing(false);
    },
  });

  useEffect(() => setLevels((current) => pruneLevels(all, current)), [all]);
  usePreparedWhenIdle(all, sfSearchText);
  const listed = useMemo(() => filterSfDirectory(all, search, levels), [all, search, levels]);

  // The generation preview of exactly the chosen set; a new request id for every set.
  const chosenKey = [...chosen].sort().join("|");
  const generation = useKeyedRequest(
    chosenKey || null,
    () => workspaceBackend.previewSfGeneration({ requestId: crypto.randomUUID(), selectedSfIds: chosenKey.split("|") }),
    { onError: report },
  );
  const preview = generation.data;
  const loading = generation.pending;

  const generate = async () => {
    if (!preview || inFlight.current) return;
    inFlight.current = true;
    setGenerating(true);
    await attempt(async () => {
      const result = await workspaceBackend.createSfGenerationAssets({
        requestId: preview.request_id,
        selectedSfIds: preview.selected_sf_ids,
        expectedPlanHash: preview.plan_hash,
      });
      await props.onChanged();
      feedback.notify(
        `已生成测试场景“${result.scenario.name}”；新建或升级 ${result.generated_cases.length} 个、复用 ${result.reused_cases.length} 个核例`,
        "success",
      );
      setChosen(new Set());
    }, props.onError);
    inFlight.current = false;
    setGenerating(false);
  };

  const remove = async () => {
    if (!selected) return;
    const ok = await feedback.confirm({
      title: "删除 SF？",
      message: `${selected.sf_id} 将从公共 SF 库删除；仍被项目或核例引用时系统会拒绝删除。`,
      confirmLabel: "删除 SF",
      tone: "danger",
    });
    if (!ok) return;
    await attempt(async () => {
      await workspaceBackend.deleteSfDefinition({ sfId: selected.sf_id });
      feedback.notify("SF 已删除", "success");
      setSelectedId(null);
      await props.onChanged();
    }, props.onError);
  };

  const saveEdit = async () => {
    if (await safety.saveClean()) setEditing(false);
  };
  const cancelEdit = () => {
    revert();
    setPathText(null);
    setEditing(false);
  };

  const allListedChosen = listed.length > 0 && listed.every((s) => chosen.has(s.sf_id));
  const toggleListed = () =>
    setChosen((current) =>
      toggledSet(
        current,
        listed.map((s) => s.sf_id),
        !allListedChosen,
      ),
    );
  const toggleOne = (id: string, on: boolean) => setChosen((current) => toggledSet(current, [id], on));
  const refs = useMemo(
    () => (selected ? sfReferences(selected.sf_id, props.baselines, props.cases) : { baselines: [], cases: [] }),
    [selected, props.baselines, props.cases],
  );

  return {
    all,
    search,
    setSearch,
    levels,
    setLevels,
    popover,
    setPopover,
    selected,
    setSelectedId,
    copy,
    edit,
    pathText,
    setPathText,
    editing,
    setEditing,
    spdOpen,
    setSpdOpen,
    chosen,
    preview,
    loading,
    generating,
    safety,
    listed,
    generate,
    remove,
    saveEdit,
    cancelEdit,
    allListedChosen,
    toggleListed,
    toggleOne,
    refs,
  };
}

export type SfLibraryState = ReturnType<typeof useSfLibrary>;
