import type { ConclusionStatus, EvidenceKind, ExecutionStatus, TestSessionStatus } from "./types";

const CONCLUSION_STATUS_LABELS: Record<ConclusionStatus, string> = {
  PASS: "通过",
  FAIL: "未通过",
  BLOCKED: "无法执行",
  NOT_APPLICABLE: "不适用",
  ERROR: "执行异常",
  WARNING: "需关注",
};

const EXECUTION_STATUS_LABELS: Record<ExecutionStatus, string> = {
  preparing: "准备中",
  running: "执行中",
  pause_requested: "正在安全暂停",
  paused: "已暂停",
  waiting_manual: "等待人工确认",
  cleaning_up: "正在清理",
  paused_disconnected: "设备断开，已暂停",
  completed: "已完成",
  cancelled: "已取消",
  error: "执行异常",
};

const OPERATION_CATEGORY_LABELS: Record<string, string> = {
  read: "读取信息",
  execute: "执行操作",
  manual: "人工确认",
};

const FLOW_STEP_TYPE_LABELS: Record<string, string> = {
  start: "开始",
  operation: "执行步骤",
  case_call: "核例",
  condition: "判断条件",
  wait: "等待",
  conclusion: "检查结论",
};

const SESSION_STATUS_LABELS: Record<TestSessionStatus, string> = {
  running: "正在执行",
  pause_requested: "正在安全暂停",
  paused: "已暂停",
  waiting_manual: "等待人工处理",
  recovery_required: "恢复前需确认",
  completed: "已完成",
  closed_incomplete: "未完整完成",
};

const SESSION_EVENT_LABELS: Record<string, string> = {
  session_started: "开始测试会话",
  historical_execution_migrated: "历史执行已迁移",
  pause_requested: "请求安全暂停",
  session_paused: "已安全暂停",
  session_paused_device_released: "暂停人工任务并释放设备",
  session_resumed: "继续测试会话",
  application_interrupted: "应用异常中断",
  read_only_step_replay_ready: "只读步骤可自动重放",
  recovery_replay_selected: "选择重新执行当前流程",
  recovery_kept_incomplete: "保留为未完成",
  retest_round_started: "开始复测轮次",
  round_completed: "轮次已完成",
  round_cancelled: "轮次已取消",
  round_error: "轮次执行异常",
  session_closed_incomplete: "结束未完整会话",
  session_archived: "归档测试会话",
  session_unarchived: "取消归档",
};

const EVIDENCE_KIND_LABELS: Record<string, string> = {
  screenshot: "截图",
  file: "文件",
  logcat: "系统日志",
  stdout: "标准输出",
  stderr: "错误输出",
  structured: "结构化记录",
};

/** Accessible names of the graph canvas controls. */
export const CANVAS_CONTROL_LABELS = {
  controls: "流程图控制",
  zoomIn: "放大",
  zoomOut: "缩小",
  fitView: "适应画布",
  interactive: "切换交互模式",
  minimap: "流程缩略图",
  handle: "连线端点",
} as const;

export function conclusionStatusLabel(status: ConclusionStatus): string {
  return CONCLUSION_STATUS_LABELS[status];
}

export function executionStatusLabel(status: ExecutionStatus): string {
  return EXECUTION_STATUS_LABELS[status];
}

export function operationCategoryLabel(category: string): string {
  return OPERATION_CATEGORY_LABELS[category] ?? category;
}

export function flowStepTypeLabel(type: string): string {
  return FLOW_STEP_TYPE_LABELS[type] ?? "流程步骤";
}

export function booleanLabel(value: boolean): string {
  return value ? "是" : "否";
}

/** The title alone when it already reads as the step's kind, else the title over the kind. */
export function flowNodeLabel(title: string, type: string): string {
  const label = flowStepTypeLabel(type);
  return title.trim() === label ? title : `${title}\n${label}`;
}

export function sessionStatusLabel(status: TestSessionStatus): string {
  return SESSION_STATUS_LABELS[status];
}

export function sessionEventLabel(type: string): string {
  return SESSION_EVENT_LABELS[type] ?? type;
}

export function roundKindLabel(kind: string): string {
  return kind === "initial" ? "初次测试" : "复测";
}

export function roundModeLabel(mode: string): string {
  if (mode === "full_dependency") return "依赖整场";
  if (mode === "selective") return "定向范围";
  return "完整场景";
}

export function evidenceKindLabel(kind: EvidenceKind | string): string {
  return EVIDENCE_KIND_LABELS[kind] ?? "证据";
}
