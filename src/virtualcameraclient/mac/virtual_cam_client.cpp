#include "virtualcameraclient/mac/virtual_cam_client.h"

#include <QtCore/QUuid>

#include <cerrno>
#include <stdexcept>
#include <string>
#include <vector>

#include "VirtualCameraMessage.pb.h"
#include "avfoundation/capture.h"
#include "avfoundation/v4l2_io.h"
#include "coremediaio/cmio.h"
#include "coremediaio/shared_defaults.h"
#include "llog/llog.h"
#include "settings/app_settings.h"
#include "virtualcameraclient/mac/cmio_property_channel.h"
#include "virtualcameraclient/mac/downlink_file_channel.h"

namespace {

constexpr uint32_t kSelectorEffectParam = cmio::FourCC("efpr");
constexpr uint32_t kSelectorSwitchCamera = cmio::FourCC("swcm");
constexpr uint32_t kSelectorAlgFps = cmio::FourCC("afps");
constexpr uint32_t kSelectorOverlayStatus = cmio::FourCC("ovst");

}  // namespace

const char* const VirtualCamClient::kExpectedExtensionVersion = VEYRA_CAMERA_EXTENSION_VERSION;

VirtualCamClient& VirtualCamClient::GetInstance() {
  static VirtualCamClient client;
  return client;
}

VirtualCamClient::VirtualCamClient(QObject* parent) : QObject(parent) {
  uninstall_in_progress_ = false;
  restart_required_ = false;
  last_alg_fps_ = -1;
  delegate_ = std::make_shared<SystemExtensionActivationDelegate>(this);
  shared_defaults_ = std::make_unique<cmio::SharedDefaults>(kAppGroup);
  property_channel_ = std::make_unique<CmioPropertyChannel>();
  spool_channel_ = std::make_unique<DownlinkFileChannel>(
      [this] {
        // A running extension reads the folder it published when it
        // started, which need not be the user's documents folder: it is
        // looked up when none is known yet. While none runs, the channel
        // takes the user's documents folder, where the next one looks.
        if (document_dir_.isEmpty() && property_channel_ && property_channel_->DevicePresent()) {
          LoadExtensionPathsFromSharedDefaults();
        }
        return document_dir_.toUtf8().toStdString();
      },
      DownlinkFileChannel::Clock());
  property_channel_->Subscribe(kSelectorAlgFps, [this](const std::string& text) { OnAlgFps(text); });
  property_channel_->Subscribe(kSelectorOverlayStatus, [this](const std::string& text) { OnOverlayStatus(text); });
  connect(&CaptureDeviceObserver::GetInstance(), &CaptureDeviceObserver::deviceChanged, this,
          &VirtualCamClient::OnDeviceChanged);
  if (SupportVirtualCamera() && FindVirtualCameraDevice()) {
    LoadExtensionPathsFromSharedDefaults();
    if (IsExtensionVersionUpToDate()) {
      Rureva::AppSettings::Singleton()->setMacVirtualCameraRebootCount(0);
      restart_required_ = false;
      property_channel_->EnsureResolved();
    }
  }
}

VirtualCamClient::~VirtualCamClient() {
  // A request under way ends first: its reports are for this client.
  manager_.reset();
  spool_channel_.reset();
  property_channel_.reset();
}

bool VirtualCamClient::SupportVirtualCamera() {
  // Every Linux kernel this runs on has V4L2, through which other programs
  // see the virtual camera; whether its loopback device exists is a
  // question of the installation, not of the system.
  return true;
}

bool VirtualCamClient::FindVirtualCameraDevice() {
  if (!SupportVirtualCamera()) return false;
  // The extension publishes its folders whatever its output; they are read
  // whether or not a loopback device shows the camera.
  if (!shared_defaults_) shared_defaults_ = std::make_unique<cmio::SharedDefaults>(kAppGroup);
  const sysext::ManagerOptions options = ManagerOptionsInUse();
  // Other programs see the virtual camera through its loopback device, or
  // without one through the stream the extension published or the one the
  // user set up for it (a FIFO it writes once a program reads it).
  bool shown = false;
  std::shared_ptr<avf::V4l2Io> io = avf::DefaultV4l2Io();
  if (io) {
    for (const avf::CaptureDeviceInfo& device : avf::ListCaptureDevices(*io)) {
      if (device.localized_name.find(kVirtualCameraName) != std::string::npos) shown = true;
    }
  }
  if (!shown) {
    const auto stream = shared_defaults_->StringForKey(cmio::kStreamOutputKey);
    shown = (stream && !stream->empty()) || sysext::StreamOutputReady(options.stream_output);
  }
  if (!shown) return false;
  // Either way the picture comes from a running extension, whose device
  // answers on its socket: a loopback device or a published stream outlive
  // the extension that made them.
  if (!property_channel_ || !property_channel_->DevicePresent()) return false;
  // An extension that an earlier run left behind may still read that run's
  // camera: it is not this application's virtual camera until replaced.
  const sysext::ServingExtension serving = sysext::FindServingExtension(options);
  if (serving.pid != 0 && !serving.current) {
    if (serving.pid != reported_stale_extension_) {
      reported_stale_extension_ = serving.pid;
      LLOGW << "the running camera extension (pid " << serving.pid << ") does not serve this application: "
            << serving.why << "; it is to be replaced";
    }
    return false;
  }
  return true;
}

sysext::ManagerOptions VirtualCamClient::ManagerOptionsInUse() const {
  return manager_ ? manager_->options() : DefaultManagerOptions();
}

void VirtualCamClient::LoadExtensionPathsFromSharedDefaults() {
  if (!shared_defaults_) return;
  if (auto app = shared_defaults_->StringForKey("appPath")) app_dir_ = QString::fromUtf8(app->c_str());
  if (auto log = shared_defaults_->StringForKey("logPath")) log_dir_ = QString::fromUtf8(log->c_str());
  if (auto documents = shared_defaults_->StringForKey("documentPath")) {
    document_dir_ = QString::fromUtf8(documents->c_str());
  }
}

bool VirtualCamClient::IsExtensionVersionUpToDate() {
  if (!shared_defaults_) return false;
  const auto version = shared_defaults_->StringForKey("version");
  return version && *version == kExpectedExtensionVersion;
}

bool VirtualCamClient::HasVirtualCamera() {
  if (!SupportVirtualCamera() || !FindVirtualCameraDevice()) return false;
  LoadExtensionPathsFromSharedDefaults();
  if (!IsExtensionVersionUpToDate()) return false;
  Rureva::AppSettings::Singleton()->setMacVirtualCameraRebootCount(0);
  restart_required_ = false;
  return true;
}

void VirtualCamClient::OnAlgFps(const std::string& text) {
  int fps = 0;
  try {
    fps = std::stoi(text);
  } catch (const std::exception& error) {
    LLOGE << "[CmioProp] parse algFps failed: " << text << ", " << error.what();
    return;
  }
  if (fps == last_alg_fps_) return;
  last_alg_fps_ = fps;
  emit updateAlgFps(fps);
}

void VirtualCamClient::OnOverlayStatus(const std::string& text) {
  emit updateOverlayStatus(QString::fromUtf8(text.data(), qsizetype(text.size())));
}

void VirtualCamClient::OnDeviceChanged() {
  if (!property_channel_ || !SupportVirtualCamera() || !FindVirtualCameraDevice()) return;
  LoadExtensionPathsFromSharedDefaults();
  if (!IsExtensionVersionUpToDate()) return;
  Rureva::AppSettings::Singleton()->setMacVirtualCameraRebootCount(0);
  restart_required_ = false;
  property_channel_->RefreshAfterDeviceChange();
}

bool VirtualCamClient::AddTask(std::shared_ptr<CameraControl> control) {
  if (!property_channel_ || !control) return false;
  CameraMessageRequest request;
  request.set_type(CONTROL);
  request.set_pid("0");
  CameraControl* copy = request.mutable_control_type();
  copy->set_type(control->type());
  copy->set_open_vb(control->open_vb());
  copy->set_res_width(control->res_width());
  copy->set_res_height(control->res_height());
  copy->set_frame_rate(control->frame_rate());
  copy->set_param_type(control->param_type());
  copy->set_param(control->param());
  copy->set_reserved(control->reserved());
  copy->set_reserved2(control->reserved2());
  if (control->has_overlay_item()) *copy->mutable_overlay_item() = control->overlay_item();

  const int type = int(control->type());
  const int param_type = int(control->param_type());
  std::vector<char> bytes(request.ByteSizeLong());
  if (!request.IsInitialized() || !request.SerializeToArray(bytes.data(), int(bytes.size()))) {
    LLOGE << "serialize camera control failed, type: " << type;
    return false;
  }
  // Messages the device refused wait in the spool until the extension has
  // applied them; later ones follow them there, or the property would
  // deliver them first and an older edit would win.
  if (spool_channel_ && spool_channel_->HasWaiting() && spool_channel_->Send(bytes.data(), bytes.size())) {
    return true;
  }
  if (property_channel_->SetData(kSelectorEffectParam, bytes.data(), bytes.size())) return true;
  // A busy device, or no extension running: the spool folder is read as
  // soon as one runs (an extension drains it when it starts).
  if (spool_channel_ && spool_channel_->Send(bytes.data(), bytes.size())) {
    LLOGW << "[Downlink] CMIO efpr failed (device likely busy), delivered via file channel" << ", type: " << type
          << ", param_type: " << param_type;
    return true;
  }
  LLOGE << "send effect param failed on both channels, type: " << type << ", param_type: " << param_type;
  return false;
}

void VirtualCamClient::SwitchCamera() {
  if (!property_channel_) return;
  const std::string token = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toStdString();
  if (property_channel_->SetString(kSelectorSwitchCamera, token)) return;
  if (spool_channel_ && spool_channel_->SendSwitchToken(token)) {
    LLOGW << "[Downlink] CMIO swcm failed (device likely busy), delivered via file channel";
  } else {
    LLOGE << "switch camera failed on both channels";
  }
}
