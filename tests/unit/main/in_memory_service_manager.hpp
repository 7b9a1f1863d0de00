#pragma once

// A service manager in memory: records what the service host and the installer ask of it,
// delivers controls as the dispatcher thread would, and fails where a test tells it to.

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/platform.hpp"
#include "platform/service_manager.hpp"

namespace portwright::testing {

class InMemoryServiceManager final : public platform::ServiceManager {
 public:
  // --- what the running service sees

  std::optional<Error> refuse_registration;
  std::optional<platform::ServiceStatus> refuse_report;  // refused each time it is sent

  Result<void> register_control_handler(std::string_view service_name, platform::ControlHandler handler) override {
    std::lock_guard lock(mutex_);
    if (refuse_registration) return *refuse_registration;
    registered_name_ = service_name;
    handler_ = std::move(handler);
    return {};
  }

  Result<void> set_status(const platform::ServiceStatus& status) override {
    std::lock_guard lock(mutex_);
    if (registered_name_.empty()) return platform::os_failure(6);  // no status handle without a registration
    reports_.push_back(status);
    reported_.notify_all();
    if (refuse_report && status == *refuse_report) return fail("The handle is invalid. (os error 6)");
    return {};
  }

  // Calls the handler as the dispatcher thread does.
  std::uint32_t deliver(std::uint32_t control) {
    platform::ControlHandler handler;
    {
      std::lock_guard lock(mutex_);
      handler = handler_;
    }
    return handler(control);
  }

  // Releases the handler and with it the sending end of whatever it holds.
  void drop_handler() {
    std::lock_guard lock(mutex_);
    handler_ = nullptr;
  }

  // Waits (bounded) until `count` reports have been sent.
  bool wait_for_reports(std::size_t count) {
    std::unique_lock lock(mutex_);
    return reported_.wait_for(lock, std::chrono::seconds(10), [&] { return reports_.size() >= count; });
  }

  std::vector<platform::ServiceStatus> reports() const {
    std::lock_guard lock(mutex_);
    return reports_;
  }
  std::string registered_name() const {
    std::lock_guard lock(mutex_);
    return registered_name_;
  }

  // --- what the installer sees

  std::optional<platform::ServiceState> existing;  // the registered service, if any, and its state
  int deletion_pending_for = 0;                    // creations refused with 1072 after a deletion
  std::optional<Error> refuse_connect, refuse_open, refuse_query, refuse_stop, refuse_delete;
  std::optional<Error> refuse_creation_after_deletion;

  std::vector<platform::ServiceRecord> created;
  std::vector<std::string> calls;
  std::uint32_t opened_with = 0;

  Result<Handle> connect() override {
    calls.push_back("connect");
    if (refuse_connect) return *refuse_connect;
    return open_handle();
  }

  Result<Handle> create_service(Handle manager, const platform::ServiceRecord& record) override {
    calls.push_back("create");
    check_open(manager);
    if (deleted_ && refuse_creation_after_deletion) return *refuse_creation_after_deletion;
    // A deletion completes only once the last handle to the service is closed.
    const bool held_open = std::ranges::any_of(service_handles_, [&](Handle h) { return open_handles_.contains(h); });
    if (deleted_ && (held_open || deletion_pending_for > 0)) {
      if (!held_open) --deletion_pending_for;
      return platform::os_failure(platform::win32_error::service_marked_for_delete);
    }
    if (existing) return platform::os_failure(1073);  // ERROR_SERVICE_EXISTS
    existing = platform::ServiceState::stopped;
    created.push_back(record);
    return open_service_handle();
  }

  Result<Handle> open_service(Handle manager, std::string_view name, std::uint32_t access) override {
    calls.push_back("open");
    check_open(manager);
    opened_with = access;
    if (refuse_open) return *refuse_open;
    if (!existing || name != "VantrelAIPortwright") return platform::os_failure(1060);
    return open_service_handle();
  }

  Result<platform::ServiceState> query_state(Handle service) override {
    calls.push_back("query");
    check_open(service);
    if (refuse_query) return *refuse_query;
    return *existing;
  }

  Result<void> send_stop(Handle service) override {
    calls.push_back("stop");
    check_open(service);
    if (refuse_stop) return *refuse_stop;
    existing = platform::ServiceState::stop_pending;
    return {};
  }

  Result<void> delete_service(Handle service) override {
    calls.push_back("delete");
    check_open(service);
    if (refuse_delete) return *refuse_delete;
    existing.reset();
    deleted_ = true;
    return {};
  }

  void close(Handle handle) override {
    check_open(handle);
    open_handles_.erase(handle);
  }

  bool all_handles_closed() const { return open_handles_.empty() && !misused_handle_; }

 private:
  Handle open_handle() {
    open_handles_.insert(next_handle_);
    return next_handle_++;
  }
  Handle open_service_handle() {
    service_handles_.insert(next_handle_);
    return open_handle();
  }
  void check_open(Handle handle) {
    if (!open_handles_.contains(handle)) misused_handle_ = true;
  }

  mutable std::mutex mutex_;
  std::condition_variable reported_;
  std::string registered_name_;
  platform::ControlHandler handler_;
  std::vector<platform::ServiceStatus> reports_;

  bool deleted_ = false;
  Handle next_handle_ = 1;
  std::set<Handle> open_handles_;
  std::set<Handle> service_handles_;
  bool misused_handle_ = false;
};

}  // namespace portwright::testing
