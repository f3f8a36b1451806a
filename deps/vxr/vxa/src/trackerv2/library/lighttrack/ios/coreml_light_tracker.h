#pragma once

#include <memory>

#include "lighttrack/light_track.h"
#include "lighttrack/light_tracker_config.h"

namespace vxa {
namespace util {
class CoremlPipeline;
}
}  // namespace vxa

namespace vxt {

class CoremlLightTracker : public LightTrack {
 public:
  explicit CoremlLightTracker(const LightTrackerConfig& config);
  ~CoremlLightTracker() override;

  int IsOpen() const override { return status_; }
  int CreateTemplate(const cv::Mat& input) override;
  int RunInference(const cv::Mat& input, cv::Size_<int>& map_size, std::vector<float>& cls,
                   std::vector<std::vector<float>>& reg) override;

 private:
  int status_ = 0;
  LightTrackerConfig config_;
  cv::Mat template_features_;
  std::shared_ptr<vxa::util::CoremlPipeline> template_pipeline_;
  std::shared_ptr<vxa::util::CoremlPipeline> search_pipeline_;
  std::shared_ptr<vxa::util::CoremlPipeline> head_pipeline_;
};

}  // namespace vxt
