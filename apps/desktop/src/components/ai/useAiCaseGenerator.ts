// State of the AI case generator: the service settings, the prompt, the running request with
// its abort, and the preview of the drafted case.

import { useEffect, useRef, useState } from "react";
import { formForProvider, generationFailureText, settingsCurrent, type AiForm } from "../../lib/aiGenerator";
import { attempt, failureTo } from "../../lib/errors";
import { layoutCaseGraph } from "../../lib/graph/caseGraphLayout";
import type { AiProvider, AiSettingsView, CaseDefinition, GeneratedCasePreview } from "../../lib/types";
import { workspaceBackend } from "../../lib/workspaceBackend";
import { useWorkspaceFeedback } from "../feedback/WorkspaceFeedback";

type Busy = "settings" | "generate" | "save" | null;

interface Running {
  requestId: string;
  started: number;
  elapsed: number;
  abortRequested: boolean;
}

export function useAiCaseGenerator(onSaved: (definition: CaseDefinition) => void) {
  const feedback = useWorkspaceFeedback();
  const [stored, setStored] = useState<AiSettingsView | null>(null);
  const [form, setFormState] = useState<AiForm>(formForProvider("open_ai_compatible"));
  // Settings typed before the stored ones arrive are kept, not replaced by them.
  const edited = useRef(false);
  const setForm = (next: AiForm) => {
    edited.current = true;
    setFormState(next);
  };
  const [apiKey, setApiKey] = useState("");
  const [prompt, setPrompt] = useState("");
  const [preview, setPreview] = useState<GeneratedCasePreview | null>(null);
  const [busy, setBusy] = useState<Busy>(null);
  const [error, setError] = useState<string | null>(null);
  const [running, setRunning] = useState<Running | null>(null);
  const abortSent = useRef<string | null>(null);

  const applyStored = (view: AiSettingsView) => {
    setStored(view);
    setFormState({ provider: view.provider, baseUrl: view.base_url, model: view.model });
  };
  useEffect(() => {
    workspaceBackend
      .getAiSettings()
      .then((view) => (edited.current ? setStored(view) : applyStored(view)))
      .catch(failureTo(setError));
  }, []);

  useEffect(() => {
    if (!running) return;
    const timer = setInterval(
      () => setRunning((r) => (r ? { ...r, elapsed: Math.floor((Date.now() - r.started) / 1000) } : r)),
      1000,
    );
    return () => clearInterval(timer);
    // one timer per generation
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [running?.requestId]);

  const current = settingsCurrent(stored, form);
  const keyStored = current && !!stored?.has_api_key;
  const deepSeek = form.provider === "deep_seek";

  const changeProvider = (provider: AiProvider) => {
    setForm(formForProvider(provider));
    setApiKey("");
    setPreview(null);
    setError(null);
  };

  const saveSettings = async () => {
    setBusy("settings");
    setError(null);
    await attempt(async () => {
      const key = apiKey.trim();
      applyStored(
        await workspaceBackend.saveAiSettings({
          provider: form.provider,
          baseUrl: form.baseUrl,
          model: form.model,
          apiKey: key === "" ? null : key,
        }),
      );
      setApiKey("");
      feedback.notify("AI 服务设置已保存", "success");
    }, setError);
    setBusy(null);
  };
  const deleteKey = async () => {
    setBusy("settings");
    setError(null);
    await attempt(async () => {
      setStored(await workspaceBackend.deleteAiApiKey());
      setApiKey("");
      feedback.notify("本地 API Key 已删除", "success");
    }, setError);
    setBusy(null);
  };

  const generate = async () => {
    const requestId = crypto.randomUUID();
    setBusy("generate");
    setError(null);
    setPreview(null);
    setRunning({ requestId, started: Date.now(), elapsed: 0, abortRequested: false });
    await attempt(
      async () => {
        const answer = await workspaceBackend.generateCaseWithAi({ prompt, requestId });
        const definition = structuredClone(answer.definition);
        definition.graph.layout = layoutCaseGraph(definition.graph, { force: true });
        setPreview({ ...answer, definition });
      },
      (text) => setError(generationFailureText(text)),
    );
    setRunning(null);
    setBusy(null);
  };
  const abort = async () => {
    if (!running || abortSent.current === running.requestId) return;
    abortSent.current = running.requestId;
    setRunning((r) => (r ? { ...r, abortRequested: true } : r));
    await attempt(
      () => workspaceBackend.cancelGenerateCaseWithAi({ requestId: running.requestId }),
      (text) => {
        abortSent.current = null;
        setRunning((r) => (r ? { ...r, abortRequested: false } : r));
        setError(`无法中止当前 AI 请求：${text}`);
      },
    );
  };
  const save = async () => {
    if (!preview) return;
    setBusy("save");
    setError(null);
    const saved = await attempt(
      async () => onSaved(await workspaceBackend.saveGeneratedCase({ definition: preview.definition })),
      setError,
    );
    if (!saved) setBusy(null);
  };

  return {
    stored,
    form,
    setForm,
    apiKey,
    setApiKey,
    prompt,
    setPrompt,
    preview,
    setPreview,
    busy,
    error,
    setError,
    running,
    current,
    keyStored,
    deepSeek,
    changeProvider,
    saveSettings,
    deleteKey,
    generate,
    abort,
    save,
  };
}

export type AiCaseGeneratorState = ReturnType<typeof useAiCaseGenerator>;
