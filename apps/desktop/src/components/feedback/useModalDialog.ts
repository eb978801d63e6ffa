import { useEffect, useRef, useState, type RefObject } from "react";

const FOCUSABLE = [
  "button:not([disabled])",
  "input:not([disabled])",
  "select:not([disabled])",
  "textarea:not([disabled])",
  "[href]",
  "[tabindex]:not([tabindex='-1'])",
].join(",");

export function focusableElements(dialog: HTMLElement): HTMLElement[] {
  return [...dialog.querySelectorAll<HTMLElement>(FOCUSABLE)].filter(
    (el) => !el.hidden && !el.closest("[hidden],[aria-hidden='true']"),
  );
}

/** Focus handling of a modal dialog: first focus, Escape, a Tab cycle, focus given back on close. */
export function useModalDialog<T extends HTMLElement = HTMLDivElement>(
  onClose: () => void,
  titleId?: string,
): RefObject<T | null> {
  const ref = useRef<T | null>(null);
  const close = useRef(onClose);
  close.current = onClose;
  // Read while the dialog first renders, before a field of it (autoFocus) can take the focus.
  const [opener] = useState(() => document.activeElement as HTMLElement | null);

  useEffect(() => {
    const dialogElement = (): HTMLElement | null => {
      if (ref.current) return ref.current;
      if (!titleId) return null;
      return document.getElementById(titleId)?.closest<HTMLElement>("[role='dialog'],[role='alertdialog']") ?? null;
    };
    const frame = requestAnimationFrame(() => {
      const dialog = dialogElement();
      if (!dialog) return;
      // A field that took the focus as the dialog opened (autoFocus) keeps it.
      if (dialog.contains(document.activeElement) && document.activeElement !== dialog) return;
      (focusableElements(dialog)[0] ?? dialog).focus();
    });
    const onKey = (event: KeyboardEvent) => {
      const dialog = dialogElement();
      if (event.key === "Escape") {
        event.preventDefault();
        close.current();
        return;
      }
      if (event.key !== "Tab" || !dialog) return;
      const items = focusableElements(dialog);
      if (items.length === 0) {
        event.preventDefault();
        dialog.focus();
        return;
      }
      const first = items[0]!;
      const last = items[items.length - 1]!;
      if (event.shiftKey && document.activeElement === first) {
        event.preventDefault();
        last.focus();
      } else if (!event.shiftKey && document.activeElement === last) {
        event.preventDefault();
        first.focus();
      }
    };
    document.addEventListener("keydown", onKey);
    return () => {
      cancelAnimationFrame(frame);
      document.removeEventListener("keydown", onKey);
      opener?.focus?.();
    };
  }, [titleId, opener]);

  return ref;
}
