#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "util/model_dencrypt.h"
#include "util/tools/file_utils.h"

// The camera test models, generated once per test program into a private
// folder.
inline std::string& CameraModelDir() {
  static std::string dir;
  return dir;
}

class CameraModelsEnvironment : public testing::Environment {
 public:
  void SetUp() override {
    CameraModelDir() = testing::TempDir() + "vxa_camera_" + std::to_string(getpid());
    ASSERT_EQ(mkdir(CameraModelDir().c_str(), 0700), 0) << CameraModelDir();
    const std::string cmd =
        std::string("/usr/bin/python3 ") + VEYRA_YOLOV8_TEST_DIR + "/make_camera_models.py " + CameraModelDir();
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
  }
  void TearDown() override { std::system(("rm -rf " + CameraModelDir()).c_str()); }
};

// The model file of an engine: the compiled-model folder for engine 0, the
// sealed file the product ships for engine 1.
inline std::string CameraModel(const std::string& name, int engine) {
  const std::string base = CameraModelDir() + "/" + name;
  if (engine == 0) return base + ".mlmodelc";
  const std::string sealed = base + ".crv";
  if (!vxa::file_utils::FileExists(sealed)) {
    testing::internal::CaptureStdout();
    EXPECT_EQ(vxa::ModelDencrypt::GetInstance()->EncryptModel(base + ".onnx", sealed, 1), 0);
    testing::internal::GetCapturedStdout();
  }
  return sealed;
}
