// A long list of the page, built only where it can be seen: the rows in and near the view of the
// page's scrolling ancestor are in the document, each placed at its measured offset; the list
// keeps the height of all its rows, so the page scrolls as before.

import { defaultRangeExtractor, useVirtualizer, type Range } from "@tanstack/react-virtual";
import { useCallback, useLayoutEffect, useRef, useState, type ReactNode } from "react";

/** The nearest ancestor that scrolls vertically, or null. */
function scrollingAncestor(element: HTMLElement): HTMLElement | null {
  for (let e = element.parentElement; e; e = e.parentElement) {
    const overflow = getComputedStyle(e).overflowY;
    if (overflow === "auto" || overflow === "scroll") return e;
  }
  return null;
}

// Rows built beyond the view on each side. Tab reaches the next one, the browser scrolls it into
// view, and the rows after it are built then; each row more is built again on every keystroke of
// a search.
const OVERSCAN = 3;

export function VirtualRows<T>(props: {
  items: readonly T[];
  itemKey: (item: T) => string;
  /** A row's height before any row is measured. */
  estimate: number;
  /** Space between two rows, as the list's CSS gap was. */
  gap: number;
  /** A key kept built wherever the view is (the active row, so that its focus stays). */
  keep?: string | null | undefined;
  /** "tbody": the rows are table rows (`children` gives their cells), kept apart by spacer rows. */
  as?: "ul" | "ol" | "div" | "tbody";
  className?: string;
  /** The list's accessible name. */
  label?: string;
  children: (item: T, index: number) => ReactNode;
}) {
  const { items, itemKey, keep } = props;
  const list = useRef<HTMLElement | null>(null);
  const [scroller, setScroller] = useState<HTMLElement | null>(null);
  const [margin, setMargin] = useState(0);
  // The list's offset in its scroller: read once the page is laid out, and again when the scroller,
  // a box between it and the list, or a block of the scroller's content (a list above this one) resizes.
  useLayoutEffect(() => {
    const element = list.current;
    if (!element) return;
    const parent = scrollingAncestor(element);
    setScroller(parent);
    if (!parent) return;
    const place = () =>
      setMargin(element.getBoundingClientRect().top - parent.getBoundingClientRect().top + parent.scrollTop);
    place();
    if (typeof ResizeObserver === "undefined") return;
    const observer = new ResizeObserver(place);
    observer.observe(parent);
    for (const child of parent.children) observer.observe(child);
    for (let e = element.parentElement; e && e !== parent; e = e.parentElement) observer.observe(e);
    return () => observer.disconnect();
  }, []);
  const keptIndex = keep == null ? -1 : items.findIndex((item) => itemKey(item) === keep);
  const rangeExtractor = useCallback(
    (range: Range) => {
      const indexes = defaultRangeExtractor(range);
      if (keptIndex < 0 || indexes.includes(keptIndex)) return indexes;
      return [...indexes, keptIndex].sort((a, b) => a - b);
    },
    [keptIndex],
  );
  // A row not yet measured is taken to be as tall as the last one measured: rows of a list are
  // mostly alike, and a wrong guess moves every row after it once it is measured.
  const typical = useRef(props.estimate);
  const virtualizer = useVirtualizer({
    count: items.length,
    getScrollElement: () => scroller,
    estimateSize: () => typical.current,
    getItemKey: (index) => itemKey(items[index]!),
    overscan: OVERSCAN,
    gap: props.gap,
    scrollMargin: margin,
    rangeExtractor,
    // A row is never empty; one not laid out (a hidden page) keeps its estimate.
    measureElement: (element) => {
      const height = element.getBoundingClientRect().height;
      if (height > 0) typical.current = height;
      return height || typical.current;
    },
    // Before the scroller is known (and where nothing is laid out) a window of rows is built.
    initialRect: { width: 0, height: 900 },
  });
  const bind = (e: HTMLElement | null) => {
    list.current = e;
  };
  // A row that leaves the built range while it holds the focus hands it to the list, not to the page.
  const measureElement = virtualizer.measureElement;
  const rowRef = useCallback(
    (row: HTMLElement | null) => {
      measureElement(row);
      if (!row) return;
      return () => {
        if (row.contains(document.activeElement) && list.current?.isConnected)
          list.current.focus({ preventScroll: true });
        measureElement(null);
      };
    },
    [measureElement],
  );
  if (props.as === "tbody") {
    // A table keeps its columns only with its rows in flow: the rows not built are spacer rows.
    let end = 0;
    const rows: ReactNode[] = [];
    const spacer = (key: string, height: number) =>
      height > 0 && (
        <tr key={key} aria-hidden="true" className="virtual-spacer">
          {/* One cell: a span would add columns to a table of fixed layout. */}
          <td style={{ height, padding: 0, border: 0 }} />
        </tr>
      );
    for (const row of virtualizer.getVirtualItems()) {
      rows.push(spacer(`before ${row.key as string}`, row.start - margin - end));
      rows.push(
        <tr key={row.key as string} data-index={row.index} ref={rowRef}>
          {props.children(items[row.index]!, row.index)}
        </tr>,
      );
      end = row.end - margin;
    }
    rows.push(spacer("after", virtualizer.getTotalSize() - end));
    return (
      <tbody ref={bind} className={props.className} tabIndex={-1}>
        {rows}
      </tbody>
    );
  }
  const Tag = props.as ?? "div";
  const Row = Tag === "div" ? "div" : "li";
  return (
    <Tag
      ref={bind}
      className={props.className}
      aria-label={props.label}
      tabIndex={-1}
      // In a flex column it keeps the height of all its rows too.
      style={{ height: virtualizer.getTotalSize(), position: "relative", display: "block", flexShrink: 0 }}
    >
      {virtualizer.getVirtualItems().map((row) => (
        <Row
          key={row.key as string}
          data-index={row.index}
          ref={rowRef}
          style={{
            left: 0,
            position: "absolute",
            top: 0,
            transform: `translateY(${row.start - margin}px)`,
            width: "100%",
          }}
        >
          {props.children(items[row.index]!, row.index)}
        </Row>
      ))}
    </Tag>
  );
}
