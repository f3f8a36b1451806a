#pragma once

#include <QtCore/QCoreApplication>

#include <chrono>
#include <thread>

#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "pulse_test_server.h"
#include "utilities/test/test_env.h"

// A Qt application of type `App` over a private home folder with a private
// PulseAudio daemon, for the whole test program. When the daemon cannot
// start, server() is null and why() says why, so the tests that need it skip.
template <typename App>
class PulseHomeEnvironmentOf : public PrivateHomeQtEnvironment<App> {
 public:
  // Registers the environment with the test program; `started` runs once
  // the application exists, whether or not the daemon started.
  static PulseHomeEnvironmentOf* Add(const char* program, std::function<void()> started = nullptr) {
    auto* env = new PulseHomeEnvironmentOf(program, std::move(started));
    ::testing::AddGlobalTestEnvironment(env);
    return env;
  }

  void SetUp() override {
    PrivateHomeQtEnvironment<App>::SetUp();
    server_ = std::make_unique<coreaudio::testing::PulseTestServer>();
    if (!server_->Start(&why_)) server_.reset();
    if (started_) started_();
  }
  void TearDown() override {
    server_.reset();
    PrivateHomeQtEnvironment<App>::TearDown();
  }

  coreaudio::testing::PulseTestServer* server() const { return server_.get(); }
  const std::string& why() const { return why_; }

 private:
  PulseHomeEnvironmentOf(const char* program, std::function<void()> started)
      : PrivateHomeQtEnvironment<App>(program), started_(std::move(started)) {}

  std::function<void()> started_;
  std::unique_ptr<coreaudio::testing::PulseTestServer> server_;
  std::string why_;
};

using PulseHomeEnvironment = PulseHomeEnvironmentOf<QCoreApplication>;

// Runs the event loop until `pred` holds or `seconds` passed; its last answer.
template <typename Pred>
bool PumpEventsUntil(Pred pred, int seconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < deadline) {
    QCoreApplication::processEvents();
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return pred();
}
