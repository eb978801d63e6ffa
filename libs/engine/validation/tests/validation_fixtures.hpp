/*
 * Supplies the printer, path helper and row type that table-driven validation tests share, and
 * pulls the model types and graph builders into one namespace. A row pairs a definition with the
 * issues it must give, and the paths of those issues can be built with the helper below.
 */
#pragma once

// The graphs and records the validation tests check: the shared graph builders, issue paths
// and tables.

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vessamond/model/case_definition.hpp"
#include "vessamond/model/scenario.hpp"
#include "vessamond/test_support/graph_builders.hpp"
#include "vessamond/validation/issue.hpp"

namespace vessamond::validation {

// GoogleTest finds this by argument-dependent lookup, so it stands beside the issue type and not
// in the nested testing namespace. Quotes inside a path or message are printed unescaped.
inline void PrintTo(const ValidationIssue& issue, std::ostream* out) {
  *out << "{\"" << issue.path << "\", \"" << issue.message << "\"}";
}

namespace testing {

using model::CaseNode;
using model::CaseNodeKind;
using model::RuntimeCondition;
using model::RuntimeValue;
using model::RuntimeValueRef;
using model::WorkflowEdge;

using model::ScenarioNode;
using model::ScenarioNodeKind;

// The shared graph builders.
using test_support::all_of;
using test_support::append_in_line;
using test_support::call;
using test_support::chain_case;
using test_support::conclusion_of;
using test_support::cond;
using test_support::constant;
using test_support::edge;
using test_support::end;
using test_support::equals;
using test_support::feature;
using test_support::make_case;
using test_support::make_scenario;
using test_support::manual;
using test_support::no;
using test_support::op;
using test_support::output;
using test_support::s_cond;
using test_support::s_end;
using test_support::s_start;
using test_support::s_wait;
using test_support::sf_state;
using test_support::start;
using test_support::text;
using test_support::unresolved;
using test_support::variable;
using test_support::wait;
using test_support::yes;

// With "a" and ".kind" this gives "graph.nodes.a.kind"; without a suffix it gives the path of the
// node itself.
inline std::string at(std::string_view id, std::string_view suffix = {}) {
  return "graph.nodes." + std::string(id) + std::string(suffix);
}

// ---------------------------------------------------------------- tables
struct IssueRow {
  std::string rule;
  model::CaseDefinition definition;
  ValidationIssues expected;
};

}  // namespace testing
}  // namespace vessamond::validation
