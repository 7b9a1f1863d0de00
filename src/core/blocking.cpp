#include "core/blocking.hpp"

namespace portwright {

boost::asio::thread_pool& blocking_pool() {
  // Created on first use and kept for the life of the process.
  static boost::asio::thread_pool pool(8);
  return pool;
}

}  // namespace portwright
