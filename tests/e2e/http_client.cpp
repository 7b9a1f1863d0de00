/*
 * Implements send with one libcurl easy handle per call. The URL is built from the loopback
 * address, the call's port and its path. Two callbacks that curl invokes during the transfer fill
 * in the reply: append_body for body bytes and append_header for each header line. The status is
 * read only after a successful perform. On failure only error is set and status stays 0.
 * unique_ptr deleters release the handle and the header list on every return path.
 */
#include "http_client.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <memory>

namespace portwright::testing {

namespace {

std::size_t append_body(char* data, std::size_t size, std::size_t count, void* reply) {
  static_cast<HttpReply*>(reply)->body.append(data, size * count);
  // curl treats any return other than size*count as an error and aborts the transfer.
  return size * count;
}

std::size_t append_header(char* data, std::size_t size, std::size_t count, void* reply) {
  const std::string line(data, size * count);
  const auto colon = line.find(':');
  // Only real header lines are stored. The blank line that ends the header has no colon and is
  // dropped.
  if (colon != std::string::npos && !line.starts_with("HTTP/")) {
    std::string name = line.substr(0, colon);
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
    std::string value = line.substr(colon + 1);
    value.erase(0, value.find_first_not_of(" \t"));
    // Trims spaces and tabs before the value and whitespace including CR and LF after it, so
    // "Content-Type: text/plain\r\n" stores "text/plain".
    value.erase(value.find_last_not_of(" \t\r\n") + 1);
    static_cast<HttpReply*>(reply)->headers.emplace(name, value);
  } else if (line.starts_with("HTTP/")) {
    static_cast<HttpReply*>(reply)->headers.clear();  // a 100 Continue came first
  }
  return size * count;
}

}  // namespace

std::optional<std::string> HttpReply::header(const std::string& name) const {
  const auto found = headers.find(name);
  // std::nullopt distinguishes an absent header from one with an empty value.
  if (found == headers.end()) return std::nullopt;
  return found->second;
}

HttpReply send(const HttpCall& call) {
  HttpReply reply;
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
  const std::string url = "http://127.0.0.1:" + std::to_string(call.port) + call.path;
  curl_slist* header_list = nullptr;
  for (const auto& header : call.headers) header_list = curl_slist_append(header_list, header.c_str());
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers(header_list, curl_slist_free_all);
  char error[CURL_ERROR_SIZE] = "";

  CURL* handle = curl.get();
  curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
  // Bypasses any proxy configured in the environment, so loopback requests reach the service
  // directly.
  curl_easy_setopt(handle, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, error);
  // A 30-second ceiling, so a hung service fails the call instead of blocking the test run.
  curl_easy_setopt(handle, CURLOPT_TIMEOUT, 30L);
  // For HTTP/2, curl speaks it from the first byte with no upgrade, as the preface-led connections
  // in the raw tests do.
  curl_easy_setopt(handle, CURLOPT_HTTP_VERSION, call.protocol == Protocol::http2
                                                     ? CURL_HTTP_VERSION_2_PRIOR_KNOWLEDGE
                                                     : CURL_HTTP_VERSION_1_1);
  curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, append_body);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, &reply);
  curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, append_header);
  curl_easy_setopt(handle, CURLOPT_HEADERDATA, &reply);
  // HEAD needs NOBODY, or curl would wait for a body that never comes. Any method other than GET,
  // or a GET that carries a body, is sent under its own name instead of curl's default for the
  // request.
  if (call.method == "HEAD") {
    curl_easy_setopt(handle, CURLOPT_NOBODY, 1L);
  } else if (call.method != "GET" || call.body) {
    curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, call.method.c_str());
  }
  if (call.body) {
    // POSTFIELDS does not copy the data, so the body must outlive perform, which it does as part
    // of call. The explicit size means the length does not depend on a terminating zero.
    curl_easy_setopt(handle, CURLOPT_POSTFIELDS, call.body->data());
    curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(call.body->size()));
  }

  if (curl_easy_perform(handle) != CURLE_OK) {
    reply.error = error;
    return reply;
  }
  curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &reply.status);
  return reply;
}

}  // namespace portwright::testing
