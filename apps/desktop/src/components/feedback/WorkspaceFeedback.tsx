import { AlertTriangle, CheckCircle2, Info, X } from "lucide-react";
import { createContext, useCallback, useContext, useEffect, useMemo, useRef, useState, type ReactNode } from "react";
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
const NoticeLaneContext = createContext<((lane: HTMLElement | null) => void) | null>(null);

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
  const [lane, setLane] = useState<HTMLElement | null>(null);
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
        setTimeout(() => remove(id), NOTICE_LIFETIME_MS);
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

  const stack = (
    <div className="notice-stack" aria-live="polite">
      {notices.map((notice) => (
        <div
          key={notice.id}
          className={`notice notice-${notice.tone}`}
          role={notice.tone === "error" ? "alert" : "status"}
        >
          <span className="notice-icon" aria-hidden="true">
            {notice.tone === "success" ? (
              <CheckCircle2 size={18} />
            ) : notice.tone === "error" ? (
              <AlertTriangle size={18} />
            ) : (
              <Info size={18} />
            )}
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
            onClick={() => remove(notice.id)}
          >
            <X size={16} />
          </button>
        </div>
      ))}
    </div>
  );

  return (
    <FeedbackContext.Provider value={feedback}>
      <NoticeLaneContext.Provider value={setLane}>{children}</NoticeLaneContext.Provider>
      {lane ? createPortal(stack, lane) : stack}
      {pending && <ConfirmDialog pending={pending} />}
    </FeedbackContext.Provider>
  );
}

/** The room in the navigation rail that holds the notices, so that they neither cover nor move a page. */
export function NoticeLane() {
  const setLane = useContext(NoticeLaneContext);
  if (!setLane) throw new Error("NoticeLane must be used inside WorkspaceFeedbackProvider");
  return <div className="notice-lane" ref={setLane} />;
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
