#pragma once

#include <gtest/gtest.h>

#include <string>

#include "generated_models_env.h"

// The camera test models, generated once per test program into a private
// folder.
inline std::string& CameraModelDir() {
  static std::string dir;
  return dir;
}

inline testing::Environment* NewCameraModelsEnvironment() {
  return new vxa_test::GeneratedModelsEnvironment(CameraModelDir(), "vxa_camera_",
                                                  std::string(VEYRA_YOLOV8_TEST_DIR) + "/make_camera_models.py");
}

// The model file of an engine: the compiled-model folder for engine 0, the
// sealed file the product ships for engine 1.
inline std::string CameraModel(const std::string& name, int engine) {
  return vxa_test::EngineModel(CameraModelDir() + "/" + name, engine == 0, ".crv");
}
