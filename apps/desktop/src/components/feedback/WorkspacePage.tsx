import { Search } from "lucide-react";
import type { ReactNode } from "react";

export function WorkspacePage(props: {
  eyebrow: string;
  title: ReactNode;
  actions?: ReactNode;
  children?: ReactNode;
  className?: string;
  beforeTitle?: ReactNode;
}) {
  return (
    <section className={["workspace-page", props.className].filter(Boolean).join(" ")}>
      <header className="page-header">
        {props.beforeTitle}
        <div className="page-heading">
          <span className="eyebrow">{props.eyebrow}</span>
          <h1>{props.title}</h1>
        </div>
        {props.actions && <div className="page-actions">{props.actions}</div>}
      </header>
      <div className="page-content">{props.children}</div>
    </section>
  );
}

export function WorkspaceSearch(props: {
  label: string;
  placeholder: string;
  value: string;
  onChange: (value: string) => void;
  count?: ReactNode;
  disabled?: boolean;
  className?: string;
}) {
  return (
    <label className={["workspace-search", props.className].filter(Boolean).join(" ")}>
      <Search size={16} aria-hidden="true" />
      <input
        type="search"
        aria-label={props.label}
        placeholder={props.placeholder}
        value={props.value}
        disabled={props.disabled}
        onChange={(e) => props.onChange(e.target.value)}
      />
      {props.count !== undefined && (
        <span className="search-count" aria-hidden="true">
          {props.count}
        </span>
      )}
    </label>
  );
}
