// State of the session records: the visible sessions, the chosen one's activity, its actions and
// the retest form.

import { useEffect, useMemo, useState } from "react";
import { attempt, deletedDespiteFailure, failureTo } from "../../lib/errors";
import { retestPreselection, selectedSession, visibleSessions } from "../../lib/sessions";
import type { RetestPlan, SessionEvent, TestSessionSnapshot } from "../../lib/types";
import { keepSameLead, requestKey, useKeyedRequest } from "../../lib/useKeyedRequest";
import { workspaceBackend } from "../../lib/workspaceBackend";
import { useWorkspaceFeedback } from "../feedback/WorkspaceFeedback";
import { useWorkspace } from "../workspace/WorkspaceContext";

function orNull(text: string): string | null {
  const t = text.trim();
  return t === "" ? null : t;
}

export interface SessionRecordsInput {
  query: string;
  selectedId: string;
}

const noEvents: SessionEvent[] = [];

export function useSessionRecords(props: SessionRecordsInput) {
  const feedback = useWorkspaceFeedback();
  const { workspace, refresh, reportError: onError } = useWorkspace();
  const [showArchived, setShowArchived] = useState(false);
  const [retest, setRetest] = useState<string[] | null>(null);
  const [plan, setPlan] = useState<RetestPlan | null>(null);
  const [retestDevice, setRetestDevice] = useState("");
  const [retestOperator, setRetestOperator] = useState("");
  const [reason, setReason] = useState("");
  const visible = useMemo(
    () => visibleSessions(workspace.sessions, showArchived, props.query),
    [workspace.sessions, showArchived, props.query],
  );
  const session = selectedSession(workspace.sessions, visible, showArchived, props.selectedId);

  useEffect(() => {
    setRetest(null);
    setPlan(null);
    setReason("");
  }, [session?.id, session?.revision]);
  // The chosen session's activity; read again when its revision moves, the older shown until then.
  const sessionId = session?.id ?? null;
  const events =
    useKeyedRequest(
      sessionId && requestKey(sessionId, session!.revision),
      () => workspaceBackend.listSessionEvents({ sessionId: sessionId! }),
      { keep: keepSameLead, onError: failureTo(onError) },
    ).data ?? noEvents;

  /** Runs one change of the session, then refreshes and confirms it. */
  const mutate = async (work: () => Promise<unknown>, notice: string) => {
    await attempt(async () => {
      await work().catch(async (failure: unknown) => {
        // The records went though a folder stayed: the list changed all the same.
        if (deletedDespiteFailure(failure)) await refresh();
        throw failure;
      });
      await refresh();
      feedback.notify(notice, "success");
    }, onError);
  };

  const changedDevice = !!session && retestDevice !== "" && retestDevice !== (session.default_device_serial ?? "");

  return {
    showArchived,
    setShowArchived,
    visible,
    session,
    events,
    mutate,
    confirm: feedback.confirm,
    retest: {
      selection: retest,
      plan,
      device: retestDevice,
      operator: retestOperator,
      reason,
      changedDevice,
      /** Opens the retest form with the suggested cases, the session's device and operator. */
      open: (s: TestSessionSnapshot) => {
        setRetest(retestPreselection(s));
        setRetestDevice(s.default_device_serial ?? "");
        setRetestOperator(s.operator ?? "");
        setReason("");
        setPlan(null);
      },
      close: () => setRetest(null),
      toggle: (id: string, on: boolean) => {
        if (!retest) return;
        setRetest(on ? [...retest, id] : retest.filter((x) => x !== id));
        setPlan(null);
      },
      setOperator: setRetestOperator,
      setDevice: (serial: string) => {
        setRetestDevice(serial);
        setReason("");
      },
      setReason,
      preview: (s: TestSessionSnapshot, selection: string[]) =>
        void workspaceBackend
          .previewRetestPlan({ sessionId: s.id, selectedCaseInstanceIds: selection })
          .then(setPlan)
          .catch(failureTo(onError)),
      start: (s: TestSessionSnapshot, chosen: RetestPlan) => {
        if (changedDevice && reason.trim() === "") {
          onError("更换设备时必须填写原因");
          return;
        }
        void mutate(
          () =>
            workspaceBackend.startRetestRound({
              sessionId: s.id,
              expectedRevision: chosen.session_revision,
              selectedCaseInstanceIds: chosen.selected_case_instance_ids,
              expectedPlanHash: chosen.plan_hash,
              deviceSerial: retestDevice || null,
              operator: orNull(retestOperator),
              deviceChangeReason: changedDevice ? orNull(reason) : null,
            }),
          "复测轮次已开始",
        );
      },
    },
  };
}

export type SessionRecords = ReturnType<typeof useSessionRecords>;
export type RetestForm = SessionRecords["retest"];
