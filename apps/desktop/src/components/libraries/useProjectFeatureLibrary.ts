// The project feature library's state: the search, the shown feature and its edited copy, and
// the create and delete calls.

import { useMemo, useState } from "react";
import { attempt, failureText } from "../../lib/errors";
import { workspaceBackend } from "../../lib/workspaceBackend";
import { useWorkspaceFeedback } from "../feedback/WorkspaceFeedback";
import { useWorkspace } from "../workspace/WorkspaceContext";
import { useRecordCopy } from "./useRecordCopy";

export function useProjectFeatureLibrary(initialKey: string | null) {
  const { workspace, refresh, reportError } = useWorkspace();
  const feedback = useWorkspaceFeedback();
  const [search, setSearch] = useState("");
  const [selectedKey, setSelectedKey] = useState<string | null>(initialKey);
  const selected =
    workspace.project_features.find((f) => f.key === selectedKey) ?? workspace.project_features[0] ?? null;
  const report = (failure: unknown) => reportError(failureText(failure));
  const { copy, edit, safety } = useRecordCopy({
    record: selected,
    identity: (feature) => feature.key,
    tracked: (feature) => ({ key: feature.key, name: feature.name, description: feature.description }),
    save: async (definition) => {
      const stored = await workspaceBackend.saveProjectFeature({ definition });
      await refresh();
      return stored;
    },
    savedMessage: "项目特性已保存",
    onError: report,
  });

  const q = search.trim().toLowerCase();
  const listed = useMemo(
    () =>
      workspace.project_features.filter(
        (f) => !q || [f.name, f.description, f.key].some((t) => t.toLowerCase().includes(q)),
      ),
    [workspace.project_features, q],
  );

  const create = async () => {
    await attempt(async () => {
      const created = await workspaceBackend.createProjectFeature({ name: "新项目特性" });
      await refresh();
      setSelectedKey(created.key);
    }, reportError);
  };
  const remove = async () => {
    if (!selected) return;
    const ok = await feedback.confirm({
      title: "删除项目特性？",
      message: `“${selected.name}”将从全局特性库删除。已被基线或核例引用的特性不会允许删除。`,
      confirmLabel: "删除特性",
      tone: "danger",
    });
    if (!ok) return;
    await attempt(async () => {
      await workspaceBackend.deleteProjectFeature({ key: selected.key });
      feedback.notify("项目特性已删除", "success");
      setSelectedKey(null);
      await refresh();
    }, reportError);
  };
  const select = (key: string) => void feedback.guardNavigation(() => setSelectedKey(key));

  return { workspace, feedback, search, setSearch, selected, copy, edit, safety, listed, create, remove, select };
}
