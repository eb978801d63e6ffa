#pragma once

// Table rows: one input, the paths it runs through ("tvic": text, owned value, IPC value,
// content) and the expected outcome (the compact form, or "error: " and the full message).

#include <gtest/gtest.h>

#include <span>
#include <string>
#include <string_view>

#include "vessamond/json/probe.hpp"

namespace table {

struct Row {
  std::string input;
  std::string_view paths;
  std::string expected;
};

template <class T>
void check(std::span<const Row> rows, vessamond::json::ProbeForm form = vessamond::json::ProbeForm::Compact) {
  for (const Row& row : rows) {
    for (char p : row.paths) {
      EXPECT_EQ(vessamond::json::probe_outcome<T>(row.input, p, form), row.expected)
          << "input: " << row.input << "\npath: " << p;
    }
  }
}

inline std::string nested(std::string_view open, std::string_view close, int depth) {
  std::string s;
  for (int i = 0; i < depth; ++i) s += open;
  for (int i = 0; i < depth; ++i) s += close;
  return s;
}

}  // namespace table
