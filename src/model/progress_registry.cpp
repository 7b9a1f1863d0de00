/*
 * Keeps transfer records in a flat hash map keyed by a per-process seeded SipHash, with a shared
 * lock for readers and an exclusive one for writers. set_progress goes through write, which
 * refuses all work once a change has thrown, and get_progress checks the same failed flag under
 * the shared lock.
 */
#include "model/progress_registry.hpp"

#include <bit>
#include <cstring>
#include <random>

namespace portwright {

namespace {

// SipHash-1-3: a keyed hash that is fast on short keys.
std::uint64_t siphash13(const std::uint64_t key[2], std::string_view data) {
  std::uint64_t v0 = key[0] ^ 0x736f6d6570736575ull, v1 = key[1] ^ 0x646f72616e646f6dull;
  std::uint64_t v2 = key[0] ^ 0x6c7967656e657261ull, v3 = key[1] ^ 0x7465646279746573ull;
  const auto round = [&] {
    v0 += v1, v1 = std::rotl(v1, 13), v1 ^= v0, v0 = std::rotl(v0, 32);
    v2 += v3, v3 = std::rotl(v3, 16), v3 ^= v2;
    v0 += v3, v3 = std::rotl(v3, 21), v3 ^= v0;
    v2 += v1, v1 = std::rotl(v1, 17), v1 ^= v2, v2 = std::rotl(v2, 32);
  };
  // The length rounded down to a multiple of 8: 13 bytes give 8, leaving 5 bytes for the final
  // word.
  const std::size_t whole = data.size() / 8 * 8;
  for (std::size_t i = 0; i < whole; i += 8) {
    std::uint64_t word;
    std::memcpy(&word, data.data() + i, 8);
    v3 ^= word, round(), v0 ^= word;
  }
  // The final word carries the length's low byte in its top byte, with the leftover bytes placed
  // below it, lowest byte first.
  std::uint64_t last = static_cast<std::uint64_t>(data.size()) << 56;
  for (std::size_t i = whole; i < data.size(); ++i) {
    last |= static_cast<std::uint64_t>(static_cast<unsigned char>(data[i])) << (8 * (i - whole));
  }
  v3 ^= last, round(), v0 ^= last;
  v2 ^= 0xff, round(), round(), round();
  return v0 ^ v1 ^ v2 ^ v3;
}

}  // namespace

std::size_t ProgressRegistry::SeededHash::operator()(std::string_view id) const noexcept {
  return static_cast<std::size_t>(siphash13(key, id));
}

ProgressRegistry::SeededHash ProgressRegistry::SeededHash::random() {
  std::random_device source;
  SeededHash hash;
  // Each 64-bit key half joins two random_device draws, the first shifted into the high 32 bits.
  for (auto& part : hash.key) part = (static_cast<std::uint64_t>(source()) << 32) | source();
  return hash;
}

ProgressRegistry::ProgressRegistry() : records_(0, SeededHash::random()) {}

Result<void> ProgressRegistry::set_progress(std::string_view id, std::optional<std::uint64_t> total,
                                            std::uint64_t downloaded) {
  return write([&](auto& records) {
    const ProgressState record{total, downloaded};
    // Assigning over a found record skips building the std::string key that emplace needs.
    if (const auto found = records.find(id); found != records.end()) {
      found->second = record;
    } else {
      records.emplace(std::string(id), record);
    }
  });
}

Result<std::optional<ProgressState>> ProgressRegistry::get_progress(std::string_view id) const {
  const std::shared_lock lock(lock_);
  if (failed_) return fail("Failed to get progress: poisoned lock: another task failed inside");
  const auto found = records_.find(id);
  if (found == records_.end()) return std::optional<ProgressState>();
  return std::optional(found->second);
}

}  // namespace portwright
