#include <QtCore/QThread>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "camera/camera_corv.h"
#include "camera/camera_operation_queue.h"
#include "camera_sim_fixture.h"
#include "camera_test_env.h"

namespace {

using Rureva::CameraCorv;
using Rureva::CameraOperationQueue;

class CameraRequestsTest : public CameraSimTest {
 protected:
  std::unique_ptr<CameraCorv> Open(bool init = true) {
    cam_ = AddCamera(0x4C04, "v3.3.0.8_build1", "VY2R000001");
    auto camera = std::make_unique<CameraCorv>(InfoOf(cam_));
    if (init) camera->Init();
    return camera;
  }
  std::shared_ptr<sim::SimCamera> cam_;
};

// Requests run in the order they were made, off the main thread, and their
// answers come back on it in that order; the main thread is free while a
// request waits for the camera.
TEST_F(CameraRequestsTest, AnswersComeBackOnTheMainThreadInOrder) {
  auto camera = Open();
  sim::Fault hang;
  hang.kind = sim::Fault::kHang;
  hang.unit = static_cast<int>(sim::Unit::kXu2);
  hang.selector = 22;
  hang.request = sim::kSetCur;
  cam_->SetControlBytes(sim::Unit::kXu2, 22, {2});
  cam_->InjectFault(hang);
  QObject context;
  std::vector<std::string> log;
  QThread* const main = QThread::currentThread();
  for (int mode : {3, 5, 6}) {
    camera->RequestFromDevice<std::string>(
        &context,
        [mode, main](uvc::UVCCameraExtendController& ext) {
          const bool sent = ext.SetFilter(static_cast<FilterMode>(mode));
          FilterMode read{};
          const bool got = ext.GetFilter(read);
          const std::string where = QThread::currentThread() == main ? " on main" : "";
          return std::to_string(mode) + (sent ? " sent" : " failed") + (got ? " read " + std::to_string(read) : "") +
                 where;
        },
        [&log, main](std::string answer) { log.push_back(answer + (QThread::currentThread() == main ? "" : " off main")); });
  }
  EXPECT_EQ(camera->DeviceRequestsPending(), 3);
  // The first request hangs in the camera; the thread goes on meanwhile.
  ASSERT_TRUE(WaitUntil([&] { return cam_->HangingRequests() == 1; }));
  for (int i = 0; i < 50; ++i) QCoreApplication::processEvents();
  EXPECT_TRUE(log.empty());
  EXPECT_EQ(camera->DeviceRequestsPending(), 3);
  cam_->ReleaseHangs();
  ASSERT_TRUE(WaitUntil([&] { return log.size() == 3; }));
  EXPECT_EQ(log, (std::vector<std::string>{"3 failed read 2", "5 sent read 5", "6 sent read 6"}));
  EXPECT_TRUE(WaitUntil([&] { return camera->DeviceRequestsPending() == 0; }));
}

// Without its worker (a camera never opened) a request is dropped: the
// caller hears so later on the main thread, never from inside its own call.
TEST_F(CameraRequestsTest, RequestsOfACameraWithoutWorkerAreDropped) {
  auto camera = Open(false);
  cam_->ClearTranscript();
  QObject context;
  int answers = 0;
  int dropped = 0;
  camera->RequestFromDevice<bool>(
      &context, [](uvc::UVCCameraExtendController&) { return true; }, [&answers](bool) { ++answers; },
      [&dropped] { ++dropped; });
  EXPECT_EQ(dropped, 0);
  ASSERT_TRUE(WaitUntil([&] { return dropped == 1; }));
  EXPECT_EQ(answers, 0);
  EXPECT_EQ(camera->DeviceRequestsPending(), 0);
  EXPECT_TRUE(cam_->Transcript().empty());
}

// An answer for an object that is gone is not delivered; the request itself
// still reaches the camera.
TEST_F(CameraRequestsTest, AnswersForAGoneContextAreDropped) {
  auto camera = Open();
  cam_->ClearTranscript();
  auto context = std::make_unique<QObject>();
  int calls = 0;
  camera->RequestFromDevice<bool>(
      context.get(), [](uvc::UVCCameraExtendController& ext) { return ext.SetFilter(static_cast<FilterMode>(4)); },
      [&calls](bool) { ++calls; }, [&calls] { ++calls; });
  context.reset();
  ASSERT_TRUE(WaitUntil([&] { return camera->DeviceRequestsPending() == 0; }));
  for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(Sets(cam_, sim::Unit::kXu2, 22), (std::vector<std::vector<uint8_t>>{{4}}));
}

// An operation that waits holds back the later ones; operations that finish
// at once run straight through, and nothing runs twice.
TEST(CameraOperationQueueTest, OperationsRunOneAfterAnother) {
  CameraOperationQueue queue;
  std::vector<std::string> log;
  CameraOperationQueue::Done first_done;
  queue.Run([&](CameraOperationQueue::Done done) {
    log.push_back("first starts");
    first_done = done;
  });
  queue.Run([&](CameraOperationQueue::Done done) {
    log.push_back("second");
    done();
  });
  queue.Run([&](CameraOperationQueue::Done done) {
    log.push_back("third");
    // An operation asked for from inside another waits its turn.
    queue.Run([&](CameraOperationQueue::Done inner) {
      log.push_back("fourth");
      inner();
    });
    done();
  });
  EXPECT_TRUE(queue.Busy());
  EXPECT_EQ(log, (std::vector<std::string>{"first starts"}));
  first_done();
  first_done();  // a second call changes nothing
  EXPECT_EQ(log, (std::vector<std::string>{"first starts", "second", "third", "fourth"}));
  EXPECT_FALSE(queue.Busy());
}

}  // namespace
