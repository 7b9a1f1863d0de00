// The registry calls on a transfer's hot path: one write per chunk, one read per poll.

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "model/progress_registry.hpp"

namespace portwright {
namespace {

// Adds `count` records with no total and 0 downloaded; the ids share one prefix and end in
// 100000000000 + i, so all have the same length, and they come back in insertion order.
std::vector<std::string> filled(ProgressRegistry& registry, std::int64_t count) {
  std::vector<std::string> ids;
  for (std::int64_t i = 0; i < count; ++i) {
    ids.push_back("5f0c7d1e-2b3a-4c8d-9e6f-" + std::to_string(100000000000 + i));
    (void)registry.set_progress(ids.back(), std::nullopt, 0);
  }
  return ids;
}

void set_progress_existing_id(benchmark::State& state) {
  ProgressRegistry registry;
  const auto ids = filled(registry, state.range(0));
  std::uint64_t downloaded = 0;
  std::size_t next = 0;
  // Downloaded rises on every call, so each write changes an existing record rather than repeating
  // one.
  for (auto _ : state) {
    benchmark::DoNotOptimize(registry.set_progress(ids[next], 1 << 30, ++downloaded).ok());
    // Steps through the ids and wraps to the first; with Arg(1) every call hits the same record.
    next = next + 1 == ids.size() ? 0 : next + 1;
  }
}

void get_progress_existing_id(benchmark::State& state) {
  ProgressRegistry registry;
  const auto ids = filled(registry, state.range(0));
  std::size_t next = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(registry.get_progress(ids[next]));
    next = next + 1 == ids.size() ? 0 : next + 1;
  }
}

BENCHMARK(set_progress_existing_id)->Arg(1)->Arg(1'000'000);
BENCHMARK(get_progress_existing_id)->Arg(1)->Arg(1'000'000);

}  // namespace
}  // namespace portwright
