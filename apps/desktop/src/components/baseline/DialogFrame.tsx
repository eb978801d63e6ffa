// The frame of the larger modal dialogs of the baseline, library, transfer and AI screens.

import { X } from "lucide-react";
import { useId, type ReactNode } from "react";
import { useModalDialog } from "../feedback/useModalDialog";

export function DialogFrame(props: {
  eyebrow: string;
  title: string;
  text?: ReactNode;
  closeLabel: string;
  onClose: () => void;
  closeDisabled?: boolean;
  className?: string;
  children: ReactNode;
  footer?: ReactNode;
}) {
  const titleId = useId();
  const ref = useModalDialog<HTMLDivElement>(() => {
    if (!props.closeDisabled) props.onClose();
  });
  return (
    <div className="modal-backdrop">
      <div
        ref={ref}
        className={["modal wide-dialog", props.className].filter(Boolean).join(" ")}
        role="dialog"
        aria-modal="true"
        aria-labelledby={titleId}
        tabIndex={-1}
      >
        <header className="wide-dialog-head">
          <div>
            <span className="eyebrow">{props.eyebrow}</span>
            <h2 id={titleId}>{props.title}</h2>
            {props.text && <p className="muted">{props.text}</p>}
          </div>
          <button
            type="button"
            className="icon-button"
            aria-label={props.closeLabel}
            title={props.closeLabel}
            disabled={props.closeDisabled}
            onClick={props.onClose}
          >
            <X size={18} />
          </button>
        </header>
        <div className="wide-dialog-body">{props.children}</div>
        {props.footer && <footer className="wide-dialog-foot">{props.footer}</footer>}
      </div>
    </div>
  );
}

export function InlineError(props: { text: string | null }) {
  if (!props.text) return null;
  return (
    <p className="inline-alert" role="alert">
      {props.text}
    </p>
  );
}

/** "取消" and the dialog's primary action, with an optional note before them. */
export function DialogActions(props: {
  note?: ReactNode;
  confirmLabel: string;
  disabled: boolean;
  onCancel: () => void;
  onConfirm: () => void;
}) {
  return (
    <>
      {props.note && <span className="muted picker-count">{props.note}</span>}
      <button type="button" className="button" onClick={props.onCancel}>
        取消
      </button>
      <button type="button" className="button primary" disabled={props.disabled} onClick={props.onConfirm}>
        {props.confirmLabel}
      </button>
    </>
  );
}
