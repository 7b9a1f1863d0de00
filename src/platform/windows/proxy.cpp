#include <windows.h>
#include <winhttp.h>

#include "platform/platform.hpp"
#include "platform/windows/last_error.hpp"
#include "platform/windows/unicode.hpp"

namespace portwright::platform {

namespace {

// WinHTTP hands out strings that the caller frees with GlobalFree.
class GlobalText {
 public:
  explicit GlobalText(LPWSTR text) : text_(text) {}
  GlobalText(const GlobalText&) = delete;
  GlobalText& operator=(const GlobalText&) = delete;
  ~GlobalText() {
    if (text_ != nullptr) GlobalFree(text_);
  }

  LPCWSTR get() const { return text_; }
  std::string utf8() const { return text_ == nullptr ? std::string() : to_utf8(text_).value_or(std::string()); }
  bool empty() const { return text_ == nullptr || *text_ == L'\0'; }

 private:
  LPWSTR text_;
};

// One session for the process: WinHTTP keeps what automatic configuration found in it.
HINTERNET session() {
  static const HINTERNET handle =
      WinHttpOpen(L"Portwright", WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0);
  return handle;
}

// What proxy auto-configuration (detected, or a script at a configured address) says for `url`:
// a proxy, or nothing for direct; a failure when it has no answer.
Result<std::optional<ProxySettings>> automatic_proxy(const std::wstring& url, bool detect, LPCWSTR script_url) {
  if (session() == nullptr) return last_error();
  WINHTTP_AUTOPROXY_OPTIONS options{};
  if (detect) {
    options.dwFlags |= WINHTTP_AUTOPROXY_AUTO_DETECT;
    options.dwAutoDetectFlags = WINHTTP_AUTO_DETECT_TYPE_DHCP | WINHTTP_AUTO_DETECT_TYPE_DNS_A;
  }
  if (script_url != nullptr) {
    options.dwFlags |= WINHTTP_AUTOPROXY_CONFIG_URL;
    options.lpszAutoConfigUrl = script_url;
  }
  options.fAutoLogonIfChallenged = TRUE;

  WINHTTP_PROXY_INFO info{};
  const bool found = WinHttpGetProxyForUrl(session(), url.c_str(), &options, &info);
  const DWORD code = GetLastError();
  const GlobalText proxies(info.lpszProxy), bypass(info.lpszProxyBypass);
  if (!found) return os_failure(code);
  if (info.dwAccessType != WINHTTP_ACCESS_TYPE_NAMED_PROXY || proxies.empty()) return std::optional<ProxySettings>();
  return std::optional<ProxySettings>(ProxySettings{proxies.utf8(), bypass.utf8()});
}

// The machine-wide WinHTTP setting, which services running under system accounts rely on.
std::optional<ProxySettings> machine_proxy() {
  WINHTTP_PROXY_INFO info{};
  const bool read = WinHttpGetDefaultProxyConfiguration(&info);
  const GlobalText proxies(info.lpszProxy), bypass(info.lpszProxyBypass);
  if (!read || info.dwAccessType != WINHTTP_ACCESS_TYPE_NAMED_PROXY || proxies.empty()) return std::nullopt;
  return ProxySettings{proxies.utf8(), bypass.utf8()};
}

}  // namespace

std::optional<ProxySettings> system_proxy_settings(std::string_view url) {
  WINHTTP_CURRENT_USER_IE_PROXY_CONFIG user{};
  if (!WinHttpGetIEProxyConfigForCurrentUser(&user)) return machine_proxy();
  const GlobalText script_url(user.lpszAutoConfigUrl), proxies(user.lpszProxy), bypass(user.lpszProxyBypass);

  // Automatic configuration, when it answers, decides; without an answer the manual settings do.
  if (user.fAutoDetect || !script_url.empty()) {
    if (const auto wide_url = to_utf16(url)) {
      LPCWSTR script = script_url.empty() ? nullptr : script_url.get();
      if (auto automatic = automatic_proxy(*wide_url, user.fAutoDetect, script)) return *automatic;
    }
  }
  if (!proxies.empty()) return ProxySettings{proxies.utf8(), bypass.utf8()};
  return machine_proxy();
}

}  // namespace portwright::platform
