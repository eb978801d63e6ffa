import { isDesktopShell } from "../lib/ipc";

/** The workspace window; its areas join as the back end grows. */
export function VessamondWorkspace() {
  return (
    <div className="workspace-shell">
      <nav className="workspace-rail" aria-label="导航">
        <div className="workspace-brand">Vessamond</div>
      </nav>
      <main className="workspace-main">
        <header className="workspace-header">
          <h1>Vessamond</h1>
          <span className="workspace-mode">{isDesktopShell() ? "桌面" : "浏览器预览"}</span>
        </header>
      </main>
    </div>
  );
}
