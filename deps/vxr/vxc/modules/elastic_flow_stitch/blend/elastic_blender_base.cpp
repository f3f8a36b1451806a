/*
 * Stitches frames that arrive one by one into a panorama. SetTVKFov sets the focal length and
 * starting rotations, Init builds the tables, an optional refinement improves the rotations from
 * grey frames, Feed fits one frame at a time to the panorama built so far, and Blend joins the
 * stored frames. Matching and seams run on a working panorama at plane scale, while the frames
 * kept for Blend are rendered at the output scale. feed_count_ is the slot of the frame in hand
 * and moves on only when that frame is done. Frames are stored in feed order, rotations and boxes
 * in capture order, and blend_ids_ leads from one to the other.
 */
#include "elastic_flow_stitch/blend/elastic_blender_base.h"

#include <opencv2/calib3d.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/stitching/detail/seam_finders.hpp>
#include <opencv2/video/tracking.hpp>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <limits>
#include <sstream>

#include "elastic_flow_stitch/common_utils.h"
#include "elastic_flow_stitch/rotation/rotation_estimator.h"
#include "flow/fds_flow/fds_flow.h"
#include "hpc/cv/cvt_color.h"
#include "isp/curve/curve.h"
#include "llog/llog.h"

namespace vxc {
namespace elasticflow {

namespace {

constexpr const char* kEbbFile = "deps/vxr/vxc/modules/elastic_flow_stitch/blend/elastic_blender_base";

vxc::aError ebbOk() { return vxc::aError(vxc::kOk, "", "vxc"); }
vxc::aError ebbErr(vxc::errCode code, const std::string& msg) { return vxc::aError(code, msg, "vxc"); }

// A failed precondition: logged and returned with the condition as message.
vxc::aError ebbCheck(const char* function, const std::string& condition, vxc::errCode code) {
  crv::LLogMessage("elastic_blender_base", function, __LINE__, crv::kError) << "vxc: " << function << ": "
                                                                           << condition;
  return ebbErr(code, condition);
}

void ebbLog(const char* function, int level, const std::string& text) {
  crv::LLogMessage("elastic_blender_base", function, __LINE__, level) << text;
}

void ebbStepError(const char* function, const vxc::aError& e) {
  crv::LLogMessage("elastic_blender_base", function, __LINE__, crv::kError) << "vxc: " << e;
}

// Takes the line as an argument so that the log names the place in Feed and not this helper.
void ebbFeedError(int line, const vxc::aError& e) {
  crv::LLogMessage("elastic_blender_base", "Feed", line, crv::kError)
      << "[" << kEbbFile << ":" << line << "] -- vxc error : " << e;
}

vxc::aError ebbCanceled(const char* function) {
  ebbLog(function, crv::kInfo, "vxc: elastic stitch canceled. ");
  return ebbErr(vxc::kCanceled, "");
}

// Clearing the lowest bit rounds towards minus infinity: 7 becomes 6 and -3 becomes -4.
int ebbEvenDown(int v) { return v & ~1; }

// Columns from half to the end in front of the columns before half.
cv::Mat ebbRoll(const cv::Mat& m, int half) {
  // Rolling by half and then by cols - half restores the order, for odd widths too: 7 columns
  // rolled by 3 and then by 4 are back in place. The result has its own pixels in either branch,
  // so callers can write to it.
  if (half <= 0 || half >= m.cols) return m.clone();
  cv::Mat out;
  cv::hconcat(m.colRange(half, m.cols), m.colRange(0, half), out);
  return out;
}

// Keeps the fed frames and masks while a blend works on copies of them: the
// seams and the colour compensation rewrite both in place, and a blend that
// started from the last blend's seams and gains would move the panorama's
// edges and colours on every call. Put back however the blend ends.
class EbbFedFrames {
 public:
  // The fed vectors first take over the matrix headers, then the live entries get cloned pixels,
  // so later writes reach only the clones. n is cut to the shorter of the two lists.
  EbbFedFrames(std::vector<cv::Mat>& images, std::vector<cv::Mat>& masks, int n)
      : live_images_(images), live_masks_(masks), fed_images_(images), fed_masks_(masks) {
    n = std::min({n, static_cast<int>(images.size()), static_cast<int>(masks.size())});
    tbb::parallel_for(0, n, [&](int i) {
      masks[i] = fed_masks_[i].clone();
      // The compensation leaves one-channel (NV12) frames alone and keeps
      // its gains apart.
      if (images[i].channels() != 1) images[i] = fed_images_[i].clone();
    });
  }
  // The swap gives the caller's vectors their fed matrices back, and the worked copies are freed
  // with this object. It runs on early returns and exceptions as well, so the two vectors must
  // outlive the object.
  ~EbbFedFrames() {
    live_images_.swap(fed_images_);
    live_masks_.swap(fed_masks_);
  }
  EbbFedFrames(const EbbFedFrames&) = delete;
  EbbFedFrames& operator=(const EbbFedFrames&) = delete;

 private:
  std::vector<cv::Mat>& live_images_;
  std::vector<cv::Mat>& live_masks_;
  std::vector<cv::Mat> fed_images_;
  std::vector<cv::Mat> fed_masks_;
};

// One sum for the whole process, shared by the blenders in it. It is atomic because they may feed
// from different threads.
std::atomic<float>& ebbFeedTotal() {
  static std::atomic<float> total{0.f};
  return total;
}


// The remap tables at the output scale, reflected out to `size` where the
// scaling leaves them short.
void ebbOutputMaps(const cv::Mat& map_x, const cv::Mat& map_y, double scale, const cv::Size& size, cv::Mat& sx,
                   cv::Mat& sy) {
  // Only the number of table entries changes; the entries are still positions in the source frame.
  // A box 100 wide at scale 1.03 gives a table of 103 columns while its output size is 104, so one
  // column is reflected.
  cv::resize(map_x, sx, cv::Size(), scale, scale, cv::INTER_LINEAR);
  cv::resize(map_y, sy, cv::Size(), scale, scale, cv::INTER_LINEAR);
  if (sx.size() != size) {
    const int db = std::max(0, size.height - sx.rows), dr = std::max(0, size.width - sx.cols);
    cv::copyMakeBorder(sx, sx, 0, db, 0, dr, cv::BORDER_REFLECT);
    cv::copyMakeBorder(sy, sy, 0, db, 0, dr, cv::BORDER_REFLECT);
  }
}

}  // namespace

// Splits the mode number into the frame count and the layout that StoredMode reports. 1007 and
// 1125 are stored as 7 and 1025 with mode_flag_ set, and InitTVKRs uses the flag to adjust their
// yaw angles. An unknown mode leaves the count at 0, which InitParams refuses. The lens
// coefficients set here last until SetTVKFov clears the first set.
ElasticBlenderBase::ElasticBlenderBase(InputMode mode, int width, int height, float scale) : BlendTools() {
  dist_coeffs_ = (cv::Mat_<double>(5, 1) << 0.0925883, -0.146074, 0.00132883, 0.00133103, 0.07546);
  fisheye_dist_ = (cv::Mat_<double>(3, 1) << -0.110859, 0.417834, -0.287573);
  const int m = static_cast<int>(mode);
  int frames = 0, stored = m;
  bool variant = false;
  switch (m) {
    case 5: case 7: case 9: case 18: frames = m; break;
    case 1007: frames = 7; stored = 7; variant = true; break;
    case 1009: frames = 9; break;
    case 1018: frames = 18; isolated_frames_ = 4; break;
    case 1025: frames = 25; break;
    case 1026: frames = 26; break;
    case 1109: frames = 9; break;
    case 1125: frames = 25; stored = 1025; variant = true; break;
    case 1207: frames = 7; break;
    default: frames = 0; break;
  }
  num_images_ = frames;
  input_mode_ = static_cast<InputMode>(stored);
  mode_flag_ = variant;
  input_w_ = width;
  input_h_ = height;
  output_scale_ = std::min(std::max(scale, 0.1f), 50.f);
}

ElasticBlenderBase::~ElasticBlenderBase() = default;

vxc::aError ElasticBlenderBase::SetProgressCallBack(std::function<void(float)> callback) {
  // An empty function is refused and the earlier one stays, so a callback cannot be removed
  // through this call.
  if (!callback) {
    ebbLog("SetProgressCallBack", crv::kError, "progress function is nullptr!");
    return ebbErr(vxc::kUninited, "progress function is nullptr!");
  }
  progress_callback_ = std::move(callback);
  return ebbOk();
}

void ElasticBlenderBase::ReportProgress() {
  if (progress_callback_) progress_callback_(progress_);
}

vxc::aError ElasticBlenderBase::Feed(CVPixelBufferRef) { return ebbErr(vxc::kNotImplement, ""); }

// Needs SetTVKFov first, because InitParams refuses a missing focal length. InitParams runs before
// Reset, so a failed Init leaves the frames already stored untouched. The first checks reject
// set-ups that would only fail after the frames were fed.
vxc::aError ElasticBlenderBase::Init() {
  if (compensator_ != Compensator::MLP)
    return ebbCheck("Init", "compensator_ != Compensator::MLP", vxc::kUnsupport);
  if (stitch_blender_ != StitchBlender::Template)
    return ebbCheck("Init", "stitch_blender_ != StitchBlender::Template", vxc::kUnsupport);
  // NV12 stores one colour sample for 2 x 2 pixels, so an odd width or height would not split into
  // whole samples.
  if (pixel_format_ == vxc::NV12 && ((input_w_ & 1) || (input_h_ & 1)))
    return ebbCheck("Init", "ePixelFormat::NV12 == pixel_format_ && ((input_w_ & 1) || (input_h_ & 1))",
                    vxc::kInvalidParam);
  cv::Ptr<cv::DISOpticalFlow> dis = cv::DISOpticalFlow::create(cv::DISOpticalFlow::PRESET_ULTRAFAST);
  dis->setFinestScale(0);
  // The plain pointer is owned by the cv::Ptr captured in the deleter. The flow object lives until
  // the last shared_ptr goes and is then released through OpenCV's own pointer.
  dis_flow_ = std::shared_ptr<cv::DISOpticalFlow>(dis.get(), [dis](cv::DISOpticalFlow*) mutable { dis.release(); });
  fds_flow_ = vxc::flow::FDSFlow::create(0, vxc::CPU);
  if (fds_flow_) {
    fds_flow_->finest_scale_ = 0;
    fds_flow_->reuse_masks_ = false;
  }
  ResetSeamFinder();
  const vxc::aError e = InitParams();
  if (e.code_ != vxc::kOk) {
    ebbStepError("Init", e);
    return e;
  }
  Reset();
  progress_ = IsFullSphere() ? 0.1f : 0.05f;
  ReportProgress();
  return ebbOk();
}

// Chooses the feed order and builds the camera matrix and the undistortion table that
// ComputeGlobalMap needs. The tables are permutations of the capture indices. For 9 frames slot 0
// is capture 4, the middle of the grid, so its neighbours have something to attach to. For 7
// frames 0, 2, 4, 6 come first and the odd ones then close the gaps.
vxc::aError ElasticBlenderBase::InitParams() {
  // Without a frame count or a focal length nothing below has a table to index.
  if (num_images_ <= 0) return ebbCheck("InitParams", "num_images_ <= 0", vxc::kUnsupport);
  if (focals_.empty() || !(focals_[0] > 0.f))
    return ebbCheck("InitParams", "focals_.empty(): SetTVKFov must come first", vxc::kUninited);
  if (input_w_ <= 0 || input_h_ <= 0)
    return ebbCheck("InitParams", "input_w_ <= 0 || input_h_ <= 0", vxc::kInvalidParam);
  static const std::vector<int> k5{2, 0, 4, 1, 3}, k7{0, 2, 4, 6, 1, 3, 5}, k9{4, 5, 3, 1, 7, 0, 2, 6, 8},
      k18{10, 12, 6, 8, 11, 5, 7, 9, 14, 13, 17, 16, 15, 1, 0, 4, 3, 2},
      k25{12, 14, 16, 8, 10, 13, 15, 7, 9, 11, 17, 18, 19, 20, 21, 22, 23, 0, 1, 2, 3, 4, 5, 6, 24},
      k26{13, 15, 17, 9, 11, 14, 16, 8, 10, 12, 18, 19, 20, 21, 22, 23, 24, 25, 0, 1, 2, 3, 4, 5, 6, 7};
  switch (num_images_) {
    case 5: blend_ids_ = k5; break;
    case 7: blend_ids_ = k7; break;
    case 9: blend_ids_ = k9; break;
    case 18: blend_ids_ = k18; break;
    case 25: blend_ids_ = k25; break;
    case 26: blend_ids_ = k26; break;
    default: blend_ids_.clear(); break;
  }
  // These layouts let the estimator work with two focal lengths, which UpdateCamerasFrom spreads
  // over the captures.
  if (num_images_ == 25 || num_images_ == 26 || StoredMode() == 1018) focal_rows_ = 2;
  k_mats_.resize(num_images_);
  cv::Mat map2;
  if (!use_fisheye_) {
    const float f = focals_[0];
    cv::Mat K = (cv::Mat_<float>(3, 3) << f, 0.f, ppx_, 0.f, f, ppy_, 0.f, 0.f, 1.f);
    k_mats_[0] = K;
    // The same matrix serves as old and new camera, so the table leads from an undistorted pixel
    // to the raw pixel at the same focal length.
    cv::initUndistortRectifyMap(K, dist_coeffs_, cv::noArray(), K, cv::Size(input_w_, input_h_), CV_32FC2,
                                undistort_map_, map2);
  } else {
    cv::Mat K = (cv::Mat_<float>(3, 3) << fisheye_focal_, 0.f, fisheye_ppx_, 0.f, fisheye_focal_, fisheye_ppy_, 0.f,
                 0.f, 1.f);
    cv::Mat Kn = K.clone();
    // A focal length cut to three quarters keeps more of the fisheye's view inside the same frame
    // size.
    Kn.at<float>(0, 0) *= 0.75f;
    Kn.at<float>(1, 1) *= 0.75f;
    FisheyeInitUndistortRectifyMap(K, fisheye_dist_, Kn, cv::Size(input_w_, input_h_), undistort_map_);
    k_mats_[0] = Kn;
  }
  // These assignments share one matrix between the entries. Writing into one would change them
  // all; a single camera has to be replaced by a new matrix.
  for (size_t i = 1; i < k_mats_.size(); ++i) k_mats_[i] = k_mats_[0];
  const int m = StoredMode();
  // With this flag off, GetFlowPoints2 skips the keypoint shift that it otherwise estimates before
  // the flow.
  if (m == 5 || m == 7 || m == 1207) rough_rotations_ = false;
  return ebbOk();
}

// Drops the fed frames and goes back to slot 0. The rotations, camera matrices and global maps
// stay, so the same set-up can be fed again.
void ElasticBlenderBase::Reset() {
  images_.clear();
  masks_.clear();
  images_.resize(num_images_);
  masks_.resize(num_images_);
  corners_.assign(num_images_, cv::Point(0, 0));
  feed_count_ = 0;
  tps_points1_.clear();
  tps_points2_.clear();
  seam_scale_ = 0.375;
  compensator_param_ = 0.16;
  // Blend divides this value by the output scale and stores the quotient in compensator_param_, so
  // this one has to stay undivided.
  compensator_undivided_ = 0.16;
  local_seam_scale_ = 0.1;
  if (IsFullSphere()) {
    graph_cut_seam_ = false;
    compensator_param_ = 0.32;
    compensator_undivided_ = 0.32;
    if (num_images_ == 25) line_map_parts_ = 7;
    if (num_images_ == 26) line_map_parts_ = 8;
  }
  // This must follow the full-sphere branch, which may just have switched the graph cut off.
  if (!graph_cut_seam_) local_seam_scale_ = 0.25;
}

// Takes the field of view along the longer side of the frame. Half that side over the tangent of
// half the angle gives the focal length: 1920 pixels at 90 degrees give 960 / tan(45) = 960. The
// distortion is set to 0, so frames are taken as straight-lined from here on. Ends by laying out
// the rotations, which depend on the focal length and on the pitch offset.
vxc::aError ElasticBlenderBase::SetTVKFov(float fov, bool fixed_angles) {
  fixed_angles_.store(fixed_angles, std::memory_order_seq_cst);
  focals_.resize(1);
  const float half = static_cast<float>(std::max(input_w_, input_h_) / 2);
  focals_[0] = static_cast<float>(half / std::tan(static_cast<double>(fov) * CV_PI / 360.0));
  ppx_ = static_cast<float>(input_w_ / 2);
  ppy_ = static_cast<float>(input_h_ / 2);
  dist_coeffs_.setTo(0.0);
  return InitTVKRs(fov, fixed_angles);
}

// Gives each capture index a pitch and a yaw in degrees for the current layout and turns them into
// rotation matrices. For small layouts the angles follow from the field of view, for 18 and more
// frames from fixed tables. The results are starting values that the refinement may replace.
vxc::aError ElasticBlenderBase::InitTVKRs(float fov, bool fixed_angles) {
  const int n = num_images_;
  if (n != 5 && n != 7 && n != 9 && n != 18 && n != 25 && n != 26) {
    ebbLog("InitTVKRs", crv::kError, "unsupported images number!");
    return ebbErr(vxc::kUnsupport, "unsupported images number!");
  }
  const float f = focals_.empty() ? 1.f : focals_[0];
  const int w = input_w_, h = input_h_;
  float hfov = fov, vfov = fov;
  if (w > h) {
    // The shorter side's angle follows from the same focal length. For 1920 x 1080 at 960 it is
    // twice atan(540 / 960), about 58.7 degrees.
    vfov = std::atan(static_cast<float>(h / 2) / f) * 360.f / static_cast<float>(CV_PI);
  } else if (w < h) {
    hfov = std::atan(static_cast<float>(w / 2) / f) * 360.f / static_cast<float>(CV_PI);
  }
  if (auto_scale_ && IsFullSphere()) {
    // w * 360 / hfov is the width of a full turn at the frame's own resolution, rounded to a
    // multiple of 64. 4000 pixels at 90 degrees give 16000, and 16000 / 1884 makes a scale of
    // about 8.5.
    const float s = 64.f * std::trunc(w * (360.f / hfov) / 64.f + 0.5f) / 1884.f;
    output_scale_ = std::min(std::max(s, 1.f), 20.f);
  }
  std::vector<float> pitch(n, 0.f), yaw(n, 0.f);
  const int mode = StoredMode();
  if (n == 5) {
    // A step of 0.65 of the view leaves 35 percent overlap between neighbours.
    const float s = fixed_angles ? 45.f : 0.65f * hfov;
    for (int i = 0; i < 5; ++i) yaw[i] = (i - 2) * s;
    // For a view of 90 degrees this is 0.1. CalcPanoRange cuts that share off frames 0, 2 and 4,
    // where the fixed spacing makes the overlap wide.
    if (fixed_angles) trim_ratio_5_ = 0.6f - 45.f / hfov;
  } else if (n == 7 && mode == 1207) {
    static const float kWide[7] = {-137, -91, -45, -1, 47, 93, 137};
    static const float kTall[7] = {-49, -27, -5, 17, 39, 61, 85};
    for (int i = 0; i < 7; ++i) {
      pitch[i] = pitch_offset_;
      yaw[i] = w > h ? kWide[i] : kTall[i];
    }
  } else if (n == 7) {
    // 0.65 * 56.42 is about 36.67, so for this variant the step grows with the view up to that
    // point and then stays there. The seven frames then span 220 degrees from centre to centre.
    const float s = (mode_flag_ && hfov > 56.42f) ? 36.666668f : 0.65f * hfov;
    for (int i = 0; i < 7; ++i) yaw[i] = (i - 3) * s;
  } else if (n == 9) {
    const float t = std::min(25.f, 0.8f * vfov);
    const float p = 0.65f * hfov;
    const float pt[9] = {t, t, t, 0, 0, 0, -t, -t, -t};
    // The yaw runs back and forth like the gimbal's path: left to right, right to left, left to
    // right. Captures 0, 5 and 6 are therefore the left column, and CalcPanoRange and the
    // estimator's layout count on this.
    const float yw[9] = {-p, 0, p, p, 0, -p, -p, 0, p};
    for (int i = 0; i < 9; ++i) {
      pitch[i] = pt[i];
      yaw[i] = yw[i];
    }
    // With a vertical view of 58.7 degrees t is 25 and the ratio is about 0.12. Values up to 0.01
    // leave the boxes uncut.
    trim_ratio_9_ = 0.55f - t / vfov;
  } else {
    static const float k18[18][2] = {{-35, 252}, {-35, 180}, {-35, 108}, {-35, 36}, {-30, -1}, {0, -40},
                                     {0, 0},     {0, 45},    {0, 90},    {0, 135},  {0, 180},  {0, 225},
                                     {0, 270},   {45, 252},  {45, 180},  {45, 108}, {45, 36},  {45, -31}};
    static const float k1018[18][2] = {{-45, 67.03f}, {-45, -4.98f},  {-45, -77.03f}, {-45, -149.03f},
                                       {-45, -220.98f}, {0, -198.11f}, {0, -155.05f},  {0, -109.86f},
                                       {0, -65.02f},  {0, -20.03f},   {0, 25},         {0, 70.07f},
                                       {0, 115},      {35, -222.94f}, {49, 64.95f},    {54, -6.99f},
                                       {46, -79.13f}, {33, -150.96f}};
    static const float k25[25][2] = {{-30, 14.96f}, {-30, 66.37f}, {-30, 117.79f}, {-30, 169.26f}, {-30, 220.7f},
                                     {-30, 272.21f}, {-30, -36.39f}, {0, 290},      {0, 254.16f},   {0, 217.93f},
                                     {0, 181.96f},  {0, 146.11f},  {0, 109.98f},   {0, 74.01f},    {0, 38.01f},
                                     {0, 1.97f},    {0, 326.04f},  {45, -51.17f},  {45, 0.11f},    {45, 51.53f},
                                     {45, 102.96f}, {50, 154.39f}, {50, 205.89f},  {45, 257.23f},  {75, 0}};
    static const float k26[26][2] = {{-45, -135}, {-45, -90}, {-45, -45}, {-45, 0},   {-45, 45},  {-45, 90},
                                     {-45, 135},  {-45, 180}, {0, 180},   {0, 144},   {0, 108},   {0, 72},
                                     {0, 36},     {0, 0},     {0, -36},   {0, -72},   {0, -108},  {0, -144},
                                     {57, -135},  {57, -90},  {57, -45},  {57, 0},    {57, 45},   {57, 90},
                                     {57, 135},   {57, 180}};
    const float(*t)[2] = n == 18 ? (mode == 1018 ? k1018 : k18) : n == 25 ? k25 : k26;
    for (int i = 0; i < n; ++i) {
      pitch[i] = t[i][0];
      yaw[i] = t[i][1];
    }
    if (n == 25 && mode_flag_)
      for (int i = 7; i <= 16; ++i) yaw[i] += 4.f;
  }
  if (static_cast<int>(rotations_.size()) != n) rotations_.resize(n);
  for (int i = 0; i < n; ++i) rotations_[i] = CommonUtils::AngleToRotation(pitch[i], yaw[i], 0.f);
  return ebbOk();
}

// Fills a table that leads from a pixel of the new camera to the pixel of the fisheye frame. The
// new camera's inverse turns the pixel into a ray, the ray's angle goes through the lens
// polynomial, and the frame's camera matrix projects it. An empty new camera counts as the
// identity. Wrong types or sizes raise a cv::Exception instead of an error code.
vxc::aError ElasticBlenderBase::FisheyeInitUndistortRectifyMap(cv::InputArray k_mat, cv::InputArray dist,
                                                               cv::InputArray k_undis_mat, const cv::Size& size,
                                                               cv::OutputArray map) {
  map.create(size.height, size.width, CV_32FC2);
  const char* fn = "FisheyeInitUndistortRectifyMap";
  if (!((k_mat.depth() == CV_32F || k_mat.depth() == CV_64F) && (dist.depth() == CV_32F || dist.depth() == CV_64F)))
    cv::error(cv::Error::StsAssert,
              "(k_mat.depth() == CV_32F || k_mat.depth() == CV_64F) && (dist.depth() == CV_32F || dist.depth() == "
              "CV_64F)",
              fn, __FILE__, __LINE__);
  if (!(k_undis_mat.empty() || k_undis_mat.depth() == CV_32F || k_undis_mat.depth() == CV_64F))
    cv::error(cv::Error::StsAssert, "k_undis_mat.empty() || k_undis_mat.depth() == CV_32F || k_undis_mat.depth() == CV_64F",
              fn, __FILE__, __LINE__);
  if (!(k_mat.size() == cv::Size(3, 3) && (dist.empty() || dist.total() == 3)))
    cv::error(cv::Error::StsAssert, "k_mat.size() == cv::Size(3, 3) && (dist.empty() || dist.total() == 3)", fn,
              __FILE__, __LINE__);
  if (!(k_undis_mat.empty() || k_undis_mat.size() == cv::Size(3, 3) || k_undis_mat.size() == cv::Size(4, 3)))
    cv::error(cv::Error::StsAssert,
              "k_undis_mat.empty() || k_undis_mat.size() == cv::Size(3, 3) || k_undis_mat.size() == cv::Size(4, 3)",
              fn, __FILE__, __LINE__);
  cv::Matx33d K;
  k_mat.getMat().convertTo(K, CV_64F);
  const double fx = K(0, 0), fy = K(1, 1), cx = K(0, 2), cy = K(1, 2);
  double k1 = 0, k2 = 0, k3 = 0;
  if (!dist.empty()) {
    cv::Mat d;
    dist.getMat().reshape(1, 1).convertTo(d, CV_64F);
    k1 = d.at<double>(0);
    k2 = d.at<double>(1);
    k3 = d.at<double>(2);
  }
  cv::Matx33d P = cv::Matx33d::eye();
  if (!k_undis_mat.empty()) {
    cv::Mat p;
    k_undis_mat.getMat().colRange(0, 3).convertTo(p, CV_64F);
    P = cv::Matx33d(p);
  }
  const double det = P(0, 0) * (P(1, 1) * P(2, 2) - P(1, 2) * P(2, 1)) -
                     P(0, 1) * (P(1, 0) * P(2, 2) - P(1, 2) * P(2, 0)) +
                     P(0, 2) * (P(1, 0) * P(2, 1) - P(1, 1) * P(2, 0));
  cv::Matx33d Q = cv::Matx33d::zeros();
  // The inverse is written out as cofactors over the determinant.
  if (det != 0.0) {
    Q(0, 0) = (P(1, 1) * P(2, 2) - P(1, 2) * P(2, 1)) / det;
    Q(0, 1) = (P(0, 2) * P(2, 1) - P(0, 1) * P(2, 2)) / det;
    Q(0, 2) = (P(0, 1) * P(1, 2) - P(0, 2) * P(1, 1)) / det;
    Q(1, 0) = (P(1, 2) * P(2, 0) - P(1, 0) * P(2, 2)) / det;
    Q(1, 1) = (P(0, 0) * P(2, 2) - P(0, 2) * P(2, 0)) / det;
    Q(1, 2) = (P(0, 2) * P(1, 0) - P(0, 0) * P(1, 2)) / det;
    Q(2, 0) = (P(1, 0) * P(2, 1) - P(1, 1) * P(2, 0)) / det;
    Q(2, 1) = (P(0, 1) * P(2, 0) - P(0, 0) * P(2, 1)) / det;
    Q(2, 2) = (P(0, 0) * P(1, 1) - P(0, 1) * P(1, 0)) / det;
  }
  cv::Mat m = map.getMat();
  for (int i = 0; i < size.height; ++i) {
    // The ray is linear in the column, so a step to the right only adds the first column of Q.
    // This replaces a matrix product per pixel.
    double X = Q(0, 1) * i + Q(0, 2), Y = Q(1, 1) * i + Q(1, 2), W = Q(2, 1) * i + Q(2, 2);
    cv::Vec2f* row = m.ptr<cv::Vec2f>(i);
    for (int j = 0; j < size.width; ++j, X += Q(0, 0), Y += Q(1, 0), W += Q(2, 0)) {
      const double x = X / W, y = Y / W;
      const double r = std::sqrt(x * x + y * y);
      const double th = std::atan(r);
      // r is the tangent of the ray's angle th, and s scales the ray from r to the distorted
      // angle. With zero coefficients r = 1 gives s = 0.785. On the axis r is 0, and the factor 1
      // avoids 0 / 0.
      const double s = r == 0.0 ? 1.0 : th * (1 + k1 * th + k2 * th * th + k3 * th * th * th) / r;
      row[j] = cv::Vec2f(static_cast<float>(fx * x * s + cx), static_cast<float>(fy * y * s + cy));
    }
  }
  return ebbOk();
}

// Finds how much of the projection plane the frames cover and where each one lies on it. Sample
// points of each frame are projected; their common range gives the panorama size and the plane
// coordinate of its columns and rows, and each frame's own range gives its box. us and vs are
// appended to, so they must come in empty. On failure the size members keep the 0 that
// ComputeGlobalMap set, which is how that caller notices.
void ElasticBlenderBase::CalcPanoRange(int width, int height, float& u_min, float& u_max, float& v_min, float& v_max,
                                       std::vector<cv::Rect>& rois, std::vector<cv::Size>& sizes,
                                       std::vector<float>& us, std::vector<float>& vs) {
  const int N = num_images_;
  rois.resize(N);
  sizes.resize(N);
  std::vector<std::vector<float>> xs(N), ys(N), pu(N), pv(N);
  const int mode = StoredMode();
  const bool full = IsFullSphere();
  for (int d = 0; d < N; ++d) {
    // Frames tilted far up or down may contain a pole. Their outline then says little about the
    // area they cover, so points are taken from the whole frame. Capture 24 of 25, at a pitch of
    // 75 degrees, gets the finer grid.
    const bool grid = (N == 18 && (d > 12 || (d <= 4 && mode == 1018))) || (N == 26 && d >= 18) ||
                      (N == 25 && d == 24);
    if (grid) {
      const int step = (N == 25 && d == 24) ? 4 : 8;
      for (int x = 0; x < width; x += step)
        for (int y = 0; y < height; y += step) {
          xs[d].push_back(static_cast<float>(x));
          ys[d].push_back(static_cast<float>(y));
        }
    } else {
      // Four runs lie one after the other: top edge, bottom edge, left edge, right edge.
      xs[d].resize(2 * (width + height));
      ys[d].resize(2 * (width + height));
      for (int i = 0; i < width; ++i) {
        xs[d][i] = static_cast<float>(i);
        ys[d][i] = 0.f;
        xs[d][width + i] = static_cast<float>(i);
        ys[d][width + i] = static_cast<float>(height - 1);
      }
      for (int j = 0; j < height; ++j) {
        xs[d][2 * width + j] = 0.f;
        ys[d][2 * width + j] = static_cast<float>(j);
        xs[d][2 * width + height + j] = static_cast<float>(width - 1);
        ys[d][2 * width + height + j] = static_cast<float>(j);
      }
    }
    switch (transform_type_) {
      case TRANSFORM_SPHERE: CommonUtils::Persp2Spher(xs[d], ys[d], pu[d], pv[d], rotations_[d], k_mats_[d]); break;
      case TRANSFORM_PERSPECTIVE:
        CommonUtils::Persp2PerspForward(xs[d], ys[d], pu[d], pv[d], rotations_[d], k_mats_[d]);
        break;
      case TRANSFORM_CYLINDER: CommonUtils::Persp2Cylind(xs[d], ys[d], pu[d], pv[d], rotations_[d], k_mats_[d]); break;
      case TRANSFORM_PANINI:
        CommonUtils::Persp2Panini(xs[d], ys[d], pu[d], pv[d], rotations_[d], k_mats_[d], projection_param_);
        break;
      case TRANSFORM_OMNI:
        CommonUtils::Persp2Omni(xs[d], ys[d], pu[d], pv[d], rotations_[d], k_mats_[d], projection_param_);
        break;
      default: break;
    }
  }
  std::vector<float> all_u, all_v;
  const int tt = static_cast<int>(transform_type_);
  for (int d = 0; d < N; ++d) {
    // On these planes the corner frames stretch far out. The range is taken from the middle row
    // for u and the middle column for v of a 3 x 3 grid. Other frame counts leave the lists empty
    // and end in the error below.
    if (tt == 1 || tt == 3 || tt == 4) {
      if (N == 9) {
        if (d == 3 || d == 4 || d == 5) all_u.insert(all_u.end(), pu[d].begin(), pu[d].end());
        if (d == 1 || d == 4 || d == 7) all_v.insert(all_v.end(), pv[d].begin(), pv[d].end());
      }
    } else {
      all_u.insert(all_u.end(), pu[d].begin(), pu[d].end());
      all_v.insert(all_v.end(), pv[d].begin(), pv[d].end());
    }
  }
  if (all_u.empty()) {
    ebbLog("CalcPanoRange", crv::kError, "u_box_maped_all is empty!");
    return;
  }
  const auto mmu = std::minmax_element(all_u.begin(), all_u.end());
  u_min = *mmu.first;
  u_max = *mmu.second;
  if (all_v.empty()) {
    ebbLog("CalcPanoRange", crv::kError, "v_box_maped_all is empty!");
    return;
  }
  const auto mmv = std::minmax_element(all_v.begin(), all_v.end());
  v_min = *mmv.first;
  v_max = *mmv.second;
  const float du = u_max - u_min;
  if (full) {
    // A full sphere is forced to 2:1. With u from -942 to 942 the width is 1884, the height 942
    // and v runs from 0 to 941, one unit a row.
    v_max = u_max;
    v_min = 0.f;
    int n = static_cast<int>(std::floor(du));
    if (n & 1) ++n;
    pano_w_ = n;
    pano_h_ = n / 2;
    for (int c = 0; c < n; ++c) us.push_back(u_min + c * (du - 1.f) / (n - 1));
    for (int r = 0; r < pano_h_; ++r) vs.push_back(v_min + r * (v_max - 1.f) / (pano_h_ - 1));
  } else if (du >= 1884.f) {
    int n = static_cast<int>(std::floor(du));
    if (n & 1) ++n;
    pano_w_ = n;
    // The columns are spread evenly, so that rounding the width to an even number does not leave a
    // gap at the closing edge.
    for (int c = 0; c < n; ++c) us.push_back(u_min + c * (du - 1.f) / (n - 1));
    const float dv = v_max - v_min;
    pano_h_ = ebbEvenDown(static_cast<int>(dv + 2.f));
    for (int r = 0; r < pano_h_; ++r) vs.push_back(v_min + r);
  } else {
    const float dv = v_max - v_min;
    // Adding 2 before rounding down to even keeps the whole range inside: a range of 1000.4 gives
    // 1002 columns.
    pano_w_ = ebbEvenDown(static_cast<int>(du + 2.f));
    pano_h_ = ebbEvenDown(static_cast<int>(dv + 2.f));
    for (int c = 0; c < pano_w_; ++c) us.push_back(u_min + c);
    for (int r = 0; r < pano_h_; ++r) vs.push_back(v_min + r);
  }
  // Limits just beside the middle of a 3 x 3 panorama. At a width of 2000 the left column's boxes
  // end at about 980 and the right column's start at about 1020, so opposite sides do not overlap.
  const int a = static_cast<int>((pano_w_ / 2) * 0.98f), b = static_cast<int>((pano_w_ / 2) * 1.02f);
  const int c9 = static_cast<int>((pano_h_ / 2) * 0.98f), e9 = static_cast<int>((pano_h_ / 2) * 1.02f);
  const float umin = u_min, umax = u_max, vmin = v_min, vmax = v_max;
  tbb::parallel_for(0, N, [&](int i) {
    if (pu[i].empty() || pv[i].empty()) return;
    const auto fu = std::minmax_element(pu[i].begin(), pu[i].end());
    const auto fv = std::minmax_element(pv[i].begin(), pv[i].end());
    const float x0 = std::max(umin, *fu.first), x1 = std::min(umax, *fu.second);
    const float y0 = std::max(vmin, *fv.first);
    float y1 = std::min(vmax, *fv.second);
    int left, top, right, bottom;
    if (full) {
      // Moves the lower edge a quarter of the way to the plane's end: 800 with an end at 940
      // becomes 835. The same frames lose the top quarter of their box further down.
      if (mode == 18 && i < 5) y1 = (3.f * y1 + vmax) * 0.25f;
      left = static_cast<int>(std::floor(x0 - umin));
      top = static_cast<int>(std::floor(y0 - vmin));
    } else {
      left = static_cast<int>(du >= 1884.f ? std::floor(x0 - umin) : std::ceil(x0 - umin));
      top = static_cast<int>(std::ceil(y0 - vmin));
    }
    right = static_cast<int>(std::floor(x1 - umin));
    bottom = static_cast<int>(std::floor(y1 - vmin));
    cv::Rect r(left, top, right - left, bottom - top);
    if (N == 5 && trim_ratio_5_ > 0.01f) {
      const float t = trim_ratio_5_;
      if (i == 0) {
        // With t = 0.1 and a width of 600, frame 0 keeps its left 540 columns, frame 2 loses 60 on
        // both sides and frame 4 loses 60 on the left.
        r.width = static_cast<int>((1.f - t) * r.width);
      } else if (i == 2) {
        const int s = static_cast<int>(t * r.width);
        r.x += s;
        r.width -= 2 * s;
      } else if (i == 4) {
        const int s = static_cast<int>(t * r.width);
        r.x += s;
        r.width -= s;
      }
    } else if (N == 9 && trim_ratio_9_ > 0.01f) {
      const float t = trim_ratio_9_;
      if (i <= 2) {
        r.height = static_cast<int>((1.f - t) * r.height);
        if (r.y + r.height > c9) r.height = c9 - r.y;
      } else if (i >= 6) {
        const int s = static_cast<int>(t * r.height);
        r.y += s;
        r.height -= s;
        if (r.y < e9) {
          // The height has to be computed before y moves, because it uses the old bottom edge. y =
          // 480, height 300 and a limit of 510 give height 270, and the bottom stays at 780. The
          // width below follows the same order.
          r.height = r.y + r.height - e9;
          r.y = e9;
        }
      }
      if (i == 0 || i == 5 || i == 6) {
        if (r.x + r.width > a) r.width = a - r.x;
      } else if (i == 2 || i == 3 || i == 8) {
        if (r.x < b) {
          r.width = r.width + r.x - b;
          r.x = b;
        }
      }
    } else if (i <= 4 && mode == 18) {
      const int s = static_cast<int>(0.25f * r.height);
      r.y += s;
      r.height -= s;
    }
    // Rounds the box inwards to even numbers, as half-size colour planes need them. x = 5 with
    // width 101 becomes x = 6 with width 100, and the right edge stays at 106.
    cv::Rect e(ebbEvenDown(r.x + 1), ebbEvenDown(r.y + 1), ebbEvenDown(r.width - (r.x & 1)),
               ebbEvenDown(r.height - (r.y & 1)));
    // Keep the box inside the panorama and never negative: later steps cut
    // views of the panorama with it.
    e.x = std::max(0, std::min(e.x, pano_w_));
    e.y = std::max(0, std::min(e.y, pano_h_));
    e.width = ebbEvenDown(std::max(0, std::min(e.width, pano_w_ - e.x)));
    e.height = ebbEvenDown(std::max(0, std::min(e.height, pano_h_ - e.y)));
    rois[i] = e;
    // Adding 1 before rounding down to even turns 101 into 102 and leaves 100 alone. ebbOutputMaps
    // fills the extra column or row.
    const int sw = static_cast<int>(std::nearbyint(static_cast<float>(e.width) * output_scale_)) + 1;
    const int sh = static_cast<int>(std::nearbyint(static_cast<float>(e.height) * output_scale_)) + 1;
    sizes[i] = cv::Size(ebbEvenDown(sw), ebbEvenDown(sh));
  });
}

// Stores the unit direction of each panorama pixel. Rows run from one pole to the other, both
// included, so at least two rows are needed. Columns run against the angle and stop one step short
// of the full turn, since column C would repeat column 0. GetLeftSphere2LineMap uses the same
// relation backwards; the two have to change together.
void ElasticBlenderBase::GetSphereMap(cv::Mat& sphere) {
  const int R = sphere.rows, C = sphere.cols;
  tbb::parallel_for(0, R, [&](int r) {
    const float th = static_cast<float>(r * CV_PI / (R - 1));
    const float st = std::sin(th), ct = std::cos(th);
    cv::Vec3f* row = sphere.ptr<cv::Vec3f>(r);
    for (int c = 0; c < C; ++c) {
      const float phi = 6.2831855f - c * 6.2831855f / C;
      row[c] = cv::Vec3f(st * std::cos(phi), st * std::sin(phi), ct);
    }
  });
}

namespace {

// The value of a line of plane map values at fractional index x, linear
// between neighbours and continued linearly past both ends.
float ebbLinearAt(const std::vector<float>& line, double x) {
  const int n = static_cast<int>(line.size());
  if (n == 1) return line[0];
  // Keeping i within 0 .. n - 2 lets f leave 0 .. 1, which continues the end pieces. For 10, 20,
  // 40 the index -0.5 gives 5 and 2.5 gives 50. The line must hold at least one value.
  const int i = std::min(std::max(static_cast<int>(std::floor(x)), 0), n - 2);
  const double f = x - i;
  return static_cast<float>(line[i] + (line[i + 1] - line[i]) * f);
}

}  // namespace

// Rebuilds the sweep's angle maps for a crop of the finished panorama at output scale. It reads
// the uncropped plane maps, which stay as they are, so another crop can be made later. The part of
// rect outside the panorama is dropped.
void ElasticBlenderBase::CropSweepAngleMaps(const cv::Size& pano_size, const cv::Rect& rect) {
  if (StoredMode() != 1207 || pano_pan_map_.empty() || pano_tilt_map_.empty()) return;
  // The blenders place frame i at corners_[i] on the plane scaled by the
  // output scale and return the union of the frames from its top left.
  const int n = std::min<int>(num_images_, static_cast<int>(std::min(corners_.size(), sizes_.size())));
  cv::Point origin(0, 0);
  if (n > 0) {
    origin = corners_[0];
    for (int i = 1; i < n; ++i) origin = cv::Point(std::min(origin.x, corners_[i].x), std::min(origin.y, corners_[i].y));
  }
  // Pan follows the plane's columns and tilt its rows; output pixel X lies
  // at plane column (X + 0.5) / scale - 0.5, as the frames' maps were
  // scaled.
  std::vector<float> pan_line(static_cast<size_t>(pano_pan_map_.cols));
  std::vector<float> tilt_line(static_cast<size_t>(pano_tilt_map_.rows));
  const int mid_row = pano_pan_map_.rows / 2, mid_col = pano_tilt_map_.cols / 2;
  for (int c = 0; c < pano_pan_map_.cols; ++c) pan_line[static_cast<size_t>(c)] = pano_pan_map_.at<float>(mid_row, c);
  for (int r = 0; r < pano_tilt_map_.rows; ++r) tilt_line[static_cast<size_t>(r)] = pano_tilt_map_.at<float>(r, mid_col);
  const cv::Rect inside = rect & cv::Rect(cv::Point(0, 0), pano_size);
  const double scale = output_scale_;
  cv::Mat pan(inside.size(), CV_32FC1), tilt(inside.size(), CV_32FC1);
  std::vector<float> pans(static_cast<size_t>(inside.width));
  for (int x = 0; x < inside.width; ++x) {
    // At scale 2 with no offset, output pixel 0 lies at plane column -0.25, a little outside the
    // line; ebbLinearAt continues the values there.
    pans[static_cast<size_t>(x)] = ebbLinearAt(pan_line, (inside.x + x + origin.x + 0.5) / scale - 0.5);
  }
  for (int y = 0; y < inside.height; ++y) {
    const float t = ebbLinearAt(tilt_line, (inside.y + y + origin.y + 0.5) / scale - 0.5);
    float* a = pan.ptr<float>(y);
    float* b = tilt.ptr<float>(y);
    for (int x = 0; x < inside.width; ++x) {
      a[x] = pans[static_cast<size_t>(x)];
      b[x] = t;
    }
  }
  pan_angle_map_ = pan;
  tilt_angle_map_ = tilt;
  // The lookup tables of ImgPoints2PanoPoints describe the old maps and must be built again from
  // the new ones.
  pan_lut_.clear();
  tilt_lut_.clear();
}

// Builds, for each capture, the table from its panorama box to raw frame pixels and the mask of
// where the frame has content, then clears the working panorama. Needs rotations and the
// undistortion table. It has to run again whenever the rotations or cameras change, as the
// refinement does.
vxc::aError ElasticBlenderBase::ComputeGlobalMap() {
  const int N = num_images_;
  if (N <= 0 || static_cast<int>(rotations_.size()) < N || static_cast<int>(k_mats_.size()) < N ||
      undistort_map_.empty())
    return ebbCheck("ComputeGlobalMap", "rotations_, k_mats_ or undistort_map_ not ready", vxc::kUninited);
  global_maps_x_.resize(N);
  global_maps_y_.resize(N);
  global_masks_.resize(N);
  float u_min = 0, u_max = 0, v_min = 0, v_max = 0;
  std::vector<float> us, vs;
  pano_w_ = 0;
  pano_h_ = 0;
  CalcPanoRange(input_w_, input_h_, u_min, u_max, v_min, v_max, pano_rois_, roi_sizes_, us, vs);
  if (pano_w_ <= 0 || pano_h_ <= 0 || static_cast<int>(us.size()) != pano_w_ ||
      static_cast<int>(vs.size()) != pano_h_)
    return ebbCheck("ComputeGlobalMap", "empty panorama range", vxc::kUnsupport);
  // Applies to partial panoramas only; the width of a full sphere is limited through the output
  // scale instead.
  if (!IsFullSphere() && (pano_w_ * output_scale_ > 10000.f || pano_h_ * output_scale_ > 10000.f))
    return ebbErr(vxc::kException, "fov too big, out of memory!");
  cv::Mat map_u(pano_h_, pano_w_, CV_32FC1), map_v(pano_h_, pano_w_, CV_32FC1);
  tbb::parallel_for(0, pano_h_, [&](int r) {
    float* pu = map_u.ptr<float>(r);
    float* pv = map_v.ptr<float>(r);
    for (int c = 0; c < pano_w_; ++c) {
      pu[c] = us[c];
      pv[c] = vs[r];
    }
  });
  // Masks hold 1 for covered, not 255. Adding two of them therefore gives 2 exactly where both
  // cover, which Feed, IsolateImages and GetFlowPoints2 rely on.
  cv::Mat cover(input_h_, input_w_, CV_8UC1, cv::Scalar(1));
  cv::remap(cover, cover, undistort_map_, cv::noArray(), cv::INTER_LINEAR, cv::BORDER_CONSTANT, 0);
  const bool nv12 = pixel_format_ == vxc::NV12;
  tbb::parallel_for(0, N, [&](int i) {
    const cv::Mat u = map_u(pano_rois_[i]), v = map_v(pano_rois_[i]);
    cv::Mat& mx = global_maps_x_[i];
    cv::Mat& my = global_maps_y_[i];
    switch (transform_type_) {
      case TRANSFORM_SPHERE: CommonUtils::Spher2Persp(u, v, mx, my, rotations_[i], k_mats_[i]); break;
      case TRANSFORM_PERSPECTIVE: CommonUtils::Persp2PerspBackward(u, v, mx, my, rotations_[i], k_mats_[i]); break;
      case TRANSFORM_CYLINDER: CommonUtils::Cylind2Persp(u, v, mx, my, rotations_[i], k_mats_[i]); break;
      case TRANSFORM_PANINI: CommonUtils::Panini2Persp(u, v, mx, my, rotations_[i], k_mats_[i], projection_param_); break;
      default: CommonUtils::Omni2Persp(u, v, mx, my, rotations_[i], k_mats_[i], projection_param_); break;
    }
    // An empty table means the box is empty; the capture then takes part with an empty mask.
    if (mx.empty()) {
      global_masks_[i] = cv::Mat::zeros(pano_rois_[i].size(), CV_8UC1);
      return;
    }
    cv::remap(cover, global_masks_[i], mx, my, cv::INTER_LINEAR, cv::BORDER_CONSTANT, 0);
    if (nv12) {
      cv::Mat half;
      // Going down to half size and back gives the four pixels of a 2 x 2 block one value, so
      // brightness and colour of an NV12 frame end at the same edge.
      cv::resize(global_masks_[i], half, cv::Size(mx.cols / 2, mx.rows / 2), 0, 0, cv::INTER_LINEAR);
      cv::resize(half, global_masks_[i], mx.size(), 0, 0, cv::INTER_NEAREST);
    }
    cv::Mat raw;
    // Chains two tables: the projection leads to an undistorted pixel, and the undistortion table
    // read at that place leads to the raw pixel. Frames can then be rendered with a single
    // interpolation.
    cv::remap(undistort_map_, raw, mx, my, cv::INTER_LINEAR, cv::BORDER_REFLECT);
    cv::Mat nx(raw.size(), CV_32FC1), ny(raw.size(), CV_32FC1);
    tbb::parallel_for(0, raw.rows, [&](int r) {
      const cv::Vec2f* s = raw.ptr<cv::Vec2f>(r);
      float* px = nx.ptr<float>(r);
      float* py = ny.ptr<float>(r);
      for (int c = 0; c < raw.cols; ++c) {
        px[c] = s[c][0];
        py[c] = s[c][1];
      }
    });
    mx = nx;
    my = ny;
  });
  pano_mask_ = cv::Mat::zeros(pano_h_, pano_w_, CV_8UC1);
  pano_image_ = cv::Mat::zeros(pano_h_, pano_w_, channels_ > 3 ? CV_8UC4 : CV_8UC3);
  if (IsFullSphere()) {
    if (sphere_map_.size() != pano_image_.size() || sphere_map_.type() != CV_32FC3 || sphere_map_.empty())
      sphere_map_.create(pano_image_.size(), CV_32FC3);
    GetSphereMap(sphere_map_);
  }
  global_map_ready_ = true;
  StoreSweepAngleMaps(map_u, map_v);
  return ebbOk();
}

// Turns the plane coordinates of the sweep into degrees. u runs linearly from -180 to 180 over the
// sphere's range, v from 90 at the top down to -90. The public maps and the kept plane maps share
// pixels at first; CropSweepAngleMaps later puts new matrices in place of the public ones.
void ElasticBlenderBase::StoreSweepAngleMaps(const cv::Mat& map_u, const cv::Mat& map_v) {
  // The sweep's angle maps come from the panorama plane alone.
  if (StoredMode() != 1207 || transform_type_ != TRANSFORM_SPHERE) return;
  const float umin = sphere_range_[0], vmin = sphere_range_[2];
  const float sx = 360.f / (sphere_range_[1] - sphere_range_[0]);
  const float sy = 180.f / (sphere_range_[3] - sphere_range_[2]);
  cv::Mat pan(pano_h_, pano_w_, CV_32FC1), tilt(pano_h_, pano_w_, CV_32FC1);
  tbb::parallel_for(0, pano_h_, [&](int r) {
    const float* pu = map_u.ptr<float>(r);
    const float* pv = map_v.ptr<float>(r);
    float* a = pan.ptr<float>(r);
    float* b = tilt.ptr<float>(r);
    for (int c = 0; c < pano_w_; ++c) {
      a[c] = (pu[c] - umin) * sx - 180.f;
      b[c] = 90.f - (pv[c] - vmin) * sy;
    }
  });
  pano_pan_map_ = pan;
  pano_tilt_map_ = tilt;
  pan_angle_map_ = pan;
  tilt_angle_map_ = tilt;
}

// Renders a frame at output scale straight from the source, not from the smaller working image.
void ElasticBlenderBase::SetGlobalImage(const cv::Mat& src, const cv::Mat& map_x, const cv::Mat& map_y,
                                        const cv::Size& size, cv::Mat& dst) {
  cv::Mat sx, sy;
  ebbOutputMaps(map_x, map_y, output_scale_, size, sx, sy);
  cv::remap(src, dst, sx, sy, cv::INTER_LINEAR, cv::BORDER_REFLECT);
  if (StoredMode() == 1109 && feed_count_ < static_cast<int>(blend_ids_.size())) {
    // In this layout the scaled table replaces the plane table of the capture. It must run before
    // feed_count_ moves on, because the slot gives the capture index.
    global_maps_x_[blend_ids_[feed_count_]] = sx;
    global_maps_y_[blend_ids_[feed_count_]] = sy;
  }
}

void ElasticBlenderBase::SetGlobalImageNV12(const cv::Mat& src, const cv::Mat& map_x, const cv::Mat& map_y,
                                            const cv::Size& size, cv::Mat& dst) {
  cv::Mat sx, sy;
  ebbOutputMaps(map_x, map_y, output_scale_, size, sx, sy);
  RemapNV12(src, dst, sx, sy, cv::Scalar());
}

// Remaps both planes of an NV12 image. 1620 stored rows are 1080 rows of brightness followed by
// 540 rows of colour pairs; the second plane is reached through a header on the same memory. The
// colour table is the brightness table at half size with halved positions, so position 500 becomes
// 250. The table should have even sides, as the target is laid out the same way.
void ElasticBlenderBase::RemapNV12(const cv::Mat& src, cv::Mat& dst, const cv::Mat& map_x, const cv::Mat& map_y,
                                   const cv::Scalar& border) {
  const int h = src.rows * 2 / 3;
  const cv::Mat y_src = src.rowRange(0, h);
  const cv::Mat uv_src(src.rows / 3, src.cols / 2, CV_8UC2, const_cast<uchar*>(src.ptr(h)), src.step[0]);
  const int dh = map_x.rows;
  dst.create(dh + dh / 2, map_x.cols, CV_8UC1);
  cv::Mat y_dst = dst.rowRange(0, dh);
  cv::Mat uv_dst(dh / 2, map_x.cols / 2, CV_8UC2, dst.ptr(dh), dst.step[0]);
  cv::remap(y_src, y_dst, map_x, map_y, cv::INTER_LINEAR, cv::BORDER_REFLECT, border);
  cv::Mat cx, cy;
  cv::resize(map_x, cx, cv::Size(map_x.cols / 2, map_x.rows / 2), 0, 0, cv::INTER_LINEAR);
  cx *= 0.5;
  if (!map_y.empty()) {
    cv::resize(map_y, cy, cv::Size(map_x.cols / 2, map_x.rows / 2), 0, 0, cv::INTER_LINEAR);
    cy *= 0.5;
  }
  cv::remap(uv_src, uv_dst, cx, cy, cv::INTER_LINEAR, cv::BORDER_REFLECT);
}

// Looks for an upright rectangle that lies inside the mask. The first loop starts from the whole
// image and moves in those edges that still touch an empty pixel. The second moves the edges out
// again in plain steps while the line they would land on is full. Returns an empty rectangle when
// the edges meet.
cv::Rect ElasticBlenderBase::GetInnerRectRefine(cv::Mat& mask, int step, bool narrow) {
  const int R = mask.rows, C = mask.cols;
  if (R <= 0 || C <= 0 || step <= 0) return cv::Rect();
  int sx, sy;
  if (narrow) {
    sx = step / 5 + 1;
    sy = step;
  } else if (C > R) {
    // The steps follow the aspect ratio, so the rectangle shrinks evenly: 2000 x 1000 with step 4
    // moves 8 columns or 4 rows at a time.
    sx = C * step / R;
    sy = step;
  } else {
    sx = step;
    sy = R * step / C;
  }
  auto colFull = [&](int c, int t, int b) {
    for (int r = t; r <= b; ++r)
      if (!mask.at<uchar>(r, c)) return false;
    return true;
  };
  auto rowFull = [&](int r, int l, int rt) {
    const uchar* p = mask.ptr<uchar>(r);
    for (int c = l; c <= rt; ++c)
      if (!p[c]) return false;
    return true;
  };
  int left = 0, top = 0, right = C - 1, bottom = R - 1;
  for (;;) {
    if (left >= right || top >= bottom) return cv::Rect();
    bool found = false;
    if (!colFull(left, top, bottom)) {
      left += sx;
      found = true;
    }
    if (!colFull(right, top, bottom)) {
      right -= sx;
      found = true;
    }
    // Crossed edges go back to the top of the loop, which returns the empty rectangle, before a
    // row is tested over an empty span.
    if (left > right) continue;
    if (!rowFull(top, left, right)) {
      top += sy;
      found = true;
    }
    if (top > bottom) continue;
    if (!rowFull(bottom, left, right)) {
      bottom -= sy;
      continue;
    }
    if (!found) break;
  }
  bool stop[4] = {false, false, false, false};
  while (!(stop[0] && stop[1] && stop[2] && stop[3])) {
    if (!stop[0]) {
      const int n = left - step;
      if (n < 0 || !colFull(n, top, bottom)) stop[0] = true; else left = n;
    }
    if (!stop[1]) {
      const int n = right + step;
      if (n >= C || !colFull(n, top, bottom)) stop[1] = true; else right = n;
    }
    if (!stop[2]) {
      const int n = top - step;
      if (n < 0 || !rowFull(n, left, right)) stop[2] = true; else top = n;
    }
    if (!stop[3]) {
      const int n = bottom + step;
      if (n >= R || !rowFull(n, left, right)) stop[3] = true; else bottom = n;
    }
  }
  // The width is cut to a multiple of 16 and the height to an even number, both at the far end:
  // 1000 columns become 992, with left unchanged.
  const int w = (right - left + 1) / 16 * 16;
  const int h = (bottom - top + 1) & ~1;
  return cv::Rect(left, top, w, h);
}

// Clears the uneven strip at the bottom of the panorama. If ratio is larger than one row, that
// share is cleared and nothing is searched. Otherwise the lowest fully covered row in the lower
// half is looked up, and the share below it is written to ratio, which can be passed in again for
// an image of another size.
vxc::aError ElasticBlenderBase::RefineBottomCircle(cv::Mat& image, cv::Mat& mask, float& ratio, bool crop) {
  const int R = image.rows;
  const float r = static_cast<float>(R);
  if (ratio > 1.f / r) {
    const int cut = std::max(0, static_cast<int>(r - ratio * r));
    if (cut < R) {
      image.rowRange(cut, R).setTo(0);
      mask.rowRange(cut, R).setTo(0);
    }
    return ebbOk();
  }
  int e = -1;
  for (int i = R - 1; static_cast<float>(i) > 0.5f * r; --i) {
    if (cv::countNonZero(mask.row(i).colRange(0, std::min(image.cols, mask.cols))) == std::min(image.cols, mask.cols)) {
      e = i + 1;
      break;
    }
  }
  if (e < 0) {
    // With no full row in the lower half, this counts as a failure only when a refined bottom was
    // asked for; ratio then keeps its value.
    if (refine_bottom_) return ebbErr(static_cast<vxc::errCode>(-1), "The valid area in result is too small");
    return ebbOk();
  }
  float q = (R - e) / r;
  if (q < 0.1f) {
    // A strip thinner than a tenth grows by half of what it lacks. With 1000 rows and e = 960 the
    // share is 0.04, e moves up by about 30 and the share becomes about 0.07.
    e = static_cast<int>(e - (0.1f - q) * 0.5f * r);
    q = (R - e) / r;
  }
  ratio = q;
  if (crop && e < R) {
    image.rowRange(e, R).setTo(0);
    mask.rowRange(e, R).setTo(0);
  }
  return ebbOk();
}

// Stores the frame's mask for the graph cut mode. The frame keeps its interior in addition to the
// area it won at the local seam, so neighbours still overlap and the search in Blend has room to
// place the final seam. The result is at output size with values 0 and 255.
void ElasticBlenderBase::SetGlobalMask(cv::Mat& frame_mask, const cv::Mat& seam_mask, const cv::Size& size) {
  const int p = feed_count_;
  if (num_images_ != 18 && !frame_mask.empty()) {
    // An empty rim keeps the erosion away from the image border, where it would otherwise treat
    // the outside as covered.
    frame_mask.row(0).setTo(0);
    frame_mask.row(frame_mask.rows - 1).setTo(0);
    if (frame_mask.rows > 2)
      tbb::parallel_for(1, frame_mask.rows - 1, [&](int r) {
        uchar* q = frame_mask.ptr<uchar>(r);
        q[0] = 0;
        q[frame_mask.cols - 1] = 0;
      });
  }
  const int k = 2 * erode_radius_ + 1;
  cv::Mat work;
  cv::erode(frame_mask, work, cv::getStructuringElement(cv::MORPH_RECT, cv::Size(k, k)));
  cv::bitwise_or(work, seam_mask, work);
  // Closing fills narrow cracks between the interior and the seam area. It can also reach past the
  // frame, hence the final cut with the frame's own mask.
  cv::morphologyEx(work, work, cv::MORPH_CLOSE, cv::getStructuringElement(cv::MORPH_RECT, cv::Size(5, 5)));
  cv::bitwise_and(work, frame_mask, work);
  cv::Mat stored;
  cv::resize(work, stored, size, 0, 0, cv::INTER_NEAREST);
  cv::threshold(stored, masks_[p], 0, 255, cv::THRESH_BINARY);
}

// Stores the mask for the static seam mode, where a pixel belongs to the latest frame that won it.
// The frame takes its seam area, and the frames fed earlier lose the same pixels. These masks stay
// at plane size. The threads write to different masks and only read the new one.
void ElasticBlenderBase::SetGlobalMaskSeam(cv::Mat&, const cv::Mat& seam_mask) {
  const int p = feed_count_;
  masks_[p] = seam_mask.clone();
  tbb::parallel_for(0, p, [&](int j) {
    const cv::Rect A = fed_rois_[p], B = fed_rois_[j];
    const int l = std::max(A.x, B.x), t = std::max(A.y, B.y);
    const int r = std::min(A.x + A.width, B.x + B.width), b = std::min(A.y + A.height, B.y + B.height);
    if (r - l <= 0 || b - t <= 0) return;
    if (masks_[j].empty()) return;
    // The common area is addressed from each box's own corner. Box A at (100, 0) and box B at
    // (300, 50), both 400 x 300, share 200 x 250 pixels, which start at (200, 50) in A and at (0,
    // 0) in B.
    cv::Mat dst = masks_[j](cv::Rect(l - B.x, t - B.y, r - l, b - t));
    cv::subtract(dst, masks_[p](cv::Rect(l - A.x, t - A.y, r - l, b - t)), dst);
  });
}

// Handles the first frames of a layout that are joined without matching. Where frame and panorama
// overlap, widened by 7 pixels, both are blacked out, so the seam search sees no difference there.
// pano_view shares its pixels with the working panorama, so that is changed too. Returning true
// makes Feed skip the flow points.
bool ElasticBlenderBase::IsolateImages(const cv::Mat& overlap, cv::Mat& frame, cv::Mat& pano_view) {
  const bool isolated = feed_count_ < isolated_frames_;
  if (!isolated) return false;
  double mx = 0;
  cv::minMaxLoc(overlap, nullptr, &mx);
  if (mx > 1.0) {
    cv::Mat m;
    cv::threshold(overlap, m, 1, 255, cv::THRESH_BINARY);
    cv::dilate(m, m, cv::getStructuringElement(cv::MORPH_RECT, cv::Size(15, 15)));
    frame.setTo(0, m);
    pano_view.setTo(0, m);
  }
  return true;
}

// Warps a frame by its flow, finds the seam against what is there already, and returns in
// seam_mask the pixels the frame wins. Given a matching base and mask, it works on those and
// leaves the panorama alone; FeedLineView then copies the result itself. Otherwise the running
// panorama is the base and receives the won pixels. frame and frame_mask are replaced by their
// warped versions, which the callers go on using.
void ElasticBlenderBase::LocalWarpAndBlend(cv::Mat& frame, const cv::Rect& roi, cv::Mat& frame_mask,
                                           cv::Mat& seam_mask, cv::Mat& flow_x, cv::Mat& flow_y,
                                           cv::InputArray base, cv::InputArray base_mask) {
  const bool base_form = !base.empty() && !base_mask.empty() && base.size() == frame.size() &&
                         base_mask.size() == frame.size();
  cv::Mat base_img, base_m;
  int m_pano = 0, m_frame = 0;
  if (base_form) {
    base_img = base.getMat();
    base_m = base_mask.getMat();
  } else {
    base_img = pano_image_;
    base_m = pano_mask_;
    if (wraps_around_) {
      // For a frame that spans the turn, both images are rolled by half, so their open ends meet
      // in the middle and the seam search sees them as neighbours. The flow was computed in the
      // same rolled order.
      m_pano = pano_mask_.cols / 2;
      base_img = ebbRoll(pano_image_, m_pano);
      base_m = ebbRoll(pano_mask_, m_pano);
      m_frame = frame_mask.cols / 2;
      frame_mask = ebbRoll(frame_mask, m_frame);
      frame = ebbRoll(frame, m_frame);
    }
  }
  const bool warp = !flow_x.empty() && !flow_y.empty();
  if (warp) {
    // The mask is filled with 0 beyond its edge while the image is reflected. Reflected pixels
    // therefore give smooth values for interpolation but never count as covered.
    cv::remap(frame_mask, frame_mask, flow_x, flow_y, cv::INTER_LINEAR, cv::BORDER_CONSTANT, 0);
    if (base_form)
      tbb::parallel_for(0, frame_mask.rows, [&](int r) {
        uchar* q = frame_mask.ptr<uchar>(r);
        const bool all = r < 15 || r > frame_mask.rows - 15;
        // Clears a rim of about 15 pixels in the line view, where the warp may have pulled in
        // pixels from outside.
        for (int c = 0; c < frame_mask.cols; ++c)
          if (all || c < 15 || c > frame_mask.cols - 15) q[c] = 0;
      });
    cv::Mat warped;
    cv::remap(frame, warped, flow_x, flow_y, cv::INTER_LINEAR, cv::BORDER_REFLECT);
    frame = warped;
  }
  // A wrapped box spans the whole panorama, so the two rolls keep the frame
  // over its own columns.
  const cv::Point frame_corner(roi.x, roi.y);
  std::vector<cv::UMat> imgs(2), masks(2);
  std::vector<cv::Point> corners(2);
  const cv::Mat* srcs[2] = {&base_img, &frame};
  const cv::Mat* msks[2] = {&base_m, &frame_mask};
  const cv::Point cs[2] = {cv::Point(0, 0), frame_corner};
  const double s = local_seam_scale_;
  for (int k = 0; k < 2; ++k) {
    cv::Mat im = *srcs[k];
    if (im.channels() == 4) cv::cvtColor(im, im, cv::COLOR_BGRA2BGR);
    cv::Mat f;
    im.convertTo(f, CV_32F);
    // The search runs on a reduced image, at a quarter of the size when the scale is 0.25, to save
    // time. The corners are scaled alike below so the two images still line up.
    cv::resize(f, f, cv::Size(), s, s, cv::INTER_AREA);
    if (IsFullSphere()) cv::boxFilter(f, f, -1, cv::Size(5, 5));
    f.copyTo(imgs[k]);
    cv::Mat ms;
    cv::resize(*msks[k], ms, f.size(), 0, 0, cv::INTER_AREA);
    ms.copyTo(masks[k]);
    corners[k] = cv::Point(static_cast<int>(std::nearbyint(cs[k].x * s)), static_cast<int>(std::nearbyint(cs[k].y * s)));
  }
  if (seam_finder_) seam_finder_->find(imgs, corners, masks);
  cv::Mat fm = masks[1].getMat(cv::ACCESS_READ), rs;
  cv::resize(fm, rs, frame_mask.size(), 0, 0, cv::INTER_LINEAR_EXACT);
  // The enlarged seam mask is limited to the frame's own cover, which also brings it back to the
  // mask's value of 1.
  cv::bitwise_and(rs, frame_mask, seam_mask);
  if (!base_form && feed_count_ < num_images_) {
    if (wraps_around_ && m_frame > 0) {
      // Rolling by the remaining columns undoes the first roll before the pixels are copied into
      // the unrolled panorama.
      const int back = frame_mask.cols - m_frame;
      frame_mask = ebbRoll(frame_mask, back);
      frame = ebbRoll(frame, back);
      seam_mask = ebbRoll(seam_mask, back);
    }
    frame.copyTo(pano_image_(roi), seam_mask);
    cv::Mat pm = pano_mask_(roi);
    cv::bitwise_or(pm, seam_mask, pm);
  }
}

// Collects pairs of matching points in the overlap of frame and panorama. Dense flow is computed
// in both directions on grey images and then read on a grid; a grid point is kept if it passes the
// tests at the end. The pairs are appended in coordinates of the box, or of the rolled box when
// wraps_around_ gets set here. No pairs is a valid result, and the frame is then placed by its
// rotation alone.
void ElasticBlenderBase::GetFlowPoints2(const cv::Mat& frame_img, const cv::Mat& pano_img, const cv::Mat& overlap,
                                        const cv::Rect&, std::vector<cv::Point2f>& frame_pts,
                                        std::vector<cv::Point2f>& pano_pts, cv::InputArray frame_guide,
                                        cv::InputArray pano_guide) {
  // The line view has no marker of its own; it is recognised by the image size.
  const bool line_space = pano_img.cols == line_map_size_.width && pano_img.rows == line_map_size_.height;
  int x0 = 100000, x1 = -1, y0 = 100000, y1 = -1;
  for (int r = 0; r < overlap.rows; ++r) {
    const uchar* p = overlap.ptr<uchar>(r);
    for (int c = 0; c < overlap.cols; ++c)
      if (p[c] >= 2) {
        x0 = std::min(x0, c);
        x1 = std::max(x1, c);
        y0 = std::min(y0, r);
        y1 = std::max(y1, r);
      }
  }
  // An overlap less than about 20 pixels wide or high gives no usable flow.
  if (x1 < 0 || x1 - x0 < 20 || y1 - y0 < 20) return;
  cv::Rect region(x0, y0, x1 - x0 + 1, y1 - y0 + 1);
  if (!line_space) {
    // An overlap that touches the last column of the panorama continues at column 0, so the whole
    // width is used and the frame is treated as closed.
    if (x1 + 1 == pano_w_) {
      wraps_around_ = true;
      region = cv::Rect(0, y0, frame_img.cols, y1 - y0 + 1);
    } else if (StoredMode() == 1025 && frame_img.cols == pano_w_) {
      wraps_around_ = true;
      region = cv::Rect(0, y0, pano_w_, y1 - y0 + 1);
    }
  }
  cv::Mat pc = pano_img(region).clone(), fc = frame_img(region).clone();
  // NV12 frames were converted before they came here, so their working images are BGR.
  const vxc::ePixelFormat from = pixel_format_ == vxc::NV12 ? vxc::BGR24 : pixel_format_;
  for (cv::Mat* m : {&pc, &fc}) {
    if (m->channels() > 1) {
      cv::Mat g;
      const vxc::aError e = vxc::ConvertImageFormat(*m, from, vxc::GRAY, g, false, color_range_, yuv_enc_);
      if (e.code_ != vxc::kOk) {
        ebbStepError("GetFlowPoints2", e);
        return;
      }
      *m = g;
    }
  }
  if (wraps_around_) {
    pc = ebbRoll(pc, pc.cols / 2);
    fc = ebbRoll(fc, fc.cols / 2);
  }
  cv::blur(pc, pc, cv::Size(2, 2));
  cv::blur(fc, fc, cv::Size(2, 2));
  cv::Mat fwd = cv::Mat::zeros(pc.size(), CV_32FC2), bwd = cv::Mat::zeros(pc.size(), CV_32FC2);
  cv::Point2f shift(0.f, 0.f);
  if (!line_space && rough_rotations_) {
    RsEstimator est(0, 0.f, 0.f, 0.f);
    // While the rotations are rough, the offset can be too large for the flow. A common shift is
    // estimated from keypoints first and added to the frame points at the end.
    est.TransByKpts(pc, fc, shift, 2, 1.0, true, true);
  }
  if (line_space && frame_guide.size() == overlap.size() && pano_guide.size() == overlap.size() && fds_flow_) {
    const cv::Mat fg = frame_guide.getMat()(region), pg = pano_guide.getMat()(region);
    fds_flow_->calc(pc, fc, fwd, std::vector<cv::Mat>{pg, fg});
    fds_flow_->calc(fc, pc, bwd, std::vector<cv::Mat>{fg, pg});
  } else if (num_images_ == 5 && fds_flow_) {
    cv::Mat wgt;
    cv::Mat ov = overlap(region);
    // Turns the overlap count into a weight: 2 becomes 255, while 1 and 0 saturate to 0. The flow
    // then looks only at pixels that both images cover.
    ov.convertTo(wgt, CV_8U, 255.0, -255.0);
    fds_flow_->calc(pc, fc, fwd, std::vector<cv::Mat>{wgt, wgt});
    fds_flow_->calc(fc, pc, bwd, std::vector<cv::Mat>{wgt, wgt});
  } else if (dis_flow_) {
    dis_flow_->calc(pc, fc, fwd);
    dis_flow_->calc(fc, pc, bwd);
  }
  cv::Mat back = bwd.clone();
  CommonUtils::FlowMap(fwd, back, cv::Point2f(0.f, 0.f));
  // Going forward and back should end at the start, so the sum of both flows is near 0 where the
  // match is good.
  cv::Mat cons = fwd + back;
  int step = flow_grid_step_, margin = erode_radius_;
  float limit = 50.f;
  cv::Mat texture;
  if (IsFullSphere()) {
    limit = 100.f;
    const int fcnt = feed_count_, mode = StoredMode();
    // These are the feed positions that LineViewOf handles, the level ring and, for 25 frames, the
    // last frame.
    const bool window = (num_images_ == 18 && fcnt >= 8 && fcnt <= 12) ||
                        (num_images_ == 25 && ((fcnt >= 10 && fcnt <= 16) || (fcnt == 24 && mode == 1025))) ||
                        (num_images_ == 26 && fcnt >= 10 && fcnt <= 17);
    if (window) {
      // A quarter-size edge image tells where there is enough detail for a reliable match; grid
      // points on flat areas are skipped later.
      cv::resize(fc, texture, cv::Size(), 0.25, 0.25, cv::INTER_LINEAR);
      cv::Laplacian(texture, texture, -1, 1);
      cv::dilate(texture, texture, cv::Mat::ones(3, 3, CV_8U));
      if (mode == 1018 || mode == 1025 || mode == 1026) {
        cv::Mat col;
        cv::resize(frame_img(region), col, cv::Size(), 0.25, 0.25, cv::INTER_LINEAR);
        cv::Mat bright, hsv, keep;
        if (col.channels() == 4)
          cv::inRange(col, cv::Scalar(180, 180, 180, 0), cv::Scalar(255, 255, 255, 255), bright);
        else
          cv::inRange(col, cv::Scalar(180, 180, 180), cv::Scalar(255, 255, 255), bright);
        cv::Mat c3 = col;
        if (col.channels() == 4) cv::cvtColor(col, c3, cv::COLOR_BGRA2BGR);
        cv::cvtColor(c3, hsv, pixel_format_ == vxc::RGB24 ? cv::COLOR_RGB2HSV : cv::COLOR_BGR2HSV);
        // Bright areas with weak colour lose their texture value, so no points are taken there
        // even if they show edges.
        cv::inRange(hsv, cv::Scalar(0, 0, 180), cv::Scalar(128, mode == 1025 ? 160 : 128, 255), keep);
        cv::bitwise_or(bright, keep, keep);
        cv::erode(keep, keep, cv::Mat::ones(3, 3, CV_8U));
        if (keep.size() == texture.size()) texture.setTo(0, keep);
        if (mode == 1025) cv::dilate(texture, texture, cv::Mat::ones(3, 3, CV_8U));
      }
    }
    if (num_images_ == 25 && ((fcnt >= 10 && fcnt <= 16) || fcnt == 24)) {
      margin = static_cast<int>(erode_radius_ * 0.5);
      bool dense = texture.empty();
      if (!texture.empty()) {
        cv::Mat cov, tex;
        cv::resize(overlap(region), cov, texture.size(), 0, 0, cv::INTER_LINEAR);
        cv::threshold(cov, cov, 1, 1, cv::THRESH_BINARY);
        cv::threshold(texture, tex, 7, 8, cv::THRESH_BINARY);
        // cov is 0 or 1 and tex is 0 or 8, so the sum over 8 counts textured pixels in the
        // overlap. If they make up less than half of the region, the grid is set twice as fine to
        // find enough points.
        const double ratio = cv::sum(cov.mul(tex))[0] / 8.0 / static_cast<double>(texture.total());
        dense = ratio < 0.5;
      }
      if (dense) step = static_cast<int>(flow_grid_step_ * 0.5);
    }
  }
  // Halving a step of 1 gives 0, with which the loops below would not advance.
  step = std::max(1, step);
  const int W = pc.cols, H = pc.rows;
  for (int y = margin; y < H - margin; y += step) {
    for (int x = margin; x < W - margin; x += step) {
      if (!texture.empty()) {
        const int ty = std::min(y / 4, texture.rows - 1), tx = std::min(x / 4, texture.cols - 1);
        if (texture.at<uchar>(ty, tx) < 8) continue;
      }
      const cv::Vec2f f = fwd.at<cv::Vec2f>(y, x);
      if (std::fabs(f[0]) > limit || std::fabs(f[1]) > limit) continue;
      const float px = x + f[0], py = y + f[1];
      if (!(px >= 0 && px < W && py >= 0 && py < H)) continue;
      // Uncovered pixels are black in both images, so a grey value of 0 at either end of the match
      // rules it out. This drops truly black pixels as well.
      if (!fc.at<uchar>(y, x) || !pc.at<uchar>(y, x)) continue;
      if (!fc.at<uchar>(static_cast<int>(py), static_cast<int>(px)) ||
          !pc.at<uchar>(static_cast<int>(py), static_cast<int>(px)))
        continue;
      const cv::Vec2f k = cons.at<cv::Vec2f>(y, x);
      // The limit is a squared length: a round trip that misses by more than 2 pixels is dropped.
      if (k[0] * k[0] + k[1] * k[1] > 4.f) continue;
      frame_pts.emplace_back(px + region.x + shift.x, py + region.y + shift.y);
      pano_pts.emplace_back(static_cast<float>(x + region.x), static_cast<float>(y + region.y));
    }
  }
}

// Turns point pairs into a smooth warp for the whole box. With too few pairs it falls back on
// points kept from earlier splines that lie in this box, so the frame follows its neighbours. If
// even those are too few, the maps stay as they came in; Feed passes them empty and takes that as
// no warp.
void ElasticBlenderBase::CalcuFlowMaps(std::vector<cv::Point2f>& frame_pts, std::vector<cv::Point2f>& pano_pts,
                                       const cv::Rect& roi, const cv::Mat& mask, cv::Mat& map_x, cv::Mat& map_y) {
  cv::Point2f offset(static_cast<float>(roi.x), static_cast<float>(roi.y));
  // The smoothing grows with the box area: 400 x 300 gives 1200.
  const double lambda = roi.height * (roi.width * 0.01);
  const bool stiff = num_images_ == 18 || num_images_ == 25 || num_images_ == 26 || num_images_ == 5 ||
                     fixed_angles_.load();
  const double reg = stiff ? 3.0 : 1.0;
  const int grid = stiff ? 2 : 10;
  auto fit = [&](cv::Point2f off) {
    if (map_x.rows != roi.height || map_x.cols != roi.width || map_x.type() != CV_32FC1)
      map_x.create(roi.height, roi.width, CV_32FC1);
    if (map_y.rows != roi.height || map_y.cols != roi.width || map_y.type() != CV_32FC1)
      map_y.create(roi.height, roi.width, CV_32FC1);
    CommonUtils::ThinPlateSpline(frame_pts, pano_pts, map_x, map_y, lambda, tps_points1_, tps_points2_, off, reg,
                                 grid, 16, cv::noArray());
  };
  if (frame_pts.size() >= 16 && pano_pts.size() >= 16) {
    cv::Point2f off = offset;
    if (wraps_around_) off.x = -1.f;
    fit(off);
    if (frame_pts.size() >= 15) return;
  }
  // The rolled coordinates of a closed frame do not fit the kept points, so it gets no second
  // attempt.
  if (wraps_around_) return;
  std::vector<cv::Point2f>().swap(frame_pts);
  std::vector<cv::Point2f>().swap(pano_pts);
  for (size_t k = 0; k < tps_points1_.size() && k < tps_points2_.size(); ++k) {
    // The kept points are in panorama coordinates and are moved into the box. Both ends must lie
    // inside it, and the first one on a covered pixel.
    const cv::Point2f p = tps_points1_[k] - offset, q = tps_points2_[k] - offset;
    auto inside = [&](const cv::Point2f& a) { return a.x >= 0 && a.x < roi.width && a.y >= 0 && a.y < roi.height; };
    if (!inside(p) || !inside(q)) continue;
    if (!mask.empty() && !mask.at<uchar>(static_cast<int>(p.y), static_cast<int>(p.x))) continue;
    frame_pts.push_back(p);
    pano_pts.push_back(q);
  }
  if (frame_pts.size() >= 4 && pano_pts.size() >= 4) fit(offset);
}

// Adds one frame to the working panorama and stores its rendered image, mask and corner in the
// current slot. The frame is warped, matched to the panorama, bent by a spline, rendered at output
// scale and then separated by a seam. Rendering and mask storing use feed_count_ as slot, so it
// moves on only in complete. Returns kEagain while frames are still expected and success with the
// last one. A cancel returns before the count moves.
vxc::aError ElasticBlenderBase::Feed(const cv::Mat& src, const cv::Mat& map_x, const cv::Mat& map_y,
                                     const cv::Rect& roi, cv::InputArray mask, const cv::Size& size) {
  const auto t0 = std::chrono::steady_clock::now();
  if (feed_count_ >= num_images_) {
    const vxc::aError e = ebbErr(vxc::kException, "inputted images number for feed error");
    ebbFeedError(__LINE__, e);
    return e;
  }
  if (!global_map_ready_) {
    const vxc::aError e = ComputeGlobalMap();
    if (e.code_ != vxc::kOk) {
      ebbFeedError(__LINE__, e);
      return e;
    }
  }
  const int p = feed_count_;
  if (static_cast<int>(images_.size()) < num_images_) {
    images_.resize(num_images_);
    masks_.resize(num_images_);
    corners_.resize(num_images_);
  }
  wraps_around_ = false;
  fed_rois_.push_back(roi);
  corners_[p] = cv::Point(static_cast<int>(roi.x * output_scale_), static_cast<int>(roi.y * output_scale_));
  cv::Mat frame_mask;
  if (mask.size() == map_x.size())
    frame_mask = mask.getMat().clone();
  else
    CommonUtils::CalcMaskUseMap(frame_mask, map_x, map_y, src.cols, src.rows);
  cv::Mat warped;
  if (pixel_format_ == vxc::NV12) {
    cv::Mat nv;
    RemapNV12(src, nv, map_x, map_y, cv::Scalar());
    vxc::ConvertImageFormat(nv, vxc::NV12, vxc::BGR24, warped, false, color_range_, yuv_enc_);
  } else {
    cv::remap(src, warped, map_x, map_y, cv::INTER_LINEAR, cv::BORDER_REFLECT);
    // Raw input: the warped 16-bit frame through the tone curve to 8 bits.
    if (raw_input_) vxc::isp::UseCurve<unsigned char>(warped, warped, CV_8UC3, curve_lut_);
  }
  // Pixels outside the mask are black, which GetFlowPoints2 uses to tell them from covered ones.
  cv::Mat masked = cv::Mat::zeros(map_x.rows, map_y.cols, warped.type());
  warped.copyTo(masked, frame_mask);
  if (CancelRequested()) return ebbCanceled("Feed");
  cv::Mat overlap;
  // 0 is empty, 1 is covered by either the panorama or the frame, 2 by both.
  cv::add(pano_mask_(roi), frame_mask, overlap);
  auto render = [&](const cv::Mat& mx, const cv::Mat& my) {
    if (pixel_format_ == vxc::NV12)
      SetGlobalImageNV12(src, mx, my, size, images_[p]);
    else
      SetGlobalImage(src, mx, my, size, images_[p]);
  };
  auto complete = [&](bool with_progress) {
    ++feed_count_;
    if (with_progress) {
      progress_ += 0.435f / static_cast<float>(num_images_);
      ReportProgress();
    }
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - t0);
    const float ms = static_cast<float>(static_cast<double>(ns.count() / 1000) / 1000.0);
    std::atomic<float>& total = ebbFeedTotal();
    float old = total.load();
    // A failed exchange reloads old and tries again. After success old holds the sum before this
    // frame, so old + ms below is the new total.
    while (!total.compare_exchange_weak(old, old + ms)) {
    }
    std::ostringstream s;
    s << "*******" << feed_count_ << "Feed cur: " << ms << ", seg : " << (old + ms) / feed_count_;
    ebbLog("Feed", crv::kInfo, s.str());
    if (p == 0) return ebbErr(vxc::kEagain, "");
    return feed_count_ < num_images_ ? ebbErr(vxc::kEagain, "") : ebbOk();
  };
  // The first frame has nothing to match. It is placed by its rotation and forms the base for the
  // others; the panorama is still black, so adding equals copying.
  if (p == 0) {
    render(map_x, map_y);
    masks_[0] = frame_mask.clone();
    if (graph_cut_seam_) {
      // The graph cut mode keeps masks at output size with 0 and 255, the other mode at plane size
      // with 0 and 1. Later frames follow the same rule.
      cv::resize(masks_[0], masks_[0], size, 0, 0, cv::INTER_LINEAR);
      cv::threshold(masks_[0], masks_[0], 0, 255, cv::THRESH_BINARY);
    }
    cv::Mat pv = pano_image_(roi);
    cv::add(pv, masked, pv);
    overlap.copyTo(pano_mask_(roi));
    return complete(false);
  }
  {
    int a = 0;
    float from = 0.f, to = 0.f;
    if (LineViewOf(p, a, from, to)) {
      FeedLineView(src, map_x, map_y, roi, size, frame_mask, masked);
      return complete(true);
    }
  }
  std::vector<cv::Point2f> frame_pts, pano_pts;
  cv::Mat pano_view = pano_image_(roi);
  if (!IsolateImages(overlap, warped, pano_view))
    GetFlowPoints2(masked, pano_view, overlap, roi, frame_pts, pano_pts, cv::noArray(), cv::noArray());
  if (CancelRequested()) return ebbCanceled("Feed");
  cv::Mat flow_x, flow_y;
  CalcuFlowMaps(frame_pts, pano_pts, roi, frame_mask, flow_x, flow_y);
  if (CancelRequested()) return ebbCanceled("Feed");
  if (!flow_x.empty() && !flow_y.empty()) {
    cv::Mat rx, ry;
    if (!wraps_around_) {
      // The flow is worked into the lookup tables and not into the picture, so the final image is
      // still interpolated once from the source.
      cv::remap(map_x, rx, flow_x, flow_y, cv::INTER_CUBIC, cv::BORDER_REFLECT);
      cv::remap(map_y, ry, flow_x, flow_y, cv::INTER_CUBIC, cv::BORDER_REFLECT);
    } else {
      const int h = map_x.cols / 2;
      // The flow belongs to the rolled frame, so the tables are rolled for the warp and rolled
      // back. The box width is even, which makes two rolls by half an exact round trip.
      cv::Mat ax = ebbRoll(map_x, h), ay = ebbRoll(map_y, h);
      cv::remap(ax, ax, flow_x, flow_y, cv::INTER_LINEAR, cv::BORDER_CONSTANT, 0);
      cv::remap(ay, ay, flow_x, flow_y, cv::INTER_LINEAR, cv::BORDER_REFLECT);
      rx = ebbRoll(ax, h);
      ry = ebbRoll(ay, h);
    }
    render(rx, ry);
  } else {
    render(map_x, map_y);
  }
  if (CancelRequested()) return ebbCanceled("Feed");
  cv::Mat seam_mask;
  LocalWarpAndBlend(warped, roi, frame_mask, seam_mask, flow_x, flow_y, cv::noArray(), cv::noArray());
  if (graph_cut_seam_)
    SetGlobalMask(frame_mask, seam_mask, size);
  else
    SetGlobalMaskSeam(frame_mask, seam_mask);
  if (CancelRequested()) return ebbCanceled("Feed");
  return complete(true);
}

// Joins the fed frames: conversion to three channels, final seams, colour compensation, then the
// blender. Needs the full number of frames. The seams and gains work on copies, so it can be
// called again on the same frames, also after a failure or a cancel.
vxc::aError ElasticBlenderBase::Blend(cv::Mat& pano, cv::Mat& pano_mask, bool) {
  if (feed_count_ != num_images_) {
    std::ostringstream s;
    s << "wrong images number: current number is " << feed_count_ << " , required number is " << num_images_;
    ebbLog("Blend", crv::kError, s.str());
    return ebbErr(vxc::kException, "wrong images number for blend");
  }
  progress_ = std::max(0.85f, progress_);
  ReportProgress();
  if (pixel_format_ != vxc::BGR24) {
    tbb::parallel_for(0, num_images_, [&](int i) {
      cv::Mat& im = images_[i];
      // The converted image replaces the stored one, so a second call finds three channels and
      // skips this step. With reduce_memory_ the frames stay in NV12.
      if (!reduce_memory_ && im.channels() == 1) {
        cv::Mat bgr;
        vxc::ConvertImageFormat(im, pixel_format_, vxc::BGR24, bgr, false, color_range_, yuv_enc_);
        im = bgr;
      }
      if (im.channels() == 4) cv::cvtColor(im, im, cv::COLOR_BGRA2BGR);
    });
  }
  // The work scales are divided from their undivided values on every call,
  // so that a Blend after a failed one does not shrink them further. The
  // compensation starts from Reset's value and, after a finished Blend,
  // from the construction value.
  seam_scale_ = 0.375 / output_scale_;
  compensator_param_ = compensator_undivided_ / output_scale_;
  sizes_.resize(num_images_);
  const bool nv12_sizes = reduce_memory_ && !images_.empty() && images_[0].channels() == 1;
  tbb::parallel_for(0, num_images_, [&](int i) {
    // An NV12 image has half as many rows again for colour, which do not count towards the
    // picture's height.
    sizes_[i] = nv12_sizes ? cv::Size(images_[i].cols, images_[i].rows * 2 / 3) : images_[i].size();
  });
  if (IsFullSphere()) {
    // In a full sphere the widest frame is taken as the panorama's width.
    for (const cv::Size& s : sizes_) pano_width_ = std::max(pano_width_, s.width);
    if (pano_width_ & 1) {
      ebbLog("Blend", crv::kError, "wrong output size: 2:1 pano width should be even");
      return ebbErr(vxc::kException, "wrong output size: 2:1 pano width should be even");
    }
  }
  // Comes after the conversion, which should last, and before the seams, whose changes should not.
  const EbbFedFrames fed(images_, masks_, num_images_);
  vxc::aError e = graph_cut_seam_ ? GraphCutSeamFinder(seam_scale_) : RefineStaticSeam();
  if (e.code_ != vxc::kOk) {
    ebbStepError("Blend", e);
    return e;
  }
  if (cancel_.load()) return ebbCanceled("Blend");
  e = MLPCompensator(compensator_param_);
  if (e.code_ != vxc::kOk) {
    ebbStepError("Blend", e);
    return e;
  }
  if (cancel_.load()) return ebbCanceled("Blend");
  switch (stitch_blender_) {
    case StitchBlender::Template: e = TemplateBlender(pano, pano_mask); break;
    case StitchBlender::Pyramid: e = MultiBlender(pano, pano_mask, 5); break;
    case StitchBlender::BlenderCV: e = BlenderCV(pano, pano_mask, BlenderMethod::MultiBand); break;
    default: return ebbErr(vxc::kUnsupport, "unsupport StitchBlender");
  }
  if (e.code_ != vxc::kOk) {
    ebbStepError("Blend", e);
    return e;
  }
  if (raw_input_ && raw_info_) ApplyRawGains(pano);
  seam_scale_ = 0.375;
  compensator_param_ = 0.16;
  compensator_undivided_ = 0.16;
  local_seam_scale_ = 0.1;
  progress_ = 1.f;
  ReportProgress();
  return ebbOk();
}

// Applies the sensor's channel gains to the blended 16-bit panorama. The factor also stretches the
// range between black and white level to the full range: gain 1.5 with white 4095 and black 64
// gives 1.5 * 4095 / 4031 = 1.524. Products above the white level are cut to it. The white level
// must lie above the black level.
void ElasticBlenderBase::ApplyRawGains(cv::Mat& pano) const {
  if (!raw_info_) return;
  if (pano.type() != CV_16UC3) {
    ebbLog("Blend", crv::kWarning, "raw gains need a 16-bit three-channel panorama; left as blended");
    return;
  }
  const RawLevels& raw = *raw_info_;
  const uint32_t code = vxc::isp::FilterCodeFromRawType(raw.raw_type);
  float factor[3];
  for (uint32_t c = 0; c < 3; ++c) {
    float black = 0.f;
    for (int pos = 0; pos < 4; ++pos) {
      // The code holds two bits for each of the four filter positions, naming the channel there.
      // The first position of a channel supplies its black level.
      if (((code >> (2 * pos)) & 3U) == c) {
        black = raw.black[pos];
        break;
      }
    }
    const float span = static_cast<float>(static_cast<uint16_t>(static_cast<int>(raw.white - black)));
    factor[c] = raw.gains[c] * raw.white / span;
  }
  const float white = raw.white;
  tbb::parallel_for(0, pano.rows, [&](int r) {
    uint16_t* px = pano.ptr<uint16_t>(r);
    for (int i = 0; i < pano.cols * 3; ++i) {
      px[i] = cv::saturate_cast<uint16_t>(std::min(static_cast<float>(px[i]) * factor[i % 3], white));
    }
  });
}

// Finds where pixels of a frame, taken at a given pan, tilt and roll, appear in the panorama. The
// pixel goes through the camera onto the sphere plane, from there to degrees, and through two
// tables from degrees to a column and a row. Given maps are only taken over while the core has
// none, and they are then kept for later calls.
std::vector<cv::Point> ElasticBlenderBase::ImgPoints2PanoPoints(std::vector<cv::Point>& points, float pan,
                                                                float tilt, float roll, float fov,
                                                                cv::InputArray pan_map, cv::InputArray tilt_map) {
  std::vector<cv::Point> out;
  if (pan_angle_map_.empty() || tilt_angle_map_.empty()) {
    if (pan_map.kind() != cv::_InputArray::MAT || tilt_map.kind() != cv::_InputArray::MAT) {
      ebbLog("ImgPoints2PanoPoints", crv::kError, "angle map not created ...");
      return out;
    }
    pan_angle_map_ = pan_map.getMat();
    tilt_angle_map_ = tilt_map.getMat();
  }
  if (pan_angle_map_.empty() || tilt_angle_map_.empty() || pan_angle_map_.type() != CV_32FC1 ||
      tilt_angle_map_.type() != CV_32FC1) {
    ebbLog("ImgPoints2PanoPoints", crv::kError, "angle map not created ...");
    return out;
  }
  cv::Mat K;
  // A positive field of view describes a camera of its own, computed as in SetTVKFov; otherwise
  // the first stitched camera is used.
  if (fov > 0.f) {
    const float t = static_cast<float>(std::tan(fov * CV_PI / 360.0));
    const float f = static_cast<float>(std::max(input_w_, input_h_) / 2) / t;
    K = (cv::Mat_<float>(3, 3) << f, 0.f, static_cast<float>(input_w_ / 2), 0.f, f, static_cast<float>(input_h_ / 2),
         0.f, 0.f, 1.f);
  } else {
    if (k_mats_.empty() || k_mats_[0].empty()) {
      ebbLog("ImgPoints2PanoPoints", crv::kError, "camera parameter not created ...");
      return out;
    }
    K = k_mats_[0];
  }
  std::vector<float> xs, ys, us, vs;
  for (const cv::Point& p : points) {
    xs.push_back(static_cast<float>(p.x));
    ys.push_back(static_cast<float>(p.y));
  }
  const cv::Mat R = CommonUtils::AngleToRotation(tilt, pan, roll);
  CommonUtils::Persp2Spher(xs, ys, us, vs, R, K);
  const float umin = sphere_range_[0], vmin = sphere_range_[2];
  const float sx = 360.f / (sphere_range_[1] - sphere_range_[0]);
  const float sy = 180.f / (sphere_range_[3] - sphere_range_[2]);
  // The tables hold the column for each whole degree of pan and the row for each whole degree of
  // tilt. They are read off the first row and first column of the maps and kept until the maps are
  // cropped anew.
  if (pan_lut_.empty() || tilt_lut_.empty()) {
    const int W = pan_angle_map_.cols, H = tilt_angle_map_.rows;
    pan_lut_.assign(361, 0.f);
    tilt_lut_.assign(181, 0.f);
    // Angles outside [-180, 180] and [-90, 90] are clamped so that no table
    // index leaves the tables.
    auto panAt = [&](int j) { return std::min(180.f, std::max(-180.f, pan_angle_map_.at<float>(0, j))) + 180.f; };
    auto tiltAt = [&](int j) { return 90.f - std::min(90.f, std::max(-90.f, tilt_angle_map_.at<float>(j, 0))); };
    const int p0 = std::min(361, static_cast<int>(panAt(0)));
    // Degrees before the first column point to column 0, those after the last to the last column,
    // so points outside a partial panorama land on its edge.
    for (int k = 0; k < p0; ++k) pan_lut_[k] = 0.f;
    for (int k = std::max(0, static_cast<int>(panAt(W - 1) + 1.f)); k <= 360; ++k) pan_lut_[k] = static_cast<float>(W - 1);
    const int t0 = std::min(181, static_cast<int>(tiltAt(0)));
    for (int k = 0; k < t0; ++k) tilt_lut_[k] = 0.f;
    for (int k = std::max(0, static_cast<int>(tiltAt(H - 1) + 1.f)); k <= 180; ++k) tilt_lut_[k] = static_cast<float>(H - 1);
    for (int j = 0; j + 1 < W; ++j) {
      const float a = panAt(j), b = panAt(j + 1);
      const int ib = static_cast<int>(b);
      // When a whole degree lies between two columns, its place is interpolated: 9.6 at column 50
      // and 10.2 at column 51 put degree 10 at 50.67. One entry is set per pair, so neighbouring
      // columns must be less than a degree apart.
      if (static_cast<int>(a) != ib && ib >= 0 && ib <= 360 && b != a) pan_lut_[ib] = j + (ib - a) / (b - a);
    }
    for (int j = 0; j + 1 < H; ++j) {
      const float a = tiltAt(j), b = tiltAt(j + 1);
      const int ib = static_cast<int>(b);
      if (static_cast<int>(a) != ib && ib >= 0 && ib <= 180 && b != a) tilt_lut_[ib] = j + (ib - a) / (b - a);
    }
  }
  // Each point reads the table entries at trunc of its angle and the one
  // after; an angle whose trunc stays inside the table (just below 0
  // included, which extrapolates from the first interval) is used as it is.
  // Rays past the table ends (straight down, the far side) and angles of no
  // number are brought back to the nearest end interval.
  auto tableAngle = [](float a, float last) {
    return a > -1.f && a < last ? a : std::min(last - 0.001f, std::max(0.f, a));
  };
  for (size_t i = 0; i < us.size(); ++i) {
    const float U = tableAngle((us[i] - umin) * sx, 360.f);
    const float V = tableAngle((vs[i] - vmin) * sy, 180.f);
    const int iu = static_cast<int>(U), iv = static_cast<int>(V);
    // Mixes the two neighbouring entries: 10.25 degrees takes three quarters of entry 10 and one
    // quarter of entry 11. The following 0.5 rounds to the nearest pixel.
    const float x = pan_lut_[iu] * (iu + 1 - U) + pan_lut_[iu + 1] * (U - iu);
    const float y = tilt_lut_[iv] * (iv + 1 - V) + tilt_lut_[iv + 1] * (V - iv);
    out.emplace_back(static_cast<int>(x + 0.5f), static_cast<int>(y + 0.5f));
  }
  return out;
}

}  // namespace elasticflow
}  // namespace vxc

namespace vxc {
namespace elasticflow {

// Makes the small grey image used for refining rotations. The scale is at least 0.1, and images
// are shrunk but not enlarged. Returns false only when the format conversion fails, with the cause
// in error.
bool ElasticBlenderBase::RefineGray(const cv::Mat& src, float scale, bool is_gray, cv::Mat& gray,
                                    vxc::aError& error) {
  float s = std::max(scale, 0.1f);
  if (StoredMode() == 1025) s = std::max(s, 0.25f);
  if (is_gray) {
    if (s < 1.f)
      cv::resize(src, gray, cv::Size(), s, s, cv::INTER_LINEAR);
    else
      src.copyTo(gray);
    return true;
  }
  if (pixel_format_ == vxc::NV12) {
    // The upper two thirds of an NV12 image already are its grey image.
    const cv::Mat luma = src.rowRange(0, 2 * src.rows / 3);
    if (s < 1.f)
      cv::resize(luma, gray, cv::Size(), s, s, cv::INTER_LINEAR);
    else
      gray = luma.clone();
    // The clone detaches the grey image from the caller's frame, which may be reused before the
    // solver runs.
    return true;
  }
  cv::Mat small;
  if (s < 1.f)
    cv::resize(src, small, cv::Size(), s, s, raw_input_ ? cv::INTER_AREA : cv::INTER_LINEAR);
  else
    small = src;
  error = vxc::ConvertImageFormat(small, pixel_format_, vxc::GRAY, gray, false, vxc::FULL_RANGE, vxc::BT601);
  return error.code_ == vxc::kOk;
}

// Passes layout, focal lengths and image scale to the estimator for both refinement paths. Grey
// frames 480 wide from an input of 1920 give a scale of 0.25, by which the estimator relates
// small-image positions to the full-size camera.
void ElasticBlenderBase::SetUpEstimator(RsEstimator& est, const cv::Size& gray_size) {
  est.layout_mode_ = StoredMode();
  est.num_focals_ = focal_rows_;
  est.focals_.assign(std::max(1, focal_rows_), focals_[0]);
  est.refine_focal_ = IsFullSphere();
  est.scale_ = cv::Point2f(std::min(1.f, std::max(0.01f, static_cast<float>(gray_size.width) / input_w_)),
                           std::min(1.f, std::max(0.01f, static_cast<float>(gray_size.height) / input_h_)));
  const float t = trim_ratio_9_;
  if (num_images_ == 9 && t >= 0.01f && t <= 0.49f) {
    // The twelve entries are the neighbouring pairs of a 3 x 3 grid. a and b give, as fractions of
    // x, y, width and height, the parts of the two frames that can show the same scene. The first
    // pair compares the right half of one frame with the left half of the other.
    const std::vector<std::vector<float>> a{
        {0.5f, 0, 0.5f, 1 - t}, {0, 0.5f - t, 1, 0.5f}, {0.5f, 0, 0.5f, 1 - t}, {0, 0.5f - t, 1, 0.5f},
        {0, 0.5f - t, 1, 0.5f}, {0, 0, 0.5f, 1},        {0, 0.5f, 1, 0.5f},     {0, 0, 0.5f, 1},
        {0, 0.5f, 1, 0.5f},     {0, 0.5f, 1, 0.5f},     {0.5f, 0, 0.5f, 1 - t}, {0.5f, 0, 0.5f, 1 - t}};
    const std::vector<std::vector<float>> b{
        {0, 0, 0.5f, 1 - t}, {0, 0, 1, 0.5f}, {0, 0, 0.5f, 1 - t}, {0, 0, 1, 0.5f}, {0, 0, 1, 0.5f},
        {0.5f, 0, 0.5f, 1},  {0, t, 1, 0.5f}, {0.5f, 0, 0.5f, 1},  {0, t, 1, 0.5f}, {0, t, 1, 0.5f},
        {0, 0, 0.5f, 1 - t}, {0, 0, 0.5f, 1 - t}};
    est.layout_9_.rects_a = a;
    est.layout_9_.rects_b = b;
  }
  // Matches are filtered through a homography where the frames overlap most
  // loosely: the full-sphere rings and the whole-frame grid.
  est.use_homography_ = IsFullSphere() || StoredMode() == 1009;
  est.estimate_passes_ = 1;
  est.wave_correct_ = wave_correct_;
}

// Takes over the refined focal lengths and rebuilds what depends on them. Partial panoramas keep
// their cameras. It has to run before ComputeGlobalMap, which reads both the camera matrices and
// the undistortion table.
void ElasticBlenderBase::UpdateCamerasFrom(const RsEstimator& est) {
  if (!IsFullSphere() || est.focals_.empty()) return;
  focals_ = est.focals_;
  auto kOf = [&](float f) { return cv::Mat((cv::Mat_<float>(3, 3) << f, 0.f, ppx_, 0.f, f, ppy_, 0.f, 0.f, 1.f)); };
  k_mats_.resize(num_images_);
  k_mats_[0] = kOf(focals_[0]);
  for (size_t i = 1; i < k_mats_.size(); ++i) k_mats_[i] = k_mats_[0];
  if (focals_.size() >= 2) {
    // The first capture of the level row in each layout: captures before it are tilted and use the
    // first focal length, the rest use the second.
    const int first_row = num_images_ == 18 ? 5 : num_images_ == 25 ? 7 : 8;
    for (int i = first_row; i < num_images_; ++i) k_mats_[i] = kOf(focals_[1]);
  }
  cv::Mat map2;
  cv::initUndistortRectifyMap(k_mats_[0], dist_coeffs_, cv::noArray(), k_mats_[0], cv::Size(input_w_, input_h_),
                              CV_32FC2, undistort_map_, map2);
}

// Collects the grey frames until the set is complete and then solves all rotations at once. Frames
// must come in capture order, the order of rotations_. Returns kEagain until the last frame. On
// success the global maps match the new rotations, so Feed can start directly. An empty frame
// drops what was collected.
vxc::aError ElasticBlenderBase::Feed4RefineRotation(const cv::Mat& src_image, float scale, bool is_gray) {
  if (src_image.empty()) {
    ebbLog("Feed4RefineRotation", crv::kError, "src_image is empty and the scaled_gray_srcs_ will be clear.");
    scaled_gray_srcs_.clear();
    return ebbErr(vxc::kEof, "src_image is empty when refine rotation");
  }
  if (focals_.empty() || static_cast<int>(k_mats_.size()) < num_images_)
    return ebbCheck("Feed4RefineRotation", "focals_.empty() || k_mats_.size() < num_images_", vxc::kUninited);
  if (static_cast<int>(scaled_gray_srcs_.size()) < num_images_) {
    cv::Mat gray;
    vxc::aError e;
    if (!RefineGray(src_image, scale, is_gray, gray, e)) {
      ebbStepError("Feed4RefineRotation", e);
      return e;
    }
    scaled_gray_srcs_.push_back(gray);
  }
  progress_ += 0.29f / static_cast<float>(num_images_);
  ReportProgress();
  const int stored = static_cast<int>(scaled_gray_srcs_.size());
  if (stored < num_images_) return ebbErr(vxc::kEagain, "");
  if (stored > num_images_) {
    std::ostringstream s;
    s << "inputted images number for refine rotation error: " << stored << ", need: " << num_images_;
    ebbLog("Feed4RefineRotation", crv::kError, s.str());
    return ebbErr(vxc::kException, "inputted images number for refine rotation error");
  }
  auto rotationCountError = [&]() {
    std::ostringstream s;
    s << "rotation number error: " << rotations_.size() << ", need: " << num_images_;
    ebbLog("Feed4RefineRotation", crv::kError, s.str());
    return ebbErr(vxc::kException, "rotation number error when refine rotation");
  };
  if (static_cast<int>(rotations_.size()) != num_images_) return rotationCountError();
  RsEstimator est(num_images_, focals_[0], ppx_, ppy_);
  SetUpEstimator(est, scaled_gray_srcs_[0].size());
  est.CalcRotation(scaled_gray_srcs_, rotations_, est.estimate_passes_, est.use_homography_, est.wave_correct_);
  if (static_cast<int>(rotations_.size()) != num_images_) return rotationCountError();
  UpdateCamerasFrom(est);
  scaled_gray_srcs_.clear();
  progress_ += 0.1f;
  ReportProgress();
  const vxc::aError e = ComputeGlobalMap();
  if (e.code_ != vxc::kOk) {
    crv::LLogMessage("elastic_blender_base", "Feed4RefineRotation", __LINE__, crv::kError)
        << "[" << kEbbFile << ":" << __LINE__ << "] -- vxc error : " << e;
    return e;
  }
  // Feed no longer needs the keypoint shift once the rotations are refined and the maps rebuilt.
  rough_rotations_ = false;
  return ebbOk();
}

// Does the same refinement frame by frame. The estimator lives on between the calls and takes in
// each grey image as it arrives, so the images need not be collected here. The frame size is
// checked strictly, with half as many rows again allowed for NV12.
vxc::aError ElasticBlenderBase::Feed4RefineRotationPro(const cv::Mat& src_image, float scale, bool is_gray) {
  auto fail = [&](int line, const vxc::aError& e) {
    crv::LLogMessage("elastic_blender_base", "Feed4RefineRotationPro", line, crv::kError)
        << "[" << kEbbFile << ":" << line << "] -- vxc error : " << e;
    return e;
  };
  if (src_image.empty())
    return fail(__LINE__,
                ebbErr(vxc::kEof, "src_image is empty when refine rotation, the scaled_gray_srcs_ will be clear"));
  const bool size_ok = src_image.cols == input_w_ &&
                       (src_image.rows == input_h_ || (pixel_format_ == vxc::NV12 && src_image.rows == 3 * input_h_ / 2));
  if (!size_ok) return fail(__LINE__, ebbErr(vxc::kException, "Image size error!"));
  if (focals_.empty() || static_cast<int>(k_mats_.size()) < num_images_)
    return ebbCheck("Feed4RefineRotationPro", "focals_.empty() || k_mats_.size() < num_images_", vxc::kUninited);
  cv::Mat gray;
  vxc::aError ce;
  if (!RefineGray(src_image, scale, is_gray, gray, ce)) return fail(__LINE__, ce);
  auto rotationCountError = [&]() {
    std::ostringstream s;
    s << "rotation number error: " << rotations_.size() << ", need: " << num_images_;
    ebbLog("Feed4RefineRotationPro", crv::kError, s.str());
    return ebbErr(vxc::kException, "rotation number error when refine rotation");
  };
  if (!rs_estimator_) {
    if (static_cast<int>(rotations_.size()) != num_images_) return rotationCountError();
    rs_estimator_ = std::make_shared<RsEstimator>(num_images_, focals_[0], ppx_, ppy_);
    SetUpEstimator(*rs_estimator_, gray.size());
    rs_estimator_->rots_.clear();
    // The estimator gets copies of the rotations, so rotations_ keeps its starting values until
    // the result is complete.
    for (const cv::Mat& r : rotations_) rs_estimator_->rots_.push_back(r.clone());
  }
  // Counts the refinement frames in the member that Feed uses as slot, which is why it goes back
  // to 0 below. Raw input does not move it; at 0 neither of the two count checks returns, and the
  // call goes on to take over the rotations.
  if (!raw_input_) ++feed_count_;
  rs_estimator_->Feed4CalcRotation(gray);
  if (feed_count_ > 0 && feed_count_ < num_images_) {
    progress_ += 0.29f / static_cast<float>(num_images_);
    ReportProgress();
    return ebbErr(vxc::kEagain, "");
  }
  if (feed_count_ != 0 && feed_count_ != num_images_) {
    std::ostringstream s;
    s << "inputted images number for refine rotation error: " << feed_count_ << ", need: " << num_images_;
    ebbLog("Feed4RefineRotationPro", crv::kError, s.str());
    return ebbErr(vxc::kException, "inputted images number for refine rotation error");
  }
  rotations_ = rs_estimator_->rots_;
  if (static_cast<int>(rotations_.size()) != num_images_) return rotationCountError();
  feed_count_ = 0;
  UpdateCamerasFrom(*rs_estimator_);
  scaled_gray_srcs_.clear();
  progress_ += 0.1f;
  ReportProgress();
  const vxc::aError e = ComputeGlobalMap();
  if (e.code_ != vxc::kOk) {
    ebbStepError("Feed4RefineRotationPro", e);
    return e;
  }
  rough_rotations_ = false;
  return ebbOk();
}

}  // namespace elasticflow
}  // namespace vxc

namespace vxc {
namespace elasticflow {

// Tells whether the frame in slot p is matched in a line view, a strip in which the overlap with
// the row before it runs straight. a is the frame's place in its ring and from and to are the
// strip's angles in degrees. With 26 frames slot 13 gives a = 3. False sends the frame down the
// ordinary path in Feed.
bool ElasticBlenderBase::LineViewOf(int p, int& a, float& from, float& to) const {
  const cv::Vec2f first = line_range_first_, second = line_range_second_;
  if (num_images_ == 25 && p == 24) {
    a = 1;
    from = -80.f;
    to = 40.f;
    return true;
  }
  if ((num_images_ == 25 && p >= 10 && p <= 16) || (num_images_ == 26 && p >= 10 && p <= 17)) {
    a = p - 10;
    from = first[0];
    to = first[1];
    return true;
  }
  if (num_images_ == 18 && p >= 8 && p <= 12) {
    a = p - 8;
    from = first[0];
    to = first[1];
    return true;
  }
  if (num_images_ == 18 && StoredMode() == 1018 && p >= 13) {
    a = p - 13;
    from = second[0];
    to = second[1];
    return true;
  }
  return false;
}

// Gives the scale and direction of a line view. step is degrees per row and s pixels per radian:
// -60 to 60 over 601 rows gives 0.2 and about 286.5. h and l are yaw angles whose sum turns the
// view to its ring position; l advances by 360 / N, so place 2 of 7 lies at 102.9 degrees. Both
// table builders call this, so they agree on the geometry.
void ElasticBlenderBase::LineViewYaw(float from, float to, int height, float& step, float& s, float& h, float& l,
                                     int a) const {
  step = (to - from) / static_cast<float>(std::max(1, height - 1));
  s = 360.f / step / 6.2831855f;
  const float N = static_cast<float>(line_map_parts_);
  switch (StoredMode()) {
    case 18:
      h = (180.f - 360.f / N) * 0.5f;
      l = a * 360.f / N + 180.f / N;
      break;
    case 1018:
      h = 0.5f * from + to > 0.f ? 60.f : -48.f;
      l = a * 360.f / N;
      break;
    case 1025:
      h = -132.f;
      l = a * 360.f / N;
      break;
    case 1026:
      h = 36.f;
      l = a * 360.f / N;
      break;
    default:
      h = (180.f - 360.f / N) * 0.5f;
      l = a * 360.f / N;
      break;
  }
}

namespace {
cv::Matx33f ebbRz(float deg) {
  const float r = static_cast<float>(deg * 0.017453292519943295);
  const float c = std::cos(r), s = std::sin(r);
  return cv::Matx33f(c, -s, 0.f, s, c, 0.f, 0.f, 0.f, 1.f);
}
}  // namespace

// Fills the table from line view pixels to panorama pixels. The view is a cylinder around the x
// axis: rows are angles around it, columns are distances along it. Each point is turned to its
// ring position, scaled to length 1 and read as column and row of the sphere. map must already
// have the given size.
void ElasticBlenderBase::GetLeftSphere2LineMap(cv::Mat& map, int a, int width, int height, float from, float to) {
  float step, s, h, l;
  LineViewYaw(from, to, height, step, s, h, l, a);
  const cv::Matx33f R = ebbRz(std::fmod(-(h + l), 360.f));
  if (height < 1) return;
  const float B = 6.2831855f;
  const int W = pano_image_.cols, H = pano_image_.rows;
  tbb::parallel_for(0, height, [&](int k) {
    const float th = static_cast<float>((k * step + from) * CV_PI / 180.0);
    cv::Vec2f* row = map.ptr<cv::Vec2f>(k);
    for (int j = 0; j < width; ++j) {
      const float u = ((width - 1) * 0.5f - j) / s;
      const cv::Vec3f q = R * cv::Vec3f(u, -std::sin(th), std::cos(th));
      const float n = std::sqrt(q.dot(q));
      const float phi = std::atan2(q[1] / n, q[0] / n);
      const float zeta = std::acos(std::max(-1.f, std::min(1.f, q[2] / n)));
      // Angles run against the columns, as in GetSphereMap: for 2000 columns pi/2 lands on 1500.
      // Adding whole turns keeps fmod's input positive. The border width is already included, so
      // the table fits only images padded as ExtendRemap does.
      row[j] = cv::Vec2f(std::fmod(2 * B + (B - phi), B) * W / B + extend_border_,
                         static_cast<float>(zeta * (H - 1) / CV_PI));
    }
  });
}

// The way back: for each panorama pixel the position in the line view. The stored sphere direction
// is turned the opposite way, and angle and distance on the cylinder give row and column. Pixels
// the view does not show get positions outside it, which remaps with a constant border fill with
// 0.
void ElasticBlenderBase::GetLeftLine2SphereMap(cv::Mat& map, const cv::Mat& sphere, int a, int width, int height,
                                               float from, float to) {
  float step, s, h, l;
  LineViewYaw(from, to, height, step, s, h, l, a);
  const cv::Matx33f R = ebbRz(std::fmod(h + l, 360.f));
  // t lies half a turn from the middle of the view, 180 for -60 to 60. Angles at or above it drop
  // by 360, so the jump falls on the side opposite the view.
  const float t = to - (to - from - 360.f) * 0.5f;
  if (sphere.rows <= 0) return;
  tbb::parallel_for(0, sphere.rows, [&](int k) {
    const cv::Vec3f* sp = sphere.ptr<cv::Vec3f>(k);
    cv::Vec2f* row = map.ptr<cv::Vec2f>(k);
    for (int j = 0; j < sphere.cols; ++j) {
      const cv::Vec3f q = R * sp[j];
      const float C = std::sqrt(q.dot(q));
      const float x = q[0] / C, y = q[1] / C, z = q[2] / C;
      float D = std::fmod(std::atan2(-y, z) / 0.01745329f + 360.f, 360.f);
      if (!(D < t)) D -= 360.f;
      row[j] = cv::Vec2f(x * (-1.f / std::sqrt(y * y + z * z)) * s + (width - 1) * 0.5f, (D - from) / step);
    }
  });
}

// Samples with a table that counts columns from the padded left edge. Copies of the opposite ends
// let interpolation cross the seam: with a border of 10 and 2000 columns, position 2009.5 mixes
// source columns 1999 and 0.
void ElasticBlenderBase::ExtendRemap(const cv::Mat& src, const cv::Mat& map, cv::Mat& dst) {
  const int p = extend_border_;
  cv::Mat ext(src.rows, src.cols + 2 * p, src.type());
  src.copyTo(ext.colRange(p, p + src.cols));
  if (p > 0 && src.cols >= p) {
    src.colRange(src.cols - p, src.cols).copyTo(ext.colRange(0, p));
    src.colRange(0, p).copyTo(ext.colRange(p + src.cols, 2 * p + src.cols));
  }
  cv::remap(ext, dst, map, cv::noArray(), cv::INTER_LINEAR, cv::BORDER_CONSTANT, 0);
}

// Feeds a frame through the line view. Panorama, frame, mask and lookup tables are brought into
// the strip, matched and bent there, and a seam is found. Then the tables and the seam go back to
// the panorama, and the frame is rendered again from the source with the returned tables. Feed
// calls this in place of its own matching and moves the count on afterwards.
void ElasticBlenderBase::FeedLineView(const cv::Mat& src, const cv::Mat& map_x, const cv::Mat& map_y,
                                      const cv::Rect& roi, const cv::Size& size, cv::Mat& frame_mask,
                                      const cv::Mat& masked) {
  const int p = feed_count_, n = num_images_;
  int a = 0;
  float from = 0.f, to = 0.f;
  LineViewOf(p, a, from, to);
  const int w = line_map_size_.width, h = line_map_size_.height;
  cv::Mat table(h, w, CV_32FC2);
  GetLeftSphere2LineMap(table, a, w, h, from, to);
  cv::Mat lv_pano, lv_pano_mask, lv_frame, lv_frame_mask, lv_mx, lv_my;
  ExtendRemap(pano_image_, table, lv_pano);
  ExtendRemap(pano_mask_, table, lv_pano_mask);
  // The panorama was sampled with the table as built. The frame's images start at the corner of
  // its box, so the same table is shifted before it is used on them.
  if ((roi.x != 0 || roi.y != 0) && table.rows > 0) {
    const cv::Vec2f off(static_cast<float>(roi.x), static_cast<float>(roi.y));
    tbb::parallel_for(0, table.rows, [&](int r) {
      cv::Vec2f* q = table.ptr<cv::Vec2f>(r);
      for (int c = 0; c < table.cols; ++c) q[c] -= off;
    });
  }
  ExtendRemap(masked, table, lv_frame);
  ExtendRemap(frame_mask, table, lv_frame_mask);
  tbb::parallel_for(0, lv_frame_mask.rows, [&](int r) {
    uchar* q = lv_frame_mask.ptr<uchar>(r);
    const bool all = r < 15 || r > lv_frame_mask.rows - 15;
    for (int c = 0; c < lv_frame_mask.cols; ++c)
      if (all || c < 15 || c > lv_frame_mask.cols - 15) q[c] = 0;
  });
  cv::erode(lv_frame_mask, lv_frame_mask, cv::Mat::ones(3, 3, CV_8U));
  // Carrying the raw frame positions along lets the spline bend the tables themselves, so the
  // picture does not go through several interpolations.
  ExtendRemap(map_x, table, lv_mx);
  ExtendRemap(map_y, table, lv_my);
  cv::Mat lv_overlap;
  cv::add(lv_pano_mask, lv_frame_mask, lv_overlap);
  std::vector<cv::Point2f> frame_pts, pano_pts;
  // The flow takes its guides as 0 and 255 masks, while the view's masks hold 0 and 1.
  cv::Mat fg = lv_frame_mask * 255, pg = lv_pano_mask * 255;
  GetFlowPoints2(lv_frame, lv_pano, lv_overlap, cv::Rect(), frame_pts, pano_pts, fg, pg);
  const size_t T = n == 25 ? 10 : 15;
  cv::Mat spline_x, spline_y;
  // With too few pairs the spline maps stay empty; the frame is then joined by its rotation alone,
  // and LocalWarpAndBlend skips its warp.
  if (frame_pts.size() > T && pano_pts.size() > T) {
    spline_x.create(h, w, CV_32FC1);
    spline_y.create(h, w, CV_32FC1);
    // The spline's smoothing follows the frame's box in the panorama, not
    // the fixed line view.
    double smooth = static_cast<double>(map_x.rows) * map_y.cols * 0.001;
    if (n == 25) smooth *= 0.1;
    cv::Point2f origin(-1.f, -1.f);
    CommonUtils::ThinPlateSpline(frame_pts, pano_pts, spline_x, spline_y, smooth, tps_points1_, tps_points2_, origin,
                                 1.0, 2, 16, cv::noArray());
    if (!spline_x.empty() && !spline_y.empty()) {
      cv::remap(lv_mx, lv_mx, spline_x, spline_y, cv::INTER_CUBIC, cv::BORDER_CONSTANT, 0);
      cv::remap(lv_my, lv_my, spline_x, spline_y, cv::INTER_CUBIC, cv::BORDER_CONSTANT, 0);
    }
  }
  const int k = (n == 25 && p == 24) ? 3 : 2 * erode_radius_ + 1;
  // Shrinking the panorama's mask keeps the seam off its outermost pixels, which interpolation has
  // mixed with black. The last of 25 frames gets the smallest shrink of one pixel.
  cv::erode(lv_pano_mask, lv_pano_mask, cv::getStructuringElement(cv::MORPH_RECT, cv::Size(k, k)));
  cv::Mat lv_seam;
  // Passing a base keeps this call from touching the working panorama, which has a different
  // geometry; the won pixels are written at the end of this function.
  LocalWarpAndBlend(lv_frame, cv::Rect(0, 0, lv_frame.cols, lv_frame.rows), lv_frame_mask, lv_seam, spline_x,
                    spline_y, lv_pano, lv_pano_mask);
  cv::Mat back(pano_image_.size(), CV_32FC2);
  GetLeftLine2SphereMap(back, sphere_map_, a, w, h, from, to);
  // The way-back table covers the whole panorama; the part under the frame's box is enough for
  // this frame.
  const cv::Mat back_box = back(roi);
  cv::Mat seam_mask, box_mask, rx, ry;
  cv::remap(lv_seam, seam_mask, back_box, cv::noArray(), cv::INTER_LINEAR, cv::BORDER_CONSTANT, 0);
  cv::remap(lv_frame_mask, box_mask, back_box, cv::noArray(), cv::INTER_LINEAR, cv::BORDER_CONSTANT, 0);
  cv::remap(lv_mx, rx, back_box, cv::noArray(), cv::INTER_LINEAR, cv::BORDER_CONSTANT, 0);
  cv::remap(lv_my, ry, back_box, cv::noArray(), cv::INTER_LINEAR, cv::BORDER_CONSTANT, 0);
  // From here on the caller's mask is the bent one, as it is after the ordinary path.
  frame_mask = box_mask;
  // A back end that converted the frame itself hands it over as BGR.
  const bool nv12_src = pixel_format_ == vxc::NV12 && src.channels() == 1;
  if (nv12_src)
    SetGlobalImageNV12(src, rx, ry, size, images_[p]);
  else
    SetGlobalImage(src, rx, ry, size, images_[p]);
  if (graph_cut_seam_)
    SetGlobalMask(frame_mask, seam_mask, size);
  else
    SetGlobalMaskSeam(frame_mask, seam_mask);
  cv::Mat warped;
  if (nv12_src) {
    cv::Mat nv;
    RemapNV12(src, nv, rx, ry, cv::Scalar());
    vxc::ConvertImageFormat(nv, vxc::NV12, vxc::BGR24, warped, false, color_range_, yuv_enc_);
  } else {
    cv::remap(src, warped, rx, ry, cv::INTER_LINEAR, cv::BORDER_CONSTANT, 0);
    if (raw_input_) vxc::isp::UseCurve<unsigned char>(warped, warped, CV_8UC3, curve_lut_);
  }
  // The working panorama may have four channels, and copyTo needs the same type on both sides to
  // write into the view.
  if (pano_image_.channels() == 4 && warped.channels() == 3) cv::cvtColor(warped, warped, cv::COLOR_BGR2BGRA);
  // Only pixels won at the seam are replaced. The mask is joined the same way, so the next frame
  // sees this one as part of the panorama.
  warped.copyTo(pano_image_(roi), seam_mask);
  cv::Mat pm = pano_mask_(roi);
  cv::bitwise_or(pm, seam_mask, pm);
}

}  // namespace elasticflow
}  // namespace vxc
