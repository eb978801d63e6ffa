#pragma once

// Reads one JSON document through each reader path, for table-driven tests.

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "vessamond/json/codec.hpp"
#include "vessamond/json/probe.hpp"

namespace vessamond::model::testing {

enum class Via { Text, Value, Ipc, Content };

inline const char* via_name(Via via) {
  switch (via) {
    case Via::Text:
      return "text";
    case Via::Value:
      return "value";
    case Via::Ipc:
      return "ipc";
    case Via::Content:
      return "content";
  }
  return "?";
}

inline constexpr Via kAllPaths[] = {Via::Text, Via::Value, Via::Ipc, Via::Content};

inline json::Path path_of(Via via) {
  switch (via) {
    case Via::Text:
      return json::Path::Text;
    case Via::Value:
      return json::Path::Owned;
    case Via::Ipc:
      return json::Path::Borrowed;
    case Via::Content:
      return json::Path::Content;
  }
  return json::Path::Text;
}

template <class T>
json::Result<T> read_via(Via via, std::string_view text) {
  return json::probe_read<T>(text, path_of(via));
}

// The compact text of what was read, or "error: " and the message without position.
template <class T>
std::string outcome(const json::Result<T>& r) {
  if (r) return json::to_json(*r);
  return "error: " + r.error().text();
}

template <class T>
std::string read_outcome(Via via, std::string_view text) {
  return outcome(read_via<T>(via, text));
}

// Sets of paths for table rows.
using PathSet = unsigned;
constexpr PathSet kText = 1, kValue = 2, kIpc = 4, kContent = 8, kParsed = kValue | kIpc, kAll = 15,
                  kNotContent = kText | kParsed;

inline bool path_in(PathSet set, Via via) {
  switch (via) {
    case Via::Text:
      return set & kText;
    case Via::Value:
      return set & kValue;
    case Via::Ipc:
      return set & kIpc;
    case Via::Content:
      return set & kContent;
  }
  return false;
}

struct ReadRow {
  std::string input;
  PathSet paths;
  std::string expected;  // compact text or "error: " and the message
};

// Reads every row as T on each of its paths and compares the outcome.
template <class T>
void expect_rows(const std::vector<ReadRow>& rows) {
  for (const auto& row : rows) {
    for (Via via : kAllPaths) {
      if (!path_in(row.paths, via)) continue;
      EXPECT_EQ(read_outcome<T>(via, row.input), row.expected) << via_name(via) << ": " << row.input;
    }
  }
}

}  // namespace vessamond::model::testing
