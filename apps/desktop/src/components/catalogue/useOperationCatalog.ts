// The operation catalogue's state: the search, the shown operation and the new custom operation.

import { useMemo, useState } from "react";
import { operationCategoryLabel } from "../../lib/displayLabels";
import { attempt } from "../../lib/errors";
import { workspaceBackend } from "../../lib/workspaceBackend";
import { useWorkspaceFeedback } from "../feedback/WorkspaceFeedback";
import { useWorkspace } from "../workspace/WorkspaceContext";

export function useOperationCatalog() {
  const { workspace, refresh, reportError } = useWorkspace();
  const feedback = useWorkspaceFeedback();
  const [search, setSearch] = useState("");
  const [selectedId, setSelectedId] = useState<string | null>(workspace.operations[0]?.id ?? null);
  const query = search.trim().toLowerCase();
  const shown = useMemo(
    () =>
      workspace.operations.filter(
        (d) =>
          !query ||
          [d.title, d.description, d.id, operationCategoryLabel(d.category)].some((t) =>
            t.toLowerCase().includes(query),
          ),
      ),
    [workspace.operations, query],
  );
  const builtIn = shown.filter((d) => !d.id.startsWith("custom."));
  const custom = shown.filter((d) => d.id.startsWith("custom."));
  const asset = workspace.custom_operations.find((a) => a.operation_id === selectedId);
  const descriptor = workspace.operations.find((d) => d.id === selectedId) ?? workspace.operations[0];
  const select = (id: string) => void feedback.guardNavigation(() => setSelectedId(id));
  const create = () =>
    void feedback.guardNavigation(async () => {
      await attempt(async () => {
        const created = await workspaceBackend.createCustomOperation({ name: "未命名检查能力" });
        await refresh();
        setSelectedId(created.operation_id);
      }, reportError);
    });
  return {
    state: { workspace, search, selectedId, shown, builtIn, custom, asset, descriptor },
    actions: { refresh, reportError, setSearch, setSelectedId, select, create },
  };
}
