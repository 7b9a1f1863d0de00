#include "server/url_host.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "server/origin_policy.hpp"

namespace portwright {
namespace {

using namespace std::string_view_literals;

struct HostCase {
  std::string_view url;
  std::optional<std::string_view> host;  // nullopt: not a valid absolute URL
  bool allowed;
  // Node's hostname where libidn2 refuses a name that Node takes; the row's own host elsewhere.
  std::optional<std::string_view> node_host = std::nullopt;
};

constexpr std::nullopt_t invalid = std::nullopt;

const HostCase cases[] = {
    // The domains and their subdomains, whatever the scheme, port, path or case.
    {"https://vantrel.ai", "vantrel.ai", true},
    {"https://vantrel.dev", "vantrel.dev", true},
    {"https://a.b.c.vantrel.dev/", "a.b.c.vantrel.dev", true},
    {"http://hub.vantrel.ai/file.bin?x#y", "hub.vantrel.ai", true},
    {"https://studio.vantrel.ai:8443/x", "studio.vantrel.ai", true},
    {"HTTPS://STUDIO.VANTREL.AI/", "studio.vantrel.ai", true},
    {"wss://hub.vantrel.dev/socket", "hub.vantrel.dev", true},
    {"ftp://vantrel.ai/", "vantrel.ai", true},
    {"javascript://vantrel.ai/%0aalert(1)", "vantrel.ai", true},
    {"https://.vantrel.ai/", ".vantrel.ai", true},

    // Look-alikes and the domain outside the host.
    {"https://evilvantrel.ai/", "evilvantrel.ai", false},
    {"https://vantrel.ai.evil.com/", "vantrel.ai.evil.com", false},
    {"https://vantrel.aix/", "vantrel.aix", false},
    {"https://ai/", "ai", false},
    {"https://vantrel.ai@evil.com/", "evil.com", false},
    {"https://user:vantrel.ai@evil.com/", "evil.com", false},
    {"https://evil.com/vantrel.ai", "evil.com", false},
    {"https://evil.com/?u=https://vantrel.ai", "evil.com", false},
    {"https://evil.com#vantrel.ai", "evil.com", false},

    // User information: the last '@' wins; a backslash ends the authority of special schemes only.
    {"https://a@b@vantrel.ai/", "vantrel.ai", true},
    {"https://evil.com:443@vantrel.ai/", "vantrel.ai", true},
    {"https://evil.com\\@vantrel.ai/", "evil.com", false},
    {"https://vantrel.ai\\@evil.com/", "vantrel.ai", true},
    {"foo://vantrel.ai\\@evil.com/", "evil.com", false},
    {"https://user@/x", invalid, false},
    {"foo://u@", invalid, false},

    // Special schemes take any slashes and backslashes before the host.
    {"https:vantrel.ai", "vantrel.ai", true},
    {"https:///vantrel.ai", "vantrel.ai", true},
    {"https:\\\\vantrel.ai\\x", "vantrel.ai", true},
    {"ws:vantrel.ai", "vantrel.ai", true},

    // Not absolute, or no host where one is needed.
    {"studio.vantrel.ai", invalid, false},
    {"//studio.vantrel.ai/", invalid, false},
    {"", invalid, false},
    {"   ", invalid, false},
    {"1https://vantrel.ai", invalid, false},
    {"ht tp://vantrel.ai", invalid, false},
    {"https:", invalid, false},
    {"https:///", invalid, false},
    {"https://:443/", invalid, false},
    {"foo://:80", invalid, false},

    // Ports.
    {"https://vantrel.ai:/", "vantrel.ai", true},
    {"https://vantrel.ai:65535", "vantrel.ai", true},
    {"https://vantrel.ai:00000000000000080", "vantrel.ai", true},
    {"https://vantrel.ai:65536", invalid, false},
    {"https://vantrel.ai:99999999999999999999", invalid, false},
    {"https://vantrel.ai:8a", invalid, false},
    {"https://vantrel.ai:80:80", invalid, false},
    {"foo://vantrel.ai:99999/", invalid, false},

    // Controls and spaces: trimmed at the ends, tabs and newlines dropped anywhere, refused inside.
    {"ht\ttps://stu\ndio.vantrel\r.ai/", "studio.vantrel.ai", true},
    {"  https://vantrel.ai  ", "vantrel.ai", true},
    {"\0\x01https://vantrel.ai\x1f"sv, "vantrel.ai", true},
    {"https://vantrel .ai/", invalid, false},
    {"https://vantrel.ai\0/"sv, invalid, false},
    {"https://vantrel.ai\x7f/", invalid, false},

    // A trailing dot stays in the host.
    {"https://vantrel.ai./", "vantrel.ai.", false},
    {"https://vantrel.ai\u3002/", "vantrel.ai.", false},
    {"https://studio.vantrel.ai../", "studio.vantrel.ai..", false},

    // Domain to ASCII: mapping, international names, A-labels.
    {"https://ｓｔｕｄｉｏ．ｖａｎｔｒｅｌ．ａｉ/", "studio.vantrel.ai", true},
    {"https://studio。vantrel。ai/", "studio.vantrel.ai", true},
    {"https://stu\u00addio.vantrel.ai/", "studio.vantrel.ai", true},
    {"https://Stüdio.vantrel.ai/", "xn--stdio-lva.vantrel.ai", true},
    {"https://XN--STDIO-LVA.vantrel.ai/", "xn--stdio-lva.vantrel.ai", true},
    {"https://ß.vantrel.ai/", "xn--zca.vantrel.ai", true},
    {"https://ü_x.vantrel.ai/", "xn--_x-wka.vantrel.ai", true},
    {"https://studio.vantrél.ai/", "studio.xn--vantrl-fva.ai", false},
    {"https://xn--a.vantrel.ai/", invalid, false},
    {"https://xn--.vantrel.ai/", invalid, false},
    {"https://a\u200cb.vantrel.ai/", invalid, false},
    {"https://xn--ab-j1t.vantrel.ai/", invalid, false},  // the same joiner as an A-label
    {"https://vantrel\u2024ai/", invalid, false},
    {"https://\u00ad/", invalid, false},
    // Plain ASCII labels skip the hyphen rules and the 63-byte label limit.
    {"https://-x.ab--c.vantrel.ai/", "-x.ab--c.vantrel.ai", true},
    {"https://ü.-x.ab--c.vantrel.ai/", "xn--tda.-x.ab--c.vantrel.ai", true},
    {"https://aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa.vantrel.ai/",
     "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa.vantrel.ai", true},

    // Percent-decoding comes before domain to ASCII.
    {"https://%73tudio.vantrel.ai/", "studio.vantrel.ai", true},
    {"https://studio%2Evantrel%2Eai/", "studio.vantrel.ai", true},
    {"https://st%C3%BCdio.vantrel.ai/", "xn--stdio-lva.vantrel.ai", true},
    {"https://evil.com%2F.vantrel.ai/", invalid, false},
    {"https://vantrel.ai%3A80/", invalid, false},
    {"https://vantrel.ai%00/", invalid, false},
    {"https://%zz.vantrel.ai/", invalid, false},
    {"https://%C3.vantrel.ai/", invalid, false},
    {"https://%ED%A0%80.vantrel.ai/", invalid, false},
    {"https://%5B::1%5D/", invalid, false},

    // Forbidden code points; '_' and '*' are not.
    {"https://vantrel.ai<x/", invalid, false},
    {"https://vantrel.ai^/", invalid, false},
    {"https://vantrel.ai|x/", invalid, false},
    {"https://a_b.a*b.vantrel.ai/", "a_b.a*b.vantrel.ai", true},

    // IPv4 in all its forms, and domains that end in a number.
    {"https://127.0.0.1/", "127.0.0.1", false},
    {"http://0x7f.1/", "127.0.0.1", false},
    {"http://0177.0.0.1/", "127.0.0.1", false},
    {"http://0X7F.0.0.1/", "127.0.0.1", false},
    {"http://2130706433/", "127.0.0.1", false},
    {"http://1.2.65535/", "1.2.255.255", false},
    {"http://1.2.3.4./", "1.2.3.4", false},
    {"http://0x/", "0.0.0.0", false},
    {"http://0x%37f.1/", "127.0.0.1", false},
    {"http://１２７.０.０.１/", "127.0.0.1", false},
    {"http://1.2.65536/", invalid, false},
    {"http://256.0.0.1/", invalid, false},
    {"http://4294967296/", invalid, false},
    {"http://99999999999999999999999/", invalid, false},
    {"http://18446744073709551617/", invalid, false},  // 2^64 + 1
    {"http://1.2.3.4.5/", invalid, false},
    {"http://1.2.3.09/", invalid, false},
    {"http://foo.1.2.3/", invalid, false},
    {"http://studio.vantrel.ai.1/", invalid, false},
    {"http://vantrel.ai.0x/", invalid, false},
    {"http://1.2.3.foo/", "1.2.3.foo", false},
    {"http://1.2.3.4../", "1.2.3.4..", false},
    {"http://09.vantrel.ai/", "09.vantrel.ai", true},

    // IPv6, serialized with the first longest run of zeros compressed.
    {"https://[::1]:8080/", "[::1]", false},
    {"https://[0:0:0:0:0:ffff:7f00:1]/", "[::ffff:7f00:1]", false},
    {"https://[::ffff:127.0.0.1]/", "[::ffff:7f00:1]", false},
    {"https://[1:0:0:2:0:0:0:3]/", "[1:0:0:2::3]", false},
    {"https://[1:0:0:2:0:0:3:4]/", "[1::2:0:0:3:4]", false},
    {"https://[1:2:3:4:5:6:7:0]/", "[1:2:3:4:5:6:7:0]", false},
    {"https://[0::0:0]/", "[::]", false},
    {"https://[1::]/", "[1::]", false},
    {"https://[::ABCD]/", "[::abcd]", false},
    {"https://[1:2:3:4:5:6:1.2.3.4]/", "[1:2:3:4:5:6:102:304]", false},
    {"https://[1::2::3]/", invalid, false},
    {"https://[1:2:3:4:5:6:7:8:9]/", invalid, false},
    {"https://[1:2:3:4:5:6:7]/", invalid, false},
    {"https://[1:2:3:4:5:6:7:1.2.3.4]/", invalid, false},
    {"https://[::1.2.3]/", invalid, false},
    {"https://[::1.2.3.04]/", invalid, false},
    {"https://[::1.2.3.256]/", invalid, false},
    {"https://[12345::]/", invalid, false},
    {"https://[:1]/", invalid, false},
    {"https://[1:]/", invalid, false},
    {"https://[]/", invalid, false},
    {"https://[vantrel.ai]/", invalid, false},
    {"https://[::1]x/", invalid, false},
    {"https://[::1/", invalid, false},
    {"https://x[::1]/", invalid, false},

    // Other schemes: an opaque host is kept as written, percent-encoded; no '//', no host.
    {"foo://studio.vantrel.ai/x", "studio.vantrel.ai", true},
    {"foo://Studio.Vantrel.AI/", "Studio.Vantrel.AI", false},
    {"foo://stüdio.vantrel.ai/", "st%C3%BCdio.vantrel.ai", true},
    {"foo://%73tudio.vantrel.ai", "%73tudio.vantrel.ai", true},
    {"foo://\x7f.vantrel.ai", "%7F.vantrel.ai", true},
    {"foo://a%b/", "a%b", false},
    {"foo://[::1]/", "[::1]", false},
    {"foo://a b/", invalid, false},
    {"foo://a<b/", invalid, false},
    {"foo:vantrel.ai", "", false},
    {"mailto:user@vantrel.ai", "", false},
    {"foo:///vantrel.ai", "", false},
    {"foo:\\\\vantrel.ai", "", false},

    // file: localhost and a drive letter leave the host empty; ':' is never a port there.
    {"file://vantrel.ai/x", "vantrel.ai", true},
    {"file:\\\\vantrel.ai\\x", "vantrel.ai", true},
    {"file:///C:/x", "", false},
    {"file://LOCALHOST/x", "", false},
    {"file://%6cocalhost/", "", false},
    {"file://C:/x", "", false},
    {"file:vantrel.ai", "", false},
    {"file://1.2.3/", "1.2.0.3", false},
    {"file://vantrel.ai:80/", invalid, false},

    // Known differences: libidn2 refuses these names, Node's URL takes them. Each is a refusal, so
    // the policy can only be stricter than a browser's parser, never looser.
    {"https://💩.vantrel.ai/", invalid, false, "xn--ls8h.vantrel.ai"},
    {"https://xn--ls8h.vantrel.ai/", invalid, false, "xn--ls8h.vantrel.ai"},
    {"https://-ü.vantrel.ai/", invalid, false, "xn----eha.vantrel.ai"},
    {"https://ab--ü.vantrel.ai/", invalid, false, "xn--ab---3ra.vantrel.ai"},
    {"https://1\u05d0.vantrel.ai/", invalid, false, "xn--1-0hc.vantrel.ai"},
    {"https://ꟁ.vantrel.ai/", invalid, false, "xn--m78a.vantrel.ai"},  // Unicode 14
    {"https://xn--ab-.vantrel.ai/", invalid, false, "xn--ab-.vantrel.ai"},
    {"https://üaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa.vantrel.ai/", invalid, false,
     "xn--aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa-kug.vantrel.ai"},
};

std::string printable(std::string_view url) { return ::testing::PrintToString(std::string(url)); }

TEST(UrlHost, ParsesTheHostAsTheUrlStandardDoes) {
  for (const HostCase& c : cases) {
    SCOPED_TRACE(printable(c.url));
    const Result<std::string> host = parse_url_host(c.url);
    const std::optional<std::string> actual = host ? std::optional(*host) : std::nullopt;
    EXPECT_EQ(actual, c.host) << (host ? "" : host.error().text);
  }
}

TEST(OriginPolicy, AllowsTheDomainsAndTheirSubdomainsOnly) {
  for (const HostCase& c : cases) {
    SCOPED_TRACE(printable(c.url));
    EXPECT_EQ(is_allowed_origin_url(c.url), c.allowed);
  }
}

// Node's URL class, a WHATWG URL parser, reads the whole table in one run and prints a JSON array
// with the hostname of each URL, or null where it refuses the URL.
constexpr std::string_view node_script =
    "const urls = JSON.parse(require(\"fs\").readFileSync(process.argv[1], \"utf8\"));"
    "console.log(JSON.stringify(urls.map((url) => {"
    "  try { return new URL(url).hostname; } catch { return null; }"
    "})));";

Result<std::vector<std::optional<std::string>>> node_hostnames() {
  rapidjson::StringBuffer table;
  rapidjson::Writer<rapidjson::StringBuffer> writer(table);
  writer.StartArray();
  for (const HostCase& c : cases) writer.String(c.url.data(), static_cast<rapidjson::SizeType>(c.url.size()));
  writer.EndArray();

  const auto table_path =
      std::filesystem::temp_directory_path() / fmt::format("portwright-url-hosts-{:08x}.json", std::random_device{}());
  std::ofstream(table_path, std::ios::binary) << table.GetString();
  FILE* node = popen(fmt::format("node -e '{}' '{}'", node_script, table_path.string()).c_str(), "r");
  std::string output;
  char buffer[4096];
  for (std::size_t read; node != nullptr && (read = std::fread(buffer, 1, sizeof buffer, node)) > 0;) {
    output.append(buffer, read);
  }
  const int status = node != nullptr ? pclose(node) : -1;
  std::filesystem::remove(table_path);
  if (status != 0) return fail(fmt::format("node did not run: status {}", status));

  rapidjson::Document document;
  document.Parse(output.c_str());
  if (!document.IsArray() || document.Size() != std::size(cases)) return fail("node printed " + output);
  std::vector<std::optional<std::string>> hostnames;
  for (const auto& hostname : document.GetArray()) {
    if (hostname.IsNull()) {
      hostnames.emplace_back();
    } else {
      hostnames.emplace_back(std::string(hostname.GetString(), hostname.GetStringLength()));
    }
  }
  return hostnames;
}

TEST(UrlHost, NodeAgreesWithTheTable) {
  if (std::system("command -v node >/dev/null 2>&1") != 0) GTEST_SKIP() << "node is not on PATH";
  const auto hostnames = node_hostnames();
  ASSERT_TRUE(hostnames) << hostnames.error().text;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(printable(cases[i].url));
    EXPECT_EQ((*hostnames)[i], cases[i].node_host ? cases[i].node_host : cases[i].host);
  }
}

}  // namespace
}  // namespace portwright
