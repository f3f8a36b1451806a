#pragma once

// The extension's only door into the effect library: control bytes in, an
// NV12 camera frame through the effect, a BGRA frame out.

#include <memory>
#include <string>
#include <vector>

#include "corevideo/corevideo.h"

class VirtualBackgroundTool;

namespace crv {

class CamfxWarpper {
 public:
  CamfxWarpper();
  ~CamfxWarpper();
  CamfxWarpper(const CamfxWarpper&) = delete;
  CamfxWarpper& operator=(const CamfxWarpper&) = delete;

  // One serialised control message; false when the library refuses it.
  bool ApplyParam(const std::string& bytes);
  // The unique id of the camera captured now; empty when none is.
  void SetCameraName(const std::string& name);
  // The engine reloads its settings from the settings file and resets its
  // beauty state.
  bool ResetParam();
  // The mode applied to the last frame.
  int GetCurrentMode();
  // Frees the overlay compositor's GPU resources.
  void ReleaseOverlayRenderResources();
  // True when `bgra` holds the processed frame.
  bool Process(corevideo::PixelBuffer* nv12, corevideo::PixelBuffer* bgra, long long timestamp_ms);
  int AlgorithmFps();
  // The serial number of the camera with this unique id, read from the camera.
  std::string SerialNumber(const std::string& unique_id);
  // "[{"id":1,"finished":false},...]"
  std::string OverlayStatusJson();

 private:
  std::unique_ptr<VirtualBackgroundTool> tool_;
};

}  // namespace crv
