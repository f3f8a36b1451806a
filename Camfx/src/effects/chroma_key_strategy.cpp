#include "effects/chroma_key_strategy.h"

#include <chrono>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "bokeh_wrapper/chroma_key_filter_wrapper.h"
#include "ffmpeg_reader/ffmpeg_reader.h"
#include "frame_util/frame_util.h"
#include "llog/llog_message.h"

namespace {

using CkClock = std::chrono::steady_clock;

double CkMs(CkClock::duration d) {
  return static_cast<double>(std::chrono::duration_cast<std::chrono::microseconds>(d).count()) / 1000.0;
}

constexpr uint64_t kCkMaxSide = 3839;

}  // namespace

ChromaKeyStrategy::ChromaKeyStrategy(const ChromaKeyState& state)
    : state_(state), filter_(std::make_shared<vxb::bokeh_blur::ChromaKeyFilterWrapper>()) {
  filter_->InitV3();
}

ChromaKeyStrategy::~ChromaKeyStrategy() { ReleaseBgraBuffer(); }

bool ChromaKeyStrategy::Init(EffectContext&) { return true; }

void ChromaKeyStrategy::SetReloadHandler(std::function<void(const std::string&)> handler) {
  reload_handler_ = std::move(handler);
}

bool ChromaKeyStrategy::LoadBackground(EffectContext& context, LoadKind kind, const std::string& path) {
  if (!strategy_util::IsRegularFile(path)) {
    LLOGW << "chroma background not exist : " << path;
    return false;
  }
  if (kind == LoadKind::Video) {
    if (FFmpegReader::GetInstance()->Open(path, static_cast<int>(context.width), static_cast<int>(context.height),
                                          BGRA)) {
      LLOGI << "successed to open video that used for backgroud-replace";
      return true;
    }
    LLOGE << "failed to open video that used for backgroud-replace";
    return false;
  }
  std::string why;
  if (!strategy_util::BackgroundPictureUsable(path, &why)) {
    LLOGW << "chroma background refused before decoding (" << why << "): " << path;
    return false;
  }
  cv::Mat image = cv::imread(path, cv::IMREAD_COLOR);
  if (image.empty()) {
    LLOGW << "chroma background cannot be decoded : " << path;
    return false;
  }
  const cv::Size working(static_cast<int>(context.width), static_cast<int>(context.height));
  cv::Mat fitted = FrameUtil::cropFrame(image, working, image.size(), true);
  if (fitted.empty() || fitted.size() != working) {
    LLOGW << "chroma background cannot be fitted to " << working.width << "x" << working.height << " : " << path;
    return false;
  }
  cv::cvtColor(fitted, fitted, cv::COLOR_BGR2BGRA);
  std::lock_guard<std::mutex> lock(filter_mutex_);
  background_ = fitted;
  if (!filter_) return false;
  const vxc::aError err = filter_->SetBackGroundImg(background_);
  if (err.code_ != vxc::kOk) {
    LLOGE << "failed to update chroma image, code: " << err.code_ << "; err_msg: " << err.toString();
    return false;
  }
  LLOGI << "successed to update chroma image:" << working.width << "x" << working.height;
  return true;
}

bool ChromaKeyStrategy::EnsureBgraBuffer(size_t width, size_t height) {
  if (scratch_ != nullptr && scratch_width_ == width && scratch_height_ == height) return true;
  ReleaseBgraBuffer();
  // Surface-backed, so that the keyer's GPU reads the converted frame in place.
  corevideo::PixelBufferAttributes attributes;
  attributes.iosurface = true;
  corevideo::PixelBufferPool* pool = nullptr;
  corevideo::Return status =
      corevideo::PixelBufferPool::Create(width, height, corevideo::fmt::k32BGRA, &attributes, &pool);
  if (status != corevideo::kReturnSuccess || pool == nullptr) {
    LLOGE << "ChromaKeyStrategy: CVPixelBufferPoolCreate failed: " << status;
    if (pool != nullptr) pool->Release();
    return false;
  }
  pool_ = pool;
  corevideo::PixelBuffer* buffer = nullptr;
  status = pool_->CreatePixelBuffer(&buffer);
  if (status != corevideo::kReturnSuccess || buffer == nullptr) {
    LLOGE << "ChromaKeyStrategy: pool create pixel buffer failed: " << status;
    if (buffer != nullptr) buffer->Release();
    ReleaseBgraBuffer();
    return false;
  }
  scratch_ = buffer;
  scratch_width_ = width;
  scratch_height_ = height;
  return true;
}

void ChromaKeyStrategy::ReleaseBgraBuffer() {
  if (scratch_ != nullptr) scratch_->Release();
  scratch_ = nullptr;
  if (pool_ != nullptr) pool_->Release();
  pool_ = nullptr;
  scratch_width_ = 0;
  scratch_height_ = 0;
}

bool ChromaKeyStrategy::Apply(EffectContext&, const UserConfig& config, CVPixelBufferRef input,
                              CVPixelBufferRef dst, long long timestamp) {
  if (input == nullptr || dst == nullptr) return false;
  bool reload = false;
  {
    std::lock_guard<std::mutex> lock(filter_mutex_);
    if (!filter_) return false;
    const uint64_t width = input->Width();
    const uint64_t height = input->Height();
    if (width > kCkMaxSide || height > kCkMaxSide) return false;
    const std::array<double, 4>& key = state_.key_color;
    if (!(key[0] == last_key_[0] && key[1] == last_key_[1] && key[2] == last_key_[2] && key[3] == last_key_[3])) {
      filter_->SetKeyColor(cv::Scalar(key[0], key[1], key[2], key[3]));
      last_key_ = key;
    }
    const auto t0 = CkClock::now();
    FFmpegReader* reader = FFmpegReader::GetInstance();
    if (reader->IsOpen()) {
      std::shared_ptr<cv::Mat> frame;
      reader->GetAVFrame(timestamp, frame);
      if (!frame || frame->empty()) {
        LLOGW << "bg_mat is nullptr";
        return false;
      }
      filter_->SetBackGroundImg(*frame);
    }
    if (!EnsureBgraBuffer(width, height)) return false;
    FrameConverter::ConvertNV12ToBGRA(input, scratch_);
    const auto t1 = CkClock::now();
    const vxc::aError err = filter_->ApplyFilterV3(scratch_, state_.similarity, state_.smoothness, state_.spill,
                                                   state_.edge_enhancement, dst);
    if (err.code_ != vxc::kOk) {
      const std::string text = err.toString();
      LLOGE << "failed to HandleChromaKeyFilter, code: " << err.code_ << ", err: " << text;
      reload = text.find("BACKGROUND_IMAGE_NOT_SET") != std::string::npos && reload_handler_;
    } else {
      const auto t2 = CkClock::now();
      thread_local uint64_t keyed_frames = 0;
      if (keyed_frames++ % 300 == 0) {
        LLOGI << "ChromaKeyFilter Performance: Pre Process Time=" << CkMs(t1 - t0)
              << "ms, ApplyFilter Process Time=" << CkMs(t2 - t1) << "ms, Total Process Time=" << CkMs(t2 - t0)
              << "ms!";
      }
      return true;
    }
  }
  // Outside the keyer's lock: the handler takes the engine's configuration
  // lock, which LoadBackground's caller holds while it waits for ours.
  if (reload) reload_handler_(config.chroma_bg_path);
  return false;
}
