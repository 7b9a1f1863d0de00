#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <thread>

#include "model/progress_registry.hpp"
#include "model/response_body.hpp"

namespace {
std::atomic<long> allocations{0};
}  // namespace

// Counts every allocation of this test program, so a test can show that a path makes none.
void* operator new(std::size_t size) {
  ++allocations;
  if (void* memory = std::malloc(size == 0 ? 1 : size)) return memory;
  throw std::bad_alloc();
}
// g++ takes the replacement pair for a mismatched one.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }
#pragma GCC diagnostic pop

namespace portwright {

// Fails a writer while it holds the registry's exclusive lock.
class ProgressRegistryProbe {
 public:
  static void fail_a_writer(ProgressRegistry& registry) {
    try {
      (void)registry.write([](auto&) { throw std::runtime_error("writer failed"); });
    } catch (const std::runtime_error&) {
    }
  }
};

namespace {

TEST(ProgressReply, DerivesTheStatusFromTheRecord) {
  struct Case {
    std::optional<ProgressState> record;
    std::string_view json;
  };
  const Case cases[] = {
      {std::nullopt, R"({"total":null,"downloaded":null,"status":"Unknown"})"},
      {ProgressState{std::nullopt, 0}, R"({"total":null,"downloaded":0,"status":"Queued"})"},
      {ProgressState{std::nullopt, 10}, R"({"total":null,"downloaded":10,"status":"Active"})"},
      {ProgressState{1000, 400}, R"({"total":1000,"downloaded":400,"status":"Active"})"},
      {ProgressState{1000, 0}, R"({"total":1000,"downloaded":0,"status":"Queued"})"},
      {ProgressState{1000, 1000}, R"({"total":1000,"downloaded":1000,"status":"Complete"})"},
      {ProgressState{0, 0}, R"({"total":0,"downloaded":0,"status":"Complete"})"},
      {ProgressState{UINT64_MAX, UINT64_MAX},
       R"({"total":18446744073709551615,"downloaded":18446744073709551615,"status":"Complete"})"},
  };
  for (const Case& c : cases) EXPECT_EQ(progress_json(c.record), c.json);
}

TEST(ResultAndErrorReplies, AreCompactWithTheirKeysInOrder) {
  EXPECT_EQ(result_json("", true), R"({"body":"","success":true})");
  EXPECT_EQ(result_json("x", false), R"({"body":"x","success":false})");
  EXPECT_EQ(error_json("Downloads are only allowed if they originate from vantrel"),
            R"({"error":"Downloads are only allowed if they originate from vantrel"})");
  EXPECT_EQ(error_json("a \"quoted\" \\ path\n\x01 é/x"), R"({"error":"a \"quoted\" \\ path\n\u0001 é/x"})");
}

TEST(ProgressRegistry, ReplacesRecordsWholeAndKeepsThem) {
  ProgressRegistry registry;
  EXPECT_EQ(*registry.get_progress("never"), std::nullopt);

  ASSERT_TRUE(registry.set_progress("a", 1000, 10).ok());
  ASSERT_TRUE(registry.set_progress("a", std::nullopt, 0).ok());  // a new transfer under the same id
  ASSERT_TRUE(registry.set_progress("A", 5, 5).ok());              // ids are case-sensitive
  const auto a = *registry.get_progress("a");
  ASSERT_TRUE(a.has_value());
  EXPECT_EQ(a->total, std::nullopt);
  EXPECT_EQ(a->downloaded, 0u);
  EXPECT_EQ((*registry.get_progress("A"))->total, 5u);

  const std::string long_id(300, 'x');
  ASSERT_TRUE(registry.set_progress(long_id, 7, 7).ok());
  EXPECT_EQ((*registry.get_progress(long_id))->downloaded, 7u);
  EXPECT_EQ(*registry.get_progress(std::string(299, 'x')), std::nullopt);
}

TEST(ProgressRegistry, UpdatingAKnownIdAllocatesNothing) {
  ProgressRegistry registry;
  const std::string id(64, 'i');  // well past any small-string buffer
  ASSERT_TRUE(registry.set_progress(id, 1 << 20, 0).ok());
  const long before = allocations;
  for (std::uint64_t n = 1; n <= 1000; ++n) ASSERT_TRUE(registry.set_progress(id, 1 << 20, n * 4096).ok());
  EXPECT_EQ(allocations - before, 0);
}

TEST(ProgressRegistry, AWriterThatFailsInsidePoisonsItForGood) {
  ProgressRegistry registry;
  ASSERT_TRUE(registry.set_progress("a", 1, 1).ok());
  ProgressRegistryProbe::fail_a_writer(registry);
  for (const char* id : {"a", "other"}) {
    const auto written = registry.set_progress(id, 2, 2);
    ASSERT_FALSE(written.ok());
    EXPECT_EQ(written.error().text, "Failed to set progress: poisoned lock: another task failed inside");
    const auto read = registry.get_progress(id);
    ASSERT_FALSE(read.ok());
    EXPECT_EQ(read.error().text, "Failed to get progress: poisoned lock: another task failed inside");
  }
}

TEST(ProgressRegistry, ConcurrentWritersAndReadersSeeWholeRecords) {
  ProgressRegistry registry;
  constexpr int writers = 4, updates = 20000;
  std::atomic<bool> torn{false};
  std::atomic<int> running{writers};
  std::vector<std::jthread> threads;
  for (int w = 0; w < writers; ++w) {
    threads.emplace_back([&, w] {
      const std::string id = "transfer-with-a-long-id-" + std::to_string(w);
      for (std::uint64_t n = 1; n <= updates; ++n) ASSERT_TRUE(registry.set_progress(id, n * 2, n).ok());
      --running;
    });
  }
  for (int r = 0; r < 2; ++r) {
    threads.emplace_back([&] {
      while (running > 0) {
        for (int w = 0; w < writers; ++w) {
          const auto record = *registry.get_progress("transfer-with-a-long-id-" + std::to_string(w));
          if (record && record->total != record->downloaded * 2) torn = true;
        }
      }
    });
  }
  threads.clear();
  EXPECT_FALSE(torn);
  for (int w = 0; w < writers; ++w) {
    EXPECT_EQ((*registry.get_progress("transfer-with-a-long-id-" + std::to_string(w)))->downloaded,
              std::uint64_t{updates});
  }
}

}  // namespace
}  // namespace portwright
