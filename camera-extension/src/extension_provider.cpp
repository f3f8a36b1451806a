#include "extension_provider.h"

#include <dirent.h>
#include <pthread.h>
#include <unistd.h>

#include <sys/stat.h>

#include <algorithm>
#include <set>
#include <chrono>
#include <cerrno>
#include <climits>
#include <ctime>
#include <fstream>
#include <nlohmann/json.hpp>
#include <vector>

#include "camfx_warpper.h"
#include "coremediaio/cmio.h"
#include "coremediaio/device_server.h"
#include "coremediaio/downlink_notifications.h"
#include "coremediaio/runtime_folder.h"
#include "coremediaio/shared_defaults.h"
#include "effect_frame_worker.h"
#include "frame_output.h"
#include "frame_pool.h"
#include "loopback_io.h"
#include "llog/llog.h"
#include "placeholder_renderer.h"
#include "video_capture.h"

namespace crv {

namespace {

constexpr char kVirtualCameraName[] = "Corvana Virtual Camera";
constexpr char kVirtualCameraUid[] = "4BA85DDE-7965-43F0-BEF3-EF2BD91FB4D3";
constexpr char kVirtualStreamUid[] = "8B63A38C-E769-466F-BDE0-30C9AABB6826";
constexpr char kAppGroupSuite[] = "K4T9PX2VQM.com.corvana.veyracontroller";
constexpr size_t kMaxControlMessage = 4 * 1024 * 1024;
constexpr size_t kMaxSwitchToken = 256;
constexpr size_t kEffectParamCacheInitialBytes = 512;
// Listing passes of one drain before the files seen so far are applied.
constexpr int kMaxSpoolListings = 8;

const VideoFormat kFormats[kFormatCount] = {
    {"4K", 3840, 2160},          {"4K_V", 2176, 3840},        {"1080P", 1920, 1080},
    {"1080P_V", 1080, 1920},     {"1088P_V", 1088, 1920},     {"1440P", 1920, 1440},
    {"960P", 1280, 960},         {"720P", 1280, 720},         {"720P_V", 736, 1280},
    {"640x360P", 640, 360},      {"960x540P 60", 960, 540},   {"540x960P 60", 540, 960},
    {"720x540P 60", 720, 540},   {"640x480P 60", 640, 480},   {"360x640P 60", 360, 640},
};

// Standard alphabet with padding; false on any other character or length.
bool ExtDecodeBase64(const std::string& text, std::string* out) {
  auto value = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  if (text.size() % 4 != 0) return false;
  out->clear();
  for (size_t i = 0; i < text.size(); i += 4) {
    int v[4];
    int pad = 0;
    for (int k = 0; k < 4; ++k) {
      const char c = text[i + size_t(k)];
      if (c == '=' && i + 4 == text.size() && k >= 2) {
        v[k] = 0;
        ++pad;
        continue;
      }
      if (pad != 0) return false;
      v[k] = value(c);
      if (v[k] < 0) return false;
    }
    const uint32_t triple = uint32_t(v[0] << 18 | v[1] << 12 | v[2] << 6 | v[3]);
    out->push_back(char(triple >> 16));
    if (pad < 2) out->push_back(char((triple >> 8) & 0xFF));
    if (pad < 1) out->push_back(char(triple & 0xFF));
  }
  return true;
}

std::string ExtEncodeBase64(const std::string& bytes) {
  static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  for (size_t i = 0; i < bytes.size(); i += 3) {
    const size_t n = std::min<size_t>(3, bytes.size() - i);
    uint32_t triple = uint32_t(uint8_t(bytes[i])) << 16;
    if (n > 1) triple |= uint32_t(uint8_t(bytes[i + 1])) << 8;
    if (n > 2) triple |= uint32_t(uint8_t(bytes[i + 2]));
    out.push_back(kAlphabet[(triple >> 18) & 63]);
    out.push_back(kAlphabet[(triple >> 12) & 63]);
    out.push_back(n > 1 ? kAlphabet[(triple >> 6) & 63] : '=');
    out.push_back(n > 2 ? kAlphabet[triple & 63] : '=');
  }
  return out;
}

// The sequence number of a spool file: its leading digits, 0 when there
// are none; false when they are more than a number of the spool or beyond
// what the application can have sent.
bool ExtSpoolNumber(const std::string& name, uint64_t limit, uint64_t* number) {
  *number = 0;
  size_t digits = 0;
  for (char c : name) {
    if (c < '0' || c > '9') break;
    if (++digits > 20) return false;
    const uint64_t digit = uint64_t(c - '0');
    if (*number > (UINT64_MAX - digit) / 10) return false;
    *number = *number * 10 + digit;
  }
  return *number <= limit;
}

std::string ExtTodayText(std::time_t now) {
  std::tm local{};
  ::localtime_r(&now, &local);
  char text[16];
  std::strftime(text, sizeof(text), "%Y-%m-%d", &local);
  return text;
}

class ExtSystemWallClock : public WallClock {
 public:
  std::time_t Now() override { return std::time(nullptr); }
  bool SleepUntil(std::time_t when) override {
    std::unique_lock<std::mutex> lock(mutex_);
    return !cond_.wait_until(lock, std::chrono::system_clock::from_time_t(when), [this] { return cancelled_; });
  }
  void Cancel() override {
    std::lock_guard<std::mutex> lock(mutex_);
    cancelled_ = true;
    cond_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable cond_;
  bool cancelled_ = false;
};

// A decimal number of at most 18 digits and nothing else.
bool ExtParseDecimal(const std::string& text, int64_t* out) {
  if (text.empty() || text.size() > 18) return false;
  int64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  *out = value;
  return true;
}

// Every format runs at 30, 25 or 24 frames per second.
std::string ExtFormatDurations() {
  std::string text;
  for (int i = 0; i < kFormatCount; ++i) {
    if (i != 0) text += ";";
    text += "1/30 1/24 1/30,1/25,1/24";
  }
  return text;
}

std::string ExtFormatList() {
  std::string text;
  for (int i = 0; i < kFormatCount; ++i) {
    if (i != 0) text += ",";
    text += std::to_string(kFormats[i].width) + "x" + std::to_string(kFormats[i].height);
  }
  return text;
}

class ExtSteadyFrameClock : public FrameClock {
 public:
  TimePoint Now() override { return std::chrono::steady_clock::now(); }
  void WaitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cond, TimePoint when,
                 const std::function<bool()>& wake) override {
    cond.wait_until(lock, when, wake);
  }
};

}  // namespace

std::shared_ptr<WallClock> SystemWallClock() { return std::make_shared<ExtSystemWallClock>(); }
std::shared_ptr<FrameClock> SteadyFrameClock() { return std::make_shared<ExtSteadyFrameClock>(); }

const VideoFormat& FormatAt(int index) { return kFormats[std::clamp(index, 0, kFormatCount - 1)]; }

ExtensionProvider::ExtensionProvider(ExtensionOptions options)
    : options_(std::move(options)), effect_param_cache_(kEffectParamCacheInitialBytes, '\0') {
  clock_ = options_.clock ? options_.clock : SystemWallClock();
  frame_clock_ = options_.frame_clock ? options_.frame_clock : SteadyFrameClock();
  // The log file opens before anything else starts, so that every line of
  // the start-up reaches it.
  RotateLogFileForToday();
  tools_ = std::make_shared<CamfxTools>();
  worker_ = std::make_unique<EffectFrameWorker>(tools_);
  placeholder_ = std::make_unique<PlaceholderRenderer>(options_.resources);
  defaults_ = std::make_unique<cmio::SharedDefaults>(kAppGroupSuite);
  if (options_.format_index < 0 || options_.format_index >= kFormatCount) {
    LLOGI << "Invalid index";
    options_.format_index = 2;
  }
  if (options_.fps != 24 && options_.fps != 25 && options_.fps != 30) {
    LLOGW << "unsupported frame rate " << options_.fps << ", using 30";
    options_.fps = 30;
  }
  MediaTime duration{1, options_.fps};
  if (options_.resume_format) LoadStreamFormat(&duration);
  active_format_index_ = options_.format_index;
  frame_duration_ = duration;
  capture_ = std::make_unique<VideoCapture>(avf::DefaultV4l2Io(),
                                            [this](const avf::VideoSamplePtr& s, uint64_t session) {
                                              worker_->SubmitRawFrame(s, session);
                                            });
  capture_->SetChooser([this](const std::vector<avf::CaptureDeviceInfo>& devices) {
    const std::string serial = LastUsedSerial();
    if (serial.empty()) return -1;
    LLOGI << "choice camera: " << serial;
    for (size_t i = 0; i < devices.size(); ++i) {
      if (tools_->getSerialNumber(devices[i].unique_id) == serial) return int(i);
    }
    return -1;
  });
  capture_->SetBindHandler([this](const std::string& unique_id) { OnCameraBound(unique_id); });
  const VideoFormat& format = FormatAt(options_.format_index);
  capture_->SetTarget(format.width, format.height, float(options_.fps));
}

ExtensionProvider::~ExtensionProvider() {
  Stop();
  clock_->Cancel();
  if (log_timer_.joinable()) log_timer_.join();
  if (observer_) observer_->Stop();
  if (server_) server_->Stop();
  capture_->Stop();
  worker_->Stop();
}

std::string ExtensionProvider::StreamFormatPath() const {
  return options_.documents.empty() ? std::string() : options_.documents + "/stream_format.json";
}

namespace {
// The whole frames a second of a frame duration; 0 for a duration that
// gives no frame clock (none, negative, or longer than a second).
int64_t WholeFramesPerSecond(int64_t value, int64_t timescale) {
  return value > 0 && timescale > 0 ? timescale / value : 0;
}
}  // namespace

void ExtensionProvider::LoadStreamFormat(MediaTime* duration) {
  const std::string path = StreamFormatPath();
  if (path.empty()) return;
  std::string text;
  if (!cmio::ReadOwnFile(path, 4096, &text)) return;
  const nlohmann::json doc = nlohmann::json::parse(text, nullptr, false);
  if (!doc.is_object()) {
    LLOGW << "the kept stream format is not used: " << path << " is not a JSON object";
    return;
  }
  const auto index = doc.find("formatIndex");
  const auto fps = doc.find("frameRate");
  const auto exact = doc.find("frameDuration");
  bool sound = index != doc.end() && index->is_number_integer() && index->get<int64_t>() >= 0 &&
               index->get<int64_t>() < kFormatCount;
  MediaTime kept{0, 0};
  if (sound && exact != doc.end()) {
    // The duration as chosen (1001/30000 stays that, not 1/29); files of
    // earlier releases hold only the whole rate.
    sound = exact->is_array() && exact->size() == 2 && (*exact)[0].is_number_integer() &&
            (*exact)[1].is_number_integer() && (*exact)[1].get<int64_t>() <= INT32_MAX &&
            (*exact)[0].get<int64_t>() <= INT32_MAX;
    if (sound) {
      kept = MediaTime{(*exact)[0].get<int64_t>(), int32_t((*exact)[1].get<int64_t>())};
      sound = WholeFramesPerSecond(kept.value, kept.timescale) >= 1;
    }
  } else if (sound) {
    sound = fps != doc.end() && fps->is_number_integer() && fps->get<int64_t>() >= 1 &&
            fps->get<int64_t>() <= INT32_MAX;
    if (sound) kept = MediaTime{1, int32_t(fps->get<int64_t>())};
  }
  if (!sound) {
    LLOGW << "the kept stream format is not used: " << text.substr(0, 80);
    return;
  }
  options_.format_index = int(index->get<int64_t>());
  options_.fps = int(WholeFramesPerSecond(kept.value, kept.timescale));
  *duration = kept;
  LLOGI << "stream format kept from the last choice: " << FormatAt(options_.format_index).label << " @ "
        << kept.value << "/" << kept.timescale;
}

void ExtensionProvider::SaveStreamFormat() {
  const std::string path = StreamFormatPath();
  if (!options_.resume_format || path.empty()) return;
  const MediaTime duration = CurrentFrameRate();
  const nlohmann::json doc = {{"formatIndex", active_format_index_.load()},
                              {"frameRate", WholeFramesPerSecond(duration.value, duration.timescale)},
                              {"frameDuration", {duration.value, duration.timescale}}};
  std::string error;
  if (!cmio::WriteFileAtomically(path, doc.dump(), 0600, &error)) {
    LLOGW << "the stream format cannot be kept: " << error;
  }
}

std::string ExtensionProvider::LastUsedSerial() const {
  std::ifstream in(options_.documents + "/virtual_camera_params.json");
  if (!in) return std::string();
  const nlohmann::json doc = nlohmann::json::parse(in, nullptr, false);
  if (!doc.is_array()) return std::string();
  for (const auto& entry : doc) {
    if (!entry.is_object()) continue;
    const auto used = entry.find("last_used");
    if (used == entry.end() || !used->is_boolean() || !used->get<bool>()) continue;
    const auto sn = entry.find("sn");
    return sn != entry.end() && sn->is_string() ? sn->get<std::string>() : std::string();
  }
  return std::string();
}

void ExtensionProvider::RotateLogFileForToday() {
  const std::string today = ExtTodayText(clock_->Now());
  if (today == log_date_ || options_.documents.empty()) return;
  log_date_ = today;
  LLog::Instance().DupLogToFile(options_.documents + "/" + today + "_system_extension.log");
}

bool ExtensionProvider::Start() {
  RotateLogFileForToday();
  LLOGI << "initWithLocalizedName: " << kVirtualCameraName;
  log_timer_ = std::thread([this] { LogTimerLoop(); });
  defaults_->SetStrings({{"logPath", options_.documents},
                         {"documentPath", options_.documents},
                         {"appPath", options_.app_dir},
                         {"version", VEYRA_CAMERA_EXTENSION_VERSION},
                         {"cameraName", ""},
                         // Published once the output is open (see RunStream).
                         {cmio::kStreamOutputKey, ""}});
  cmio::DeviceServerOptions server_options;
  server_options.device_uid = kVirtualCameraUid;
  server_options.name = kVirtualCameraName;
  server_options.model = "Corvana Model";
  server_options.manufacturer = "Corvana Manufacturer";
  server_ = std::make_unique<cmio::DeviceServer>(server_options);
  server_->SetWriteHandler(cmio::FourCC("efpr"), [this](const std::string& v) { return OnEffectParamProperty(v); });
  server_->SetWriteHandler(cmio::FourCC("swcm"), [this](const std::string& v) { return OnSwitchProperty(v); });
  {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    server_->DeclareProperty(cmio::FourCC("efpr"), ExtEncodeBase64(effect_param_cache_));
    server_->DeclareProperty(cmio::FourCC("swcm"), std::string());
  }
  server_->DeclareProperty(cmio::FourCC("afps"), alg_fps_str_);
  server_->DeclareProperty(cmio::FourCC("ovst"), overlay_json_);
  server_->DeclareProperty(cmio::kDevicePropertyTransportType, "virt");
  server_->DeclareProperty(cmio::kDevicePropertyStreamName, std::string(kVirtualCameraName) + ".Video");
  server_->DeclareProperty(cmio::kDevicePropertyStreamUID, kVirtualStreamUid);
  server_->DeclareProperty(cmio::kStreamPropertyFormats, ExtFormatList());
  server_->DeclareProperty(cmio::kStreamPropertyFrameDurations, ExtFormatDurations());
  server_->SetWriteHandler(cmio::kStreamPropertyActiveFormatIndex,
                           [this](const std::string& v) { return OnFormatIndexProperty(v); });
  server_->SetWriteHandler(cmio::kStreamPropertyFrameDuration,
                           [this](const std::string& v) { return OnFrameDurationProperty(v); });
  {
    const MediaTime duration = CurrentFrameRate();
    server_->DeclareProperty(cmio::kStreamPropertyActiveFormatIndex, std::to_string(CurrentFormatIndex()));
    server_->DeclareProperty(cmio::kStreamPropertyFrameDuration,
                             std::to_string(duration.value) + "/" + std::to_string(duration.timescale));
  }
  observer_ = std::make_unique<cmio::DownlinkNotificationObserver>(options_.documents, [this](const std::string& name) {
    if (name == cmio::kEffectParamNotification) DrainDownlinkSpool();
    if (name == cmio::kSwitchCameraNotification) DrainSwitchToken();
  });
  if (!observer_->Start()) LLOGW << "[Downlink] spool folder not watched: " << options_.documents;
  // Messages spooled while the extension was not running apply at once.
  DrainDownlinkSpool();
  if (!server_->Start()) {
    LLOGE << "Failed to add device: the device socket cannot be served";
    return false;
  }
  return true;
}

void ExtensionProvider::LogTimerLoop() {
  ::pthread_setname_np(::pthread_self(), "log-rotation");
  // Whether or not anything streams, the date is looked at every half hour.
  while (clock_->SleepUntil(clock_->Now() + kLogRotationSeconds)) RotateLogFileForToday();
}

uint64_t ExtensionProvider::ActiveFormatIndex() {
  const uint64_t index = CurrentFormatIndex();
  LLOGI << "activeFormatIndex : " << index;
  return index;
}

MediaTime ExtensionProvider::CurrentFrameRate() {
  std::lock_guard<std::mutex> lock(duration_mutex_);
  return frame_duration_;
}

cmio::OSStatus ExtensionProvider::OnFormatIndexProperty(const std::string& text) {
  int64_t index = 0;
  if (!ExtParseDecimal(text, &index)) {
    LLOGW << "[CmioProp] format index is not a number: " << text.substr(0, 32);
    return cmio::kIllegalOperationError;
  }
  SetActiveFormatIndex(uint64_t(index));
  return cmio::kNoError;
}

cmio::OSStatus ExtensionProvider::OnFrameDurationProperty(const std::string& text) {
  const size_t slash = text.find('/');
  int64_t value = 0, timescale = 0;
  if (slash == std::string::npos || !ExtParseDecimal(text.substr(0, slash), &value) ||
      !ExtParseDecimal(text.substr(slash + 1), &timescale) || timescale > INT32_MAX) {
    LLOGW << "[CmioProp] frame duration is not value/timescale: " << text.substr(0, 32);
    return cmio::kIllegalOperationError;
  }
  return SetFrameRate(MediaTime{value, int32_t(timescale)}) ? cmio::kNoError : cmio::kIllegalOperationError;
}

void ExtensionProvider::SetActiveFormatIndex(uint64_t index) {
  if (index >= uint64_t(kFormatCount)) {
    LLOGI << "Invalid index";
    return;
  }
  if (int(index) == active_format_index_.load()) return;
  active_format_index_ = int(index);
  LLOGI << "setActiveFormatIndex index : " << index;
  if (server_) server_->Publish(cmio::kStreamPropertyActiveFormatIndex, std::to_string(index));
  SaveStreamFormat();
  const VideoFormat& format = FormatAt(int(index));
  ChangeResolution(format.width, format.height);
}

bool ExtensionProvider::SetFrameRate(MediaTime duration) {
  // The rate is the timescale over the value. A duration that gives no
  // whole frame a second leaves the frame clock without an interval.
  const int64_t rate = WholeFramesPerSecond(duration.value, duration.timescale);
  if (rate < 1) {
    LLOGW << "frame duration refused: " << duration.value << "/" << duration.timescale;
    return false;
  }
  {
    std::lock_guard<std::mutex> lock(duration_mutex_);
    if (duration.value * frame_duration_.timescale == frame_duration_.value * duration.timescale) return true;
    frame_duration_ = duration;
  }
  LLOGI << "setFrameRate : " << duration.value << ": " << duration.timescale;
  SaveStreamFormat();
  if (server_) {
    server_->Publish(cmio::kStreamPropertyFrameDuration,
                     std::to_string(duration.value) + "/" + std::to_string(duration.timescale));
  }
  // The engine gets the last control message once more (512 zero bytes
  // before the first, which it does not take).
  const std::string cached = CurrentEffectParam();
  if (!cached.empty()) tools_->initConfigParam(cached);
  ChangeFPS(float(rate));
  return true;
}

void ExtensionProvider::WakeClock(std::atomic<bool>& flag) {
  std::lock_guard<std::mutex> lock(stop_mutex_);
  flag = true;
  stop_cond_.notify_all();
}

void ExtensionProvider::ChangeResolution(int width, int height) {
  LLOGI << "change Res: " << width << "x" << height;
  const bool supported = capture_->IsSupportRes(width, height);
  {
    // No tick runs while the capture changes. The size sent changes with
    // the first frame of the new size.
    std::lock_guard<std::mutex> tick(clock_mutex_);
    if (capture_->Streaming() && clock_running_ && supported && capture_->ChangedResolution(width, height)) {
      worker_->MarkResChanged(size_t(width), size_t(height));
      WakeClock(reshape_output_);
      return;
    }
  }
  WakeClock(restart_streaming_);
}

void ExtensionProvider::ChangeFPS(float fps) {
  LLOGI << "change fps: " << fps;
  const bool supported = capture_->IsSupportRes(current_width_.load(), current_height_.load());
  {
    std::lock_guard<std::mutex> tick(clock_mutex_);
    if (capture_->Streaming() && clock_running_ && supported && capture_->ChangedFrameRate(fps)) {
      interval_ns_ = int64_t(uint64_t(1e9f / fps));
      WakeClock(reshape_output_);
      return;
    }
  }
  WakeClock(restart_streaming_);
}

void ExtensionProvider::RestartStreaming() {
  // Capture and worker start again for the stream's format and rate; a
  // size the camera does not offer leaves the placeholder on the stream.
  capture_->Stop();
  worker_->Stop();
  const VideoFormat& format = FormatAt(int(ActiveFormatIndex()));
  const MediaTime duration = CurrentFrameRate();
  const int64_t fps = std::max<int64_t>(1, duration.timescale / std::max<int64_t>(1, duration.value));
  current_width_ = format.width;
  current_height_ = format.height;
  capture_->SetTarget(format.width, format.height, float(fps));
  worker_->StartWithDstWidth(size_t(format.width), size_t(format.height));
  if (capture_->IsSupportRes(format.width, format.height)) capture_->Refresh(true);
  placeholder_pool_ = std::make_unique<FramePool>(size_t(format.width), size_t(format.height));
  interval_ns_ = int64_t(uint32_t(1000000000u / uint32_t(fps)));
}

cmio::OSStatus ExtensionProvider::OnEffectParamProperty(const std::string& base64) {
  std::string bytes;
  if (base64.size() > kMaxControlMessage * 4 / 3 + 4 || !ExtDecodeBase64(base64, &bytes) || bytes.empty()) {
    // Dropped; the write itself succeeds and the cache keeps what it had.
    LLOGE << "[CmioProp] effectParam base64 decode failed";
    return cmio::kNoError;
  }
  LLOGI << "[CmioProp] effectParam received, size: " << bytes.size();
  ApplyEffectParam(bytes);
  return cmio::kNoError;
}

bool ExtensionProvider::ApplyEffectParam(const std::string& bytes) {
  if (bytes.empty()) return false;
  // Every message is kept and read back as sent; judging its content is the
  // engine's business.
  std::string readback;
  {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    effect_param_cache_ = bytes;
    readback = ExtEncodeBase64(effect_param_cache_);
  }
  server_->Publish(cmio::FourCC("efpr"), readback);
  return tools_->initConfigParam(bytes);
}

std::string ExtensionProvider::CurrentEffectParam() {
  std::lock_guard<std::recursive_mutex> lock(lock_);
  return effect_param_cache_;
}

int ExtensionProvider::GetCurrentMode() { return worker_->GetCurrentMode(); }

cmio::OSStatus ExtensionProvider::OnSwitchProperty(const std::string& token) {
  TakeSwitchToken(token, "[CmioProp] switch camera trigger");
  return cmio::kNoError;
}

void ExtensionProvider::TakeSwitchToken(const std::string& token, const char* via) {
  {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    if (have_switch_token_ && token == last_switch_token_) return;
    have_switch_token_ = true;
    last_switch_token_ = token;
  }
  server_->Publish(cmio::FourCC("swcm"), token);
  LLOGI << via;
  std::lock_guard<std::mutex> lock(stop_mutex_);
  restart_capture_ = true;
  stop_cond_.notify_all();
}

bool ExtensionProvider::DownlinkFolderUsable(const std::string& folder) const {
  // Like the runtime folder: only a folder of this user that nobody else
  // can write, reached without a link.
  std::string why;
  for (const std::string& path : {options_.documents + "/ipc", folder}) {
    if (!cmio::IsPrivateFolder(path, &why)) {
      LLOGW << "[Downlink] " << path << " is not used: it " << why;
      return false;
    }
  }
  return true;
}

std::vector<std::string> ExtensionProvider::ListSpool(const std::string& folder) const {
  std::vector<std::string> names;
  if (DIR* dir = ::opendir(folder.c_str())) {
    while (dirent* entry = ::readdir(dir)) {
      const std::string name = entry->d_name;
      if (name.size() > 4 && name.compare(name.size() - 4, 4, ".msg") == 0) names.push_back(name);
    }
    ::closedir(dir);
  }
  return names;
}

std::set<std::string> SpoolFilesInOrder(const std::function<std::vector<std::string>()>& list, int max_listings,
                                        bool* settled) {
  // A file renamed in while the folder is read may be missed by that
  // listing although a later file is seen. The folder is listed again
  // until a listing shows nothing new: a file first seen before that last
  // listing has all its predecessors (renamed in before it) in hand.
  std::set<std::string> known;
  std::set<std::string> newest;
  *settled = false;
  for (int pass = 0; pass < max_listings; ++pass) {
    std::set<std::string> fresh;
    for (auto& name : list()) {
      if (known.count(name) == 0) fresh.insert(std::move(name));
    }
    if (fresh.empty()) {
      *settled = true;
      return known;
    }
    known.insert(fresh.begin(), fresh.end());
    newest = std::move(fresh);
  }
  // Still arriving: the names of the last listing wait for the next round,
  // and so does every name after the first of them. A file renamed in
  // before one seen earlier was in the folder for all of the last listing,
  // so it is seen by then; when it was first seen only there, what came
  // after it must wait for it.
  if (!newest.empty()) known.erase(known.lower_bound(*newest.begin()), known.end());
  return known;
}

void ExtensionProvider::DrainDownlinkSpool() {
  std::lock_guard<std::mutex> drain(downlink_mutex_);
  const std::string folder = cmio::DownlinkSpoolFolder(options_.documents);
  if (options_.documents.empty() || !DownlinkFolderUsable(folder)) return;
  for (;;) {
    bool settled = false;
    const std::set<std::string> known =
        SpoolFilesInOrder([&] { return ListSpool(folder); }, kMaxSpoolListings, &settled);
    if (known.empty()) {
      if (settled) return;
      continue;
    }
    const uint64_t limit = cmio::DownlinkSequenceLimit(cmio::DownlinkWallClockMs());
    for (const auto& name : known) {  // ascending name order
      const std::string path = folder + "/" + name;
      uint64_t number = 0;
      if (!ExtSpoolNumber(name, limit, &number)) {
        // Applied or not, such a number must not make every later file stale.
        LLOGW << "[Downlink] spool file number out of range, dropped: " << name;
        ::unlink(path.c_str());
        continue;
      }
      if (number != 0 && number <= downlink_seq_) {
        LLOGW << "[Downlink] stale spool file dropped: " << name;
        ::unlink(path.c_str());
        continue;
      }
      std::string bytes;
      const bool readable = cmio::ReadOwnFile(path, kMaxControlMessage, &bytes);
      if (number != 0) downlink_seq_ = number;
      if (!readable || bytes.empty()) {
        ::unlink(path.c_str());
        LLOGW << "[Downlink] spool file unusable (not a regular file of this user, empty or over "
              << kMaxControlMessage << " bytes): " << name;
        continue;
      }
      LLOGI << "[Downlink] effect param via file channel: " << name;
      if (!ApplyEffectParam(bytes)) LLOGW << "[Downlink] spool file refused by the effect engine: " << name;
      // Removed once applied: the application sends through the spool while
      // a file waits here, so nothing it sends later is applied first.
      ::unlink(path.c_str());
    }
    if (settled) return;
  }
}

void ExtensionProvider::DrainSwitchToken() {
  std::lock_guard<std::mutex> drain(downlink_mutex_);
  if (options_.documents.empty() || !DownlinkFolderUsable(cmio::DownlinkSpoolFolder(options_.documents))) return;
  const std::string path = cmio::SwitchTokenPath(options_.documents);
  // No token written yet is the normal case, not a refused file.
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 && errno == ENOENT) return;
  std::string token;
  if (!cmio::ReadOwnFile(path, kMaxSwitchToken, &token)) {
    // Gone between the look and the read: replaced or withdrawn, not refused.
    if (::lstat(path.c_str(), &st) != 0 && errno == ENOENT) return;
    LLOGW << "[Downlink] switch token unusable (missing, not a regular file of this user or over "
          << kMaxSwitchToken << " bytes)";
    return;
  }
  if (token.empty() || !cmio::IsValidUtf8(token)) return;
  TakeSwitchToken(token, "[Downlink] switch camera trigger via file channel");
}

void ExtensionProvider::PushStatus() {
  const std::string fps = std::to_string(worker_->LatestAlgFps());
  const std::string overlays = worker_->OverlayStatusText();
  bool fps_changed = false, overlays_changed = false;
  {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    fps_changed = fps != alg_fps_str_;
    overlays_changed = overlays != overlay_json_;
    alg_fps_str_ = fps;
    overlay_json_ = overlays;
  }
  if (fps_changed) server_->Publish(cmio::FourCC("afps"), fps);
  if (overlays_changed) server_->Publish(cmio::FourCC("ovst"), overlays);
}

void ExtensionProvider::OnCameraBound(const std::string& unique_id) {
  // The application reads which camera is captured from here; it is
  // emptied whenever capture stops.
  defaults_->SetStrings({{"cameraName", unique_id}});
  // The engine loads that camera's settings and overlay scene and polls it
  // for its modes; an empty name lets the last camera go.
  tools_->setCameraName(unique_id);
}

void ExtensionProvider::Stop() {
  std::lock_guard<std::mutex> lock(stop_mutex_);
  stop_ = true;
  stop_cond_.notify_all();
}

bool ExtensionProvider::Stopping() {
  std::lock_guard<std::mutex> lock(stop_mutex_);
  return stop_;
}

bool ExtensionProvider::OpenOutput(FrameOutput& output, int width, int height, int fps) {
  // The extension lives on whether or not a device exists to stream to:
  // it waits for the loopback device or the output file to appear.
  bool told = false;
  // An output that cannot be opened is tried again every few seconds, not
  // at every look.
  auto next_try = std::chrono::steady_clock::now();
  for (;;) {
    if (output.OpenLoopback(kVirtualCameraName, width, height, fps)) break;
    if (!options_.output.empty() && std::chrono::steady_clock::now() >= next_try) {
      struct stat st {};
      const bool present = ::stat(options_.output.c_str(), &st) == 0;
      if (present || options_.create_output) {
        if (output.OpenY4m(options_.output, width, height, fps, [this] { return Stopping(); })) break;
        if (Stopping()) return false;
        next_try = std::chrono::steady_clock::now() + std::chrono::seconds(5);
      }
    }
    if (!told) {
      LLOGI << "waiting for a loopback device labelled \"" << kVirtualCameraName << "\""
            << (options_.output.empty() ? std::string() : " or the output " + options_.output);
      told = true;
    }
    std::unique_lock<std::mutex> lock(stop_mutex_);
    if (stop_cond_.wait_for(lock, std::chrono::milliseconds(250), [this] { return stop_; })) return false;
  }
  defaults_->SetStrings({{cmio::kStreamOutputKey, output.IsLoopback() ? std::string() : options_.output}});
  if (output.IsLoopback()) PrimeLoopback(output, width, height);
  return true;
}

void ExtensionProvider::PrimeLoopback(FrameOutput& output, int width, int height) {
  FramePool pool{size_t(width), size_t(height)};
  corevideo::Return status = corevideo::kReturnSuccess;
  const FramePtr frame = pool.Take(&status);
  if (!frame) {
    LLOGE << "out of pixel buffers " << status;
    return;
  }
  placeholder_->FillPixelBuffer(frame.get());
  output.Write(frame);
}

bool ExtensionProvider::AwaitLoopbackReader(FrameOutput& output) {
  bool told = false;
  for (;;) {
    if (output.LoopbackReaders(output.HasReaderEvents() ? 100 : 0)) return true;
    if (!told) {
      LLOGI << "no program reads " << output.Describe() << ": the camera is not captured";
      told = true;
    }
    std::unique_lock<std::mutex> lock(stop_mutex_);
    if (stop_) return false;
    if (!output.HasReaderEvents() &&
        stop_cond_.wait_for(lock, FrameOutput::kOpenerScanInterval, [this] { return stop_; })) {
      return false;
    }
  }
}

bool ExtensionProvider::FrameBoundReached() const {
  return options_.max_frames >= 0 && int64_t(sent_.load()) >= options_.max_frames;
}

bool ExtensionProvider::RunStream() {
  ::pthread_setname_np(::pthread_self(), "timerQueue");
  // Changes made before this start are in the shape read now.
  restart_streaming_ = false;
  reshape_output_ = false;
  auto shape = [this](const VideoFormat** format, int* fps) {
    *format = &FormatAt(active_format_index_.load());
    const MediaTime duration = CurrentFrameRate();
    *fps = int(std::max<int64_t>(1, duration.timescale / std::max<int64_t>(1, duration.value)));
  };
  const VideoFormat* format = nullptr;
  int fps = 30;
  shape(&format, &fps);
  FrameOutput output(options_.loopback_io);
  if (!OpenOutput(output, format->width, format->height, fps)) return false;
  LLOGI << "streaming " << format->label << " " << format->width << "x" << format->height << " @ " << fps << " to "
        << output.Describe();
  // A loopback device stays open for the extension's life, but the camera
  // is captured (and frames are sent) only while a program reads it.
  if (output.IsLoopback() && !AwaitLoopbackReader(output)) return false;
  auto start = [this] {
    LLOGI << "startStreamAndReturnError begin";
    // The start chooses the camera afresh.
    restart_capture_ = false;
    {
      std::lock_guard<std::mutex> tick(clock_mutex_);
      RestartStreaming();
      clock_running_ = true;
    }
    LLOGI << "startStreamAndReturnError end";
  };
  auto stop = [this] {
    LLOGI << "stopStreamAndReturnError begin";
    clock_running_ = false;
    capture_->Stop();
    worker_->Stop();
    LLOGI << "stop streaming";
    LLOGI << "stopStreamAndReturnError end";
  };
  start();

  auto next = frame_clock_->Now();
  auto next_second = next;
  bool reader_gone = false;
  bool streaming = true;
  for (;;) {
    {
      std::unique_lock<std::mutex> lock(stop_mutex_);
      frame_clock_->WaitUntil(lock, stop_cond_, next, [this] {
        return stop_ || restart_capture_.load() || restart_streaming_.load() || reshape_output_.load();
      });
      if (stop_) break;
    }
    const bool restart = restart_streaming_.exchange(false);
    if (restart || reshape_output_.exchange(false)) {
      // The stream's readers see the new size and rate from a new start of
      // the output (a file is rewritten, a pipe's reader sees its end).
      shape(&format, &fps);
      output.Close();
      if (!OpenOutput(output, format->width, format->height, fps)) break;
      LLOGI << "streaming " << format->label << " " << format->width << "x" << format->height << " @ " << fps
            << " to " << output.Describe();
      if (restart) {
        std::lock_guard<std::mutex> tick(clock_mutex_);
        RestartStreaming();
      }
      next = frame_clock_->Now();
      continue;
    }
    if (output.IsLoopback() && !output.LoopbackReaders(0)) {
      // The last reader stopped: so do capture and clock, until the next.
      stop();
      streaming = false;
      if (!AwaitLoopbackReader(output)) break;
      start();
      streaming = true;
      next = next_second = frame_clock_->Now();
      continue;
    }
    std::unique_lock<std::mutex> tick(clock_mutex_);
    // A camera switch restarts at once, not at the next second, also when
    // it names the camera already captured: capture and worker start again,
    // so the engine comes back with the settings saved for the camera
    // rather than what was only sent since. Without a capture running the
    // camera is chosen afresh.
    if (restart_capture_.exchange(false)) {
      if (capture_->Streaming()) {
        RestartStreaming();
      } else {
        capture_->Refresh(true);
      }
      if (frame_clock_->Now() < next) continue;
    }
    const auto interval = std::chrono::nanoseconds(interval_ns_.load());
    next += interval;
    const auto now = frame_clock_->Now();
    // A clock that fell behind (a slow reader) skips ticks instead of bursting.
    if (now > next + interval * 4) next = now + interval;
    if (now >= next_second) {
      next_second = now + std::chrono::seconds(1);
      capture_->Refresh(restart_capture_.exchange(false));
      PushStatus();
    }
    // A bound of no frames ends the stream before its first.
    if (FrameBoundReached()) break;
    bool written = false;
    // While a camera is captured, its newest processed frame goes out, or
    // nothing until the engine has made one. A frame of a camera captured
    // before (one unplugged, or switched away from) is never sent for the
    // camera captured now. Without a capture the placeholder goes out.
    const uint64_t session = capture_->Session();
    if (session != 0) {
      const FramePtr frame = worker_->CopyCurrentProcessedFrame(session);
      if (!frame) continue;
      const int width = int(frame->Width()), height = int(frame->Height());
      if (width != current_width_.load() || height != current_height_.load()) {
        LLOGI << "Changed res : req res: " << current_width_.load() << "x" << current_height_.load() << "; dst: "
              << width << "x" << height;
        current_width_ = width;
        current_height_ = height;
      }
      written = output.Write(frame);
    } else {
      // A placeholder buffer that cannot be made costs that tick its
      // frame, not the stream.
      corevideo::Return status = corevideo::kReturnSuccess;
      const FramePtr placeholder = placeholder_pool_->Take(&status);
      if (!placeholder) {
        LLOGE << "out of pixel buffers " << status;
        continue;
      }
      placeholder_->FillPixelBuffer(placeholder.get());
      written = output.Write(placeholder);
      if (written) ++placeholders_;
    }
    if (!written) {
      LLOGI << "the reader went away";
      reader_gone = true;
      break;
    }
    ++sent_;
    if (FrameBoundReached()) break;
  }
  LLOGI << "stream stats: sent " << sent_.load() << " placeholders " << placeholders_.load() << " processed "
        << worker_->Processed() << " dropped " << worker_->Dropped() << " failed " << worker_->Failed()
        << " latency_us " << worker_->LastLatencyUs();
  if (streaming) {
    stop();
  }
  std::lock_guard<std::mutex> lock(stop_mutex_);
  return reader_gone && !stop_;
}

}  // namespace crv
