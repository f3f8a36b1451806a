/*
 * Declares the tracker's CoreML back end, which holds one pipeline for each network along with the
 * descriptions and tensor names its runs look up.
 */
#pragma once

#include <memory>

#include "feartrack/base_fear_track.h"
#include "trackerv2/fear_tracker_config.h"

namespace vxa {
namespace util {
// A forward declaration is enough for the shared pointers below and keeps the pipeline's header
// out of this one.
class CoremlPipeline;
}
}  // namespace vxa

namespace vxt {

class CoremlFearTrack : public BaseFearTrack {
 public:
  explicit CoremlFearTrack(const FearTrackerConfig& config);
  ~CoremlFearTrack() override;

  int RunTemplate(const cv::Mat& input, cv::Mat& kernel) override;
  int RunSearch(const cv::Mat& input, cv::Mat& kernel, cv::Size& grid, std::vector<float>& scores,
                std::vector<std::vector<float>>& boxes) override;
  int IsOpen() override { return status_; }

 private:
  // Settled by the constructor; the runs return it when it is not 0 and do not change it.
  int status_ = 0;
  vxa::util::ModelInfo template_info_;
  vxa::util::ModelInfo search_info_;
  std::shared_ptr<vxa::util::ModelDescription> template_description_;
  std::shared_ptr<vxa::util::ModelDescription> search_description_;
  std::shared_ptr<vxa::util::CoremlPipeline> template_pipeline_;
  std::shared_ptr<vxa::util::CoremlPipeline> search_pipeline_;
};

}  // namespace vxt
