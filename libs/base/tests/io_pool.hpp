#pragma once

// An io_context run by `n` threads until its work is done.

#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>

namespace vessamond::test_support {

struct IoPool {
  boost::asio::io_context io;
  std::vector<std::thread> threads;
  void run(unsigned n) {
    for (unsigned i = 0; i < n; ++i) threads.emplace_back([this] { io.run(); });
    for (auto& t : threads) t.join();
  }
};

}  // namespace vessamond::test_support
