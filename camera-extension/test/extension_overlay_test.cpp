// The overlay editor of the application, through the application's own
// client, drives the real extension fed by the simulated camera: every edit
// is seen on the stream the extension writes. Each expected picture is made
// from the test's own inputs: the camera's picture the simulator was given,
// painted with the colours of the pictures the test wrote, at the
// rectangles the normalised geometry names.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QVariantMap>

#include <atomic>
#include <cstdio>
#include <functional>
#include <mutex>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "extension_client_fixture.h"
#include "extension_process.h"
#include "utilities/helper/path_helper.h"
#include "virtual_camera_controller/overlay_controller.h"
#include "virtualcameraclient/mac/virtual_cam_client.h"
#include "virtualcameraclient/virtualcam_param_settings.h"

namespace {

using extension_test::ExtensionClient;
using Rureva::OverlayController;
using Rureva::OverlayItemData;

constexpr int kEoWidth = 1280;
constexpr int kEoHeight = 720;

// The extension's Y4M stream read from a FIFO as it comes, keeping only the
// newest whole frame (a file would grow by tens of megabytes a second).
class EoY4mPipe {
 public:
  explicit EoY4mPipe(std::string path) : path_(std::move(path)) {}
  ~EoY4mPipe() { Stop(); }
  EoY4mPipe(const EoY4mPipe&) = delete;
  EoY4mPipe& operator=(const EoY4mPipe&) = delete;

  bool Start() {
    ::unlink(path_.c_str());
    if (::mkfifo(path_.c_str(), 0600) != 0) return false;
    // Held open for writing as well, so that the stream never ends while no
    // extension writes it and the reader only ever waits in poll().
    fd_ = ::open(path_.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd_ < 0) return false;
    thread_ = std::thread([this] { Run(); });
    return true;
  }
  void Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  const std::string& path() const { return path_; }

  // The newest whole frame as BGR (empty before the first), and how many
  // whole frames came so far.
  cv::Mat Latest(size_t* count = nullptr) const {
    std::vector<uint8_t> i420;
    int width = 0, height = 0;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (count != nullptr) *count = frames_;
      if (latest_.empty()) return cv::Mat();
      i420 = latest_;
      width = latest_width_;
      height = latest_height_;
    }
    cv::Mat bgr;
    cv::cvtColor(cv::Mat(height * 3 / 2, width, CV_8UC1, i420.data()), bgr, cv::COLOR_YUV2BGR_I420);
    return bgr;
  }

 private:
  void Run() {
    pthread_setname_np(pthread_self(), "eo-y4m-pipe");
    std::vector<char> chunk(1 << 20);
    std::string buffer;
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      const ssize_t n = ::read(fd_, chunk.data(), chunk.size());
      if (n <= 0) continue;
      buffer.append(chunk.data(), size_t(n));
      Parse(buffer);
    }
  }
  void Parse(std::string& buffer) {
    size_t at = 0;
    for (;;) {
      const size_t left = buffer.size() - at;
      // A stream header: at the start, and again from an extension started
      // anew on the same FIFO.
      if (left >= 9 && buffer.compare(at, 9, "YUV4MPEG2") == 0) {
        const size_t end = buffer.find('\n', at);
        if (end == std::string::npos) break;
        std::sscanf(buffer.c_str() + at, "YUV4MPEG2 W%d H%d", &width_, &height_);
        at = end + 1;
        continue;
      }
      if (width_ <= 0 || height_ <= 0) {
        if (left >= 9) at = buffer.size();  // not a stream this reader knows
        break;
      }
      const size_t frame = size_t(width_) * size_t(height_) * 3 / 2;
      if (left < 6 + frame) break;
      if (buffer.compare(at, 6, "FRAME\n") != 0) {
        // Out of step: wait for the next header.
        width_ = height_ = 0;
        at = buffer.size();
        break;
      }
      {
        std::lock_guard<std::mutex> lock(mutex_);
        latest_.assign(buffer.begin() + std::ptrdiff_t(at + 6), buffer.begin() + std::ptrdiff_t(at + 6 + frame));
        latest_width_ = width_;
        latest_height_ = height_;
        ++frames_;
      }
      at += 6 + frame;
    }
    buffer.erase(0, at);
  }

  const std::string path_;
  int fd_ = -1;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  int width_ = 0, height_ = 0;  // reader thread only
  mutable std::mutex mutex_;
  std::vector<uint8_t> latest_;
  int latest_width_ = 0, latest_height_ = 0;
  size_t frames_ = 0;
};

// A solid picture drawn over the camera's picture.
struct EoPatch {
  cv::Rect rect;
  cv::Scalar bgr;
  double opacity = 1.0;
};

// An item's rectangle in the stream's pixels, from its normalised centre and
// size.
cv::Rect EoRect(double cx, double cy, double w, double h) {
  return cv::Rect(cvRound((cx - w / 2) * kEoWidth), cvRound((cy - h / 2) * kEoHeight), cvRound(w * kEoWidth),
                  cvRound(h * kEoHeight));
}

// The camera's picture with `patches` drawn over it, bottom first.
cv::Mat EoExpected(const cv::Mat& camera, const std::vector<EoPatch>& patches) {
  cv::Mat out = camera.clone();
  const cv::Rect whole(0, 0, out.cols, out.rows);
  for (const EoPatch& p : patches) {
    cv::Mat area = out(p.rect & whole);
    const cv::Mat solid(area.size(), CV_8UC3, p.bgr);
    cv::addWeighted(solid, p.opacity, area.clone(), 1.0 - p.opacity, 0, area);
  }
  return out;
}

// Empty when `frame` shows `expected`; else what differs. Pixels within 2
// of a patch's edge (where scaling and the stream's 2x2 colour samples mix
// both sides) and the `ignore` areas are left out; a patch out of place by
// one more pixel along an edge is too much, and so is a colour a few levels
// off over a patch.
std::string EoCompare(const cv::Mat& frame, const cv::Mat& expected, const std::vector<EoPatch>& patches,
                      const std::vector<cv::Rect>& ignore) {
  if (frame.empty()) return "no frame yet";
  if (frame.size() != expected.size()) return "a frame of another size";
  cv::Mat diff;
  cv::absdiff(frame, expected, diff);
  std::vector<cv::Mat> channels;
  cv::split(diff, channels);
  cv::Mat worst = cv::max(cv::max(channels[0], channels[1]), channels[2]);
  cv::Mat mask(frame.size(), CV_8UC1, cv::Scalar(255));
  for (const EoPatch& p : patches) {
    cv::rectangle(mask, p.rect.tl(), p.rect.br() - cv::Point(1, 1), cv::Scalar(0), 5);
  }
  const cv::Rect whole(0, 0, frame.cols, frame.rows);
  for (const cv::Rect& r : ignore) mask(r & whole).setTo(0);
  std::ostringstream out;
  for (const EoPatch& p : patches) {
    const cv::Rect inner = cv::Rect(p.rect.x + 4, p.rect.y + 4, p.rect.width - 8, p.rect.height - 8) & whole;
    if (inner.empty() || cv::countNonZero(mask(inner)) == 0) continue;
    const double over = cv::mean(worst(inner), mask(inner))[0];
    if (over >= 6.0) out << "mean difference " << over << " over the patch at " << p.rect << "; ";
  }
  const double mean = cv::mean(worst, mask)[0];
  const int outliers = cv::countNonZero((worst > 40) & mask);
  if (mean < 6.0 && outliers < 64 && out.str().empty()) return std::string();
  cv::Mat off = (worst > 40) & mask;
  std::vector<cv::Point> points;
  cv::findNonZero(off, points);
  out << "mean difference " << mean << ", " << outliers << " pixels off by more than 40";
  if (!points.empty()) out << " within " << cv::boundingRect(points);
  return out.str();
}

// The pixels of `frame` inside `area` within 40 of `ink` in every channel,
// and their bounding box.
int EoInk(const cv::Mat& frame, const cv::Rect& area, const cv::Scalar& ink, cv::Rect* box = nullptr) {
  cv::Mat in;
  cv::inRange(frame(area & cv::Rect(0, 0, frame.cols, frame.rows)), ink - cv::Scalar(40, 40, 40),
              ink + cv::Scalar(40, 40, 40), in);
  if (box != nullptr) {
    std::vector<cv::Point> points;
    cv::findNonZero(in, points);
    *box = points.empty() ? cv::Rect() : cv::boundingRect(points) + area.tl();
  }
  return cv::countNonZero(in);
}

// A grey picture with soft structure everywhere, from 50 to 180: no
// overlay colour of this test is in it, and a flat or frozen stream is told
// from it.
cv::Mat EoCameraPicture() {
  cv::RNG rng(20231218);
  cv::Mat coarse(18, 32, CV_32FC1);
  rng.fill(coarse, cv::RNG::UNIFORM, 0.0, 1.0);
  cv::Mat soft;
  cv::resize(coarse, soft, cv::Size(kEoWidth, kEoHeight), 0, 0, cv::INTER_CUBIC);
  cv::GaussianBlur(soft, soft, cv::Size(0, 0), 6);
  cv::Mat grey;
  cv::normalize(soft, grey, 50, 180, cv::NORM_MINMAX, CV_8UC1);
  cv::Mat bgr;
  cv::cvtColor(grey, bgr, cv::COLOR_GRAY2BGR);
  return bgr;
}

QByteArray EoReadFile(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

TEST_F(ExtensionClient, OverlayEditsShowOnTheExtensionsStream) {
  const std::string documents = root_ + "/Papers";
  const QString serial = QStringLiteral("VY4C04000001");
  // No effect of another test carries over; what this test stores is gone
  // after it.
  ::unlink((documents + "/virtual_camera_params.json").c_str());
  QDir(QString::fromStdString(documents + "/overlay")).removeRecursively();
  struct Cleanup {
    std::string documents;
    QString preset;
    ~Cleanup() {
      QDir(QString::fromStdString(documents + "/overlay")).removeRecursively();
      for (const QString& name : QDir(QString::fromStdString(documents)).entryList({"overlay_*"}, QDir::Files)) {
        QFile::remove(QString::fromStdString(documents) + "/" + name);
      }
      ::unlink((documents + "/virtual_camera_params.json").c_str());
      if (!preset.isEmpty()) QFile::remove(preset);
    }
  } cleanup{documents, QString()};

  // The camera shows a picture of the test's own.
  const cv::Mat camera = EoCameraPicture();
  const std::string camera_png = root_ + "/camera.png";
  ASSERT_TRUE(cv::imwrite(camera_png, camera));
  extension_test::Stop(sim_);
  sim_ = extension_test::StartSimulator(root_ + "/sim.sock", "4c04", {"--video", camera_png});
  ASSERT_GT(sim_, 0) << "the simulator did not get ready";

  // The pictures the user adds, in colours the camera's picture has not.
  const cv::Scalar red(40, 40, 220), blue(220, 120, 30), white(255, 255, 255), amber(0, 200, 255);
  ASSERT_TRUE(QDir().mkpath(QString::fromStdString(root_ + "/media-src")));
  const QString red_png = QString::fromStdString(root_ + "/media-src/red logo.png");
  const QString blue_png = QString::fromStdString(root_ + "/media-src/blue.png");
  ASSERT_TRUE(cv::imwrite(red_png.toStdString(), cv::Mat(90, 160, CV_8UC3, red)));
  ASSERT_TRUE(cv::imwrite(blue_png.toStdString(), cv::Mat(120, 120, CV_8UC3, blue)));

  EoY4mPipe stream(root_ + "/overlay.y4m");
  ASSERT_TRUE(stream.Start());
  extension_ = StartExtension(stream.path());
  ASSERT_GT(extension_, 0);
  VirtualCamClient& client = VirtualCamClient::GetInstance();
  ASSERT_TRUE(extension_test::WaitFor([&] { return client.HasVirtualCamera(); }));
  ASSERT_EQ(Rureva::PathHelper::GetVirtualCameraDocumentPath().toStdString(), documents);

  // Waits for the stream to show `patches` over the camera's picture, with
  // `check` (when given) holding too; the areas of `ignore` are judged by
  // `check` alone.
  std::string why;
  auto shows = [&](const std::vector<EoPatch>& patches, const std::vector<cv::Rect>& ignore = {},
                   const std::function<std::string(const cv::Mat&)>& check = nullptr) {
    const cv::Mat expected = EoExpected(camera, patches);
    return extension_test::WaitFor([&] {
      const cv::Mat frame = stream.Latest();
      why = EoCompare(frame, expected, patches, ignore);
      if (why.empty() && check) why = check(frame);
      return why.empty();
    });
  };

  // The camera's picture comes through untouched before any edit.
  ASSERT_TRUE(shows({})) << why;

  OverlayController c;
  c.bindScene(serial, "16_9");
  const QString scene = c.storagePath();
  ASSERT_EQ(scene.toStdString(), documents + "/overlay/VY4C04000001_overlay_scene.pb");
  // Every edit is saved: the scene file changes with it.
  QByteArray saved;
  auto edit = [&](bool done) {
    const QByteArray now = EoReadFile(scene);
    const bool changed = now != saved && !now.isEmpty();
    saved = now;
    return done && changed;
  };
  ASSERT_FALSE(edit(true)) << "no scene file before the first edit";

  // An image: its rectangle shows its colour; the rest is the camera's.
  const int red_id = c.addImageOverlay("file://" + red_png, 0.25f, 0.3f, 0.2f, 0.2f);
  ASSERT_EQ(red_id, 1);
  ASSERT_TRUE(edit(true));
  EXPECT_TRUE(shows({{EoRect(0.25, 0.3, 0.2, 0.2), red}})) << why;

  // Moved, then resized the way the editor's handles do it, then scaled.
  ASSERT_TRUE(edit(c.updateOverlayPosition(red_id, 0.6f, 0.4f)));
  EXPECT_TRUE(shows({{EoRect(0.6, 0.4, 0.2, 0.2), red}})) << why;
  ASSERT_TRUE(edit(c.updateOverlayGeometry(red_id, 0.6, 0.4, 0.3, 0.25, 0)));
  const cv::Rect red_rect = EoRect(0.6, 0.4, 0.3, 0.25);
  EXPECT_TRUE(shows({{red_rect, red}})) << why;
  ASSERT_TRUE(edit(c.updateOverlayScale(red_id, 0.5f)));
  EXPECT_TRUE(shows({{EoRect(0.6, 0.4, 0.15, 0.125), red}})) << why;
  ASSERT_TRUE(edit(c.updateOverlayScale(red_id, 1.0f)));
  EXPECT_TRUE(shows({{red_rect, red}})) << why;

  // Hidden and shown.
  ASSERT_TRUE(edit(c.updateOverlayVisible(red_id, false)));
  EXPECT_TRUE(shows({})) << why;
  ASSERT_TRUE(edit(c.updateOverlayVisible(red_id, true)));
  EXPECT_TRUE(shows({{red_rect, red}})) << why;

  // Half opacity: the colour blended half and half with the camera's picture.
  ASSERT_TRUE(edit(c.setOverlayOpacity(red_id, 0.5)));
  EXPECT_TRUE(shows({{red_rect, red, 0.5}})) << why;
  ASSERT_TRUE(edit(c.setOverlayOpacity(red_id, 1.0)));
  EXPECT_TRUE(shows({{red_rect, red}})) << why;

  // A second image overlapping the first: the newer one is on top, until
  // the first is brought to the front.
  const int blue_id = c.addImageOverlay(blue_png, 0.75f, 0.5f, 0.2f, 0.3f);
  ASSERT_EQ(blue_id, 2);
  ASSERT_TRUE(edit(true));
  const cv::Rect blue_rect = EoRect(0.75, 0.5, 0.2, 0.3);
  ASSERT_FALSE((blue_rect & red_rect).empty());
  EXPECT_TRUE(shows({{red_rect, red}, {blue_rect, blue}})) << why;
  ASSERT_TRUE(edit(c.bringOverlayToFront(red_id)));
  EXPECT_TRUE(shows({{blue_rect, blue}, {red_rect, red}})) << why;

  // A duplicate: a copy of the same size on top, near the source, then
  // moved away: two red rectangles.
  const int copy_id = c.duplicateOverlay(red_id);
  ASSERT_EQ(copy_id, 3);
  ASSERT_TRUE(edit(true));
  const std::optional<OverlayItemData> found = c.viewModel()->findOverlayById(copy_id);
  ASSERT_TRUE(found);
  const OverlayItemData copy = *found;
  EXPECT_FLOAT_EQ(copy.width, 0.3f);
  EXPECT_FLOAT_EQ(copy.height, 0.25f);
  EXPECT_NE(copy.content, QString()) << "the copy has media of its own";
  EXPECT_TRUE(shows({{blue_rect, blue}, {red_rect, red}, {EoRect(copy.x, copy.y, 0.3, 0.25), red}})) << why;
  ASSERT_TRUE(edit(c.updateOverlayPosition(copy_id, 0.2f, 0.75f)));
  EXPECT_TRUE(shows({{blue_rect, blue}, {red_rect, red}, {EoRect(0.2, 0.75, 0.3, 0.25), red}})) << why;

  // Removed: gone from the picture.
  ASSERT_TRUE(edit(c.removeOverlay(copy_id)));
  EXPECT_TRUE(shows({{blue_rect, blue}, {red_rect, red}})) << why;
  ASSERT_TRUE(edit(c.removeOverlay(blue_id)));
  EXPECT_TRUE(shows({{red_rect, red}})) << why;

  // A text, as the editor's button adds it (white, in the middle, its box
  // measured once the page has it on its canvas), then moved, coloured and
  // rewritten: its ink is in its place and nowhere else.
  const int text_id = c.addDefaultTextOverlay();
  ASSERT_EQ(text_id, 4);
  ASSERT_TRUE(edit(true));
  ASSERT_TRUE(edit(c.refreshTextOverlaySize(text_id, 0, 0)));
  const cv::Rect whole(0, 0, kEoWidth, kEoHeight);
  auto inked = [&](const cv::Rect& area, const cv::Scalar& ink, int at_least, cv::Rect* box = nullptr) {
    return [=](const cv::Mat& frame) -> std::string {
      const int inside = EoInk(frame, area, ink, box);
      const int all = EoInk(frame, whole, ink);
      if (inside >= at_least && all - inside < 10) return std::string();
      std::ostringstream out;
      out << inside << " ink pixels in " << area << ", " << all - inside << " outside";
      return out.str();
    };
  };
  cv::Rect centre_area = EoRect(0.5, 0.5, 0.3, 0.15);
  EXPECT_TRUE(shows({{red_rect, red}}, {centre_area}, inked(centre_area, white, 40))) << why;
  ASSERT_TRUE(edit(c.updateOverlayPosition(text_id, 0.25f, 0.8f)));
  const cv::Rect text_area = EoRect(0.25, 0.8, 0.3, 0.15);
  cv::Rect short_ink;
  EXPECT_TRUE(shows({{red_rect, red}}, {text_area}, inked(text_area, white, 40, &short_ink))) << why;
  ASSERT_TRUE(edit(c.updateOverlayStyle(text_id, QVariantMap{{"textColor", "#FFC800"}})));
  EXPECT_TRUE(shows({{red_rect, red}}, {text_area}, inked(text_area, amber, 40))) << why;
  EXPECT_EQ(EoInk(stream.Latest(), text_area, white), 0) << "the white ink is gone";
  ASSERT_TRUE(edit(c.updateOverlayContent(text_id, "Hello overlay", 0, 0)));
  cv::Rect long_ink;
  auto longer = [&](const cv::Mat& frame) {
    std::string fault = inked(text_area, amber, 40, &long_ink)(frame);
    if (fault.empty() && long_ink.width < short_ink.width * 2) fault = "the ink is no wider than before";
    return fault;
  };
  EXPECT_TRUE(shows({{red_rect, red}}, {text_area}, longer)) << why << " (before " << short_ink << ")";

  // Overlays switched off for the camera: the plain camera picture, all of
  // it; switched on: the scene back.
  c.setEnabled(false);
  ASSERT_TRUE(edit(!c.enabled()));
  EXPECT_TRUE(shows({})) << why;
  c.setEnabled(true);
  ASSERT_TRUE(edit(c.enabled()));
  EXPECT_TRUE(shows({{red_rect, red}}, {text_area}, inked(text_area, amber, 40))) << why;

  // A preset keeps a snapshot of the scene; after more edits, restoring the
  // preset brings the snapshot's picture back.
  const QString preset = Rureva::PathHelper::GetPresetOverlayFile(serial, 1);
  cleanup.preset = preset;
  ASSERT_TRUE(QDir().mkpath(QFileInfo(preset).absolutePath()));
  ASSERT_TRUE(c.saveScene(preset));
  ASSERT_TRUE(edit(c.updateOverlayPosition(red_id, 0.8f, 0.25f)));
  ASSERT_TRUE(edit(c.updateOverlayVisible(text_id, false)));
  EXPECT_TRUE(shows({{EoRect(0.8, 0.25, 0.3, 0.25), red}})) << why;
  c.applyPresetOverlaySnapshot(preset);
  ASSERT_TRUE(edit(true));
  EXPECT_TRUE(shows({{red_rect, red}}, {text_area}, inked(text_area, amber, 40))) << why;

  // The saved scene is the engine's: started anew for the camera the
  // application last used, with no message sent, the extension shows it.
  {
    Rureva::VirtualCamParams params(QString::fromStdString(documents + "/virtual_camera_params.json"));
    params.GetParam("Veyra 2", serial);
    params.SetLastUsedParam(serial);
  }
  EXPECT_EQ(extension_test::Stop(extension_), 0);
  extension_ = -1;
  EoY4mPipe again(root_ + "/again.y4m");
  ASSERT_TRUE(again.Start());
  extension_ = StartExtension(again.path());
  ASSERT_GT(extension_, 0);
  const cv::Mat expected = EoExpected(camera, {{red_rect, red}});
  EXPECT_TRUE(extension_test::WaitFor([&] {
    const cv::Mat frame = again.Latest();
    why = EoCompare(frame, expected, {{red_rect, red}}, {text_area});
    if (why.empty()) why = inked(text_area, amber, 40)(frame);
    return why.empty();
  })) << why;
  EXPECT_EQ(extension_test::Stop(extension_), 0);
  extension_ = -1;
}

}  // namespace
