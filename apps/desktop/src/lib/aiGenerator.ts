// Display rules of the AI case generator dialog.

import type { AiProvider, AiSettingsView } from "./types";

export const GENERIC_BASE_URL = "https://api.openai.com/v1";
export const DEEPSEEK_BASE_URL = "https://api.deepseek.com";
export const DEEPSEEK_MODELS = ["deepseek-v4-flash", "deepseek-v4-pro"];
export const PROMPT_LIMIT = 8000;

export interface AiForm {
  provider: AiProvider;
  baseUrl: string;
  model: string;
}

export function settingsCurrent(stored: AiSettingsView | null, form: AiForm): boolean {
  return (
    !!stored &&
    stored.provider === form.provider &&
    stored.base_url === form.baseUrl.trim().replace(/\/$/, "") &&
    stored.model === form.model.trim()
  );
}

export function formForProvider(provider: AiProvider): AiForm {
  return provider === "deep_seek"
    ? { provider, baseUrl: DEEPSEEK_BASE_URL, model: "deepseek-v4-flash" }
    : { provider, baseUrl: GENERIC_BASE_URL, model: "" };
}

export function elapsedText(seconds: number): string {
  if (seconds < 60) return `${seconds} 秒`;
  return `${Math.floor(seconds / 60)} 分 ${String(seconds % 60).padStart(2, "0")} 秒`;
}

export function byteText(bytes: number): string {
  return bytes < 1024 ? `${bytes} B` : `${(bytes / 1024).toFixed(1)} KiB`;
}

export function sizeReduction(compact: number, expanded: number): number {
  return expanded === 0 ? 0 : Math.round((1 - compact / expanded) * 100);
}

export function tokenText(value: number | null | undefined): string {
  return value === null || value === undefined ? "服务未提供" : String(value);
}

export function generationFailureText(message: string): string {
  if (message.includes("超时"))
    return "AI 服务响应超时。窗口仍保持打开，请检查服务状态后重试；如需结束等待，请点击“手动中止”。";
  if (message.includes("手动中止")) return "已手动中止 AI 生成，窗口仍保持打开。";
  return message;
}
