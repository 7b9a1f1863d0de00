#include "server/echo.hpp"

#include "server/constants.hpp"

namespace portwright {

Response echo(std::shared_ptr<AppState>) {
  Response response;
  response.headers.add("content-type", "application/json");
  response.body = std::string(R"({"version":")") + std::string(VERSION) + "\"}";
  return response;
}

}  // namespace portwright
