// Records the client exchanges with the back end (snake_case keys, as the back end writes
// them). The record types come generated from the C++ descriptors; the command-layer results
// that have no descriptor there yet are declared below with the keys the commands answer.

export * from "./records.generated";
import type {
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

// Results whose screens come later; passed through as the back end answers them.
export type SpdImportPreview = Record<string, unknown>;
export type SfGenerationPreview = Record<string, unknown>;
export type SfGenerationResult = Record<string, unknown>;
export type ImportPreview = Record<string, unknown>;
export type ImportResult = Record<string, unknown>;
export type GeneratedCasePreview = Record<string, unknown>;
export type TransferSelection = Record<string, unknown>;

export type ExecutionStage = "setup" | "running" | "manual" | "paused" | "result";

export interface RunTarget {
  type: "scenario" | "case";
  id: string;
  version: string;
}
