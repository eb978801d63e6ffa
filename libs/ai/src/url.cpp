/*
 * Splits a URL text into its parts and writes the parts back as text, in the manner of the WHATWG
 * URL Standard but without a base URL, so a relative reference is refused. parse_url cleans the
 * input, then walks it one byte at a time with a state, an index and a shared buffer, filling a
 * Url as each part ends. Hosts branch off to the IPv6, IPv4, ICU domain or opaque handling in
 * parse_host. Escaping is done while parsing, each part with its own byte set, so serialize only
 * joins stored pieces and must not encode them again.
 */
#include "vessamond/ai/url.hpp"

#include <unicode/uidna.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include <fmt/format.h>

#include "vessamond/base/text.hpp"

namespace vessamond::ai {

namespace {

// Lies outside 0 to 255, so it can't be confused with an input byte as long as bytes are widened
// through unsigned char first.
constexpr int kEof = -1;

bool is_alpha(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(int c) { return c >= '0' && c <= '9'; }
bool is_hex(int c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Used only to drop a port that the scheme implies. "file" is special too but has no entry here,
// as it has no default port.
std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

// Schemes in this list need "//" authority handling, treat a backslash as a slash and have their
// host read as a domain or IP address. The comparison is exact, so the scheme must already be in
// lower case.
bool is_special_scheme(std::string_view s) {
  return s == "http" || s == "https" || s == "ws" || s == "wss" || s == "ftp" || s == "file";
}

// Percent-encode sets, by byte; every byte from 0x7F up is encoded in all of them.
bool in_c0_set(unsigned char c) { return c <= 0x1F || c > 0x7E; }
// The sets below differ on purpose: '#' is left alone here because a fragment runs to the end of
// the input, while a query has to escape it.
bool in_fragment_set(unsigned char c) {
  return in_c0_set(c) || c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
}
bool in_query_set(unsigned char c) { return in_c0_set(c) || c == ' ' || c == '"' || c == '#' || c == '<' || c == '>'; }
bool in_special_query_set(unsigned char c) { return in_query_set(c) || c == '\''; }
bool in_path_set(unsigned char c) {
  return in_query_set(c) || c == '?' || c == '`' || c == '{' || c == '}' || c == '^';
}
// Covers the separators of the authority, so that a ':' or '@' inside a name or password can't be
// read as a delimiter when the serialized URL is parsed again.
bool in_userinfo_set(unsigned char c) {
  return in_path_set(c) || c == '/' || c == ':' || c == ';' || c == '=' || c == '@' || c == '[' || c == '\\' ||
         c == ']' || c == '|';
}

// Writes upper-case hex with two digits, so a space becomes "%20". '%' is in none of the sets,
// which leaves escapes already present in the input as they are instead of encoding them twice.
void percent_encode(std::string& out, unsigned char c, bool (*in_set)(unsigned char)) {
  if (in_set(c))
    out += fmt::format("%{:02X}", c);
  else
    out += static_cast<char>(c);
}

// Works byte by byte, so a multi-byte UTF-8 character yields one escape per byte: "é" becomes
// "%C3%A9".
void percent_encode(std::string& out, std::string_view text, bool (*in_set)(unsigned char)) {
  for (unsigned char c : text) percent_encode(out, c, in_set);
}

// Makes a single pass and never looks at its own output: "%2541" gives "%41", not "A". The result
// may hold any byte, zero included, so callers have to check it afterwards.
std::string percent_decode(std::string_view in) {
  std::string out;
  for (std::size_t i = 0; i < in.size(); ++i) {
    // An escape that is cut short or not hexadecimal, such as "%4" or "%zz", is no error; its '%'
    // is copied literally and the scan goes on with the next byte.
    if (in[i] == '%' && i + 2 < in.size() && is_hex(in[i + 1]) && is_hex(in[i + 2])) {
      out += static_cast<char>(hex_value(in[i + 1]) * 16 + hex_value(in[i + 2]));
      i += 2;
    } else {
      out += in[i];
    }
  }
  return out;
}

// Bytes that would change how the URL splits if they stood in a host. '%' is missing because an
// opaque host may carry escapes; forbidden_domain adds it for domains, which are already decoded.
bool forbidden_host(unsigned char c) {
  return c == 0 || c == '\t' || c == '\n' || c == '\r' || c == ' ' || c == '#' || c == '/' || c == ':' || c == '<' ||
         c == '>' || c == '?' || c == '@' || c == '[' || c == '\\' || c == ']' || c == '^' || c == '|';
}
bool forbidden_domain(unsigned char c) { return forbidden_host(c) || c <= 0x1F || c == '%' || c == 0x7F; }

// --- IPv4 ------------------------------------------------------------------------------------

// A number of the IPv4 parser; none on failure. Values past 2^32 saturate (they fail later).
std::optional<std::uint64_t> ipv4_number(std::string_view in) {
  if (in.empty()) return std::nullopt;
  // The prefix picks the base, as in C: "0x10" is 16, "010" is 8 and "10" is 10. A lone "0" is too
  // short for either prefix and stays decimal.
  int radix = 10;
  if (in.size() >= 2 && in[0] == '0' && (in[1] == 'x' || in[1] == 'X')) {
    radix = 16;
    in.remove_prefix(2);
  } else if (in.size() >= 2 && in[0] == '0') {
    radix = 8;
    in.remove_prefix(1);
  }
  // Reached with nothing left only after a bare "0x", which counts as zero. The empty input was
  // turned away at the top.
  if (in.empty()) return 0;
  std::uint64_t v = 0;
  for (char ch : in) {
    int d;
    if (radix == 16 && is_hex(ch))
      d = hex_value(ch);
    else if (radix == 10 && is_digit(ch))
      d = ch - '0';
    else if (radix == 8 && ch >= '0' && ch <= '7')
      d = ch - '0';
    else
      return std::nullopt;
    // The cap of 2^40 keeps the next multiplication far from overflowing 64 bits, yet is above the
    // largest limit in parse_ipv4 (2^32), so a capped value is still rejected there.
    v = std::min<std::uint64_t>(v * static_cast<std::uint64_t>(radix) + static_cast<std::uint64_t>(d), 1ULL << 40);
  }
  return v;
}

// Keeps empty parts and gives at least one part even for an empty text, so callers may use back()
// without a check. "a..b" gives "a", "", "b". The views point into the argument, which must
// outlive them.
std::vector<std::string_view> split_dots(std::string_view s) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    auto dot = s.find('.', start);
    if (dot == std::string_view::npos) {
      parts.push_back(s.substr(start));
      break;
    }
    parts.push_back(s.substr(start, dot - start));
    start = dot + 1;
  }
  return parts;
}

// Decides whether a host has to be an IPv4 address. Only the last label counts, after one trailing
// dot is dropped, so "1.2.3.4." and "a.5" both qualify and the latter then fails in parse_ipv4
// instead of becoming a domain.
bool ends_in_number(std::string_view s) {
  auto parts = split_dots(s);
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  std::string_view last = parts.back();
  // Needed beside ipv4_number because a label such as "09" is all digits but not valid octal. It
  // still has to count as a number, so that the host is refused.
  if (!last.empty() && std::all_of(last.begin(), last.end(), [](char c) { return is_digit(c); })) return true;
  return ipv4_number(last).has_value();
}

// Accepts one to four numbers, where the last one fills all the bytes that are left. For "127.1"
// the numbers are 127 and 1, and the result is (127 << 24) + 1, that is 127.0.0.1.
std::optional<std::uint32_t> parse_ipv4(std::string_view s) {
  auto parts = split_dots(s);
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return std::nullopt;
  std::vector<std::uint64_t> numbers;
  for (auto p : parts) {
    auto n = ipv4_number(p);
    if (!n) return std::nullopt;
    numbers.push_back(*n);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i)
    if (numbers[i] > 255) return std::nullopt;
  // The last number may use 5 - n bytes when there are n numbers: 2^32 for one, 2^24 for two, 2^8
  // for four. The shift relies on n being between 1 and 4, which the checks above ensure.
  std::uint64_t limit = 1ULL << (8 * (5 - numbers.size()));
  if (numbers.back() >= limit) return std::nullopt;
  std::uint64_t v = numbers.back();
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) v += numbers[i] << (8 * (3 - i));
  return static_cast<std::uint32_t>(v);
}

std::string serialize_ipv4(std::uint32_t v) {
  return fmt::format("{}.{}.{}.{}", v >> 24, (v >> 16) & 255, (v >> 8) & 255, v & 255);
}

// --- IPv6 ------------------------------------------------------------------------------------

std::optional<std::array<std::uint16_t, 8>> parse_ipv6(std::string_view in) {
  std::array<std::uint16_t, 8> a{};
  // piece is the index of the next 16-bit group to fill, and compress is the index just after the
  // "::", or -1 while none has been seen.
  int piece = 0;
  int compress = -1;
  std::size_t p = 0;
  // Reading past the end gives kEof, so the lookahead below needs no bounds checks. The cast keeps
  // byte 0xFF from turning into -1.
  auto at = [&](std::size_t i) -> int { return i < in.size() ? static_cast<unsigned char>(in[i]) : kEof; };
  if (at(p) == ':') {
    // An address may begin with "::" but not with a single colon.
    if (at(p + 1) != ':') return std::nullopt;
    p += 2;
    compress = ++piece;
  }
  while (at(p) != kEof) {
    if (piece == 8) return std::nullopt;
    if (at(p) == ':') {
      // Two "::" would leave it open how many zeros each stands for, so the second one is refused.
      if (compress != -1) return std::nullopt;
      ++p;
      compress = ++piece;
      continue;
    }
    int value = 0, length = 0;
    while (length < 4 && is_hex(at(p))) {
      value = value * 16 + hex_value(at(p));
      ++p;
      ++length;
    }
    if (at(p) == '.') {
      if (length == 0) return std::nullopt;
      // The digits just read as hex belong to a dotted IPv4 tail, so step back and read them again
      // as decimal.
      p -= static_cast<std::size_t>(length);
      // The tail fills two groups, so it can start at group 6 at the latest.
      if (piece > 6) return std::nullopt;
      int seen = 0;
      while (at(p) != kEof) {
        int ipv4_piece = -1;
        if (seen > 0) {
          if (at(p) == '.' && seen < 4)
            ++p;
          else
            return std::nullopt;
        }
        if (!is_digit(at(p))) return std::nullopt;
        while (is_digit(at(p))) {
          int n = at(p) - '0';
          if (ipv4_piece == -1)
            ipv4_piece = n;
          else if (ipv4_piece == 0)
            return std::nullopt;
          else
            ipv4_piece = ipv4_piece * 10 + n;
          if (ipv4_piece > 255) return std::nullopt;
          ++p;
        }
        // Two decimal numbers share one group: 192.168 gives 192 * 256 + 168, or 0xC0A8. The index
        // therefore moves on only after the second and fourth number.
        a[piece] = static_cast<std::uint16_t>(a[piece] * 0x100 + ipv4_piece);
        ++seen;
        if (seen == 2 || seen == 4) ++piece;
      }
      if (seen != 4) return std::nullopt;
      break;
    }
    if (at(p) == ':') {
      ++p;
      // A single colon must be followed by something, so "1:" fails, while in "1::" the second
      // colon is left for the compression branch.
      if (at(p) == kEof) return std::nullopt;
    } else if (at(p) != kEof) {
      return std::nullopt;
    }
    a[piece++] = static_cast<std::uint16_t>(value);
  }
  if (compress != -1) {
    // Groups read after the "::" move to the end, last one first, and zeros take their place. For
    // "::1" compress is 1 and piece is 2, so one swap exchanges a[1] with a[7] and gives
    // 0:0:0:0:0:0:0:1.
    int swaps = piece - compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(a[piece], a[compress + swaps - 1]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    return std::nullopt;
  }
  return a;
}

// First finds the longest run of zero groups, then writes the groups in lower-case hex without
// leading zeros and puts "::" in place of that run.
std::string serialize_ipv6(const std::array<std::uint16_t, 8>& a) {
  int best = -1, best_len = 1, cur = -1, cur_len = 0;
  for (int i = 0; i < 8; ++i) {
    if (a[i] == 0) {
      if (cur < 0) cur = i;
      // best_len starts at 1, so a single zero group is written as "0". The strict comparison
      // keeps the first of two equally long runs.
      if (++cur_len > best_len) {
        best = cur;
        best_len = cur_len;
      }
    } else {
      cur = -1;
      cur_len = 0;
    }
  }
  std::string out;
  bool ignore0 = false;
  for (int i = 0; i < 8; ++i) {
    if (ignore0 && a[i] == 0) continue;
    ignore0 = false;
    if (i == best) {
      // A group before the run has already written its own colon, so one more completes the "::".
      // Only a run at index 0 has to write both.
      out += i == 0 ? "::" : ":";
      ignore0 = true;
      continue;
    }
    out += fmt::format("{:x}", a[i]);
    if (i != 7) out += ':';
  }
  return out;
}

// --- hosts -----------------------------------------------------------------------------------

// UTS #46 ToASCII with CheckBidi and CheckJoiners, non-transitional, without the hyphen,
// STD3 and DNS-length checks.
std::optional<std::string> domain_to_ascii(const std::string& domain) {
  UErrorCode status = U_ZERO_ERROR;
  // Opened once and shared by later calls; a failed opening is remembered too, and then every
  // domain is refused.
  static const auto* idna = uidna_openUTS46(
      UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII | UIDNA_NONTRANSITIONAL_TO_UNICODE,
      &status);
  if (!idna) return std::nullopt;
  std::string out(domain.size() * 4 + 64, '\0');
  while (true) {
    status = U_ZERO_ERROR;
    // Both the status and the info are set afresh for each attempt, since ICU does nothing when it
    // is handed a status that already holds a failure.
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    int32_t n = uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<int32_t>(domain.size()), out.data(),
                                       static_cast<int32_t>(out.size()), &info, &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      // On overflow ICU returns the length it needs, so the second attempt has enough room, with
      // one byte to spare for the terminator.
      out.resize(static_cast<std::size_t>(n) + 1);
      continue;
    }
    if (U_FAILURE(status)) return std::nullopt;
    // ICU reports these length, empty-label and hyphen findings in info.errors even when the
    // status is a success. They are masked out and any other bit refuses the domain.
    constexpr std::uint32_t ignored = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                      UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                                      UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;
    if (info.errors & ~ignored) return std::nullopt;
    out.resize(static_cast<std::size_t>(n));
    return out;
  }
}

// Fills host, host_kind and, for IPv4, the numeric address. It returns false on a bad host.
// Callers deal with an empty host themselves, because whether it is allowed depends on the scheme.
bool parse_host(Url& url, std::string_view input, bool not_special) {
  if (!input.empty() && input.front() == '[') {
    if (input.back() != ']') return false;
    auto a = parse_ipv6(input.substr(1, input.size() - 2));
    if (!a) return false;
    url.host_kind = UrlHostKind::Ipv6;
    url.host = "[" + serialize_ipv6(*a) + "]";
    return true;
  }
  if (not_special) {
    for (unsigned char c : input)
      if (forbidden_host(c)) return false;
    url.host.clear();
    percent_encode(url.host, input, in_c0_set);
    url.host_kind = url.host.empty() ? UrlHostKind::Empty : UrlHostKind::Opaque;
    return true;
  }
  // Decoding comes before the IDNA step, so "ex%61mple.com" and "example.com" end up as the same
  // host.
  std::string domain = percent_decode(input);
  if (domain.starts_with("\xEF\xBB\xBF")) domain.erase(0, 3);  // UTF-8 decode without BOM
  auto ascii = domain_to_ascii(domain);
  if (!ascii || ascii->empty()) return false;
  // Checked on the result, not on the input, because decoding and the IDNA mapping can both bring
  // in delimiters: "a%2Fb" holds a '/' by now.
  for (unsigned char c : *ascii)
    if (forbidden_domain(c)) return false;
  if (ends_in_number(*ascii)) {
    auto v = parse_ipv4(*ascii);
    if (!v) return false;
    url.host_kind = UrlHostKind::Ipv4;
    url.ipv4 = *v;
    url.host = serialize_ipv4(*v);
    return true;
  }
  url.host_kind = UrlHostKind::Domain;
  url.host = std::move(*ascii);
  return true;
}

// --- paths -----------------------------------------------------------------------------------

bool is_single_dot(std::string_view s) { return s == "." || equals_ignore_ascii_case(s, "%2e"); }
// The escaped forms count as well, as otherwise "%2e%2e" would stay in the path as an ordinary
// segment.
bool is_double_dot(std::string_view s) {
  return s == ".." || equals_ignore_ascii_case(s, ".%2e") || equals_ignore_ascii_case(s, "%2e.") ||
         equals_ignore_ascii_case(s, "%2e%2e");
}
bool is_drive_letter(std::string_view s) { return s.size() == 2 && is_alpha(s[0]) && (s[1] == ':' || s[1] == '|'); }
bool is_normalized_drive_letter(std::string_view s) { return is_drive_letter(s) && s[1] == ':'; }

void shorten_path(Url& url) {
  if (url.scheme == "file" && url.path.size() == 1 && is_normalized_drive_letter(url.path[0])) return;
  if (!url.path.empty()) url.path.pop_back();
}

// The part of the URL the next byte belongs to. A state that meets a byte it doesn't handle itself
// switches state and steps the index back, so that the new state reads the same byte.
enum class State {
  SchemeStart,
  Scheme,
  SpecialAuthoritySlashes,
  SpecialAuthorityIgnoreSlashes,
  PathOrAuthority,
  Authority,
  Host,
  Port,
  File,
  FileSlash,
  FileHost,
  PathStart,
  Path,
  OpaquePath,
  Query,
  Fragment
};

std::string prepare_input(std::string_view in) {
  std::size_t b = 0, e = in.size();
  while (b < e && static_cast<unsigned char>(in[b]) <= 0x20) ++b;
  while (e > b && static_cast<unsigned char>(in[e - 1]) <= 0x20) --e;
  std::string out;
  for (char c : in.substr(b, e - b))
    if (c != '\t' && c != '\n' && c != '\r') out += c;
  return out;
}

}  // namespace

bool Url::special() const noexcept { return is_special_scheme(scheme); }

std::string Url::path_text() const {
  if (opaque_path) return opaque;
  std::string out;
  for (const auto& s : path) out += "/" + s;
  return out;
}

// Joins the stored parts. Absent and empty differ for the query and fragment: an empty query still
// writes its "?", a missing one writes nothing.
std::string Url::serialize() const {
  std::string out = scheme + ":";
  if (has_host()) {
    out += "//";
    if (!username.empty() || !password.empty()) {
      out += username;
      if (!password.empty()) out += ":" + password;
      out += "@";
    }
    out += host;
    if (port) out += ":" + std::to_string(*port);
  } else if (!opaque_path && path.size() > 1 && path[0].empty()) {
    // Without a host, a path that starts with an empty segment would be written as "//..." and
    // read back as an authority. The "/." in front prevents that and vanishes again when parsed.
    out += "/.";
  }
  out += path_text();
  if (query) out += "?" + *query;
  if (fragment) out += "#" + *fragment;
  return out;
}

std::optional<Url> parse_url(std::string_view raw) {
  const std::string input = prepare_input(raw);
  Url url;
  State state = State::SchemeStart;
  std::string buffer;
  bool at_sign_seen = false, inside_brackets = false, password_token_seen = false;
  // The index is signed because states step it backwards and compare it with the size.
  const auto size = static_cast<std::ptrdiff_t>(input.size());
  auto at = [&](std::ptrdiff_t i) -> int {
    return i >= 0 && i < size ? static_cast<unsigned char>(input[static_cast<std::size_t>(i)]) : kEof;
  };
  for (std::ptrdiff_t p = 0;; ++p) {
    const int c = at(p);
    // Worked out once per byte, before the switch. The Scheme state sets the scheme within its own
    // step and therefore calls url.special() again.
    const bool special = url.special();
    // The end of input counts as a delimiter, so the states below finish their part in the same
    // branch whether more text follows or not.
    const bool path_end = c == kEof || c == '/' || c == '?' || c == '#' || (special && c == '\\');
    switch (state) {
      case State::SchemeStart:
        if (!is_alpha(c)) return std::nullopt;  // no scheme, and no base to resolve against
        // Setting bit 0x20 turns an ASCII capital into lower case; c is known to be a letter here.
        buffer += static_cast<char>(c | 0x20);
        state = State::Scheme;
        break;
      case State::Scheme:
        if (is_alpha(c) || is_digit(c) || c == '+' || c == '-' || c == '.') {
          buffer += ascii_lower(static_cast<char>(c));
        } else if (c == ':') {
          url.scheme = std::move(buffer);
          buffer.clear();
          if (url.scheme == "file") {
            state = State::File;
          } else if (url.special()) {
            state = State::SpecialAuthoritySlashes;
          } else if (at(p + 1) == '/') {
            state = State::PathOrAuthority;
            ++p;
          } else {
            url.opaque_path = true;
            state = State::OpaquePath;
          }
        } else {
          return std::nullopt;
        }
        break;
      case State::SpecialAuthoritySlashes:
        if (c == '/' && at(p + 1) == '/') {
          ++p;
        } else {
          // Missing slashes are tolerated for special schemes: "http:h" steps back here and goes
          // on to the host "h".
          --p;
        }
        state = State::SpecialAuthorityIgnoreSlashes;
        break;
      case State::SpecialAuthorityIgnoreSlashes:
        if (c != '/' && c != '\\') {
          state = State::Authority;
          --p;
        }
        break;
      case State::PathOrAuthority:
        if (c == '/') {
          state = State::Authority;
        } else {
          state = State::Path;
          --p;
        }
        break;
      case State::Authority:
        if (c == '@') {
          // Only the last '@' ends the credentials. For "a@b@h" the earlier one is put back in
          // escaped form, which gives the user name "a%40b".
          if (at_sign_seen) buffer.insert(0, "%40");
          at_sign_seen = true;
          for (unsigned char b : buffer) {
            // Only the first ':' separates name from password; later ones are encoded as "%3A".
            // The flag outlives this loop, so text after a further '@' still goes to the password.
            if (b == ':' && !password_token_seen) {
              password_token_seen = true;
              continue;
            }
            percent_encode(password_token_seen ? url.password : url.username, b, in_userinfo_set);
          }
          buffer.clear();
        } else if (path_end) {
          if (at_sign_seen && buffer.empty()) return std::nullopt;
          p -= static_cast<std::ptrdiff_t>(buffer.size()) + 1;
          buffer.clear();
          state = State::Host;
        } else {
          buffer += static_cast<char>(c);
        }
        break;
      case State::Host:
        // Within brackets a colon belongs to the IPv6 address and doesn't start a port.
        if (c == ':' && !inside_brackets) {
          if (buffer.empty()) return std::nullopt;
          if (!parse_host(url, buffer, !special)) return std::nullopt;
          buffer.clear();
          state = State::Port;
        } else if (path_end) {
          --p;
          if (special && buffer.empty()) return std::nullopt;
          if (buffer.empty()) {
            url.host_kind = UrlHostKind::Empty;
            url.host.clear();
          } else if (!parse_host(url, buffer, !special)) {
            return std::nullopt;
          }
          buffer.clear();
          state = State::PathStart;
        } else {
          if (c == '[') inside_brackets = true;
          if (c == ']') inside_brackets = false;
          buffer += static_cast<char>(c);
        }
        break;
      case State::Port:
        if (is_digit(c)) {
          buffer += static_cast<char>(c);
        } else if (path_end) {
          if (!buffer.empty()) {
            std::uint64_t port = 0;
            for (char d : buffer)
              port = std::min<std::uint64_t>(port * 10 + static_cast<std::uint64_t>(d - '0'), 1 << 20);
            if (port > 65535) return std::nullopt;
            auto def = default_port(url.scheme);
            if (def && *def == port)
              url.port.reset();
            else
              url.port = static_cast<std::uint16_t>(port);
            buffer.clear();
          }
          state = State::PathStart;
          --p;
        } else {
          return std::nullopt;
        }
        break;
      case State::File:
        url.scheme = "file";
        url.host_kind = UrlHostKind::Empty;
        url.host.clear();
        if (c == '/' || c == '\\') {
          state = State::FileSlash;
        } else {
          state = State::Path;
          --p;
        }
        break;
      case State::FileSlash:
        if (c == '/' || c == '\\') {
          state = State::FileHost;
        } else {
          state = State::Path;
          --p;
        }
        break;
      case State::FileHost:
        if (c == kEof || c == '/' || c == '\\' || c == '?' || c == '#') {
          --p;
          if (is_drive_letter(buffer)) {
            state = State::Path;  // the buffer goes on as the first path segment
          } else if (buffer.empty()) {
            url.host_kind = UrlHostKind::Empty;
            url.host.clear();
            state = State::PathStart;
          } else {
            if (!parse_host(url, buffer, false)) return std::nullopt;
            if (url.host == "localhost") {
              url.host_kind = UrlHostKind::Empty;
              url.host.clear();
            }
            buffer.clear();
            state = State::PathStart;
          }
        } else {
          buffer += static_cast<char>(c);
        }
        break;
      case State::PathStart:
        if (special) {
          state = State::Path;
          if (c != '/' && c != '\\') --p;
        } else if (c == '?') {
          url.query.emplace();
          state = State::Query;
        } else if (c == '#') {
          url.fragment.emplace();
          state = State::Fragment;
        } else if (c != kEof) {
          state = State::Path;
          if (c != '/') --p;
        }
        break;
      case State::Path:
        if (path_end) {
          const bool slash = c == '/' || (special && c == '\\');
          if (is_double_dot(buffer)) {
            shorten_path(url);
            // When dots end the path, an empty segment keeps the trailing slash: "/a/b/.." becomes
            // "/a/". If a slash follows, the next segment supplies it.
            if (!slash) url.path.emplace_back();
          } else if (is_single_dot(buffer) && !slash) {
            url.path.emplace_back();
          } else if (!is_single_dot(buffer)) {
            // The older "C|" spelling is stored as "C:", which is the form shorten_path looks for.
            // Only the first segment of a file URL can be a drive.
            if (url.scheme == "file" && url.path.empty() && is_drive_letter(buffer)) buffer[1] = ':';
            url.path.push_back(buffer);
          }
          buffer.clear();
          if (c == '?') {
            url.query.emplace();
            state = State::Query;
          }
          if (c == '#') {
            url.fragment.emplace();
            state = State::Fragment;
          }
        } else {
          percent_encode(buffer, static_cast<unsigned char>(c), in_path_set);
        }
        break;
      case State::OpaquePath:
        if (c == '?') {
          url.query.emplace();
          state = State::Query;
        } else if (c == '#') {
          url.fragment.emplace();
          state = State::Fragment;
        } else if (c == ' ') {
          int next = at(p + 1);
          // A space right before '?' or '#' is escaped, because it would be trimmed as a trailing
          // space if the query and fragment were later removed. Other spaces stay as they are.
          url.opaque += (next == '?' || next == '#') ? "%20" : " ";
        } else if (c != kEof) {
          percent_encode(url.opaque, static_cast<unsigned char>(c), in_c0_set);
        }
        break;
      case State::Query:
        if (c == kEof || c == '#') {
          // The query is collected raw and encoded once at its end, with the set that fits the
          // scheme.
          percent_encode(*url.query, buffer, special ? in_special_query_set : in_query_set);
          buffer.clear();
          if (c == '#') {
            url.fragment.emplace();
            state = State::Fragment;
          }
        } else {
          buffer += static_cast<char>(c);
        }
        break;
      case State::Fragment:
        if (c != kEof) percent_encode(*url.fragment, static_cast<unsigned char>(c), in_fragment_set);
        break;
    }
    if (c == kEof && p >= size) break;
  }
  return url;
}

}  // namespace vessamond::ai
