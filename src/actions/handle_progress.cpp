/*
 * Answers a progress poll from the shared registry, always with 200: a lookup error or an id with
 * no record is logged at error level, and the body then comes from an empty record.
 */
#include "actions/handle_progress.hpp"

#include "log/log.hpp"
#include "model/response_body.hpp"

namespace portwright {

Response handle_progress(std::shared_ptr<AppState> state, const ProgressRequestBody& payload) {
  const auto record = state->registry->get_progress(payload.id);
  if (!record) {
    log::emit_formatted(log::Level::error, log::target::actions, "Failed to get progress: {}, {}", payload.id,
                        record.error().text);
    return json_response(200, progress_json(std::nullopt));
  }
  if (!*record) {
    log::emit_formatted(log::Level::error, log::target::actions, "Progress state for: {} could not be found.",
                        payload.id);
  }
  return json_response(200, progress_json(*record));
}

}  // namespace portwright
