#include "client_test_env.h"

#include <sys/stat.h>
#include <unistd.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QDeadlineTimer>
#include <QtCore/QDir>
#include <QtCore/QProcess>
#include <QtCore/QThread>
#include <QtGui/QGuiApplication>

#include <cstdlib>
#include <fstream>
#include <mutex>

#include "avfoundation/v4l2_io.h"

namespace vclienttest {

namespace {

std::mutex& CurrentIoMutex() {
  static std::mutex mutex;
  return mutex;
}

std::shared_ptr<avf::V4l2Io>& CurrentIo() {
  static std::shared_ptr<avf::V4l2Io> io;
  return io;
}

}  // namespace

const std::string& TestRoot() {
  // Removed at exit, after everything that writes there.
  static vcamtest::PrivateFolder root;
  return root.path();
}

void EnsureClientTestApp() {
  if (QCoreApplication::instance() != nullptr) return;
  const std::string& root = TestRoot();
  ::setenv("HOME", root.c_str(), 1);
  ::setenv("XDG_DATA_HOME", (root + "/data").c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (root + "/config").c_str(), 1);
  ::setenv("XDG_CACHE_HOME", (root + "/cache").c_str(), 1);
  ::setenv("XDG_RUNTIME_DIR", root.c_str(), 1);
  ::setenv("VEYRA_SIMULATOR", "1", 1);
  // The capture code's kernel is whichever the current test made.
  avf::SetSimulatedV4l2Factory([]() -> std::shared_ptr<avf::V4l2Io> {
    std::lock_guard<std::mutex> lock(CurrentIoMutex());
    return CurrentIo();
  });
  static int argc = 1;
  static char name[] = "virtualcameraclient_test";
  static char* argv[] = {name, nullptr};
  QCoreApplication::setOrganizationName("Corvana");
  QCoreApplication::setApplicationName("Corvana Veyra Controller");
  new QGuiApplication(argc, argv);
}

std::shared_ptr<simvideo::SimVideoKernel> FreshVideoKernel() {
  auto kernel = std::make_shared<simvideo::SimVideoKernel>();
  UseVideoIo(kernel);
  return kernel;
}

void UseVideoIo(std::shared_ptr<avf::V4l2Io> io) {
  std::lock_guard<std::mutex> lock(CurrentIoMutex());
  CurrentIo() = std::move(io);
}

int PlugVirtualCameraNode(simvideo::SimVideoKernel& kernel) {
  simvideo::CameraNodeConfig node;
  node.name = "Corvana Virtual Camera";
  node.vendor_id = "1d6b";
  node.product_id = "0104";
  node.devpath = "9";
  return kernel.AddCamera(node);
}

ExtensionFolders::ExtensionFolders()
    : runtime(root.path() + "/veyra-virtual-camera"),
      documents(root.path() + "/documents"),
      records(root.path() + "/documents/standin") {
  EnsureClientTestApp();
  ::setenv("XDG_RUNTIME_DIR", root.path().c_str(), 1);
  ::setenv("VEYRA_STANDIN_DOCUMENTS", documents.c_str(), 1);
}

vcamtest::StandinProcess::Options ExtensionFolders::StandinOptions() const {
  vcamtest::StandinProcess::Options options;
  options.xdg_runtime = root.path();
  options.documents = documents;
  return options;
}

namespace {

std::string ClientEnvUserDirsFile() { return std::string(std::getenv("XDG_CONFIG_HOME")) + "/user-dirs.dirs"; }

}  // namespace

UserDocumentsName::UserDocumentsName(const std::string& value) {
  QDir().mkpath(QString::fromStdString(std::getenv("XDG_CONFIG_HOME")));
  std::ofstream(ClientEnvUserDirsFile()) << "# written by the test\nXDG_DOCUMENTS_DIR=" << value << "\n";
}

UserDocumentsName::~UserDocumentsName() { ::unlink(ClientEnvUserDirsFile().c_str()); }

std::string DesktopDocumentsFolder() {
  QProcess tool;
  tool.start("xdg-user-dir", {"DOCUMENTS"});
  if (!tool.waitForFinished(30000) || tool.exitCode() != 0) return std::string();
  return QString::fromUtf8(tool.readAllStandardOutput()).trimmed().toStdString();
}

bool ProcessEventsUntil(const std::function<bool()>& condition, int timeout_ms) {
  QDeadlineTimer deadline(timeout_ms);
  for (;;) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    if (condition()) return true;
    if (deadline.hasExpired()) return false;
    QThread::msleep(10);
  }
}

}  // namespace vclienttest
