#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace portwright {

inline constexpr std::string_view VERSION = "2.2.0";
inline constexpr std::uint16_t FIRST_PORT = 63368;
inline constexpr std::uint16_t LAST_PORT = 63378;
inline constexpr std::string_view BIND_HOST = "127.0.0.1";

inline constexpr std::array<std::string_view, 4> ALLOWED_ORIGINS = {
    "https://studio.vantrel.ai",
    "https://studio.vantrel.dev",
    "https://hub.vantrel.ai",
    "https://hub.vantrel.dev",
};

inline constexpr std::array<std::string_view, 2> ALLOWED_DOMAINS = {"vantrel.ai", "vantrel.dev"};

// Request bodies are read up to this size; the POST routes refuse longer ones, the others ignore
// bodies altogether.
inline constexpr std::size_t BODY_LIMIT = 2 * 1024 * 1024;

}  // namespace portwright
