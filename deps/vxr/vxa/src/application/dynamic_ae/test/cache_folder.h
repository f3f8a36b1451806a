#pragma once

// A test whose files go in a private folder under /tmp (root_) that holds an
// empty cache folder (cache_); both go after the test.

#include <stdlib.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

namespace vxa {
namespace dynamic_ae {
namespace testing_fakes {

class CacheFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/aecacheXXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    root_ = pattern;
    cache_ = root_ + "/cache";
    std::filesystem::create_directory(cache_);
  }
  void TearDown() override { std::filesystem::remove_all(root_); }

  std::string root_;
  std::string cache_;
};

}  // namespace testing_fakes
}  // namespace dynamic_ae
}  // namespace vxa
