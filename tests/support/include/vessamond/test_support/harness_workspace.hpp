#pragma once

// The workspace a harness wrote in its data folder, opened as the application opens it.

#include <gtest/gtest.h>

#include <filesystem>

#include "vessamond/store/script_store.hpp"
#include "vessamond/store/workspace_store.hpp"

namespace vessamond::test_support {

inline store::WorkspaceStore open_harness_workspace(const std::filesystem::path& data_dir) {
  auto scripts = store::open_script_store(data_dir / "scripts");
  EXPECT_TRUE(scripts);
  auto opened = store::open_workspace_store(data_dir / store::kDatabaseFileName, *scripts);
  EXPECT_TRUE(opened) << (opened ? "" : opened.error().message());
  return std::move(*opened);
}

}  // namespace vessamond::test_support
