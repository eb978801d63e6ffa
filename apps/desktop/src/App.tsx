import { lazy, Suspense } from "react";
import { VessamondWorkspace } from "./components/VessamondWorkspace";
import { surfaceFromQuery } from "./lib/surface";

const ScriptEditorWindow = lazy(() => import("./components/ScriptEditorWindow"));

export function App({ search = window.location.search }: { search?: string }) {
  const surface = surfaceFromQuery(search);
  if (surface.kind === "script-editor") {
    return (
      <Suspense fallback={<div className="script-editor-window-loading">正在载入脚本编辑器…</div>}>
        <ScriptEditorWindow session={surface.session} />
      </Suspense>
    );
  }
  return <VessamondWorkspace />;
}
