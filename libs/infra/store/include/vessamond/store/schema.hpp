#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "vessamond/store/sqlite.hpp"

namespace vessamond::store {

inline constexpr std::int64_t kSchemaVersion = 25;

// Every table, index and trigger of the current schema, and the facts-revision seed row;
// not the schema_info row, which create_schema writes last.
const std::string& schema_sql();

// The tables that version 24 added (execution_evidence, case_operations), each created only
// where it is missing.
std::string_view execution_list_tables_sql();

// What version 25 added (the table case_path_nodes, the index of started attempts), each
// created only where it is missing.
std::string_view step_rows_sql();

// Creates the whole schema on an empty database in one transaction, writing the version
// row last, so a failure never leaves a file that claims a version without its tables.
StoreResult<void> create_schema(Connection& conn);

}  // namespace vessamond::store
