#include "vessamond/ai/url.hpp"

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "vessamond/base/process.hpp"
#include "vessamond/json/value.hpp"
#include "vessamond/test_support/paths.hpp"
#include "vessamond/test_support/temp_dir.hpp"

namespace vessamond::ai {
namespace {

// Inputs from the URL Standard's own examples and host-parser table, and the forms of base
// URLs that users type.
const std::vector<std::string> kExamples = {
    "https://example.com/",
    "https://localhost:8000/search?q=text#hello",
    "urn:isbn:9780307476463",
    "file:///ada/Analytical%20Engine/README.md",
    "https:example.org",
    "https://////example.com///",
    "https://example.com/././foo",
    "hello:world",
    "file:///C|/demo",
    "file://loc%61lhost/",
    "https://user:password@example.org/",
    "https://example.org/foo bar",
    "https://EXAMPLE.com/../x",
    "https://ex ample.org/",
    "example",
    "https://example.com:demo",
    "http://[www.example.com]/",
    "https://example.org//",
    "https://example.com/[]?[]#[]",
    "https://example/%?%#%",
    "https://example/%25?%25#%25",
    "https://0x100000000/test",
    "https://1.2.3.4.5/",
    "https://test.42",
    "https://255.255.255.255/",
    "https://0xffffffff/",
    "https://1.0x2/",
    "https://EXAMPLE.COM/",
    "https://example%2Ecom/",
    "https://faß.example/",
    "https://0/",
    "https://%30/",
    "https://0x/",
    "https://[0:0::1]/",
    "https://[0:0::1%5D/",
    "https://[0:0::%31]/",
    "https://09/",
    "https://example.255/",
    "https://example^example/",
    "https://xn--/",
    "https://xn--a.xn--nxa/",
    "https://☕.example/",
    "https://a..b/",
    "https://ab--c.de/",
    "https://-x.y/",
    "https://\u200d.com/",
    "https://١.a/",
    "https://１２７.０.０.１/",
    "https://%ef%bc%91%ef%bc%92%ef%bc%97.0.0.1/",
    "https://example.com./",
    "  https://api.example.com/v1// ",
    "api.example.com/v1",
    "https://user@example.com",
    "https://:pw@example.com",
    "https://example.com?",
    "https://example.com#",
    "mailto:a@b.c",
    "ftp://example.com:21/",
    "ftp://example.com",
    "http://127.0.0.1:80/v1/",
    "http://LOCALHOST:11434",
    "https://[::ffff:192.168.0.1]:443/x",
    "https://[1:0:0:2::3:0]/",
    "https://[1:0:0:0:0:0:0:0]/",
    "https://[::]/",
    "https://[1::1:0:0]/",
    "https://[::1.2.3.4]/",
    "https://[::1.2.3.]/",
    "https://[::1.02.3.4]/",
    "https://[1:2:3:4:5:6:7:8:9]/",
    "https://example.com:65535/",
    "https://example.com:65536/",
    "https://example.com:0443/",
    "http://example.com:/x",
    "https://a@b@c/",
    "https://@example.com/",
    "https://a b@example.com/",
    "sc://ñ/x",
    "sc://%/",
    "sc://a b/",
    "sc:/x/../y",
    "sc:x y?z",
    "sc:x #y",
    "non-spec:/.//p",
    "foo://",
    "file:c:\\foo\\bar",
    "file://localhost/C:/x",
    "file:///C:/../..",
    "file://host/x/..",
    "http:\\\\example.com\\a",
    "HTTPS://Example.COM/A%2f%2E./b?Q#F",
    "https://example.com/a\tb\nc\rd",
    "\x01https://example.com\x1f",
    "https://example.com/%2e%2E/%2e/x",
    "https://example.com/ä é?ä'é#ä`é",
    "https://example.com/{}^`|",
    "https://xn--nxasmq6b.com/",
    "https://bücher.de/",
    "https://ÉXAMPLE.com/",
    "https://a.b.c.0x10/",
    "https://0300.0250.0.1/",
    "https://4294967295/",
    "https://4294967296/",
    "https://1.2.3.256/",
    "https://256.1/",
    "https://0x7f.1/",
    "https://127.1/",
    "wss://example.com:443/",
    "ws://example.com:80",
};

// Inputs assembled from parts at random (fixed seed).
std::vector<std::string> generated_inputs() {
  const std::vector<std::string> schemes = {"http", "HTTPS", "ftp", "ws", "file", "mailto", "sc", "git+ssh"};
  const std::vector<std::string> seps = {":", "://", ":/", ":\\\\", ":///", "://\\"};
  const std::vector<std::string> userinfo = {"", "", "", "user@", "u:p@", "a b:c@d@", ":@", "%zz@", "ü:ß@"};
  const std::vector<std::string> hosts = {"example.com",
                                          "EXAMPLE.COM",
                                          "ÉXAMPLE.com",
                                          "bücher.de",
                                          "faß.de",
                                          "0x7f.1",
                                          "127.0.0.1",
                                          "1.2.3.4.5",
                                          "0300.0250.0.1",
                                          "4294967295",
                                          "[::1]",
                                          "[1:0:0:2::3:0]",
                                          "[::ffff:192.168.0.1]",
                                          "a%2Eb",
                                          "%41.com",
                                          "ex ample",
                                          "",
                                          "localhost",
                                          "a..b",
                                          "１２７.０.０.１",
                                          "ab--c",
                                          "xn--nxasmq6b",
                                          "日本.jp",
                                          "a.b.",
                                          "09.1"};
  const std::vector<std::string> ports = {"", "", "", ":80", ":443", ":0080", ":65536", ":8080", ":", ":x1"};
  const std::vector<std::string> paths = {"",          "",       "/",     "/v1/",   "/v1//", "/a/./b/../c",
                                          "/%2e%2E/x", "/ä é",   "/{}^`", "\\x\\y", "/C|/z", "/..",
                                          "//",        "/a%2fb", "/.//x"};
  const std::vector<std::string> queries = {"", "", "", "?", "?a=b c'", "?é#"};
  const std::vector<std::string> fragments = {"", "", "", "#", "#a b`<", "#é"};
  std::uint64_t state = 0x9e3779b97f4a7c15ULL;
  auto pick = [&](const std::vector<std::string>& v) -> const std::string& {
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    return v[(state >> 33) % v.size()];
  };
  std::vector<std::string> out;
  for (int i = 0; i < 600; ++i) {
    out.push_back(pick(schemes) + pick(seps) + pick(userinfo) + pick(hosts) + pick(ports) + pick(paths) +
                  pick(queries) + pick(fragments));
  }
  return out;
}

std::string field_or_null(const std::optional<std::string>& s) { return s ? "\"" + *s + "\"" : "null"; }

// The record as the oracle script reports it, in the same field order.
std::string describe(const std::optional<Url>& u) {
  if (!u) return "null";
  std::string host = u->has_host() ? "\"" + u->host + "\"" : "null";
  std::string port = u->port ? std::to_string(*u->port) : "null";
  return u->serialize() + " | " + u->scheme + " | " + u->username + " | " + u->password + " | " + host + " | " + port +
         " | " + u->path_text() + " | " + field_or_null(u->query) + " | " + field_or_null(u->fragment);
}

std::string describe(const json::Value& v) {
  if (v.is_null()) return "null";
  auto text = [&](const char* k) { return v.find(k)->as_string(); };
  auto maybe = [&](const char* k) {
    const json::Value* f = v.find(k);
    return f->is_null() ? std::string("null") : "\"" + f->as_string() + "\"";
  };
  const json::Value* port = v.find("port");
  std::string port_text = port->is_null() ? "null" : port->dump();
  return text("href") + " | " + text("scheme") + " | " + text("username") + " | " + text("password") + " | " +
         maybe("host") + " | " + port_text + " | " + text("path") + " | " + maybe("query") + " | " + maybe("fragment");
}

std::vector<json::Value> run_oracle(const std::vector<std::string>& inputs) {
  test_support::TempDir dir("vessamond-url");
  json::Value::Array list;
  for (const auto& s : inputs) list.emplace_back(s);
  const auto file = dir.path() / "inputs.json";
  std::ofstream(file) << json::Value(list).dump();
  ProcessCommand cmd;
  cmd.program = "/usr/bin/env";
  cmd.args = {"node", (test_support::source_dir() / "tests/support/whatwg-url/oracle.js").string(), file.string()};
  cmd.stdout_cap = 64 * 1024 * 1024;
  boost::asio::io_context io;
  auto fut = boost::asio::co_spawn(io, run_process(std::move(cmd)), boost::asio::use_future);
  io.run();
  auto r = fut.get();
  if (!r) ADD_FAILURE() << "node did not start: " << r.error().message;
  if (!r || !r->success()) {
    ADD_FAILURE() << "oracle failed (run scripts/install-deps.sh): " << (r ? r->err.bytes : "");
    return {};
  }
  auto parsed = json::parse(r->out.bytes);
  if (!parsed || !parsed->is_array()) {
    ADD_FAILURE() << "oracle output is no array";
    return {};
  }
  return parsed->as_array();
}

void compare_with_oracle(const std::vector<std::string>& inputs) {
  auto expected = run_oracle(inputs);
  ASSERT_EQ(expected.size(), inputs.size());
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    EXPECT_EQ(describe(parse_url(inputs[i])), describe(expected[i])) << "input: " << inputs[i];
  }
}

TEST(UrlParser, MatchesReferenceOnStandardExamples) { compare_with_oracle(kExamples); }

TEST(UrlParser, MatchesReferenceOnGeneratedInputs) { compare_with_oracle(generated_inputs()); }

}  // namespace
}  // namespace vessamond::ai
