import { FolderOpen, X } from "lucide-react";
import type { ArchiveSettingsView } from "../../lib/types";
import { useModalDialog } from "../feedback/useModalDialog";
import { useArchiveRootChoice } from "./useArchiveRootChoice";

export function ArchiveSettingsDialog(props: {
  mode: "required" | "optional";
  settings: ArchiveSettingsView;
  /** Why the stored root could not be read, when it could not. */
  damagedReason?: string | undefined;
  onSaved: (settings: ArchiveSettingsView) => void;
  onClose?: () => void;
}) {
  const required = props.mode === "required";
  const { busy, error, choose } = useArchiveRootChoice(props.onSaved);
  const ref = useModalDialog<HTMLDivElement>(() => {
    if (!required) props.onClose?.();
  });
  const configured = props.settings.configured;

  const body = (
    <div
      ref={ref}
      className={`modal settings-dialog ${required ? "settings-required" : ""}`}
      role="dialog"
      aria-modal="true"
      aria-labelledby="archive-settings-title"
      tabIndex={-1}
    >
      <header className="settings-header">
        <div className="settings-icon" aria-hidden="true">
          <FolderOpen size={22} />
        </div>
        <div>
          <span className="eyebrow">{required ? "首次使用设置" : "应用设置"}</span>
          <h2 id="archive-settings-title">选择证据存储位置</h2>
        </div>
        {!required && (
          <button
            type="button"
            className="icon-button"
            aria-label="关闭应用设置"
            title="关闭应用设置"
            onClick={props.onClose}
          >
            <X size={18} />
          </button>
        )}
      </header>
      <p className="settings-lead">Vessamond 会把测试报告、结构化结果和证据附件保存到你选择的文件夹。</p>
      {props.damagedReason && (
        <p className="inline-alert" role="status">
          已保存的证据目录设置无法读取，请重新选择证据目录（{props.damagedReason}）。
        </p>
      )}
      <div className="settings-current">
        <span className="settings-label">{configured ? "当前目录" : "尚未配置"}</span>
        <span className={props.settings.root_path ? "mono" : "muted"}>
          {props.settings.root_path ?? "请选择一个长期可用、可写入的文件夹"}
        </span>
      </div>
      <div className="settings-layout">
        <span className="settings-label">保存结构</span>
        <code>所选目录 / 测试场景或核例名称 / 时间_执行ID</code>
        <p className="muted">以后更换目录只影响新执行，已有执行记录仍保留在原位置。</p>
      </div>
      {error && (
        <p className="inline-alert" role="alert">
          {error}
        </p>
      )}
      <footer className="settings-footer">
        <span className="muted">{required ? "完成设置后才能进入工作区" : "不会迁移或删除已有证据"}</span>
        <button type="button" className="button primary" disabled={busy} onClick={() => void choose()}>
          {busy ? "正在验证目录…" : configured ? "选择新目录" : "选择证据目录"}
        </button>
      </footer>
    </div>
  );
  return <div className={required ? "settings-screen" : "modal-backdrop"}>{body}</div>;
}
