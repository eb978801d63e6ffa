#pragma once

#include <cstdint>
#include <optional>
#include <type_traits>

#include "vessamond/base/perf.hpp"

namespace vessamond::store {

// Times a store operation under a fixed label: the span starts before the body obtains
// its connection, and a line is written only when the body succeeds, with
// item_count(value) as its item count.
template <class Body, class ItemCount>
std::invoke_result_t<Body&> timed_store_operation(const char* label, Body&& body, ItemCount&& item_count) {
  PerfSpan span = perf_span_start(label);
  auto result = body();
  if (result) perf_span_finish(span, static_cast<std::uint64_t>(item_count(*result)), std::nullopt);
  return result;
}

}  // namespace vessamond::store
