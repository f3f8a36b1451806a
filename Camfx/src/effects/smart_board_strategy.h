#pragma once

// The strategy of the smart whiteboard (mode 6): the board whose corners the
// application found is shown rectified, in its own proportions, centred in
// the frame.

#include <memory>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "effects/pipeline.h"
#include "effects/strategy_util.h"

namespace vxa {
namespace aimeeting {
class BoardAlignment;
}  // namespace aimeeting
}  // namespace vxa

class SmartBoardStrategy : public IEffectStrategy {
 public:
  SmartBoardStrategy();
  ~SmartBoardStrategy() override;

  bool Init(EffectContext& context) override;
  // Reads only the context's whiteboard working frame.
  bool Apply(EffectContext& context, const UserConfig& config, CVPixelBufferRef input, CVPixelBufferRef dst,
             long long timestamp) override;
  int ModeId() const override { return 6; }

  void ClearKeypoints();
  // Keeps the selected board's corners of the corners file, scaled to
  // width x height. A file that cannot be read or parsed keeps the corners
  // held before; a document without a usable selection (or a board of fewer
  // than four corners) empties them.
  bool LoadCorners(const std::string& path, size_t width, size_t height);

  const std::vector<cv::Point2f>& Corners() const { return corners_; }

 private:
  std::shared_ptr<vxa::aimeeting::BoardAlignment> aligner_;
  std::vector<cv::Point2f> corners_;
};
