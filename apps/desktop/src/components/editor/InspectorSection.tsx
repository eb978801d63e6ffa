// A titled section of the node inspector.

import type { ReactNode } from "react";

export function Section(props: { title: string; note: string; children: ReactNode }) {
  return (
    <section className="inspector-section">
      <header>
        <h4>{props.title}</h4>
        <span className="muted">{props.note}</span>
      </header>
      {props.children}
    </section>
  );
}
