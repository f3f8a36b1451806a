#pragma once

// The application's side of a machine with the extension installed: private
// home, configuration and runtime folders, an in-process video kernel with
// the virtual camera's loopback device, the client's hooks installed as the
// application's service set-up installs them, and the extension's bundle
// (the executable beside its matting model and its fonts). Each test gets a
// simulated camera host of its own.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QtCore/QCoreApplication>
#include <QtGui/QGuiApplication>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "avfoundation/v4l2_io.h"
#include "extension_process.h"
#include "sim_video.h"
#include "virtualcameraclient/virtual_cam_client_hooks.h"

namespace extension_test {

class ExtensionClient : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    char root[] = "/tmp/ext_client_XXXXXX";
    ASSERT_NE(::mkdtemp(root), nullptr);
    root_ = root;
    for (const char* sub : {"/run", "/config", "/data"}) {
      ASSERT_EQ(::mkdir((root_ + sub).c_str(), 0700), 0) << sub;
    }
    // The desktop's name for the documents folder, which both the
    // application and the extension must follow.
    std::ofstream(root_ + "/config/user-dirs.dirs") << "XDG_DOCUMENTS_DIR=\"$HOME/Papers\"\n";
    ::setenv("HOME", root_.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (root_ + "/config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (root_ + "/data").c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", (root_ + "/run").c_str(), 1);
    // This process sees an in-process video kernel that has the virtual
    // camera's loopback device; the extension captures the host's camera.
    ::setenv("VEYRA_SIMULATOR", "1", 1);
    auto kernel = std::make_shared<simvideo::SimVideoKernel>();
    simvideo::CameraNodeConfig node;
    node.name = "Corvana Virtual Camera";
    node.vendor_id = "1d6b";
    node.product_id = "0104";
    node.devpath = "9";
    kernel->AddCamera(node);
    avf::SetSimulatedV4l2Factory([kernel]() -> std::shared_ptr<avf::V4l2Io> { return kernel; });
    static int argc = 1;
    static char name[] = "camera_extension_client_test";
    static char* argv[] = {name, nullptr};
    QCoreApplication::setOrganizationName("Corvana");
    QCoreApplication::setApplicationName("Corvana Veyra Controller");
    app_ = new QGuiApplication(argc, argv);
    // As the application's service set-up does.
    Rureva::InstallVirtualCamClientHooks();

    binary_ = MakeExtensionBundle(root_, true);
    ASSERT_FALSE(binary_.empty()) << "the extension's bundle could not be laid out";
  }
  static void TearDownTestSuite() {
    std::system(("rm -rf " + root_).c_str());
  }

  void SetUp() override {
    sim_ = StartSimulator(root_ + "/sim.sock");
    ASSERT_GT(sim_, 0) << "the simulator did not get ready";
  }
  void TearDown() override {
    if (extension_ > 0) Stop(extension_);
    Stop(sim_);
  }

  pid_t StartExtension(const std::string& output) {
    return Spawn({binary_, "--output", output, "--format", "7"}, {"VEYRA_SIMULATOR=" + root_ + "/sim.sock"});
  }

  static inline std::string root_;
  static inline std::string binary_;
  static inline QGuiApplication* app_ = nullptr;
  pid_t sim_ = -1;
  pid_t extension_ = -1;
};

}  // namespace extension_test
