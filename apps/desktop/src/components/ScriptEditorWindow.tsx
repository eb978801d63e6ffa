/** The script-editor window for one editing session. */
export default function ScriptEditorWindow({ session }: { session: string }) {
  return (
    <div className="script-editor-window" data-session={session}>
      <header className="script-editor-header">脚本编辑器</header>
    </div>
  );
}
