#include "vcc_test_env.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QProcess>
#include <QtCore/QTemporaryDir>
#include <QtGui/QGuiApplication>


#include <algorithm>
#include <cstdlib>

#include "VirtualCameraMessage.pb.h"
#include "testing/process_events.h"
#include "testing/xvfb_session.h"
#include "camera/camera_corv.h"
#include "iokit/kernel_seam.h"
#include "sim_camera_testing.h"
#include "utilities/helper/path_helper.h"
#include "virtual_camera_controller/effect_control_sender.h"

namespace vcctest {

namespace {

xvfb_session::Server g_vcc_xvfb;

// Starts Xvfb on a free display unless a platform is chosen already; returns
// the display number or -1.
int StartVccXvfb() {
  if (std::getenv("QT_QPA_PLATFORM") != nullptr) return -1;
  return g_vcc_xvfb.Start();
}

bool g_vcc_root_made = false;

// Stops the display server after the last test and removes the private
// folders.
class VccXvfbEnvironment : public ::testing::Environment {
 public:
  void TearDown() override {
    g_vcc_xvfb.Stop();
    if (g_vcc_root_made) QDir(QString::fromStdString(VccTestRoot())).removeRecursively();
  }
};
const auto* const kVccXvfbEnv = ::testing::AddGlobalTestEnvironment(new VccXvfbEnvironment);

std::string MakeVccRoot() {
  char pattern[] = "/tmp/vcc-test-XXXXXX";
  const char* dir = mkdtemp(pattern);
  if (dir == nullptr) return "/tmp";
  g_vcc_root_made = true;
  return dir;
}

}  // namespace

const std::string& VccTestRoot() {
  static const std::string root = MakeVccRoot();
  return root;
}

void EnsureVccTestApp() {
  if (QCoreApplication::instance() != nullptr) return;
  const std::string& root = VccTestRoot();
  for (const char* sub : {"/home", "/data", "/config", "/runtime", "/cache"}) {
    QDir().mkpath(QString::fromStdString(root + sub));
  }
  QFile::setPermissions(QString::fromStdString(root + "/runtime"), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                                     QFileDevice::ExeOwner);
  setenv("HOME", (root + "/home").c_str(), 1);
  setenv("XDG_DATA_HOME", (root + "/data").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (root + "/config").c_str(), 1);
  setenv("XDG_CACHE_HOME", (root + "/cache").c_str(), 1);
  setenv("XDG_RUNTIME_DIR", (root + "/runtime").c_str(), 1);
  setenv("XDG_DOCUMENTS_DIR", (root + "/home/Documents").c_str(), 1);
  const int display = StartVccXvfb();
  if (display >= 0) {
    setenv("DISPLAY", (":" + std::to_string(display)).c_str(), 1);
    setenv("QT_QPA_PLATFORM", "xcb", 1);
  } else if (std::getenv("QT_QPA_PLATFORM") == nullptr) {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
  }
  static int argc = 1;
  static char name[] = "virtual_camera_controller_test";
  static char* argv[] = {name, nullptr};
  auto* app = new QGuiApplication(argc, argv);
  app->setOrganizationName("VccTest");
  app->setApplicationName("VccTest");
}

bool VccUsesXvfb() { return g_vcc_xvfb.Running(); }

bool VccWaitUntil(const std::function<bool()>& condition, int timeout_ms) {
  return simtest::ProcessEventsUntil(condition, timeout_ms, 2);
}

ControlRecorder::ControlRecorder() {
  Rureva::SetEffectControlSender([this](const std::shared_ptr<CameraControl>& control) {
    if (failing_) return false;
    if (refused_param_type_ >= 0 && control->param_type() == refused_param_type_) return false;
    // Wrapped the way the client wraps it before delivery.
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
    if (control->has_param()) copy->set_param(control->param());
    if (control->has_reserved()) copy->set_reserved(control->reserved());
    if (control->has_overlay_item()) *copy->mutable_overlay_item() = control->overlay_item();
    std::string bytes;
    if (!request.IsInitialized() || !request.SerializeToString(&bytes)) return false;
    messages_.push_back(bytes);
    return true;
  });
}

ControlRecorder::~ControlRecorder() { Rureva::SetEffectControlSender(nullptr); }

QStringList ControlRecorder::Decoded() const {
  QTemporaryDir dir(QString::fromStdString(VccTestRoot() + "/decode-XXXXXX"));
  const QString path = dir.path() + "/messages.bin";
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly)) return {"cannot write " + path};
  for (const std::string& m : messages_) {
    const uint32_t size = static_cast<uint32_t>(m.size());
    file.write(reinterpret_cast<const char*>(&size), 4);
    file.write(m.data(), static_cast<qint64>(m.size()));
  }
  file.close();
  QProcess python;
  python.start("/usr/bin/python3", {QString(VEYRA_SOURCE_DIR) + "/src/virtual_camera_controller/test/decode_controls.py",
                                    VEYRA_PROTO_DIR, path});
  if (!python.waitForFinished(120000) || python.exitCode() != 0) {
    return {"decoder failed: " + QString::fromUtf8(python.readAllStandardError())};
  }
  QStringList lines;
  for (const QByteArray& line : python.readAllStandardOutput().split('\n')) {
    if (line.trimmed().isEmpty()) continue;
    const QJsonObject o = QJsonDocument::fromJson(line).object();
    const QJsonObject c = o.value("control").toObject();
    if (o.value("type").toString() != "CONTROL" || o.value("pid").toString() != "0") {
      lines << "not a control request: " + QString::fromUtf8(line);
      continue;
    }
    lines << QStringLiteral("%1 %2 %3 %4")
                 .arg(c.value("type").toString(), c.value("param_type").toString(),
                      c.contains("param") ? c.value("param").toString() : QStringLiteral("-"),
                      c.contains("reserved") ? c.value("reserved").toString() : QStringLiteral("-"));
  }
  return lines;
}

QStringList ControlRecorder::DecodedEffects() const {
  QStringList lines = Decoded();
  lines.erase(std::remove_if(lines.begin(), lines.end(),
                             [](const QString& line) { return line.startsWith("USE_BYTEDANCE_"); }),
              lines.end());
  return lines;
}

void SimCameraFixture::SetUp() {
  EnsureVccTestApp();
  simtest::InstallSimulatedKernel(&bus_, &kernel_);
}

void SimCameraFixture::TearDown() { iokit::SetKernelSeam(nullptr); }

std::shared_ptr<Rureva::CameraCorv> SimCameraFixture::OpenCamera(uint16_t pid, const std::string& serial) {
  auto cam = simtest::AttachCamera(bus_, pid, "v3.1.0.9_build1", serial, &next_bus_);
  cams_.push_back(cam);
  auto camera = std::make_shared<Rureva::CameraCorv>(simtest::ListedInfoOf(cam));
  camera->Init();
  return camera;
}

QString ParamsFilePath() { return Rureva::PathHelper::GetVirtualCameraDocumentPath() + "/virtual_camera_params.json"; }

}  // namespace vcctest
