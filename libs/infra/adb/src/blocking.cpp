/*
 * Keeps one pool of two threads for the process, started on first use.
 */
#include "blocking.hpp"

namespace vessamond::adb::detail {

boost::asio::thread_pool& blocking_pool() {
  static boost::asio::thread_pool pool(2);
  return pool;
}

}  // namespace vessamond::adb::detail
