#pragma once

// Test harness (links vessamond::adb): a private SDK folder whose platform-tools/adb is a link to the fake adb
// (tests/support/fake-adb), with its own fixture folder; `await` (await.hpp) runs the bridge's coroutines.

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <openssl/crypto.h>
#include <boost/asio/thread_pool.hpp>

#include "vessamond/adb/client.hpp"
#include "vessamond/test_support/await.hpp"
#include "vessamond/test_support/paths.hpp"
#include "vessamond/test_support/temp_dir.hpp"

namespace vessamond::test_support {

inline std::filesystem::path fake_adb_executable() { return fake_adb_path(); }

// The blocking pool of the tests' clients (the application passes its own). OpenSSL is set up
// here, with its configuration, before the pool: set up lazily by a first hash on a pool thread,
// it leaves that thread an error state that is never freed.
inline boost::asio::any_io_executor test_blocking_executor() {
  struct Pool {
    bool crypto_ready = OPENSSL_init_crypto(OPENSSL_INIT_LOAD_CONFIG, nullptr) == 1;
    boost::asio::thread_pool threads{2};
  };
  static Pool pool;
  return pool.threads.get_executor();
}

inline void write_file(const std::filesystem::path& path, const std::string& bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

inline std::string read_whole(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

struct LoggedRun {
  long pid = 0;
  std::vector<std::string> argv;
};

// Reads the JSON string array after `"argv": ` (the fake writes UTF-8 as it is, and a byte that is no UTF-8 as
// \udcXX).
inline std::vector<std::string> parse_string_array(const std::string& line, std::size_t pos) {
  std::vector<std::string> out;
  pos = line.find('[', pos);
  while (pos < line.size() && line[pos] != ']') {
    pos = line.find_first_of("\"]", pos + 1);
    if (pos == std::string::npos || line[pos] == ']') break;
    std::string value;
    for (++pos; pos < line.size() && line[pos] != '"'; ++pos) {
      char c = line[pos];
      if (c != '\\') {
        value += c;
        continue;
      }
      char e = line[++pos];
      switch (e) {
        case 'n':
          value += '\n';
          break;
        case 't':
          value += '\t';
          break;
        case 'r':
          value += '\r';
          break;
        case 'u': {
          unsigned cp = std::stoul(line.substr(pos + 1, 4), nullptr, 16);
          pos += 4;
          if (cp >= 0xDC80 && cp <= 0xDCFF) {
            value += static_cast<char>(cp - 0xDC00);
          } else if (cp < 0x80) {
            value += static_cast<char>(cp);
          } else if (cp < 0x800) {
            value += static_cast<char>(0xC0 | (cp >> 6));
            value += static_cast<char>(0x80 | (cp & 0x3F));
          } else {
            value += static_cast<char>(0xE0 | (cp >> 12));
            value += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            value += static_cast<char>(0x80 | (cp & 0x3F));
          }
          break;
        }
        default:
          value += e;
      }
    }
    out.push_back(value);
    pos = line.find_first_of(",]", pos + 1);
  }
  return out;
}

class FakeAdb {
 public:
  FakeAdb() {
    std::filesystem::create_directories(tools());
    std::filesystem::create_symlink(fake_adb_executable(), executable());
    write_file(fixture() / "devices.txt", "List of devices attached\n");
  }

  std::filesystem::path sdk() const { return dir_.path() / "sdk"; }
  std::filesystem::path tools() const { return sdk() / "platform-tools"; }
  std::filesystem::path executable() const { return tools() / "adb"; }
  std::filesystem::path fixture() const { return tools() / "fake-adb.d"; }
  std::filesystem::path scratch() const { return dir_.path(); }

  adb::AdbClient client() const { return *adb::new_adb_client(executable(), test_blocking_executor()); }

  void devices(const std::string& lines) {
    write_file(fixture() / "devices.txt", "List of devices attached\n" + lines);
  }
  void props(const std::string& serial, const std::string& text) {
    write_file(fixture() / "devices" / serial / "props.txt", text);
  }
  void device_file(const std::string& serial, const std::string& path, const std::string& bytes) {
    write_file(fixture() / "devices" / serial / "root" / path.substr(1), bytes);
  }
  std::filesystem::path device_root(const std::string& serial) const { return fixture() / "devices" / serial / "root"; }
  void rules(const std::string& json) { write_file(fixture() / "rules.json", json); }

  std::vector<LoggedRun> runs() const {
    std::vector<LoggedRun> out;
    std::ifstream in(fixture() / "argv.log");
    std::string line;
    while (std::getline(in, line)) {
      LoggedRun run;
      run.pid = std::stol(line.substr(line.find("\"pid\": ") + 7));
      run.argv = parse_string_array(line, line.find("\"argv\": "));
      out.push_back(std::move(run));
    }
    return out;
  }
  std::size_t run_count() const { return runs().size(); }

 private:
  TempDir dir_;
};

}  // namespace vessamond::test_support
