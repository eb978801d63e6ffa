// The choice of the evidence folder: the system's folder picker, then the stored root.

import { useState } from "react";
import { attempt } from "../../lib/errors";
import type { ArchiveSettingsView } from "../../lib/types";
import { workspaceBackend } from "../../lib/workspaceBackend";

export function useArchiveRootChoice(onSaved: (settings: ArchiveSettingsView) => void) {
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState("");
  const choose = async () => {
    setBusy(true);
    setError("");
    await attempt(async () => {
      const path = await workspaceBackend.chooseArchiveRoot();
      if (path === null) return;
      onSaved(await workspaceBackend.setArchiveRoot({ rootPath: path }));
    }, setError);
    setBusy(false);
  };
  return { busy, error, choose };
}
