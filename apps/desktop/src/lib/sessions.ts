import { conclusionStatusLabel, sessionStatusLabel } from "./displayLabels";
import type { TestSessionSnapshot } from "./types";

/** Case instances off the path of the latest complete full round, less those a later selective round concluded. */
export function currentNotReachedCaseIds(session: TestSessionSnapshot): Set<string> {
  const rounds = session.rounds;
  let index = -1;
  for (let i = rounds.length - 1; i >= 0; i--) {
    const round = rounds[i]!;
    if (round.mode !== "selective" && round.execution.status === "completed") {
      index = i;
      break;
    }
  }
  const off = new Set<string>();
  if (index < 0) return off;
  const base = rounds[index]!.execution;
  for (const node of base.scenario.scenario.graph.nodes) {
    if (node.kind.type === "case_call" && !base.scenario_execution_path.includes(node.id))
      off.add(node.kind.instance_id);
  }
  for (const round of rounds.slice(index + 1)) {
    if (round.mode !== "selective" || (round.execution.status !== "completed" && round.execution.status !== "error"))
      continue;
    for (const id of round.selected_case_instance_ids) {
      if (round.execution.cases.some((c) => c.instance_id === id && c.conclusion)) off.delete(id);
    }
  }
  return off;
}

export function visibleSessions(
  sessions: TestSessionSnapshot[],
  showArchived: boolean,
  query: string,
): TestSessionSnapshot[] {
  const q = query.trim().toLowerCase();
  return sessions.filter((s) => {
    if (!showArchived && s.archived_at) return false;
    if (!q) return true;
    const texts = [
      s.scenario.scenario.name,
      s.project_baseline?.snapshot.baseline.name ?? "",
      sessionStatusLabel(s.status),
      s.conclusion ? conclusionStatusLabel(s.conclusion.status) : "",
    ];
    return texts.some((t) => t.toLowerCase().includes(q));
  });
}

export function selectedSession(
  sessions: TestSessionSnapshot[],
  visible: TestSessionSnapshot[],
  showArchived: boolean,
  selectedId: string,
): TestSessionSnapshot | null {
  const chosen = sessions.find((s) => s.id === selectedId);
  if (chosen && (showArchived || !chosen.archived_at)) return chosen;
  return visible[0] ?? null;
}

export function retestPreselection(session: TestSessionSnapshot): string[] {
  const off = currentNotReachedCaseIds(session);
  return session.scenario.scenario.graph.nodes.flatMap((n) => {
    if (n.kind.type !== "case_call" || off.has(n.kind.instance_id)) return [];
    const status = session.effective_results[n.kind.instance_id]?.record.conclusion?.status;
    return !status || status === "FAIL" || status === "BLOCKED" || status === "ERROR" ? [n.kind.instance_id] : [];
  });
}
