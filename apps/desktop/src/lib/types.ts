// Records the client exchanges with the back end (snake_case keys, as the back end writes
// them), generated from the C++ descriptors, and the front end's own view types.

export * from "./records.generated";
import type { StoredSfDefinition } from "./records.generated";

export type SfDefinition = StoredSfDefinition;

export type ExecutionStage = "setup" | "running" | "manual" | "paused" | "result";

export interface RunTarget {
  type: "scenario" | "case";
  id: string;
  version: string;
}
