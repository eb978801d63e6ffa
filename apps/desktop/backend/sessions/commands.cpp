/*
 * Fills a command table with the session, retest and manual-task commands, tying a text name to a
 * handler, a result type and a list of argument descriptors. Callers address session commands by
 * sessionId and manual-task commands by executionId. Commands that change a readable record also
 * take the revision or sequence the caller last saw, so a change based on old data can be refused.
 */
#include "vessamond/desktop/sessions/commands.hpp"

#include "vessamond/desktop/commands/command_table.hpp"
#include "vessamond/desktop/sessions/lifecycle.hpp"
#include "vessamond/desktop/sessions/manual_tasks.hpp"
#include "vessamond/desktop/sessions/pause_resume.hpp"
#include "vessamond/desktop/sessions/recovery.hpp"
#include "vessamond/desktop/sessions/retest.hpp"
#include "vessamond/desktop/sessions/session_state.hpp"

namespace vessamond::desktop {

// Descriptors stand in the order of the handler's parameters: for close_test_session, sessionId,
// expectedRevision and operator fill session_id, expected_revision and operator_name, and
// app_state fills the trailing AppState reference.
void add_sessions_commands(CommandTable& table) {
  add_async_command<model::TestSessionSnapshot>(table, "get_test_session", &get_test_session, arg<Uuid>("sessionId"),
                                                app_state);
  add_sync_command<std::vector<model::SessionEvent>>(table, "list_session_events", &list_session_events,
                                                     arg<Uuid>("sessionId"), app_state);
  add_sync_command<model::TestSessionSnapshot>(table, "resolve_session_recovery", &resolve_session_recovery,
                                               arg<Uuid>("sessionId"), arg<std::uint64_t>("expectedRevision"),
                                               arg<model::RecoveryDecision>("decision"),
                                               optional_arg<std::string>("operator"), app_state);
  // Accepts a paused session or one awaiting recovery. The last round's execution is saved as
  // cancelled with its sequence raised by one, say 12 to 13, on condition that 12 is still stored.
  add_sync_command<model::TestSessionSnapshot>(table, "close_test_session", &close_test_session, arg<Uuid>("sessionId"),
                                               arg<std::uint64_t>("expectedRevision"),
                                               optional_arg<std::string>("operator"), app_state);
  // One command works both ways: true stamps archived_at, false clears it. Either raises the
  // revision, so after a call with 4 the next one must pass 5.
  add_sync_command<model::TestSessionSnapshot>(table, "archive_test_session", &archive_test_session,
                                               arg<Uuid>("sessionId"), arg<std::uint64_t>("expectedRevision"),
                                               arg<bool>("archived"), app_state);
  // Refused until the session is archived. An error can also arrive after the rows are gone, when
  // an evidence folder was kept or its cleanup failed, so failure does not prove the session still
  // exists.
  add_sync_command<void>(table, "delete_test_session", &delete_test_session, arg<Uuid>("sessionId"),
                         arg<std::uint64_t>("expectedRevision"), app_state);
  // The id is plain text because a damaged row may sit under a key that is not a UUID's own
  // lower-case, hyphenated text; such a key is used exactly as stored. No revision is asked for,
  // since an unreadable row cannot supply one.
  add_sync_command<void>(table, "delete_damaged_test_session", &delete_damaged_test_session_stored_under,
                         arg<std::string>("sessionId"), app_state);
  // If the execution belongs to a session, the damaged-session delete runs for that whole session
  // instead.
  add_sync_command<void>(table, "delete_damaged_execution", &delete_damaged_execution_stored_under,
                         arg<std::string>("executionId"), app_state);
  add_async_command<model::TestSessionSnapshot>(table, "pause_test_session", &pause_test_session,
                                                arg<Uuid>("sessionId"), arg<std::uint64_t>("expectedRevision"),
                                                optional_arg<std::string>("operator"), app_state);
  // The optional texts share one type, so swapping two descriptors would still compile and hand
  // the handler the wrong values.
  add_async_command<model::TestSessionSnapshot>(
      table, "resume_test_session", &resume_test_session, arg<Uuid>("sessionId"),
      arg<std::uint64_t>("expectedRevision"), optional_arg<std::string>("deviceSerial"),
      optional_arg<std::string>("operator"), optional_arg<std::string>("deviceChangeReason"), app_state);
  add_async_command<model::RetestPlan>(table, "preview_retest_plan", &preview_retest_plan, arg<Uuid>("sessionId"),
                                       arg<std::vector<std::string>>("selectedCaseInstanceIds"), app_state);
  add_async_command<model::TestSessionSnapshot>(
      table, "start_retest_round", &start_retest_round, arg<Uuid>("sessionId"), arg<std::uint64_t>("expectedRevision"),
      arg<std::vector<std::string>>("selectedCaseInstanceIds"), arg<std::string>("expectedPlanHash"),
      optional_arg<std::string>("deviceSerial"), optional_arg<std::string>("operator"),
      optional_arg<std::string>("deviceChangeReason"), app_state);
  // Closing a session raises its last execution's sequence, so a number read before that is out of
  // date here.
  add_async_command<model::ExecutionSnapshot>(table, "submit_manual_task", &submit_manual_task,
                                              arg<Uuid>("executionId"), arg<std::uint64_t>("expectedSequence"),
                                              arg<model::ManualTaskSubmission>("submission"), app_state);
  add_async_command<model::ExecutionSnapshot>(table, "defer_manual_task", &defer_manual_task, arg<Uuid>("executionId"),
                                              arg<std::uint64_t>("expectedSequence"), arg<Uuid>("taskId"), app_state);
  add_async_command<model::ExecutionSnapshot>(table, "go_to_previous_manual_task", &go_to_previous_manual_task,
                                              arg<Uuid>("executionId"), arg<std::uint64_t>("expectedSequence"),
                                              arg<Uuid>("taskId"), app_state);
  // The size cap belongs to the bytes argument alone.
  add_async_command<ManualEvidenceResult>(
      table, "add_manual_evidence", &add_manual_evidence, arg<Uuid>("executionId"),
      arg<std::uint64_t>("expectedSequence"), arg<Uuid>("taskId"), arg<model::EvidenceKind>("kind"),
      arg<std::string>("label"), arg<std::string>("fileName"), arg<std::string>("mediaType"),
      arg<std::vector<std::uint8_t>>("bytes").at_most(kManualEvidenceLimit), app_state);
  add_async_command<ManualEvidenceResult>(table, "capture_manual_screenshot", &capture_manual_screenshot,
                                          arg<Uuid>("executionId"), arg<std::uint64_t>("expectedSequence"),
                                          arg<Uuid>("taskId"), app_state);
}

}  // namespace vessamond::desktop
