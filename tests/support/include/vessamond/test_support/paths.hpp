#pragma once

// Where this build's checkout and test tools are. The build writes them into one generated
// source of vessamond_test_support, so that no other test object holds a path (and compiler
// caches share them between clones in different folders).

#include <filesystem>

namespace vessamond::test_support {

std::filesystem::path source_dir();        // the checkout
std::filesystem::path fake_adb_path();     // tests/support/fake-adb
std::filesystem::path ipc_harness_path();  // tests/support/ipc-harness
std::filesystem::path json_probe_path();   // tests/support/json-probe

}  // namespace vessamond::test_support
