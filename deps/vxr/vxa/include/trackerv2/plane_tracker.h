#pragma once

#include <opencv2/core/types.hpp>
#include <string>

namespace cv {
class Mat;
}

namespace vxa {

class TrackerConfig;

// A target tracker: follows one target through a sequence of frames around
// a tracking algorithm. Configured once (from a file or a configuration
// object), started by Init, then driven by one Update per frame. Every int
// operation returns 0 on success.
class PlaneTracker {
 public:
  // The code of SetParameterFromObject on a tracker without a
  // configuration class.
  static constexpr int kNoConfigClass = 5;

  // The library links no window toolkit: a debugging build that wants the
  // trackers' debug pictures on screen installs a display function, shared
  // by every tracker of the process (none by default).
  using DebugDisplay = void (*)(const std::string& window, const cv::Mat& picture);
  static void SetDebugDisplay(DebugDisplay display);
  // Hands a debug picture to the installed display; false when there is
  // none. An empty picture asks the display to wait for the user (a key)
  // before the tracker goes on.
  static bool ShowDebugPicture(const std::string& window, const cv::Mat& picture);

  virtual ~PlaneTracker() = default;
  // Reads the tracker's JSON configuration file; model names in it are
  // relative to `model_dir`.
  virtual int SetParameter(const std::string& config_path, const std::string& model_dir) = 0;
  // Copies the configuration object of this tracker's own class; the class
  // is not checked, so the caller must pass the matching one.
  virtual int SetParameterFromObject(const TrackerConfig& config);
  virtual int Reserved();
  // Starts tracking the target in `box`; a tracker built for one class
  // refuses another `label`.
  virtual int Init(const cv::Mat& image, long long timestamp, const cv::Rect_<double>& box, std::string label) = 0;
  // Tracks the target into `image`; `box` is a hint the tracker may use.
  virtual int Update(const cv::Mat& image, long long timestamp, const cv::Rect_<double>& box) = 0;
  virtual cv::Rect_<double> GetTargetPosition() = 0;

 protected:

  // Debug switches: draw the debug pictures (debug_view_) and also write
  // them into debug_dir_ (debug_save_). Off from construction; nothing in
  // the system turns them on.
  bool debug_view_ = false;
  bool debug_save_ = false;
  std::string debug_dir_;
};

}  // namespace vxa
