/*
 * Turns an optional transfer record into the status a caller sees, and gives each status its
 * display name.
 */
#include "model/progress.hpp"

namespace portwright {

ProgressStatus derive_status(const std::optional<ProgressState>& record) {
  if (!record) return ProgressStatus::unknown;
  // An absent total never equals a count, so a record with an unknown total is never Complete; a
  // known total of 0 with 0 bytes is Complete.
  if (record->total == record->downloaded) return ProgressStatus::complete;
  return record->downloaded > 0 ? ProgressStatus::active : ProgressStatus::queued;
}

std::string_view status_name(ProgressStatus status) {
  switch (status) {
    case ProgressStatus::unknown:
      return "Unknown";
    case ProgressStatus::queued:
      return "Queued";
    case ProgressStatus::active:
      return "Active";
    case ProgressStatus::complete:
      return "Complete";
  }
  return "Unknown";
}

}  // namespace portwright
