#pragma once

// The test models a module's generator script writes, made once per test
// program into a private folder, and the model file of each engine.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <utility>

#include "scratch_dir.h"
#include "util/model_dencrypt.h"
#include "util/tools/file_utils.h"

namespace vxa_test {

// Makes `dir` a new folder under the test temporary folder (named `prefix`
// and the process id), runs `python3 script [mode] DIR` to fill it and
// removes it when the program ends.
class GeneratedModelsEnvironment : public testing::Environment {
 public:
  GeneratedModelsEnvironment(std::string& dir, std::string prefix, std::string script, std::string mode = "")
      : dir_(dir), prefix_(std::move(prefix)), script_(std::move(script)), mode_(std::move(mode)) {}

  void SetUp() override {
    dir_ = testing::TempDir() + prefix_ + "XXXXXX";
    ASSERT_NE(mkdtemp(dir_.data()), nullptr) << dir_;
    const std::string cmd = VEYRA_PYTHON " '" + script_ + "' " + (mode_.empty() ? "" : mode_ + " ") + "'" +
                            dir_ + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
  }
  void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }

 private:
  std::string& dir_;
  std::string prefix_;
  std::string script_;
  std::string mode_;
};

// `onnx` sealed in the model container into `sealed` (once), as the model
// engine gets its models in the product.
inline std::string SealedModel(const std::string& onnx, const std::string& sealed) {
  if (!vxa::file_utils::FileExists(sealed)) {
    testing::internal::CaptureStdout();
    EXPECT_EQ(vxa::ModelDencrypt::GetInstance()->EncryptModel(onnx, sealed, 1), 0);
    testing::internal::GetCapturedStdout();
  }
  return sealed;
}

// The model of `base` for an engine: its compiled-model folder for the
// compiled-model framework, else base.onnx sealed as `base + sealed_suffix`.
inline std::string EngineModel(const std::string& base, bool compiled, const std::string& sealed_suffix) {
  if (compiled) return base + ".mlmodelc";
  return SealedModel(base + ".onnx", base + sealed_suffix);
}

}  // namespace vxa_test
