/*
 * SetUp stores a fresh folder's path in one shared string, which VxaModel then prefixes to file
 * names, so paths are only valid once SetUp has run.
 */
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

// Generates the test models once per test program, into a private folder.
inline std::string& VxaTestModels() {
  // A static in an inline function is one object across all translation units.
  static std::string dir;
  return dir;
}

class VxaModelsEnvironment : public testing::Environment {
 public:
  void SetUp() override {
    VxaTestModels() = testing::TempDir() + "vxa_models_XXXXXX";
    // mkdtemp overwrites the X's in place, so the shared string now holds the real folder name.
    ASSERT_NE(mkdtemp(VxaTestModels().data()), nullptr) << VxaTestModels();
    const std::string cmd = std::string(VEYRA_PYTHON " ") + VEYRA_TESTDATA_DIR +
                            "/models/make_models.py " + VxaTestModels();
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
  }
  void TearDown() override { std::system(("rm -rf " + VxaTestModels()).c_str()); }
};

inline std::string VxaModel(const std::string& name) { return VxaTestModels() + "/" + name; }
