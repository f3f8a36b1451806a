#include "extension_provider.h"

#include <dirent.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <fstream>
#include <nlohmann/json.hpp>
#include <vector>

#include "camfx_warpper.h"
#include "coremediaio/device_server.h"
#include "coremediaio/downlink_notifications.h"
#include "coremediaio/shared_defaults.h"
#include "effect_frame_worker.h"
#include "frame_output.h"
#include "llog/llog.h"
#include "placeholder_renderer.h"
#include "video_capture.h"

namespace crv {

namespace {

constexpr char kVirtualCameraName[] = "Corvana Virtual Camera";
constexpr char kVirtualCameraUid[] = "4BA85DDE-7965-43F0-BEF3-EF2BD91FB4D3";
constexpr char kAppGroupSuite[] = "K4T9PX2VQM.com.corvana.veyracontroller";
constexpr size_t kMaxControlMessage = 4 * 1024 * 1024;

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

std::string ExtTodayText() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  char text[16];
  std::strftime(text, sizeof(text), "%Y-%m-%d", &local);
  return text;
}

}  // namespace

const VideoFormat& FormatAt(int index) { return kFormats[std::clamp(index, 0, kFormatCount - 1)]; }

ExtensionProvider::ExtensionProvider(ExtensionOptions options)
    : options_(std::move(options)),
      warpper_(std::make_shared<CamfxWarpper>()),
      worker_(std::make_unique<EffectFrameWorker>(warpper_)),
      placeholder_(std::make_unique<PlaceholderRenderer>(options_.resources)),
      defaults_(std::make_unique<cmio::SharedDefaults>(kAppGroupSuite)) {
  if (options_.format_index < 0 || options_.format_index >= kFormatCount) {
    LLOGI << "Invalid index";
    options_.format_index = 2;
  }
  if (options_.fps != 24 && options_.fps != 25 && options_.fps != 30) {
    LLOGW << "unsupported frame rate " << options_.fps << ", using 30";
    options_.fps = 30;
  }
  capture_ = std::make_unique<VideoCapture>(avf::DefaultV4l2Io(),
                                            [this](const avf::VideoSamplePtr& s, uint64_t session) {
                                              worker_->SubmitRawFrame(s, session);
                                            });
  capture_->SetChooser([this](const std::vector<avf::CaptureDeviceInfo>& devices) {
    const std::string serial = LastUsedSerial();
    if (serial.empty()) return -1;
    LLOGI << "choice camera: " << serial;
    for (size_t i = 0; i < devices.size(); ++i) {
      if (warpper_->SerialNumber(devices[i].unique_id) == serial) return int(i);
    }
    return -1;
  });
  const VideoFormat& format = FormatAt(options_.format_index);
  capture_->SetTarget(format.width, format.height, options_.fps);
}

ExtensionProvider::~ExtensionProvider() {
  Stop();
  if (observer_) observer_->Stop();
  if (server_) server_->Stop();
  capture_->Stop();
  worker_->Stop();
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
  const std::string today = ExtTodayText();
  if (today == log_date_ || options_.documents.empty()) return;
  log_date_ = today;
  LLog::Instance().DupLogToFile(options_.documents + "/" + today + "_system_extension.log");
}

bool ExtensionProvider::Start() {
  RotateLogFileForToday();
  defaults_->SetStrings({{"logPath", options_.documents},
                         {"documentPath", options_.documents},
                         {"appPath", options_.app_dir},
                         {"version", VEYRA_CAMERA_EXTENSION_VERSION},
                         {"cameraName", ""},
                         {cmio::kStreamOutputKey, options_.output}});
  cmio::DeviceServerOptions server_options;
  server_options.device_uid = kVirtualCameraUid;
  server_options.name = kVirtualCameraName;
  server_options.model = "Corvana Model";
  server_ = std::make_unique<cmio::DeviceServer>(server_options);
  server_->SetWriteHandler(cmio::FourCC("efpr"), [this](const std::string& v) { return OnEffectParamProperty(v); });
  server_->SetWriteHandler(cmio::FourCC("swcm"), [this](const std::string& v) { return OnSwitchProperty(v); });
  server_->DeclareProperty(cmio::FourCC("afps"), alg_fps_str_);
  server_->DeclareProperty(cmio::FourCC("ovst"), overlay_json_);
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

cmio::OSStatus ExtensionProvider::OnEffectParamProperty(const std::string& base64) {
  std::string bytes;
  if (base64.size() > kMaxControlMessage * 4 / 3 + 4 || !ExtDecodeBase64(base64, &bytes) || bytes.empty()) {
    LLOGW << "[CmioProp] efpr value is not a control message, length: " << base64.size();
    return cmio::kUnspecifiedError;
  }
  ApplyEffectParam(bytes);
  return cmio::kNoError;
}

void ExtensionProvider::ApplyEffectParam(const std::string& bytes) {
  {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    effect_param_cache_ = bytes;
  }
  warpper_->ApplyParam(bytes);
}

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
  LLOGI << via;
  restart_capture_ = true;
}

void ExtensionProvider::DrainDownlinkSpool() {
  std::lock_guard<std::mutex> drain(downlink_mutex_);
  const std::string folder = cmio::DownlinkSpoolFolder(options_.documents);
  std::vector<std::string> names;
  if (DIR* dir = ::opendir(folder.c_str())) {
    while (dirent* entry = ::readdir(dir)) {
      const std::string name = entry->d_name;
      if (name.size() > 4 && name.compare(name.size() - 4, 4, ".msg") == 0) names.push_back(name);
    }
    ::closedir(dir);
  }
  std::sort(names.begin(), names.end());
  for (const auto& name : names) {
    uint64_t number = 0;
    for (char c : name) {
      if (c < '0' || c > '9' || number > UINT64_MAX / 10 - 10) break;
      number = number * 10 + uint64_t(c - '0');
    }
    const std::string path = folder + "/" + name;
    if (number != 0 && number <= downlink_seq_) {
      LLOGW << "[Downlink] stale spool file dropped: " << name;
      ::unlink(path.c_str());
      continue;
    }
    std::string bytes;
    {
      std::ifstream in(path, std::ios::binary);
      if (in) bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    ::unlink(path.c_str());
    if (number != 0) downlink_seq_ = number;
    if (bytes.empty() || bytes.size() > kMaxControlMessage) {
      LLOGW << "[Downlink] spool file unusable: " << name << ", size: " << bytes.size();
      continue;
    }
    LLOGI << "[Downlink] effect param via file channel: " << name;
    ApplyEffectParam(bytes);
  }
}

void ExtensionProvider::DrainSwitchToken() {
  std::lock_guard<std::mutex> drain(downlink_mutex_);
  std::ifstream in(cmio::SwitchTokenPath(options_.documents), std::ios::binary);
  if (!in) return;
  const std::string token((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (token.empty() || token.size() > 256) return;
  TakeSwitchToken(token, "[Downlink] switch camera trigger via file channel");
}

void ExtensionProvider::PushStatus() {
  const std::string fps = std::to_string(worker_->LatestAlgFps());
  const std::string overlays = warpper_->OverlayStatusJson();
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
  const std::string camera = capture_->CurrentCamera();
  if (camera != last_camera_) {
    last_camera_ = camera;
    defaults_->SetStrings({{"cameraName", camera}});
  }
}

void ExtensionProvider::Stop() {
  std::lock_guard<std::mutex> lock(stop_mutex_);
  stop_ = true;
  stop_cond_.notify_all();
}

bool ExtensionProvider::RunStream() {
  ::pthread_setname_np(::pthread_self(), "timerQueue");
  const VideoFormat& format = FormatAt(options_.format_index);
  FrameOutput output;
  if (!output.OpenLoopback(kVirtualCameraName, format.width, format.height, options_.fps)) {
    if (options_.output.empty()) {
      LLOGE << "no loopback device labelled \"" << kVirtualCameraName << "\" and no output file";
      return false;
    }
    const auto stopping = [this] {
      std::lock_guard<std::mutex> lock(stop_mutex_);
      return stop_;
    };
    if (!output.OpenY4m(options_.output, format.width, format.height, options_.fps, stopping)) return false;
  }
  LLOGI << "streaming " << format.label << " " << format.width << "x" << format.height << " @ " << options_.fps
        << " to " << output.Describe();
  worker_->Start();
  capture_->Refresh(true);

  corevideo::PixelBuffer* raw = nullptr;
  if (corevideo::PixelBuffer::Create(size_t(format.width), size_t(format.height), corevideo::fmt::k32BGRA, nullptr,
                                     &raw) != corevideo::kReturnSuccess) {
    LLOGE << "out of pixel buffers";
    return false;
  }
  const FramePtr placeholder = AdoptFrame(raw);
  const auto interval = std::chrono::nanoseconds(1000000000 / options_.fps);
  auto next = std::chrono::steady_clock::now();
  auto next_second = next;
  bool reader_gone = false;
  for (;;) {
    {
      std::unique_lock<std::mutex> lock(stop_mutex_);
      if (stop_cond_.wait_until(lock, next, [this] { return stop_; })) break;
    }
    next += interval;
    const auto now = std::chrono::steady_clock::now();
    // A clock that fell behind (a slow reader) skips ticks instead of bursting.
    if (now > next + interval * 4) next = now + interval;
    if (now >= next_second) {
      next_second = now + std::chrono::seconds(1);
      capture_->Refresh(restart_capture_.exchange(false));
      PushStatus();
      RotateLogFileForToday();
    }
    bool written = false;
    // Until the camera's first frame is through the worker the placeholder
    // goes out: a reader of the stream gets a frame every tick. A frame of
    // a camera captured before (one unplugged, or switched away from) is
    // never sent for the camera captured now.
    const uint64_t session = capture_->Session();
    const FramePtr frame = session != 0 ? worker_->CopyCurrentProcessedFrame(session) : nullptr;
    if (frame) {
      written = output.Write(frame.get());
    } else {
      placeholder_->FillPixelBuffer(placeholder.get());
      written = output.Write(placeholder.get());
      if (written) ++placeholders_;
    }
    if (!written) {
      LLOGI << "the reader went away";
      reader_gone = true;
      break;
    }
    ++sent_;
    if (options_.max_frames >= 0 && int64_t(sent_.load()) >= options_.max_frames) break;
  }
  LLOGI << "stream stats: sent " << sent_.load() << " placeholders " << placeholders_.load() << " processed "
        << worker_->Processed() << " dropped " << worker_->Dropped() << " passed through "
        << worker_->PassedThrough() << " latency_us " << worker_->LastLatencyUs();
  capture_->Stop();
  worker_->Stop();
  LLOGI << "stop streaming";
  std::lock_guard<std::mutex> lock(stop_mutex_);
  return reader_gone && !stop_;
}

}  // namespace crv
