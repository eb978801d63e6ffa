#pragma once

// Stored test sessions for the desktop tests: rounds started through the store's round start,
// each execution archived in a folder of the caller's choice.

#include <gtest/gtest.h>

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "vessamond/archive/result_view.hpp"
#include "vessamond/model/test_session.hpp"
#include "vessamond/store/archive_settings.hpp"
#include "vessamond/store/device_leases.hpp"
#include "vessamond/store/sessions.hpp"
#include "vessamond/test_support/execution_fixtures.hpp"

namespace vessamond::test_support {

inline constexpr std::string_view kSessionId = "5e000000-0000-4000-8000-000000000000";

// Execution i (from 1) of a stored session: e<i>000000-...; its round f<i>000000-....
inline Uuid session_execution_id(std::size_t i) {
  return *parse_uuid("e" + std::to_string(i) + "000000-0000-4000-8000-000000000000");
}
inline Uuid session_round_id(std::size_t i) {
  return *parse_uuid("f" + std::to_string(i) + "000000-0000-4000-8000-000000000000");
}

// A session whose rounds run executions e1.. archived in the given (root, relative) folders.
// `adjust` changes each round's runtime form before it is stored; the public form stored
// beside it is its result view.
inline model::TestSessionSnapshot store_session(
    const store::WorkspaceStore& ws, const std::vector<std::pair<std::filesystem::path, std::string>>& folders,
    const std::function<void(model::ExecutionSnapshot&)>& adjust = {}) {
  model::TestSessionSnapshot s;
  s.id = *parse_uuid(kSessionId);
  s.updated_at = "2026-01-02T00:00:00+00:00";
  s.scenario.scenario.name = "会话场景";
  for (std::size_t i = 0; i < folders.size(); ++i) {
    auto e = model::testing::sample_execution();
    e.id = session_execution_id(i + 1);
    for (auto& c : e.cases) {
      for (auto& op : c.operations) op.case_instance_id = c.instance_id;
    }
    if (adjust) adjust(e);
    const auto view = archive::build_execution_result_view(e);
    model::TestSessionRoundSnapshot r;
    r.id = session_round_id(i + 1);
    r.ordinal = static_cast<std::uint32_t>(i + 1);
    r.kind = i == 0 ? model::SessionRoundKind::Initial : model::SessionRoundKind::Retest;
    r.execution = view;
    s.rounds.push_back(r);
    s.revision = i + 1;
    const store::ExecutionArchiveLocation location{e.id, folders[i].first, folders[i].second, "2026-01-01T00:00:00Z"};
    store::SessionEventDraft draft;
    draft.event_type = "round_started";
    draft.created_at = "2026-01-01T00:00:00Z";
    std::optional<std::uint64_t> expected;
    if (i > 0) expected = i;
    auto saved = store::save_round_start(ws, store::RoundStartRequest{view, e, location, s, draft, {}, {}, expected});
    EXPECT_TRUE(saved && saved->written()) << (saved ? "" : saved.error().debug_string());
  }
  return s;
}

}  // namespace vessamond::test_support
