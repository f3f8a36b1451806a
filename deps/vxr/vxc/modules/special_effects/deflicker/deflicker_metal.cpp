/*
 * Merges a video frame with one or two neighbours, aligned by optical flow and weighted by maps,
 * using Metal passes for the pixels and the CPU for flow and motion estimates. Init builds
 * pipelines and scratch textures and has to succeed before frames are fed in. Frame records
 * circulate: SrcImageEnque queues them in pending_frames_, Deflick03 and Deflick2 pass them on to
 * merge_frames_, and spent ones return to free_frames_ for reuse. Output lags input, so kEagain
 * means no frame is due yet, and empty images drain the stream until kEof. Deflick03 and Deflick2
 * overlap the merge with the next flow estimate in a TBB task; Deflick6 works in sequence and also
 * blends with its own previous output.
 */
#include "special_effects/deflicker/deflicker_metal.h"

#include <string>
#include <utility>

#include <opencv2/imgproc.hpp>
#include <tbb/task_group.h>

#include "Utils/global_config.h"
#include "Utils/performance_test.h"
#include "hpc/cv/cvt_color.h"
#include "llog/llog.h"
#include "metal/metal_buffer.h"
#include "metal/metal_command_buffer.h"
#include "metal/metal_compute_encoder.h"
#include "metal/metal_compute_pipeline.h"
#include "metal/metal_context.h"
#include "metal/metal_sampler.h"
#include "metal/metal_texture.h"

namespace vxc {

namespace {

// The working layout: frames are converted to it on the way in and from it on the way out, as one
// 8-bit image of src_h_ * 3 / 2 rows.
const ePixelFormat kDmYuv420 = ePixelFormat(6);
const char* const kLibraryKey = "metal_kernel::deflicker_metal_kernel_src";

aError DmOk() { return aError(kOk, "", "vxc"); }

// Returns the error it was given, so a failure can be logged and passed on in one expression. The
// line logged is this helper's own; the tag is what tells callers apart.
aError DmLogged(const char* tag, const aError& err) {
  crv::LLogMessage("deflicker_metal", tag, __LINE__, crv::kError) << "vxc: " << err;
  return err;
}

// Builds and logs a new error for a condition tested here, where DmLogged passes on one that came
// from a call.
aError DmRefused(const char* tag, const char* text, errCode code) {
  crv::LLogMessage("deflicker_metal", tag, __LINE__, crv::kError) << "vxc: " << tag << ": " << text;
  return aError(code, text, "vxc");
}

// Evaluates expr once and leaves the enclosing function on failure, so it fits only functions
// returning aError. The do/while makes it a single statement, usable as the body of an unbraced if
// or for.
#define DM_TRY(tag, expr)                          \
  do {                                             \
    const aError dm_err = (expr);                  \
    if (dm_err.code_ != kOk) return DmLogged(tag, dm_err); \
  } while (0)

// A call's task group: waits for an outstanding run on every way out.
struct TbbTaskGroupWrapper {
  tbb::task_group group;
  bool running = false;
  // The task captures locals by reference, so the wrapper has to be declared after them: it is
  // then destroyed first and waits while they still exist. On the normal path the caller waits
  // itself and clears running, which leaves nothing to do here.
  ~TbbTaskGroupWrapper() {
    if (running) group.wait();
    running = false;
  }
};

bool DmIsEmpty(const cv::Mat& m) { return m.data == nullptr || m.empty(); }

}  // namespace

DeflickerMetal::DeflickerMetal(const DeflickerParams& params) : DeflickerBase(params) {}

DeflickerMetal::~DeflickerMetal() = default;

// ------------------------------------------------------------------ set-up

aError DeflickerMetal::Init() {
  static const char* const fn = "Init";
  RegisterDeflickerMetalKernels();
  ctx_ = MetalContext::GetDefaultContext();
  if (!ctx_) return DmRefused(fn, "!ctx_", kMetalError);
  const char* src = metal_kernel::deflicker_metal_kernel_src;
  const bool motion = params_.enable_motion;
  struct Pl {
    std::shared_ptr<MetalComputePipelineState>* member;
    const char* name;
    const char* text;
  };
  // Ties a member to its kernel and to the text logged when creation fails. The two merge kernels
  // are chosen here once from enable_motion, so DeflickMerge has to be called with the same
  // setting.
  const Pl pls[] = {
      {&resize_area_small_pl_, "resize_area_c1", "!resize_area_small_pl_"},
      {&resize_area_mini_pl_, "resize_area_8_c1", "!resize_area_mini_pl_"},
      {&gen_interp_img1_pl_, "gen_interp_img1", "!gen_interp_img1_pl_"},
      {&gen_interp_img2_pl_, "gen_interp_img2", "!gen_interp_img2_pl_"},
      {&get_std_gray_pl_, "get_flow_std_gray", "!get_std_gray_pl_"},
      {&resize_bl_pl_, "resize_bl", "!resize_bl_pl_"},
      {&get_std_map_pl_, "get_std_map_3x3", "!get_std_map_pl_"},
      {&get_std_diff_pl_, "get_diff_std", "!get_std_diff_pl_"},
      {&get_std_erode_pl_, "erode_3x3", "!get_std_erode_pl_"},
      {&get_std_dilate_pl_, "dilate_5x5", "!get_std_dilate_pl_"},
      {&get_std_blur_sep_pl_, "box_blur_sep_11", "!get_std_blur_sep_pl_"},
      {&resize_area_align_pl_, "resize_area_align_c1", "!resize_area_align_pl_"},
      {&flow_weight_merge_pl_, motion ? "block_merge_motion" : "block_merge", "!flow_weight_merge_pl_"},
      {&flow_weight_merge2_pl_, motion ? "block_merge2_motion" : "block_merge2", "!flow_weight_merge2_pl_"},
  };
  for (const Pl& p : pls) {
    *p.member = ctx_->NewPipelineState(kLibraryKey, src, p.name);
    if (!*p.member) return DmRefused(fn, p.text, kMetalError);
  }
  sampler_bl_norm_ = ctx_->NewSampler(kAddressClampToEdge, kSamplerLinear, kSamplerLinear, true);
  if (!sampler_bl_norm_) return DmRefused(fn, "!sampler_bl_norm_", kMetalError);
  sampler_nn_norm_ = ctx_->NewSampler(kAddressClampToEdge, kSamplerNearest, kSamplerNearest, true);
  if (!sampler_nn_norm_) return DmRefused(fn, "!sampler_nn_norm_", kMetalError);
  sampler_nn_pixel_ = ctx_->NewSampler(kAddressClampToEdge, kSamplerNearest, kSamplerNearest, false);
  if (!sampler_nn_pixel_) return DmRefused(fn, "!sampler_nn_pixel_", kMetalError);
  auto tex = [this](int w, int h, MetalPixelFormat f) { return ctx_->NewTexture(w, h, f, 3, -1); };
  // Scratch with two uses: the reduced gray of a newly uploaded frame and, with motion enabled,
  // the aligned gray of the first reference. A result has to be downloaded before the next pass
  // writes here.
  small_cache_tex_ = tex(flow_w_, flow_h_, kR8Unorm);
  if (!small_cache_tex_) return DmRefused(fn, "!small_cache_tex_", kMetalError);
  small_cache_tex_1_ = tex(flow_w_, flow_h_, kR8Unorm);
  if (!small_cache_tex_1_) return DmRefused(fn, "!small_cache_tex_1_", kMetalError);
  mini_cache_tex_ = tex(flow_w8_, flow_h8_, kR8Unorm);
  if (!mini_cache_tex_) return DmRefused(fn, "!mini_cache_tex_", kMetalError);
  flow_texs_.assign(2, nullptr);
  for (auto& t : flow_texs_) {
    // Two half-float channels match the CV_16F field that FlowHalf returns. The sides are a
    // quarter of the flow image's, so 512 by 288 gives 128 by 72.
    t = tex(flow_w_ / 4, flow_h_ / 4, kRG16Float);
    if (!t) return DmRefused(fn, "!flow_tex", kMetalError);
  }
  std_gray_texs_.assign(3, nullptr);
  for (auto& t : std_gray_texs_) {
    t = tex(src_w_ / 8, src_h_ / 8, kR8Unorm);
    if (!t) return DmRefused(fn, "!std_gray", kMetalError);
  }
  // With motion there is one weight map for a reference, filled from the CPU. Without it, slots 0
  // to 2 hold the maps of reference 0, the frame and reference 1, and slots 3 and 4 the weights of
  // the two references.
  std_map_texs_.assign(motion ? 2 : 5, nullptr);
  for (size_t i = 0; i < std_map_texs_.size(); ++i) {
    std_map_texs_[i] = motion ? tex(flow_w_ / 4, flow_h_ / 4, kR16Float) : tex(src_w_ / 8, src_h_ / 8, kR16Float);
    if (!std_map_texs_[i])
      return DmRefused(fn, motion ? (i == 0 ? "!std_map_texs_[0]" : "!std_map_texs_[1]") : "!std_map", kMetalError);
  }
  rot_map_texs_.assign(2, nullptr);
  for (auto& t : rot_map_texs_) {
    // Width and height are exchanged on purpose: these are the partners of the weight maps in the
    // two blur passes. A 1920 by 1080 source has 240 by 135 maps and 135 by 240 textures here.
    t = tex(src_h_ / 8, src_w_ / 8, kR16Float);
    if (!t) return DmRefused(fn, "!rot_map", kMetalError);
  }
  dst_texs_.assign(3, nullptr);
  for (int i = 0; i < 3; ++i) {
    dst_texs_[i] = i == 0 ? tex(src_w_, src_h_, kR8Unorm) : tex(src_w_ / 2, src_h_ / 2, kR8Unorm);
    if (!dst_texs_[i]) return DmRefused(fn, "!dst_texs_[i]", kMetalError);
  }
  // Eight bytes hold exactly the two 32-bit factors uploaded below, x first.
  area_scale_buf_ = ctx_->NewBuffer(8, true);
  if (!area_scale_buf_) return DmRefused(fn, "!area_scale_buf_", kMetalError);
  const int32_t scale[2] = {scale_x_, scale_y_};
  area_scale_buf_->Upload(scale);
  return DmOk();
}

// ------------------------------------------------------------------ stages

aError DeflickerMetal::CreateDeflickFrame(FramePtr& frame) {
  // An existing record is refilled in place; a null one is allocated, which is how Deflick6 makes
  // its output records.
  if (!frame) frame = std::make_unique<DeflickFrames>();
  // Sizes and formats equal those of dst_texs_, plane by plane. Deflick6 relies on this when it
  // swaps textures between the two instead of copying.
  for (int i = 0; i < 3; ++i) {
    frame->src_texs[i] = i == 0 ? ctx_->NewTexture(src_w_, src_h_, kR8Unorm, 3, -1)
                                : ctx_->NewTexture(src_w_ / 2, src_h_ / 2, kR8Unorm, 3, -1);
    if (!frame->src_texs[i]) return DmRefused("CreateDeflickFrame", "!frame->src_texs[i]", kMetalError);
  }
  frame->small_gray.create(flow_h_, flow_w_, CV_8UC1);
  frame->mini_gray.create(flow_h8_, flow_w8_, CV_8UC1);
  return DmOk();
}

namespace {

// Records the passes of one command buffer: Begin, then Run for a dispatch, then End. Committing
// is left to the caller. Failures are logged here under tag, so the callers just return them.
struct DmPass {
  const char* tag;
  std::shared_ptr<MetalComputeCommandEncoder> enc;
  aError Begin(const std::shared_ptr<MetalContext>& ctx, std::shared_ptr<MetalCommandBuffer>& cmd) {
    cmd = ctx->NewCommandBuffer();
    if (!cmd) return DmRefused(tag, "nullptr == cmd_buf", kMetalError);
    enc = ctx->NewComputeCommandEncoder(cmd);
    if (!enc) return DmRefused(tag, "nullptr == encoder", kMetalError);
    return DmOk();
  }
  // One dispatch over `grid` with the textures (index order; a null entry
  // is skipped), the sampler at 0 and, when given, the buffer at 0.
  aError Run(const std::shared_ptr<MetalComputePipelineState>& pl,
             std::initializer_list<std::pair<std::shared_ptr<MetalTexture>, bool>> texs,
             const std::shared_ptr<MetalSampler>& sampler, const std::shared_ptr<MetalTexture>& grid,
             const std::shared_ptr<MetalBuffer>& buf = nullptr) {
    DM_TRY(tag, enc->SetComputePipelineSate(pl));
    if (buf) enc->SetBuffer(buf, 0, 0, false);
    int i = 0;
    for (const auto& t : texs) {
      // The index advances over a null entry too, so later textures keep their slots: {A, null, C}
      // binds A at 0 and C at 2.
      if (t.first) enc->SetTexture(t.first, i, t.second);
      ++i;
    }
    enc->SetSampler(sampler, 0);
    DM_TRY(tag, enc->Dispatch(uint32_t(grid->GetWidth()), uint32_t(grid->GetHeight())));
    return DmOk();
  }
  aError End() {
    // Metal requires the encoder to be ended before its command buffer is committed.
    DM_TRY(tag, enc->EndEncoding());
    return DmOk();
  }
};

// Like DM_TRY but silent, because DmPass has already logged the error.
#define DM_PASS(call)                 \
  do {                                \
    const aError dm_pe = (call);      \
    if (dm_pe.code_ != kOk) return dm_pe; \
  } while (0)

}  // namespace

aError DeflickerMetal::ConfigResizeAreaCmdbuf(std::shared_ptr<MetalCommandBuffer>& cmd_buf, FramePtr& frame,
                                              bool with_mini) {
  // Records the reduction of the luma plane to the flow size, and optionally the further step to
  // the mini size. The results land in the shared cache textures, so the caller has to commit,
  // wait and download them itself.
  DmPass p{"ConfigResizeAreaCmdbuf", nullptr};
  DM_PASS(p.Begin(ctx_, cmd_buf));
  DM_PASS(p.Run(resize_area_small_pl_, {{small_cache_tex_, true}, {frame->src_texs[0], false}}, sampler_bl_norm_,
                small_cache_tex_, area_scale_buf_));
  // This pass reads small_cache_tex_, so it has to follow the one that fills it.
  if (with_mini)
    DM_PASS(p.Run(resize_area_mini_pl_, {{mini_cache_tex_, true}, {small_cache_tex_, false}}, sampler_bl_norm_,
                  mini_cache_tex_));
  return p.End();
}

aError DeflickerMetal::ConfigResizeAlignCmdbuf(std::shared_ptr<MetalCommandBuffer>& cmd_buf, TexList& ref_texs,
                                               TexList& flow_texs, TexList& align_texs) {
  DmPass p{"ConfigResizeAlignCmdbuf", nullptr};
  DM_PASS(p.Begin(ctx_, cmd_buf));
  // The lists are walked by the index of ref_texs, so the other two may be longer but not shorter.
  // DeflickMerge passes two align textures even for a single reference.
  if (flow_texs.size() < ref_texs.size() || align_texs.size() < ref_texs.size())
    return DmRefused(p.tag, "flow_texs.size() < ref_texs.size() || align_texs.size() < ref_texs.size()", kInvalidParam);
  for (size_t i = 0; i < ref_texs.size(); ++i)
    DM_PASS(p.Run(resize_area_align_pl_, {{align_texs[i], true}, {flow_texs[i], false}, {ref_texs[i], false}},
                  sampler_bl_norm_, align_texs[i], area_scale_buf_));
  return p.End();
}

aError DeflickerMetal::ConfigBlockMergeCmdbuf(std::shared_ptr<MetalCommandBuffer>& cmd_buf, DeflickFrames* frame,
                                              std::vector<DeflickFrames*>& frames_ref, TexList& flow_texs) {
  DmPass p{"ConfigBlockMergeCmdbuf", nullptr};
  DM_PASS(p.Begin(ctx_, cmd_buf));
  const size_t n = frames_ref.size();
  // Gray slot 1 belongs to the frame itself, which needs no flow; the references take slots 0 and
  // 2 around it.
  DM_PASS(p.Run(resize_bl_pl_, {{std_gray_texs_[1], false}, {frame->src_texs[0], false}}, sampler_bl_norm_,
                std_gray_texs_[1]));
  for (size_t j = 0; j < n; ++j) {
    const auto& g = std_gray_texs_[j == 0 ? 0 : 2];
    DM_PASS(p.Run(get_std_gray_pl_, {{g, false}, {flow_texs[j], false}, {frames_ref[j]->src_texs[0], false}},
                  sampler_bl_norm_, g));
  }
  for (size_t k = 0; k <= n; ++k) {
    // The maps are those of the frames in their order: reference 0, the
    // frame, reference 1.
    const size_t g = n == 1 && k == 1 ? 1 : k;
    DM_PASS(p.Run(get_std_map_pl_, {{std_map_texs_[g], false}, {std_gray_texs_[g], false}}, sampler_nn_pixel_,
                  std_map_texs_[g]));
  }
  // Relates the maps of the frame and its references, so it has to come after all of them are made
  // and before the loop below, which binds slots 0 and 1 again as partners of the weight maps.
  DM_PASS(p.Run(get_std_diff_pl_,
                {{std_map_texs_[0], false},
                 {std_map_texs_[1], false},
                 {std_map_texs_[2], false},
                 {std_map_texs_[3], false},
                 {std_map_texs_[4], false}},
                sampler_nn_norm_, std_map_texs_[4]));
  for (size_t j = 0; j < n; ++j) {
    // The weight map of reference j is in slot 3 + j: reference 0 uses slot 3, reference 1 slot 4.
    // The merge binds them by the same rule.
    const auto& d = std_map_texs_[3 + j];
    const auto& s = std_map_texs_[j];
    const auto& b = rot_map_texs_[j];
    DM_PASS(p.Run(get_std_erode_pl_, {{s, false}, {d, false}}, sampler_nn_norm_, s));
    DM_PASS(p.Run(get_std_dilate_pl_, {{d, false}, {s, false}}, sampler_nn_norm_, d));
    // The two blur passes bind d and b in opposite order. As b has the sides of d exchanged, the
    // pair covers both directions, and the map is back in d's orientation for the merge.
    DM_PASS(p.Run(get_std_blur_sep_pl_, {{d, false}, {b, false}}, sampler_nn_norm_, d));
    DM_PASS(p.Run(get_std_blur_sep_pl_, {{b, false}, {d, false}}, sampler_nn_norm_, b));
  }
  for (int pl = 0; pl < 3; ++pl) {
    if (n == 2) {
      // The binding order is part of the kernel's interface: first the planes in time order, then
      // flows, weights and target. The same three passes run for luma and both chroma planes,
      // sharing flows and weights.
      DM_PASS(p.Run(flow_weight_merge_pl_,
                    {{frames_ref[0]->src_texs[pl], false},
                     {frame->src_texs[pl], false},
                     {frames_ref[1]->src_texs[pl], false},
                     {flow_texs[0], false},
                     {flow_texs[1], false},
                     {std_map_texs_[3], false},
                     {std_map_texs_[4], false},
                     {dst_texs_[pl], true}},
                    sampler_bl_norm_, dst_texs_[pl]));
    } else {
      DM_PASS(p.Run(flow_weight_merge2_pl_,
                    {{frames_ref[0]->src_texs[pl], false},
                     {frame->src_texs[pl], false},
                     {flow_texs[0], false},
                     {std_map_texs_[3], false},
                     {dst_texs_[pl], true}},
                    sampler_bl_norm_, dst_texs_[pl]));
    }
  }
  return p.End();
}

aError DeflickerMetal::ConfigMotionMergeCmdbuf(std::shared_ptr<MetalCommandBuffer>& cmd_buf, DeflickFrames* frame,
                                               std::vector<DeflickFrames*>& frames_ref, TexList& flow_texs,
                                               TexList& motion_texs) {
  // Same bindings as the merge in ConfigBlockMergeCmdbuf, but the weights come from motion_texs,
  // which the caller has already uploaded, so no map passes are recorded.
  DmPass p{"ConfigMotionMergeCmdbuf", nullptr};
  DM_PASS(p.Begin(ctx_, cmd_buf));
  for (int pl = 0; pl < 3; ++pl) {
    if (frames_ref.size() == 2) {
      DM_PASS(p.Run(flow_weight_merge_pl_,
                    {{frames_ref[0]->src_texs[pl], false},
                     {frame->src_texs[pl], false},
                     {frames_ref[1]->src_texs[pl], false},
                     {flow_texs[0], false},
                     {flow_texs[1], false},
                     {motion_texs[0], false},
                     {motion_texs[1], false},
                     {dst_texs_[pl], true}},
                    sampler_bl_norm_, dst_texs_[pl]));
    } else {
      DM_PASS(p.Run(flow_weight_merge2_pl_,
                    {{frames_ref[0]->src_texs[pl], false},
                     {frame->src_texs[pl], false},
                     {flow_texs[0], false},
                     {motion_texs[0], false},
                     {dst_texs_[pl], true}},
                    sampler_bl_norm_, dst_texs_[pl]));
    }
  }
  return p.End();
}

aError DeflickerMetal::DeflickMerge(DeflickFrames* frame, std::vector<DeflickFrames*>& frames_ref,
                                    TexList& flow_texs, bool enable_motion) {
  static const char* const fn = "DeflickMerge";
  // The limits follow from the fixed resources: two flow textures, two align textures, and merge
  // kernels for one or two references. A frame without references has to be output by the caller
  // instead.
  if (frames_ref.empty()) return DmRefused(fn, "frames_ref.empty()", kInvalidParam);
  if (frames_ref.size() != flow_texs.size()) return DmRefused(fn, "frames_ref.size() != flow_texs.size()", kInvalidParam);
  if (frames_ref.size() > 2) return DmRefused(fn, "frames_ref.size() > 2", kInvalidParam);
  TimeLogger timer("deflicker_metal", fn, enable_perf_log);
  std::shared_ptr<MetalCommandBuffer> cmd;
  if (enable_motion) {
    // Motion mode takes two GPU rounds with CPU work between them: align the reference grays,
    // derive weight maps from them, then merge. The wait before the download is needed because the
    // CPU reads the result.
    TexList refs, align{small_cache_tex_, small_cache_tex_1_}, weights;
    for (DeflickFrames* r : frames_ref) refs.push_back(r->src_texs[0]);
    DM_TRY(fn, ConfigResizeAlignCmdbuf(cmd, refs, flow_texs, align));
    DM_TRY(fn, cmd->Commit());
    DM_TRY(fn, cmd->WaitUntilCompleted());
    timer.Mark("GetAlignGray metal");
    for (size_t j = 0; j < frames_ref.size(); ++j) {
      cv::Mat aligned(flow_h_, flow_w_, CV_8UC1), map;
      DM_TRY(fn, align[j]->Download(aligned));
      // Compares CPU-side grays, so frame->small_gray has to match the frame's current textures.
      // Deflick6 refreshes it after swapping planes for this reason.
      GetMotionMap(frame->small_gray, aligned, map);
      const cv::Size ws(std_map_texs_[j]->GetWidth(), std_map_texs_[j]->GetHeight());
      // Without a motion estimate the reference takes no part; a map of the
      // flow field's own size is brought to the weight texture's.
      if (map.empty()) map = cv::Mat::zeros(ws, CV_32FC1);
      if (map.size() != ws) cv::resize(map, map, ws, 0, 0, cv::INTER_AREA);
      // Half float is the format of the weight textures, kR16Float.
      map.convertTo(map, CV_16F);
      DM_TRY(fn, std_map_texs_[j]->Upload(map));
      weights.push_back(std_map_texs_[j]);
    }
    timer.Mark("GetMotionMap");
    DM_TRY(fn, ConfigMotionMergeCmdbuf(cmd, frame, frames_ref, flow_texs, weights));
    DM_TRY(fn, cmd->Commit());
    DM_TRY(fn, cmd->WaitUntilCompleted());
    timer.Mark("MotionMerge metal");
    return DmOk();
  }
  DM_TRY(fn, ConfigBlockMergeCmdbuf(cmd, frame, frames_ref, flow_texs));
  DM_TRY(fn, cmd->Commit());
  DM_TRY(fn, cmd->WaitUntilCompleted());
  timer.Mark("BlockMerge metal");
  return DmOk();
}

// ------------------------------------------------------------------ frames

void DeflickerMetal::TakeFrame(std::deque<FramePtr>& from, std::deque<FramePtr>& to) {
  // Ownership moves but the record stays at its address, so raw pointers taken from the deque
  // remain valid. The source must not be empty.
  to.push_back(std::move(from.front()));
  from.pop_front();
}

aError DeflickerMetal::SrcImageEnque(const cv::Mat& src, bool with_mini) {
  static const char* const fn = "SrcImageEnque";
  cv::Mat yuv;
  // Conversion and the size check come before any queue is touched, so a rejected frame leaves the
  // stream as it was. A 640 by 480 source has to arrive as 720 rows of 640 bytes.
  DM_TRY(fn, ConvertImageFormat(src, pixel_format_, kDmYuv420, yuv, false, eColorRange(0), eYuvEnc(0)));
  if (yuv.rows != 3 * src_h_ / 2 || yuv.cols != src_w_ || yuv.type() != CV_8UC1)
    return DmRefused(fn, "frame size differs from the opened width and height", kInvalidParam);
  if (!free_frames_.empty()) {
    TakeFrame(free_frames_, pending_frames_);
  } else {
    pending_frames_.emplace_back();
    const aError err = CreateDeflickFrame(pending_frames_.back());
    if (err.code_ != kOk) {
      // Drops the half-built record, so that pending_frames_ holds only usable ones.
      pending_frames_.pop_back();
      return DmLogged(fn, err);
    }
  }
  FramePtr& rec = pending_frames_.back();
  // A recycled record carries nothing of the stream it served.
  rec->interp_grays.clear();
  rec->interp_weights.clear();
  aError err = DmOk();
  // The loop condition stops at the first failed plane, and the steps below are skipped through
  // the same err, so one exit handles all failures.
  for (int i = 0; i < 3 && err.code_ == kOk; ++i) err = rec->src_texs[i]->Upload(GetPanelinYUV420p(yuv, i));
  std::shared_ptr<MetalCommandBuffer> cmd;
  if (err.code_ == kOk) err = ConfigResizeAreaCmdbuf(cmd, rec, with_mini);
  if (err.code_ == kOk) {
    cmd->Commit();
    cmd->WaitUntilCompleted();
    // Fetched at once, because the next frame reuses the same cache texture. The callers count a
    // frame in in_seq_ only after this function succeeds.
    err = small_cache_tex_->Download(rec->small_gray);
  }
  if (err.code_ == kOk && with_mini) err = mini_cache_tex_->Download(rec->mini_gray);
  if (err.code_ != kOk) {
    // The frame was not taken: its record goes back unused.
    free_frames_.push_front(std::move(pending_frames_.back()));
    pending_frames_.pop_back();
    return DmLogged(fn, err);
  }
  return DmOk();
}

cv::Mat DeflickerMetal::FlowHalf(const cv::Mat& a, const cv::Mat& b, const char* tag) {
  // Estimates the flow from a to b and returns it in the size and half-float type of the flow
  // textures. Failure is logged and shown by an empty matrix, which callers treat as a missing
  // neighbour and not as an error of the stream.
  cv::Mat f;
  const aError err = RunAIFlowFn(a, b, f);
  if (err.code_ != kOk) {
    DmLogged(tag, err);
    return cv::Mat();
  }
  if (f.empty() || f.channels() != 2) {
    DmRefused(tag, "flow field is not two-channel", kInvalidParam);
    return cv::Mat();
  }
  // Scaling is done in 32-bit float; only the last step narrows the values to half.
  f.convertTo(f, CV_32F);
  const cv::Size ts(flow_w_ / 4, flow_h_ / 4);
  if (f.size() != ts) {
    // Vectors are in pixels of the field: a field of another size is
    // resampled onto the flow texture with its vectors rescaled.
    const float kx = float(ts.width) / f.cols, ky = float(ts.height) / f.rows;
    // The factors are taken before this line because it changes f.cols and f.rows. A 64 by 36
    // field brought to 128 by 72 has factors 2 and 2, so a vector (3, 1) becomes (6, 2).
    cv::resize(f, f, ts, 0, 0, cv::INTER_AREA);
    cv::multiply(f, cv::Scalar(kx, ky), f);
  }
  cv::Mat half;
  f.convertTo(half, CV_16F);
  return half;
}

aError DeflickerMetal::DownloadOutput(const TexList& planes, cv::Mat& dst) {
  // Keeps the caller's buffer when it already has the working layout and allocates otherwise. For
  // 640 by 480 that is 720 rows: 480 of luma, then 240 that hold two 320 by 240 chroma planes.
  if (!(dst.dims == 2 && dst.type() == CV_8UC1 && dst.data != nullptr && dst.rows == src_h_ * 3 / 2 &&
        dst.cols == src_w_ && dst.isContinuous()))
    dst.create(src_h_ * 3 / 2, src_w_, CV_8UC1);
  for (int i = 0; i < 3; ++i) {
    // Nothing copies panel back, so the download reaches dst through the memory the panel shares
    // with it.
    cv::Mat panel = GetPanelinYUV420p(dst, i);
    const aError err = planes[i]->Download(panel);
    if (err.code_ != kOk) return err;
  }
  return ConvertImageFormat(dst, kDmYuv420, pixel_format_, dst, false, eColorRange(0), eYuvEnc(0));
}

aError DeflickerMetal::MergeAndOutput(DeflickFrames* frame, std::vector<DeflickFrames*> refs,
                                      std::vector<cv::Mat> flows, cv::Mat& dst) {
  std::vector<DeflickFrames*> used;
  TexList texs;
  // Pairs references with flows by index and drops those whose flow is empty, so one failed
  // estimate costs a neighbour and not the frame.
  for (size_t i = 0; i < refs.size() && i < flows.size(); ++i) {
    if (flows[i].empty()) continue;
    // Indexing by the number kept so far packs the textures: if the first flow is empty, the
    // second goes to texture 0, matching its place in used.
    const auto& tex = flow_texs_[used.size()];
    const aError err = tex->Upload(flows[i]);
    if (err.code_ != kOk) return err;
    used.push_back(refs[i]);
    texs.push_back(tex);
  }
  // With no usable neighbour the frame goes out unmerged, because DeflickMerge refuses an empty
  // reference list.
  if (used.empty()) return DownloadOutput(TexList(frame->src_texs.begin(), frame->src_texs.end()), dst);
  const aError err = DeflickMerge(frame, used, texs, params_.enable_motion);
  if (err.code_ != kOk) return err;
  return DownloadOutput(dst_texs_, dst);
}

namespace {

cv::Mat DmPopFront(std::deque<cv::Mat>& q) {
  // An empty queue looks the same as a failed estimate, and MergeAndOutput handles both.
  if (q.empty()) return cv::Mat();
  cv::Mat m = q.front();
  q.pop_front();
  return m;
}

}  // namespace

void DeflickerMetal::ResetProgress() {
  // Returns the object to its state before the first frame. Records are kept in free_frames_, so a
  // following stream can start without new textures or another Init; only the two output records
  // are released.
  in_seq_ = 0;
  out_seq_ = 0;
  for (auto* q : {&pending_frames_, &merge_frames_})
    while (!q->empty()) TakeFrame(*q, free_frames_);
  for (auto& f : free_frames_) {
    f->interp_grays.clear();
    f->interp_weights.clear();
  }
  pending_flows_[0].clear();
  pending_flows_[1].clear();
  gray_history_.clear();
  prev_out_frame_.reset();
  cur_out_frame_.reset();
}

aError DeflickerMetal::Deflick0(const cv::Mat& src, cv::Mat& dst) { return Deflick03(src, dst, false, "Deflick0"); }

aError DeflickerMetal::Deflick3(const cv::Mat& src, cv::Mat& dst) { return Deflick03(src, dst, true, "Deflick3"); }

aError DeflickerMetal::Deflick03(const cv::Mat& src, cv::Mat& dst, bool interp, const char* tag) {
  TimeLogger timer("deflicker_metal", tag, enable_perf_log);
  // An empty image is the request to drain. It adds no frame but still advances the queues by one
  // step.
  const bool flushing = DmIsEmpty(src);
  if (!flushing) {
    const aError err = SrcImageEnque(src, true);
    if (err.code_ != kOk) return DmLogged(tag, err);
    ++in_seq_;
    timer.Mark("SrcImageEnque");
  }
  // What the task does is settled here, before it starts; it never reads
  // the history the calling thread updates.
  const int out0 = out_seq_;
  const size_t window = merge_frames_.size();
  DeflickFrames* frame = nullptr;
  std::vector<DeflickFrames*> refs;
  bool tail = false, single = false;
  cv::Mat tail_a, tail_b;
  if (out0 < in_seq_) {
    // A stream of one frame has no neighbour, so it is output directly. Testing in_seq_ and the
    // empty pending queue keeps this from firing while more frames are on the way.
    if (window == 1 && pending_frames_.empty() && in_seq_ == 1) {
      single = true;
      frame = merge_frames_[0].get();
    } else if (window == 3) {
      // Steady state: the middle frame is merged with both sides. Its flows were queued by the
      // earlier call that brought in the third frame.
      frame = merge_frames_[1].get();
      refs = {merge_frames_[0].get(), merge_frames_[2].get()};
    } else if (window == 2 && out0 == 0) {
      // The very first frame has just a following neighbour.
      frame = merge_frames_[0].get();
      refs = {merge_frames_[1].get()};
    } else if (window == 2 && gray_history_.size() >= 2) {
      // The last frame has just a preceding one. No flow was queued for this direction, so the
      // task estimates it from the two newest grays; they are cloned because the history buffers
      // get reused below.
      frame = merge_frames_[1].get();
      refs = {merge_frames_[0].get()};
      tail = true;
      tail_a = gray_history_.back().clone();
      tail_b = gray_history_[gray_history_.size() - 2].clone();
    }
  }
  bool ready = false;
  aError task_err = DmOk();
  TbbTaskGroupWrapper tg;
  if (frame != nullptr) {
    // Until the wait below, the task owns dst, the flow queues, ready, task_err and out_seq_. The
    // calling thread must leave them alone and uses out0 where it needs the old count.
    tg.group.run([&] {
      TimeLogger t2("deflicker_metal", "align_merge_output", enable_perf_log);
      std::vector<cv::Mat> flows;
      if (single) {
        task_err = DownloadOutput(TexList(frame->src_texs.begin(), frame->src_texs.end()), dst);
      } else {
        if (tail) {
          flows.push_back(FlowHalf(tail_a, tail_b, "operator()"));
          t2.Mark("CalcuAIflow");
        } else {
          flows.push_back(DmPopFront(pending_flows_[0]));
          if (refs.size() == 2) flows.push_back(DmPopFront(pending_flows_[1]));
        }
        task_err = MergeAndOutput(frame, refs, flows, dst);
      }
      if (task_err.code_ != kOk) {
        DmLogged("operator()", task_err);
        return;
      }
      t2.Mark("Download output");
      ready = true;
      ++out_seq_;
    });
    tg.running = true;
  }
  // The calling thread: predictions and the flow of the next frame.
  if (interp && pending_frames_.size() >= 4) {
    std::vector<cv::Mat> maps(2), weights(2);
    GenerateInterpMaps(pending_frames_[0]->mini_gray, pending_frames_[3]->mini_gray, 2, 7, maps, weights);
    for (int f = 0; f < 2; ++f) {
      if (maps[f].empty()) continue;
      cv::Mat predicted;
      cv::remap(pending_frames_[0]->small_gray, predicted, maps[f], cv::noArray(), cv::INTER_LINEAR,
                cv::BORDER_REFLECT_101, cv::Scalar(0));
      // A frame is predicted twice as the window slides: frame 2 from the pair 0 and 3, then from
      // 1 and 4. Frame 1 gets one prediction and frame 0 none, hence the cases of two, one or no
      // images below.
      pending_frames_[f + 1]->interp_grays.push_back(predicted);
      pending_frames_[f + 1]->interp_weights.push_back(weights[f]);
    }
    timer.Mark("GenInterpMaps");
  }
  bool hand_over = false, has0 = false, has1 = false;
  cv::Mat flow0, flow1;
  // Holding back until the fourth frame lets predictions reach a frame before it leaves the front.
  // The first output therefore comes with the sixth input; when draining, the front moves on
  // regardless.
  if ((in_seq_ >= 4 || flushing) && !pending_frames_.empty()) {
    if (gray_history_.size() > 2) {
      // Two swaps rotate the history without copying pixels: [a, b, c] becomes [b, c, a], and the
      // oldest buffer a is overwritten as the newest entry.
      std::swap(gray_history_[0], gray_history_[1]);
      std::swap(gray_history_[1], gray_history_[2]);
    } else {
      gray_history_.emplace_back(flow_h_, flow_w_, CV_8UC1);
    }
    DeflickFrames& p0 = *pending_frames_.front();
    cv::Mat& last = gray_history_.back();
    // Stands as the result when there are no predictions; otherwise MergeImages replaces it with
    // the blend.
    p0.small_gray.copyTo(last);
    if (interp) {
      if (p0.interp_grays.size() == 2) {
        MergeImages(p0.small_gray, p0.interp_grays[0], p0.interp_grays[1], p0.interp_weights[0],
                    p0.interp_weights[1], last);
      } else if (p0.interp_grays.size() == 1) {
        MergeImages(p0.small_gray, p0.interp_grays[0], p0.interp_weights[0], last);
      }
      p0.interp_grays.clear();
      p0.interp_weights.clear();
      timer.Mark("GenInterpImage metal");
    }
    const auto& h = gray_history_;
    if (h.size() == 3) {
      // Both fields start at the middle frame, h[1], since that is the one merged when this window
      // comes up.
      flow0 = FlowHalf(h[1], h[0], tag);
      flow1 = FlowHalf(h[1], h[2], tag);
      has0 = has1 = true;
      timer.Mark("flow_estimator");
    } else if (h.size() == 2 && out0 == 0) {
      // Queued for the first frame, whose only neighbour is the second.
      flow0 = FlowHalf(h[0], h[1], tag);
      has0 = true;
      timer.Mark("flow_estimator");
    }
    hand_over = true;
  }
  if (tg.running) {
    // From here the calling thread may read what the task wrote and change the queues it used.
    tg.group.wait();
    tg.running = false;
  }
  if (hand_over) {
    // Done only after the wait, since the task pops from the flow queues and holds pointers taken
    // from the window.
    TakeFrame(pending_frames_, merge_frames_);
    // A failed estimate queues an empty field, so that every later merge
    // still finds the flows of its own frames; that neighbour is left out.
    if (has0) pending_flows_[0].push_back(flow0);
    if (has1) pending_flows_[1].push_back(flow1);
  }
  if (ready) {
    // After the first output nothing is released: frame 0 is still the left neighbour of frame 1.
    // From the second output on, the front record is spent, but one always stays for the tail
    // merge.
    if (out_seq_ >= 2 && merge_frames_.size() > 1)
      TakeFrame(merge_frames_, free_frames_);
    return DmOk();
  }
  if (task_err.code_ != kOk) {
    // The frame due could not be made: the stream ends here with the error
    // rather than going on without it or with a stale output.
    ResetProgress();
    return task_err;
  }
  // Frames are still owed: the caller feeds more images, or repeats the empty one. Once all are
  // out, the reset makes the object ready for a new stream.
  if (out_seq_ < in_seq_) return aError(kEagain, "", "vxc");
  ResetProgress();
  return aError(kEof, "", "vxc");
}

aError DeflickerMetal::Deflick2(const cv::Mat& src, cv::Mat& dst) {
  static const char* const tag = "Deflick2";
  TimeLogger timer("deflicker_metal", tag, enable_perf_log);
  const bool flushing = DmIsEmpty(src);
  if (!flushing) {
    const aError err = SrcImageEnque(src, true);
    if (err.code_ != kOk) return DmLogged(tag, err);
    ++in_seq_;
  }
  const size_t window = merge_frames_.size();
  DeflickFrames* frame = nullptr;
  std::vector<DeflickFrames*> refs;
  bool tail = false, single = false;
  cv::Mat tail_a, tail_b;
  if (out_seq_ < in_seq_) {
    if (window == 1 && pending_frames_.empty() && in_seq_ == 1) {
      single = true;
      frame = merge_frames_[0].get();
    } else if (window >= 2) {
      // Merges a frame with its successor only, so a window of two is enough and a single flow
      // queue serves.
      frame = merge_frames_[0].get();
      refs = {merge_frames_[1].get()};
      // No queued flow with two frames left means the last frame is due. Frame and reference
      // change places, and the flow is estimated backwards from the newest gray. A failed estimate
      // does not trigger this, as it still occupies a queue entry.
      if (window == 2 && pending_flows_[0].empty() && gray_history_.size() == 2) {
        tail = true;
        std::swap(refs[0], frame);
        tail_a = gray_history_[1].clone();
        tail_b = gray_history_[0].clone();
      }
    }
  }
  bool ready = false;
  aError task_err = DmOk();
  TbbTaskGroupWrapper tg;
  if (frame != nullptr) {
    tg.group.run([&] {
      TimeLogger t2("deflicker_metal", "align_merge_output", enable_perf_log);
      if (single) {
        task_err = DownloadOutput(TexList(frame->src_texs.begin(), frame->src_texs.end()), dst);
      } else {
        std::vector<cv::Mat> flows{tail ? FlowHalf(tail_a, tail_b, "operator()") : DmPopFront(pending_flows_[0])};
        t2.Mark("Upload flow");
        task_err = MergeAndOutput(frame, refs, flows, dst);
      }
      if (task_err.code_ != kOk) {
        DmLogged("operator()", task_err);
        return;
      }
      ready = true;
      ++out_seq_;
    });
    tg.running = true;
  }
  // One prediction for the middle of three frames, so a frame collects at most one, and the first
  // frame has none.
  if (pending_frames_.size() >= 3) {
    std::vector<cv::Mat> maps(1), weights(1);
    GenerateInterpMaps(pending_frames_[0]->mini_gray, pending_frames_[2]->mini_gray, 1, 7, maps, weights);
    if (!maps[0].empty()) {
      cv::Mat predicted;
      cv::remap(pending_frames_[0]->small_gray, predicted, maps[0], cv::noArray(), cv::INTER_LINEAR,
                cv::BORDER_REFLECT_101, cv::Scalar(0));
      pending_frames_[1]->interp_grays.push_back(predicted);
      pending_frames_[1]->interp_weights.push_back(weights[0]);
    }
    timer.Mark("GenInterpMaps");
  }
  bool hand_over = false, has0 = false;
  cv::Mat flow0;
  // Starts one frame earlier than in Deflick03, as three frames suffice for a prediction; the
  // first output comes with the fifth input.
  if ((in_seq_ >= 3 || flushing) && !pending_frames_.empty()) {
    if (gray_history_.size() > 1)
      std::swap(gray_history_[0], gray_history_[1]);
    else
      gray_history_.emplace_back(flow_h_, flow_w_, CV_8UC1);
    DeflickFrames& p0 = *pending_frames_.front();
    cv::Mat& last = gray_history_.back();
    p0.small_gray.copyTo(last);
    if (!p0.interp_grays.empty()) MergeImages(p0.small_gray, p0.interp_grays[0], p0.interp_weights[0], last);
    p0.interp_grays.clear();
    p0.interp_weights.clear();
    timer.Mark("GenInterpImage metal");
    if (gray_history_.size() == 2) {
      // Runs from the older frame to the newer, the direction in which the older one will be
      // merged.
      flow0 = FlowHalf(gray_history_[0], gray_history_[1], tag);
      has0 = true;
      timer.Mark("flow_estimator");
    }
    hand_over = true;
  }
  if (tg.running) {
    tg.group.wait();
    tg.running = false;
  }
  if (hand_over) {
    TakeFrame(pending_frames_, merge_frames_);
    if (has0) pending_flows_[0].push_back(flow0);
  }
  if (ready) {
    // The front is kept once only the last frame is owed. Of 10 frames, output 9 leaves the final
    // two in the window, and the tail case then merges the tenth with the ninth.
    if (out_seq_ < in_seq_ - 1 && !merge_frames_.empty()) TakeFrame(merge_frames_, free_frames_);
    return DmOk();
  }
  if (task_err.code_ != kOk) {
    // The frame due could not be made: the stream ends here with the error
    // rather than going on without it or with a stale output.
    ResetProgress();
    return task_err;
  }
  if (out_seq_ < in_seq_) return aError(kEagain, "", "vxc");
  ResetProgress();
  return aError(kEof, "", "vxc");
}

// ------------------------------------------------------------------ modes 3 and 4

aError DeflickerMetal::Deflick6Final(DeflickFrames* frame, std::vector<DeflickFrames*>& refs, TexList& flows,
                                     bool steady, cv::Mat& dst) {
  static const char* const tag = "Deflick6";
  // Leaves the merged planes in dst_texs_. In the steady case the result must also survive as the
  // reference for the next frame, which the rest of this function arranges.
  DM_TRY(tag, DeflickMerge(frame, refs, flows, params_.enable_motion));
  // Copies the handles, so the merged planes can still be downloaded after the swap below has put
  // other textures into dst_texs_.
  TexList kept = dst_texs_;
  std::shared_ptr<MetalCommandBuffer> cmd;
  if (steady) {
    // cur_out_frame_ takes over the result without a copy, and its former textures become the next
    // merge target.
    for (int i = 0; i < 3; ++i) std::swap(dst_texs_[i], cur_out_frame_->src_texs[i]);
    DM_TRY(tag, ConfigResizeAreaCmdbuf(cmd, cur_out_frame_, false));
    DM_TRY(tag, cmd->Commit());
  }
  // The gray reduction runs on the GPU meanwhile. Both only read the merged planes, so they can
  // overlap, but the wait has to precede the download of the small gray.
  aError err = DownloadOutput(kept, dst);
  if (steady) {
    cmd->WaitUntilCompleted();
    if (err.code_ == kOk) err = small_cache_tex_->Download(cur_out_frame_->small_gray);
  }
  if (err.code_ != kOk) return DmLogged(tag, err);
  // The finished output becomes the previous one; the other record is free to be overwritten next
  // time.
  if (steady) std::swap(prev_out_frame_, cur_out_frame_);
  return DmOk();
}

aError DeflickerMetal::Deflick6(const cv::Mat& src, cv::Mat& dst) {
  static const char* const tag = "Deflick6";
  TimeLogger timer("deflicker_metal", tag, enable_perf_log);
  const int I = n_intv_, D = 2 * n_intv_;
  const bool flushing = DmIsEmpty(src);
  if (!flushing) {
    const aError err = SrcImageEnque(src, false);
    if (err.code_ != kOk) return DmLogged(tag, err);
    timer.Mark("SrcImageEnque");
    ++in_seq_;
  } else if (in_seq_ == 0) {
    // Draining before any frame has come in is refused here, whereas Deflick03 and Deflick2 answer
    // kEof.
    return DmRefused(tag, "in_seq_ <= n_2intv", errCode(-5));
  }
  const int P = static_cast<int>(pending_frames_.size());
  auto end_of_stream = [&]() -> aError {
    if (out_seq_ < in_seq_) return aError(kEagain, "", "vxc");
    ResetProgress();
    return aError(kEof, "", "vxc");
  };
  auto& p = pending_frames_;
  std::vector<DeflickFrames*> refs;
  DeflickFrames* frame = nullptr;
  TexList flows;
  bool steady = false;
  // Appends to flows only on success, and the callers add the reference under the same condition,
  // so refs and flows stay parallel.
  auto flow_into = [&](const cv::Mat& a, const cv::Mat& b, int slot) -> bool {
    cv::Mat f = FlowHalf(a, b, tag);
    if (f.empty() || flow_texs_[slot]->Upload(f).code_ != kOk) return false;
    flows.push_back(flow_texs_[slot]);
    return true;
  };
  if (P > D) {
    steady = true;
    frame = p[I].get();
    if (flow_into(p[I]->small_gray, p[0]->small_gray, 0)) refs.push_back(p[0].get());
    // Takes the next unused slot: 1 normally, 0 if the first flow failed.
    if (flow_into(p[I]->small_gray, p[D]->small_gray, static_cast<int>(flows.size()))) refs.push_back(p[D].get());
  } else if (flushing) {
    // The frames of a stream too short for the full window are merged with
    // their neighbour: the previous frame, or for the first the next one.
    const int k = out_seq_ - in_seq_;
    if (k >= 0) return end_of_stream();
    const int g = k + P;
    if (g < 0) return DmRefused(tag, "pre_index < 0", errCode(-4));
    frame = p[g].get();
    const int r = g > 0 ? g - 1 : g + 1;
    // A stream of one frame has no p[1], so the test on r leaves refs empty and the frame goes out
    // as it is.
    if (r < P && flow_into(p[g]->small_gray, p[r]->small_gray, 0)) refs.push_back(p[r].get());
  } else {
    // While the window fills, output starts once I + 1 frames are in. Nothing has been released
    // yet, so out_seq_ is also the index in the queue: with I = 2 the third input yields p[0], the
    // fourth p[1].
    if (P <= I) return end_of_stream();
    const int j = out_seq_;
    frame = p[j].get();
    if (flow_into(p[j]->small_gray, p[j + 1]->small_gray, 0)) refs.push_back(p[j + 1].get());
  }
  aError err;
  // The first steady frame has no earlier output to lean on. It gets the window merge alone, and
  // its result becomes prev_out_frame_ for the next one.
  if (steady && !prev_out_frame_) {
    prev_out_frame_.reset();
    cur_out_frame_.reset();
    DM_TRY(tag, CreateDeflickFrame(prev_out_frame_));
    DM_TRY(tag, CreateDeflickFrame(cur_out_frame_));
  } else if (steady) {
    // Later steady frames take two stages: the window merge goes into cur_out_frame_, then that
    // result is merged with the previous output.
    if (!refs.empty()) {
      DM_TRY(tag, DeflickMerge(frame, refs, flows, params_.enable_motion));
      for (int i = 0; i < 3; ++i) std::swap(dst_texs_[i], cur_out_frame_->src_texs[i]);
    } else {
      // Neither neighbour could be aligned: the frame itself is the first stage.
      std::shared_ptr<MetalCommandBuffer> copy = ctx_->NewCommandBuffer();
      if (!copy) return DmRefused(tag, "nullptr == cmd_buf", kMetalError);
      for (int i = 0; i < 3; ++i) copy->CopyTexture(frame->src_texs[i], cur_out_frame_->src_texs[i]);
      DM_TRY(tag, copy->Commit());
      DM_TRY(tag, copy->WaitUntilCompleted());
    }
    std::shared_ptr<MetalCommandBuffer> cmd;
    DM_TRY(tag, ConfigResizeAreaCmdbuf(cmd, cur_out_frame_, false));
    DM_TRY(tag, cmd->Commit());
    DM_TRY(tag, cmd->WaitUntilCompleted());
    // The flow to the previous output, and the motion map if enabled, need the gray of the
    // first-stage result and not that of the input frame.
    DM_TRY(tag, small_cache_tex_->Download(cur_out_frame_->small_gray));
    frame = cur_out_frame_.get();
    refs.clear();
    flows.clear();
    if (flow_into(cur_out_frame_->small_gray, prev_out_frame_->small_gray, 0)) refs.push_back(prev_out_frame_.get());
  }
  if (refs.empty()) {
    // Nothing to merge with: the frame goes out as it is.
    if (steady) {
      std::shared_ptr<MetalCommandBuffer> copy = ctx_->NewCommandBuffer();
      if (!copy) return DmRefused(tag, "nullptr == cmd_buf", kMetalError);
      // When the second stage found no flow, cur_out_frame_ already holds the planes and nothing
      // needs copying.
      if (frame != cur_out_frame_.get())
        for (int i = 0; i < 3; ++i) copy->CopyTexture(frame->src_texs[i], cur_out_frame_->src_texs[i]);
      DM_TRY(tag, copy->Commit());
      DM_TRY(tag, copy->WaitUntilCompleted());
      err = DownloadOutput(TexList(cur_out_frame_->src_texs.begin(), cur_out_frame_->src_texs.end()), dst);
      std::shared_ptr<MetalCommandBuffer> cmd;
      if (err.code_ == kOk) err = ConfigResizeAreaCmdbuf(cmd, cur_out_frame_, false);
      if (err.code_ == kOk) {
        cmd->Commit();
        cmd->WaitUntilCompleted();
        // Even an unmerged output has to leave a current gray behind, since the next frame
        // estimates its flow against it.
        err = small_cache_tex_->Download(cur_out_frame_->small_gray);
      }
      if (err.code_ != kOk) return DmLogged(tag, err);
      std::swap(prev_out_frame_, cur_out_frame_);
    } else {
      err = DownloadOutput(TexList(frame->src_texs.begin(), frame->src_texs.end()), dst);
      if (err.code_ != kOk) return DmLogged(tag, err);
    }
  } else {
    err = Deflick6Final(frame, refs, flows, steady, dst);
    if (err.code_ != kOk) return err;
  }
  timer.Mark("Download output");
  // Drops the oldest frame only when the window was full, so exactly D frames remain for the next
  // input or for draining.
  if (static_cast<int>(pending_frames_.size()) > D) TakeFrame(pending_frames_, free_frames_);
  ++out_seq_;
  return DmOk();
}

// ------------------------------------------------------------------ modes 0 to 2


}  // namespace vxc
