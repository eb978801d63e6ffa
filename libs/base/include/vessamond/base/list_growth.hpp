#pragma once

#include <cstddef>
#include <utility>

namespace vessamond {

// Whether a list that held `seen` items when last looked at, and holds `size` now, only grew at
// its end since: it is no shorter, and its item `seen - 1` is still the one seen then
// (`still_seen(seen - 1)`, asked only when `seen` is above 0). For lists that change by appends
// between looks, the last item seen tells them apart from lists rewritten: what follows it is
// new. An empty list grows into any.
template <class StillSeen>
constexpr bool grew_at_end(std::size_t seen, std::size_t size, StillSeen&& still_seen) {
  return seen <= size && (seen == 0 || std::forward<StillSeen>(still_seen)(seen - 1));
}

}  // namespace vessamond
