#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <string>

#include "util/model_dencrypt.h"
#include "util/tools/file_utils.h"

// The dense-prediction models, generated once per test program into a
// private folder.
inline std::string& DenseModelDir() {
  static std::string dir;
  return dir;
}

class DenseModelsEnvironment : public testing::Environment {
 public:
  void SetUp() override {
    DenseModelDir() = testing::TempDir() + "vxa_dense_XXXXXX";
    ASSERT_NE(mkdtemp(DenseModelDir().data()), nullptr) << DenseModelDir();
    const std::string cmd = std::string(VEYRA_PYTHON " ") + VEYRA_TESTDATA_DIR + "/models/make_dense_models.py " +
                            DenseModelDir();
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
  }
  void TearDown() override { std::system(("rm -rf " + DenseModelDir()).c_str()); }
};

inline std::string DenseModel(const std::string& name) { return DenseModelDir() + "/" + name; }

// The model file as the model engine gets it in the product: sealed in the
// model container.
inline std::string DenseSealed(const std::string& onnx_name) {
  const std::string out = DenseModel(onnx_name + ".crv");
  if (!vxa::file_utils::FileExists(out)) {
    testing::internal::CaptureStdout();
    EXPECT_EQ(vxa::ModelDencrypt::GetInstance()->EncryptModel(DenseModel(onnx_name), out, 1), 0);
    testing::internal::GetCapturedStdout();
  }
  return out;
}

// A photograph (8-bit BGR) from the scientific image library's sample data.
inline cv::Mat DensePhoto(const std::string& name) {
  return cv::imread("/usr/lib/python3/dist-packages/skimage/data/" + name, cv::IMREAD_COLOR);
}
