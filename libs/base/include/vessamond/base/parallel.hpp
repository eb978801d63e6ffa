#pragma once

#include <algorithm>
#include <cstddef>
#include <exception>
#include <thread>
#include <vector>

namespace vessamond {

// Runs work(begin, end) over [0, count) split into contiguous ranges, on up to `max_threads`
// threads (this one among them) and no more ranges than count / min_per_range. Returns once
// every range is done; the first exception thrown by a range is thrown here.
template <class Work>
void for_each_range(std::size_t count, std::size_t min_per_range, unsigned max_threads, Work&& work) {
  const std::size_t by_size = count / std::max<std::size_t>(min_per_range, 1);
  const std::size_t by_cores = std::max(1u, std::min(max_threads, std::thread::hardware_concurrency()));
  const std::size_t ranges = std::max<std::size_t>(1, std::min(by_size, by_cores));
  if (ranges == 1) {
    work(std::size_t{0}, count);
    return;
  }
  std::vector<std::exception_ptr> failures(ranges);
  const auto run = [&](std::size_t r) {
    try {
      work(count * r / ranges, count * (r + 1) / ranges);
    } catch (...) {
      failures[r] = std::current_exception();
    }
  };
  {
    std::vector<std::jthread> helpers;
    helpers.reserve(ranges - 1);
    for (std::size_t r = 1; r < ranges; ++r) helpers.emplace_back(run, r);
    run(0);
  }
  for (const std::exception_ptr& failure : failures) {
    if (failure) std::rethrow_exception(failure);
  }
}

}  // namespace vessamond
