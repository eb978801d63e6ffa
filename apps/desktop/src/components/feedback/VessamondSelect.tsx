import { Check, ChevronDown } from "lucide-react";
import {
  Children,
  isValidElement,
  useCallback,
  useEffect,
  useId,
  useLayoutEffect,
  useRef,
  useState,
  type CSSProperties,
  type KeyboardEvent,
  type ReactNode,
} from "react";
import { createPortal } from "react-dom";

export interface SelectOption {
  value: string;
  label: string;
  disabled: boolean;
}

export interface SelectChangeEvent {
  target: { value: string };
  currentTarget: { value: string };
}

function textOf(node: ReactNode): string {
  if (node === null || node === undefined || typeof node === "boolean") return "";
  if (typeof node === "string" || typeof node === "number") return String(node);
  if (Array.isArray(node)) return node.map(textOf).join("");
  if (isValidElement<{ children?: ReactNode }>(node)) return textOf(node.props.children);
  return "";
}

/** The option children in order, also inside groupings. */
export function selectOptions(children: ReactNode): SelectOption[] {
  const out: SelectOption[] = [];
  Children.forEach(children, (child) => {
    if (!isValidElement<{ value?: unknown; disabled?: boolean; children?: ReactNode }>(child)) return;
    if (child.type === "option") {
      out.push({
        value: child.props.value === undefined || child.props.value === null ? "" : String(child.props.value),
        label: textOf(child.props.children),
        disabled: !!child.props.disabled,
      });
    } else {
      out.push(...selectOptions(child.props.children));
    }
  });
  return out;
}

export interface SelectPlacement {
  top: number;
  left: number;
  width: number;
  maxHeight: number;
  side: "above" | "below";
}

export const INITIAL_PLACEMENT: SelectPlacement = { top: 0, left: 0, width: 220, maxHeight: 288, side: "below" };

/** Where the list opens for a trigger rectangle in a viewport. */
export function selectPlacement(
  trigger: { top: number; bottom: number; left: number; width: number },
  viewport: { width: number; height: number },
  optionCount: number,
): SelectPlacement {
  const gap = 10;
  const desired = Math.min(288, Math.max(44, optionCount * 38 + 10));
  const below = viewport.height - trigger.bottom - gap;
  const above = trigger.top - gap;
  const side = below < Math.min(180, desired) && above > below ? "above" : "below";
  const maxHeight = Math.max(96, Math.min(desired, side === "above" ? above : below));
  const width = Math.min(Math.max(trigger.width, 160), viewport.width - 20);
  const left = Math.max(10, Math.min(trigger.left, viewport.width - width - 10));
  const top = side === "above" ? Math.max(10, trigger.top - maxHeight - 6) : trigger.bottom + 6;
  return { top, left, width, maxHeight, side };
}

export function nextEnabled(options: SelectOption[], from: number, step: 1 | -1): number {
  const n = options.length;
  for (let i = 1; i <= n; i++) {
    const index = (((from + step * i) % n) + n) % n;
    if (!options[index]!.disabled) return index;
  }
  return from;
}

export function VessamondSelect(props: {
  value: string | number;
  onChange: (event: SelectChangeEvent) => void;
  children?: ReactNode;
  disabled?: boolean | undefined;
  className?: string | undefined;
  id?: string | undefined;
  style?: CSSProperties | undefined;
  "aria-label"?: string | undefined;
}) {
  const options = selectOptions(props.children);
  const generated = useId().replace(/:/g, "");
  const id = props.id ?? `vessamond-select-${generated}`;
  const listId = `${id}-options`;
  const label = props["aria-label"];
  const selectedIndex = Math.max(
    0,
    options.findIndex((o) => o.value === String(props.value)),
  );
  const selected = options[selectedIndex];
  const [open, setOpen] = useState(false);
  const [active, setActive] = useState(selectedIndex);
  const [placement, setPlacement] = useState<SelectPlacement>(INITIAL_PLACEMENT);
  const trigger = useRef<HTMLButtonElement>(null);
  const list = useRef<HTMLDivElement>(null);

  const place = useCallback(() => {
    const rect = trigger.current?.getBoundingClientRect();
    if (!rect) return;
    setPlacement(selectPlacement(rect, { width: window.innerWidth, height: window.innerHeight }, options.length));
  }, [options.length]);

  const openList = () => {
    if (props.disabled || options.length === 0) return;
    const start = options[selectedIndex]?.disabled ? nextEnabled(options, selectedIndex, 1) : selectedIndex;
    setActive(start);
    setOpen(true);
  };

  const choose = (index: number) => {
    const option = options[index];
    if (!option || option.disabled) return;
    props.onChange({ target: { value: option.value }, currentTarget: { value: option.value } });
    setOpen(false);
    requestAnimationFrame(() => trigger.current?.focus());
  };

  useLayoutEffect(() => {
    if (!open) return;
    place();
    window.addEventListener("resize", place);
    window.addEventListener("scroll", place, true);
    return () => {
      window.removeEventListener("resize", place);
      window.removeEventListener("scroll", place, true);
    };
  }, [open, place]);

  useEffect(() => {
    if (!open) return;
    const onDown = (event: PointerEvent) => {
      const target = event.target as Node;
      if (!trigger.current?.contains(target) && !list.current?.contains(target)) setOpen(false);
    };
    document.addEventListener("pointerdown", onDown);
    return () => document.removeEventListener("pointerdown", onDown);
  }, [open]);

  useEffect(() => {
    if (open) document.getElementById(`${listId}-${active}`)?.scrollIntoView?.({ block: "nearest" });
  }, [open, active, listId]);

  const onKeyDown = (event: KeyboardEvent<HTMLButtonElement>) => {
    if (props.disabled) return;
    const handled = ["ArrowDown", "ArrowUp", "Enter", " ", "Escape", "Home", "End"];
    if (!handled.includes(event.key)) return;
    if (event.key === "Escape" && !open) return;
    event.preventDefault();
    if (!open) {
      if (event.key !== "Home" && event.key !== "End") openList();
      return;
    }
    if (event.key === "ArrowDown") setActive((a) => nextEnabled(options, a, 1));
    else if (event.key === "ArrowUp") setActive((a) => nextEnabled(options, a, -1));
    else if (event.key === "Home") setActive(nextEnabled(options, -1, 1));
    else if (event.key === "End") setActive(nextEnabled(options, options.length, -1));
    else if (event.key === "Escape") setOpen(false);
    else choose(active);
  };

  const compact = props.className?.split(/\s+/).includes("workspace-branch-select");
  return (
    <>
      <button
        ref={trigger}
        id={id}
        type="button"
        role="combobox"
        aria-haspopup="listbox"
        aria-expanded={open}
        aria-controls={listId}
        aria-activedescendant={open ? `${listId}-${active}` : undefined}
        aria-label={label}
        disabled={props.disabled}
        style={props.style}
        className={["vessamond-select", compact ? "compact" : "", props.className].filter(Boolean).join(" ")}
        onClick={() => (open ? setOpen(false) : openList())}
        onKeyDown={onKeyDown}
      >
        <span className="select-value">{selected ? selected.label : "请选择"}</span>
        <ChevronDown size={16} aria-hidden="true" />
      </button>
      {open &&
        createPortal(
          <div
            ref={list}
            id={listId}
            role="listbox"
            aria-label={label ? `${label}选项` : "可选项"}
            className={`select-list placement-${placement.side}`}
            data-placement={placement.side}
            style={{ top: placement.top, left: placement.left, width: placement.width, maxHeight: placement.maxHeight }}
          >
            {options.map((option, index) => (
              <div
                key={`${option.value}-${index}`}
                id={`${listId}-${index}`}
                role="option"
                aria-selected={index === selectedIndex}
                aria-disabled={option.disabled}
                className={[
                  "select-option",
                  index === active ? "active" : "",
                  index === selectedIndex ? "selected" : "",
                  option.disabled ? "disabled" : "",
                ]
                  .filter(Boolean)
                  .join(" ")}
                onPointerEnter={() => !option.disabled && setActive(index)}
                onPointerDown={(e) => e.preventDefault()}
                onClick={() => choose(index)}
              >
                <span>{option.label}</span>
                {index === selectedIndex && <Check size={15} aria-hidden="true" />}
              </div>
            ))}
          </div>,
          document.body,
        )}
    </>
  );
}
