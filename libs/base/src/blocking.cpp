/*
 * Hands out one process-wide pool of two threads, built on first use.
 */
#include "vessamond/base/blocking.hpp"

namespace vessamond {

boost::asio::thread_pool& blocking_pool() {
  static boost::asio::thread_pool pool(2);
  return pool;
}

}  // namespace vessamond
