#include "video_capture.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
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
  {
    std::lock_guard<std::mutex> lock(mutex_);
    old = std::move(capture_);
    session_ = 0;
  }
  if (old) {
    old->Stop();
    LLOGI << "end stopCapture";
  }
  Unbind();
}

void VideoCapture::Bind(const avf::CaptureDeviceInfo* device) {
  const std::string id = device ? device->unique_id : std::string();
  if (device) LLOGI << "selected camera: " << device->localized_name << "; uniqueID: " << id;
  BindHandler handler;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    current_ = id;
    handler = bind_handler_;
  }
  if (handler) handler(id);
}

void VideoCapture::Unbind() {
  BindHandler handler;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    session_ = 0;
    if (!current_.empty()) handler = bind_handler_;
    current_.clear();
    current_name_.clear();
  }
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

void VideoCapture::SetTarget(int width, int height, float fps) {
  std::lock_guard<std::mutex> lock(mutex_);
  width_ = width;
  height_ = height;
  fps_ = fps;
}

void CaptureSizeFor(int width, int height, int* cw, int* ch) {
  *cw = width;
  *ch = height;
  if (width == 960 && height == 540) *cw = 1920, *ch = 1080;
  if (width == 540 && height == 960) *cw = 1080, *ch = 1920;
  if ((width == 720 && height == 540) || (width == 640 && height == 480)) *cw = 1920, *ch = 1440;
  if (width == 360 && height == 640) *cw = 1080, *ch = 1920;
}

int SelectRateRange(const std::vector<CaptureRateRange>& ranges, double fps) {
  for (size_t i = 0; i < ranges.size(); ++i) {
    const CaptureRateRange& r = ranges[i];
    const bool fixed_at = r.max_rate - r.min_rate < 0.1 && std::abs(fps - r.max_rate) < 0.1;
    if (fixed_at || (r.min_rate <= fps && fps <= r.max_rate)) return int(i);
  }
  int best = -1;
  double distance = 0;
  for (size_t i = 0; i < ranges.size(); ++i) {
    const double d = std::abs(ranges[i].max_rate - fps);
    if (best < 0 || d < distance) best = int(i), distance = d;
  }
  return best;
}

CaptureDuration FrameDurationFor(const CaptureRateRange& range, double fps) {
  if (range.max_rate - range.min_rate < 0.1) return range.min_duration;
  if (fps <= range.min_rate) return range.max_duration;
  if (fps >= range.max_rate) return range.min_duration;
  // Mediant search between 0/1 and 1/1 for the duration 1/fps.
  constexpr int64_t kMaxDenominator = 1000;
  const double target = 1.0 / fps;
  int64_t a = 0, b = 1, c = 1, d = 1;
  for (;;) {
    const int64_t num = a + c, den = b + d;
    const double mediant = double(num) / double(den);
    if (std::abs(target - mediant) < 1e-6) {
      if (den <= kMaxDenominator) return {num, int32_t(den)};
      return d > b ? CaptureDuration{c, int32_t(d)} : CaptureDuration{a, int32_t(b)};
    }
    if (target > mediant) {
      a = num, b = den;
    } else {
      c = num, d = den;
    }
    if (b > kMaxDenominator) return {c, int32_t(d)};
    if (d > kMaxDenominator) return {a, int32_t(b)};
  }
}

namespace {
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

// The family's cameras among those attached, in listing order.
std::vector<avf::CaptureDeviceInfo> CaptureCandidates(avf::V4l2Io& io) {
  std::vector<avf::CaptureDeviceInfo> devices;
  for (auto& device : avf::ListCaptureDevices(io)) {
    if (CaptureCandidate(device)) devices.push_back(std::move(device));
  }
  return devices;
}

// The chooser's index among `devices`, or -1 for none or one past the list.
int CaptureChosenIndex(const VideoCapture::Chooser& chooser, const std::vector<avf::CaptureDeviceInfo>& devices) {
  const int index = devices.empty() || !chooser ? -1 : chooser(devices);
  return index < 0 || size_t(index) >= devices.size() ? -1 : index;
}

// The camera chosen among `devices` with its log: each candidate, the
// default and the chooser's index; the chooser's camera, else the first, or
// -1 when there is none.
int CaptureChoose(const VideoCapture::Chooser& chooser, const std::vector<avf::CaptureDeviceInfo>& devices) {
  for (const auto& device : devices) LLOGI << "camera: " << device.unique_id;
  const int index = CaptureChosenIndex(chooser, devices);
  LLOGI << "default_index: " << (devices.empty() ? -1 : 0) << "; index: " << index;
  if (index >= 0) return index;
  return devices.empty() ? -1 : 0;
}

// Formats the extension can turn into its source frames.
bool CaptureSubtypeAccepted(uint32_t fourcc) { return fourcc == avf::kFourCCYUYV || fourcc == avf::kFourCCMJPG; }

std::string CaptureFourCCText(uint32_t fourcc) {
  std::string text;
  for (int i = 0; i < 4; ++i) text.push_back(char((fourcc >> (8 * i)) & 0xFF));
  return text;
}

// Chooses the camera's format of exactly the capture size and the frame
// duration for `fps`, and sets them. The capture must not be streaming.
bool CaptureSelectAndApplyFormat(avf::V4l2Capture& capture, int cw, int ch, float fps) {
  const std::vector<avf::CaptureFormat> formats = capture.Formats();
  for (const auto& format : formats) {
    double top = 0;
    for (const auto& interval : format.intervals) top = std::max(top, interval.Rate());
    LLOGI << "res: " << format.width << ":" << format.height << "; fps: " << top;
  }
  const int index = CaptureChooseFormat(formats, cw, ch);
  const avf::CaptureFormat* chosen = index < 0 ? nullptr : &formats[size_t(index)];
  if (chosen == nullptr || chosen->intervals.empty()) {
    LLOGI << "res is not supported: " << cw << "x" << ch << " @ " << fps;
    return false;
  }
  std::vector<CaptureRateRange> ranges;
  for (const auto& interval : chosen->intervals) {
    const CaptureDuration duration{int64_t(interval.numerator), int32_t(interval.denominator)};
    ranges.push_back({interval.Rate(), interval.Rate(), duration, duration});
  }
  const int range = SelectRateRange(ranges, double(fps));
  LLOGI << " get format ";
  LLOGI << "selected_format " << CaptureFourCCText(chosen->fourcc) << "; res " << cw << "x" << ch;
  const CaptureDuration duration = FrameDurationFor(ranges[size_t(range)], double(fps));
  LLOGI << "selected_framerate [" << duration.value << " " << duration.timescale << "]";
  avf::FrameInterval interval;
  interval.numerator = uint32_t(duration.value);
  interval.denominator = uint32_t(duration.timescale);
  return capture.SetFormat(chosen->fourcc, cw, ch, interval);
}
}  // namespace

int CaptureChooseFormat(const std::vector<avf::CaptureFormat>& formats, int width, int height) {
  for (size_t i = 0; i < formats.size(); ++i) {
    const avf::CaptureFormat& format = formats[i];
    if (format.width == width && format.height == height && CaptureSubtypeAccepted(format.fourcc)) return int(i);
  }
  return -1;
}

void VideoCapture::Refresh(bool rechoose) {
  const std::vector<avf::CaptureDeviceInfo> listed = avf::ListCaptureDevices(*io_);
  std::vector<avf::CaptureDeviceInfo> devices;
  for (const auto& device : listed) {
    if (CaptureCandidate(device)) devices.push_back(device);
  }
  Chooser chooser;
  std::string kept;
  bool failed = false;
  int width, height;
  float fps;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    chooser = chooser_;
    failed = failed_ && capture_ != nullptr;
    kept.swap(kept_);
    width = width_;
    height = height_;
    fps = fps_;
  }
  // A camera that was not there at the last look has arrived (the first
  // look finds the cameras there at start, not arrivals).
  bool connected = false;
  std::set<std::string> seen;
  for (const auto& device : listed) {
    seen.insert(device.unique_id);
    if (known_.count(device.unique_id) != 0) continue;
    if (looked_) {
      LLOGI << "deviceConnected";
      connected = true;
    }
  }
  known_ = std::move(seen);
  looked_ = true;
  if (!kept.empty()) in_use_ = kept;
  if (!in_use_.empty() && known_.count(in_use_) == 0) {
    LLOGI << "deviceDisconnected";
    LLOGW << "[VideoCapture] camera removed: " << in_use_;
    Stop();
    in_use_.clear();
    lost_ = true;
  }
  // While the bound camera stays attached a look restarts nothing (not one
  // whose size the camera does not offer, no other camera that arrives) but
  // a capture that stopped with an error: a camera that left the video
  // class for a moment (to hand over its log or take a firmware) and came
  // back between two looks is seen only that way, and its stream would
  // otherwise stay still for good.
  if (!rechoose && !in_use_.empty() && !failed) return;
  // Without its camera the stream shows the placeholder until a camera
  // arrives or the application asks for another; another camera already
  // attached is not taken over by itself.
  if (lost_ && !rechoose && !connected) return;
  if (lost_ && connected) LLOGI << "new connect";
  // Finding none is told for a choice asked for or a camera plugged in,
  // not at every look.
  if (devices.empty() && !rechoose && !connected) return;
  const int index = CaptureChoose(chooser, devices);
  if (index < 0) {
    LLOGI << "failed to find device";
    return;
  }
  lost_ = false;
  const avf::CaptureDeviceInfo& pick = devices[size_t(index)];
  // A switch asked for restarts the capture, also of the camera in use.
  Stop();
  in_use_ = pick.unique_id;
  // The camera is bound as it is chosen, before it is opened, so that its
  // frames are made with what belongs to it; a camera that then fails to
  // open or to take the size stays the one named.
  Bind(&pick);
  auto capture = std::make_unique<avf::V4l2Capture>(io_);
  if (!capture->Open(pick.node)) {
    LLOGI << "failed to create video device input ";
    return;
  }
  int cw = 0, ch = 0;
  CaptureSizeFor(width, height, &cw, &ch);
  if (!CaptureSelectAndApplyFormat(*capture, cw, ch, fps)) return;
  uint64_t session = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    failed_ = false;
    session = ++sessions_;
  }
  LLOGI << "begin startCapture";
  // A camera that will not stream stays the one named, as one that fails
  // to open does, until the capture stops.
  if (!StartStreaming(*capture, session)) {
    LLOGW << "[VideoCapture] could not stream " << pick.node;
    return;
  }
  LLOGI << "end startCapture";
  const avf::FrameInterval granted = capture->interval();
  LLOGI << "[VideoCapture] streaming " << pick.unique_id << " " << cw << "x" << ch << " @ " << granted.denominator << "/"
        << granted.numerator;
  std::lock_guard<std::mutex> lock(mutex_);
  capture_ = std::move(capture);
  session_ = session;
  current_name_ = pick.unique_id;
}

}  // namespace crv

namespace crv {

bool VideoCapture::StartStreaming(avf::V4l2Capture& capture, uint64_t session) {
  const FrameHandler on_frame = on_frame_;
  return capture.Start(
      "avf_queue", [on_frame, session](const avf::VideoSamplePtr& sample) { on_frame(sample, session); },
      [this](int error) { OnError(error); });
}

bool VideoCapture::IsSupportRes(int width, int height) {
  int cw = 0, ch = 0;
  CaptureSizeFor(width, height, &cw, &ch);
  std::vector<avf::CaptureFormat> formats;
  bool bound = false;
  Chooser chooser;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (capture_ && !failed_) {
      formats = capture_->Formats();
      bound = true;
    }
    chooser = chooser_;
  }
  if (!bound) {
    // The camera a start would choose, looked at without binding it.
    const std::vector<avf::CaptureDeviceInfo> devices = CaptureCandidates(*io_);
    const int index = std::max(0, CaptureChosenIndex(chooser, devices));
    avf::V4l2Capture probe(io_);
    if (devices.empty()) LLOGI << "default_index: -1; index: -1";
    if (devices.empty() || !probe.Open(devices[size_t(index)].node)) {
      LLOGI << "not find camera device";
      return false;
    }
    formats = probe.Formats();
    // The camera looked at stays the bound one, so that only its removal
    // (not another camera's arrival) lets the next look choose again.
    std::lock_guard<std::mutex> lock(mutex_);
    kept_ = devices[size_t(index)].unique_id;
  }
  for (const auto& format : formats) {
    if (format.width == cw && format.height == ch && CaptureSubtypeAccepted(format.fourcc)) {
      LLOGI << "current device support res: " << cw << "x" << ch;
      return true;
    }
  }
  LLOGI << "current device not support res: " << cw << "x" << ch;
  return false;
}

std::unique_ptr<avf::V4l2Capture> VideoCapture::TakeRunning(uint64_t* session, float* fps) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!capture_ || failed_) return nullptr;
  *session = session_;
  *fps = fps_;
  return std::move(capture_);
}

bool VideoCapture::PutBack(std::unique_ptr<avf::V4l2Capture> capture, uint64_t session) {
  if (StartStreaming(*capture, session)) {
    std::lock_guard<std::mutex> lock(mutex_);
    capture_ = std::move(capture);
    return true;
  }
  // The camera will not stream again: as good as removed.
  LLOGW << "[VideoCapture] the camera did not stream again after a format change";
  Unbind();
  return false;
}

bool VideoCapture::ChooseAgain(std::string* running, avf::CaptureDeviceInfo* chosen) {
  Chooser chooser;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!capture_ || failed_) return false;
    *running = current_name_;
    chooser = chooser_;
  }
  const std::vector<avf::CaptureDeviceInfo> devices = CaptureCandidates(*io_);
  const int index = CaptureChoose(chooser, devices);
  Bind(index < 0 ? nullptr : &devices[size_t(index)]);
  if (index < 0) return false;
  *chosen = devices[size_t(index)];
  return true;
}

bool VideoCapture::ChangedResolution(int width, int height) {
  std::string running;
  avf::CaptureDeviceInfo chosen;
  if (!ChooseAgain(&running, &chosen)) return false;
  int cw = 0, ch = 0;
  CaptureSizeFor(width, height, &cw, &ch);
  uint64_t session = 0;
  float fps = 0;
  std::unique_ptr<avf::V4l2Capture> capture = TakeRunning(&session, &fps);
  if (!capture) return false;
  if (chosen.unique_id != running) {
    // Another camera is the choice now: its capture replaces the running one.
    capture->Stop();
    capture.reset();
    const auto lose = [this] {
      std::lock_guard<std::mutex> lock(mutex_);
      current_name_.clear();
      return false;
    };
    auto fresh = std::make_unique<avf::V4l2Capture>(io_);
    if (!fresh->Open(chosen.node)) {
      LLOGI << "failed to create video device input ";
      return lose();
    }
    if (!CaptureSelectAndApplyFormat(*fresh, cw, ch, fps)) return lose();
    {
      std::lock_guard<std::mutex> lock(mutex_);
      failed_ = false;
      session = ++sessions_;
      // The next look takes it as the bound camera.
      kept_ = chosen.unique_id;
    }
    if (!StartStreaming(*fresh, session)) {
      LLOGI << " failed to connect video device intput";
      return lose();
    }
    std::lock_guard<std::mutex> lock(mutex_);
    capture_ = std::move(fresh);
    session_ = session;
    current_name_ = chosen.unique_id;
    width_ = width;
    height_ = height;
    return true;
  }
  const uint32_t old_fourcc = capture->fourcc();
  const int old_width = capture->width(), old_height = capture->height();
  const avf::FrameInterval old_interval = capture->interval();
  capture->Stop();
  const bool changed = CaptureSelectAndApplyFormat(*capture, cw, ch, fps);
  // A size the camera refuses leaves it streaming as it was.
  if (!changed) capture->SetFormat(old_fourcc, old_width, old_height, old_interval);
  if (!PutBack(std::move(capture), session)) return false;
  if (changed) {
    std::lock_guard<std::mutex> lock(mutex_);
    width_ = width;
    height_ = height;
  }
  return changed;
}

bool VideoCapture::ChangedFrameRate(float fps) {
  std::string running;
  avf::CaptureDeviceInfo chosen;
  if (!ChooseAgain(&running, &chosen)) return false;
  // Another camera is the choice now: the rate is not the running camera's
  // to change; the caller starts the stream afresh, which captures it.
  if (chosen.unique_id != running) return false;
  uint64_t session = 0;
  float old_fps = 0;
  std::unique_ptr<avf::V4l2Capture> capture = TakeRunning(&session, &old_fps);
  if (!capture) return false;
  const uint32_t old_fourcc = capture->fourcc();
  const int cw = capture->width(), ch = capture->height();
  const avf::FrameInterval old_interval = capture->interval();
  capture->Stop();
  const bool changed = CaptureSelectAndApplyFormat(*capture, cw, ch, fps);
  if (!changed) capture->SetFormat(old_fourcc, cw, ch, old_interval);
  if (!PutBack(std::move(capture), session)) return false;
  if (changed) {
    std::lock_guard<std::mutex> lock(mutex_);
    fps_ = fps;
  }
  return changed;
}

}  // namespace crv
