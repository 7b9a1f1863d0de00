// The server task inside this process: what cancelling it does to the listener and to open connections.

#include "main/server_task.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "main/runtime.hpp"
#include "raw_connection.hpp"
#include "service_process.hpp"

namespace portwright::testing {
namespace {

using namespace std::chrono_literals;

// Tries the condition up to 250 times, 20 ms apart, so for about 5 s before giving up.
bool eventually(const std::function<bool()>& condition) {
  for (int i = 0; i < 250; ++i) {
    if (condition()) return true;
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

TEST(ServerTask, CancellingClosesTheListenerButNotOpenConnections) {
  auto runtime = Runtime::create();
  ASSERT_TRUE(runtime.ok());
  ServerTask server(**runtime);
  ASSERT_TRUE(wait_for_port(63368));

  RawConnection open(63368);
  ASSERT_TRUE(open.connected());
  EXPECT_NE(open.echo().find(R"({"version":"2.2.0"})"), std::string::npos);

  server.cancel();
  EXPECT_TRUE(eventually([&] { return server.finished(); }));
  // After the cancel, a new connection to 63368 must fail while the connection opened earlier
  // still answers /echo.
  EXPECT_FALSE(RawConnection(63368).connected());
  EXPECT_NE(open.echo().find(R"({"version":"2.2.0"})"), std::string::npos);
}

TEST(ServerTask, FinishesWhenNoPortCanBeBound) {
  std::vector<std::unique_ptr<PortHolder>> holders;
  // Holds every port from 63368 to 63378, eleven in all, so the server task finds none of them
  // free and must finish on its own.
  for (std::uint16_t port = 63368; port <= 63378; ++port) holders.push_back(std::make_unique<PortHolder>(port));
  auto runtime = Runtime::create();
  ASSERT_TRUE(runtime.ok());
  ServerTask server(**runtime);
  EXPECT_TRUE(eventually([&] { return server.finished(); }));
}

TEST(ServerTask, KeepsServingUntilCancelled) {
  auto runtime = Runtime::create();
  ASSERT_TRUE(runtime.ok());
  ServerTask server(**runtime);
  ASSERT_TRUE(wait_for_port(63368));
  // Gives the task a short time in which it must not end by itself.
  std::this_thread::sleep_for(100ms);
  EXPECT_FALSE(server.finished());
}

}  // namespace
}  // namespace portwright::testing
