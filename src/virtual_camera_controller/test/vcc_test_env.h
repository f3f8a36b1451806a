#pragma once

// The machine the effect controller's tests run on: a Qt application with
// private home, data and documents folders, a recorder in place of the
// virtual-camera client that keeps every control message as the client
// would send it, the decoding of those messages by Python's protobuf
// runtime, and simulated cameras behind the kernel seam.

#include <QtCore/QString>
#include <QtCore/QStringList>
#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <memory>
#include <string>
#include <vector>

#include "sim/sim_camera.h"
#include "sim/sim_kernel.h"

namespace Rureva {
class CameraCorv;
}

// Readable failure messages for Qt's texts.
inline void PrintTo(const QString& text, std::ostream* os) { *os << '"' << text.toStdString() << '"'; }
inline void PrintTo(const QStringList& list, std::ostream* os) {
  *os << "{\n";
  for (const QString& line : list) *os << "  " << line.toStdString() << "\n";
  *os << "}";
}

namespace vcctest {

void EnsureVccTestApp();
const std::string& VccTestRoot();
// Whether the tests' windows go to an Xvfb server started for the run.
bool VccUsesXvfb();

// Runs the Qt event loop until `condition` holds or the time is up.
bool VccWaitUntil(const std::function<bool()>& condition, int timeout_ms = 60000);

// Every control message handed to the client since the last Clear, wrapped
// in the request the client sends.
class ControlRecorder {
 public:
  ControlRecorder();
  ~ControlRecorder();
  void Clear() { messages_.clear(); }
  void SetFailing(bool failing) { failing_ = failing; }
  // Refuses only the messages of one parameter type (-1: none).
  void RefuseParamType(int param_type) { refused_param_type_ = param_type; }
  size_t size() const { return messages_.size(); }
  // The serialized requests, as the extension receives them.
  const std::vector<std::string>& Raw() const { return messages_; }
  // The messages as Python's protobuf runtime reads them, one line each:
  // "TYPE PARAM_TYPE param reserved" (a field that is not set shows "-").
  QStringList Decoded() const;
  // The same without the beauty and makeup messages that every camera
  // binding sends as well.
  QStringList DecodedEffects() const;

 private:
  std::vector<std::string> messages_;
  bool failing_ = false;
  int refused_param_type_ = -1;
};

// A simulated camera plugged in and opened as the application opens one.
class SimCameraFixture : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  std::shared_ptr<Rureva::CameraCorv> OpenCamera(uint16_t pid, const std::string& serial);

  std::shared_ptr<sim::SimBus> bus_;
  std::shared_ptr<sim::SimKernel> kernel_;
  std::vector<std::shared_ptr<sim::SimCamera>> cams_;
  int next_bus_ = 0;
};

// The record file the controller writes.
QString ParamsFilePath();

}  // namespace vcctest
