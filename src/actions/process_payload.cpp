/*
 * Logs the request's fields, with the URL passed through logged_url, and then runs the download or
 * upload that the numeric action code names against the shared registry. The transfer's result is
 * returned once it ends.
 */
#include "actions/process_payload.hpp"

#include <fmt/format.h>

#include "file/download.hpp"
#include "file/logged_url.hpp"
#include "file/upload.hpp"
#include "log/log.hpp"

namespace portwright {

boost::asio::awaitable<Result<void>> process_payload(const RequestBody& payload, const std::string& token,
                                                     std::shared_ptr<AppState> state) {
  const std::string action = std::to_string(payload.action);
  log::emit(log::Level::info, log::target::actions, "Recieved request to process_payload",
            {log::display("payload.url", logged_url(payload.url)), log::display("payload.id", payload.id),
             log::display("payload.action", action), log::display("payload.path", payload.path)});
  // Any int survives the cast; a code matching neither case leaves the switch and fails below with
  // the code in the text.
  switch (static_cast<Action>(payload.action)) {
    case Action::download:
      co_return co_await download(payload.id, payload.url, payload.path, token, state->registry);
    case Action::upload:
      // upload takes the path before the url, the reverse of download.
      co_return co_await upload(payload.id, payload.path, payload.url, payload.body, state->registry);
  }
  co_return fail("Error during payload parsing, unknown action " + action);
}

}  // namespace portwright
