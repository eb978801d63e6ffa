import { cleanup, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { VirtualRows } from "./VirtualRows";

afterEach(cleanup);

const ITEMS = Array.from({ length: 100 }, (_, i) => `row-${i}`);

function List(props: { items?: readonly string[]; keep?: string | null }) {
  return (
    <VirtualRows
      items={props.items ?? ITEMS}
      itemKey={(item) => item}
      estimate={50}
      gap={0}
      keep={props.keep}
      label="行"
    >
      {(item) => <button type="button">{item}</button>}
    </VirtualRows>
  );
}

describe("VirtualRows", () => {
  it.each([
    { case: "a kept row far from the view is let go", before: { keep: "row-80" }, after: { keep: null } },
    { case: "a built row leaves the list", before: { keep: null }, after: { items: ITEMS.slice(1) } },
  ])("hands the focus of a row that is no longer built to the list: $case", ({ before, after }) => {
    const focused = before.keep ?? "row-0";
    const { rerender } = render(<List {...before} />);
    screen.getByRole("button", { name: focused }).focus();
    rerender(<List {...after} />);
    expect(screen.queryByRole("button", { name: focused })).toBeNull();
    expect(document.activeElement).toBe(screen.getByLabelText("行"));
  });
});
