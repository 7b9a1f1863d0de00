#pragma once

// The one shared record of how far each transfer has got, by transfer id. In memory only; records
// are never removed.

#include <boost/unordered/unordered_flat_map.hpp>
#include <cstdint>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "model/progress.hpp"

namespace portwright {

class ProgressRegistry {
 public:
  ProgressRegistry();

  // Replaces the id's record whole. Updating an id already present allocates nothing.
  Result<void> set_progress(std::string_view id, std::optional<std::uint64_t> total, std::uint64_t downloaded);

  // A copy of the id's record, or nullopt when there is none.
  Result<std::optional<ProgressState>> get_progress(std::string_view id) const;

 private:
  friend class ProgressRegistryProbe;  // lets tests fail a writer while it holds the lock

  // Keyed with a per-process random seed, so ids cannot be chosen to collide.
  struct SeededHash {
    using is_transparent = void;
    using is_avalanching = void;  // every bit of the result depends on every bit of the id
    static SeededHash random();
    std::size_t operator()(std::string_view id) const noexcept;
    std::uint64_t key[2] = {0, 0};
  };

  // Runs `change` under the exclusive lock; an exception leaving it marks the registry failed
  // for good, since the map may be half-changed.
  template <class Change>
  Result<void> write(Change&& change) {
    const std::unique_lock lock(lock_);
    if (failed_) return fail("Failed to set progress: poisoned lock: another task failed inside");
    try {
      change(records_);
    } catch (...) {
      failed_ = true;
      throw;
    }
    return {};
  }

  mutable std::shared_mutex lock_;
  bool failed_ = false;  // guarded by lock_
  // Open addressing: a lookup among a million records touches a slot or two, not a chain of nodes.
  boost::unordered_flat_map<std::string, ProgressState, SeededHash, std::equal_to<>> records_;
};

}  // namespace portwright
