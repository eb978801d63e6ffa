#pragma once

// A workspace file as builds before version 25 wrote it (case records' paths inside their
// documents) and before version 24 (an execution's evidence and its case records' operations
// inside their documents too), without the tables of their rows.

#include <gtest/gtest.h>

#include <filesystem>

#include "vessamond/store/sqlite.hpp"

namespace vessamond::test_support {

// Folds the rows of case_path_nodes back into their documents (in position order), drops the
// table and the index of started attempts, and records version 24.
inline void write_back_to_version_24(const std::filesystem::path& database) {
  auto conn = store::Connection::open(database);
  ASSERT_TRUE(conn) << conn.error().message();
  constexpr const char* kSql = R"SQL(
BEGIN;
UPDATE case_results SET public_json=json_set(public_json,'$.execution_path',(SELECT json_group_array(node_id)
  FROM (SELECT node_id FROM case_path_nodes r WHERE r.execution_id=case_results.execution_id
        AND r.case_instance_id=case_results.case_instance_id AND r.form='public' ORDER BY position)))
  WHERE EXISTS (SELECT 1 FROM case_path_nodes r WHERE r.execution_id=case_results.execution_id
                AND r.case_instance_id=case_results.case_instance_id AND r.form='public');
UPDATE case_results SET runtime_json=json_set(runtime_json,'$.execution_path',(SELECT json_group_array(node_id)
  FROM (SELECT node_id FROM case_path_nodes r WHERE r.execution_id=case_results.execution_id
        AND r.case_instance_id=case_results.case_instance_id AND r.form='runtime' ORDER BY position)))
  WHERE runtime_json IS NOT NULL AND EXISTS (SELECT 1 FROM case_path_nodes r
    WHERE r.execution_id=case_results.execution_id AND r.case_instance_id=case_results.case_instance_id
    AND r.form='runtime');
DROP TABLE case_path_nodes;
DROP INDEX operation_attempts_started_idx;
UPDATE schema_info SET version=24;
COMMIT;
)SQL";
  auto done = conn->execute_batch(kSql);
  ASSERT_TRUE(done) << done.error().message();
}

// Folds the rows of execution_evidence and case_operations back into their documents (in
// position order), drops the two tables and records version 23 (after version 24's fold).
inline void write_back_to_version_23(const std::filesystem::path& database) {
  write_back_to_version_24(database);
  if (::testing::Test::HasFatalFailure()) return;
  auto conn = store::Connection::open(database);
  ASSERT_TRUE(conn) << conn.error().message();
  constexpr const char* kSql = R"SQL(
BEGIN;
UPDATE executions SET snapshot_json=json_set(snapshot_json,'$.evidence',(SELECT json_group_array(json(artifact_json))
  FROM (SELECT artifact_json FROM execution_evidence r WHERE r.execution_id=executions.id AND r.form='public'
        ORDER BY position)))
  WHERE id IN (SELECT execution_id FROM execution_evidence WHERE form='public');
UPDATE execution_runtime_states SET snapshot_json=json_set(snapshot_json,'$.evidence',
  (SELECT json_group_array(json(artifact_json)) FROM (SELECT artifact_json FROM execution_evidence r
   WHERE r.execution_id=execution_runtime_states.execution_id AND r.form='runtime' ORDER BY position)))
  WHERE execution_id IN (SELECT execution_id FROM execution_evidence WHERE form='runtime');
UPDATE case_results SET public_json=json_set(public_json,'$.operations',(SELECT json_group_array(json(record_json))
  FROM (SELECT record_json FROM case_operations r WHERE r.execution_id=case_results.execution_id
        AND r.case_instance_id=case_results.case_instance_id AND r.form='public' ORDER BY position)))
  WHERE EXISTS (SELECT 1 FROM case_operations r WHERE r.execution_id=case_results.execution_id
                AND r.case_instance_id=case_results.case_instance_id AND r.form='public');
UPDATE case_results SET runtime_json=json_set(runtime_json,'$.operations',(SELECT json_group_array(json(record_json))
  FROM (SELECT record_json FROM case_operations r WHERE r.execution_id=case_results.execution_id
        AND r.case_instance_id=case_results.case_instance_id AND r.form='runtime' ORDER BY position)))
  WHERE runtime_json IS NOT NULL AND EXISTS (SELECT 1 FROM case_operations r
    WHERE r.execution_id=case_results.execution_id AND r.case_instance_id=case_results.case_instance_id
    AND r.form='runtime');
DROP TABLE case_operations;
DROP TABLE execution_evidence;
UPDATE schema_info SET version=23;
COMMIT;
)SQL";
  auto done = conn->execute_batch(kSql);
  ASSERT_TRUE(done) << done.error().message();
}

}  // namespace vessamond::test_support
