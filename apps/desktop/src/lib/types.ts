// Records the client exchanges with the back end (snake_case keys, as the back end writes them).

export type ExecutionStatus =
  | "preparing"
  | "running"
  | "pause_requested"
  | "paused"
  | "waiting_manual"
  | "cleaning_up"
  | "paused_disconnected"
  | "completed"
  | "cancelled"
  | "error";

export type ConclusionStatus = "PASS" | "FAIL" | "BLOCKED" | "NOT_APPLICABLE" | "ERROR" | "WARNING";

/** Payload of the back-end event "execution-progress". */
export interface ExecutionProgressDelta {
  execution_id: string;
  sequence: number;
  status: ExecutionStatus;
  cursor: unknown;
  pending_manual_task: unknown;
  updated_at: string;
  changed_case: unknown;
}
