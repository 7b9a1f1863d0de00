#pragma once

#include <string>
#include <string_view>

namespace portwright::fuzz {

// Serves one connection with the real session code and router on loopback TCP: writes `input` from
// the peer's end, closes that end for sending and returns every byte the service sent back.
// Aborts when the session is still running after a few seconds.
std::string exchange(std::string_view input);

}  // namespace portwright::fuzz
