// The compatibility rules of one SF or project feature: the new rule's form, the reasons being
// edited, and the create, save and delete calls.

import { useEffect, useState } from "react";
import { buildRelation, relationHasEndpoint, type RuleEndpoint } from "../../lib/baselines/sfLibrary";
import { attempt } from "../../lib/errors";
import { takeSaveAnswer } from "../../lib/editor/saveAnswer";
import type { CompatibilityRule } from "../../lib/types";
import { workspaceBackend } from "../../lib/workspaceBackend";
import { useWorkspace } from "../workspace/WorkspaceContext";

export function useCompatibilityRules(endpoint: RuleEndpoint) {
  const { workspace, refresh, reportError } = useWorkspace();
  const { compatibility_rules: rules, sf_definitions: sfDefinitions, project_features: features } = workspace;
  const [targetKind, setTargetKind] = useState<"sf" | "feature">("sf");
  const [target, setTarget] = useState("");
  const [reason, setReason] = useState("");
  const [drafts, setDrafts] = useState<Record<string, string>>({});
  const [picking, setPicking] = useState(false);
  const endpointKey = `${endpoint.kind}:${endpoint.id}`;
  const related = rules.filter((r) => relationHasEndpoint(r.relation, endpoint));
  useEffect(() => {
    setTarget("");
    setPicking(false);
    setDrafts({});
  }, [endpointKey]);
  const create = () =>
    attempt(async () => {
      await workspaceBackend.createCompatibilityRule({ relation: buildRelation(endpoint, targetKind, target), reason });
      setReason("");
      await refresh();
    }, reportError);
  const run = (action: () => Promise<unknown>) =>
    attempt(async () => {
      await action();
      await refresh();
    }, reportError);
  // Text typed while the save ran stays as the rule's unsaved draft.
  const saveReason = (rule: CompatibilityRule, sent: string) =>
    attempt(async () => {
      const stored = await workspaceBackend.saveCompatibilityRule({ rule: { ...rule, reason: sent } });
      await refresh();
      setDrafts((d) => {
        const next = { ...d };
        const reason = takeSaveAnswer(sent, stored.reason, d[rule.id] ?? sent);
        if (reason === stored.reason) delete next[rule.id];
        else next[rule.id] = reason;
        return next;
      });
    }, reportError);
  const remove = (ruleId: string) => run(() => workspaceBackend.deleteCompatibilityRule({ ruleId }));
  return {
    state: { sfDefinitions, features, related, targetKind, target, reason, drafts, picking },
    actions: { setTargetKind, setTarget, setReason, setDrafts, setPicking, create, saveReason, remove },
  };
}
