#include <semaphore.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>

#include "platform/platform.hpp"

namespace portwright::platform {

namespace {

// Decodes one UTF-8 sequence at `text[i]`, returning its length or 0 when it is invalid.
std::size_t utf8_sequence_length(std::string_view text, std::size_t i) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = byte(i);
  if (lead < 0x80) return 1;
  std::size_t length;
  char32_t code_point;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, code_point = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, code_point = lead & 0x0F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, code_point = lead & 0x07;
  } else {
    return 0;
  }
  if (i + length > text.size()) return 0;
  for (std::size_t k = 1; k < length; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return 0;
    code_point = (code_point << 6) | (byte(i + k) & 0x3F);
  }
  const bool overlong = (length == 3 && code_point < 0x800) || (length == 4 && code_point < 0x10000);
  const bool surrogate = code_point >= 0xD800 && code_point <= 0xDFFF;
  if (overlong || surrogate || code_point > 0x10FFFF) return 0;
  return length;
}

bool is_valid_utf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t length = utf8_sequence_length(text, i);
    if (length == 0) return false;
    i += length;
  }
  return true;
}

sem_t ctrl_c_received;

extern "C" void on_sigint(int) { sem_post(&ctrl_c_received); }

}  // namespace

Result<std::vector<std::string>> arguments(int argc, char** argv) {
  std::vector<std::string> words;
  for (int i = 1; i < argc; ++i) {
    if (!is_valid_utf8(argv[i])) return fail("invalid UTF-8 was detected in one or more arguments");
    words.emplace_back(argv[i]);
  }
  return words;
}

Result<void> install_ctrl_c_listener() {
  if (sem_init(&ctrl_c_received, 0, 0) != 0) return fail(os_error_text(errno));
  struct sigaction action {};
  action.sa_handler = on_sigint;
  sigemptyset(&action.sa_mask);
  if (sigaction(SIGINT, &action, nullptr) != 0) return fail(os_error_text(errno));
  return {};
}

void wait_for_ctrl_c() {
  while (sem_wait(&ctrl_c_received) != 0 && errno == EINTR) {
  }
}

// Linux keeps a nice value per thread, addressed by its thread id: the last one of the normal
// class, which still gets its share of an otherwise idle processor. Raising it needs no privilege;
// a failure leaves the thread as it was, which costs only responsiveness.
void lower_thread_priority() { (void)setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), 19); }

}  // namespace portwright::platform
