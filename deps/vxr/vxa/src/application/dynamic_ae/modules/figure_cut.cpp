/*
 * Marks a frame 10 when a person is cut by the border and 0 otherwise, then turns the sampled
 * marks into per-frame series. RunModule passes the detected people to AnyPersonCut, which filters
 * them by rank, score and size, finds border contact with BoxOnEdgeCheck and asks the head, arm
 * and body checks in turn. GetFullModuleInfo interpolates the marks and narrows them with
 * TemporalFilter, so that short marked stretches disappear.
 */
#include "application/dynamic_ae/modules/figure_cut.h"

#include <algorithm>
#include <cmath>

#include "application/autoeditor_v3.5/cvflow/frontend/utils/score_utils.h"
#include "application/dynamic_ae/dynamic_ae_impl/full_module_info.h"
#include "util/vxa_log.h"

namespace vxa {
namespace dynamic_ae {

namespace {
constexpr size_t kFigureCutModelItem = 14;
}  // namespace

std::vector<float> TemporalFilter(std::vector<float>& series, float rate) {
  const int n = static_cast<int>(series.size());
  std::vector<float> out(series.size(), 0.f);
  // At 25 fps h is 12, so frame i needs all of i - 12 to i + 12 at 10. A run of tens loses 12
  // frames at each end, except where the start or end of the series clips the window.
  const int h = std::max(0, static_cast<int>(std::floor(rate * 0.5f)));  // a negative rate keeps single frames
  for (int i = 0; i < n; ++i) {
    const int lo = std::max(0, i - h);
    const int hi = std::min(n, i + h + 1);
    bool all = true;
    for (int j = lo; j < hi && all; ++j) all = std::fabs(static_cast<double>(series[j] - 10.0f)) < 1e-6;
    out[i] = all ? 10.0f : 0.0f;
  }
  return out;
}

void GetFigureCutScore(FullModuleItem& item, const std::vector<int>& frame_ids, const std::vector<float>& scores,
                       int frame_count, float rate) {
  item.ori_score = LinearInterp<float>(0, frame_count, frame_ids, scores);
  item.pps_score = TemporalFilter(item.ori_score, rate);
}

FigureCut::FigureCut() = default;
FigureCut::~FigureCut() = default;

int FigureCut::InitModule(std::vector<MNNParams*>& params, const ModelInfo& info) {
  // Kept with the module, so that the run parameters handed to the caller
  // stay valid.
  config_ = std::make_shared<mmdet::MMDetectionConfig>(mmdet::kMMDetTaskPerson39, mmdet::kRatio1x1, "9a6f5106");
  mmdet::MMDetectionConfig* config = config_.get();
  const ModelInfoItem& item = info.items[kFigureCutModelItem];
  config->mnn_params = item.mnn_params;
  config->detection_params.top_k = 30000;
  config->detection_params.score_threshold = 0.2f;
  config->detection_params.max_per_class = 300;
  config->detection_params.nms_type = "nms";
  config->detection_params.iou_threshold = 0.3f;
  if (item.engine == kAIEngineMNN) params.push_back(&config->mnn_params);
  detector_ = std::make_shared<mmdet::MMDetectionContext>(item.model_path, *config, item.engine, false);
  const int code = detector_->IsOpen();
  if (code != 0) VXA_LOGE("open detector %s failed. error_code: %d", item.model_path.c_str(), code);
  return code;
}

int FigureCut::CountOf(const std::set<int>& ids, const std::set<int>& visible) const {
  int n = 0;
  for (int id : ids) n += visible.count(id) ? 1 : 0;
  return n;
}

bool FigureCut::IsHeadCut(bool top, std::set<int>& visible) {
  const int seen = CountOf(head_kpt_ids_, visible);
  // Without any visible head keypoint the person counts as cut even away from the top; at the top,
  // one missing keypoint of the five is enough. AnyPersonCut withdraws the verdict for a box that
  // touches no border.
  if (seen == 0) return true;
  return top && seen < static_cast<int>(head_kpt_ids_.size());
}

bool FigureCut::IsArmCut(bool left, bool right, std::set<int>& visible) {
  // The sides are crossed because a person facing the camera has the right arm on the picture's
  // left. Of an arm's three keypoints at least two must be visible, so one or none means the arm
  // is lost.
  return (left && CountOf(right_arm_kpt_ids_, visible) < min_arm_kpt_num_) ||
         (right && CountOf(left_arm_kpt_ids_, visible) < min_arm_kpt_num_);
}

bool FigureCut::IsBodyCut(bool bottom, std::set<int>& visible, int top, int height) {
  if (!bottom) return false;
  const auto h = static_cast<float>(height);
  // With a height of 1000, a box starting at 400 is not cut and one starting at 700 is. One
  // starting at 600 is decided by the keypoints: fewer than 5 of the 7 upper ones visible means
  // cut.
  if ((1.0f - body_top_ratios_[1]) * h > static_cast<float>(top)) return false;
  if (static_cast<float>(top) > (1.0f - body_top_ratios_[0]) * h) return true;
  return CountOf(upper_kpt_ids_, visible) < min_upper_kpt_num_;
}

std::vector<bool> FigureCut::BoxOnEdgeCheck(cv::Rect2d box, int height, int width) {
  const auto w = static_cast<float>(width);
  const auto h = static_cast<float>(height);
  const float m = edge_ratio_;
  // AnyPersonCut relies on the order left, right, top, bottom. At a width of 1920 the side margin
  // is 19.2, so a box starting at x = 15 touches the left.
  return {box.x < m * w, box.x + box.width > (1.0f - m) * w, box.y < m * h, box.y + box.height > (1.0f - m) * h};
}

bool FigureCut::AnyPersonCut(std::vector<ObjectDetection> people, int width, int height) {
  std::sort(people.begin(), people.end(), [](const ObjectDetection& a, const ObjectDetection& b) {
    return a.box.width * a.box.height > b.box.width * b.box.height;
  });
  const int area = width * height;
  if (area <= 0) return false;
  int large = 0;
  for (const ObjectDetection& p : people)
    large += static_cast<float>(p.box.width * p.box.height / area) > min_area_ratio_ ? 1 : 0;
  for (size_t i = 0; i < people.size(); ++i) {
    const ObjectDetection& p = people[i];
    const std::vector<bool> contact = BoxOnEdgeCheck(p.box, height, width);
    std::vector<bool> working = contact;
    // From five large people on, side contact no longer leads to an arm check; `contact` keeps the
    // real state for the last test.
    working[0] = contact[0] && large < crowd_num_;
    working[1] = contact[1] && large < crowd_num_;
    std::set<int> visible;
    for (size_t j = 0; j < p.keypoint_scores.size(); ++j)
      if (p.keypoint_scores[j] > kpt_thresh_) visible.insert(static_cast<int>(j));
    // The index is the rank by box area, largest first, so a person rejected by a later filter
    // still uses up one of the three places.
    if (static_cast<int>(i) >= max_person_num_) continue;
    if (p.score < min_conf_) continue;
    const int x1 = static_cast<int>(p.box.x);
    const int y1 = static_cast<int>(p.box.y);
    const int x2 = static_cast<int>(p.box.x + p.box.width);
    const int y2 = static_cast<int>(p.box.y + p.box.height);
    const float ratio = static_cast<float>((x2 - x1 + 1) * (y2 - y1 + 1)) / static_cast<float>(area);
    if (ratio < min_area_ratio_) continue;
    if (static_cast<float>(x2 - x1) / static_cast<float>(width) >= max_width_ratio_) continue;
    // Without this, IsHeadCut would report a small detection at the side as cut merely because it
    // has no visible keypoint.
    if (ratio < 0.03f && (working[0] || working[1]) && visible.empty()) continue;
    bool cut = IsHeadCut(working[2], visible);
    if (!cut) cut = IsArmCut(working[0], working[1], visible);
    if (!cut && working[3]) cut = IsBodyCut(true, visible, y1, height);
    // Reads `contact`, not `working`: in a crowd, a person at the side with no visible head
    // keypoint is still cut, while one clear of all four borders is not.
    if (!contact[0] && !contact[1] && !contact[2] && !contact[3]) cut = false;
    if (cut) return true;
  }
  return false;
}

int FigureCut::RunModule(int frame_id, const std::vector<FrameItem>& frames,
                         cvflow::AutoEditorFrontendResult& record) {
  if (!detector_) {
    VXA_LOGE("DynamicAE: figure cut det is not initt!");
    return 702;
  }
  if (frames.size() != 1) {
    VXA_LOGE("DynamicAE: frames size is not 1 in figure_cut");
    return 700;
  }
  record.figure_cut.frame_id = frame_id;
  std::vector<ObjectDetection> people;
  const cv::Mat& image = frames[0].image;
  const int code = detector_->Detect(image, people, true);
  if (code != 0) {
    VXA_LOGE("run figure cut detect error. error_code: %d", code);
    return code;
  }
  record.figure_cut.score = AnyPersonCut(std::move(people), image.cols, image.rows) ? 10.0f : 0.0f;
  record.figure_cut.valid = true;
  return 0;
}

int FigureCut::GetFullModuleInfo(const SampledModuleInfo& info, FullModuleInfo& full) {
  GetFigureCutScore(full.figure_cut, info.figure_cut.frame_ids, info.figure_cut.scores, info.video_info.frame_count,
                    info.video_info.fps);
  return 0;
}

}  // namespace dynamic_ae
}  // namespace vxa
