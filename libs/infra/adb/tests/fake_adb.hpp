#pragma once

#include "vessamond/test_support/fake_adb.hpp"

namespace vessamond::adb::testing {

using test_support::await;
using test_support::FakeAdb;
using test_support::TempDir;
using test_support::test_blocking_executor;
using test_support::write_file;

}  // namespace vessamond::adb::testing
