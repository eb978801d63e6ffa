// A stand-in for `adb` that answers from fixture files.
//
// Fixture folder: $FAKE_ADB_DIR, else "fake-adb.d" beside the path this program was started as,
// links not resolved (so a link named adb in a test's folder gets that folder's fixtures).
//
//   version.txt                       output of "version"
//   devices.txt                       output of "devices -l" (default: the header alone)
//   rules.json                        list of rules, see below
//   devices/<serial>/props.txt        "getprop" listing ("[name]: [value]" lines)
//   devices/<serial>/root/...         the device's file system (cat, ls, test, pull, push, rm)
//   devices/<serial>/packages.txt     "package:<apk path>=<package>" lines (pm path, pm list)
//   devices/<serial>/dumpsys/<svc>    output of "dumpsys <svc>"
//   devices/<serial>/dumpsys/<svc>.exit  its exit code (default 0)
//   devices/<serial>/logcat.txt       output of "logcat -d"
//   devices/<serial>/kernel.txt       output of "uname -r" (default "6.1.0-fake")
//   devices/<serial>/screencap.png    output of "screencap -p"
//   devices/<serial>/bugreport.zip    what "bugreport" writes
//
// The device shell runs simple commands joined by ";", "&&", "||" and "|" (only "head -c N"
// reads a pipe), drops redirections but honours "2>/dev/null", knows "read" and "export" of one
// variable, and runs python3, bash and node as the host's own programs with the shell's
// standard input.
//
// Every run first appends one JSON line {"pid", "argv", "cwd"} to $FAKE_ADB_LOG, else argv.log
// in the fixture folder, under an exclusive lock.
//
// A rule is an object; it applies when every given matcher holds on the arguments:
//   "argv": the exact argument list; "prefix": a leading argument list;
//   "contains": a substring of the arguments joined with blanks.
// Its actions run in this order: "write_files" {path in fixture folder: text},
// "remove_files" [paths], "sleep" seconds, "stdout" / "stderr" texts, "flood_stdout" /
// "flood_stderr" byte counts; with "exit" the run ends there with that code, otherwise the
// normal answer follows. "times" limits how often a rule applies (counted in rules.state).
// In rule texts a lone escape \udc80..\udcff stands for the raw byte 0x80..0xff.
//
// Environment switches for every run: FAKE_ADB_SLEEP (seconds), FAKE_ADB_FLOOD_STDOUT and
// FAKE_ADB_FLOOD_STDERR (byte counts), FAKE_ADB_STDERR (text), FAKE_ADB_EXIT (ends the run).

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// Plays the adb command line for tests. A run logs its arguments, lets scripted rules and
// environment switches act, then picks a device and answers the command from fixture files. Shell
// commands pass through a tokenizer, a script runner, a pipeline runner and a single-command
// runner. Their output goes through two functions that consult a shared capture stack and a quiet
// flag, so pipelines need no real pipes. Early ends travel as thrown structs that become the exit
// code. The globals for arguments, own path and fixture folder must be set before the run starts.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using Words = std::vector<std::string>;

// Ends the whole run with this exit code.
struct Finish {
  // Thrown by rules, environment switches and a failed device choice, and turned into main's
  // return value. Throwing instead of calling exit lets destructors close files and release locks
  // on the way out.
  int code;
};

// "exit" in the device shell: ends the shell with this code.
struct ShellExit {
  // Thrown by run_script and caught in shell, which makes the code the result of the whole shell
  // command.
  int code;
};

// The raw arguments without the program name. Rules and the log use them as given, so global
// options such as "-s SERIAL" are still in front of the command there.
Words g_args;
std::string g_self;  // the path this program was started as, absolute, links kept
fs::path g_fixture;

// ---------------------------------------------------------------------------------------------
// Output

std::vector<std::string> g_capture;  // buffers of the pipeline stages being run, innermost last
// Set by "set -o pipefail" and never cleared, so it holds for the rest of the run. run_pipeline
// reads it after its stages have run.
bool g_pipefail = false;
// Belongs to the command being run: run_simple sets it and its guard clears it, also when the
// command throws.
bool g_quiet_stderr = false;

// A write may take only part of the data, so the loop goes on with the remainder and retries after
// a signal. With the default SIGPIPE action, a reader that has gone away ends the process before
// the throw is reached.
void write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error(std::string("write failed: ") + std::strerror(errno));
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
}

// Inside a pipeline stage the data lands in the innermost buffer, otherwise on standard output.
// Command code must print through here, or its output would skip the pipeline and appear ahead of
// its turn.
void out(std::string_view data) {
  if (!g_capture.empty()) {
    g_capture.back() += data;
    return;
  }
  write_all(1, data);
}

// Standard error is never captured, since a pipe carries standard output only; the one thing that
// holds it back is the quiet flag.
void err(std::string_view data) {
  if (g_quiet_stderr) return;
  write_all(2, data);
}

// Writes straight to the stream, past any pipeline capture.
void flood(int fd, long long count) {
  // One shared block is written repeatedly, so a huge count needs no huge buffer: 150000 bytes go
  // out as 65536, 65536 and 18928. A zero or negative count writes nothing.
  static const std::string chunk(65536, 'x');
  while (count > 0) {
    const auto n = static_cast<std::size_t>(std::min<long long>(count, static_cast<long long>(chunk.size())));
    write_all(fd, std::string_view(chunk).substr(0, n));
    count -= static_cast<long long>(n);
  }
}

// ---------------------------------------------------------------------------------------------
// Small helpers

std::optional<std::string> read_fd(int fd) {
  // Reads from the current offset, not from the start, which copy_bytes relies on when it finishes
  // a half-done copy. On an error the part already read is dropped and errno is left for the
  // caller's message.
  std::string text;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (n == 0) return text;
    text.append(buffer, static_cast<std::size_t>(n));
  }
}

std::optional<std::string> read_text(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  auto text = read_fd(fd);
  // close may overwrite errno, and callers such as "cat" build their message from it after this
  // returns.
  const int saved = errno;
  ::close(fd);
  errno = saved;
  return text;
}

// The fallback stands in for a missing or unreadable file. A file that exists but is empty gives
// an empty answer, so a fixture can ask for no output at all.
std::string read_text_or(const fs::path& path, std::string fallback) {
  auto text = read_text(path);
  return text ? std::move(*text) : std::move(fallback);
}

// Replaces the content of an existing file. The parent folder must exist already, which is why
// callers that write below the fixture folder run make_dirs first.
void write_text(const fs::path& path, std::string_view data) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) throw std::runtime_error(path.string() + ": " + std::strerror(errno));
  try {
    write_all(fd, data);
  } catch (...) {
    ::close(fd);
    throw;
  }
  ::close(fd);
}

// An empty path is accepted because a bare file name has an empty parent. A folder that is already
// there is no error either.
void make_dirs(const fs::path& dir) {
  if (dir.empty()) return;
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec && !fs::is_directory(dir)) throw std::runtime_error(dir.string() + ": " + ec.message());
}

// stat follows links, so a link to a regular file counts as a file here and in the other two stat
// checks, while a dangling link counts as nothing at all. Only is_link looks at the link itself.
bool is_file(const fs::path& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool is_dir(const fs::path& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool path_exists(const fs::path& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

bool is_link(const fs::path& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// "a/b.apk" gives "b.apk", but "a/b/" gives an empty name; a caller with a possible trailing slash
// has to trim it first, as pull does for folders.
std::string basename_of(std::string_view path) {
  const auto slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::string join(const Words& words, std::string_view separator) {
  std::string text;
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (i > 0) text += separator;
    text += words[i];
  }
  return text;
}

// CR, LF and CRLF each end one line, and a final line end adds no empty line: "a\r\n\r\nb\n" gives
// "a", "" and "b". The views point into the text, so the caller must keep that string alive, not
// pass a temporary.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const auto end = text.find_first_of("\r\n", start);
    if (end == std::string_view::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
    if (text[end] == '\r' && start < text.size() && text[start] == '\n') ++start;
  }
  return lines;
}

// Runs of blanks count as one separator and blank ends give no empty words. The extra test for NUL
// is needed because strchr also finds the terminator of its own list.
Words split_blanks(std::string_view line) {
  Words words;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && std::strchr(" \t\v\f\r\n", line[i]) != nullptr && line[i] != '\0') ++i;
    const auto start = i;
    while (i < line.size() && (std::strchr(" \t\v\f\r\n", line[i]) == nullptr || line[i] == '\0')) ++i;
    if (i > start) words.emplace_back(line.substr(start, i - start));
  }
  return words;
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && std::strchr(" \t\r\n\v\f", text.front()) != nullptr) text.remove_prefix(1);
  while (!text.empty() && std::strchr(" \t\r\n\v\f", text.back()) != nullptr) text.remove_suffix(1);
  return text;
}

// The whole text must be one decimal number once blanks at the ends are gone: " 12\n" gives 12,
// while "", "12x" and an out-of-range value throw. errno is cleared first because strtoll sets it
// on overflow but never resets it.
long long to_int(std::string_view text) {
  const std::string trimmed(trim(text));
  char* end = nullptr;
  errno = 0;
  const long long value = std::strtoll(trimmed.c_str(), &end, 10);
  if (trimmed.empty() || *end != '\0' || errno != 0) {
    throw std::runtime_error("invalid literal for int() with base 10: '" + std::string(text) + "'");
  }
  return value;
}

// strtod also takes words such as "inf" and "nan", so a finite value is not guaranteed;
// sleep_seconds sorts out NaN itself.
double to_float(std::string_view text) {
  const std::string trimmed(trim(text));
  char* end = nullptr;
  const double value = std::strtod(trimmed.c_str(), &end);
  if (trimmed.empty() || *end != '\0') {
    throw std::runtime_error("could not convert string to float: '" + std::string(text) + "'");
  }
  return value;
}

void sleep_seconds(double seconds) {
  // Written as a negated comparison so that NaN, for which every comparison is false, is refused
  // together with negative values.
  if (!(seconds >= 0)) throw std::runtime_error("sleep length must be non-negative");
  timespec left;
  left.tv_sec = static_cast<time_t>(seconds);
  // The fraction becomes nanoseconds: 1.25 gives 1 second and 250000000 nanoseconds.
  left.tv_nsec = static_cast<long>((seconds - std::floor(seconds)) * 1e9);
  // nanosleep stores the time still to go in the same struct, so a signal resumes the sleep and
  // does not restart it.
  while (::nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

// ---------------------------------------------------------------------------------------------
// JSON: what rules.json and rules.state need

struct Json {
  // Only the field that belongs to the type carries a value; the others keep their defaults.
  // Reading text from a number therefore gives an empty string, not an error, and callers that
  // care must check the type first.
  enum class Type { Null, Bool, Number, String, Array, Object };
  Type type = Type::Null;
  bool boolean = false;
  double number = 0;
  std::string text;
  std::vector<Json> items;
  std::vector<std::pair<std::string, Json>> members;  // in order; a later duplicate replaces the value

  // Gives null for an absent key and also for a value that is no object, since its member list is
  // empty. The pointer leads into this value and dies with it or with a change to its members.
  const Json* find(std::string_view key) const {
    for (const auto& [name, value] : members) {
      if (name == key) return &value;
    }
    return nullptr;
  }
  bool is_string() const { return type == Type::String; }
};

class JsonReader {
 public:
  // Keeps a view of the text, which must outlive the reader, but owns the source name, which only
  // serves the error messages.
  explicit JsonReader(std::string_view text, std::string source) : text_(text), source_(std::move(source)) {}

  // A single value must fill the whole text, blanks aside, so a rules file with leftovers after
  // its list is refused.
  Json document() {
    Json value = read();
    skip_blanks();
    if (pos_ != text_.size()) fail("extra data");
    return value;
  }

 private:
  [[noreturn]] void fail(const std::string& what) const {
    throw std::runtime_error(source_ + ": " + what + " at offset " + std::to_string(pos_));
  }

  void skip_blanks() {
    while (pos_ < text_.size() && std::strchr(" \t\r\n", text_[pos_]) != nullptr && text_[pos_] != '\0') ++pos_;
  }

  // Moves on only when the word matches. substr shortens itself at the end of the text, so a word
  // cut off there simply does not match.
  bool take(std::string_view word) {
    if (text_.substr(pos_, word.size()) != word) return false;
    pos_ += word.size();
    return true;
  }

  Json read(int depth = 0) {
    // Each nested array or object is one more recursive call; the limit keeps a deeply nested file
    // from using up the stack.
    if (depth > 200) fail("nesting too deep");
    skip_blanks();
    if (pos_ >= text_.size()) fail("expecting value");
    Json value;
    const char c = text_[pos_];
    if (c == '{') {
      value.type = Json::Type::Object;
      ++pos_;
      skip_blanks();
      if (pos_ < text_.size() && text_[pos_] == '}') {
        ++pos_;
        return value;
      }
      for (;;) {
        skip_blanks();
        // This test runs again after each comma, so a trailing comma in an object is an error. In
        // an array the same mistake fails in read, which finds no value before the bracket.
        if (pos_ >= text_.size() || text_[pos_] != '"') fail("expecting property name");
        std::string key = read_string();
        skip_blanks();
        if (!take(":")) fail("expecting ':'");
        Json member = read(depth + 1);
        auto same =
            std::find_if(value.members.begin(), value.members.end(), [&key](const auto& m) { return m.first == key; });
        // A repeated key takes the later value but keeps its first place: {"a":1,"b":2,"a":3} is
        // stored as a=3, b=2.
        if (same != value.members.end()) {
          same->second = std::move(member);
        } else {
          value.members.emplace_back(std::move(key), std::move(member));
        }
        skip_blanks();
        if (take("}")) return value;
        if (!take(",")) fail("expecting ',' or '}'");
      }
    }
    if (c == '[') {
      value.type = Json::Type::Array;
      ++pos_;
      skip_blanks();
      if (take("]")) return value;
      for (;;) {
        value.items.push_back(read(depth + 1));
        skip_blanks();
        if (take("]")) return value;
        if (!take(",")) fail("expecting ',' or ']'");
      }
    }
    if (c == '"') {
      value.type = Json::Type::String;
      value.text = read_string();
      return value;
    }
    if (take("true")) {
      value.type = Json::Type::Bool;
      value.boolean = true;
      return value;
    }
    if (take("false")) {
      value.type = Json::Type::Bool;
      return value;
    }
    if (take("null")) return value;
    // Collects every character that can occur in a number and leaves the verdict to strtod: "1-2"
    // stops at the minus and fails. The check is looser than the JSON grammar, so "+1" and ".5"
    // pass.
    const std::size_t start = pos_;
    while (pos_ < text_.size() && std::strchr("+-0123456789.eE", text_[pos_]) != nullptr && text_[pos_] != '\0') {
      ++pos_;
    }
    if (start == pos_) fail("expecting value");
    const std::string digits(text_.substr(start, pos_ - start));
    char* end = nullptr;
    value.type = Json::Type::Number;
    value.number = std::strtod(digits.c_str(), &end);
    if (*end != '\0') fail("bad number");
    return value;
  }

  unsigned hex4() {
    // Makes sure all four digits exist before the loop reads them without further bounds checks.
    // Digits come highest first: "20ac" grows as 2, 0x20, 0x20a, 0x20ac.
    if (pos_ + 4 > text_.size()) fail("bad \\u escape");
    unsigned value = 0;
    for (int i = 0; i < 4; ++i) {
      const char h = text_[pos_++];
      value <<= 4;
      if (h >= '0' && h <= '9') {
        value |= static_cast<unsigned>(h - '0');
      } else if (h >= 'a' && h <= 'f') {
        value |= static_cast<unsigned>(h - 'a' + 10);
      } else if (h >= 'A' && h <= 'F') {
        value |= static_cast<unsigned>(h - 'A' + 10);
      } else {
        fail("bad \\u escape");
      }
    }
    return value;
  }

  // Picks the byte count from the size of the code point and spreads its bits six at a time from
  // the right: U+20AC becomes E2 82 AC.
  static void append_utf8(std::string& s, unsigned cp) {
    if (cp < 0x80) {
      s += static_cast<char>(cp);
    } else if (cp < 0x800) {
      s += static_cast<char>(0xC0 | (cp >> 6));
      s += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      s += static_cast<char>(0xE0 | (cp >> 12));
      s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      s += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      s += static_cast<char>(0xF0 | (cp >> 18));
      s += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      s += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }

  std::string read_string() {
    // Callers have already seen the quote at this position, so it is skipped without a look.
    ++pos_;  // the opening quote
    std::string s;
    for (;;) {
      if (pos_ >= text_.size()) fail("unterminated string");
      const char c = text_[pos_++];
      if (c == '"') return s;
      if (c != '\\') {
        s += c;
        continue;
      }
      if (pos_ >= text_.size()) fail("unterminated string");
      const char e = text_[pos_++];
      switch (e) {
        case '"':
          s += '"';
          break;
        case '\\':
          s += '\\';
          break;
        case '/':
          s += '/';
          break;
        case 'b':
          s += '\b';
          break;
        case 'f':
          s += '\f';
          break;
        case 'n':
          s += '\n';
          break;
        case 'r':
          s += '\r';
          break;
        case 't':
          s += '\t';
          break;
        case 'u': {
          unsigned cp = hex4();
          if (cp >= 0xD800 && cp <= 0xDBFF && text_.substr(pos_, 2) == "\\u") {
            const std::size_t back = pos_;
            pos_ += 2;
            const unsigned low = hex4();
            if (low >= 0xDC00 && low <= 0xDFFF) {
              cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
            } else {
              // The second escape is no low half, so reading goes back to its backslash and the
              // next turn decodes it by itself.
              pos_ = back;
            }
          }
          if (cp >= 0xDC80 && cp <= 0xDCFF) {
            s += static_cast<char>(cp - 0xDC00);  // an escaped raw byte
          } else {
            append_utf8(s, cp);
          }
          break;
        }
        default:
          fail("invalid \\escape");
      }
    }
  }

  std::string_view text_;
  std::string source_;
  std::size_t pos_ = 0;
};

// Valid UTF-8 stays as it is; every other byte is written as \udcXX.
std::string json_quote(std::string_view s) {
  std::string q = "\"";
  std::size_t i = 0;
  // Answers false past the end of the text, so a sequence cut off there counts as invalid and its
  // bytes are escaped one by one.
  auto cont = [&s](std::size_t at, unsigned char lo = 0x80, unsigned char hi = 0xBF) {
    if (at >= s.size()) return false;
    const auto b = static_cast<unsigned char>(s[at]);
    return b >= lo && b <= hi;
  };
  char hex[8];
  while (i < s.size()) {
    const auto b = static_cast<unsigned char>(s[i]);
    // Zero means no valid sequence starts here. That is the outcome for stray continuation bytes,
    // for C0 and C1, and for F5 and above, none of which falls into a range below.
    std::size_t len = 0;
    if (b < 0x80) {
      len = 1;
    } else if (b >= 0xC2 && b <= 0xDF) {
      len = cont(i + 1) ? 2 : 0;
    } else if (b >= 0xE0 && b <= 0xEF) {
      // The narrower bounds follow the UTF-8 rules: after E0 they shut out overlong forms, after
      // ED the surrogates. The F0 and F4 bounds below do the same for overlong forms and for
      // values above U+10FFFF.
      const unsigned char lo = b == 0xE0 ? 0xA0 : 0x80;
      const unsigned char hi = b == 0xED ? 0x9F : 0xBF;
      len = cont(i + 1, lo, hi) && cont(i + 2) ? 3 : 0;
    } else if (b >= 0xF0 && b <= 0xF4) {
      const unsigned char lo = b == 0xF0 ? 0x90 : 0x80;
      const unsigned char hi = b == 0xF4 ? 0x8F : 0xBF;
      len = cont(i + 1, lo, hi) && cont(i + 2) && cont(i + 3) ? 4 : 0;
    }
    if (len == 0) {
      std::snprintf(hex, sizeof hex, "\\udc%02x", b);
      q += hex;
      ++i;
      continue;
    }
    if (len > 1) {
      q.append(s.substr(i, len));
      i += len;
      continue;
    }
    switch (b) {
      case '"':
        q += "\\\"";
        break;
      case '\\':
        q += "\\\\";
        break;
      case '\n':
        q += "\\n";
        break;
      case '\r':
        q += "\\r";
        break;
      case '\t':
        q += "\\t";
        break;
      case '\b':
        q += "\\b";
        break;
      case '\f':
        q += "\\f";
        break;
      default:
        if (b < 0x20) {
          std::snprintf(hex, sizeof hex, "\\u%04x", b);
          q += hex;
        } else {
          q += static_cast<char>(b);
        }
    }
    ++i;
  }
  q += '"';
  return q;
}

// Numbers are held as doubles and cut toward zero, so 2.9 gives 2. Strings go through to_int and
// must be whole numbers; null, arrays and objects throw.
long long json_int(const Json& value) {
  if (value.type == Json::Type::Number) return static_cast<long long>(value.number);
  if (value.type == Json::Type::Bool) return value.boolean ? 1 : 0;
  if (value.is_string()) return to_int(value.text);
  throw std::runtime_error("expected an integer in rules.json");
}

double json_float(const Json& value) {
  if (value.type == Json::Type::Number) return value.number;
  if (value.type == Json::Type::Bool) return value.boolean ? 1 : 0;
  if (value.is_string()) return to_float(value.text);
  throw std::runtime_error("expected a number in rules.json");
}

// Compares the leading words, and the array must hold exactly that many items. An "argv" matcher
// passes the full argument count, a "prefix" matcher its own length. An item that is not a string
// never matches.
bool json_equals_words(const Json& value, const Words& words, std::size_t count) {
  if (value.type != Json::Type::Array || value.items.size() != count || words.size() < count) return false;
  for (std::size_t i = 0; i < count; ++i) {
    if (!value.items[i].is_string() || value.items[i].text != words[i]) return false;
  }
  return true;
}

// ---------------------------------------------------------------------------------------------
// The run's log line, rules and environment switches

void log_run() {
  const char* env = std::getenv("FAKE_ADB_LOG");
  // An empty variable counts as unset and falls back to the fixture folder.
  const fs::path path = env != nullptr && *env != '\0' ? fs::path(env) : g_fixture / "argv.log";
  // The error is ignored on purpose of control flow: if the folder cannot be made, the open below
  // fails and the run goes on without a log line.
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  std::string cwd;
  {
    char* here = ::getcwd(nullptr, 0);
    if (here == nullptr) return;
    cwd = here;
    std::free(here);
  }
  std::string line = "{\"pid\": " + std::to_string(::getpid()) + ", \"argv\": [";
  for (std::size_t i = 0; i < g_args.size(); ++i) {
    if (i > 0) line += ", ";
    line += json_quote(g_args[i]);
  }
  line += "], \"cwd\": " + json_quote(cwd) + "}\n";
  // Append mode and the lock together keep the lines of parallel runs whole. Closing the
  // descriptor releases the lock.
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return;
  while (::flock(fd, LOCK_EX) != 0 && errno == EINTR) {
  }
  try {
    // A failed log write is swallowed below, so logging does not change the answer or the exit
    // code of the run.
    write_all(fd, line);
  } catch (const std::exception&) {
  }
  ::close(fd);
}

bool rule_matches(const Json& rule) {
  // Each matcher can only rule a run out, so a rule without matchers applies to every run.
  if (const Json* argv = rule.find("argv"); argv != nullptr && !json_equals_words(*argv, g_args, g_args.size())) {
    return false;
  }
  if (const Json* prefix = rule.find("prefix"); prefix != nullptr) {
    // An empty list matches any arguments. A prefix that is no array gets length 0 here and is
    // then refused by the type check in json_equals_words.
    const std::size_t n = prefix->type == Json::Type::Array ? prefix->items.size() : 0;
    if (n > g_args.size() || !json_equals_words(*prefix, g_args, n)) return false;
  }
  if (const Json* contains = rule.find("contains"); contains != nullptr) {
    // The search text may span arguments: "shell getprop" is found in the two separate words shell
    // and getprop.
    if (!contains->is_string() || join(g_args, " ").find(contains->text) == std::string::npos) return false;
  }
  return true;
}

// Counts one use of a limited rule in rules.state; false once it is used up.
bool take_rule_use(std::size_t index, long long times) {
  const fs::path path = g_fixture / "rules.state";
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) throw std::runtime_error(path.string() + ": " + std::strerror(errno));
  // Closes the file, and with that drops the lock, on every way out, including the throws from
  // parsing and writing.
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  while (::flock(fd, LOCK_EX) != 0 && errno == EINTR) {
  }
  // Reading happens under the lock, so two runs at the same time cannot take the same use. A new
  // or blank file counts as no uses so far.
  const auto text = read_fd(fd);
  std::map<std::string, long long> state;
  if (text && !trim(*text).empty()) {
    const Json parsed = JsonReader(*text, "rules.state").document();
    for (const auto& [key, value] : parsed.members) state[key] = json_int(value);
  }
  // The key is the rule's position in rules.json, so inserting or moving rules while the state
  // file exists gives the counts to other rules.
  const std::string key = std::to_string(index);
  const long long used = state.contains(key) ? state[key] : 0;
  // With "times" 2 the first two runs store 1 and 2 and get true; the third finds 2, gets false
  // and leaves the file as it is.
  if (used >= times) return false;
  state[key] = used + 1;
  std::string json = "{";
  bool first = true;
  for (const auto& [name, count] : state) {
    if (!first) json += ", ";
    first = false;
    json += json_quote(name) + ": " + std::to_string(count);
  }
  json += "}";
  // Reading left the offset at the old end. Without going back to the start, the write after the
  // truncation would leave a gap of NUL bytes in front of the new text.
  if (::ftruncate(fd, 0) != 0 || ::lseek(fd, 0, SEEK_SET) != 0) {
    throw std::runtime_error(path.string() + ": " + std::strerror(errno));
  }
  write_all(fd, json);
  return true;
}

void apply_rules() {
  // The rules are read once, so a rule that rewrites rules.json changes later runs, not this one.
  // A missing or empty file means no rules.
  const auto text = read_text(g_fixture / "rules.json");
  if (!text || text->empty()) return;
  const Json rules = JsonReader(*text, "rules.json").document();
  if (rules.type != Json::Type::Array) throw std::runtime_error("rules.json: expected a list of rules");
  for (std::size_t index = 0; index < rules.items.size(); ++index) {
    const Json& rule = rules.items[index];
    if (rule.type != Json::Type::Object || !rule_matches(rule)) continue;
    // The use is counted only after the matchers hold, so runs that do not match take nothing from
    // the limit.
    if (const Json* times = rule.find("times"); times != nullptr && !take_rule_use(index, json_int(*times))) {
      continue;
    }
    if (const Json* files = rule.find("write_files")) {
      for (const auto& [rel, content] : files->members) {
        const fs::path target = g_fixture / rel;
        // Lets a rule name a file in a fixture folder that does not exist yet.
        make_dirs(target.parent_path());
        write_text(target, content.text);
      }
    }
    if (const Json* files = rule.find("remove_files")) {
      // The result is ignored, so a file that is already gone does not stop the rule.
      for (const Json& rel : files->items) ::unlink((g_fixture / rel.text).c_str());
    }
    if (const Json* seconds = rule.find("sleep")) sleep_seconds(json_float(*seconds));
    if (const Json* text_out = rule.find("stdout")) out(text_out->text);
    if (const Json* text_err = rule.find("stderr")) err(text_err->text);
    if (const Json* count = rule.find("flood_stdout")) flood(1, json_int(*count));
    if (const Json* count = rule.find("flood_stderr")) flood(2, json_int(*count));
    // Comes last because it leaves the function: later rules, the environment switches and the
    // normal answer are all skipped. Without "exit" the loop goes on, so several rules can act on
    // one run.
    if (const Json* code = rule.find("exit")) throw Finish{static_cast<int>(json_int(*code))};
  }
}

const char* env_switch(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? value : nullptr;
}

void apply_env_switches() {
  // The sleep comes before any output and the exit after all of it, so the switches can be
  // combined. A rule that ended the run keeps all of them from acting.
  if (const char* v = env_switch("FAKE_ADB_SLEEP")) sleep_seconds(to_float(v));
  if (const char* v = env_switch("FAKE_ADB_FLOOD_STDOUT")) flood(1, to_int(v));
  if (const char* v = env_switch("FAKE_ADB_FLOOD_STDERR")) flood(2, to_int(v));
  if (const char* v = env_switch("FAKE_ADB_STDERR")) err(v);
  if (const char* v = env_switch("FAKE_ADB_EXIT")) throw Finish{static_cast<int>(to_int(v))};
}

// ---------------------------------------------------------------------------------------------
// Devices

const std::string kHeader = "List of devices attached\n";

// (serial, state) pairs of devices.txt below its header.
std::vector<std::pair<std::string, std::string>> device_list() {
  const std::string text = read_text_or(g_fixture / "devices.txt", kHeader);
  std::vector<std::pair<std::string, std::string>> devices;
  bool seen_header = false;
  for (const auto line : split_lines(text)) {
    // Lines above the header, such as server start messages, are skipped; a file without the
    // header therefore has no devices.
    if (!seen_header) {
      seen_header = line.starts_with("List of devices attached");
      continue;
    }
    const Words words = split_blanks(line);
    // Only the first two words count: "R5 device product:x" gives ("R5", "device"). A serial
    // standing alone gets the state "unknown", which select_device then refuses.
    if (!words.empty()) devices.emplace_back(words[0], words.size() > 1 ? words[1] : "unknown");
  }
  return devices;
}

[[noreturn]] void fail_run(std::string_view message) {
  err(message);
  throw Finish{1};
}

// Returns only for a device in state "device"; each other outcome prints a message and ends the
// run with code 1. Without a serial the list must hold exactly one entry, whatever its state.
std::string select_device(std::optional<std::string> serial) {
  const auto devices = device_list();
  std::string state;
  if (!serial) {
    if (devices.empty()) fail_run("adb: no devices/emulators found\n");
    if (devices.size() > 1) fail_run("adb: more than one device/emulator\n");
    serial = devices[0].first;
    state = devices[0].second;
  } else {
    auto found = std::find_if(devices.begin(), devices.end(), [&](const auto& d) { return d.first == *serial; });
    if (found == devices.end()) fail_run("adb: device '" + *serial + "' not found\n");
    state = found->second;
  }
  if (state == "offline") fail_run("adb: error: device offline\n");
  if (state == "unauthorized") {
    fail_run(
        "adb: error: device unauthorized.\n"
        "This adb server's $ADB_VENDOR_KEYS is not set\n"
        "Try 'adb kill-server' if that seems wrong.\n"
        "Otherwise check for a confirmation dialog on your device.\n");
  }
  if (state != "device") fail_run("adb: error: device '" + *serial + "' is " + state + "\n");
  return *serial;
}

struct Device {
  // Only puts paths together and does not check that they exist, so a listed device without a
  // folder answers with defaults. root is built from dir, so dir has to stay declared first.
  explicit Device(const std::string& serial) : dir(g_fixture / "devices" / serial), root(dir / "root") {}

  // The host path of a device path; device paths stay inside the root.
  fs::path local(std::string_view path) const {
    // Works on the text of the path alone: "/sdcard/../data/./x" becomes root/data/x, and a ".."
    // with nothing left to remove is dropped, so "/../etc" becomes root/etc.
    std::vector<std::string_view> resolved;
    std::size_t start = 0;
    while (start <= path.size()) {
      auto end = path.find('/', start);
      if (end == std::string_view::npos) end = path.size();
      const auto part = path.substr(start, end - start);
      start = end + 1;
      if (part.empty() || part == ".") continue;
      if (part == "..") {
        if (!resolved.empty()) resolved.pop_back();
      } else {
        resolved.push_back(part);
      }
    }
    fs::path local = root;
    for (const auto part : resolved) local /= part;
    return local;
  }

  // Hands back the raw listing through the argument as well, so "getprop" without a name can print
  // the file unchanged. For a repeated name the last line wins.
  std::map<std::string, std::string> props(std::string& text) const {
    std::map<std::string, std::string> values;
    text = read_text_or(dir / "props.txt", "");
    for (const auto line : split_lines(text)) {
      const auto sep = line.find("]: [");
      if (line.starts_with("[") && sep != std::string_view::npos && line.ends_with("]") && line.size() >= 2) {
        const auto inner = line.substr(1, line.size() - 2);
        const auto split = inner.find("]: [");
        if (split == std::string_view::npos) continue;
        // The 4 is the length of the separator: "[ro.a]: [b]" without its outer brackets is
        // "ro.a]: [b", which splits into "ro.a" and "b".
        values[std::string(inner.substr(0, split))] = std::string(inner.substr(split + 4));
      }
    }
    return values;
  }

  fs::path dir;
  fs::path root;
};

// ---------------------------------------------------------------------------------------------
// The device shell

std::map<std::string, std::string> g_shell_vars;  // set by "read"; "export" moves them to the environment

// Decides whether a word like "IFS=" is an assignment. Bytes from 0x80 up count as letters, and
// the casts matter because isalpha and isdigit are undefined for negative char values.
bool is_identifier(std::string_view name) {
  if (name.empty()) return false;
  auto letter = [](unsigned char c) { return c == '_' || std::isalpha(c) || c >= 0x80; };
  if (!letter(static_cast<unsigned char>(name[0]))) return false;
  return std::all_of(name.begin() + 1, name.end(), [&](char c) {
    return letter(static_cast<unsigned char>(c)) || std::isdigit(static_cast<unsigned char>(c));
  });
}

// The program `name` on PATH, as `which` finds it.
std::optional<std::string> which(const std::string& name) {
  const char* env = std::getenv("PATH");
  const std::string path = env != nullptr ? env : "/bin:/usr/bin";
  std::size_t start = 0;
  while (start <= path.size()) {
    auto end = path.find(':', start);
    if (end == std::string::npos) end = path.size();
    std::string dir = path.substr(start, end - start);
    start = end + 1;
    // An empty PATH entry means the current folder, as in a shell; "/bin:" is searched as /bin and
    // then ".". Folders are ruled out below because they can pass the execute check too.
    const std::string candidate = (dir.empty() ? std::string(".") : dir) + "/" + name;
    if (::access(candidate.c_str(), X_OK) == 0 && !is_dir(candidate)) return candidate;
  }
  return std::nullopt;
}

// The host's own interpreter stands in for the device's, fed the shell's standard input.
int run_interpreter(const std::string& cmd, const Words& args) {
  const auto program = which(cmd);
  if (!program) {
    err("/system/bin/sh: " + cmd + ": inaccessible or not found\n");
    return 127;
  }
  int out_pipe[2];
  int err_pipe[2];
  // Close-on-exec keeps the original pipe ends out of the child, which is left with the copies on
  // 1 and 2, because dup2 clears that flag. Standard input is not touched and so is inherited.
  if (::pipe2(out_pipe, O_CLOEXEC) != 0) throw std::runtime_error(std::strerror(errno));
  if (::pipe2(err_pipe, O_CLOEXEC) != 0) throw std::runtime_error(std::strerror(errno));
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
  std::vector<std::string> argv_text{*program};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // The pointers lead into the strings of argv_text, so that vector must not change between here
  // and the spawn.
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  // Passing environ hands the child the variables that the shell's "export" has set in this
  // process.
  const int rc = ::posix_spawn(&pid, program->c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  if (rc != 0) {
    ::close(out_pipe[0]);
    ::close(err_pipe[0]);
    throw std::runtime_error(*program + ": " + std::strerror(rc));
  }
  std::string captured[2];
  pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  int open_count = 2;
  char buffer[65536];
  // Both pipes are drained together: reading one to its end first would hang once the child filled
  // the other. The loop ends when both reach end of file, which needs the write ends closed in
  // this process.
  while (open_count > 0) {
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error(std::strerror(errno));
    }
    for (int i = 0; i < 2; ++i) {
      // Any event counts, not just readable data, because a closed pipe may report only a hang-up
      // and still has to be read to see its end.
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        ::close(fds[i].fd);
        // poll skips entries with a negative descriptor, so the other pipe can go on alone.
        fds[i].fd = -1;
        --open_count;
        continue;
      }
      captured[i].append(buffer, static_cast<std::size_t>(n));
    }
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // Output is passed on only after the child has ended, standard output first, so the order
  // between the two streams is lost. Going through out and err makes capture and the quiet flag
  // apply.
  out(captured[0]);
  err(captured[1]);
  // A child ended by signal 9 gives -9; as the exit status of this process that shows up as 247.
  if (WIFSIGNALED(status)) return -WTERMSIG(status);
  return WEXITSTATUS(status);
}

int run_script(const Device& device, std::string_view script);

// Runs one simple command of the device shell; returns its exit code.
int run_shell_words(const Device& device, Words words) {
  // The assignments are dropped, not carried out: "IFS= read -r KEY" runs as "read -r KEY". If
  // nothing else is left, the command succeeds.
  std::size_t first = 0;
  while (first < words.size()) {  // variable assignments before the command (IFS= read ...)
    const auto eq = words[first].find('=');
    if (eq == std::string::npos || !is_identifier(std::string_view(words[first]).substr(0, eq))) break;
    ++first;
  }
  if (first < words.size() && words[first] == "exec") ++first;
  words.erase(words.begin(), words.begin() + static_cast<std::ptrdiff_t>(first));
  if (words.empty()) return 0;
  const std::string cmd = words[0];
  Words args(words.begin() + 1, words.end());
  auto non_options = [&args] {
    Words names;
    for (const auto& a : args) {
      if (!a.starts_with("-")) names.push_back(a);
    }
    return names;
  };
  auto has = [&args](std::string_view word) { return std::find(args.begin(), args.end(), word) != args.end(); };

  if (cmd == "read") {
    const Words names = non_options();
    std::string line;
    char c = 0;
    for (;;) {  // a byte at a time: the rest of the input is left to the next reader
      const ssize_t n = ::read(0, &c, 1);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      line += c;
      if (c == '\n') break;
    }
    // Input that ends without a newline is still stored but gives code 1, as shells do, so a
    // script can tell a cut-off line from a whole one.
    const bool whole = line.ends_with("\n");
    if (!names.empty()) g_shell_vars[names[0]] = whole ? line.substr(0, line.size() - 1) : line;
    return whole ? 0 : 1;
  }
  if (cmd == "export") {
    // Only names that "read" has filled are exported; others are passed over without an error.
    for (const auto& name : args) {
      if (auto it = g_shell_vars.find(name); it != g_shell_vars.end()) ::setenv(name.c_str(), it->second.c_str(), 1);
    }
    return 0;
  }
  if (cmd == "python3" || cmd == "bash" || cmd == "node") return run_interpreter(cmd, args);
  // The string is parsed by the same runner again, so it may hold operators and pipelines of its
  // own.
  if (cmd == "sh" && args.size() >= 2 && args[0] == "-c") return run_script(device, args[1]);
  if (cmd == "getprop") {
    std::string text;
    const auto values = device.props(text);
    if (!args.empty()) {
      const auto it = values.find(args[0]);
      // An unknown property prints an empty line with code 0, so it looks the same as one set to
      // nothing.
      out((it != values.end() ? it->second : std::string()) + "\n");
    } else {
      out(text);
    }
    return 0;
  }
  if (cmd == "cat") {
    // A bad path does not stop the command: the remaining files are still printed and the code is
    // 1 at the end.
    int code = 0;
    for (const auto& path : args) {
      const fs::path local = device.local(path);
      if (is_file(local)) {
        auto text = read_text(local);
        if (!text) throw std::runtime_error(local.string() + ": " + std::strerror(errno));
        out(*text);
      } else if (is_dir(local)) {
        err("cat: " + path + ": Is a directory\n");
        code = 1;
      } else {
        err("cat: " + path + ": No such file or directory\n");
        code = 1;
      }
    }
    return code;
  }
  if (cmd == "test" || cmd == "[") {
    // "[ -f /x ]" is reduced to the two words of "test -f /x". Any other number of words or any
    // other operator gives 2, which sets a usage mistake apart from a plain false.
    if (cmd == "[" && !args.empty() && args.back() == "]") args.pop_back();
    if (args.size() != 2) return 2;
    const fs::path local = device.local(args[1]);
    if (args[0] == "-e") return path_exists(local) ? 0 : 1;
    if (args[0] == "-f") return is_file(local) ? 0 : 1;
    if (args[0] == "-d") return is_dir(local) ? 0 : 1;
    return 2;
  }
  if (cmd == "ls") {
    Words paths = non_options();
    if (paths.empty()) paths.push_back("/");
    int code = 0;
    for (const auto& path : paths) {
      const fs::path local = device.local(path);
      if (is_dir(local)) {
        Words names;
        for (const auto& entry : fs::directory_iterator(local)) names.push_back(entry.path().filename().string());
        // The directory iterator gives entries in no fixed order; sorting makes the listing the
        // same on every host.
        std::sort(names.begin(), names.end());
        for (const auto& name : names) out(name + "\n");
      } else if (path_exists(local)) {
        out(path + "\n");
      } else {
        err("ls: " + path + ": No such file or directory\n");
        code = 1;
      }
    }
    return code;
  }
  if (cmd == "rm") {
    // With "-f" a path that is no file is passed over without a message or an error code.
    const bool force = has("-f");
    int code = 0;
    for (const auto& path : non_options()) {
      const fs::path local = device.local(path);
      if (is_file(local)) {
        if (::unlink(local.c_str()) != 0) throw std::runtime_error(local.string() + ": " + std::strerror(errno));
      } else if (!force) {
        err("rm: " + path + ": No such file or directory\n");
        code = 1;
      }
    }
    return code;
  }
  if (cmd == "uname") {
    out(read_text_or(device.dir / "kernel.txt", "6.1.0-fake\n"));
    return 0;
  }
  if (cmd == "pm") {
    std::vector<std::pair<std::string, std::string>> packages;  // (name, apk)
    const std::string listing = read_text_or(device.dir / "packages.txt", "");
    for (const auto line : split_lines(listing)) {
      if (!line.starts_with("package:") || line.find('=') == std::string_view::npos) continue;
      const auto rest = line.substr(8);
      // Splits at the last "=", because the path of an apk can hold some itself:
      // "/data/app/x==/base.apk=com.a" gives the package com.a.
      const auto eq = rest.rfind('=');
      packages.emplace_back(std::string(rest.substr(eq + 1)), std::string(rest.substr(0, eq)));
    }
    if (args.size() == 2 && args[0] == "path") {
      // All lines with this package name are printed, so a package with several apk files gives
      // several paths. None at all gives code 1 and no output.
      bool found = false;
      for (const auto& [name, apk] : packages) {
        if (name != args[1]) continue;
        out("package:" + apk + "\n");
        found = true;
      }
      return found ? 0 : 1;
    }
    if (args.size() >= 2 && args[0] == "list" && args[1] == "packages") {
      const bool full = has("-f");
      for (const auto& [name, apk] : packages)
        out(full ? "package:" + apk + "=" + name + "\n" : "package:" + name + "\n");
      return 0;
    }
    err("pm: unsupported arguments\n");
    return 1;
  }
  if (cmd == "dumpsys") {
    if (args.empty()) return 0;
    const auto text = read_text(device.dir / "dumpsys" / args[0]);
    if (!text) {
      // An unknown service is reported on standard output with code 0, so callers have to look at
      // the text, not the code.
      out("Can't find service: " + args[0] + "\n");
      return 0;
    }
    out(*text);
    return static_cast<int>(to_int(read_text_or(device.dir / "dumpsys" / (args[0] + ".exit"), "0")));
  }
  if (cmd == "set") {
    // Only these exact words have an effect; other "set" options succeed and do nothing.
    if (args == Words{"-o", "pipefail"}) g_pipefail = true;
    return 0;
  }
  if (cmd == "logcat") {
    out(read_text_or(device.dir / "logcat.txt", ""));
    return 0;
  }
  if (cmd == "screencap") {
    // Without a fixture the answer is the PNG signature and the text "fake", enough for a check of
    // the first bytes but no image that can be decoded.
    const std::string data = read_text_or(device.dir / "screencap.png", std::string("\x89PNG\r\n\x1a\nfake"));
    // With a file name the picture goes into the device's file system, where a later pull finds
    // it; otherwise it goes to standard output.
    const Words files = non_options();
    if (!files.empty()) {
      const fs::path local = device.local(files[0]);
      make_dirs(local.parent_path());
      write_text(local, data);
    } else {
      out(data);
    }
    return 0;
  }
  if (cmd == "echo") {
    out(join(args, " ") + "\n");
    return 0;
  }
  if (cmd == "sleep") {
    sleep_seconds(args.empty() ? 0 : to_float(args[0]));
    return 0;
  }
  // A plain "exit" is taken by run_script before it gets here. As one stage of a pipeline it ends
  // only that stage, and its number is the stage's code.
  if (cmd == "exit") return args.empty() ? 0 : static_cast<int>(to_int(args[0]));
  if (cmd == "true") return 0;
  if (cmd == "false") return 1;
  if (cmd == "flood") {  // fake only: flood <bytes> [stderr]
    if (args.empty()) throw std::runtime_error("flood: missing byte count");
    flood(args.size() > 1 && args[1] == "stderr" ? 2 : 1, to_int(args[0]));
    return 0;
  }
  err("/system/bin/sh: " + cmd + ": inaccessible or not found\n");
  return 127;
}

// One command; "2>/dev/null" silences its stderr, other redirections are dropped.
int run_simple(const Device& device, Words words) {
  // Has to be looked up before the next step, which removes this word along with the other
  // redirections.
  const bool quiet = std::find(words.begin(), words.end(), "2>/dev/null") != words.end();
  std::erase_if(words, [](const std::string& w) {
    return w.size() >= 2 && std::isdigit(static_cast<unsigned char>(w[0])) && w[1] == '>';
  });
  g_quiet_stderr = quiet;
  struct Reset {
    ~Reset() { g_quiet_stderr = false; }
  } reset;
  return run_shell_words(device, std::move(words));
}

// Producer stages feed the next; only "head -c N" consumes. A producer that wrote more than
// head took is ended by SIGPIPE (status 141).
int run_pipeline(const Device& device, const std::vector<Words>& stages) {
  // Holds the output of the stage before. Stages run one after the other, each to its end, and a
  // stage other than "head" replaces this text with its own output.
  std::string data;
  std::vector<int> codes;
  for (std::size_t index = 0; index < stages.size(); ++index) {
    const Words& words = stages[index];
    if (index > 0 && words.size() == 3 && words[0] == "head" && words[1] == "-c") {
      const long long limit = to_int(words[2]);
      const auto size = static_cast<long long>(data.size());
      // With 100 bytes waiting and "head -c 10", the producer's code becomes 141, that is 128 plus
      // signal 13. A producer that wrote 10 bytes or fewer keeps its own code.
      if (size > limit && !codes.empty()) codes.back() = 141;
      // A negative count leaves off that many bytes at the end: -3 with 10 bytes keeps 7, and the
      // lower bound of 0 covers a text shorter than the count.
      const long long keep = limit >= 0 ? std::min(limit, size) : std::max(0LL, size + limit);
      data.resize(static_cast<std::size_t>(keep));
      codes.push_back(0);
      continue;
    }
    g_capture.emplace_back();
    // Takes the buffer off the stack even when the stage throws, so the stack always matches the
    // stages still running.
    struct Pop {
      std::string& data;
      ~Pop() {
        data = std::move(g_capture.back());
        g_capture.pop_back();
      }
    };
    int code = 0;
    {
      Pop pop{data};
      code = run_simple(device, words);
    }
    codes.push_back(code);
  }
  // The stage buffers are gone by now, so this reaches standard output, or the buffer of an outer
  // pipeline when the script runs inside one.
  out(data);
  if (g_pipefail) {
    // The last failing stage decides: codes 141 and 0 give 141 with pipefail, and 0 without it.
    for (auto it = codes.rbegin(); it != codes.rend(); ++it) {
      if (*it != 0) return *it;
    }
    return 0;
  }
  return codes.back();
}

// Splits a shell line as a POSIX shlex with ";&|\n" as punctuation and " \t\r" as blanks.
std::optional<Words> shell_tokens(std::string_view script, std::string& error) {
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
  auto punct = [](char c) { return c == ';' || c == '&' || c == '|' || c == '\n'; };
  auto quote = [](char c) { return c == '\'' || c == '"'; };
  // Quotes and backslashes are resolved here, but nothing is expanded: "$NAME" stays as those five
  // characters.
  Words tokens;
  std::size_t i = 0;
  const std::size_t n = script.size();
  while (i < n) {
    while (i < n && blank(script[i])) ++i;
    if (i >= n) break;
    std::string token;
    if (punct(script[i])) {
      while (i < n && punct(script[i])) token += script[i++];
      tokens.push_back(std::move(token));
      continue;
    }
    // Remembers that quotes were seen, so '' yields an empty word and does not vanish.
    bool quoted = false;
    // Pieces without a blank between them join into one word: a"b c"d gives "ab cd".
    while (i < n && !blank(script[i]) && !punct(script[i])) {
      const char c = script[i++];
      if (quote(c)) {
        quoted = true;
        for (;;) {
          if (i >= n) {
            error = "No closing quotation";
            return std::nullopt;
          }
          const char q = script[i++];
          if (q == c) break;
          if (c == '"' && q == '\\') {
            if (i >= n) {
              error = "No escaped character";
              return std::nullopt;
            }
            const char e = script[i++];
            // Inside double quotes a backslash only escapes itself and the double quote; before
            // any other character it stays in the word. Single quotes know no escapes at all.
            if (e != '\\' && e != '"') token += '\\';
            token += e;
            continue;
          }
          token += q;
        }
      } else if (c == '\\') {
        if (i >= n) {
          error = "No escaped character";
          return std::nullopt;
        }
        token += script[i++];
      } else {
        token += c;
      }
    }
    if (!token.empty() || quoted) tokens.push_back(std::move(token));
  }
  return tokens;
}

// A small device shell: simple commands joined by ";", "&&", "||" and "|".
int run_script(const Device& device, std::string_view script) {
  std::string error;
  auto tokens = shell_tokens(script, error);
  if (!tokens) {
    err("/system/bin/sh: syntax error: " + error + "\n");
    return 2;
  }
  // Commands run when the operator after them is met, so this added one makes sure the last
  // command runs too.
  tokens->push_back(";");
  int code = 0;
  Words words;
  std::string pending;        // the operator before the current command
  std::vector<Words> stages;  // the commands before each "|" of the current pipeline
  for (std::string token : *tokens) {
    if (!token.empty() && token.find_first_not_of(";\n") == std::string::npos) token = ";";
    if (token == "|") {
      stages.push_back(std::move(words));
      words.clear();
    } else if (token == ";" || token == "&&" || token == "||") {
      // A skipped command leaves the code as it was, which makes chains work: in "false && a || b"
      // the code stays 1 past a, so b runs.
      const bool skip = (pending == "&&" && code != 0) || (pending == "||" && code == 0);
      if (!skip && !stages.empty()) {
        stages.push_back(std::move(words));
        code = run_pipeline(device, stages);
      } else if (!skip && !words.empty()) {
        // Without a number, "exit" passes on the code of the last command that ran.
        if (words[0] == "exit") throw ShellExit{words.size() > 1 ? static_cast<int>(to_int(words[1])) : code};
        code = run_simple(device, words);
      }
      words.clear();
      stages.clear();
      pending = token;
    } else {
      words.push_back(std::move(token));
    }
  }
  return code;
}

// Since the words are joined and parsed again, quoting done by the caller is lost: an echo with
// the one argument "a  b" prints "a b".
int shell(const std::string& serial, const Words& words) {
  const Device device(serial);
  // adb joins the words after "shell" with blanks; the device shell parses that line again.
  try {
    return run_script(device, join(words, " "));
  } catch (const ShellExit& e) {
    return e.code;
  }
}

// ---------------------------------------------------------------------------------------------
// File transfer

void copy_stat(const fs::path& from, const fs::path& to, bool follow) {
  // Done as far as possible: failures are ignored, as the content matters more than its times. For
  // a link only the times are set, on the link itself; the mask keeps the permission bits and
  // drops the file type.
  struct stat st;
  if ((follow ? ::stat(from.c_str(), &st) : ::lstat(from.c_str(), &st)) != 0) return;
  const timespec times[2] = {st.st_atim, st.st_mtim};
  ::utimensat(AT_FDCWD, to.c_str(), times, follow ? 0 : AT_SYMLINK_NOFOLLOW);
  if (follow) ::chmod(to.c_str(), st.st_mode & 07777);
}

// Copies the content in the kernel where it can (large device files are pulled).
void copy_bytes(const fs::path& from, const fs::path& to) {
  const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) throw std::runtime_error(from.string() + ": " + std::strerror(errno));
  const int target = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (target < 0) {
    // Kept because closing the other file may change errno before the message is built.
    const int saved = errno;
    ::close(in);
    throw std::runtime_error(to.string() + ": " + std::strerror(saved));
  }
  struct Closer {
    int a, b;
    ~Closer() {
      ::close(a);
      ::close(b);
    }
  } closer{in, target};
  for (;;) {
    // One call moves at most 1 GiB and may move less, so it repeats until it returns 0 at the end
    // of the file. Both file offsets advance with it.
    const ssize_t n = ::sendfile(target, in, nullptr, 1 << 30);
    if (n > 0) continue;
    if (n == 0) return;
    if (errno == EINTR) continue;
    // These two codes mean that sendfile does not work for this pair of files. Copying then goes
    // on by hand from the current offsets, so nothing is copied twice.
    if (errno != EINVAL && errno != ENOSYS) throw std::runtime_error(to.string() + ": " + std::strerror(errno));
    break;
  }
  auto rest = read_fd(in);
  if (!rest) throw std::runtime_error(from.string() + ": " + std::strerror(errno));
  write_all(target, *rest);
}

// Copies a folder below `to`, links as links, into folders that may already exist.
void copy_tree(const fs::path& from, const fs::path& to, std::vector<std::string>& errors) {
  make_dirs(to);
  for (const auto& entry : fs::directory_iterator(from)) {
    const fs::path source = entry.path();
    const fs::path target = to / source.filename();
    // Caught for each entry, so one unreadable file does not keep the others from being copied;
    // pull reports all the messages together afterwards.
    try {
      // Has to come before the folder test, which follows links and would copy the content behind
      // a link to a folder.
      if (entry.is_symlink()) {
        const fs::path link = fs::read_symlink(source);
        fs::create_symlink(link, target);
        copy_stat(source, target, false);
      } else if (entry.is_directory()) {
        copy_tree(source, target, errors);
      } else {
        copy_bytes(source, target);
        copy_stat(source, target, true);
      }
    } catch (const std::exception& e) {
      errors.push_back(e.what());
    }
  }
  // Last on purpose of order: adding entries changes the folder's time, and a read-only mode set
  // earlier would stop them from being created.
  copy_stat(from, to, true);
}

int pull(const std::string& serial, const Words& args) {
  if (args.empty()) {
    err("adb: usage: adb pull [-a] REMOTE... LOCAL\n");
    return 1;
  }
  const std::string& remote = args[0];
  fs::path local = args.size() > 1 ? fs::path(args[1]) : fs::path(basename_of(remote));
  const fs::path source = Device(serial).local(remote);
  if (is_dir(source) && !is_link(source)) {
    // A folder lands below LOCAL under its own name; links are copied as links.
    std::string_view trimmed = remote;
    while (trimmed.ends_with("/")) trimmed.remove_suffix(1);
    std::vector<std::string> errors;
    // Pulling "/sdcard/Logs/" to "out" fills out/Logs; the slashes are trimmed first because the
    // name would otherwise be empty.
    copy_tree(source, local / basename_of(trimmed), errors);
    if (!errors.empty()) throw std::runtime_error(join(errors, "; "));
    out(remote + "/: pulled.\n");
    return 0;
  }
  if (!is_file(source)) {
    err("adb: error: failed to stat remote object '" + remote + "': No such file or directory\n");
    return 1;
  }
  // An existing folder as LOCAL receives the file under its remote name; otherwise LOCAL is the
  // file name itself.
  if (is_dir(local)) local /= basename_of(remote);
  copy_bytes(source, local);
  out(remote + ": 1 file pulled, 0 skipped.\n");
  return 0;
}

int push(const std::string& serial, const Words& args) {
  if (args.size() != 2) {
    err("adb: usage: adb push LOCAL REMOTE\n");
    return 1;
  }
  // REMOTE is taken as the full name of the file and is looked up below the device's root, where
  // missing parent folders are made.
  const fs::path target = Device(serial).local(args[1]);
  make_dirs(target.parent_path());
  copy_bytes(args[0], target);
  out(args[0] + ": 1 file pushed, 0 skipped.\n");
  return 0;
}

int bugreport(const std::string& serial, const Words& args) {
  fs::path name = !args.empty() ? fs::path(args[0]) : fs::path("bugreport-" + serial + ".zip");
  // A folder as the argument gets the default name inside it, the same name that is used in the
  // current folder without an argument.
  if (is_dir(name)) name /= "bugreport-" + serial + ".zip";
  err("[ 50%] generating bugreport\n");
  // The fallback is 22 bytes, the end record of a ZIP archive with no entries, so a reader finds a
  // valid empty archive.
  const std::string data = read_text_or(g_fixture / "devices" / serial / "bugreport.zip",
                                        std::string("PK\x05\x06", 4) + std::string(18, '\0'));
  write_text(name, data);
  err("Bug report copied to " + name.string() + "\n");
  return 0;
}

// ---------------------------------------------------------------------------------------------

// The absolute path this program was started as, normalised but with links kept.
std::string started_as(const char* argv0) {
  std::string path = argv0 != nullptr ? argv0 : "";
  if (!path.empty() && path.find('/') == std::string::npos) {
    if (auto found = which(path)) path = *found;  // started by name through PATH
  }
  // The last resort when the name leads nowhere; unlike the other ways it gives the real program
  // file, with links resolved.
  if (path.empty() || path.find('/') == std::string::npos) {
    std::error_code ec;
    path = fs::read_symlink("/proc/self/exe", ec).string();
  }
  // Both steps work without resolving links: "/t/x/../adb" becomes "/t/adb" even if that is a
  // link, so the fixture folder is looked for beside the link.
  std::string normal = fs::absolute(path).lexically_normal().string();
  while (normal.size() > 1 && normal.ends_with("/")) normal.pop_back();
  return normal;
}

int run() {
  // Logging comes first so that a run ended by a rule or a switch still leaves its line. All three
  // steps come before the arguments are parsed, so they act on malformed commands as well.
  log_run();
  apply_rules();
  apply_env_switches();

  Words args = g_args;
  std::size_t at = 0;
  std::optional<std::string> serial;
  auto is_option = [](const std::string& a) {
    return a == "-s" || a == "-t" || a == "-d" || a == "-e" || a == "-H" || a == "-P";
  };
  // Options count only in front of the command, so the "-d" in "shell ls -d" is left alone. Of the
  // values only the serial is used; the others are taken off so they are not mistaken for the
  // command.
  while (at < args.size() && is_option(args[at])) {
    const std::string option = args[at++];
    if (option == "-s" || option == "-t" || option == "-H" || option == "-P") {
      if (at >= args.size()) {
        err("adb: option " + option + " requires an argument\n");
        return 1;
      }
      const std::string value = args[at++];
      if (option == "-s") serial = value;
    }
  }
  if (at >= args.size()) {
    err("adb: no command given\n");
    return 1;
  }
  const std::string command = args[at];
  const Words rest(args.begin() + static_cast<std::ptrdiff_t>(at) + 1, args.end());

  // This command and the next two checks are answered before a device is chosen, so they work with
  // no device or with several.
  if (command == "version") {
    const auto text = read_text(g_fixture / "version.txt");
    out(text ? *text
             : "Android Debug Bridge version 1.0.41\n"
               "Version 35.0.1-fake\n"
               "Installed as " +
                   g_self +
                   "\n"
                   "Running on Linux (x86-64)\n");
    return 0;
  }
  if (command == "devices") {
    out(read_text_or(g_fixture / "devices.txt", kHeader));
    return 0;
  }
  if (command == "kill-server" || command == "start-server" || command == "reconnect") return 0;

  // Everything below needs a usable device, so even an unknown command first fails on a missing
  // one.
  const std::string device = select_device(serial);
  if (command == "get-state") {
    // No other state is possible here, because select_device has ended the run for the rest.
    out("device\n");
    return 0;
  }
  if (command == "shell" || command == "exec-out") return shell(device, rest);
  if (command == "pull") return pull(device, rest);
  if (command == "push") return push(device, rest);
  if (command == "logcat") {
    // Goes through the shell runner so that "adb logcat" and "adb shell logcat" give the same
    // answer.
    Words words{"logcat"};
    words.insert(words.end(), rest.begin(), rest.end());
    return shell(device, words);
  }
  if (command == "bugreport") return bugreport(device, rest);
  err("adb: unknown command " + command + "\n");
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  g_args.assign(argv + 1, argv + argc);
  try {
    // Inside the try because finding the path can throw. It must come before the fixture folder,
    // whose default is derived from it.
    g_self = started_as(argc > 0 ? argv[0] : nullptr);
    const char* dir = std::getenv("FAKE_ADB_DIR");
    g_fixture = dir != nullptr && *dir != '\0' ? fs::path(dir) : fs::path(g_self).parent_path() / "fake-adb.d";
    return run();
  } catch (const Finish& f) {
    return f.code;
  } catch (const ShellExit& e) {
    return e.code;
  } catch (const std::exception& e) {
    // Written directly, because write_all can throw, and an exception leaving this handler would
    // end the process without the exit code 1.
    const std::string message = std::string("fake adb: ") + e.what() + "\n";
    (void)!::write(2, message.data(), message.size());
    return 1;
  }
}
