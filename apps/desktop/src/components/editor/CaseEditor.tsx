// The case editor page: one working copy of a case with the undo history of its graph.

import { AlertTriangle, ChevronDown, ChevronRight } from "lucide-react";
import { useCallback, useState } from "react";
import { caseHasParallelLines } from "../../lib/editor/caseBuilderOps";
import type { CaseAsset, CaseDefinition, CaseDocumentation } from "../../lib/types";
import { VessamondBuilder, type BuilderMode } from "./CaseBuilder";
import { CaseVerificationPanel } from "./CaseVerificationPanel";
import { ModeSwitch } from "./EditorControls";
import { CaseSfCoverageEditor } from "./SfControls";
import { useCaseEditor } from "./useCaseEditor";
import { VersionedAssetHeader } from "./VersionedAssetHeader";

const needsGraphEditor = (definition: CaseDefinition) =>
  caseHasParallelLines(definition.graph) || definition.graph.nodes.some((n) => n.kind.type === "unresolved");

const DOC_FIELDS: { key: keyof CaseDocumentation; label: string; hint: string; placeholder: string }[] = [
  {
    key: "purpose",
    label: "核例作用",
    hint: "说明要验证什么，以及通过代表什么",
    placeholder: "例如：验证目标设备的功能配置是否符合项目 SPD 定义。",
  },
  {
    key: "preparation",
    label: "测试准备",
    hint: "列出开始前必须满足的条件",
    placeholder: "例如：连接设备、登录测试账号、准备网络并选择项目基线。",
  },
  {
    key: "method",
    label: "测试方法",
    hint: "描述执行方式、观察点和预期结果",
    placeholder: "例如：执行检查后比较实际配置与期望值，并确认最终结论。",
  },
  {
    key: "common_issues",
    label: "常见问题",
    hint: "记录常见失败原因、限制和排查方法",
    placeholder: "例如：市场识别错误时，检查设备属性和项目基线配置。",
  },
];

function CaseDocumentationPanel(props: {
  documentation: CaseDocumentation;
  editable: boolean;
  onChange: (doc: CaseDocumentation) => void;
}) {
  const [open, setOpen] = useState(false);
  const filled = DOC_FIELDS.filter((f) => props.documentation[f.key].trim() !== "").length;
  return (
    <section className={`editor-panel ${open ? "open" : ""}`}>
      <button type="button" className="editor-panel-bar" aria-expanded={open} onClick={() => setOpen((v) => !v)}>
        {open ? <ChevronDown size={16} aria-hidden="true" /> : <ChevronRight size={16} aria-hidden="true" />}
        <strong>检查说明</strong>
        <span className="muted">{filled}/4</span>
      </button>
      {open && (
        <div className="editor-panel-body">
          <div className="editor-panel-head">
            <div>
              <strong>检查说明</strong>
              <span className="muted">让执行人先理解为什么检查、如何准备和如何判断异常。</span>
            </div>
            <span className={`pill ${filled === 4 ? "tone-pass" : ""}`}>
              {filled === 4 ? "已填写完整" : `还需填写 ${4 - filled} 项`}
            </span>
          </div>
          <div className="editor-doc-grid">
            {DOC_FIELDS.map((field) => (
              <label className="field" key={field.key}>
                <span className="field-label">
                  {field.label} <small className="muted">{field.hint}</small>
                </span>
                <textarea
                  rows={3}
                  readOnly={!props.editable}
                  value={props.documentation[field.key]}
                  placeholder={props.editable ? field.placeholder : "暂无内容"}
                  onChange={(e) => props.onChange({ ...props.documentation, [field.key]: e.target.value })}
                />
              </label>
            ))}
          </div>
        </div>
      )}
    </section>
  );
}

export function CaseEditor(props: { asset: CaseAsset; onBack: () => void }) {
  const { asset } = props;
  const { state: editor, actions } = useCaseEditor(asset, props.onBack);
  const {
    workspace,
    operations,
    definition,
    persistedDraft,
    editing,
    editable,
    safety,
    publishing,
    highRisk,
    parallel,
  } = editor;
  const { dispatch } = actions;
  const onBuilderChange = useCallback(
    (update: (definition: CaseDefinition) => CaseDefinition) => dispatch({ type: "update", update }),
    [dispatch],
  );
  const [mode, setMode] = useState<BuilderMode>(() => (needsGraphEditor(definition) ? "canvas" : "structured"));
  const [verifying, setVerifying] = useState(false);
  // The panel stays mounted once opened, so that its controls and last result survive closing it.
  const [verifyingOpened, setVerifyingOpened] = useState(false);

  return (
    <section className="workspace-page editor-page case-editor">
      <VersionedAssetHeader
        safety={safety}
        editable={editable}
        onBack={props.onBack}
        identity={{
          name: definition.name,
          description: definition.description,
          nameLabel: "核例名称",
          descriptionLabel: "核例说明",
          hint: "这个核例要检查什么？",
          editableLabel: persistedDraft ? "草稿" : "编辑中",
          version: definition.version,
          onName: (name) => dispatch({ type: "patch", patch: { name } }),
          onDescription: (description) => dispatch({ type: "patch", patch: { description } }),
        }}
        leading={
          <>
            <ModeSwitch mode={mode} onMode={setMode} label="核例编辑模式" />
            <button
              type="button"
              className={`button ${verifying ? "active" : ""}`}
              aria-pressed={verifying}
              onClick={() => {
                setVerifyingOpened(true);
                setVerifying((v) => !v);
              }}
            >
              运行验证
            </button>
          </>
        }
        editingActions={
          editing &&
          !persistedDraft && (
            <button type="button" className="button ghost" onClick={() => void actions.leaveEditing()}>
              退出编辑
            </button>
          )
        }
        onPublish={() => void actions.publish()}
        publishDisabled={publishing || editor.localEditUnchanged}
        onEdit={actions.startEditing}
        menuItems={editor.menuItems}
      />
      {mode === "structured" && parallel && (
        <div className="editor-notice" role="status">
          <span>该流程包含并行或汇合。结构化视图仍可编辑节点配置；拓扑调整请切换到画布。</span>
          <button type="button" className="button compact" onClick={() => setMode("canvas")}>
            打开画布
          </button>
        </div>
      )}
      {highRisk && (
        <div className="editor-banner warning" role="status">
          <AlertTriangle size={16} aria-hidden="true" />
          <strong>包含高风险检查能力</strong>
          <span>发布时确认会绑定当前内容；直接验证当前编辑内容时需确认本次执行。</span>
        </div>
      )}
      <CaseSfCoverageEditor
        coverage={definition.sf_coverage}
        definitions={workspace.sf_definitions}
        editable={editable}
        onChange={(sf_coverage) => dispatch({ type: "patch", patch: { sf_coverage } })}
      />
      <CaseDocumentationPanel
        documentation={definition.documentation}
        editable={editable}
        onChange={(documentation) => dispatch({ type: "patch", patch: { documentation } })}
      />
      {verifyingOpened && <CaseVerificationPanel hidden={!verifying} definition={definition} highRisk={highRisk} />}
      <div className={`editor-builder mode-${mode}`}>
        <VessamondBuilder
          definition={definition}
          operations={operations}
          projectFeatures={workspace.project_features}
          disabled={!editable}
          mode={mode}
          canUndo={editor.canUndo}
          canRedo={editor.canRedo}
          onUndo={() => dispatch({ type: "undo" })}
          onRedo={() => dispatch({ type: "redo" })}
          onChange={onBuilderChange}
        />
      </div>
    </section>
  );
}
