// Records the client exchanges with the back end (snake_case keys, as the back end writes
// them). The record types come generated from the C++ descriptors; the command-layer results
// that have no descriptor there yet are declared below with the keys the commands answer.

export * from "./records.generated";
import type {
  CaseDefinition,
  CompatibilityAudit,
  EvidenceArtifact,
  ExecutionSnapshot,
  StoredSfDefinition,
} from "./records.generated";

export type SfDefinition = StoredSfDefinition;

export interface RunContextPreview {
  request_id: string;
  plan_hash: string;
  missing_feature_keys: string[];
  compatibility_audit: CompatibilityAudit;
}

export interface MarketResolutionPreview {
  market_property: string;
  detected_value: string | null;
  matched_variant_id: string | null;
  matched_variant_name: string | null;
  issue: string | null;
}

export type AiProvider = "open_ai_compatible" | "deep_seek";

export interface AiSettingsView {
  provider: AiProvider;
  base_url: string;
  model: string;
  has_api_key: boolean;
}

export interface ScriptDocument {
  reference: string;
  file_name: string;
  content: string;
}

export interface ExternalScriptSession {
  token: string;
  file_name: string;
}

export interface ExportResult {
  path: string;
}

export interface EvidenceResult {
  artifact: EvidenceArtifact;
  execution: ExecutionSnapshot;
}

/** The AI generator's read-only preview of a drafted case. */
export interface GeneratedCasePreview {
  definition: CaseDefinition;
  model: string;
  usage: { prompt_tokens?: number | null; completion_tokens?: number | null; total_tokens?: number | null } | null;
  compact_bytes: number;
  expanded_bytes: number;
  high_risk_nodes: string[];
  used_chat_fallback: boolean;
}

export type ExecutionStage = "setup" | "running" | "manual" | "paused" | "result";

export interface RunTarget {
  type: "scenario" | "case";
  id: string;
  version: string;
}
