/*
 * Replaces the background behind the person with a still picture (mode 4) or a video (mode 5): the
 * bokeh context derives a mask from the reduced BGR frame, and the Metal process combines camera
 * frame, mask and background into dst. InitContexts creates both objects, InitReplaceProcess then
 * sizes the process, and LoadImage or OpenVideo supplies the background. image_mutex_ covers the
 * picture path and video_mutex_ the video path; code that replaces or initialises the shared
 * objects takes both, image first.
 */
#include "effects/replace_strategy.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "application/bokeh/blur_config.h"
#include "application/bokeh/bokeh_context.h"
#include "bokeh_blur/bokeh_blur_metal.h"
#include "ffmpeg_reader/ffmpeg_reader.h"
#include "frame_util/frame_util.h"
#include "llog/llog_message.h"
#include "segmentor/rvm/rvm_context.h"

ReplaceStrategy::ReplaceStrategy() = default;
ReplaceStrategy::~ReplaceStrategy() = default;

bool ReplaceStrategy::Init(EffectContext&) { return true; }

// Picks the segmentor by orientation, so 720x1280 uses index 1, and must run again when the
// orientation changes. The new process replaces the old one even when opening fails, and needs
// InitReplaceProcess before use.
bool ReplaceStrategy::InitContexts(EffectContext& context, bool flag) {
  vxa::bokeh::BlurConfig config{0, flag ? vxa::bokeh::kSpotTypeHighlight : vxa::bokeh::kSpotTypeNone, 0, 0, -1.0f};
  const bool portrait = context.width < context.height;
  std::shared_ptr<vxa::Segmentor> segmentor = context.segmentors[portrait ? 1 : 0].get();
  auto bokeh_context = std::make_shared<vxa::bokeh::BokehContext>(config);
  const int ret = bokeh_context->Open(segmentor, nullptr);
  auto process = std::make_shared<vxc::BokehBlurMetal>();
  // Opening the context is done before the locks, so frames can go on with the old objects
  // meanwhile. Both locks are needed for the swap, because either Apply path may be using them.
  std::lock_guard<std::mutex> image_lock(image_mutex_);
  std::lock_guard<std::mutex> video_lock(video_mutex_);
  portrait_ = portrait;
  // A context that did not open has no segmentor to run: frames are
  // declined until one opens.
  context_ = ret == 0 ? bokeh_context : nullptr;
  process_ = process;
  return ret == 0;
}

bool ReplaceStrategy::InitReplaceProcess(int width, int height) {
  std::lock_guard<std::mutex> image_lock(image_mutex_);
  std::lock_guard<std::mutex> video_lock(video_mutex_);
  if (!process_) return false;
  LLOGI << "Init replace process, width: " << width << "; height: " << height << "; mode: " << 0;
  const vxc::aError err = process_->Init(width, height, false, 0);
  if (err.code_ != vxc::kOk) {
    LLOGE << "failed to init replace process: " << err.toString();
    return false;
  }
  // A newly created process knows no background, so the picture loaded earlier is handed over
  // again and need not be decoded a second time.
  if (!background_.empty()) process_->UpdateBackGround(background_);
  return true;
}

// Every step that can fail comes before background_ is assigned, so a refused picture leaves the
// kept one in place.
bool ReplaceStrategy::LoadImage(EffectContext& context, const std::string& path) {
  if (!strategy_util::IsRegularFile(path)) {
    LLOGW << "image is not exist : " << path;
    return false;
  }
  std::string why;
  // Checked before imread, so an unsuitable file is turned away before memory is spent on decoding
  // it.
  if (!strategy_util::BackgroundPictureUsable(path, &why)) {
    LLOGW << "image refused before decoding (" << why << "): " << path;
    return false;
  }
  std::lock_guard<std::mutex> lock(image_mutex_);
  cv::Mat image = cv::imread(path, cv::IMREAD_COLOR);
  if (image.empty()) {
    LLOGW << "image cannot be decoded : " << path;
    return false;
  }
  const cv::Size working(static_cast<int>(context.width), static_cast<int>(context.height));
  // I420 stores chroma at half the width and height, so both sides must be even: 1280x720 passes,
  // 1281x720 does not.
  if (working.width <= 0 || working.height <= 0 || working.width % 2 != 0 || working.height % 2 != 0) {
    LLOGW << "image refused: no usable working size " << working.width << "x" << working.height;
    return false;
  }
  cv::Mat fitted = FrameUtil::cropFrame(image, working, image.size(), true);
  if (fitted.size() != working) {
    LLOGW << "image refused: it cannot be fitted to " << working.width << "x" << working.height << " : " << path;
    return false;
  }
  // The I420 Mat has one channel and half as many rows again: 1280x720 becomes 1280 wide and 1080
  // high. Its size is therefore not the picture's size.
  cv::Mat i420;
  cv::cvtColor(fitted, i420, cv::COLOR_BGR2YUV_I420);
  if (!process_) {
    LLOGW << "replace_process is nullptr";
    return false;
  }
  const vxc::aError err = process_->UpdateBackGround(i420);
  if (err.code_ != vxc::kOk) {
    LLOGE << "failed to update background, info: " << err.toString();
    return false;
  }
  background_ = i420;
  LLOGI << "successed to update background, res:" << working.width << "x" << working.height;
  return true;
}

// The reader is a single instance for the whole process, and ApplyVideo fetches its pictures from
// the same one. It is asked for I420, the layout LoadImage also passes to the process.
bool ReplaceStrategy::OpenVideo(int width, int height, const std::string& path) {
  if (!strategy_util::IsRegularFile(path)) {
    LLOGW << "video is not exist : " << path;
    return false;
  }
  if (FFmpegReader::GetInstance()->Open(path, width, height, I420)) {
    LLOGI << "successed to open video that used for backgroud-replace";
    return true;
  }
  LLOGE << "failed to open video that used for backgroud-replace";
  return false;
}

bool ReplaceStrategy::Apply(EffectContext& context, const UserConfig& config, CVPixelBufferRef input,
                            CVPixelBufferRef dst, long long timestamp) {
  if (config.mode == 5) return ApplyVideo(context, config, input, dst, timestamp);
  if (config.mode == 4) return ApplyImage(context, input, dst);
  return false;
}

bool ReplaceStrategy::ApplyVideo(EffectContext& context, const UserConfig& config, CVPixelBufferRef input,
                                 CVPixelBufferRef dst, long long timestamp) {
  std::lock_guard<std::mutex> lock(video_mutex_);
  // The path is tested at each frame, so a file removed during playback makes the strategy decline
  // the frame.
  if (!context_ || !strategy_util::IsRegularFile(config.video_path) || !process_ || !context.blur_frame) {
    return false;
  }
  cv::Mat image = strategy_util::WrapBgrFrame(context.blur_frame);
  std::shared_ptr<cv::Mat> background;
  FFmpegReader::GetInstance()->GetAVFrame(timestamp, background);
  // Without a video picture for this timestamp the frame is declined, since the real background
  // must not show through.
  if (!background || background->empty()) return false;
  // The background changes with each frame here and has to be in place before BackGroundCap
  // combines it.
  process_->UpdateBackGround(*background);
  vxa::bokeh::BokehContextResult result;
  const int ret = context_->BokehContextProcess(image, 2, result);
  if (ret != 0) {
    LLOGE << "BokehContextProcess failed!,error: " << ret;
    return false;
  }
  cv::Mat first, mask;
  context_->SendToBlur(first, mask);
  const vxc::aError err = process_->BackGroundCap(input, mask, dst);
  if (err.code_ != vxc::kOk) {
    LLOGE << "BokehContextProcess failed!,error: " << err.toString();
    return false;
  }
  return true;
}

bool ReplaceStrategy::ApplyImage(EffectContext& context, CVPixelBufferRef input, CVPixelBufferRef dst) {
  std::lock_guard<std::mutex> lock(image_mutex_);
  // Needs a picture accepted by LoadImage, which has already passed it to the process; only the
  // mask is computed per frame.
  if (!context_ || background_.empty() || background_.total() == 0 || !process_ || !context.blur_frame) {
    return false;
  }
  cv::Mat image = strategy_util::WrapBgrFrame(context.blur_frame);
  vxa::bokeh::BokehContextResult result;
  const int ret = context_->BokehContextProcess(image, 2, result);
  if (ret != 0) {
    LLOGE << "Replace failed!,error: " << ret;
    return false;
  }
  cv::Mat first, mask;
  // SendToBlur hands over the result of the BokehContextProcess call above, so the two stay in
  // this order; the mask is what the next step needs.
  context_->SendToBlur(first, mask);
  const vxc::aError err = process_->BackGroundCap(input, mask, dst);
  if (err.code_ != vxc::kOk) {
    LLOGE << "Replace failed!,error: " << err.toString();
    return false;
  }
  return true;
}

// Returns a deep copy, so the caller can use it without the lock and cannot alter the kept
// picture. It is in I420 layout at the working size of the time of loading, and empty when no
// picture was loaded.
cv::Mat ReplaceStrategy::BackgroundImage() {
  std::lock_guard<std::mutex> lock(image_mutex_);
  return background_.clone();
}
