#pragma once

// The front-end interface of the cloud mix editor. A host creates one
// object, and per video starts it with the video's description, may hand
// over the video's IMU forward-direction data and bottom points, submits
// frames and finishes the video. The analysis front end is built once, when
// the object is created; the per-frame entry points analyse nothing yet and
// the IMU data and bottom points are kept for the host's later calls.
// Every operation returns 0. One thread at a time.

#include <cstdint>
#include <map>
#include <memory>
#include <opencv2/core/mat.hpp>
#include <string>
#include <vector>

#include "Utils/camfx_api.h"

namespace vxb {
namespace sky_cut_v2 {

struct SC2VideoInterfaceTestPeer;

class CAMFX_API SC2VideoInterface {
 public:
  // The video to be processed. `frame_count` is the last frame of the
  // range the front end is told to infer.
  struct SC2VideoInfo {
    float fps = 0.0f;
    int32_t height = 0;
    int32_t width = 0;
    int32_t frame_count = 0;
    std::string video_name;
  };

  struct SC2ImuForWordDirectionItem {
    // The camera's forward direction at one instant.
    struct ImuForwardDirectionData {
      double timestamp = 0.0;  // seconds from the start of the video
      float x = 0.0f;
      float y = 0.0f;
      float z = 0.0f;
    };
    std::vector<ImuForwardDirectionData> imu_forward_direction_data;
  };

  struct SC2BottomPointItem {
    // The bottom point of the view in one frame, in pixels.
    struct BottomPointData {
      float x = 0.0f;
      float y = 0.0f;
    };
    std::map<int, BottomPointData> bottom_points;  // by frame index
  };

  // One frame submitted for inference.
  struct SC2FrameItem {
    int32_t frame_id = 0;
    cv::Mat image;
  };

  class SC2VideoInterfaceImpl;

  // Builds the analysis front end from the built-in model set; a front end
  // that fails to initialise is logged, never reported. `config` is kept.
  explicit SC2VideoInterface(const std::string& config);
  ~SC2VideoInterface();

  SC2VideoInterface(const SC2VideoInterface&) = delete;
  SC2VideoInterface& operator=(const SC2VideoInterface&) = delete;

  // Resets the front end and sets its inference range to the whole video.
  int StartVideoProcess(const SC2VideoInfo& info);
  // Keep a copy of the item's data, replacing what was kept before.
  int SetImuForwardDirectionData(const SC2ImuForWordDirectionItem& item);
  int SetBottomPointData(const SC2BottomPointItem& item);
  int ProcessInferenceT0Frame(const SC2FrameItem& frame);
  int ProcessInferenceT0BackFrame(const SC2FrameItem& frame);
  int ProcessInferenceFullFrame(const SC2FrameItem& frame);
  // Forgets the video's description; the kept IMU data and bottom points
  // stay.
  int FinishVideoProcess();

 private:
  friend struct SC2VideoInterfaceTestPeer;

  bool video_started_ = false;
  bool imu_data_set_ = false;
  bool bottom_point_set_ = false;
  std::unique_ptr<SC2VideoInterfaceImpl> impl_;
};

}  // namespace sky_cut_v2
}  // namespace vxb
