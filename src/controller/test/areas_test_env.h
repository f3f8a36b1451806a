#pragma once

#include <QtCore/QCoreApplication>
#include <QtCore/QString>
#include <QtCore/QTemporaryDir>
#include <QtCore/QVariantList>
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <opencv2/core.hpp>

#include "camera/camera_corv.h"
#include "controller/elastic_blender_interface.h"
#include "controller/track_area_services.h"
#include "iokit/kernel_seam.h"
#include "sim/sim_camera.h"
#include "sim/sim_kernel.h"
#include "sim_camera_testing.h"
#include "testing/process_events.h"
#include "utilities/shell_hooks.h"
#include "uvc_camera.h"

// Processes events until `done` answers true or `timeout_ms` has passed.
inline bool AreasWaitUntil(const std::function<bool()>& done, int timeout_ms = 15000) {
  return simtest::ProcessEventsUntil(done, timeout_ms);
}

// Processes events until `surface` has no camera operation left.
template <typename Surface>
bool AreasSettle(const Surface& surface, int timeout_ms = 15000) {
  return AreasWaitUntil([&surface] { return !surface.cameraBusy(); }, timeout_ms);
}

// A stand-in stitcher: feeds are laid side by side in feeding order, the
// angle maps are ramps over the result, and points map by a fixed shift.
class FakeElasticBlender : public vxc::elasticflow::ElasticBlender {
 public:
  struct Log {
    std::mutex mutex;
    int opened = 0;
    int inited = 0;
    std::vector<cv::Size> fed;
    std::vector<int> fed_first_pixel;
    std::vector<cv::Size> opened_sizes;
  };
  explicit FakeElasticBlender(std::shared_ptr<Log> log) : log_(std::move(log)) {}

  static vxc::aError Ok() { return vxc::aError(vxc::kOk, "", "fake"); }

  vxc::aError Open(int width, int height, vxc::elasticflow::InputMode, float, vxc::eComputeType) override {
    std::lock_guard<std::mutex> lock(log_->mutex);
    ++log_->opened;
    log_->opened_sizes.emplace_back(width, height);
    return Ok();
  }
  vxc::aError SetPixelFormat(vxc::ePixelFormat) override { return Ok(); }
  vxc::aError SetPitchOffset(float) override { return Ok(); }
  vxc::aError SetTVKFov(float, bool) override { return Ok(); }
  void SetTransformType(vxc::elasticflow::TransformType) override {}
  vxc::aError SetProgressCallBack(std::function<void(float)> cb) override {
    progress_ = std::move(cb);
    return Ok();
  }
  vxc::aError Init() override {
    std::lock_guard<std::mutex> lock(log_->mutex);
    ++log_->inited;
    return Ok();
  }
  int GetBlendId(int slot) override {
    static const int kOrder[7] = {0, 2, 4, 6, 1, 3, 5};
    return slot >= 0 && slot < 7 ? kOrder[slot] : -1;
  }
  vxc::aError Feed(const cv::Mat& frame) override {
    fed_.push_back(frame.clone());
    std::lock_guard<std::mutex> lock(log_->mutex);
    log_->fed.push_back(frame.size());
    log_->fed_first_pixel.push_back(frame.at<cv::Vec3b>(0, 0)[0]);
    return Ok();
  }
  vxc::aError Blend(cv::Mat& panorama, bool) override {
    if (fed_.empty()) return vxc::aError(vxc::kUninited, "nothing fed", "fake");
    cv::hconcat(fed_, panorama);
    if (progress_) progress_(1.0f);
    yaw_.create(panorama.rows, panorama.cols, CV_32FC1);
    pitch_.create(panorama.rows, panorama.cols, CV_32FC1);
    for (int r = 0; r < panorama.rows; ++r) {
      for (int c = 0; c < panorama.cols; ++c) {
        yaw_.at<float>(r, c) = -137.0f + 274.0f * c / panorama.cols;
        pitch_.at<float>(r, c) = 45.0f - 90.0f * r / panorama.rows;
      }
    }
    return Ok();
  }
  void GetPanoAngleMap(cv::Mat& yaw, cv::Mat& pitch) override {
    yaw = yaw_;
    pitch = pitch_;
  }
  std::vector<cv::Point> ImgPoints2PanoPoints(const std::vector<cv::Point>& points, float yaw, float, float, float,
                                              const cv::Mat& yaw_map, const cv::Mat&) override {
    std::vector<cv::Point> out;
    const int shift = static_cast<int>((yaw + 137.0f) / 274.0f * yaw_map.cols);
    for (const auto& p : points) out.emplace_back(p.x + shift, p.y);
    return out;
  }

 private:
  std::shared_ptr<Log> log_;
  std::vector<cv::Mat> fed_;
  cv::Mat yaw_;
  cv::Mat pitch_;
  std::function<void(float)> progress_;
};

// Simulated cameras behind the kernel seam, the editors' services pointed
// at the fixture, and a recorder of analytics reports.
class AreasSimTest : public ::testing::Test {
 protected:
  void SetUp() override {
    simtest::InstallSimulatedKernel(&bus_, &kernel_);
    docs_ = std::make_unique<QTemporaryDir>();
    auto events = events_;
    Rureva::ShellHooks::SetEventReporter([events](const QString& op, const QVariantList& args) {
      std::lock_guard<std::mutex> lock(events->mutex);
      events->list.emplace_back(op, args);
    });
    auto& services = Rureva::TrackAreaServices::Get();
    services.active_camera = [this] {
      std::lock_guard<std::mutex> lock(camera_mutex_);
      return active_;
    };
    services.current_format = [this] {
      std::lock_guard<std::mutex> lock(camera_mutex_);
      return format_;
    };
    services.documents_location = [this] { return docs_->path(); };
  }
  void TearDown() override {
    vxc::elasticflow::SetElasticBlenderFactory({});
    Rureva::TrackAreaServices::Reset();
    Rureva::ShellHooks::ResetAll();
    SetActive(nullptr);
    iokit::SetKernelSeam(nullptr);
  }

  std::shared_ptr<sim::SimCamera> AddCamera(uint16_t pid, const std::string& serial) {
    return simtest::AttachCamera(bus_, pid, pid >= 0x4C05 ? "v0.3.5.8_build1" : "v3.3.0.8_build1", serial, &next_bus_);
  }

  UVCCameraInfo InfoOf(const std::shared_ptr<sim::SimCamera>& cam) { return simtest::ListedInfoOf(cam); }

  // A camera with tracking and forbidden areas, made active.
  std::shared_ptr<Rureva::CameraCorv> OpenCamera(const std::string& serial = "VY3C00AA01") {
    auto cam = AddCamera(0x4C06, serial);
    auto camera = std::make_shared<Rureva::CameraCorv>(InfoOf(cam));
    camera->Init();
    cam->ClearTranscript();
    sims_.push_back(cam);
    SetActive(camera);
    return camera;
  }

  void SetActive(std::shared_ptr<Rureva::CameraCorv> camera) {
    std::lock_guard<std::mutex> lock(camera_mutex_);
    active_ = std::move(camera);
  }
  void SetFormat(QSize format) {
    std::lock_guard<std::mutex> lock(camera_mutex_);
    format_ = format;
  }

  // Moves the simulated gimbal to (pan, tilt) tenths of a degree.
  static void MoveGimbal(const std::shared_ptr<sim::SimCamera>& cam, int pan, int tilt) {
    uint8_t data[8];
    const int32_t p = pan * 360;
    const int32_t t = tilt * 360;
    std::memcpy(data, &p, 4);
    std::memcpy(data + 4, &t, 4);
    uint16_t done = 0;
    cam->ControlRequest(sim::kSetCur, cam->identity().terminal_id, 0x0D, data, 8, &done);
    cam->AdvanceTime(60000);
  }

  static std::vector<std::vector<uint8_t>> Sets(const std::shared_ptr<sim::SimCamera>& cam, sim::Unit unit,
                                                uint8_t selector) {
    return simtest::SuccessfulSets(cam, unit, selector);
  }

  // The forbidden-area records of one 90-byte payload.
  static std::vector<ForbiddenAreaInfo_s> Records(const std::vector<uint8_t>& payload) {
    std::vector<ForbiddenAreaInfo_s> out;
    for (size_t off = 0; off + 15 <= payload.size(); off += 15) {
      ForbiddenAreaInfo_s r;
      std::memcpy(&r, &payload[off], 15);
      if (r.id_flag != 0) out.push_back(r);
    }
    return out;
  }
  static std::vector<uint8_t> Payload(const std::vector<ForbiddenAreaInfo_s>& records) {
    std::vector<uint8_t> out(90, 0);
    for (size_t i = 0; i < records.size() && i < 6; ++i) std::memcpy(&out[15 * i], &records[i], 15);
    return out;
  }
  static ForbiddenAreaInfo_s Record(uint8_t id_flag, int yaw, int pitch, int x, int y, int w, int h) {
    ForbiddenAreaInfo_s r;
    r.id_flag = id_flag;
    r.value = 100;
    r.view_width = static_cast<uint16_t>(static_cast<int16_t>(yaw));
    r.view_height = static_cast<uint16_t>(static_cast<int16_t>(pitch));
    r.left = static_cast<uint16_t>(x);
    r.top = static_cast<uint16_t>(y);
    r.width = static_cast<uint16_t>(w);
    r.height = static_cast<uint16_t>(h);
    return r;
  }

  std::vector<QVariantList> EventArgs(const QString& op) {
    std::lock_guard<std::mutex> lock(events_->mutex);
    std::vector<QVariantList> out;
    for (const auto& e : events_->list) {
      if (e.first == op) out.push_back(e.second);
    }
    return out;
  }

  struct Events {
    std::mutex mutex;
    std::vector<std::pair<QString, QVariantList>> list;
  };

  std::shared_ptr<sim::SimBus> bus_;
  std::shared_ptr<sim::SimKernel> kernel_;
  std::vector<std::shared_ptr<sim::SimCamera>> sims_;
  std::unique_ptr<QTemporaryDir> docs_;
  std::shared_ptr<Events> events_ = std::make_shared<Events>();
  std::mutex camera_mutex_;
  std::shared_ptr<Rureva::CameraCorv> active_;
  QSize format_{1920, 1080};
  int next_bus_ = 0;
};
