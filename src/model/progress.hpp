#pragma once

// How far a transfer has got, and the status a caller sees for it.

#include <cstdint>
#include <optional>
#include <string_view>

namespace portwright {

struct ProgressState {
  std::optional<std::uint64_t> total;  // absent while unknown
  std::uint64_t downloaded = 0;        // bytes moved so far, either way
};

enum class ProgressStatus { unknown, queued, active, complete };

// No record (or an unreadable registry) is Unknown; a known total reached is Complete; any bytes
// moved is Active; otherwise Queued.
ProgressStatus derive_status(const std::optional<ProgressState>& record);

std::string_view status_name(ProgressStatus status);

}  // namespace portwright
