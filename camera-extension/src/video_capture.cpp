#include "video_capture.h"

#include <cmath>
#include <cstdlib>
#include <set>

#include "llog/llog.h"

namespace crv {

VideoCapture::VideoCapture(std::shared_ptr<avf::V4l2Io> io, FrameHandler on_frame)
    : io_(std::move(io)), on_frame_(std::move(on_frame)) {}

VideoCapture::~VideoCapture() { Stop(); }

bool VideoCapture::Streaming() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return capture_ && !failed_;
}

uint64_t VideoCapture::Session() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return capture_ && !failed_ ? session_ : 0;
}

std::string VideoCapture::CurrentCamera() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return current_name_;
}

void VideoCapture::Stop() {
  std::unique_ptr<avf::V4l2Capture> old;
  BindHandler handler;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    old = std::move(capture_);
    session_ = 0;
    if (!current_.empty()) handler = bind_handler_;
    current_.clear();
    current_name_.clear();
  }
  if (old) old->Stop();
  if (handler) handler(std::string());
}

void VideoCapture::SetBindHandler(BindHandler handler) {
  std::lock_guard<std::mutex> lock(mutex_);
  bind_handler_ = std::move(handler);
}

void VideoCapture::OnError(int error) {
  LLOGW << "[VideoCapture] camera stopped delivering, error: " << error;
  std::lock_guard<std::mutex> lock(mutex_);
  failed_ = true;
}

void VideoCapture::SetChooser(Chooser chooser) {
  std::lock_guard<std::mutex> lock(mutex_);
  chooser_ = std::move(chooser);
}

void VideoCapture::SetTarget(int width, int height, int fps) {
  std::lock_guard<std::mutex> lock(mutex_);
  width_ = width;
  height_ = height;
  fps_ = fps;
}

namespace {
// Output sizes the camera is captured larger for.
void CaptureSizeFor(int width, int height, int* cw, int* ch) {
  *cw = width;
  *ch = height;
  if (width == 960 && height == 540) *cw = 1920, *ch = 1080;
  if (width == 540 && height == 960) *cw = 1080, *ch = 1920;
  if ((width == 720 || width == 640) && (height == 540 || height == 480)) *cw = 1920, *ch = 1440;
  if (width == 360 && height == 640) *cw = 1080, *ch = 1920;
}

// A camera of the product family: made by the maker (the virtual camera
// and other makers' cameras never are), with a vendor and a product id, and
// not one of the two products that cannot stream to the effect path.
bool CaptureCandidate(const avf::CaptureDeviceInfo& device) {
  if (device.manufacturer != "Corvana") return false;
  const size_t colon = device.model_id.find(':');
  if (colon == std::string::npos || colon == 0 || colon + 1 == device.model_id.size()) return false;
  const unsigned long product = std::strtoul(device.model_id.c_str() + colon + 1, nullptr, 16) & 0xFFFF;
  return product != 0x4C01 && product != 0x4C02;
}
}  // namespace

void VideoCapture::Refresh(bool rechoose) {
  std::vector<avf::CaptureDeviceInfo> devices;
  for (auto& device : avf::ListCaptureDevices(*io_)) {
    if (CaptureCandidate(device)) devices.push_back(std::move(device));
  }
  Chooser chooser;
  bool failed = false;
  std::string current;
  int width, height, fps;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    chooser = chooser_;
    failed = failed_;
    current = current_;
    width = width_;
    height = height_;
    fps = fps_;
  }
  // A device that was not there at the last look has arrived.
  bool arrived = false;
  std::set<std::string> seen;
  for (const auto& device : devices) {
    seen.insert(device.unique_id);
    if (known_.count(device.unique_id) == 0) arrived = true;
  }
  known_ = std::move(seen);
  if (!in_use_.empty() && known_.count(in_use_) == 0) {
    LLOGW << "[VideoCapture] camera removed: " << in_use_;
    Stop();
    current.clear();
    in_use_.clear();
    lost_ = true;
  }
  if (!rechoose && !failed && !current.empty()) return;
  // Without its camera the stream shows the placeholder until a camera
  // arrives or the application asks for another; another camera already
  // attached is not taken over by itself.
  if (lost_ && !rechoose && !arrived) return;
  if (devices.empty()) {
    // Told once per choice asked for, not at every look.
    if (rechoose) {
      LLOGI << "default_index: -1; index: -1";
      LLOGI << "failed to find device";
    }
    return;
  }
  lost_ = false;
  for (const auto& device : devices) LLOGI << "camera: " << device.unique_id;
  int index = chooser ? chooser(devices) : -1;
  if (index < 0 || size_t(index) >= devices.size()) index = -1;
  LLOGI << "default_index: 0; index: " << index;
  if (index < 0) index = 0;
  const avf::CaptureDeviceInfo& pick = devices[size_t(index)];
  // A switch asked for restarts the capture, also of the camera in use.
  if (pick.unique_id == current && !failed && !rechoose) return;

  Stop();
  in_use_ = pick.unique_id;
  auto capture = std::make_unique<avf::V4l2Capture>(io_);
  if (!capture->Open(pick.node)) return;
  int cw = 0, ch = 0;
  CaptureSizeFor(width, height, &cw, &ch);
  // The exact capture size, uncompressed when the camera offers it so.
  // The list is kept: `chosen` points into it.
  const std::vector<avf::CaptureFormat> formats = capture->Formats();
  const avf::CaptureFormat* chosen = nullptr;
  for (const auto& format : formats) {
    if (format.width != cw || format.height != ch) continue;
    if (format.fourcc != avf::kFourCCYUYV && format.fourcc != avf::kFourCCMJPG) continue;
    if (chosen == nullptr || format.fourcc == avf::kFourCCYUYV) chosen = &format;
  }
  if (chosen == nullptr) {
    LLOGW << "[VideoCapture] res is not supported: " << cw << "x" << ch << " @ " << fps;
    return;
  }
  // The offered rate closest to the one asked for.
  avf::FrameInterval interval;
  double best = 1e9;
  for (const auto& candidate : chosen->intervals) {
    const double distance = std::abs(candidate.Rate() - fps);
    if (distance < best) best = distance, interval = candidate;
  }
  if (!capture->SetFormat(chosen->fourcc, cw, ch, interval)) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    failed_ = false;
  }
  const uint64_t session = ++sessions_;
  const FrameHandler on_frame = on_frame_;
  BindHandler handler;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    handler = bind_handler_;
  }
  // The camera is named before its first frame, so that the frames are
  // made with what belongs to it.
  if (handler) handler(pick.unique_id);
  if (!capture->Start(
          "avf_queue", [on_frame, session](const avf::VideoSamplePtr& sample) { on_frame(sample, session); },
          [this](int error) { OnError(error); })) {
    LLOGW << "[VideoCapture] could not stream " << pick.node;
    if (handler) handler(std::string());
    return;
  }
  const avf::FrameInterval granted = capture->interval();
  LLOGI << "[VideoCapture] selected camera: " << pick.localized_name << "; uniqueID: " << pick.unique_id << " "
        << cw << "x" << ch << " @ " << granted.denominator << "/" << granted.numerator;
  std::lock_guard<std::mutex> lock(mutex_);
  capture_ = std::move(capture);
  session_ = session;
  current_ = pick.unique_id;
  current_name_ = pick.unique_id;
}

}  // namespace crv
