import type { ConclusionStatus, ExecutionStatus } from "./types";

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
  return FLOW_STEP_TYPE_LABELS[type] ?? type;
}
