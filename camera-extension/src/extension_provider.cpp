#include "extension_provider.h"

#include <dirent.h>
#include <pthread.h>
#include <unistd.h>

#include <sys/stat.h>

#include <algorithm>
#include <set>
#include <chrono>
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
    : options_(std::move(options)), effect_param_cache_(kEffectParamCacheInitialBytes, '\0') {
  // The log file opens before anything else starts, so that every line of
  // the start-up reaches it.
  RotateLogFileForToday();
  warpper_ = std::make_shared<CamfxWarpper>();
  worker_ = std::make_unique<EffectFrameWorker>(warpper_);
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
  capture_->SetBindHandler([this](const std::string& unique_id) { OnCameraBound(unique_id); });
  const VideoFormat& format = FormatAt(options_.format_index);
  capture_->SetTarget(format.width, format.height, options_.fps);
}

ExtensionProvider::~ExtensionProvider() {
  Stop();
  {
    std::lock_guard<std::mutex> lock(stop_mutex_);
    ended_ = true;
    stop_cond_.notify_all();
  }
  if (log_timer_.joinable()) log_timer_.join();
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
  std::unique_lock<std::mutex> lock(stop_mutex_);
  while (!stop_cond_.wait_for(lock, std::chrono::seconds(kLogRotationSeconds), [this] { return ended_; })) {
    lock.unlock();
    RotateLogFileForToday();
    lock.lock();
  }
}

cmio::OSStatus ExtensionProvider::OnEffectParamProperty(const std::string& base64) {
  std::string bytes;
  if (base64.size() > kMaxControlMessage * 4 / 3 + 4 || !ExtDecodeBase64(base64, &bytes) || bytes.empty()) {
    LLOGE << "[CmioProp] effectParam base64 decode failed";
    return cmio::kUnspecifiedError;
  }
  LLOGI << "[CmioProp] effectParam received, size: " << bytes.size();
  // A message the engine refuses is answered as a failure and not kept:
  // reading "efpr" back gives the last message that was taken.
  return ApplyEffectParam(bytes) ? cmio::kNoError : cmio::kUnspecifiedError;
}

bool ExtensionProvider::ApplyEffectParam(const std::string& bytes) {
  if (bytes.empty() || !warpper_->ApplyParam(bytes)) return false;
  std::string readback;
  {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    effect_param_cache_ = bytes;
    readback = ExtEncodeBase64(effect_param_cache_);
  }
  server_->Publish(cmio::FourCC("efpr"), readback);
  return true;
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

void ExtensionProvider::DrainDownlinkSpool() {
  std::lock_guard<std::mutex> drain(downlink_mutex_);
  const std::string folder = cmio::DownlinkSpoolFolder(options_.documents);
  if (options_.documents.empty() || !DownlinkFolderUsable(folder)) return;
  for (;;) {
    // A file renamed in while the folder is read may be missed by that
    // listing although a later file is seen. The folder is listed again
    // until a listing shows nothing new: a file first seen before that
    // last listing has all its predecessors (renamed in before it) in hand.
    std::set<std::string> known;
    std::set<std::string> newest;
    bool settled = false;
    for (int pass = 0; pass < kMaxSpoolListings; ++pass) {
      std::set<std::string> fresh;
      for (auto& name : ListSpool(folder)) {
        if (known.count(name) == 0) fresh.insert(std::move(name));
      }
      if (fresh.empty()) {
        settled = true;
        break;
      }
      known.insert(fresh.begin(), fresh.end());
      newest = std::move(fresh);
    }
    if (known.empty()) return;
    // Still arriving: the names of the last listing wait for the next round.
    if (!settled) {
      for (const auto& name : newest) known.erase(name);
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
      ::unlink(path.c_str());
      if (number != 0) downlink_seq_ = number;
      if (!readable || bytes.empty()) {
        LLOGW << "[Downlink] spool file unusable (not a regular file of this user, empty or over "
              << kMaxControlMessage << " bytes): " << name;
        continue;
      }
      LLOGI << "[Downlink] effect param via file channel: " << name;
      if (!ApplyEffectParam(bytes)) LLOGW << "[Downlink] spool file refused by the effect engine: " << name;
    }
    if (settled) return;
  }
}

void ExtensionProvider::DrainSwitchToken() {
  std::lock_guard<std::mutex> drain(downlink_mutex_);
  if (options_.documents.empty() || !DownlinkFolderUsable(cmio::DownlinkSpoolFolder(options_.documents))) return;
  std::string token;
  if (!cmio::ReadOwnFile(cmio::SwitchTokenPath(options_.documents), kMaxSwitchToken, &token)) {
    LLOGW << "[Downlink] switch token unusable (missing, not a regular file of this user or over "
          << kMaxSwitchToken << " bytes)";
    return;
  }
  if (token.empty() || !cmio::IsValidUtf8(token)) return;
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
}

void ExtensionProvider::OnCameraBound(const std::string& unique_id) {
  // The application reads which camera is captured from here; it is
  // emptied whenever capture stops.
  defaults_->SetStrings({{"cameraName", unique_id}});
  // The engine loads that camera's settings and overlay scene and polls it
  // for its modes; an empty name lets the last camera go.
  warpper_->SetCameraName(unique_id);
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

bool ExtensionProvider::OpenOutput(FrameOutput& output, int width, int height) {
  // The extension lives on whether or not a device exists to stream to:
  // it waits for the loopback device or the output file to appear.
  bool told = false;
  // An output that cannot be opened is tried again every few seconds, not
  // at every look.
  auto next_try = std::chrono::steady_clock::now();
  for (;;) {
    if (output.OpenLoopback(kVirtualCameraName, width, height, options_.fps)) break;
    if (!options_.output.empty() && std::chrono::steady_clock::now() >= next_try) {
      struct stat st {};
      const bool present = ::stat(options_.output.c_str(), &st) == 0;
      if (present || options_.create_output) {
        if (output.OpenY4m(options_.output, width, height, options_.fps, [this] { return Stopping(); })) break;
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
  return true;
}

bool ExtensionProvider::RunStream() {
  ::pthread_setname_np(::pthread_self(), "timerQueue");
  const VideoFormat& format = FormatAt(options_.format_index);
  FrameOutput output;
  if (!OpenOutput(output, format.width, format.height)) return false;
  LLOGI << "streaming " << format.label << " " << format.width << "x" << format.height << " @ " << options_.fps
        << " to " << output.Describe();
  worker_->Start();
  capture_->Refresh(true);

  // The placeholder's buffer is made once and reused while no one else
  // holds it; one that cannot be made costs that tick its frame, not the
  // stream.
  FramePtr placeholder;
  // The size of the frames being sent: the format's until a processed
  // frame of another size comes.
  int current_width = format.width, current_height = format.height;
  const auto interval = std::chrono::nanoseconds(1000000000 / options_.fps);
  auto next = std::chrono::steady_clock::now();
  auto next_second = next;
  bool reader_gone = false;
  for (;;) {
    {
      std::unique_lock<std::mutex> lock(stop_mutex_);
      stop_cond_.wait_until(lock, next, [this] { return stop_ || restart_capture_.load(); });
      if (stop_) break;
    }
    // A camera switch restarts the capture at once, not at the next second.
    if (restart_capture_.exchange(false)) {
      capture_->Refresh(true);
      if (std::chrono::steady_clock::now() < next) continue;
    }
    next += interval;
    const auto now = std::chrono::steady_clock::now();
    // A clock that fell behind (a slow reader) skips ticks instead of bursting.
    if (now > next + interval * 4) next = now + interval;
    if (now >= next_second) {
      next_second = now + std::chrono::seconds(1);
      capture_->Refresh(restart_capture_.exchange(false));
      PushStatus();
    }
    bool written = false;
    // Until the camera's first frame is through the worker the placeholder
    // goes out: a reader of the stream gets a frame every tick. A frame of
    // a camera captured before (one unplugged, or switched away from) is
    // never sent for the camera captured now.
    const uint64_t session = capture_->Session();
    const FramePtr frame = session != 0 ? worker_->CopyCurrentProcessedFrame(session) : nullptr;
    if (frame) {
      const int width = int(frame->Width()), height = int(frame->Height());
      if (width != current_width || height != current_height) {
        LLOGI << "Changed res : req res: " << current_width << "x" << current_height << "; dst: " << width << "x"
              << height;
        current_width = width;
        current_height = height;
      }
      written = output.Write(frame.get());
    } else {
      if (!placeholder || placeholder.use_count() != 1 || placeholder->RetainCount() != 1) {
        corevideo::PixelBuffer* raw = nullptr;
        const corevideo::Return status = corevideo::PixelBuffer::Create(
            size_t(format.width), size_t(format.height), corevideo::fmt::k32BGRA, nullptr, &raw);
        if (status != corevideo::kReturnSuccess || raw == nullptr) {
          LLOGE << "out of pixel buffers " << status;
          continue;
        }
        placeholder = AdoptFrame(raw);
      }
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
