#pragma once

// Absolute URLs as the WHATWG URL Standard parses and serialises them (no base URL, UTF-8
// input): scheme and host in lower case, non-ASCII hosts in their IDNA ASCII form, IPv4
// numbers in every accepted form rewritten dotted-decimal, IPv6 compressed, default ports
// dropped, characters percent-encoded per component.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vessamond::ai {

enum class UrlHostKind : std::uint8_t { None, Domain, Ipv4, Ipv6, Opaque, Empty };

struct Url {
  std::string scheme;
  std::string username;
  std::string password;
  UrlHostKind host_kind = UrlHostKind::None;
  std::string host;        // serialised host; empty for None and Empty
  std::uint32_t ipv4 = 0;  // for Ipv4
  std::optional<std::uint16_t> port;
  bool opaque_path = false;
  std::string opaque;  // the path, when opaque
  std::vector<std::string> path;
  std::optional<std::string> query;
  std::optional<std::string> fragment;

  bool has_host() const noexcept { return host_kind != UrlHostKind::None; }
  bool special() const noexcept;
  // The path as serialised: the opaque text, or "/" before each segment.
  std::string path_text() const;
  // The href.
  std::string serialize() const;
};

// Parses an absolute URL; none on failure (also for relative input).
std::optional<Url> parse_url(std::string_view input);

}  // namespace vessamond::ai
