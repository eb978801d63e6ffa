#pragma once

// result.json and report.html of one execution, written into its archive folder.

#include "vessamond/archive/error.hpp"
#include "vessamond/archive/execution_archive.hpp"
#include "vessamond/model/execution.hpp"

namespace vessamond::archive {

// Under the evidence index lock throughout: merges the index's artefacts of this execution
// into `execution.evidence`, orders it by created_at, sets report.generated_at (now) and clears
// report.error (those changes stay in `execution` even when a write fails), then writes the
// public form to result.json and the page to report.html, each replaced whole. The page's case
// blocks read `page_source` when given, else `execution`. Returns the public form written.
ArchiveResult<model::ExecutionSnapshot> write_execution_report_files(const ExecutionArchive& archive,
                                                                     model::ExecutionSnapshot& execution,
                                                                     const model::ExecutionSnapshot* page_source);

}  // namespace vessamond::archive
