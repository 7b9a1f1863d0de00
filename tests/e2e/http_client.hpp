#pragma once

// A real HTTP client (libcurl) for talking to the service on loopback.

#include <map>
#include <ostream>
#include <optional>
#include <string>
#include <vector>

namespace portwright::testing {

enum class Protocol { http1, http2 };

inline const char* name_of(Protocol protocol) { return protocol == Protocol::http1 ? "http1" : "http2"; }
inline void PrintTo(Protocol protocol, std::ostream* out) { *out << name_of(protocol); }

struct HttpReply {
  long status = 0;
  std::multimap<std::string, std::string> headers;  // lower-case names
  std::string body;
  std::string error;  // curl's text when the exchange failed

  std::optional<std::string> header(const std::string& name) const;
};

struct HttpCall {
  std::string method = "GET";
  std::string path = "/echo";
  std::vector<std::string> headers{};  // "Name: value"
  std::optional<std::string> body{};
  Protocol protocol = Protocol::http1;
  int port = 63368;
};

HttpReply send(const HttpCall& call);

}  // namespace portwright::testing
