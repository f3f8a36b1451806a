/*
 * Smooths brightness flicker by merging each frame with motion-aligned neighbours. A frame enters
 * through SrcImageEnque, waits in pending_frames_ while later frames may add luma predictions to
 * it, and then moves by PromoteFront into src_images_ and gray_history_, two queues kept index for
 * index. The Deflick methods pick neighbours from that history, and Deflick2Frames or
 * Deflick3Frames aligns and block-merges them. Output lags input: callers get kEagain until enough
 * frames are held, then pass empty input repeatedly so that Drain delivers the remainder, one
 * frame per call, until kEof. Stream position p lives at index p - history_base_.
 */
#include "special_effects/deflicker/deflicker_cpu.h"

#include <string>

#include <opencv2/imgproc.hpp>

#include "Utils/global_config.h"
#include "Utils/performance_test.h"
#include "hpc/cv/cvt_color.h"
#include "llog/llog.h"

namespace vxc {

namespace {

const ePixelFormat kYuv420 = ePixelFormat(6);

aError Ok() { return aError(kOk, "", "vxc"); }

}  // namespace

// Assigning empty headers drops this record's references without writing pixels, so buffers shared
// with another cv::Mat stay intact.
void DeflickerCpu::DeflickFrames::clear() {
  yuv = cv::Mat();
  small_gray = cv::Mat();
  mini_gray = cv::Mat();
  interp_grays.clear();
  interp_weights.clear();
}

DeflickerCpu::DeflickerCpu(const DeflickerParams& params) : DeflickerBase(params) {}

DeflickerCpu::~DeflickerCpu() {
  prev_out_frame_.clear();
  pending_frames_.clear();
}

aError DeflickerCpu::Init() {
  // OR-ing the sizes leaves the lowest bit set if either is odd, as with 1921 x 1080; 4:2:0 chroma
  // needs both even.
  if (((src_w_ | src_h_) & 1) != 0)
    return DeflickerCheckFailed("Init", "((src_w_ | src_h_) & 1) != 0", kInvalidParam);
  if (src_w_ <= 0 || src_h_ <= 0 || flow_w_ <= 0 || flow_h_ <= 0)
    return DeflickerCheckFailed("Init", "src_w_ <= 0 || src_h_ <= 0 || flow_w_ <= 0 || flow_h_ <= 0",
                                kInvalidParam);
  // Luma takes h rows and the two quarter-size chroma planes h/2 more, so 1920 x 1080 needs 1620
  // rows. Both buffers are scratch space that later merges overwrite.
  aligned0_.yuv.create(3 * src_h_ / 2, src_w_, CV_8UC1);
  aligned0_.UpdatePanels();
  aligned1_.yuv.create(3 * src_h_ / 2, src_w_, CV_8UC1);
  aligned1_.UpdatePanels();
  return Ok();
}

// The counters and queues must be reset together, because out_seq_ - history_base_ is used as an
// index into the history.
void DeflickerCpu::ResetProgress() {
  in_seq_ = 0;
  out_seq_ = 0;
  history_base_ = 0;
  pending_frames_.clear();
  src_images_.clear();
  gray_history_.clear();
}

// Callers raise in_seq_ after this succeeds, so a rejected frame changes neither the queues nor
// the count of frames owed.
aError DeflickerCpu::SrcImageEnque(const cv::Mat& src, bool with_mini) {
  pending_frames_.emplace_back();
  DeflickFrames& rec = pending_frames_.back();
  aError err = ConvertImageFormat(src, pixel_format_, kYuv420, rec.yuv, true, eColorRange(0), eYuvEnc(0));
  if (err.code_ == kOk && (rec.yuv.rows != 3 * src_h_ / 2 || rec.yuv.cols != src_w_ || rec.yuv.type() != CV_8UC1))
    err = aError(kInvalidParam, "frame size differs from the opened width and height", "vxc");
  if (err.code_ != kOk) {
    // A frame that could not be taken never reaches the history.
    pending_frames_.pop_back();
    LLOGE << "vxc: " << err;
    return err;
  }
  cv::resize(GetPanelinYUV420p(rec.yuv, 0), rec.small_gray, cv::Size(flow_w_, flow_h_), 0, 0, cv::INTER_AREA);
  if (with_mini)
    cv::resize(rec.small_gray, rec.mini_gray, cv::Size(flow_w8_, flow_h8_), 0, 0, cv::INTER_AREA);
  return Ok();
}

// A frame has as many predictions as earlier windows gave it: in mode 2, frame 0 has none, frame 1
// at most one, later ones up to two. The result replaces small_gray, which later serves as the
// frame's flow input.
void DeflickerCpu::MergeInterpImages(DeflickFrames& frame) {
  if (frame.interp_grays.size() >= 2) {
    MergeImages(frame.small_gray, frame.interp_grays[0], frame.interp_grays[1], frame.interp_weights[0],
                frame.interp_weights[1], frame.small_gray);
  } else if (frame.interp_grays.size() == 1) {
    MergeImages(frame.small_gray, frame.interp_grays[0], frame.interp_weights[0], frame.small_gray);
  }
}

void DeflickerCpu::PromoteFront(bool merge_predictions) {
  DeflickFrames& rec = pending_frames_.front();
  if (merge_predictions) MergeInterpImages(rec);
  // These pushes copy cv::Mat headers, not pixels, so the history keeps the buffers alive once the
  // pending record is popped.
  src_images_.push_back(rec.yuv);
  gray_history_.push_back(rec.small_gray);
  pending_frames_.pop_front();
}

// Raising history_base_ with each removal keeps stream positions and queue indices in step.
void DeflickerCpu::PopHistory() {
  src_images_.pop_front();
  gray_history_.pop_front();
  ++history_base_;
}

aError DeflickerCpu::Deliver1(const cv::Mat& cur, cv::Mat& dst) {
  cur.copyTo(dst);
  return Ok();
}

// Overwrites aligned0_. cur and dst may be the same buffer, as in the second pass of Deflick6;
// create() then keeps the allocation because size and type already match.
aError DeflickerCpu::Deflick2Frames(const cv::Mat& cur, const cv::Mat& ref, const cv::Mat& cur_gray,
                                    const cv::Mat& ref_gray, cv::Mat& dst) {
  TimeLogger timer(__FILE__, "Deflick2Frames", enable_perf_log);
  const YUV420PlanarMat cur_rec(cur), ref_rec(ref);
  dst.create(cur.rows, cur.cols, cur.type());
  YUV420PlanarMat dst_rec(dst);
  const aError aligned = AlignImage(cur_gray, ref_rec, ref_gray, aligned0_);
  timer.Mark("AlignImage");
  if (aligned.code_ != kOk) {
    // Without an alignment the neighbour takes no part: the frame goes out
    // as it came in rather than merged with a stale or unaligned buffer.
    if (dst.data != cur.data) cur.copyTo(dst);
    return Ok();
  }
  BlockMerge(cur_rec, aligned0_, dst_rec, 0.05f, 6.0f, 0.85f);
  timer.Mark("BlockMerge");
  return Ok();
}

aError DeflickerCpu::Deflick3Frames(const cv::Mat& cur, const cv::Mat& ref0, const cv::Mat& ref1,
                                    const cv::Mat& cur_gray, const cv::Mat& ref0_gray, const cv::Mat& ref1_gray,
                                    cv::Mat& dst) {
  TimeLogger timer(__FILE__, "Deflick3Frames", enable_perf_log);
  const YUV420PlanarMat cur_rec(cur), ref0_rec(ref0), ref1_rec(ref1);
  dst.create(cur.rows, cur.cols, cur.type());
  YUV420PlanarMat dst_rec(dst);
  // Both references are warped into scratch buffers before dst is written. Deflick6 relies on this
  // order, since its dst shares pixels with ref0.
  const bool ok0 = AlignImage(cur_gray, ref0_rec, ref0_gray, aligned0_).code_ == kOk;
  const bool ok1 = AlignImage(cur_gray, ref1_rec, ref1_gray, aligned1_).code_ == kOk;
  timer.Mark("AlignImage");
  if (ok0 && ok1) {
    BlockMerge(cur_rec, aligned0_, aligned1_, dst_rec, 0.05f, 6.0f, 0.85f);
  } else if (ok0 || ok1) {
    // Only the neighbour that was aligned takes part.
    BlockMerge(cur_rec, ok0 ? aligned0_ : aligned1_, dst_rec, 0.05f, 6.0f, 0.85f);
  } else if (dst.data != cur.data) {
    cur.copyTo(dst);
  }
  timer.Mark("BlockMerge");
  return Ok();
}

aError DeflickerCpu::ConvertOut(cv::Mat& dst) {
  const aError err = ConvertImageFormat(dst, kYuv420, pixel_format_, dst, false, eColorRange(0), eYuvEnc(0));
  if (err.code_ != kOk) LLOGE << "vxc: " << err;
  return err;
}

// Promotes whatever is still pending first, since no later frame can add predictions to it.
// Example in mode 0 after three inputs: out_seq_ is 2 and history_base_ is 1, so p is 1 and frame
// 2 merges with frame 1; the next call returns kEof.
aError DeflickerCpu::Drain(cv::Mat& dst, bool merge_predictions, bool prefer_next, bool convert_out) {
  // Nothing is owed, so the state is reset and a new stream can start. Only modes 3 and 4 keep a
  // previous output to drop.
  if (out_seq_ >= in_seq_) {
    ResetProgress();
    if (convert_out) prev_out_frame_.clear();
    return aError(kEof, "", "vxc");
  }
  while (!pending_frames_.empty()) PromoteFront(merge_predictions);
  const int size = static_cast<int>(src_images_.size());
  const int p = out_seq_ - history_base_;
  if (p < 0 || p >= size)
    return aError(kException, "src_images_.size() < " + std::to_string(in_seq_ - out_seq_ + 1), "vxc");
  const bool has_prev = p > 0, has_next = p + 1 < size;
  const bool three = !prefer_next && !convert_out;  // modes 0 and 2 merge both sides
  const auto& Q = src_images_;
  const auto& G = gray_history_;
  aError err;
  // Mode 1 takes the next frame when there is one, modes 3 and 4 the previous one; either falls
  // back to the other side at the ends of the stream.
  if (three && has_prev && has_next) {
    err = Deflick3Frames(Q[p], Q[p - 1], Q[p + 1], G[p], G[p - 1], G[p + 1], dst);
  } else if (has_next && (prefer_next || !has_prev)) {
    err = Deflick2Frames(Q[p], Q[p + 1], G[p], G[p + 1], dst);
  } else if (has_prev) {
    err = Deflick2Frames(Q[p], Q[p - 1], G[p], G[p - 1], dst);
  } else {
    err = Deliver1(Q[p], dst);  // a stream of one frame
  }
  if (err.code_ == kOk && convert_out) err = ConvertOut(dst);
  if (err.code_ != kOk) return err;
  // Advances only on success, so a failed call leaves the same frame owed. The trimming below
  // keeps one delivered frame as the previous neighbour of the next.
  ++out_seq_;
  while (history_base_ < out_seq_ - 1 && !src_images_.empty()) PopHistory();
  return Ok();
}

aError DeflickerCpu::Deflick0(const cv::Mat& src, cv::Mat& dst) {
  TimeLogger timer(__FILE__, "Deflick0", enable_perf_log);
  if (src.empty()) return Drain(dst, false, false, false);
  aError err = SrcImageEnque(src, false);
  if (err.code_ != kOk) {
    LLOGE << "vxc: " << err;
    return err;
  }
  ++in_seq_;
  timer.Mark("SrcImageEnque");
  PromoteFront(false);
  timer.Mark("MergeInterpImages");
  const auto& Q = src_images_;
  const auto& G = gray_history_;
  if (Q.size() < 2) return aError(kEagain, "", "vxc");
  // Reached once per stream, on the second input: frame 0 has no predecessor. Nothing is popped,
  // so the third input brings the queue to three and frame 1 gets both neighbours.
  if (Q.size() == 2) {
    Deflick2Frames(Q[0], Q[1], G[0], G[1], dst);
    ++out_seq_;
    return Ok();
  }
  Deflick3Frames(Q[1], Q[0], Q[2], G[1], G[0], G[2], dst);
  ++out_seq_;
  PopHistory();
  return Ok();
}

aError DeflickerCpu::Deflick2(const cv::Mat& src, cv::Mat& dst) {
  TimeLogger timer(__FILE__, "Deflick2", enable_perf_log);
  if (src.empty()) return Drain(dst, true, true, false);
  aError err = SrcImageEnque(src, true);
  if (err.code_ != kOk) {
    LLOGE << "vxc: " << err;
    return err;
  }
  ++in_seq_;
  timer.Mark("SrcImageEnque");
  // Frame 1 is predicted halfway between frames 0 and 2. Promotion starts with the third input and
  // output with the fourth, when frame 0 can merge with frame 1.
  if (pending_frames_.size() < 3) return aError(kEagain, "", "vxc");
  std::vector<cv::Mat> maps(1), weights(1);
  GenerateInterpMaps(pending_frames_[0].mini_gray, pending_frames_[2].mini_gray, 1, 7, maps, weights);
  if (!maps[0].empty()) {
    cv::Mat predicted;
    // Warps the front frame's luma before PromoteFront merges predictions into it, so predictions
    // are not built from already merged luma.
    cv::remap(pending_frames_[0].small_gray, predicted, maps[0], cv::noArray(), cv::INTER_LINEAR,
              cv::BORDER_REFLECT_101, cv::Scalar(0));
    pending_frames_[1].interp_grays.push_back(predicted);
    pending_frames_[1].interp_weights.push_back(weights[0]);
  }
  timer.Mark("GenerateInterpMaps");
  PromoteFront(true);
  timer.Mark("MergeInterpImages");
  const auto& Q = src_images_;
  const auto& G = gray_history_;
  if (Q.size() < 2) return aError(kEagain, "", "vxc");
  Deflick2Frames(Q[0], Q[1], G[0], G[1], dst);
  ++out_seq_;
  PopHistory();
  return Ok();
}

aError DeflickerCpu::Deflick3(const cv::Mat& src, cv::Mat& dst) {
  TimeLogger timer(__FILE__, "Deflick3", enable_perf_log);
  if (src.empty()) return Drain(dst, true, false, false);
  aError err = SrcImageEnque(src, true);
  if (err.code_ != kOk) {
    LLOGE << "vxc: " << err;
    return err;
  }
  ++in_seq_;
  timer.Mark("SrcImageEnque");
  if (pending_frames_.size() < 4) return aError(kEagain, "", "vxc");
  std::vector<cv::Mat> maps(2), weights(2);
  // The two maps sit at 1/3 and 2/3 of the way from frame 0 to frame 3. As the window slides, a
  // frame is predicted first at index 2, then at index 1: frame 2 from frame 0, then from frame 1.
  GenerateInterpMaps(pending_frames_[0].mini_gray, pending_frames_[3].mini_gray, 2, 7, maps, weights);
  for (int f = 0; f < 2; ++f) {
    if (maps[f].empty()) continue;
    cv::Mat predicted;
    cv::remap(pending_frames_[0].small_gray, predicted, maps[f], cv::noArray(), cv::INTER_LINEAR,
              cv::BORDER_REFLECT_101, cv::Scalar(0));
    pending_frames_[f + 1].interp_grays.push_back(predicted);
    pending_frames_[f + 1].interp_weights.push_back(weights[f]);
  }
  timer.Mark("GenerateInterpMaps");
  PromoteFront(true);
  timer.Mark("MergeInterpImages");
  const auto& Q = src_images_;
  const auto& G = gray_history_;
  if (Q.size() < 2) return aError(kEagain, "", "vxc");
  if (Q.size() == 2) {
    Deflick2Frames(Q[0], Q[1], G[0], G[1], dst);
    ++out_seq_;
    return Ok();
  }
  Deflick3Frames(Q[1], Q[0], Q[2], G[1], G[0], G[2], dst);
  ++out_seq_;
  PopHistory();
  return Ok();
}

aError DeflickerCpu::Deflick6(const cv::Mat& src, cv::Mat& dst) {
  TimeLogger timer(__FILE__, "Deflick6", enable_perf_log);
  if (src.empty()) return Drain(dst, false, false, true);
  aError err = SrcImageEnque(src, false);
  if (err.code_ != kOk) {
    LLOGE << "vxc: " << err;
    return err;
  }
  ++in_seq_;
  timer.Mark("SrcImageEnque");
  PromoteFront(false);
  const int N = n_intv_;
  const int S = static_cast<int>(src_images_.size());
  const auto& Q = src_images_;
  const auto& G = gray_history_;
  // With N = 2, five held frames let Q[2] merge with Q[0] and Q[4]. One pop per output then keeps
  // the current frame at index N.
  if (S > 2 * N) {
    DeflickFrames local;
    // The work buffer reuses the pixels of Q[0], so the merge overwrites the oldest frame. That
    // entry is popped below and no later output reads it.
    local.yuv = Q[0];
    local.small_gray = G[0];
    cv::Mat& Y = local.yuv;
    Deflick3Frames(Q[N], Q[0], Q[2 * N], G[N], G[0], G[2 * N], Y);
    // The merge changed the luma, so the reduced copy is rebuilt to match before it feeds the next
    // flow.
    cv::resize(GetPanelinYUV420p(Y, 0), local.small_gray, cv::Size(flow_w_, flow_h_), 0, 0, cv::INTER_AREA);
    if (!prev_out_frame_.yuv.empty()) {
      // Feeds the previous output back in, so smoothing carries on from frame to frame beyond the
      // window.
      Deflick2Frames(Y, prev_out_frame_.yuv, local.small_gray, prev_out_frame_.small_gray, Y);
      cv::resize(GetPanelinYUV420p(Y, 0), local.small_gray, cv::Size(flow_w_, flow_h_), 0, 0, cv::INTER_AREA);
    }
    err = ConvertImageFormat(Y, kYuv420, pixel_format_, dst, true, eColorRange(0), eYuvEnc(0));
    if (err.code_ != kOk) {
      LLOGE << "vxc: " << err;
      return err;
    }
    ++out_seq_;
    // Keeps the 4:2:0 result and its matching luma for the next call; the older output is released
    // with local.
    std::swap(local, prev_out_frame_);
    PopHistory();
    return Ok();
  }
  if (S <= N) return aError(kEagain, "", "vxc");
  // Start-up for the first N frames, with nothing popped yet. For N = 2, the third input gives k =
  // 0 and the fourth k = 1, each merged with its successor.
  const int k = out_seq_ - history_base_;
  Deflick2Frames(Q[k], Q[k + 1], G[k], G[k + 1], dst);
  err = ConvertOut(dst);
  if (err.code_ != kOk) return err;
  ++out_seq_;
  return Ok();
}

}  // namespace vxc
