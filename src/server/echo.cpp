/*
 * Answers the liveness route with a fixed JSON body built from VERSION.
 */
#include "server/echo.hpp"

#include "server/constants.hpp"

namespace portwright {

Response echo(std::shared_ptr<AppState>) {
  return json_response(200, std::string(R"({"version":")") + std::string(VERSION) + "\"}");
}

}  // namespace portwright
