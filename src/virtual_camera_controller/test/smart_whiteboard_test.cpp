// The smart-whiteboard view: hand-set corners through the corners file to
// the effect engine's rectified picture (checked against OpenCV's own
// perspective warp), the corner edits that are applied or refused, damaged
// corners files, the view's frames, the scan without detectors, and its
// QML page photographed.

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QProcess>
#include <QtCore/QRegularExpression>
#include <QtCore/QTemporaryDir>
#include <QtGui/QImage>
#include <QtMultimedia/QVideoSink>
#include <QtQml/QQmlApplicationEngine>
#include <QtQml/qqml.h>
#include <QtQuick/QQuickItem>
#include <QtQuick/QQuickWindow>
#include <QtTest/QSignalSpy>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <iostream>

#include "camera/camera_corv.h"
#include <condition_variable>
#include <mutex>
#include <thread>
#include <QtCore/QElapsedTimer>
#include "llog/llog.h"
#include "util/model_dencrypt.h"
#include "modules/translation/crv_translator.h"
#include "testing/board_scene.h"
#include "utilities/shell_hooks.h"
#include "utilities/test/file_size_limit.h"
#include "utilities/test/python_reader.h"
#include "uvc_camera.h"
#include "vcc_test_env.h"
#include "virtual_camera_controller/smart_video_surface.h"
#include "virtual_camera_controller/smart_white_board.h"
#include "virtual_camera_controller/virtual_camera_controller.h"

namespace {

using Rureva::SmartWhiteBoard;
using Rureva::SmartWhiteboardSurface;

class SmartWhiteboardTest : public vcctest::SimCameraFixture {
 protected:
  void SetUp() override {
    vcctest::SimCameraFixture::SetUp();
    vcctest::EnsureVccTestApp();
    docs_ = QString::fromStdString(vcctest::VccTestRoot()) + "/home/Documents/wb";
    QDir().mkpath(docs_);
    const QString docs = docs_;
    Rureva::ShellHooks::SetHasVirtualCamera([] { return true; });
    Rureva::ShellHooks::SetVirtualCameraDocumentDir([docs] { return docs; });
    serial_ = QStringLiteral("SWB%1").arg(++serial_counter_);
    camera_ = OpenCamera(0x4C04, serial_.toStdString());
    Rureva::CameraCorv* raw = camera_.get();
    SmartWhiteBoard::SetActiveCameraSource([raw] { return raw; });
  }
  void TearDown() override {
    SmartWhiteBoard::SetActiveCameraSource(nullptr);
    Rureva::ShellHooks::SetHasVirtualCamera(nullptr);
    Rureva::ShellHooks::SetVirtualCameraDocumentDir(nullptr);
    camera_.reset();
    vcctest::SimCameraFixture::TearDown();
  }
  QString CornersPath() const { return docs_ + "/" + serial_ + "_rectangles.json"; }
  QJsonObject ReadCorners() const {
    QFile f(CornersPath());
    if (!f.open(QIODevice::ReadOnly)) return {};
    return QJsonDocument::fromJson(f.readAll()).object();
  }
  void WriteRaw(const QByteArray& bytes) const {
    QFile f(CornersPath());
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
  }
  // A corners file of `boards` boards, board b's corners offset by b / 100.
  void WriteBoards(int boards) const {
    QJsonArray rects;
    for (int b = 0; b < boards; ++b) {
      const double o = b / 100.0;
      QJsonArray pts;
      for (const QPointF& p : {QPointF(0.1, 0.1), QPointF(0.9, 0.1), QPointF(0.9, 0.9), QPointF(0.1, 0.9)}) {
        pts.append(QJsonObject{{"x", p.x() + o}, {"y", p.y() + o}});
      }
      rects.append(QJsonObject{{"points", pts}});
    }
    WriteRaw(QJsonDocument(QJsonObject{{"rectangles", rects}, {"select", 0}}).toJson());
  }
  // The camera's mode once the requests made of it are answered.
  int CameraVideoMode() const {
    if (!vcctest::VccWaitUntil([&] { return camera_->DeviceRequestsPending() == 0; })) return -1;
    VideoMode mode = kVideoModeNone;
    VideoModeAuxiliaryData aux;
    if (!camera_->GetUVCExtCamera() || !camera_->GetUVCExtCamera()->GetVideoMode(mode, aux)) return -1;
    return static_cast<int>(mode);
  }

  static int serial_counter_;
  QString docs_, serial_;
  std::shared_ptr<Rureva::CameraCorv> camera_;
};
int SmartWhiteboardTest::serial_counter_ = 0;

// A whiteboard photographed at an angle: a smoothly shaded quadrilateral
// on a darker room.
cv::Mat SwtScene(cv::Size size, const std::vector<cv::Point2f>& corners) {
  return board_testing::BoardScene(size, corners, cv::Scalar(60, 70, 80), [](int x, int y, cv::Size s) {
    return cv::Vec3b(static_cast<uchar>(90 + x * 150 / s.width), 220, static_cast<uchar>(80 + y * 160 / s.height));
  });
}

double SwtMeanDiff(const cv::Mat& a, const cv::Mat& b) {
  cv::Mat d;
  cv::absdiff(a, b, d);
  const cv::Scalar m = cv::mean(d);
  return (m[0] + m[1] + m[2]) / 3.0;
}

// The application log of a test, from the moment it is made.
class SwtLog {
 public:
  explicit SwtLog(const QString& path) : path_(path) { crv::LLog::Instance().DupLogToFile(path_.toStdString(), false); }
  ~SwtLog() { crv::LLog::Instance().DupLogToFile("/dev/null", false); }
  QString Text() const {
    QFile f(path_);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
  }

 private:
  QString path_;
};

// The effect engine in a process of the test's own.
class SwtEngine {
 public:
  explicit SwtEngine(const QString& folder) : folder_(folder) {
    QDir().mkpath(folder_);
    // The engine's log passes through to the test's own error output.
    probe_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    probe_.start(WHITEBOARD_ENGINE_PROBE, QStringList());
    EXPECT_TRUE(probe_.waitForStarted(60000));
  }
  ~SwtEngine() {
    probe_.closeWriteChannel();
    if (!probe_.waitForFinished(60000)) probe_.kill();
    probe_.waitForFinished(60000);
  }
  void Feed(const vcctest::ControlRecorder& rec) {
    for (; fed_ < rec.Raw().size(); ++fed_) {
      const QString path = QStringLiteral("%1/msg_%2.bin").arg(folder_).arg(fed_);
      QFile f(path);
      ASSERT_TRUE(f.open(QIODevice::WriteOnly));
      f.write(QByteArray::fromStdString(rec.Raw()[fed_]));
      f.close();
      EXPECT_TRUE(Ask("msg " + path));
    }
  }
  cv::Mat Run(const cv::Mat& picture) {
    const QString in = folder_ + "/in.png", out = folder_ + "/out.png";
    if (!cv::imwrite(in.toStdString(), picture) || !Ask("frame " + in + " " + out)) return cv::Mat();
    return cv::imread(out.toStdString());
  }

 private:
  bool Ask(const QString& line) {
    probe_.write((line + "\n").toUtf8());
    // Its output carries answers only; other lines would be stray.
    QByteArray answer;
    const bool answered = vcctest::VccWaitUntil([&] {
      while (probe_.canReadLine()) {
        const QByteArray read = probe_.readLine().trimmed();
        if (read == "ok" || read == "fail") {
          answer = read;
          return true;
        }
      }
      return probe_.state() != QProcess::Running;
    }, 120000);
    return answered && answer == "ok";
  }
  QString folder_;
  QProcess probe_;
  size_t fed_ = 0;
};

TEST_F(SmartWhiteboardTest, HandSetCornersReachTheCornersFileAndTheEnginesRectifiedPicture) {
  vcctest::ControlRecorder rec;
  SmartWhiteboardSurface surface;
  // Corners dragged in a 640 x 360 drawing area that shows the whole frame.
  const QList<QPointF> drawn = {{150, 50}, {520, 80}, {500, 310}, {130, 330}};
  surface.setAdjustSmartWhite(true);
  surface.sendAndConvert(0, drawn, 640, 360);

  const QJsonObject doc = ReadCorners();
  ASSERT_EQ(doc.value("select").toInt(-1), 0);
  const QJsonArray pts = doc.value("rectangles").toArray().at(0).toObject().value("points").toArray();
  ASSERT_EQ(pts.size(), 4);
  for (int k = 0; k < 4; ++k) {
    EXPECT_NEAR(pts.at(k).toObject().value("x").toDouble(), drawn[k].x() / 640, 1e-6) << k;
    EXPECT_NEAR(pts.at(k).toObject().value("y").toDouble(), drawn[k].y() / 360, 1e-6) << k;
  }
  const QStringList sent = rec.Decoded();
  ASSERT_EQ(sent.size(), 1) << sent.join("\n").toStdString();
  EXPECT_EQ(sent[0], "USE_SMART_WHITEBOARD WHITEBOARD_JSON_PATH " + CornersPath() + " -");
  EXPECT_EQ(CameraVideoMode(), 8) << "the camera is told the corners in its smart-whiteboard mode";

  // The engine reads the file named in the message and straightens the
  // board of a 1280 x 720 frame exactly as OpenCV's warp does.
  const cv::Size size(1280, 720);
  std::vector<cv::Point2f> corners;
  for (const QPointF& p : drawn) corners.emplace_back(float(p.x() * 2), float(p.y() * 2));
  const cv::Mat scene = SwtScene(size, corners);
  SwtEngine engine(docs_ + "/engine");
  engine.Feed(rec);
  const cv::Mat want = board_testing::RectifiedBoardReference(scene, corners);
  // The engine passes frames through until its models are loaded.
  cv::Mat got;
  double diff = -1;
  EXPECT_TRUE(vcctest::VccWaitUntil([&] {
    got = engine.Run(scene);
    diff = got.empty() ? -1 : SwtMeanDiff(got, want);
    return diff >= 0 && diff < 4.0;
  }, 120000)) << "mean difference from OpenCV's warp: " << diff;
  ASSERT_FALSE(got.empty());
  // The board fills the middle of the picture; the plain scene does not.
  EXPECT_GT(SwtMeanDiff(got, scene), 20.0);
}

// The whiteboard command as the simulated camera received it, against the
// record Python's struct packs from the same corners: the mode, the eight
// corners as little-endian float32 in the order 0, 3, 2, 1, and the
// default position fields where the product keeps them.
QByteArray SwtExpectedCommand(int mode, uint16_t pid, const QList<QPointF>& drawn, int width, int height) {
  QStringList args = {"-c",
                      "import struct, sys\n"
                      "mode, pid, w, h = int(sys.argv[1]), int(sys.argv[2], 16), float(sys.argv[3]), float(sys.argv[4])\n"
                      "p = [(float(sys.argv[5 + 2 * k]) / w, float(sys.argv[6 + 2 * k]) / h) for k in range(4)]\n"
                      "corners = [v for k in (0, 3, 2, 1) for v in p[k]]\n"
                      "if pid in (0x4C04, 0x4C06): where = struct.pack('<i', 3610)\n"
                      "elif pid in (0x4C03, 0x4C05): where = struct.pack('<HH', 0xFFFF, 0xFFFF)\n"
                      "else: where = bytes(4)\n"
                      "rec = struct.pack('<BB8f4x', mode, 0, *corners) + where + "
                      "struct.pack('<iihhH', 3610, 3610, 0, -450, 0)\n"
                      "assert len(rec) == 56\n"
                      "print(rec.hex())\n",
                      QString::number(mode), QString::number(pid, 16), QString::number(width), QString::number(height)};
  for (const QPointF& p : drawn) args << QString::number(p.x(), 'g', 17) << QString::number(p.y(), 'g', 17);
  QProcess python;
  python.start("/usr/bin/python3", args);
  if (!python.waitForFinished(60000) || python.exitCode() != 0) {
    ADD_FAILURE() << python.readAllStandardError().toStdString();
    return QByteArray();
  }
  return python.readAllStandardOutput().trimmed();
}

// The video-mode commands (extension unit 1, selector 2) the camera took.
std::vector<std::vector<uint8_t>> SwtVideoModeCommands(const sim::SimCamera& cam) {
  std::vector<std::vector<uint8_t>> out;
  for (const sim::TranscriptEntry& e : cam.Transcript()) {
    if (e.unit == sim::Unit::kXu1 && e.selector == 2 && e.request == sim::kSetCur && e.result == 0) {
      out.push_back(e.data);
    }
  }
  return out;
}

// The first 56 bytes as hex, and whether what follows them is all zero.
QByteArray SwtCommandHex(const std::vector<uint8_t>& data, bool* padding_zero) {
  *padding_zero = std::all_of(data.begin() + std::min<size_t>(56, data.size()), data.end(),
                              [](uint8_t b) { return b == 0; });
  return QByteArray(reinterpret_cast<const char*>(data.data()), static_cast<int>(std::min<size_t>(56, data.size())))
      .toHex();
}

TEST_F(SmartWhiteboardTest, TheCameraReceivesTheCornersWithTheProductsDefaultFields) {
  struct Case {
    uint16_t pid;
    const char* name;
  };
  const Case cases[] = {
      {0x4C01, "no position field"},
      {0x4C03, "host location"},
      {0x4C04, "yaw"},
      {0x4C05, "host location"},
      {0x4C06, "yaw"},
  };
  // Corners whose normalised values are not exact in float32.
  const QList<QPointF> drawn = {{101, 47}, {533, 61}, {517, 313}, {83, 299}};
  for (const Case& c : cases) {
    SCOPED_TRACE(QStringLiteral("product %1, %2").arg(c.pid, 0, 16).arg(c.name).toStdString());
    auto camera = OpenCamera(c.pid, QStringLiteral("SWBPID%1").arg(c.pid, 0, 16).toStdString());
    Rureva::CameraCorv* raw = camera.get();
    SmartWhiteBoard::SetActiveCameraSource([raw] { return raw; });
    sim::SimCamera& cam = *cams_.back();
    vcctest::ControlRecorder rec;
    SmartWhiteboardSurface surface;

    // Corners set by hand: mode 8 with the corners.
    cam.ClearTranscript();
    surface.setAdjustSmartWhite(true);
    surface.sendAndConvert(0, drawn, 640, 360);
    ASSERT_TRUE(vcctest::VccWaitUntil([&] { return raw->DeviceRequestsPending() == 0; }));
    auto sent = SwtVideoModeCommands(cam);
    ASSERT_EQ(sent.size(), 1u);
    ASSERT_GE(sent[0].size(), 56u);
    bool padding_zero = false;
    EXPECT_EQ(SwtCommandHex(sent[0], &padding_zero), SwtExpectedCommand(8, c.pid, drawn, 640, 360));
    EXPECT_TRUE(padding_zero) << "the camera's longer record is padded with zeros";

    // A scan started with corners stored asks the query mode with them.
    surface.setSmartboard(true);
    cam.ClearTranscript();
    surface.smartWhiteBoardClicked(true);
    ASSERT_TRUE(vcctest::VccWaitUntil([&] { return raw->DeviceRequestsPending() == 0; }));
    sent = SwtVideoModeCommands(cam);
    ASSERT_FALSE(sent.empty());
    ASSERT_GE(sent[0].size(), 56u);
    EXPECT_EQ(SwtCommandHex(sent[0], &padding_zero), SwtExpectedCommand(10, c.pid, drawn, 640, 360));
    EXPECT_TRUE(padding_zero);
    surface.setSmartboard(false);
    surface.smartWhiteBoardClicked(false);
    // Mode changes reach the camera from its worker.
    ASSERT_TRUE(vcctest::VccWaitUntil([&] { return raw->DeviceRequestsPending() == 0; }));
    sent = SwtVideoModeCommands(cam);
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent.back().at(0), 0) << "leaving asks the plain mode";
    SmartWhiteBoard::SetActiveCameraSource(nullptr);
  }
}

TEST_F(SmartWhiteboardTest, CornerEditsAreAppliedOrRefused) {
  const QList<QPointF> four = {{0.3, 0.2}, {0.7, 0.25}, {0.72, 0.8}, {0.28, 0.75}};
  enum class Before { kMissing, kOneBoard, kSixBoards, kDamaged, kTooLarge };
  struct Case {
    const char* name;
    Before before;
    int board;
    QList<QPointF> corners;
    int width, height;     // drawing area; 0 x 0 hands normalised corners over
    bool applied;          // the file, the camera and the virtual camera are told
    int select;            // "select" of the file afterwards
    int rectangles;        // boards in the file afterwards
    int changed;           // the board that holds the new corners
    bool kept_aside;       // the old file is kept under a ".damaged" name
  };
  const QList<QPointF> pixels = {{192, 72}, {448, 90}, {460.8, 288}, {179.2, 270}};
  const Case cases[] = {
      {"no file: a new one of one board", Before::kMissing, 3, four, 0, 0, true, 0, 1, 0, false},
      {"no file: three corners are written as given", Before::kMissing, 0, {{0.1, 0.1}, {0.9, 0.1}, {0.9, 0.9}}, 0, 0,
       true, 0, 1, 0, false},
      {"board 5 of six", Before::kSixBoards, 5, four, 0, 0, true, 5, 6, 5, false},
      {"board -1 is board 0", Before::kSixBoards, -1, four, 0, 0, true, 0, 6, 0, false},
      {"drawing-area pixels", Before::kOneBoard, 0, pixels, 640, 360, true, 0, 1, 0, false},
      {"a board the file does not hold", Before::kOneBoard, 4, four, 0, 0, false, 0, 1, -1, false},
      {"three corners", Before::kOneBoard, 0, {{0.1, 0.1}, {0.9, 0.1}, {0.9, 0.9}}, 0, 0, false, 0, 1, -1, false},
      {"a corner that is not a number", Before::kOneBoard, 0,
       {{0.1, 0.1}, {std::nan(""), 0.1}, {0.9, 0.9}, {0.1, 0.9}}, 0, 0, false, 0, 1, -1, false},
      {"a drawing area of no width", Before::kOneBoard, 0, pixels, 0, 360, false, 0, 1, -1, false},
      {"a drawing area of one pixel", Before::kOneBoard, 0, four, 1, 1, true, 0, 1, 0, false},
      {"damaged file", Before::kDamaged, 0, four, 0, 0, true, 0, 1, 0, true},
      {"oversized file", Before::kTooLarge, 0, four, 0, 0, true, 0, 1, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QFile::remove(CornersPath());
    QFile::remove(CornersPath() + ".damaged");
    QByteArray old_bytes;
    switch (c.before) {
      case Before::kMissing: break;
      case Before::kOneBoard: WriteBoards(1); break;
      case Before::kSixBoards: WriteBoards(6); break;
      case Before::kDamaged: WriteRaw("{\"rectangles\": [{\"points\": [{\"x\": 0.1"); break;
      case Before::kTooLarge: WriteRaw("{\"rectangles\": [], \"pad\": \"" + QByteArray(2 << 20, 'a') + "\"}"); break;
    }
    {
      QFile f(CornersPath());
      if (f.open(QIODevice::ReadOnly)) old_bytes = f.readAll();
    }
    vcctest::ControlRecorder rec;
    SmartWhiteboardSurface surface;
    surface.setAdjustSmartWhite(true);
    if (c.width == 0 && c.height == 0) {
      surface.SmartWhiteBoardPoints(c.board, c.corners);
    } else {
      surface.sendAndConvert(c.board, c.corners, c.width, c.height);
    }
    EXPECT_EQ(rec.size(), c.applied ? 1u : 0u);
    if (!c.applied) {
      QFile f(CornersPath());
      ASSERT_TRUE(f.open(QIODevice::ReadOnly));
      EXPECT_EQ(f.readAll(), old_bytes) << "a refused edit leaves the file alone";
      continue;
    }
    EXPECT_EQ(QFile::exists(CornersPath() + ".damaged"), c.kept_aside);
    if (c.kept_aside) {
      QFile f(CornersPath() + ".damaged");
      ASSERT_TRUE(f.open(QIODevice::ReadOnly));
      EXPECT_EQ(f.readAll(), old_bytes) << "the damaged file is kept as it was";
    }
    const QJsonObject doc = ReadCorners();
    EXPECT_EQ(doc.value("select").toInt(-1), c.select);
    const QJsonArray rects = doc.value("rectangles").toArray();
    ASSERT_EQ(rects.size(), c.rectangles);
    for (int b = 0; b < rects.size(); ++b) {
      const QJsonArray pts = rects.at(b).toObject().value("points").toArray();
      ASSERT_EQ(pts.size(), b == c.changed ? c.corners.size() : 4);
      for (int k = 0; k < pts.size(); ++k) {
        const double x = pts.at(k).toObject().value("x").toDouble();
        const double y = pts.at(k).toObject().value("y").toDouble();
        if (b == c.changed) {
          const double wx = c.width ? c.corners[k].x() / c.width : c.corners[k].x();
          const double wy = c.height ? c.corners[k].y() / c.height : c.corners[k].y();
          EXPECT_NEAR(x, wx, 1e-6) << "board " << b << " corner " << k;
          EXPECT_NEAR(y, wy, 1e-6) << "board " << b << " corner " << k;
        } else {
          const QPointF unit[] = {{0.1, 0.1}, {0.9, 0.1}, {0.9, 0.9}, {0.1, 0.9}};
          EXPECT_DOUBLE_EQ(x, unit[k].x() + b / 100.0) << "board " << b << " is left alone";
          EXPECT_DOUBLE_EQ(y, unit[k].y() + b / 100.0);
        }
      }
    }
  }
}

// Corners handed over before the drawing area has a size stay pending: the
// next hand-over with a size converts and stores them.
TEST_F(SmartWhiteboardTest, CornersFromAnUnsizedDrawingAreaWaitForItsSize) {
  WriteBoards(1);
  vcctest::ControlRecorder rec;
  SmartWhiteboardSurface surface;
  surface.setAdjustSmartWhite(true);
  const QList<QPointF> pixels = {{192, 72}, {448, 90}, {460.8, 288}, {179.2, 270}};
  surface.sendAndConvert(0, pixels, 0, 360);
  EXPECT_EQ(rec.size(), 0u);
  surface.sendAndConvert(0, pixels, 640, 360);
  EXPECT_EQ(rec.size(), 1u);
  const QJsonArray stored = ReadCorners().value("rectangles").toArray().at(0).toObject().value("points").toArray();
  ASSERT_EQ(stored.size(), 4);
  for (int k = 0; k < 4; ++k) {
    EXPECT_NEAR(stored.at(k).toObject().value("x").toDouble(), pixels[k].x() / 640, 1e-9) << k;
    EXPECT_NEAR(stored.at(k).toObject().value("y").toDouble(), pixels[k].y() / 360, 1e-9) << k;
  }
}

// The engine may read the corners file at any moment: a write the disk
// refuses is reported and leaves the former corners whole.
TEST(SmartWhiteboardFileTest, CornersTheDiskRefusesLeaveTheFormerFileWhole) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString path = dir.filePath("whiteboard.json");
  auto boards = [](int count) {
    QJsonArray rectangles;
    for (int i = 0; i < count; ++i) {
      QJsonArray points;
      for (int k = 0; k < 4; ++k) points.append(QJsonObject{{"x", 0.125 * k}, {"y", 0.25 + 0.01 * i}});
      rectangles.append(QJsonObject{{"points", points}});
    }
    return QJsonObject{{"select", 0}, {"rectangles", rectangles}};
  };
  ASSERT_TRUE(Rureva::SmartWhiteBoard::WriteCornersDocument(path, boards(1)));
  const std::string before = veyra_test::PythonJson(path);
  ASSERT_NE(before.find("\"rectangles\""), std::string::npos) << before;
  bool written = true;
  {
    veyra_test::FileSizeLimit refuse(static_cast<rlim_t>(QFileInfo(path).size()), false);
    written = Rureva::SmartWhiteBoard::WriteCornersDocument(path, boards(12));
  }
  EXPECT_FALSE(written);
  EXPECT_EQ(veyra_test::PythonJson(path), before);
  EXPECT_EQ(veyra_test::NamesBeside(path), QStringList{"whiteboard.json"}) << "no temporary file is left";
  ASSERT_TRUE(Rureva::SmartWhiteBoard::WriteCornersDocument(path, boards(12)));
  EXPECT_NE(veyra_test::PythonJson(path), before);
}

TEST_F(SmartWhiteboardTest, CornersWithoutAdjustmentLeaveTheFileAlone) {
  WriteBoards(1);
  vcctest::ControlRecorder rec;
  SmartWhiteboardSurface surface;
  surface.setAdjustSmartWhite(true);
  surface.sendAndConvert(0, {{320, 180}, {480, 180}, {480, 270}, {320, 270}}, 640, 360);
  const QJsonArray first = ReadCorners().value("rectangles").toArray().at(0).toObject().value("points").toArray();
  EXPECT_DOUBLE_EQ(first.at(2).toObject().value("x").toDouble(), 0.75);
  EXPECT_DOUBLE_EQ(first.at(2).toObject().value("y").toDouble(), 0.75);
  QFile f(CornersPath());
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  const QByteArray bytes = f.readAll();
  f.close();
  // A second edit without switching adjustment on again goes out as given.
  surface.sendAndConvert(0, {{1, 2}, {3, 4}, {5, 6}, {7, 8}}, 640, 360);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  EXPECT_EQ(f.readAll(), bytes);
  EXPECT_EQ(rec.size(), 2u) << "the virtual camera is switched on each time";
}

TEST_F(SmartWhiteboardTest, StoredCornersInDrawingAreaPixelsAndBoardPicking) {
  vcctest::ControlRecorder rec;
  SmartWhiteboardSurface surface;
  WriteRaw(R"({"rectangles":[{"points":[{"x":0.5,"y":0.25},{"x":0.9999,"y":0.5},{"x":0.75,"y":0.75},{"x":0.1,"y":0.9}]},
                             {"points":[{"x":0.2,"y":0.2},{"x":0.8,"y":0.2},{"x":0.8,"y":0.8},{"x":0.2,"y":0.8}]},
                             {"points":[{"x":0.3,"y":0.3},{"x":0.6,"y":0.3},{"x":0.6,"y":0.6},{"x":0.3,"y":0.6}]}],
                             "select":0})");
  struct Case {
    int board;
    QList<QPoint> want;
  };
  const Case cases[] = {
      {-1, {{320, 90}, {639, 180}, {480, 270}, {64, 324}}},  // products truncated, not rounded
      {0, {{320, 90}, {639, 180}, {480, 270}, {64, 324}}},
      {2, {{192, 108}, {384, 108}, {384, 216}, {192, 216}}},
      {-2, {}},
      {3, {}},
  };
  SwtLog log(docs_ + "/corners.log");
  for (const Case& c : cases) EXPECT_EQ(surface.getCurSmartWhitePoints(c.board, 640, 360), c.want) << c.board;
  for (const Case& c : cases) {
    EXPECT_TRUE(log.Text().contains(QStringLiteral("getCurSmartWhitePointsID: %1\n").arg(c.board))) << c.board;
  }

  surface.selectSmartWhiteBoardTemplate(2);
  EXPECT_TRUE(log.Text().contains("selectSmartWhiteBoardTemplateID: 2\n")) << log.Text().toStdString();
  EXPECT_EQ(ReadCorners().value("select").toInt(-1), 2);
  EXPECT_EQ(ReadCorners().value("rectangles").toArray().size(), 3);
  const QStringList sent = rec.Decoded();
  ASSERT_EQ(sent.size(), 1);
  EXPECT_EQ(sent[0], "USE_SMART_WHITEBOARD WHITEBOARD_JSON_PATH " + CornersPath() + " -");
}

TEST_F(SmartWhiteboardTest, WithoutDetectorsAScanEndsAtOnceAndTheViewSaysSo) {
  ASSERT_FALSE(SmartWhiteBoard::DetectionAvailable());
  vcctest::ControlRecorder rec;
  SmartWhiteboardSurface surface;
  EXPECT_FALSE(surface.detectionAvailable());
  QSignalSpy scan(&surface, &SmartWhiteboardSurface::startScanChanged);
  QSignalSpy count(&surface, &SmartWhiteboardSurface::smartWhiteCountChanged);
  surface.setSmartboard(true);
  surface.smartWhiteBoardClicked(true);
  EXPECT_TRUE(surface.isSmartboard());
  EXPECT_FALSE(surface.startScan());
  EXPECT_EQ(surface.smartWhiteCount(), 0);
  EXPECT_EQ(surface.enableScanLine(), 0);
  EXPECT_GE(scan.count(), 1);
  EXPECT_EQ(surface.smartWhiteBoardSingleton()->rowCount(), 0) << "no board is ever made up";
  EXPECT_EQ(CameraVideoMode(), 10);
  EXPECT_FALSE(QFile::exists(CornersPath()));
  // Turning the view off resets the count with its signal.
  const int before = count.count();
  surface.setSmartboard(false);
  surface.smartWhiteBoardClicked(false);
  EXPECT_EQ(surface.smartWhiteCount(), -1);
  EXPECT_GT(count.count(), before);
  EXPECT_EQ(CameraVideoMode(), 0);
}

TEST_F(SmartWhiteboardTest, FramesReachTheSinkOnlyWhileTheViewIsOn) {
  SmartWhiteboardSurface surface;
  QVideoSink sink;
  surface.setVideoSurface(&sink);
  QVideoFrame frame(QVideoFrameFormat(QSize(1920, 1080), QVideoFrameFormat::Format_RGBX8888));
  ASSERT_TRUE(frame.map(QVideoFrame::WriteOnly));
  std::memset(frame.bits(0), 0x55, static_cast<size_t>(frame.mappedBytes(0)));
  frame.unmap();
  // Off: each frame blanks the sink, and a black frame has no size to take.
  surface.onProcessVideoFrame(frame);
  EXPECT_FALSE(sink.videoFrame().isValid());
  surface.UpdateBlackFrame();
  EXPECT_FALSE(sink.videoFrame().isValid());

  surface.setSmartboard(true);
  surface.onProcessVideoFrame(frame);
  EXPECT_EQ(sink.videoFrame().size(), QSize(1920, 1080));
  surface.UpdateBlackFrame();
  QVideoFrame black = sink.videoFrame();
  ASSERT_EQ(black.size(), QSize(1920, 1080));
  EXPECT_EQ(black.pixelFormat(), QVideoFrameFormat::Format_RGBX8888);
  const QImage image = black.toImage().convertToFormat(QImage::Format_RGB32);
  cv::Mat pixels(image.height(), image.width(), CV_8UC4, const_cast<uchar*>(image.bits()),
                 static_cast<size_t>(image.bytesPerLine()));
  std::vector<cv::Mat> channels;
  cv::split(pixels, channels);
  for (int ch = 0; ch < 3; ++ch) EXPECT_EQ(cv::countNonZero(channels[ch]), 0) << "channel " << ch;

  // A frame of another height alone: the black frame takes its size.
  QVideoFrame lower(QVideoFrameFormat(QSize(1920, 800), QVideoFrameFormat::Format_RGBX8888));
  surface.onProcessVideoFrame(lower);
  surface.UpdateBlackFrame();
  EXPECT_EQ(sink.videoFrame().size(), QSize(1920, 800));

  // One column or one row is a size a black frame can take; no column or no
  // row is none, and the last frame stays.
  struct Narrow {
    QSize size;
    bool blacked;
  };
  for (const Narrow& n : {Narrow{QSize(1, 720), true}, Narrow{QSize(1280, 1), true}, Narrow{QSize(0, 720), false},
                          Narrow{QSize(1280, 0), false}}) {
    QVideoFrame narrow(QVideoFrameFormat(n.size, QVideoFrameFormat::Format_BGRA8888));
    surface.onProcessVideoFrame(narrow);
    surface.UpdateBlackFrame();
    EXPECT_EQ(sink.videoFrame() == narrow, !n.blacked) << n.size.width();
    if (n.blacked) EXPECT_EQ(sink.videoFrame().size(), n.size);
  }

  surface.stop();
  EXPECT_FALSE(sink.videoFrame().isValid());
  surface.UpdateBlackFrame();
  EXPECT_FALSE(sink.videoFrame().isValid()) << "after stop there is no size for a black frame";
  surface.setSmartboard(false);
}

// A black frame is black even where its memory held other bytes before: a
// small frame's buffer comes from memory just given back.
TEST_F(SmartWhiteboardTest, ABlackFrameIsBlackInMemoryThatHeldOtherBytes) {
  SmartWhiteboardSurface surface;
  QVideoSink sink;
  surface.setVideoSurface(&sink);
  surface.setSmartboard(true);
  const QSize size(16, 16);
  surface.onProcessVideoFrame(QVideoFrame(QVideoFrameFormat(size, QVideoFrameFormat::Format_RGBX8888)));
  for (int round = 0; round < 8; ++round) {
    SCOPED_TRACE(round);
    {
      QByteArray used(size.width() * size.height() * 4, char(0xAB));
      ASSERT_EQ(used.at(100), char(0xAB));
    }
    surface.UpdateBlackFrame();
    QVideoFrame black = sink.videoFrame();
    ASSERT_EQ(black.size(), size);
    ASSERT_TRUE(black.map(QVideoFrame::ReadOnly));
    const cv::Mat bytes(1, static_cast<int>(black.mappedBytes(0)), CV_8UC1, black.bits(0));
    EXPECT_EQ(cv::countNonZero(bytes), 0);
    black.unmap();
  }
  surface.setSmartboard(false);
}

// Detectors of the test's own that report fixed results, to follow what the
// model does with what detectors report (the detection models themselves
// are not part of this program).
class SwtTagDetector : public Rureva::WhiteboardTagDetector {
 public:
  SwtTagDetector(std::vector<cv::Point2f> corners, bool ok, cv::Size* seen)
      : corners_(std::move(corners)), ok_(ok), seen_(seen) {}
  bool Detect(const cv::Mat& grey, std::vector<cv::Point2f>& corners, float* ratio) override {
    *seen_ = grey.size();
    EXPECT_EQ(grey.type(), CV_8UC1);
    corners = corners_;
    if (ok_) *ratio = 1.5f;
    return ok_;
  }

 private:
  std::vector<cv::Point2f> corners_;
  bool ok_;
  cv::Size* seen_;
};

// The board the scan tests show, its corners in a 1280 x 720 frame, and
// makers whose tag detector finds it in every frame (noting the frame's
// size in `seen`).
const std::vector<cv::Point2f> kSwtBoard = {{100, 100}, {900, 120}, {880, 500}, {120, 480}};
Rureva::WhiteboardDetectorMakers SwtBoardTagMakers(cv::Size* seen) {
  Rureva::WhiteboardDetectorMakers makers;
  makers.tag = [seen](int) { return std::make_shared<SwtTagDetector>(kSwtBoard, true, seen); };
  return makers;
}

class SwtBoxDetector : public Rureva::WhiteboardObjectDetector {
 public:
  explicit SwtBoxDetector(std::vector<cv::Rect2d> boxes, int status = 0) : boxes_(std::move(boxes)), status_(status) {}
  int IsOpen() const override { return 0; }
  int Detect(const cv::Mat&, std::vector<cv::Rect2d>& boxes, bool) override {
    boxes = boxes_;
    return status_;
  }

 private:
  std::vector<cv::Rect2d> boxes_;
  int status_;
};

TEST_F(SmartWhiteboardTest, TagBoardsAreScaledCompletedAndOrderedForTheFileAndTheCamera) {
  struct Case {
    const char* name;
    cv::Size frame;
    std::vector<cv::Point2f> tags;  // as the tag detector reports them
    bool ok;
    std::vector<cv::Rect2d> boxes;  // what the object detector reports
    cv::Size grey;                  // the image the tag detector is given
    std::vector<cv::Point2f> want;  // the board in frame pixels, file order; empty: no board
  };
  const std::vector<cv::Point2f> quad = {{100, 100}, {900, 120}, {880, 500}, {120, 480}};
  const Case cases[] = {
      {"4K frame: tags found on the half-size image", {3840, 2160}, quad, true, {}, {1920, 1080},
       {{200, 200}, {240, 960}, {1760, 1000}, {1800, 240}}},
      {"3840 high but another width is halved too", {2160, 3840}, quad, true, {}, {1080, 1920},
       {{200, 200}, {240, 960}, {1760, 1000}, {1800, 240}}},
      {"4096 wide is not halved", {4096, 2160}, quad, true, {}, {4096, 2160},
       {{100, 100}, {120, 480}, {880, 500}, {900, 120}}},
      {"three tags: the fourth completes a parallelogram", {1920, 1080},
       {{100, 100}, {900, 120}, {-1, -1}, {120, 480}}, false, {}, {1920, 1080},
       {{100, 100}, {120, 480}, {920, 500}, {900, 120}}},
      {"a negative x alone counts as present", {1920, 1080},
       {{-5, 100}, {900, 120}, {-1, -1}, {120, 480}}, false, {}, {1920, 1080},
       {{-5, 100}, {120, 480}, {1025, 500}, {900, 120}}},
      {"four tags that failed the check", {1920, 1080}, quad, false, {}, {1920, 1080}, {}},
      {"two tags", {1920, 1080}, {{100, 100}, {-1, -1}, {-1, -1}, {120, 480}}, false, {}, {1920, 1080}, {}},
      {"x 0 with a negative y counts as present", {1920, 1080},
       {{100, 100}, {900, 120}, {-1, -1}, {0, -5}}, false, {}, {1920, 1080},
       {{100, 100}, {0, -5}, {800, 15}, {900, 120}}},
      {"a square frame is shown in the portrait preview", {1080, 1080}, quad, true, {}, {1080, 1080},
       {{100, 100}, {120, 480}, {880, 500}, {900, 120}}},
      {"a box with no area finds no corners", {1920, 1080}, {{-1, -1}, {-1, -1}, {-1, -1}, {-1, -1}}, false,
       {{2000, 50, 100, 100}}, {1920, 1080}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QFile::remove(CornersPath());
    cv::Size seen;
    Rureva::WhiteboardDetectorMakers makers;
    makers.object = [&c](const std::string&, int engine, const std::string& version, float score, float nms) {
      EXPECT_EQ(engine, 1);
      EXPECT_EQ(version, "ba4086f5");
      EXPECT_FLOAT_EQ(score, 0.5f);
      EXPECT_FLOAT_EQ(nms, 0.2f);
      return std::make_shared<SwtBoxDetector>(c.boxes);
    };
    makers.tag = [&c, &seen](int) { return std::make_shared<SwtTagDetector>(c.tags, c.ok, &seen); };
    SmartWhiteBoard::SetDetectorMakers(makers);
    vcctest::ControlRecorder rec;
    SmartWhiteBoard board;
    board.InitModel();
    const int n = board.DetectorWhiteBoard(cv::Mat(c.frame, CV_8UC3, cv::Scalar(200, 200, 200)));
    board.UnInitModel();
    SmartWhiteBoard::SetDetectorMakers({});
    EXPECT_EQ(seen, c.grey);
    if (c.want.empty()) {
      EXPECT_EQ(n, 0);
      EXPECT_EQ(board.rowCount(), 0);
      EXPECT_FALSE(QFile::exists(CornersPath()));
      EXPECT_EQ(rec.size(), 0u);
      continue;
    }
    ASSERT_EQ(n, 1);
    ASSERT_EQ(board.rowCount(), 1);
    EXPECT_EQ(board.item(0)->data(SmartWhiteBoard::SmartWhiteIdRole).toInt(), 0);
    EXPECT_TRUE(board.item(0)->data(SmartWhiteBoard::SmartWhiteSelectRole).toBool());
    const QVariantList preview = board.item(0)->data(SmartWhiteBoard::SmartWhitePointsRole).toList();
    ASSERT_EQ(preview.size(), 4);
    const double sx = c.frame.width > c.frame.height ? 160 : 90, sy = c.frame.width > c.frame.height ? 90 : 160;
    const QJsonObject doc = ReadCorners();
    EXPECT_EQ(doc.value("select").toInt(-1), 0);
    const QJsonArray pts = doc.value("rectangles").toArray().at(0).toObject().value("points").toArray();
    ASSERT_EQ(pts.size(), 4);
    for (int k = 0; k < 4; ++k) {
      EXPECT_NEAR(pts.at(k).toObject().value("x").toDouble(), c.want[k].x / c.frame.width, 1e-6) << k;
      EXPECT_NEAR(pts.at(k).toObject().value("y").toDouble(), c.want[k].y / c.frame.height, 1e-6) << k;
      EXPECT_NEAR(preview[k].toPointF().x(), c.want[k].x / c.frame.width * sx, 1e-3) << k;
      EXPECT_NEAR(preview[k].toPointF().y(), c.want[k].y / c.frame.height * sy, 1e-3) << k;
    }
    EXPECT_EQ(rec.Decoded(), QStringList{"USE_SMART_WHITEBOARD WHITEBOARD_JSON_PATH " + CornersPath() + " -"});
    EXPECT_EQ(CameraVideoMode(), 8);
  }
}

TEST_F(SmartWhiteboardTest, ObjectBoardsAndTheTagBoardAreTakenAsTheyOverlap) {
  // A board the board aligner finds inside the detector's box.
  const cv::Size size(1920, 1080);
  const std::vector<cv::Point2f> board = {{400, 200}, {1200, 220}, {1180, 700}, {420, 680}};
  const cv::Mat scene = SwtScene(size, board);
  const cv::Rect2d box(380, 180, 840, 540);
  struct Case {
    const char* name;
    std::vector<cv::Point2f> tags;  // c0..c3 as the tag detector reports them
    int detect_status;               // what the object detector returns with its box
    int boards;                      // 1: the tag board was taken for the object board
  };
  const Case cases[] = {
      // Diagonal c0-c2 on the box, c1 and c3 far out: the corners' bounding
      // box overlaps the detector's box by about a third, the diagonal's box
      // by about nine tenths.
      {"diagonal on the box", {{400, 200}, {1900, 200}, {1200, 700}, {400, 1070}}, 0, 1},
      // The other way round: the diagonal spans a corner of the box only.
      {"diagonal off the box", {{400, 200}, {1220, 200}, {450, 250}, {400, 720}}, 0, 2},
      // The diagonal's box inside the detector's box with half its area:
      // an overlap of exactly one half leaves both boards, a pixel wider
      // than that takes the tag board for the object board.
      {"overlap of one half", {{400, 180}, {820, 180}, {820, 720}, {400, 720}}, 0, 2},
      {"overlap above one half", {{400, 180}, {821, 180}, {821, 720}, {400, 720}}, 0, 1},
      // A detector that reports an error along with its boxes: the boxes
      // are still used.
      {"detector error", {{-1, -1}, {-1, -1}, {-1, -1}, {-1, -1}}, 7, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QFile::remove(CornersPath());
    cv::Size seen;
    Rureva::WhiteboardDetectorMakers makers;
    makers.object = [&](const std::string&, int, const std::string&, float, float) {
      return std::make_shared<SwtBoxDetector>(std::vector<cv::Rect2d>{box}, c.detect_status);
    };
    makers.tag = [&](int) { return std::make_shared<SwtTagDetector>(c.tags, c.tags[0].x >= 0, &seen); };
    SmartWhiteBoard::SetDetectorMakers(makers);
    const QString log_path = docs_ + "/scan.log";
    SwtLog log(log_path);
    SmartWhiteBoard board_model;
    board_model.InitModel();
    const int n = board_model.DetectorWhiteBoard(scene.clone());
    board_model.UnInitModel();
    SmartWhiteBoard::SetDetectorMakers({});
    EXPECT_EQ(n, c.boards);
    const QJsonArray rects = ReadCorners().value("rectangles").toArray();
    EXPECT_EQ(rects.size(), c.boards);
    // The object board comes first, its corners where the board is drawn.
    const QJsonArray first = rects.at(0).toObject().value("points").toArray();
    EXPECT_EQ(first.size(), 4);
    for (const QJsonValue& v : first) {
      const cv::Point2f p(static_cast<float>(v.toObject().value("x").toDouble() * size.width),
                          static_cast<float>(v.toObject().value("y").toDouble() * size.height));
      double nearest = 1e9;
      for (const cv::Point2f& q : board) nearest = std::min(nearest, cv::norm(p - q));
      EXPECT_LT(nearest, 12.0) << p;
    }
    const QString text = log.Text();
    if (c.detect_status != 0) {
      EXPECT_TRUE(text.contains(QStringLiteral("run detect failed, error code: %d%1").arg(c.detect_status))) << text.toStdString();
    }
    EXPECT_TRUE(text.contains("detections size: 1")) << text.toStdString();
    if (c.tags[0].x >= 0) {
      EXPECT_TRUE(text.contains("tag Point[0]:  ")) << text.toStdString();
      EXPECT_TRUE(text.contains("success to tag detector")) << text.toStdString();
      EXPECT_EQ(text.contains("use tag detector"), c.boards == 2);
    }
  }
}

TEST_F(SmartWhiteboardTest, AFrameThatIsNotBgrFindsNoBoard) {
  cv::Size seen;
  Rureva::WhiteboardDetectorMakers makers = SwtBoardTagMakers(&seen);
  SmartWhiteBoard::SetDetectorMakers(makers);
  vcctest::ControlRecorder rec;
  SmartWhiteBoard board;
  board.InitModel();
  EXPECT_EQ(board.DetectorWhiteBoard(cv::Mat(720, 1280, CV_8UC4, cv::Scalar(200, 200, 200, 255))), 0);
  EXPECT_EQ(board.DetectorWhiteBoard(cv::Mat()), 0);
  board.UnInitModel();
  SmartWhiteBoard::SetDetectorMakers({});
  EXPECT_EQ(board.rowCount(), 0);
  EXPECT_EQ(rec.size(), 0u);
  EXPECT_FALSE(QFile::exists(CornersPath()));
}

TEST_F(SmartWhiteboardTest, TheModelLoadsEncipheredModelFiles) {
  vxa::ModelDencrypt::GetInstance()->EnableToUseEncryptModel(false);
  SmartWhiteBoard board;
  EXPECT_TRUE(vxa::ModelDencrypt::GetInstance()->GetUseEncryptModel());
}

TEST_F(SmartWhiteboardTest, ARescanSwitchesTheCorrectionOffAndStartsAScanATickLater) {
  QStringList events;
  // Other reports (the camera's connection) come and go on their own.
  Rureva::ShellHooks::SetEventReporter([&events](const QString& op, const QVariantList& args) {
    if (op == "ReportClickWhiteboardButtonEvent") events << op + " " + (args.isEmpty() ? QString() : args[0].toString());
  });
  vcctest::ControlRecorder rec;
  SmartWhiteboardSurface surface;
  surface.setSmartboard(true);
  surface.setPreviewerFrameUrl(QUrl::fromLocalFile(SmartWhiteboardSurface::SnapshotPath()));
  surface.setSmartWhiteCount(2);
  QSignalSpy scan(&surface, &SmartWhiteboardSurface::startScanChanged);
  QSignalSpy count(&surface, &SmartWhiteboardSurface::smartWhiteCountChanged);
  SwtLog log(docs_ + "/rescan-now.log");
  surface.rescanWhiteBoard();
  EXPECT_EQ(surface.smartWhiteCount(), -1);
  EXPECT_EQ(count.count(), 1);
  EXPECT_TRUE(log.Text().contains("close virtual the smart whiteboard screen \n")) << log.Text().toStdString();
  EXPECT_TRUE(surface.previewerFrameUrl().isEmpty());
  EXPECT_EQ(surface.enableScanLine(), 1);
  EXPECT_EQ(scan.count(), 0) << "the scan starts on the timer, not at once";
  const QStringList sent = rec.Decoded();
  ASSERT_EQ(sent.size(), 1);
  EXPECT_TRUE(sent[0].startsWith("USE_NORMAL ")) << sent[0].toStdString();
  // The tick starts the scan, which without detectors ends at once.
  ASSERT_TRUE(vcctest::VccWaitUntil([&] { return scan.count() > 0; }, 30000));
  EXPECT_EQ(surface.smartWhiteCount(), 0);
  EXPECT_EQ(CameraVideoMode(), 10);
  surface.smartWhiteBoardClicked(false, true);
  EXPECT_EQ(events, (QStringList{"ReportClickWhiteboardButtonEvent rescan", "ReportClickWhiteboardButtonEvent exit"}))
      << events.join("\n").toStdString();
  Rureva::ShellHooks::SetEventReporter(nullptr);
  surface.setSmartboard(false);
}

TEST_F(SmartWhiteboardTest, AScanOnItsOwnThreadKeepsTheFrameInWhichBoardsWereFound) {
  // A tag board on the preview frames; the first attempt finds it.
  cv::Size seen;
  Rureva::WhiteboardDetectorMakers makers = SwtBoardTagMakers(&seen);
  makers.object = [](const std::string&, int, const std::string&, float, float) {
    return std::make_shared<SwtBoxDetector>(std::vector<cv::Rect2d>{});
  };
  SmartWhiteBoard::SetDetectorMakers(makers);
  const cv::Mat picture = SwtScene({1280, 720}, kSwtBoard);
  std::atomic<int> frames_taken{0};
  Rureva::SmartWhiteboardPreview preview;
  preview.frame = [&picture, &frames_taken](cv::Mat& out) {
    ++frames_taken;
    out = picture.clone();
  };
  preview.virtual_opened = [] { return true; };
  preview.state = [] { return 4; };
  Rureva::SmartWhiteboardSurface::SetPreview(preview);
  QFile::remove(SmartWhiteboardSurface::SnapshotPath());
  // The scan thread never asks for the camera object, which the interface
  // thread may let go of while the scan runs (a camera unplugged).
  Rureva::CameraCorv* raw = camera_.get();
  std::atomic<int> asked_off_thread{0};
  SmartWhiteBoard::SetActiveCameraSource([raw, &asked_off_thread] {
    if (QThread::currentThread() != QCoreApplication::instance()->thread()) ++asked_off_thread;
    return raw;
  });
  sim::SimCamera& cam = *cams_.back();
  vcctest::ControlRecorder rec;
  SwtLog log(docs_ + "/scan.log");
  {
    SmartWhiteboardSurface surface;
    surface.setSmartboard(true);
    cam.ClearTranscript();
    surface.smartWhiteBoardClicked(true);
    EXPECT_TRUE(surface.detectionAvailable());
    EXPECT_TRUE(surface.startScan());
    ASSERT_TRUE(vcctest::VccWaitUntil([&] { return !surface.startScan(); }, 60000));
    EXPECT_EQ(surface.smartWhiteCount(), 1);
    EXPECT_EQ(surface.curUseID(), 0);
    EXPECT_EQ(surface.enableScanLine(), 0);
    EXPECT_EQ(surface.previewerFrameUrl(), QUrl::fromLocalFile(SmartWhiteboardSurface::SnapshotPath()));
    ASSERT_TRUE(vcctest::VccWaitUntil([&] { return surface.smartWhiteBoardSingleton()->rowCount() == 1; }));
    const cv::Mat snapshot = cv::imread(SmartWhiteboardSurface::SnapshotPath().toStdString());
    ASSERT_EQ(snapshot.size(), picture.size());
    EXPECT_LT(SwtMeanDiff(snapshot, picture), 3.0) << "the snapshot is the frame the board was found in";
    EXPECT_EQ(frames_taken.load(), 1) << "the scan ended with the first attempt that found a board";
    EXPECT_EQ(seen, cv::Size(1280, 720));
    EXPECT_EQ(ReadCorners().value("rectangles").toArray().size(), 1);
    EXPECT_EQ(asked_off_thread.load(), 0);
    // The camera was asked for the query mode, then given the board found.
    ASSERT_TRUE(vcctest::VccWaitUntil([&] { return raw->DeviceRequestsPending() == 0; }));
    const auto sent = SwtVideoModeCommands(cam);
    ASSERT_GE(sent.size(), 2u);
    for (size_t i = 0; i + 1 < sent.size(); ++i) EXPECT_EQ(sent[i].at(0), 10) << i;
    EXPECT_EQ(sent.back().at(0), 8);
    // Leaving joins the ended worker and empties the model.
    surface.setSmartboard(false);
    surface.smartWhiteBoardClicked(false);
    EXPECT_EQ(surface.smartWhiteBoardSingleton()->rowCount(), 0);
    EXPECT_EQ(surface.smartWhiteCount(), -1);
  }
  // The scan's own lines, in their order: the wait for the zoom (a 500 ms
  // pause at least), the virtual camera's state, one attempt, the join.
  const QString text = log.Text();
  const QStringList lines = {"start Scan\n", "zoom changed 100 cost : ", "virtual_camera_opened_: 1\n",
                             "SmartWhiteCount:1\n", "Scan over\n", "Enter Joinable\n", "Exit Joinable\n"};
  qsizetype at = 0;
  for (const QString& line : lines) {
    const qsizetype found = text.indexOf(line, at);
    EXPECT_GE(found, at) << line.toStdString() << "\n" << text.toStdString();
    if (found >= 0) at = found;
  }
  EXPECT_EQ(text.count("SmartWhiteCount:"), 1);
  const QRegularExpressionMatch cost = QRegularExpression("zoom changed 100 cost : (\\d+)\n").match(text);
  ASSERT_TRUE(cost.hasMatch()) << text.toStdString();
  EXPECT_GE(cost.captured(1).toInt(), 500);
  EXPECT_LT(cost.captured(1).toInt(), 5000);
  Rureva::SmartWhiteboardSurface::SetPreview({});
  SmartWhiteBoard::SetDetectorMakers({});
  EXPECT_TRUE(rec.Decoded().contains("USE_SMART_WHITEBOARD WHITEBOARD_JSON_PATH " + CornersPath() + " -"));
}

// Without a camera the scan neither pauses for the camera nor waits for its
// zoom, and still finds the board; no corners file is named then.
TEST_F(SmartWhiteboardTest, AScanWithoutACameraStillFindsTheBoard) {
  cv::Size seen;
  Rureva::WhiteboardDetectorMakers makers = SwtBoardTagMakers(&seen);
  SmartWhiteBoard::SetDetectorMakers(makers);
  const cv::Mat picture = SwtScene({1280, 720}, kSwtBoard);
  Rureva::SmartWhiteboardPreview preview;
  preview.frame = [&picture](cv::Mat& out) { out = picture.clone(); };
  preview.virtual_opened = [] { return false; };
  preview.state = [] { return 4; };
  Rureva::SmartWhiteboardSurface::SetPreview(preview);
  SmartWhiteBoard::SetActiveCameraSource([] { return static_cast<Rureva::CameraCorv*>(nullptr); });
  vcctest::ControlRecorder rec;
  SwtLog log(docs_ + "/scan-no-camera.log");
  {
    SmartWhiteboardSurface surface;
    surface.setSmartboard(true);
    surface.setStartScan(true);
    ASSERT_TRUE(vcctest::VccWaitUntil([&] { return !surface.startScan(); }, 60000));
    EXPECT_EQ(surface.smartWhiteCount(), 1);
    EXPECT_EQ(seen, cv::Size(1280, 720));
    surface.setSmartboard(false);
  }
  EXPECT_TRUE(log.Text().contains("virtual_camera_opened_: 0\n")) << log.Text().toStdString();
  Rureva::SmartWhiteboardSurface::SetPreview({});
  SmartWhiteBoard::SetDetectorMakers({});
  EXPECT_EQ(rec.Decoded(), QStringList{"USE_SMART_WHITEBOARD WHITEBOARD_JSON_PATH  -"});
}

// A tag detector that finds the board from its attempt `misses` + 1 on.
class SwtLateTagDetector : public Rureva::WhiteboardTagDetector {
 public:
  SwtLateTagDetector(int misses, std::atomic<int>* attempts) : misses_(misses), attempts_(attempts) {}
  bool Detect(const cv::Mat&, std::vector<cv::Point2f>& corners, float* ratio) override {
    if ((*attempts_)++ < misses_) {
      corners.assign(4, cv::Point2f(-1, -1));
      return false;
    }
    corners = kSwtBoard;
    *ratio = 1.5f;
    return true;
  }

 private:
  int misses_;
  std::atomic<int>* attempts_;
};

// Attempts that find nothing show a count of 0 and are tried again a second
// later, until one finds the board.
TEST_F(SmartWhiteboardTest, AScanThatFindsNothingTriesAgainEachSecond) {
  using Clock = std::chrono::steady_clock;
  std::atomic<int> attempts{0};
  Rureva::WhiteboardDetectorMakers makers;
  makers.tag = [&attempts](int) { return std::make_shared<SwtLateTagDetector>(2, &attempts); };
  SmartWhiteBoard::SetDetectorMakers(makers);
  const cv::Mat picture = SwtScene({1280, 720}, kSwtBoard);
  std::mutex mutex;
  std::vector<Clock::time_point> looks;
  Rureva::SmartWhiteboardPreview preview;
  preview.frame = [&](cv::Mat& out) {
    {
      std::lock_guard<std::mutex> lock(mutex);
      looks.push_back(Clock::now());
    }
    out = picture.clone();
  };
  preview.virtual_opened = [] { return true; };
  preview.state = [] { return 4; };
  Rureva::SmartWhiteboardSurface::SetPreview(preview);
  SmartWhiteBoard::SetActiveCameraSource([] { return static_cast<Rureva::CameraCorv*>(nullptr); });
  vcctest::ControlRecorder rec;
  {
    SmartWhiteboardSurface surface;
    surface.setSmartboard(true);
    std::vector<int> counts;
    QObject::connect(&surface, &SmartWhiteboardSurface::smartWhiteCountChanged, &surface,
                     [&] { counts.push_back(surface.smartWhiteCount()); });
    surface.setStartScan(true);
    ASSERT_TRUE(vcctest::VccWaitUntil([&] { return !surface.startScan(); }, 60000));
    ASSERT_TRUE(vcctest::VccWaitUntil([&] { return counts.size() >= 3; }));
    EXPECT_EQ(counts, (std::vector<int>{0, 0, 1}));
    EXPECT_EQ(attempts.load(), 3);
    EXPECT_EQ(surface.previewerFrameUrl(), QUrl::fromLocalFile(SmartWhiteboardSurface::SnapshotPath()));
    std::lock_guard<std::mutex> lock(mutex);
    ASSERT_EQ(looks.size(), 3u);
    for (size_t i = 1; i < looks.size(); ++i) {
      EXPECT_GE(looks[i] - looks[i - 1], std::chrono::milliseconds(1000)) << "attempt " << i;
    }
    surface.setSmartboard(false);
  }
  Rureva::SmartWhiteboardSurface::SetPreview({});
  SmartWhiteBoard::SetDetectorMakers({});
}

// Before its first attempt the scan lets the camera's zoom settle: while
// the camera reports a zoom other than 100 (or 0) it reads it again every
// 100 ms; then it pauses 500 ms, and 3 s more when the zoom had been moving.
// The camera's zoom readings come one by one from the simulated camera.
TEST_F(SmartWhiteboardTest, TheScanLetsTheZoomSettleBeforeItsFirstAttempt) {
  const struct {
    const char* name;
    std::vector<int> readings;  // the camera's answers, read after read
    int failed_read;            // this read fails (-1: none)
    size_t reads;
    std::vector<int> pauses;  // ms, in order, before the scan's first look at a frame
    int mode_before = -1;  // the camera's mode before the view (-1: as it is)
  } cases[] = {
      {"a zoom in motion", {250, 180, 100}, -1, 3, {100, 100, 500, 3000}},
      {"a zoom at 100", {100}, -1, 1, {500}},
      {"a zoom of 0", {0}, -1, 1, {500}},
      {"the first read fails", {}, 0, 1, {500}},
      {"a read fails while it moves", {250}, 1, 2, {100, 500, 3000}},
      {"a zoom of 0 while it moves", {250, 0}, -1, 2, {100, 500, 3000}},
      // Coming from the plain whiteboard or the desk view the camera gets
      // 2 s more first; from the overhead view it does not.
      {"after the plain whiteboard", {100}, -1, 1, {2000, 500}, kVideoModeWhiteboard},
      {"after the desk view", {100}, -1, 1, {2000, 500}, kVideoModeDeskView},
      {"after the overhead view", {100}, -1, 1, {500}, kVideoModeOverhead},
  };
  cv::Size seen;
  Rureva::WhiteboardDetectorMakers makers = SwtBoardTagMakers(&seen);
  SmartWhiteBoard::SetDetectorMakers(makers);
  const cv::Mat picture = SwtScene({1280, 720}, kSwtBoard);
  sim::SimCamera& cam = *cams_.back();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::mutex mutex;
    // The scan's pauses and zoom reads, in the order they happen.
    std::vector<std::string> events;
    bool looked = false;
    cam.SetReplyFunction(sim::Unit::kXu2, 30, [&] {
      std::lock_guard<std::mutex> lock(mutex);
      size_t n = 0;
      for (const std::string& e : events) n += e == "read";
      events.push_back("read");
      const int zoom = n < c.readings.size() ? c.readings[n] : 100;
      return std::vector<uint8_t>{uint8_t(zoom & 0xFF), uint8_t(zoom >> 8)};
    });
    if (c.failed_read >= 0) {
      sim::Fault fault;
      fault.unit = int(sim::Unit::kXu2);
      fault.selector = 30;
      fault.request = sim::kGetCur;
      fault.skip = c.failed_read;
      cam.InjectFault(fault);
    }
    std::vector<int> pauses;  // before the first look at a frame
    Rureva::SmartWhiteboardPreview preview;
    preview.pause = [&](int ms) {
      std::lock_guard<std::mutex> lock(mutex);
      if (!looked) pauses.push_back(ms);
      events.push_back("pause " + std::to_string(ms));
    };
    preview.frame = [&](cv::Mat& out) {
      {
        std::lock_guard<std::mutex> lock(mutex);
        looked = true;
      }
      out = picture.clone();
    };
    preview.virtual_opened = [] { return true; };
    preview.state = [] { return 4; };
    Rureva::SmartWhiteboardSurface::SetPreview(preview);
    {
      SmartWhiteboardSurface surface;
      surface.setSmartboard(true);
      if (c.mode_before >= 0) {
        camera_->setVideoModeToCamera(static_cast<VideoMode>(c.mode_before));
        ASSERT_TRUE(vcctest::VccWaitUntil([&] {
          return camera_->videoMode() == c.mode_before && camera_->DeviceRequestsPending() == 0;
        }));
        camera_->SavePreVideoMode();
      }
      ASSERT_TRUE(vcctest::VccWaitUntil([&] { return camera_->DeviceRequestsPending() == 0; }));
      cam.ClearTranscript();
      surface.setStartScan(true);
      ASSERT_TRUE(vcctest::VccWaitUntil([&] { return !surface.startScan(); }, 60000));
      EXPECT_EQ(surface.smartWhiteCount(), 1);
      surface.setSmartboard(false);
      std::lock_guard<std::mutex> lock(mutex);
      size_t reads = 0;
      for (const sim::TranscriptEntry& e : cam.Transcript()) {
        if (e.unit == sim::Unit::kXu2 && e.selector == 30 && e.request == sim::kGetCur) ++reads;
      }
      EXPECT_EQ(reads, c.reads);
      EXPECT_TRUE(looked);
      EXPECT_EQ(pauses, c.pauses);
      // Reads of a moving zoom are 100 ms apart.
      for (size_t i = 1; i < events.size(); ++i) {
        if (events[i] == "read" && events[i - 1] == "read") ADD_FAILURE() << "two reads without a pause";
      }
    }
    cam.SetReplyFunction(sim::Unit::kXu2, 30, nullptr);
    cam.ClearFaults();
    if (c.mode_before >= 0) {
      camera_->setVideoModeToCamera(kVideoModeNormal);
      ASSERT_TRUE(vcctest::VccWaitUntil([&] { return camera_->videoMode() == 0 && camera_->DeviceRequestsPending() == 0; }));
      camera_->SavePreVideoMode();
    }
  }
  Rureva::SmartWhiteboardSurface::SetPreview({});
  SmartWhiteBoard::SetDetectorMakers({});
}

// The first tag detector holds its answer (a board) until the test lets it
// go; the ones made later find nothing.
struct SwtGate {
  std::mutex mutex;
  std::condition_variable changed;
  bool entered = false, released = false;
  int made = 0;
};

class SwtGatedTagDetector : public Rureva::WhiteboardTagDetector {
 public:
  SwtGatedTagDetector(std::shared_ptr<SwtGate> gate, bool first) : gate_(std::move(gate)), first_(first) {}
  bool Detect(const cv::Mat&, std::vector<cv::Point2f>& corners, float* ratio) override {
    if (!first_) return false;
    std::unique_lock<std::mutex> lock(gate_->mutex);
    gate_->entered = true;
    gate_->changed.notify_all();
    gate_->changed.wait(lock, [this] { return gate_->released; });
    corners = {{100, 100}, {900, 120}, {880, 500}, {120, 480}};
    *ratio = 1.5f;
    return true;
  }

 private:
  std::shared_ptr<SwtGate> gate_;
  bool first_;
};

// A rescan while a scan runs: the boards the stopped scan finds as it is
// being stopped are not listed, and the page goes on with the new scan.
TEST_F(SmartWhiteboardTest, ARescanDropsWhatTheStoppedScanFoundAsItStopped) {
  auto gate = std::make_shared<SwtGate>();
  Rureva::WhiteboardDetectorMakers makers;
  makers.tag = [gate](int) {
    std::lock_guard<std::mutex> lock(gate->mutex);
    return std::make_shared<SwtGatedTagDetector>(gate, ++gate->made == 1);
  };
  SmartWhiteBoard::SetDetectorMakers(makers);
  const cv::Mat picture = SwtScene({1280, 720}, kSwtBoard);
  Rureva::SmartWhiteboardPreview preview;
  preview.frame = [&picture](cv::Mat& out) { out = picture.clone(); };
  preview.virtual_opened = [] { return true; };
  preview.state = [] { return 4; };
  Rureva::SmartWhiteboardSurface::SetPreview(preview);
  vcctest::ControlRecorder rec;
  {
    SmartWhiteboardSurface surface;
    surface.setSmartboard(true);
    surface.smartWhiteBoardClicked(true);
    ASSERT_TRUE(surface.startScan());
    {
      std::unique_lock<std::mutex> lock(gate->mutex);
      ASSERT_TRUE(gate->changed.wait_for(lock, std::chrono::seconds(30), [&] { return gate->entered; }));
    }
    // The old scan finds its board while the rescan waits for it to stop.
    std::thread release([gate] {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      std::lock_guard<std::mutex> lock(gate->mutex);
      gate->released = true;
      gate->changed.notify_all();
    });
    // Nor is the number of boards that it found shown.
    std::vector<int> counts;
    QObject::connect(&surface, &SmartWhiteboardSurface::smartWhiteCountChanged, &surface,
                     [&] { counts.push_back(surface.smartWhiteCount()); });
    surface.setStartScan(true);
    release.join();
    QElapsedTimer settle;
    settle.start();
    while (settle.elapsed() < 500) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    EXPECT_EQ(surface.smartWhiteBoardSingleton()->rowCount(), 0);
    for (const int n : counts) EXPECT_LE(n, 0) << "a count of the stopped scan";
    EXPECT_TRUE(surface.startScan()) << "the new scan still runs";
    surface.setSmartboard(false);
    surface.smartWhiteBoardClicked(false);
  }
  Rureva::SmartWhiteboardSurface::SetPreview({});
  SmartWhiteBoard::SetDetectorMakers({});
}

constexpr char kSwtPageHost[] = R"(
import QtQuick
import QtQuick.Window
Window {
    width: 900
    height: 560
    visible: true
    color: "#1f2329"
    Loader {
        anchors.fill: parent
        source: "qrc:/qml/qml/virtualcamera/SmartWhiteboardPage.qml"
    }
}
)";

QQuickItem* SwtFindItem(QQuickItem* root, const QString& name) {
  if (root == nullptr) return nullptr;
  if (root->objectName() == name) return root;
  for (QQuickItem* child : root->childItems()) {
    if (QQuickItem* found = SwtFindItem(child, name)) return found;
  }
  return nullptr;
}

TEST_F(SmartWhiteboardTest, ThePageDrawsTheCornerHandlesWhereTheCornersAre) {
  WriteRaw(R"({"rectangles":[{"points":[{"x":0.2,"y":0.15},{"x":0.85,"y":0.2},{"x":0.8,"y":0.9},{"x":0.1,"y":0.8}]}],
               "select":0})");
  // Outlives the engine that shows it.
  auto surface = std::make_unique<SmartWhiteboardSurface>();
  qmlRegisterSingletonInstance("Rureva", 1, 0, "SmartVideo", surface.get());
  qmlRegisterUncreatableType<SmartWhiteBoard>("Rureva", 1, 0, "SmartWhiteBoard", "owned by the view");
  // The effect controller and the translator the window has.
  Rureva::VirtualCameraController controller;
  controller.RegisterQmlSingletons();
  Rureva::CrvTranslator english;
  ASSERT_TRUE(english.load(QStringLiteral(VEYRA_SOURCE_DIR "/src/modules/translation/translations/en-US.json"),
                           QString(), QString(), QString()));
  qmlRegisterSingletonInstance("Corv.ts", 1, 0, "CorvTS", &english);
  qmlRegisterSingletonType(QUrl(QStringLiteral("qrc:/qml/qml/custom/CustomTranslation.qml")), "CrvTS", 1, 0, "TS");
  // The page's theme, registered here too: the page is also shown alone.
  qmlRegisterSingletonType(QUrl(QStringLiteral("qrc:/qml/qml/custom/CrvUI.qml")), "CrvUI", 1, 0, "CrvUI");
  QQmlApplicationEngine engine;
  engine.loadData(kSwtPageHost);
  ASSERT_FALSE(engine.rootObjects().isEmpty());
  auto* window = qobject_cast<QQuickWindow*>(engine.rootObjects().first());
  ASSERT_NE(window, nullptr);
  QQuickItem* area = nullptr;
  ASSERT_TRUE(vcctest::VccWaitUntil([&] {
    area = SwtFindItem(window->contentItem(), "drawingArea");
    return area != nullptr && area->width() > 0 && window->isExposed();
  }));
  QQuickItem* status = SwtFindItem(window->contentItem(), "whiteboardStatus");
  ASSERT_NE(status, nullptr);
  EXPECT_TRUE(status->property("text").toString().contains("not available"));

  const QPointF origin = area->mapToScene(QPointF(0, 0));
  const double w = area->width(), h = area->height();
  const QPointF stored[] = {{0.2, 0.15}, {0.85, 0.2}, {0.8, 0.9}, {0.1, 0.8}};
  QImage shot;
  cv::Mat centroids;
  int blobs = 0;
  int edge_pixels = 0;
  // Wait until the handles are drawn (the first frames may still be empty).
  ASSERT_TRUE(vcctest::VccWaitUntil([&] {
    shot = window->grabWindow().convertToFormat(QImage::Format_RGB888);
    cv::Mat rgb(shot.height(), shot.width(), CV_8UC3, shot.bits(), static_cast<size_t>(shot.bytesPerLine()));
    cv::Mat magenta, labels, stats;
    cv::inRange(rgb, cv::Scalar(230, 0, 230), cv::Scalar(255, 30, 255), magenta);
    blobs = cv::connectedComponentsWithStats(magenta, labels, stats, centroids) - 1;
    // The board's edges join the handles.
    cv::Mat green;
    cv::inRange(rgb, cv::Scalar(0, 200, 0), cv::Scalar(60, 255, 60), green);
    edge_pixels = cv::countNonZero(green);
    return blobs == 4 && edge_pixels > 500;
  }, 30000)) << blobs << " magenta blobs, " << edge_pixels << " edge pixels";
  const qreal dpr = window->devicePixelRatio();
  for (const QPointF& s : stored) {
    const QPointF want = (origin + QPointF(std::trunc(s.x() * w), std::trunc(s.y() * h))) * dpr;
    double best = 1e9;
    for (int b = 1; b <= blobs; ++b) {
      best = std::min(best, std::hypot(centroids.at<double>(b, 0) - want.x(), centroids.at<double>(b, 1) - want.y()));
    }
    EXPECT_LT(best, 2.0 * dpr) << "no handle at " << want.x() << "," << want.y();
  }
  const QString path = QDir::current().absoluteFilePath("smart_whiteboard_page.png");
  ASSERT_TRUE(shot.save(path));
  std::cout << "screenshot (" << (vcctest::VccUsesXvfb() ? "Xvfb" : "offscreen") << "): " << path.toStdString()
            << "\n";
  window->close();
}

// The vendor command that forces the camera's smart-whiteboard mode, as the
// simulated camera took it: one byte, the mode.
std::vector<int> SwtForcedModes(const sim::SimCamera& cam) {
  std::vector<int> out;
  for (const sim::TranscriptEntry& e : cam.Transcript()) {
    if (e.unit == sim::Unit::kXu2 && e.selector == 27 && e.request == sim::kSetCur && e.result == 0 &&
        !e.data.empty()) {
      out.push_back(e.data[0]);
    }
  }
  return out;
}

TEST_F(SmartWhiteboardTest, TurningTheViewOnAndOffSetsItsSwitchesOnce) {
  sim::SimCamera& cam = *cams_.back();
  SmartWhiteboardSurface surface;
  QSignalSpy on(&surface, &SmartWhiteboardSurface::isSmartboardChanged);
  QSignalSpy shown(&surface, &SmartWhiteboardSurface::displayShowSmartBoardChanged);
  QSignalSpy line(&surface, &SmartWhiteboardSurface::enableScanLineChanged);
  QSignalSpy count(&surface, &SmartWhiteboardSurface::smartWhiteCountChanged);
  QSignalSpy adjust(&surface, &SmartWhiteboardSurface::adjustSmartWhiteChanged);
  QSignalSpy scan(&surface, &SmartWhiteboardSurface::startScanChanged);
  QSignalSpy cancelled(camera_.get(), &Rureva::CameraCorv::presetSceneCancelSelected);
  cam.ClearTranscript();
  surface.setSmartboard(true);
  surface.setSmartboard(true);
  EXPECT_EQ(cancelled.count(), 1) << "turning the view on leaves the selected scene, once";
  ASSERT_TRUE(vcctest::VccWaitUntil([&] { return camera_->DeviceRequestsPending() == 0; }));
  EXPECT_EQ(SwtForcedModes(cam), std::vector<int>{10}) << "once, on the first call only";
  EXPECT_TRUE(surface.isSmartboard());
  EXPECT_EQ(on.count(), 1);
  EXPECT_EQ(shown.count(), 1);
  EXPECT_FALSE(surface.displayShowSmartBoard());
  EXPECT_EQ(scan.count(), 0) << "turning the view on starts no scan";

  // QML writes numbers to the scan line: any but 0 is on, read back as 1.
  surface.setScanLine(2);
  EXPECT_EQ(surface.enableScanLine(), 1);
  surface.setScanLine(5);
  EXPECT_EQ(line.count(), 1);
  // The count is signalled on every write, also of the same value.
  surface.setSmartWhiteCount(-1);
  surface.setSmartWhiteCount(-1);
  EXPECT_EQ(count.count(), 2);
  // Hand adjustment stops the scan line.
  surface.setAdjustSmartWhite(true);
  surface.setAdjustSmartWhite(true);
  EXPECT_EQ(surface.enableScanLine(), 0);
  EXPECT_EQ(line.count(), 2);
  EXPECT_EQ(adjust.count(), 1);
  surface.setSmartWhiteAutobox(true);
  surface.setScanLine(1);
  surface.smartWhiteBoardSingleton()->AddItem({}, 0);

  surface.setSmartboard(false);
  EXPECT_FALSE(surface.isSmartboard());
  EXPECT_EQ(on.count(), 2);
  EXPECT_FALSE(surface.adjustSmartWhite());
  EXPECT_EQ(adjust.count(), 2);
  EXPECT_FALSE(surface.smartWhiteAutobox());
  EXPECT_EQ(surface.enableScanLine(), 0);
  EXPECT_FALSE(surface.startScan());
  EXPECT_EQ(scan.count(), 1) << "the scan is stopped, with its signal";
  EXPECT_EQ(surface.smartWhiteCount(), -1);
  EXPECT_EQ(count.count(), 3) << "the count is reset with its signal although it was -1";
  EXPECT_EQ(surface.smartWhiteBoardSingleton()->rowCount(), 0);
  EXPECT_EQ(shown.count(), 1) << "only turning the view on signals it";
  EXPECT_EQ(cancelled.count(), 2) << "turning it off leaves the selected scene too";
  ASSERT_TRUE(vcctest::VccWaitUntil([&] { return camera_->DeviceRequestsPending() == 0; }));
  EXPECT_EQ(SwtForcedModes(cam), std::vector<int>{10}) << "turning it off forces nothing";
}

// A new view is off, with its switches at their starting values; the
// switches that QML alone writes signal only when they change.
TEST_F(SmartWhiteboardTest, ANewViewIsOffAndItsSwitchesSignalOnlyChanges) {
  SmartWhiteboardSurface surface;
  EXPECT_EQ(surface.property("videoSurface").value<QVideoSink*>(), nullptr);
  const struct {
    const char* name;
    QVariant initial;
    QVariant other;
  } cases[] = {
      {"isSmartboard", false, {}},
      {"startScan", false, {}},
      {"displayShowSmartBoard", false, {}},
      {"smartWhiteCount", -1, {}},
      {"adjustSmartWhite", false, {}},
      {"enableScanLine", 0, {}},
      {"smartWhiteAutobox", false, true},
      {"completeSmartWhite", false, true},
      {"showZoom", true, false},
      {"landScreen", true, false},
      {"curUseID", 0, 2},
      {"previewerFrameUrl", QUrl(), QUrl::fromLocalFile("/tmp/board.jpg")},
  };
  const QMetaObject* meta = surface.metaObject();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const QMetaProperty property = meta->property(meta->indexOfProperty(c.name));
    ASSERT_TRUE(property.isValid());
    EXPECT_EQ(property.read(&surface), c.initial);
    if (!c.other.isValid()) continue;
    QSignalSpy changed(&surface, property.notifySignal());
    ASSERT_TRUE(property.write(&surface, c.initial));
    EXPECT_EQ(changed.count(), 0);
    ASSERT_TRUE(property.write(&surface, c.other));
    ASSERT_TRUE(property.write(&surface, c.other));
    EXPECT_EQ(property.read(&surface), c.other);
    EXPECT_EQ(changed.count(), 1);
    ASSERT_TRUE(property.write(&surface, c.initial));
    EXPECT_EQ(property.read(&surface), c.initial);
    EXPECT_EQ(changed.count(), 2);
  }
}

// Both ways of switching the virtual camera's correction off tell it to
// show the plain picture; only the one QML calls writes a log line.
TEST_F(SmartWhiteboardTest, TheCorrectionIsSwitchedOffWithOrWithoutALogLine) {
  SwtLog log(docs_ + "/close.log");
  vcctest::ControlRecorder rec;
  SmartWhiteboardSurface surface;
  const QString said = "close virtual the smart whiteboard screen ";
  surface.closeVirtualSmartWhite();
  ASSERT_EQ(rec.size(), 1u);
  EXPECT_EQ(log.Text().count(said), 1) << log.Text().toStdString();
  surface.CloseSmartWhiteboard();
  ASSERT_EQ(rec.size(), 2u);
  EXPECT_EQ(log.Text().count(said), 1) << log.Text().toStdString();
  for (const QString& sent : rec.Decoded()) EXPECT_TRUE(sent.startsWith("USE_NORMAL ")) << sent.toStdString();
}

// The page's use and corner-setting clicks are reported under their own
// names; clearing empties the list of found boards.
TEST_F(SmartWhiteboardTest, UseAndFrameClicksAreReportedAndClearingEmptiesTheBoards) {
  QStringList events;
  Rureva::ShellHooks::SetEventReporter([&events](const QString& op, const QVariantList& args) {
    if (op == "ReportClickWhiteboardButtonEvent") events << (args.isEmpty() ? QString() : args[0].toString());
  });
  SmartWhiteboardSurface surface;
  surface.reportUseEvent();
  surface.reportCustomSetEvent();
  Rureva::ShellHooks::SetEventReporter(nullptr);
  EXPECT_EQ(events, (QStringList{"use", "frame"}));
  surface.smartWhiteBoardSingleton()->AddItem({}, 0);
  ASSERT_EQ(surface.smartWhiteBoardSingleton()->rowCount(), 1);
  surface.ClearAll();
  EXPECT_EQ(surface.smartWhiteBoardSingleton()->rowCount(), 0);
}

// Entering from auto-framing leaves it (the plain mode, asked before the
// query mode that the camera's own queue sends last); from any other mode
// the camera is asked no plain mode. The scan's query with its corners
// goes to the camera by another way, so its place among them is free.
TEST_F(SmartWhiteboardTest, EnteringFromAutoFramingLeavesItFirst) {
  sim::SimCamera& cam = *cams_.back();
  vcctest::ControlRecorder rec;
  struct Case {
    const char* name;
    VideoMode before;
    bool leaves;  // the plain mode is asked
  };
  for (const Case& c : {Case{"plain mode", kVideoModeNormal, false},
                        Case{"auto-framing", kVideoModeAutoFraming, true},
                        Case{"the plain whiteboard mode", kVideoModeWhiteboard, false}}) {
    SCOPED_TRACE(c.name);
    camera_->setVideoModeToCamera(c.before);
    ASSERT_TRUE(vcctest::VccWaitUntil([&] { return CameraVideoMode() == static_cast<int>(c.before); }));
    ASSERT_TRUE(vcctest::VccWaitUntil([&] { return camera_->autoFramingMode() == (c.before == kVideoModeAutoFraming); }));
    SmartWhiteboardSurface surface;
    surface.setSmartboard(true);
    cam.ClearTranscript();
    surface.smartWhiteBoardClicked(true);
    ASSERT_TRUE(vcctest::VccWaitUntil([&] { return camera_->DeviceRequestsPending() == 0; }));
    std::vector<int> modes;
    for (const auto& command : SwtVideoModeCommands(cam)) modes.push_back(command.at(0));
    ASSERT_EQ(modes.size(), c.leaves ? 3u : 2u);
    EXPECT_EQ(std::count(modes.begin(), modes.end(), 0), c.leaves ? 1 : 0);
    EXPECT_EQ(std::count(modes.begin(), modes.end(), 10), 2);
    EXPECT_EQ(modes.back(), 10);
    surface.setSmartboard(false);
    surface.smartWhiteBoardClicked(false);
    ASSERT_TRUE(vcctest::VccWaitUntil([&] { return CameraVideoMode() == 0; }));
  }
}

TEST_F(SmartWhiteboardTest, EnteringKeepsTheZoomToGoBackToAndLeavingRestoresIt) {
  camera_->setZoom(2.5);
  ASSERT_TRUE(vcctest::VccWaitUntil([&] {
    return camera_->GetZoomInfo().current_value == 250 && camera_->DeviceRequestsPending() == 0;
  }));
  vcctest::ControlRecorder rec;
  SmartWhiteboardSurface surface;
  surface.setSmartboard(true);
  surface.smartWhiteBoardClicked(true);
  EXPECT_EQ(camera_->defaultZoom(), 250);
  EXPECT_TRUE(vcctest::VccWaitUntil([&] { return camera_->GetZoomInfo().current_value == 100; }))
      << camera_->GetZoomInfo().current_value;
  EXPECT_EQ(CameraVideoMode(), 10);
  ASSERT_TRUE(vcctest::VccWaitUntil([&] { return camera_->smartWhiteMode(); }));
  surface.setSmartboard(false);
  surface.smartWhiteBoardClicked(false);
  EXPECT_TRUE(vcctest::VccWaitUntil([&] { return camera_->GetZoomInfo().current_value == 250; }))
      << camera_->GetZoomInfo().current_value;
  EXPECT_EQ(CameraVideoMode(), 0);
}

// Entering from the plain whiteboard, overhead or desk view keeps a zoom of
// 1.0 to go back to; from any other mode the zoom the camera had.
TEST_F(SmartWhiteboardTest, EnteringFromAFramedViewKeepsZoomOneToGoBackTo) {
  vcctest::ControlRecorder rec;
  const struct {
    const char* name;
    VideoMode before;
    long kept;
  } cases[] = {{"plain mode", kVideoModeNormal, 250},
               {"plain whiteboard", kVideoModeWhiteboard, 100},
               {"overhead view", kVideoModeOverhead, 100},
               {"desk view", kVideoModeDeskView, 100}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    camera_->setVideoModeToCamera(c.before);
    ASSERT_TRUE(vcctest::VccWaitUntil([&] {
      return camera_->videoMode() == static_cast<int>(c.before) && camera_->DeviceRequestsPending() == 0;
    }));
    camera_->setZoom(2.5);
    ASSERT_TRUE(vcctest::VccWaitUntil([&] {
      return camera_->GetZoomInfo().current_value == 250 && camera_->DeviceRequestsPending() == 0;
    }));
    ASSERT_EQ(camera_->videoMode(), static_cast<int>(c.before)) << "fixture: the zoom kept the view";
    SmartWhiteboardSurface surface;
    surface.setSmartboard(true);
    surface.smartWhiteBoardClicked(true);
    EXPECT_EQ(camera_->defaultZoom(), c.kept);
    surface.setSmartboard(false);
    surface.smartWhiteBoardClicked(false);
    ASSERT_TRUE(vcctest::VccWaitUntil([&] { return CameraVideoMode() == 0 && camera_->DeviceRequestsPending() == 0; }));
  }
}

// Leaving when the camera is in neither smart-whiteboard mode asks for no
// mode and no zoom, but still blanks the view and reports the exit; the
// preset selection is cancelled unless a preset is being applied.
TEST_F(SmartWhiteboardTest, LeavingFromAnotherModeOnlyBlanksReportsAndCancelsThePreset) {
  QStringList events;
  Rureva::ShellHooks::SetEventReporter([&events](const QString& op, const QVariantList& args) {
    if (op == "ReportClickWhiteboardButtonEvent") events << (args.isEmpty() ? QString() : args[0].toString());
  });
  sim::SimCamera& cam = *cams_.back();
  ASSERT_FALSE(camera_->smartWhiteMode());
  vcctest::ControlRecorder rec;
  SmartWhiteboardSurface surface;
  QVideoSink sink;
  surface.setVideoSurface(&sink);
  surface.setSmartboard(true);
  QVideoFrame frame(QVideoFrameFormat(QSize(64, 36), QVideoFrameFormat::Format_RGBX8888));
  ASSERT_TRUE(frame.map(QVideoFrame::WriteOnly));
  std::memset(frame.bits(0), 0x55, static_cast<size_t>(frame.mappedBytes(0)));
  frame.unmap();
  surface.onProcessVideoFrame(frame);
  QSignalSpy cancelled(camera_.get(), &Rureva::CameraCorv::presetSceneCancelSelected);
  const long zoom = camera_->GetZoomInfo().current_value;
  cam.ClearTranscript();
  struct Case {
    bool apply_preset;
    int cancels;
  };
  for (const Case& c : {Case{false, 1}, Case{true, 0}}) {
    SCOPED_TRACE(c.apply_preset);
    cancelled.clear();
    events.clear();
    surface.onProcessVideoFrame(frame);
    surface.smartWhiteBoardClicked(false, c.apply_preset);
    EXPECT_EQ(cancelled.count(), c.cancels);
    EXPECT_EQ(events, QStringList{"exit"});
    QVideoFrame black = sink.videoFrame();
    ASSERT_EQ(black.size(), QSize(64, 36));
    ASSERT_TRUE(black.map(QVideoFrame::ReadOnly));
    const uchar* bits = black.bits(0);
    EXPECT_TRUE(std::all_of(bits, bits + black.mappedBytes(0), [](uchar b) { return b == 0; }));
    black.unmap();
  }
  ASSERT_TRUE(vcctest::VccWaitUntil([&] { return camera_->DeviceRequestsPending() == 0; }));
  EXPECT_TRUE(SwtVideoModeCommands(cam).empty());
  EXPECT_EQ(camera_->GetZoomInfo().current_value, zoom);
  EXPECT_EQ(rec.size(), 0u) << "no board was shown, so the virtual camera is told nothing";
  // A board shown on the virtual camera is taken off it when the user leaves.
  surface.SmartWhiteBoardPoints(0, {{0.1, 0.1}, {0.9, 0.1}, {0.9, 0.9}, {0.1, 0.9}});
  ASSERT_EQ(rec.size(), 1u);
  surface.smartWhiteBoardClicked(false, true);
  const QStringList sent = rec.Decoded();
  ASSERT_EQ(sent.size(), 2);
  EXPECT_TRUE(sent[1].startsWith("USE_NORMAL ")) << sent[1].toStdString();
  Rureva::ShellHooks::SetEventReporter(nullptr);
  surface.setSmartboard(false);
}

// The rescan's timer: its ticks wait while the virtual camera reports the
// whiteboard status, and start no scan while corners are set by hand or
// the view is off; either way the timer stops at the first tick that is
// not held.
TEST_F(SmartWhiteboardTest, TheRescanTimerWaitsForTheVirtualCameraAndSkipsHandAdjustment) {
  SwtLog log(docs_ + "/rescan.log");
  vcctest::ControlRecorder rec;
  SmartWhiteboardSurface surface;
  QTimer* timer = surface.findChild<QTimer*>();
  ASSERT_NE(timer, nullptr);
  EXPECT_FALSE(timer->isActive());
  EXPECT_EQ(timer->interval(), 1000);
  surface.setSmartboard(true);
  QSignalSpy scan(&surface, &SmartWhiteboardSurface::startScanChanged);
  surface.onSmartWhiteBoardChanged(true);
  surface.onSmartWhiteBoardChanged(true);
  surface.rescanWhiteBoard();
  ASSERT_TRUE(timer->isActive());
  QElapsedTimer held;
  held.start();
  while (held.elapsed() < 2500) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
  EXPECT_EQ(scan.count(), 0) << "ticks are held while the status is reported";
  EXPECT_TRUE(timer->isActive());
  surface.onSmartWhiteBoardChanged(false);
  EXPECT_TRUE(vcctest::VccWaitUntil([&] { return scan.count() > 0; }, 30000));
  EXPECT_FALSE(timer->isActive());
  const QString text = log.Text();
  EXPECT_EQ(text.count("virtual_notify_smart_whiteBoard_status_: 0"), 1) << text.toStdString();
  EXPECT_EQ(text.count("virtual_notify_smart_whiteBoard_status_: 1"), 1) << text.toStdString();

  struct Case {
    const char* name;
    bool adjusting;
    bool view_on;
  };
  for (const Case& c : {Case{"corners set by hand", true, true}, Case{"view off", false, false}}) {
    SCOPED_TRACE(c.name);
    surface.setAdjustSmartWhite(c.adjusting);
    surface.setSmartboard(c.view_on);
    scan.clear();
    surface.rescanWhiteBoard();
    ASSERT_TRUE(timer->isActive());
    EXPECT_TRUE(vcctest::VccWaitUntil([&] { return !timer->isActive(); }, 30000));
    EXPECT_EQ(scan.count(), 0);
  }
}

// Entering the view ends a manual corner adjustment, with one signal.
TEST_F(SmartWhiteboardTest, EnteringEndsACornerAdjustment) {
  vcctest::ControlRecorder rec;
  Rureva::SmartWhiteboardPreview preview;
  preview.state = [] { return 4; };
  Rureva::SmartWhiteboardSurface::SetPreview(preview);
  {
    SmartWhiteboardSurface surface;
    surface.setAdjustSmartWhite(true);
    QSignalSpy adjust(&surface, &SmartWhiteboardSurface::adjustSmartWhiteChanged);
    surface.smartWhiteBoardClicked(true);
    EXPECT_FALSE(surface.adjustSmartWhite());
    EXPECT_EQ(adjust.count(), 1);
    surface.setSmartboard(false);
    surface.smartWhiteBoardClicked(false);
  }
  Rureva::SmartWhiteboardSurface::SetPreview({});
}

// Entering starts the preview only when it is closed.
TEST_F(SmartWhiteboardTest, EnteringStartsAClosedPreview) {
  vcctest::ControlRecorder rec;
  for (const int state : {1, 4}) {
    SCOPED_TRACE(state);
    int started = 0;
    Rureva::SmartWhiteboardPreview preview;
    preview.state = [state] { return state; };
    preview.start_preview = [&started] { ++started; };
    Rureva::SmartWhiteboardSurface::SetPreview(preview);
    SmartWhiteboardSurface surface;
    surface.smartWhiteBoardClicked(true);
    EXPECT_EQ(started, state == 1 ? 1 : 0);
    surface.setSmartboard(false);
    surface.smartWhiteBoardClicked(false);
  }
  Rureva::SmartWhiteboardSurface::SetPreview({});
}

// Without a corners file a pick writes none, and the camera gets no corners
// with the next scan start; the virtual camera is still told the path.
TEST_F(SmartWhiteboardTest, APickWithoutACornersFileWritesNone) {
  QFile::remove(CornersPath());
  sim::SimCamera& cam = *cams_.back();
  vcctest::ControlRecorder rec;
  SmartWhiteboardSurface surface;
  surface.selectSmartWhiteBoardTemplate(1);
  EXPECT_FALSE(QFile::exists(CornersPath()));
  EXPECT_EQ(rec.Decoded(), QStringList{"USE_SMART_WHITEBOARD WHITEBOARD_JSON_PATH " + CornersPath() + " -"});
  cam.ClearTranscript();
  surface.setStartScan(true);
  ASSERT_TRUE(vcctest::VccWaitUntil([&] { return camera_->DeviceRequestsPending() == 0; }));
  const auto sent = SwtVideoModeCommands(cam);
  ASSERT_EQ(sent.size(), 1u);
  ASSERT_GE(sent[0].size(), 34u);
  EXPECT_EQ(sent[0].at(0), 10);
  EXPECT_TRUE(std::all_of(sent[0].begin() + 2, sent[0].begin() + 34, [](uint8_t b) { return b == 0; }))
      << "no corners go with the query";
  surface.setStartScan(false);
}

// A board picked from the found ones: its row is selected, the file selects
// it, and the camera is told its stored corners with the next scan start,
// in the query mode.
TEST_F(SmartWhiteboardTest, APickedBoardGoesToTheCameraWithTheNextScanStart) {
  WriteBoards(3);
  sim::SimCamera& cam = *cams_.back();
  SwtLog log(docs_ + "/pick.log");
  vcctest::ControlRecorder rec;
  SmartWhiteboardSurface surface;
  // Stopping a scan that never ran joins nothing.
  QSignalSpy scan(&surface, &SmartWhiteboardSurface::startScanChanged);
  surface.setStartScan(false);
  EXPECT_EQ(scan.count(), 1);
  EXPECT_TRUE(log.Text().contains("Scan over"));
  EXPECT_TRUE(log.Text().contains("Exit Joinable"));
  EXPECT_FALSE(log.Text().contains("Enter Joinable"));

  SmartWhiteBoard* model = surface.smartWhiteBoardSingleton();
  for (int id = 0; id < 3; ++id) model->AddItem({}, id);
  cam.ClearTranscript();
  surface.selectSmartWhiteBoardTemplate(2);
  for (int row = 0; row < 3; ++row) {
    EXPECT_EQ(model->item(row)->data(SmartWhiteBoard::SmartWhiteSelectRole).toBool(), row == 2) << row;
  }
  const QJsonObject doc = ReadCorners();
  EXPECT_EQ(doc.value("select").toInt(-1), 2);
  EXPECT_EQ(doc.value("rectangles").toArray().size(), 3);
  EXPECT_EQ(rec.Decoded(), QStringList{"USE_SMART_WHITEBOARD WHITEBOARD_JSON_PATH " + CornersPath() + " -"});
  ASSERT_TRUE(vcctest::VccWaitUntil([&] { return camera_->DeviceRequestsPending() == 0; }));
  EXPECT_TRUE(SwtVideoModeCommands(cam).empty()) << "picking tells the camera nothing yet";

  surface.setStartScan(true);
  ASSERT_TRUE(vcctest::VccWaitUntil([&] { return camera_->DeviceRequestsPending() == 0; }));
  const auto sent = SwtVideoModeCommands(cam);
  ASSERT_EQ(sent.size(), 1u);
  ASSERT_GE(sent[0].size(), 56u);
  bool padding_zero = false;
  const QList<QPointF> board2 = {{0.12, 0.12}, {0.92, 0.12}, {0.92, 0.92}, {0.12, 0.92}};
  EXPECT_EQ(SwtCommandHex(sent[0], &padding_zero), SwtExpectedCommand(10, 0x4C04, board2, 1, 1));
  EXPECT_EQ(model->rowCount(), 0) << "a scan start empties the found boards";
  surface.setStartScan(false);
}

}  // namespace
