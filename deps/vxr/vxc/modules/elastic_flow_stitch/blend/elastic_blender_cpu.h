#pragma once

// The CPU back end of the stitching core: feeds each frame through its slot's
// global maps and trims the blended panorama (and the angle maps with it).

#include "elastic_flow_stitch/blend/elastic_blender_base.h"

namespace vxc {
namespace elasticflow {

class ElasticBlenderCPU : public ElasticBlenderBase {
 public:
  ElasticBlenderCPU(InputMode mode, int width, int height, float scale);
  ~ElasticBlenderCPU() override;

  using ElasticBlenderBase::Blend;
  using ElasticBlenderBase::Feed;
  vxc::aError Feed(const cv::Mat& src) override;
  vxc::aError Blend(cv::Mat& out, bool is_preview) override;
};

}  // namespace elasticflow
}  // namespace vxc
