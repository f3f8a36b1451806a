#pragma once

// The CPU deflicker: keeps a short history of frames, aligns the neighbours
// of a frame onto it and merges them block-wise.

#include <deque>
#include <vector>

#include "special_effects/deflicker/deflicker_base.h"

namespace vxc {

class CAMFX_API DeflickerCpu : public DeflickerBase {
 public:
  struct DeflickFrames {
    cv::Mat yuv;         // the frame in planar 4:2:0, a private copy
    cv::Mat small_gray;  // luma at flow_w_ x flow_h_
    cv::Mat mini_gray;   // small_gray at flow_w8_ x flow_h8_ (modes 1 and 2)
    std::vector<cv::Mat> interp_grays;    // predictions of small_gray
    std::vector<cv::Mat> interp_weights;  // their weight maps
    void clear();
  };

  explicit DeflickerCpu(const DeflickerParams& params);
  ~DeflickerCpu() override;

  aError Init() override;
  void ResetProgress() override;
  aError Deflick0(const cv::Mat& src, cv::Mat& dst) override;
  aError Deflick2(const cv::Mat& src, cv::Mat& dst) override;
  aError Deflick3(const cv::Mat& src, cv::Mat& dst) override;
  aError Deflick6(const cv::Mat& src, cv::Mat& dst) override;

  aError SrcImageEnque(const cv::Mat& src, bool with_mini);
  void MergeInterpImages(DeflickFrames& frame);
  aError Deflick2Frames(const cv::Mat& cur, const cv::Mat& ref, const cv::Mat& cur_gray, const cv::Mat& ref_gray,
                        cv::Mat& dst);
  aError Deflick3Frames(const cv::Mat& cur, const cv::Mat& ref0, const cv::Mat& ref1, const cv::Mat& cur_gray,
                        const cv::Mat& ref0_gray, const cv::Mat& ref1_gray, cv::Mat& dst);

  std::deque<DeflickFrames> pending_frames_;
  DeflickFrames prev_out_frame_;

 private:
  void PromoteFront(bool merge_predictions);
  void PopHistory();
  // Delivers the owed frame out_seq_ from what the history holds (the end of
  // any stream, short ones included), or -21 when nothing is owed.
  aError Drain(cv::Mat& dst, bool merge_predictions, bool prefer_next, bool convert_out);
  aError Deliver1(const cv::Mat& cur, cv::Mat& dst);
  aError ConvertOut(cv::Mat& dst);

  int history_base_ = 0;  // stream index of src_images_.front()
};

}  // namespace vxc
