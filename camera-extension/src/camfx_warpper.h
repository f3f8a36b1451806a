#pragma once

// The extension's only door into the effect library: it owns the library's
// engine for its whole life and turns the extension's values (bytes, camera
// samples, text) into the engine's arguments and its results into values the
// extension publishes. Every operation forwards to the engine on the
// caller's thread and returns what the engine returns.

#include <nlohmann/json.hpp>

#include <memory>
#include <string>

#include "avfoundation/capture.h"
#include "corevideo/corevideo.h"

class VirtualBackgroundTool;

namespace crv {

class CamfxTools {
 public:
  // Creates the engine.
  CamfxTools();
  ~CamfxTools();
  CamfxTools(const CamfxTools&) = delete;
  CamfxTools& operator=(const CamfxTools&) = delete;

  // One serialised control message; true when the engine applied it.
  bool initConfigParam(const std::string& data);
  // Starts the engine loading its models in the background.
  bool initAiModelConfig();
  // The engine reloads its settings from the settings file and resets its
  // beauty state.
  bool resetParam();
  // The mode applied to the last frame.
  int getCurrentMode();
  // The unique id of the camera captured now; empty when none is.
  void setCameraName(const std::string& name);
  // The serial number of the camera with this unique id; empty when no
  // attached camera of the family has it.
  std::string getSerialNumber(const std::string& name);
  int getAlgFps();
  // One {"id", "finished"} object per overlay item, in the engine's order.
  nlohmann::ordered_json getOverlayStatuses();
  // The sample's NV12 frame through the effect into `destination` (BGRA);
  // true when it holds a processed frame.
  bool handleEffect(const avf::VideoSample& sample, corevideo::PixelBuffer* destination);
  // Frees the overlay compositor's GPU resources.
  void releaseOverlayRenderResources();

 private:
  std::shared_ptr<VirtualBackgroundTool> _tool;
};

}  // namespace crv
