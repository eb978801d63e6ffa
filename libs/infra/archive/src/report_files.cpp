/*
 * Writes the JSON result and the HTML report page of one execution into its archive folder and
 * returns the view both were made from. The work runs in one evidence-index callback and depends
 * on its order: the snapshot is merged with the index and stamped, the view is built from it, then
 * the JSON is written and last the page. The first error ends the sequence and goes back to the
 * caller.
 */
#include "vessamond/archive/report_files.hpp"

#include "vessamond/archive/evidence.hpp"
#include "vessamond/archive/files.hpp"
#include "vessamond/archive/report_page.hpp"
#include "vessamond/archive/result_view.hpp"
#include "vessamond/base/time.hpp"
#include "vessamond/model/evidence.hpp"

namespace vessamond::archive {

// The caller's snapshot is changed, not just read: evidence is merged, report.generated_at is set
// and report.error is cleared. These changes come before the first write and stay on the snapshot
// when a write fails. If the page fails after the JSON was written, the new JSON file stays in
// place. A null page_source means that execution itself serves as the page's source.
ArchiveResult<model::ExecutionSnapshot> write_execution_report_files(const ExecutionArchive& archive,
                                                                     model::ExecutionSnapshot& execution,
                                                                     const model::ExecutionSnapshot* page_source) {
  // Only success matters here; the returned folder is not used. A failure stops the call before
  // the index is opened and before the snapshot is touched.
  if (auto ok = evidence_dir(archive, execution.id); !ok) return std::unexpected(std::move(ok.error()));
  auto written = archive.with_evidence_index([&](EvidenceMap& index) -> ArchiveResult<model::ExecutionSnapshot> {
    // The merge has to precede the view, because the page takes its evidence count from the view's
    // evidence.
    merge_evidence_artifacts(index, execution);
    execution.report.generated_at = now_rfc3339();
    execution.report.error.reset();

    // Built once, after the merge and the stamp, and then used for both files and the return
    // value, so the JSON, the page and the caller's copy can't disagree.
    model::ExecutionSnapshot view = build_execution_result_view(execution);
    if (auto ok = write_archive_file(archive, execution.id, kResultFileName,
                                     model::serialize_execution_snapshot_pretty(view));
        !ok)
      return std::unexpected(std::move(ok.error()));
    // Conclusions, counts and texts come from the view; the second snapshot is searched only for
    // the runtime record that belongs to each case.
    const std::string page = render_execution_report_html(view, page_source ? *page_source : execution,
                                                          execution_archive_dir(archive, execution.id));
    if (auto ok = write_archive_file(archive, execution.id, kReportFileName, page); !ok)
      return std::unexpected(std::move(ok.error()));
    return view;
  });
  if (!written) return std::unexpected(std::move(written.error()));
  return std::move(*written);
}

}  // namespace vessamond::archive
