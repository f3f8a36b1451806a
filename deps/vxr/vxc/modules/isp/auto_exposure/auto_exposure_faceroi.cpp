// Face regions of the frame: detections to tracks, each track's box, its
// enlarged and aspect-corrected region with a weight, the small grey image
// of each tracked face, and the face-presence state.

#include <algorithm>
#include <cmath>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "auto_exposure_base.h"
#include "hpc/cv/cvt_color.h"
#include "llog/llog.h"

namespace vxc {

// Turns one frame's detections into tracks and per-track state: filter, tracker run, box check,
// enlarged region, region relative to the frame-clipped part. face_num_[1] counts detections that
// pass the size and score test, face_num_[0] the recorded tracks with a usable box. GetFaceImages
// depends on the flags and boxes left here.
aError AutoExposureBase::GetValidFaceRois(const std::vector<ae::FaceParam>& faces, double ev) {
  // The last call's face count picks the threshold, so it must be read before the reset below. A
  // face scoring 0.71 is kept if faces were already present but can't start a new presence.
  const float threshold = face_num_[0] > 0 ? 0.70f : 0.72f;
  face_num_[0] = face_num_[1] = 0;
  if (faces.empty()) {
    tracker_.Run({});
    std::fill(std::begin(first_face_box_), std::end(first_face_box_), 0.0f);
    face_valid_map_.clear();
    face_box_map_.clear();
    return aError(kOk, "", "vxc");
  }
  // This exit leaves the tracker unrun, so its tracks stay as they were; the empty-list exit above
  // does step it.
  if (ev == 0 || param_->faceluma.enable == 0) {
    face_valid_map_.clear();
    face_box_map_.clear();
    return aError(kOk, "", "vxc");
  }
  for (int k = 0; k < 4; ++k) first_face_box_[k] = static_cast<float>(faces[0].box_[k]);
  std::vector<cv::Rect_<int>> detections;
  for (const ae::FaceParam& f : faces) {
    AlgoLog(" param.face:[x:%.3f y:%.3f w:%.3f h:%.3f confi:%.3f thr:%.3f", f.box_[0], f.box_[1], f.box_[2],
            f.box_[3], f.score_, threshold);
    // The tests are written negated so that a NaN width or score is rejected too. The width must
    // exceed 3.5% of the frame: at src_w_ 1920 that is 67.2, so 67 fails and 68 passes.
    if (!(src_w_ > 0) || !(f.box_[2] / static_cast<double>(src_w_) > 0.03500000014901161) ||
        !(f.score_ > threshold)) {
      continue;
    }
    const int before = face_num_[1]++;
    // Boxes far outside any frame are not usable as pixel boxes.
    bool finite = true;
    // The bound also keeps the int casts below defined.
    for (double v : f.box_) finite = finite && std::isfinite(v) && std::fabs(v) < 1e7;
    if (!finite) continue;
    // Without global_face_ae_ only the first three counted detections, in list order, reach the
    // tracker. A non-finite box has already used up one of those places.
    if (global_face_ae_ || before <= 2) {
      detections.emplace_back(static_cast<int>(f.box_[0]), static_cast<int>(f.box_[1]), static_cast<int>(f.box_[2]),
                              static_cast<int>(f.box_[3]));
    }
  }
  // Runs even when every detection was filtered out, so the tracker still sees this frame.
  tracker_.Run(detections);
  if (detections.empty()) {
    face_valid_map_.clear();
    face_box_map_.clear();
    return aError(kOk, "", "vxc");
  }
  const std::map<int, Track> tracks = tracker_.GetTracks();
  std::map<int, bool> record = tracker_.GetRecordID();
  for (const auto& [id, track] : tracks) {
    cv::Rect box = track.GetStateAsBbox();
    if (box.x < 0 || box.y < 0 || box.width < 1 || box.height < 1 || box.x + box.width > src_w_ ||
        box.y + box.height > src_h_) {
      box = validateFaceRect(box, src_w_, src_h_);
      LLOGE << "[GetValidFaceRois] corrected face coordinates: "
            << "[" << box.width << " x " << box.height << " from (" << box.x << ", " << box.y << ")]"
            << "  frame:" << frame_idx_;
      if (box.empty()) {
        // The flag decides whether a track is used; face_box_map_ may still hold an older box for
        // this id.
        face_valid_map_[id] = false;
        continue;
      }
    }
    // operator[] yields false for an id missing from the record, so such a track counts as not
    // recorded.
    if (!record[id]) {
      face_valid_map_[id] = false;
      continue;
    }
    face_box_map_[id] = box;
    // Must be set before CalcuFaceROI, which reads this flag and returns an empty rectangle for an
    // invalid id that has no gain entry.
    face_valid_map_[id] = true;
    const cv::Rect roi = CalcuFaceROI(std::make_pair(id, track));
    int offset_y = 0, offset_x = 0;
    float region_w = static_cast<float>(roi.width), region_h = static_cast<float>(roi.height);
    // The region size goes in as the clipped roi and comes back as the full region, which may
    // reach past the frame. A 200 by 200 box at x 50, ratio 1, away from the other edges, has a
    // roi 350 wide and a region 400 wide with offset_x 50, hence rel_x 0.125 and rel_w 0.875.
    AdjustFaceRegion(std::make_pair(id, track), offset_y, offset_x, region_w, region_h);
    FaceRegionInfo info;
    info.roi = roi;
    if (region_w > 0 && region_h > 0) {
      info.rel_x = static_cast<float>(offset_x) / region_w;
      info.rel_y = static_cast<float>(offset_y) / region_h;
      info.rel_w = static_cast<float>(roi.width) / region_w;
      info.rel_h = static_cast<float>(roi.height) / region_h;
    }
    face_region_map_[id] = info;
    face_num_[0] += 1;
  }
  return aError(kOk, "", "vxc");
}

// Grows the track's box by half its size on each side, doubling it, then clips to the frame: x 50
// and width 200 give 0 to 350. It starts from the track's own box, not the corrected one in
// face_box_map_.
cv::Rect AutoExposureBase::CalcuFaceROI(std::pair<int, Track> track) {
  const bool valid = face_valid_map_[track.first];
  if (!valid && face_gain_map_.find(track.first) == face_gain_map_.end()) return cv::Rect();
  const cv::Rect b = track.second.GetStateAsBbox();
  const float bx = static_cast<float>(b.x), by = static_cast<float>(b.y);
  const float bw = static_cast<float>(b.width), bh = static_cast<float>(b.height);
  const float x0 = std::max(bx - 0.5f * bw, 0.0f), y0 = std::max(by - 0.5f * bh, 0.0f);
  const float x1 = std::min((bx + bw) + 0.5f * bw, static_cast<float>(src_w_));
  const float y1 = std::min((by + bh) + 0.5f * bh, static_cast<float>(src_h_));
  if (static_cast<float>(src_w_) < x0 || static_cast<float>(src_h_) < y0 || x1 - x0 < 0 || y1 - y0 < 0) {
    return cv::Rect();
  }
  return cv::Rect(static_cast<int>(x0), static_cast<int>(y0), static_cast<int>(x1 - x0), static_cast<int>(y1 - y0));
}

// Restores the proportions of a region cut by one frame edge, reports where the visible roi starts
// inside it, and stores the track's weight. On entry region_w and region_h must hold the roi size,
// since the offsets are measured against it.
void AutoExposureBase::AdjustFaceRegion(const std::pair<int, Track>& track, int& offset_y, int& offset_x,
                                        float& region_w, float& region_h) {
  const float entry_w = region_w, entry_h = region_h;
  offset_y = offset_x = 0;
  const cv::Rect b = track.second.GetStateAsBbox();
  const float bx = static_cast<float>(b.x), by = static_cast<float>(b.y);
  const float bw = static_cast<float>(b.width), bh = static_cast<float>(b.height);
  const float W = static_cast<float>(src_w_), H = static_cast<float>(src_h_);
  const Eigen::VectorXd& s = track.second.filter_.observation_smooth_;
  // Used below as height over width; a missing, non-finite or non-positive ratio falls back to 1.
  float v = s.size() >= 4 && s[2] != 0 ? static_cast<float>(s[3] / s[2]) : 1.0f;
  if (!std::isfinite(v) || !(v > 0)) v = 1.0f;
  float k = 1.0f;
  if (v < 0.9) {
    // k drops linearly from 1 at ratio 0.9 to 0 at 0.6, so 0.75 gives 0.5. The ratio itself is
    // then held at 0.9 for the size calculation.
    k = static_cast<float>(std::max(v - 0.6, 0.0) / 0.30000000000000004);
    v = 0.9f;
  }
  if (v > 1.6) {
    // k stays 1 up to ratio 2.0 and then shrinks: 2.4 gives 0.4 / 0.8 = 0.5.
    k = static_cast<float>(0.3999999999999999 / std::max(v - 1.6, 0.4));
    v = 1.6f;
  }
  float L = bx - 0.5f * bw, T = by - 0.5f * bh;
  const float R = (bx + bw) + 0.5f * bw, B = (by + bh) + 0.5f * bh;
  const float EW = R - L, EH = B - T;
  // Each is the side needed to match ratio v given the other side, never less than the current
  // one. With EW 200, EH 400 and v 1.25, nw is 320 and nh stays 400.
  float nw = std::max(EW, EH / v), nh = std::max(EH, EW * v);
  if (!std::isfinite(nw)) nw = EW;
  if (!std::isfinite(nh)) nh = EH;
  float wd = EW, ht = EH;
  // Only a region crossing a single edge is resized, along the axis that edge cuts. Left and top
  // cuts also need an offset, because the hidden part lies before the roi; right and bottom cuts
  // leave it 0.
  if (L < 0 && R <= W && T >= 0 && B < H) {
    wd = nw;
    offset_x = std::max(0, static_cast<int>(nw - entry_w));
    L = bx - 0.25f * nw;
  } else if (L < 0) {
  } else if (R >= W && T >= 0 && B < H) {
    wd = nw;
  } else if (R < W && T < 0 && B < H) {
    ht = nh;
    offset_y = std::max(0, static_cast<int>(nh - entry_h));
    T = by - 0.25f * nh;
  } else if (R < W && B >= H && T >= 0) {
    ht = nh;
  }
  region_w = wd;
  region_h = ht;
  // When the region spans both top and bottom, none of the resizing branches ran, so T is still
  // the original top and -T is the height hidden above the frame.
  if (L < 0 && T < 0 && B > H && R < W) offset_y = static_cast<int>(-T), offset_x = 0;
  if (L >= 0 && T < 0 && B >= H && R >= W) offset_y = static_cast<int>(-T), offset_x = 0;
  if (L >= 0 && T < 0 && B > H && R < W) offset_y = static_cast<int>(-T), offset_x = 0;
  if (L < 0 && T < 0 && B > H && R > W) offset_y = static_cast<int>(-T), offset_x = static_cast<int>(-L);
  const float cx = L + 0.5f * wd, cy = T + 0.5f * ht;
  // Gives 1 over the middle half of the span, falling linearly towards either end with a floor of
  // 0.5. For span 1920, a centre at 360 gives 0.75 and one at 200 gives 0.5.
  auto side = [](float c, float span) {
    if (c < 0.25f * span) return std::max(std::max(c, 0.0f) / (0.25f * span), 0.5f);
    if (c > 0.75f * span) return std::max(std::max(span - c, 0.0f) / (0.25f * span), 0.5f);
    return 1.0f;
  };
  const float wx = W > 0 ? side(cx, W) : 1.0f, wy = H > 0 ? side(cy, H) : 1.0f;
  // Rises from 0 at 3% of the frame width to 1 at 6.7%; a box 50 wide in a frame of 1000 gives
  // about 0.54.
  const double size = W > 0 ? std::min(std::max(bw / W - 0.03, 0.0) / 0.03699999999999999, 1.0) : 0.0;
  // Taking the larger of the two position factors lowers the weight only when the centre is off
  // the middle on both axes.
  face_region_weight_map_[track.first] = static_cast<float>(std::max(wx, wy) * (k * size));
}

// Cuts out each valid track's box, shrinks it, makes it grey and hands it to StoreFaceImage. Needs
// GetValidFaceRois to have run first, as it supplies the flags and boxes.
aError AutoExposureBase::GetFaceImages(const cv::Mat& src_image, ePixelFormat format) {
  if (src_image.cols != src_w_) {
    LLOGE << "vxc: GetFaceImages: src_image.cols != src_w_";
    return aError(kInvalidParam, "src_image.cols != src_w_", "vxc");
  }
  const bool planar = format == NV12 || format == YUV420;
  const cv::Rect frame(0, 0, src_w_, src_h_);
  for (const auto& [id, track] : tracker_.GetTracks()) {
    (void)track;
    const auto valid = face_valid_map_.find(id);
    if (valid == face_valid_map_.end() || !valid->second) continue;
    // The box is clipped to the frame once more: a frame of another height
    // must not be cut outside its rows.
    const cv::Rect box = face_box_map_[id] & frame & cv::Rect(0, 0, src_image.cols, planar ? src_h_ : src_image.rows);
    if (box.empty()) continue;
    cv::Mat face;
    if (planar) {
      if (src_image.rows != (src_h_ * 3) / 2) {
        LLOGE << "vxc: GetFaceImages: src_image.rows != src_h_ * 3 / 2";
        return aError(kInvalidParam, "src_image.rows != src_h_ * 3 / 2", "vxc");
      }
      // The luma plane is the first two thirds of the rows, for example 1080 of 1620.
      const cv::Mat luma = src_image.rowRange(0, (2 * src_image.rows) / 3);
      cv::resize(luma(box), face, cv::Size(128, 128), 0, 0, cv::INTER_LINEAR);
      if (color_range_ == VIDEO_RANGE) (void)ConvertGrayVideo2FullRange(face, face, 256);
    } else {
      cv::resize(src_image(box), face, cv::Size(128, 128), 0, 0, cv::INTER_LINEAR);
      // Converting after the resize means only 128 by 128 pixels go through the colour conversion.
      const aError e = ConvertImageFormat(face, format, GRAY, face, true, color_range_, yuv_enc_);
      if (e.code_ != kOk) {
        LLOGE << "vxc: " << e;
        return e;
      }
    }
    cv::resize(face, face, face_stat_size_, 0, 0, cv::INTER_AREA);
    cv::Mat wide;
    // Widening by 256 gives the curve step 16-bit input: 200 becomes 51200.
    face.convertTo(wide, CV_16U, 256);
    StoreFaceImage(id, wide);
  }
  return aError(kOk, "", "vxc");
}

void AutoExposureBase::StoreFaceImage(int id, cv::Mat& wide) {
  // Without a 256-entry 16-bit table the curve is skipped, and the image comes back to its 8-bit
  // values unchanged.
  if (inv_gamma_curve_.type() == CV_16UC1 && inv_gamma_curve_.total() == 256) {
    (void)ApplyCurvesU16(wide, wide, inv_gamma_curve_.ptr<uint16_t>(0));
  }
  // Divides by 256 with rounding and saturation, so 65535 ends as 255 and doesn't wrap.
  wide.convertTo(face_image_map_[id], CV_8U, 0.00390625);
}

// Debounces face presence with two counters. With in_state_thr 3, out_state_thr 2 and face_in_cnt_
// at zero, three enabled calls give 0, 0, 1 and three disabled calls then give 2, 3, 3.
aError AutoExposureBase::CheckFaceState(bool face_ae_disable) {
  int state;
  if (face_ae_disable) {
    // Once the exit has completed, further disabled calls stay in state 3 without counting again.
    // An enabled call clears the hold, so the next exit is counted afresh.
    if (face_ae_hold_ != 0 && face_ae_latched_ != 1) {
      state = 3;
      face_ae_latched_ = face_ae_hold_ = 3;
    } else {
      state = 2;
    }
    // One disabled call restarts the entry count, so the enabled calls must be consecutive.
    face_in_cnt_ = 0;
  } else {
    state = 0;
    face_ae_hold_ = 0;
    face_out_cnt_ = 0;
    if (face_in_cnt_ < INT16_MAX) face_in_cnt_ += 1;
    if (face_in_cnt_ >= param_->faceluma.in_state_thr) {
      state = 1;
      face_ae_latched_ = 1;
    }
  }
  if (state == 2) {
    if (face_out_cnt_ < INT16_MAX) face_out_cnt_ += 1;
    if (face_out_cnt_ >= param_->faceluma.out_state_thr) {
      state = 3;
      face_ae_latched_ = face_ae_hold_ = 3;
      face_out_cnt_ = 0;
    }
  }
  // The doubling is done in int and capped before the cast back to 16 bits. The cap isn't below
  // the threshold, so state 1 persists while calls stay enabled.
  const int limit = std::min(2 * static_cast<int>(param_->faceluma.in_state_thr), static_cast<int>(INT16_MAX));
  if (face_in_cnt_ > limit) face_in_cnt_ = static_cast<int16_t>(limit);
  face_ae_state_ = state;
  face_ae_state_out_ = state;
  return aError(kOk, "", "vxc");
}

// Returns one face as a 16-bit grey image of face_stat_size_, without the curve that
// StoreFaceImage applies. An unusable box gives an empty Mat, which the caller must check for.
cv::Mat AutoExposureBase::GetFaceGrayImage(cv::Mat& image, const ae::FaceParam& face) {
  const double x = face.box_[0], y = face.box_[1], w = face.box_[2], h = face.box_[3];
  // A value no int holds (not a number, infinite, past the int range) would
  // make the conversion to pixels undefined: such a box is refused first.
  const auto fits = [](double v) { return std::fabs(v) < 2147483647.0; };
  if (!(fits(x) && fits(y) && fits(w) && fits(h))) return cv::Mat();
  cv::Rect box(static_cast<int>(std::nearbyint(x)), static_cast<int>(std::nearbyint(y)),
               static_cast<int>(std::nearbyint(w)), static_cast<int>(std::nearbyint(h)));
  if (x < 0 || y < 0 || w <= 0 || h <= 0 || x + w > src_w_ || y + h > src_h_) {
    LLOGE << "Invalid face coordinates: "
          << "[" << w << " x " << h << " from (" << x << ", " << y << ")]"
          << "  frame:" << frame_idx_;
    box = validateFaceRect(box, src_w_, src_h_);
    LLOGE << "[GetFaceGrayImage] corrected face coordinates: "
          << "[" << box.width << " x " << box.height << " from (" << box.x << ", " << box.y << ")]"
          << "  frame:" << frame_idx_;
    if (box.empty()) return cv::Mat();
  }
  // The range test used unrounded values, and rounding can overshoot: x 1.5 and width 17.5 fit a
  // frame of 19 but become 2 and 18. The image may also differ in size from the frame.
  box &= cv::Rect(0, 0, image.cols, image.rows);
  if (box.empty()) return cv::Mat();
  cv::Mat roi;
  cv::resize(image(box), roi, cv::Size(128, 128), 0, 0, cv::INTER_LINEAR);
  (void)ConvertImageFormat(roi, pixel_format_, GRAY, roi, true, color_range_, yuv_enc_);
  cv::resize(roi, roi, face_stat_size_, 0, 0, cv::INTER_AREA);
  cv::Mat out;
  roi.convertTo(out, CV_16U, 256);
  return out;
}

cv::Rect AutoExposureBase::validateFaceRect(const cv::Rect& rect, int width, int height) {
  if (rect.x > width || rect.y > height || rect.width <= 0 || rect.height <= 0) return cv::Rect();
  const int x0 = std::max(rect.x, 0), y0 = std::max(rect.y, 0);
  // Adding the negative part of x removes what lies left of the frame: x -20 and width 100 become
  // x 0 and width 80.
  const int w = std::min(width - x0, rect.width + std::min(rect.x, 0));
  const int h = std::min(height - y0, rect.height + std::min(rect.y, 0));
  if (w <= 0 || h <= 0) return cv::Rect();
  return cv::Rect(x0, y0, w, h);
}

cv::Rect AutoExposureBase::CalcuFaceROI(int width, int height) {
  // first_face_box_ holds the first detection's pixel box; it is read here
  // as fractions of the processing frame.
  const float fw = src_w_ > 0 ? static_cast<float>(src_w_) : 1.0f;
  const float fh = src_h_ > 0 ? static_cast<float>(src_h_) : 1.0f;
  const float x = first_face_box_[0] / fw, y = first_face_box_[1] / fh;
  const float w = first_face_box_[2] / fw, h = first_face_box_[3] / fh;
  // Doubles the box about its centre, clipped to 0..1. A box at 0.25 with width 0.25 spans 0.125
  // to 0.625, which for width 64 is x 8 and width 32. A zeroed first box gives an empty rectangle.
  const float x0 = std::max(x - 0.5f * w, 0.0f), y0 = std::max(y - 0.5f * h, 0.0f);
  const float x1 = std::min(x + w + 0.5f * w, 1.0f), y1 = std::min(y + h + 0.5f * h, 1.0f);
  if (x1 < x0 || y1 < y0) return cv::Rect();
  return cv::Rect(static_cast<int>(x0 * width), static_cast<int>(y0 * height), static_cast<int>((x1 - x0) * width),
                  static_cast<int>((y1 - y0) * height));
}

// Shrinks in steps of about two, because one large bilinear step would skip source pixels. The
// levels are kept between calls and only added to. A source 1000 square passes through 512 and 256
// before the final resize.
void AutoExposureBase::FaceFastResizeArea(cv::Mat& src, cv::Mat& dst) {
  if (face_pyramid_.empty()) face_pyramid_.emplace_back(128, 128, src.type());
  while (2 * face_pyramid_.back().cols < src.cols && 2 * face_pyramid_.back().rows < src.rows) {
    face_pyramid_.emplace_back(2 * face_pyramid_.back().rows, 2 * face_pyramid_.back().cols, src.type());
  }
  cv::Mat cur = src;
  // The index is unsigned, so this relies on the pyramid holding at least the 128 level, which is
  // itself never used as a step.
  for (size_t i = face_pyramid_.size() - 1; i >= 1; --i) {
    cv::Mat& level = face_pyramid_[i];
    // Levels left by an earlier, larger source are passed over, so the image is not enlarged on
    // the way.
    if (cur.cols > level.cols) {
      if (level.type() != cur.type()) level.create(level.rows, level.cols, cur.type());
      cv::resize(cur, level, level.size(), 0, 0, cv::INTER_LINEAR);
      cur = level;
    }
  }
  cv::resize(cur, dst, face_resize_size_, 0, 0, cv::INTER_LINEAR);
}

}  // namespace vxc
