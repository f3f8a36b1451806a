// The controller's side of remote control from a phone: the page address
// with its token, the requests the phone's server hands to the interface
// thread, and the control state.

#include <QtCore/QDateTime>

#include "camera/camera_corv.h"
#include "controller/camera_controller.h"
#include "controller/controller_services.h"
#include "controller/preset_scense_managner.h"
#include "llog/llog.h"
#include "modules/develop/develop_model.h"
#include "settings/app_settings.h"
#include "utilities/build_info.h"
#include "utilities/helper/helper.h"
#include "utilities/shell_hooks.h"

namespace Rureva {

namespace {

// A fresh token, stored with its issue time so the server accepts it.
QString IssueToken() {
  const QString token = Helper::GenerateRandomString();
  AppSettings::Singleton()->AddToken(token, QDateTime::currentSecsSinceEpoch());
  return token;
}

QString AddressTail(const QString& token) {
  const QString version = QStringLiteral("%1.%2").arg(QString::fromUtf8(version_num), QString::fromUtf8(build_num));
  return QStringLiteral("&token=%1&language=%2&version=%3")
      .arg(token, AppSettings::Singleton()->curLanguage(), version);
}

}  // namespace

void CameraController::CreateRemoteCtrlServer() {
  // The phone's requests may come from any thread; each runs here.
  connect(
      this, &CameraController::toSetPresetPos, this, [this](int index) { preset_scene_manager_->use(index, true); },
      Qt::QueuedConnection);
  connect(
      this, &CameraController::toSetMirrorChecked, this,
      [this](bool mirror) {
        if (cur_camera_) cur_camera_->SetUiMirrorStatus(mirror);
      },
      Qt::QueuedConnection);
  connect(this, &CameraController::toSetCurCamera, this, &CameraController::setCameraIdx, Qt::QueuedConnection);
  connect(this, qOverload<bool, bool, bool>(&CameraController::toSetWebControl), this,
          [this](bool control, bool manual_disconnect, bool) { setWebControl(control, manual_disconnect); });
  const ControllerServices& services = ControllerServices::Get();
  if (services.connect_server) services.connect_server(this);
}

namespace {

// The page host the phone is sent to when the machine's own page proxy is
// not reachable: the release or development one, from the settings; empty
// when none is set.
QString UpstreamPageHost() {
  Develop* dev = Develop::GetSingleton();
  AppSettings* settings = AppSettings::Singleton();
  return dev != nullptr && dev->useTestServer() ? settings->remotePageTestHost() : settings->remotePageHost();
}

// The first advertised address of the server text, and the page proxy's port.
QString FirstAddress(const QString& server) {
  for (const QString& part : server.split(QLatin1Char('&'), Qt::SkipEmptyParts)) {
    if (part.startsWith(QLatin1String("ip="))) return part.mid(3);
  }
  return QString();
}

int PageProxyPort() {
  const ControllerServices& services = ControllerServices::Get();
  return services.server_http_port ? (services.server_http_port() & 0xFFFF) : 0;
}

}  // namespace

QString CameraController::remotePageProblem() const {
  const ControllerServices& services = ControllerServices::Get();
  const QString server = services.server_address ? services.server_address() : QString();
  if (server.isEmpty() || server.endsWith(QLatin1String("port=0"))) return QStringLiteral("remote_control_unavailable");
  if ((FirstAddress(server).isEmpty() || PageProxyPort() == 0) && UpstreamPageHost().isEmpty()) {
    return QStringLiteral("remote_control_no_page");
  }
  return QString();
}

QString CameraController::serverInfo() {
  const ControllerServices& services = ControllerServices::Get();
  if (!services.server_address) return QString();
  Develop* dev = Develop::GetSingleton();
  const bool test_endpoint = dev != nullptr && dev->useTestServer();
  const QString server = services.server_address();
  const QString address = FirstAddress(server);
  const int port = PageProxyPort();
  QString url;
  if (address.isEmpty() || port == 0) {
    // The page host itself when the machine's own page proxy is not
    // reachable. Without one no page can be reached, and no token is
    // handed out for nothing.
    const QString host = UpstreamPageHost();
    if (host.isEmpty()) return QString();
    url = QStringLiteral("http://") + host + QStringLiteral("/v3/veyra/?");
  } else if (port == 80) {
    url = QStringLiteral("http://%1/v3/veyra/?").arg(address);
  } else {
    url = QStringLiteral("http://%1:%2/v3/veyra/?").arg(address).arg(port);
  }
  const QString token = IssueToken();
  if (test_endpoint) {
    // The token never reaches the log.
    LLOGI << "qr_code_url reverse_proxy: " << (url + server + AddressTail(QString())).toStdString();
    LLOGI << "remote h5 env: test";
  }
  return url + server + AddressTail(token);
}

QString CameraController::changeServerInfo(const QString& server_info) {
  const QString info = server_info + AddressTail(IssueToken());
  emit serverInfoChangeTest(info);
  return info;
}

void CameraController::reportRemoteCtrlClickEvent() {
  ShellHooks::ReportEvent(QStringLiteral("ReportRemoteControlClickEvent"), {});
}

void CameraController::setWebControl(bool control, bool manual_disconnect) {
  if (control != web_control_) {
    web_control_ = control;
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    if (control) {
      web_control_start_secs_ = now;
      ShellHooks::ReportEvent(QStringLiteral("ReportRemoteControlOnEvent"), {});
    } else {
      QString trigger = QStringLiteral("phone");
      if (app_disconnect_) {
        trigger = QStringLiteral("controller");
        app_disconnect_ = false;
      }
      ShellHooks::ReportEvent(QStringLiteral("ReportRemoteControlOffEvent"),
                              {manual_disconnect, static_cast<double>(now - web_control_start_secs_), trigger});
    }
  }
  emit webControlChanged();
}

void CameraController::disconnectLink() {
  const ControllerServices& services = ControllerServices::Get();
  if (!services.disconnect_remote_client) return;
  app_disconnect_ = true;
  services.disconnect_remote_client();
  emit showToast(QStringLiteral("remote_control_disconnected"));
}

void CameraController::webChangeDeviceName(const QString& new_name, const QString& serial_num) {
  const int index = GetCameraIndexBySn(serial_num);
  if (index >= 0) emit webUpdateDeviceName(index, new_name);
}

}  // namespace Rureva
