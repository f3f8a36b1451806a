#pragma once

// The machine the client's tests run on: a Qt application, private home,
// data and runtime folders, the simulated video kernel (where a loopback
// device named after the virtual camera can be plugged in), and the
// camera-extension stand-in.

#include <QtCore/QString>

#include <functional>
#include <memory>
#include <string>

#include "sim_video.h"
#include "standin_process.h"

namespace vclienttest {

// Once per process: the Qt application and the private folders. The
// simulated video kernel is reset for each test.
void EnsureClientTestApp();

// The private root of this process's folders (0700): HOME, XDG_*.
const std::string& TestRoot();

// A fresh simulated video kernel, which the capture code then sees
// (VEYRA_SIMULATOR is set).
std::shared_ptr<simvideo::SimVideoKernel> FreshVideoKernel();
// Puts another kernel in front of the capture code (a wrapper of the
// simulated one).
void UseVideoIo(std::shared_ptr<avf::V4l2Io> io);

// Plugs in a loopback device that other programs would see as the virtual
// camera; returns its camera number.
int PlugVirtualCameraNode(simvideo::SimVideoKernel& kernel);

// A fresh runtime folder for the extension and its documents folder; sets
// XDG_RUNTIME_DIR and VEYRA_STANDIN_DOCUMENTS for this process (and what it
// starts).
struct ExtensionFolders {
  ExtensionFolders();
  vcamtest::PrivateFolder root;
  std::string runtime;    // root + "/veyra-virtual-camera"
  std::string documents;  // root + "/documents"
  std::string records;    // documents + "/standin"
  vcamtest::StandinProcess::Options StandinOptions() const;
};

// The desktop's name for the user's documents folder, as its user-dirs file
// says (`value` as the file writes it: "\"$HOME/Papers\"" or an absolute
// path), for as long as this lives.
class UserDocumentsName {
 public:
  explicit UserDocumentsName(const std::string& value);
  ~UserDocumentsName();
  UserDocumentsName(const UserDocumentsName&) = delete;
  UserDocumentsName& operator=(const UserDocumentsName&) = delete;
};

// The user's documents folder as the desktop's own tool (xdg-user-dir)
// answers; empty when it cannot be asked.
std::string DesktopDocumentsFolder();

// Runs the Qt event loop until `condition` holds or the time is up.
bool ProcessEventsUntil(const std::function<bool()>& condition, int timeout_ms = 30000);

}  // namespace vclienttest
