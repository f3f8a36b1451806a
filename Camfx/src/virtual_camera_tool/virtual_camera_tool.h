#pragma once

// The effect engine's only entry point: control messages in, camera frames
// through the selected effect, beauty and overlays, BGRA frames out.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "corevideo/corevideo.h"

#if defined(CAMFX_BUILDING_LIBRARY)
#define CAMFX_EXPORT __attribute__((visibility("default")))
#else
#define CAMFX_EXPORT
#endif

using CVPixelBufferRef = ::corevideo::PixelBuffer*;

struct VideoFrame;
class VirtualBackgroundToolImp;

class CAMFX_EXPORT VirtualBackgroundTool {
 public:
  struct OverlayStatus {
    int32_t id = 0;
    bool finished = false;
  };

  VirtualBackgroundTool();

  // One serialised CameraMessageRequest.
  bool InitParam(const void* data, int size);
  bool InitAiModelConfig();
  // `src` NV12 camera frame, `dst` BGRA destination, `timestamp` in
  // milliseconds; true when `dst` holds a frame to show.
  bool HandleEffect(CVPixelBufferRef src, CVPixelBufferRef dst, long long timestamp);
  bool HandleEffect(VideoFrame& src, VideoFrame& dst);
  int GetCurrentMode();
  bool ResetParam();
  void SetCurrentCameraName(std::string name);
  std::string GetSerialNumber(const std::string& name);
  int GetAlgFps();
  std::vector<OverlayStatus> GetOverlayStatuses();
  void ReleaseOverlayRenderResources();

 private:
  std::shared_ptr<VirtualBackgroundToolImp> imp_;
};
