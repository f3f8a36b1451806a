// Facade operations of the simple class, the firmware upgrade and the
// hot-plug watcher.

#include <cstdio>
#include <fstream>
#include <mutex>
#include <utility>

#include "llog/llog.h"
#include "llog/string_printf.h"
#include "uvc_camera.h"
#include "uvc_camera_imp.h"
#include "uvc_camera_usb_jobs.h"

namespace {

struct UjSimpleClassThreshold {
  uint16_t product_id;
  int version[4];
};

// First firmware version, per camera, that re-enumerates under the new ids.
constexpr UjSimpleClassThreshold kUjSimpleClassThresholds[] = {
    {0x4C01, {1, 4, 8, 8}}, {0x4C02, {6, 0, 6, 8}}, {0x4C03, {3, 3, 0, 8}},
    {0x4C04, {3, 3, 0, 8}}, {0x4C05, {0, 3, 5, 8}}, {0x4C06, {0, 3, 5, 8}},
};

}  // namespace

namespace uvc {

bool UseNewSimpleClassUsbId(uint16_t product_id, const std::string& firmware_version) {
  const UjSimpleClassThreshold* threshold = nullptr;
  for (const auto& row : kUjSimpleClassThresholds) {
    if (row.product_id == product_id) threshold = &row;
  }
  if (threshold == nullptr) {
    LLOGW << "unknown camera pid: " << crv::StringPrintf("%x", product_id)
          << ", fallback to new usb id";
    return true;
  }
  int v[5] = {};
  int parsed = std::sscanf(firmware_version.c_str(), "v%d.%d.%d.%d_build%d", &v[0], &v[1], &v[2],
                           &v[3], &v[4]);
  if (parsed != 5) {
    for (int& n : v) n = 0;
    parsed = std::sscanf(firmware_version.c_str(), "v%d.%d.%d.%d_fac_build%d", &v[0], &v[1], &v[2],
                         &v[3], &v[4]);
  }
  if (firmware_version.empty() || parsed != 5) {
    LLOGW << "unable to parse firmware version: " << firmware_version << ", fallback to new usb id";
    return true;
  }
  for (int i = 0; i < 4; ++i) {
    if (v[i] != threshold->version[i]) return v[i] > threshold->version[i];
  }
  return true;
}

bool UVCCameraExtendController::FirmwareUpgrade(const UVCCameraInfo& info,
                                                const std::string& file_path,
                                                FirmwareUpgradeCallback callback) {
  LLOGI << "being firmware upgrade ! file_path: " << file_path;
  if (!callback) return false;
  LLOGI << "Switch to Simple class mode begin";
  callback(0, kUpgradeSwitching);

  uint64_t file_size = 0;
  {
    std::ifstream file(file_path, std::ios::binary | std::ios::ate);
    if (!file.is_open()) {
      LLOGE << "open file failed: " << file_path;
      callback(0, kUpgradeFileOpenFailed);
      return false;
    }
    const std::streamoff end = file.tellg();
    file_size = end < 0 ? 0 : static_cast<uint64_t>(end);
    // The upload record and the padded image are 32-bit; refuse a larger
    // file before the camera leaves its video class.
    if (end < 0 || file_size > usbjobs::kMaxFirmwareFileSize) {
      LLOGE << "firmware file size not supported: " << static_cast<long long>(end);
      callback(0, kUpgradeFailed);
      return false;
    }
  }

  // One upgrade at a time: every camera in the simple class answers under
  // the same ids.
  std::unique_lock<std::timed_mutex> job(usbjobs::SimpleClassJobMutex(), std::try_to_lock);
  if (!job.owns_lock()) {
    LLOGE << "another simple-class job is running";
    callback(0, kUpgradeFailed);
    return false;
  }

  UVCCameraExtendController controller(info);
  DeviceInfo device_info;
  if (!controller.GetDeviceInfo(device_info)) {
    LLOGE << "failed to get device info ";
    callback(0, kUpgradeFailed);
    return false;
  }
  controller.EnableSimpleClassMode(true);
  const uint16_t product_id = controller.GetPID();
  return usbjobs::RunFirmwareUpgrade(device_info, product_id, file_size, file_path, callback,
                                     usbjobs::LocationFromId(info.location_id),
                                     usbjobs::ProbeCameraListOnce);
}

UVCCameraDeviceWatcher::UVCCameraDeviceWatcher()
    : imp_(std::make_shared<UVCCameraDeviceWatcherImp>()) {}

UVCCameraDeviceWatcher::~UVCCameraDeviceWatcher() = default;

bool UVCCameraDeviceWatcher::StartWatch(DeviceWatcherCallback callback) {
  return imp_->StartWatch(std::move(callback));
}

void UVCCameraDeviceWatcher::StopWatch() { imp_->StopWatch(); }

}  // namespace uvc
