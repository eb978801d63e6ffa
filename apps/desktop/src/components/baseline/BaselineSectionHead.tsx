// The head of a baseline section and the remove button of a table row.

import { Trash2 } from "lucide-react";
import type { ReactNode } from "react";

export function SectionHead(props: { title: string; text: string; badge?: string; actions?: ReactNode }) {
  return (
    <header className="baseline-section-head">
      <div>
        <h2>
          {props.title}
          {props.badge && <span className="pill">{props.badge}</span>}
        </h2>
        <p className="muted">{props.text}</p>
      </div>
      {props.actions && <div className="baseline-section-actions">{props.actions}</div>}
    </header>
  );
}

export function RemoveCell(props: { label: string; title: string; onRemove: () => void }) {
  return (
    <td className="cell-action">
      <button
        type="button"
        className="icon-button"
        aria-label={props.label}
        title={props.title}
        onClick={props.onRemove}
      >
        <Trash2 size={15} />
      </button>
    </td>
  );
}
