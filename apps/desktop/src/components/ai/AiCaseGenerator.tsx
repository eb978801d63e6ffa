// The AI case generator: service settings, the prompt, the wait with a manual abort, the
// read-only preview of the drafted case and saving it as a new draft.

import type { CaseDefinition } from "../../lib/types";
import { DialogFrame } from "../baseline/DialogFrame";
import { useWorkspace } from "../workspace/WorkspaceContext";
import {
  AiCasePreview,
  AiGenerateActions,
  AiPreviewActions,
  AiPromptForm,
  AiSettingsForm,
  AiWaitOverlay,
} from "./AiCaseGeneratorParts";
import { useAiCaseGenerator } from "./useAiCaseGenerator";

export function AiCaseGenerator(props: { onCancel: () => void; onSaved: (definition: CaseDefinition) => void }) {
  const { operations } = useWorkspace().workspace;
  const state = useAiCaseGenerator(props.onSaved);
  const { busy, deepSeek, preview, running } = state;
  const usable = operations.filter((o) => o.id !== "project.feature.read").length;
  return (
    <DialogFrame
      eyebrow="紧凑协议 · 本地编译与校验"
      title="AI 生成 Case"
      text="模型生成检查说明和必要执行语义；UUID、版本、默认参数和布局由 Vessamond 本地补齐。"
      closeLabel="取消 AI 生成"
      closeDisabled={busy === "generate"}
      onClose={props.onCancel}
      className="ai-dialog"
      footer={
        <>
          {preview ? <AiPreviewActions state={state} onCancel={props.onCancel} /> : <AiGenerateActions state={state} />}
          <p className="muted small ai-foot">
            当前可使用 {usable} 个已注册检查能力；项目特性读取和 SF 关联不由 AI
            生成。生成结果包含检查说明、有限重试和清理步骤，并按最新规则本地校验。
            {deepSeek
              ? "DeepSeek 使用强制 strict function，不支持降级"
              : "兼容服务优先使用 response_format.json_schema；供应商明确不支持时改用聊天 JSON，并由 Vessamond 本地严格校验，最多纠错一次"}
            。
          </p>
        </>
      }
    >
      {!preview ? (
        <>
          <AiSettingsForm state={state} />
          <AiPromptForm state={state} />
        </>
      ) : (
        <AiCasePreview state={state} preview={preview} />
      )}
      {running && <AiWaitOverlay running={running} onAbort={() => void state.abort()} />}
    </DialogFrame>
  );
}
