#pragma once

// The detector tests' generated camera models (raw heads with fixed
// tensors, not trained), made once per test program into a private folder
// that goes when the program ends.

#include <gtest/gtest.h>

#include <string>

#include "generated_models_env.h"

namespace vxa {
namespace dynamic_ae {
namespace testing_fakes {

inline std::string& CameraTestModels() {
  static std::string dir;
  return dir;
}

inline const testing::Environment* const kCameraTestModelsEnv =
    testing::AddGlobalTestEnvironment(new vxa_test::GeneratedModelsEnvironment(
        CameraTestModels(), "ae_camera_models_",
        std::string(VEYRA_SOURCE_DIR) + "/deps/vxr/vxa/src/detector/yolov8_detector/camera/test/make_camera_models.py"));

// The model `name` of that folder sealed, as the model engine gets it.
inline std::string CameraTestModel(const std::string& name) {
  return vxa_test::EngineModel(CameraTestModels() + "/" + name, false, ".crv");
}

}  // namespace testing_fakes
}  // namespace dynamic_ae
}  // namespace vxa
