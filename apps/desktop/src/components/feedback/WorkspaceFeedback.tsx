import { AlertTriangle, CheckCircle2, Info, X } from "lucide-react";
import {
  createContext,
  useCallback,
  useContext,
  useEffect,
  useMemo,
  useRef,
  useState,
  type KeyboardEvent,
  type ReactNode,
} from "react";
import { createPortal } from "react-dom";
import { useModalDialog } from "./useModalDialog";

export type NoticeTone = "success" | "info" | "error";
export const NOTICE_LIFETIME_MS = 4200;

export interface Notice {
  id: number;
  message: string;
  tone: NoticeTone;
  action?: { label: string; run: () => void } | undefined;
}

export interface ConfirmOptions {
  title: string;
  message: string;
  confirmLabel?: string;
  tone?: "danger" | "warning";
}

export interface WorkspaceFeedback {
  /** Shows a notice; the returned function takes it down early. */
  notify(message: string, tone?: NoticeTone, action?: Notice["action"]): () => void;
  confirm(options: ConfirmOptions): Promise<boolean>;
  setUnsavedChanges(flag: boolean): void;
  guardNavigation(action: () => void | Promise<void>): Promise<void>;
}

const FeedbackContext = createContext<WorkspaceFeedback | null>(null);
// Where a window puts its notices (the main window: in its navigation rail); without one they float.
// A compact lane (the collapsed rail) shows their count, which opens the list.
interface Lane {
  element: HTMLElement;
  compact: boolean;
}
const NoticeLaneContext = createContext<((lane: Lane | null) => void) | null>(null);

export function useWorkspaceFeedback(): WorkspaceFeedback {
  const feedback = useContext(FeedbackContext);
  if (!feedback) throw new Error("useWorkspaceFeedback must be used inside WorkspaceFeedbackProvider");
  return feedback;
}

interface PendingConfirm {
  options: ConfirmOptions;
  settle: (answer: boolean) => void;
}

export function WorkspaceFeedbackProvider({ children }: { children: ReactNode }) {
  const [notices, setNotices] = useState<Notice[]>([]);
  const [pending, setPending] = useState<PendingConfirm | null>(null);
  const [lane, setLane] = useState<Lane | null>(null);
  const [, setUnsavedState] = useState(false);
  const unsaved = useRef(false);
  const nextId = useRef(1);

  const remove = useCallback((id: number) => setNotices((list) => list.filter((n) => n.id !== id)), []);

  const feedback = useMemo<WorkspaceFeedback>(() => {
    const confirm = (options: ConfirmOptions) =>
      new Promise<boolean>((resolve) => {
        setPending({
          options,
          settle: (answer) => {
            setPending(null);
            resolve(answer);
          },
        });
      });
    return {
      notify(message, tone = "info", action) {
        const id = nextId.current++;
        setNotices((list) => [...list, { id, message, tone, action }]);
        return () => remove(id);
      },
      confirm,
      setUnsavedChanges(flag) {
        unsaved.current = flag;
        setUnsavedState(flag);
      },
      async guardNavigation(action) {
        if (unsaved.current) {
          const leave = await confirm({
            title: "放弃未保存的更改？",
            message: "当前草稿包含尚未保存的修改。离开后这些修改将无法恢复。",
            confirmLabel: "放弃更改",
            tone: "danger",
          });
          if (!leave) return;
        }
        unsaved.current = false;
        setUnsavedState(false);
        await action();
      },
    };
  }, [remove]);

  useEffect(() => {
    const onBeforeUnload = (event: BeforeUnloadEvent) => {
      if (!unsaved.current) return;
      event.preventDefault();
      event.returnValue = "";
    };
    window.addEventListener("beforeunload", onBeforeUnload);
    return () => window.removeEventListener("beforeunload", onBeforeUnload);
  }, []);

  const stack = <NoticeStack notices={notices} compact={lane?.compact ?? false} onClose={remove} />;

  return (
    <FeedbackContext.Provider value={feedback}>
      <NoticeLaneContext.Provider value={setLane}>{children}</NoticeLaneContext.Provider>
      {lane ? createPortal(stack, lane.element) : stack}
      {pending && <ConfirmDialog pending={pending} />}
    </FeedbackContext.Provider>
  );
}

/** The room in the navigation rail that holds the notices, so that they neither cover nor move a page. */
export function NoticeLane({ compact = false }: { compact?: boolean }) {
  const setLane = useContext(NoticeLaneContext);
  if (!setLane) throw new Error("NoticeLane must be used inside WorkspaceFeedbackProvider");
  const ref = useCallback(
    (element: HTMLElement | null) => setLane(element ? { element, compact } : null),
    [setLane, compact],
  );
  return <div className={compact ? "notice-lane compact" : "notice-lane"} ref={ref} />;
}

const TONE_ICONS = { success: CheckCircle2, error: AlertTriangle, info: Info } as const;

/**
 * The notices, newest at the foot and errors below the others, so that a later notice never pushes an
 * error out of sight; what does not fit scrolls. A compact stack shows a count that opens the list.
 */
function NoticeStack(props: { notices: Notice[]; compact: boolean; onClose: (id: number) => void }) {
  const { notices, compact, onClose } = props;
  const [scroller, setScroller] = useState<HTMLDivElement | null>(null);
  // The notices seen to be cut off by the edge of the scrolling list.
  const [cut, setCut] = useState<ReadonlySet<number>>(new Set());
  const [open, setOpen] = useState(false);
  const ordered = useMemo(() => {
    const newest = [...notices].reverse();
    return [...newest.filter((n) => n.tone === "error"), ...newest.filter((n) => n.tone !== "error")];
  }, [notices]);
  const onCut = useCallback((id: number, isCut: boolean) => {
    setCut((set) => {
      if (set.has(id) === isCut) return set;
      const next = new Set(set);
      if (isCut) next.add(id);
      else next.delete(id);
      return next;
    });
  }, []);
  useEffect(() => {
    if (notices.length === 0) setOpen(false);
  }, [notices.length]);

  const unseen = ordered.filter((n) => cut.has(n.id));
  // Escape closes an open list from within it or from its count.
  const closeOnEscape = (event: KeyboardEvent) => {
    if (!open || event.key !== "Escape") return;
    event.stopPropagation();
    setOpen(false);
  };
  const list = (
    <div
      ref={setScroller}
      className={compact ? "notice-stack notice-popover" : unseen.length > 0 ? "notice-stack cut" : "notice-stack"}
      aria-live="polite"
      role={compact ? "region" : undefined}
      aria-label={compact ? "通知" : undefined}
      hidden={compact && !open}
      onKeyDown={compact ? closeOnEscape : undefined}
    >
      {ordered.map((notice) => (
        <NoticeCard
          key={notice.id}
          notice={notice}
          root={scroller}
          // A closed count keeps its errors for the reader; the others pass as usual.
          waits={!(compact && !open && notice.tone !== "error")}
          onClose={onClose}
          onCut={onCut}
        />
      ))}
    </div>
  );
  if (!compact) {
    return (
      <>
        {unseen.length > 0 && (
          <button
            type="button"
            className="notice-more"
            onClick={() => scrollerChild(scroller, unseen[0]?.id)?.scrollIntoView({ block: "nearest" })}
          >
            还有 {unseen.length} 条通知
          </button>
        )}
        {list}
      </>
    );
  }
  const worst = ordered[0]?.tone ?? "info";
  const Icon = TONE_ICONS[worst];
  return (
    <>
      {notices.length > 0 && (
        <button
          type="button"
          className={`notice-count notice-${worst}`}
          aria-expanded={open}
          aria-label={open ? `收起 ${notices.length} 条通知` : `查看 ${notices.length} 条通知`}
          title={open ? "收起通知" : "查看通知"}
          onClick={() => setOpen((o) => !o)}
          onKeyDown={closeOnEscape}
        >
          <Icon size={18} aria-hidden="true" />
          <span>{notices.length}</span>
        </button>
      )}
      {list}
    </>
  );
}

function scrollerChild(scroller: HTMLElement | null, id: number | undefined): HTMLElement | null {
  if (!scroller || id === undefined) return null;
  return scroller.querySelector<HTMLElement>(`[data-notice="${id}"]`);
}

/** One notice; its time runs only while it is shown whole (if it `waits`), so none goes unread behind another. */
function NoticeCard(props: {
  notice: Notice;
  root: HTMLElement | null;
  waits: boolean;
  onClose: (id: number) => void;
  onCut: (id: number, cut: boolean) => void;
}) {
  const { notice, root, waits, onClose, onCut } = props;
  const ref = useRef<HTMLDivElement>(null);
  const observed = typeof IntersectionObserver !== "undefined";
  // Whole until the observer's first answer says otherwise.
  const [whole, setWhole] = useState(true);
  const left = useRef(NOTICE_LIFETIME_MS);

  useEffect(() => {
    const element = ref.current;
    if (!observed || !element || !root) return;
    const observer = new IntersectionObserver(
      (entries) => {
        const entry = entries[entries.length - 1];
        if (!entry) return;
        // Whole, or as much as its list can show of a notice taller than the list.
        const room = Math.min(entry.boundingClientRect.height, entry.rootBounds?.height ?? Infinity);
        const seen = entry.isIntersecting && entry.intersectionRect.height >= room - 1;
        setWhole(seen);
        // A closed list hides its notices without cutting them.
        onCut(notice.id, !seen && entry.rootBounds !== null && entry.rootBounds.height > 0);
      },
      { root, threshold: [0, 0.25, 0.5, 0.75, 0.99, 1] },
    );
    observer.observe(element);
    return () => {
      observer.disconnect();
      onCut(notice.id, false);
    };
  }, [observed, root, notice.id, onCut]);

  const runs = whole || !waits;
  useEffect(() => {
    if (!runs) return;
    const start = Date.now();
    const timer = setTimeout(() => onClose(notice.id), left.current);
    return () => {
      clearTimeout(timer);
      left.current -= Date.now() - start;
    };
  }, [runs, notice.id, onClose]);

  const Icon = TONE_ICONS[notice.tone];
  return (
    <div
      ref={ref}
      data-notice={notice.id}
      className={`notice notice-${notice.tone}`}
      role={notice.tone === "error" ? "alert" : "status"}
    >
      <span className="notice-icon" aria-hidden="true">
        <Icon size={18} />
      </span>
      <span className="notice-message" title={notice.message}>
        {notice.message}
      </span>
      {notice.action && (
        <button type="button" className="notice-action" onClick={notice.action.run}>
          {notice.action.label}
        </button>
      )}
      <button
        type="button"
        className="icon-button notice-close"
        aria-label="关闭通知"
        onClick={() => onClose(notice.id)}
      >
        <X size={16} />
      </button>
    </div>
  );
}

function ConfirmDialog({ pending }: { pending: PendingConfirm }) {
  const { options, settle } = pending;
  const tone = options.tone ?? "warning";
  const ref = useModalDialog<HTMLDivElement>(() => settle(false));
  return (
    <div className="modal-backdrop" onMouseDown={(e) => e.target === e.currentTarget && settle(false)}>
      <div
        ref={ref}
        className={`modal confirm-dialog tone-${tone}`}
        role="alertdialog"
        aria-modal="true"
        aria-labelledby="confirm-dialog-title"
        aria-describedby="confirm-dialog-message"
        tabIndex={-1}
      >
        <div className={`confirm-icon tone-${tone}`} aria-hidden="true">
          <AlertTriangle size={20} />
        </div>
        <div className="confirm-body">
          <h2 id="confirm-dialog-title">{options.title}</h2>
          <p id="confirm-dialog-message">{options.message}</p>
        </div>
        <div className="modal-actions">
          <button type="button" className="button" onClick={() => settle(false)}>
            取消
          </button>
          <button
            type="button"
            className={tone === "danger" ? "button danger" : "button primary"}
            onClick={() => settle(true)}
          >
            {options.confirmLabel ?? "确认"}
          </button>
        </div>
      </div>
    </div>
  );
}
