// The choice of the evidence folder: the system's folder picker, then the stored root.

import { useState } from "react";
import { failureText } from "../../lib/errors";
import type { ArchiveSettingsView } from "../../lib/types";
import { workspaceBackend } from "../../lib/workspaceBackend";

export function useArchiveRootChoice(onSaved: (settings: ArchiveSettingsView) => void) {
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState("");
  const choose = async () => {
    setBusy(true);
    setError("");
    try {
      const path = await workspaceBackend.chooseArchiveRoot();
      if (path === null) return;
      onSaved(await workspaceBackend.setArchiveRoot({ rootPath: path }));
    } catch (failure) {
      setError(failureText(failure));
    } finally {
      setBusy(false);
    }
  };
  return { busy, error, choose };
}
