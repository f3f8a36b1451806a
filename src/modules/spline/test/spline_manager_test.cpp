/*
 * These tests drive a SplineManager through its public calls and judge it by what leaves it: curve
 * packets recorded by a simulated camera, the JSON curve file, the log text and the points shown
 * to the view. The environment redirects the home folder before the fixture computes any path. The
 * fixture then puts a simulated kernel under the camera code and hands the manager a fake camera
 * holding a real extension controller. An edit or load thus runs through the manager and that
 * controller into the device transcript, which SentCurves decodes again. Later tests compare
 * record and line with a separate Python model.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QDeadlineTimer>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QTemporaryDir>
#include <QtCore/QTimer>

#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "iokit/kernel_seam.h"
#include "llog/llog.h"
#include "modules/spline/spline.h"
#include "modules/spline/spline_manager.h"
#include "sim/sim_camera.h"
#include "sim/sim_kernel.h"
#include "utilities/helper/path_helper.h"
#include "utilities/test/file_size_limit.h"
#include "utilities/test/hang_guard.h"
#include "utilities/test/python_reader.h"
#include "uvc_camera.h"

namespace {

using Rureva::ControlPoint;
using Rureva::PathHelper;
using Rureva::SplineManager;

// A Qt application over a private home folder.
class SplineQtEnvironment : public ::testing::Environment {
 public:
  // The variables are set before the application object exists and before any test asks PathHelper
  // for a folder, so curve files land in the temporary home and not in the user's documents.
  void SetUp() override {
    home_ = std::make_unique<QTemporaryDir>();
    qputenv("HOME", home_->path().toUtf8());
    qputenv("XDG_DATA_HOME", (home_->path() + "/data").toUtf8());
    qputenv("XDG_CONFIG_HOME", (home_->path() + "/config").toUtf8());
    // QCoreApplication keeps a reference to argc and uses argv for its whole life, so these are
    // static; locals would dangle as soon as SetUp returned.
    static int argc = 1;
    static char name[] = "spline_test";
    static char* argv[] = {name, nullptr};
    app_ = std::make_unique<QCoreApplication>(argc, argv);
  }
  // The application goes first, while its home folder still exists; the folder is removed later,
  // when the environment itself is destroyed.
  void TearDown() override { app_.reset(); }

 private:
  std::unique_ptr<QTemporaryDir> home_;
  std::unique_ptr<QCoreApplication> app_;
};
// Registering from a static initialiser puts the environment in place before the tests start
// without a main of its own. GoogleTest takes ownership of the object, so nothing here deletes it.
const auto* const kSplineEnv = ::testing::AddGlobalTestEnvironment(new SplineQtEnvironment);

// It leaves SendExposureCurve to the base class, which sends on the calling thread. A record sent
// directly by a manager call is therefore in the transcript as soon as that call returns.
class FakeCurveCamera : public Rureva::CurveCamera {
 public:
  QString serialNum() const override { return serial; }
  QString displayName() const override { return display; }
  bool autoExposure() const override { return auto_exposure; }
  std::shared_ptr<uvc::UVCCameraExtendController> GetUVCExtCamera() const override { return ext; }
  void CancelPresetSceneSelection() override { ++cancels; }

  // The serial names the folder and file of the stored curve. The display name matters only as the
  // old folder name from which a curve file is moved.
  QString serial = "VY2A000001";
  QString display = "Veyra 2";
  // It shows up inverted in the record: true gives a manual byte of 0, false gives 1.
  bool auto_exposure = true;
  std::shared_ptr<uvc::UVCCameraExtendController> ext;
  // Counts the user edits that left the preset scene; tests compare it to tell edits from loads
  // and presets.
  int cancels = 0;
};

// One curve record as the camera received it.
struct SentCurve {
  std::vector<uint16_t> values;
  // Both flags stay at -1 until the last packet of a record arrives, since only that packet
  // carries them.
  int enable = -1;
  int manual = -1;
};

// Each test gets a fresh bus, kernel, device and manager, but the home folder is shared by the
// whole process, so SetUp must clear what an earlier test stored.
class SplineManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    bus_ = std::make_shared<sim::SimBus>();
    kernel_ = std::make_shared<sim::SimKernel>(bus_);
    // The seam has to be in place before the camera list is read and the controller is built; the
    // check for exactly one camera then counts the simulated device alone.
    iokit::SetKernelSeam(iokit::MakeSimulatedKernelSeam(kernel_));
    sim_ = std::make_shared<sim::SimCamera>();
    bus_->Attach(sim_);
    std::vector<UVCCameraInfo> list;
    bool has_virtual = false;
    uvc::GetUVCCameraList(list, has_virtual);
    ASSERT_EQ(list.size(), 1u);
    camera_.ext = std::make_shared<uvc::UVCCameraExtendController>(list[0]);
    // The lambda reads active_ at each call, so a test switches or removes the active camera by
    // assigning that member, without installing a new source.
    SplineManager::SetActiveCameraSource([this]() -> Rureva::CurveCamera* { return active_; });
    QDir(Product()).removeRecursively();
    // mkstemp replaces the X characters in place and creates the file, which reserves a unique
    // name. The descriptor is closed because the logger opens the file by name.
    char path[] = "/tmp/spline-manager-log-XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    log_path_ = path;
    crv::LLog::Instance().DupLogToFile(log_path_, false);
    manager_ = std::make_unique<SplineManager>();
    // Edits arrive in view pixels and are divided by this size: (60, 40) becomes (60 / 200, 40 /
    // 100) = (0.3, 0.4). All pixel values in the tests below rely on 200 by 100 unless they set
    // another size.
    manager_->updateCoordinateAxisSize(200, 100);
    sim_->ClearTranscript();
  }
  // The order follows the dependencies: the manager goes while its source and camera still exist,
  // the source is cleared because its lambda holds this fixture, and the controller is released
  // before the kernel seam under it. The logger is pointed elsewhere before its file is deleted.
  void TearDown() override {
    manager_.reset();
    SplineManager::SetActiveCameraSource(nullptr);
    camera_.ext.reset();
    iokit::SetKernelSeam(nullptr);
    crv::LLog::Instance().DupLogToFile("/dev/null", false);
    std::remove(log_path_.c_str());
  }

  static QString Product() { return PathHelper::GetDocumentsLocation() + "/Corvana/Rozeza-devared"; }
  // The serial is both the folder and the file prefix, as in VY2A000001/VY2A000001_curve.json. The
  // path is spelled out here rather than taken from PathHelper, so a changed layout makes tests
  // fail.
  QString CurveFile(const QString& sn) const { return Product() + "/" + sn + "/" + sn + "_curve.json"; }

  std::string Log() const {
    std::ifstream in(log_path_);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  // Reopening the log with false starts it empty, so later searches and counts see only messages
  // written after this call.
  void ClearLog() { crv::LLog::Instance().DupLogToFile(log_path_, false); }

  // Curve records decoded from the packets of the vendor curve selector.
  std::vector<SentCurve> SentCurves() const {
    std::vector<SentCurve> out;
    // Collects one record over several packets and is reset after the last one. Sent in order, a
    // full record takes three packets, starting at entries 0, 126 and 252 and holding 126, 126 and
    // 4 values.
    SentCurve current;
    for (const auto& t : sim_->Transcript()) {
      // Refused packets have a nonzero result and are skipped, so a record counts only when its
      // last packet was accepted.
      if (t.unit != sim::Unit::kXu1 || t.selector != 16 || t.request != sim::kSetCur || t.result != 0) continue;
      const auto& b = t.data;
      const size_t first = b[0];
      // The bytes 2 and 0 after the start index mean that more packets follow. In the last packet
      // the same two bytes are the enable and manual flags.
      const bool more = b[1] == 2 && b[2] == 0;
      const size_t count = more ? 126 : 256 - first;
      current.values.resize(first + count);
      // Values are 16-bit with the low byte first, starting at byte 3: 0xFF followed by 0x03 gives
      // 255 + 768 = 1023.
      for (size_t i = 0; i < count; ++i) current.values[first + i] = uint16_t(b[3 + 2 * i] | (b[4 + 2 * i] << 8));
      if (!more) {
        current.enable = b[1];
        current.manual = b[2];
        out.push_back(current);
        current = SentCurve();
      }
    }
    return out;
  }

  // The id is a dummy, and the curves written here load all the same, so loading does not depend
  // on it. A failed assertion leaves only this helper, not the calling test.
  static void WriteCurveFile(const QString& path, const QJsonArray& points) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QJsonObject root;
    root.insert("id", "x");
    root.insert("curve_info", points);
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QJsonDocument(root).toJson());
  }
  // The colon is part of the key names "x:" and "y:" in the stored format. The y axis runs
  // downwards: y = 1 is level zero and y = 0 is the full level.
  static QJsonArray Points(std::initializer_list<std::pair<double, double>> pts) {
    QJsonArray a;
    for (const auto& p : pts) a.append(QJsonObject{{"x:", p.first}, {"y:", p.second}});
    return a;
  }
  // A missing or unparsable file gives an empty object, so callers see an empty array or string
  // and fail on their own size or value checks.
  static QJsonObject ReadJson(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return QJsonObject();
    return QJsonDocument::fromJson(f.readAll()).object();
  }
  // Copies the coordinates instead of the pointers, so a snapshot taken before an edit stays
  // comparable after the manager has moved or replaced its points.
  std::vector<std::pair<float, float>> ControlXY() const {
    std::vector<std::pair<float, float>> out;
    for (const ControlPoint* p : manager_->getControlPoint()) out.emplace_back(p->x(), p->y());
    return out;
  }
  // Runs the event loop until `done` holds, at most a generous while.
  template <typename F>
  static bool WaitFor(F done) {
    // The drag timer and calls queued from another thread run only while events are processed, so
    // waiting has to pump the loop. The limit is ten seconds, and the condition is tested once
    // more at the end so that a late success still counts.
    QDeadlineTimer deadline(10000);
    while (!done() && !deadline.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return done();
  }
  // The identity maps entry e to 4e, so entry 254 holds 1016, while the last entry is the full
  // level 1023 and not 1020. The size is asserted first because the loop indexes without a check.
  static void ExpectIdentityRecord(const SentCurve& c) {
    ASSERT_EQ(c.values.size(), 256u);
    for (int e = 0; e < 255; ++e) EXPECT_EQ(c.values[e], e * 4) << e;
    EXPECT_EQ(c.values[255], 1023);
  }

  std::shared_ptr<sim::SimBus> bus_;
  std::shared_ptr<sim::SimKernel> kernel_;
  std::shared_ptr<sim::SimCamera> sim_;
  FakeCurveCamera camera_;
  Rureva::CurveCamera* active_ = &camera_;
  std::unique_ptr<SplineManager> manager_;
  std::string log_path_;
};

TEST_F(SplineManagerTest, CameraWithoutFileGetsTheIdentityAndNoFile) {
  camera_.auto_exposure = false;
  int changes = 0;
  QObject::connect(manager_.get(), &SplineManager::pointChanged, [&] { ++changes; });
  // The flag passed in contradicts the camera's own state on purpose, so that the manual byte
  // shows which of the two was used.
  manager_->InitSpline(true);
  EXPECT_EQ(changes, 1);
  const auto sent = SentCurves();
  ASSERT_EQ(sent.size(), 1u);
  ExpectIdentityRecord(sent[0]);
  EXPECT_EQ(sent[0].enable, 1);
  EXPECT_EQ(sent[0].manual, 1);  // auto exposure is off: the flag passed in is not used
  EXPECT_FALSE(QFile::exists(CurveFile(camera_.serial)));
  EXPECT_NE(Log().find("open curve file failed!"), std::string::npos);

  ASSERT_EQ(manager_->getControlPoint().size(), 2);
  EXPECT_EQ(manager_->getControlPoint()[0]->size(), 6);
  EXPECT_EQ(manager_->getControlPoint()[0]->parent(), manager_.get());
  const auto line = manager_->getLinePoint();
  EXPECT_EQ(line.size(), 1024);
  // Samples may share an x or a y but must not turn back: x never falls, and y never rises, since
  // the identity runs from (0, 1) to (1, 0).
  for (int i = 1; i < line.size(); ++i) {
    EXPECT_GE(line[i]->x(), line[i - 1]->x());
    EXPECT_LE(line[i]->y(), line[i - 1]->y());
  }
  EXPECT_EQ(manager_->GetCurCurve(), (std::vector<std::string>{"0.000000", "1.000000", "1.000000", "0.000000"}));
}

TEST_F(SplineManagerTest, StoredCurvesLoadOrFallBackToTheIdentity) {
  const struct {
    const char* name;
    QByteArray file;
    size_t control_points;
    // False only skips the comparison; it does not demand a record that differs from the identity.
    bool identity_record;
    // Null means that the log is not looked at for this case.
    const char* log;
  } cases[] = {
      {"three points", QJsonDocument(QJsonObject{{"curve_info", Points({{0, 1}, {0.3, 0.5}, {1, 0}})}}).toJson(), 3,
       false, nullptr},
      {"one point", QJsonDocument(QJsonObject{{"curve_info", Points({{0.5, 0.5}})}}).toJson(), 2, true, nullptr},
      {"no array", R"({"curve_info": {"x:": 0}})", 2, true, nullptr},
      {"broken json", "{\"curve_info\": [", 2, true, "parse json failed! "},
      // End levels 1 and 0 take the identity whatever x the file gives them.
      {"shifted ends", QJsonDocument(QJsonObject{{"curve_info", Points({{0.2, 1}, {0.8, 0}})}}).toJson(), 2, true,
       nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    QDir().mkpath(QFileInfo(CurveFile(camera_.serial)).absolutePath());
    QFile f(CurveFile(camera_.serial));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(c.file);
    // Closing flushes the buffered bytes; without it the load below could see an empty or partial
    // file.
    f.close();
    ClearLog();
    sim_->ClearTranscript();
    manager_->InitSpline(true);
    EXPECT_EQ(static_cast<size_t>(manager_->getControlPoint().size()), c.control_points);
    const auto sent = SentCurves();
    ASSERT_EQ(sent.size(), 1u);
    if (c.identity_record) {
      ExpectIdentityRecord(sent[0]);
    }
    if (c.log) {
      EXPECT_NE(Log().find(c.log), std::string::npos);
    }
    // Loading never rewrites the file, not even a broken one.
    QFile again(CurveFile(camera_.serial));
    ASSERT_TRUE(again.open(QIODevice::ReadOnly));
    EXPECT_EQ(again.readAll(), c.file);
  }
}

TEST_F(SplineManagerTest, ThreePointCurveBecomesAMonotonicRecordEndingAtFullLevel) {
  // Entry i of the record stands for x = i / 255. The inner point's x of 0.3 gives 76.5, hence
  // entry 76 below, and its y of 0.5 gives (1 - 0.5) * 1023, about 511.
  WriteCurveFile(CurveFile(camera_.serial), Points({{0, 1}, {0.3, 0.5}, {1, 0}}));
  manager_->InitSpline(false);
  const auto c = manager_->getControlPoint();
  ASSERT_EQ(c.size(), 3);
  EXPECT_FLOAT_EQ(c[1]->x(), 0.3f);
  EXPECT_EQ(c[1]->size(), 6);
  const auto sent = SentCurves();
  ASSERT_EQ(sent.size(), 1u);
  const auto& v = sent[0].values;
  ASSERT_EQ(v.size(), 256u);
  EXPECT_EQ(v[0], 0);
  EXPECT_EQ(v[255], 1023);
  for (size_t i = 1; i < v.size(); ++i) EXPECT_GE(v[i], v[i - 1]) << i;
  // The curve passes (0.3, 0.5): the first segment ends near half level.
  EXPECT_NEAR(v[76], 511, 12);
  // The fake camera still has auto exposure on, so the manual byte is 0 although InitSpline was
  // given false.
  EXPECT_EQ(sent[0].manual, 0);
}

TEST_F(SplineManagerTest, RefusedEditsLogAndChangeNothing) {
  manager_->InitSpline(true);
  manager_->addControlPoint(100, 50);  // (0.5, 0.5), inner point 1
  ASSERT_EQ(manager_->getControlPoint().size(), 3);
  // A point added by an edit has size 5, while points loaded from a file and the default end
  // points have size 6.
  EXPECT_EQ(manager_->getControlPoint()[1]->size(), 5);
  const auto before = ControlXY();
  ClearLog();
  sim_->ClearTranscript();
  // The successful add above has already counted once, so the check is against this value and not
  // against zero.
  const int cancels = camera_.cancels;

  // The end points, here indexes 0 and 2, cannot be deleted. Index 3 is one past the end, and the
  // last two calls land 0.005 from an existing point in both coordinates.
  manager_->delControlPoint(0);
  manager_->delControlPoint(-1);
  manager_->delControlPoint(2);  // the last point
  manager_->controlPointMoved(3, 10, 10);
  manager_->controlPointMoved(-1, 10, 10);
  manager_->addControlPoint(101, 50.5f);  // within 0.01 of point 1 in both coordinates
  manager_->addControlPoint(1, 99.5f);    // within 0.01 of the first point

  EXPECT_EQ(ControlXY(), before);
  EXPECT_TRUE(SentCurves().empty());
  EXPECT_EQ(camera_.cancels, cancels);
  const std::string log = Log();
  size_t n = 0;
  // Counts the occurrences by restarting the search one character past each hit. Each of the seven
  // refused calls must log exactly once.
  for (size_t at = log.find("assert failed!"); at != std::string::npos; at = log.find("assert failed!", at + 1)) ++n;
  EXPECT_EQ(n, 7u);
  EXPECT_NE(log.find("del point: -1"), std::string::npos);
}

TEST_F(SplineManagerTest, EditsWaitForTheViewSize) {
  manager_->InitSpline(true);
  // One zero dimension is enough to refuse an edit, since both serve as divisors. The loaded
  // points are unaffected because they are kept in normalised form.
  const std::pair<int, int> sizes[] = {{0, 0}, {200, 0}, {0, 100}};
  for (const auto& size : sizes) {
    SCOPED_TRACE(size.first);
    manager_->updateCoordinateAxisSize(size.first, size.second);
    const auto before = ControlXY();
    sim_->ClearTranscript();
    manager_->addControlPoint(100, 50);
    manager_->controlPointMoved(0, 10, 10);
    EXPECT_EQ(ControlXY(), before);
    EXPECT_TRUE(SentCurves().empty());
    EXPECT_FALSE(QFile::exists(CurveFile(camera_.serial)));
  }
}

// A neighbour refuses a new point only when both coordinates are near it.
TEST_F(SplineManagerTest, NewPointsNearANeighbourInOneCoordinateAreTaken) {
  manager_->InitSpline(true);
  manager_->addControlPoint(100, 50);     // (0.5, 0.5)
  // Here y differs from point 1 by only 0.005 but x by 0.25, so the point is accepted. The next
  // one has the reverse: 0.0025 in x and 0.3 in y. The expected list also shows that points are
  // inserted in x order, not in the order of the calls.
  manager_->addControlPoint(150, 50.5f);  // y near point 1, x far
  manager_->addControlPoint(100.5f, 80);  // x near point 1, y far
  EXPECT_EQ(ControlXY(), (std::vector<std::pair<float, float>>{
                             {0, 1}, {0.5f, 0.5f}, {0.5025f, 0.8f}, {0.75f, 0.505f}, {1, 0}}));
}

// An absent key reads as 0 and the file stays valid. A key that is present with text or null makes
// the whole file count as damaged, as the damaged-file test below shows.
TEST_F(SplineManagerTest, CoordinatesMissingFromTheFileReadAsZero) {
  WriteCurveFile(CurveFile(camera_.serial),
                 QJsonArray{QJsonObject{{"y:", 1}}, QJsonObject{{"x:", 0.5}}, QJsonObject{{"x:", 1}, {"y:", 0}}});
  manager_->InitSpline(true);
  EXPECT_EQ(ControlXY(), (std::vector<std::pair<float, float>>{{0, 1}, {0.5f, 0}, {1, 0}}));
}

// Two points are a curve of their own: kept as they are, not replaced by the defaults.
TEST_F(SplineManagerTest, TwoPointCurvesAreKeptAsTheyAre) {
  // Coordinates pass through float on their way to the manager's points, so the expected doubles
  // are widened floats; a plain 0.9 would not compare equal.
  const std::vector<QPointF> two = {QPointF(0, static_cast<double>(0.9f)), QPointF(1, static_cast<double>(0.1f))};
  WriteCurveFile(CurveFile(camera_.serial), Points({{0, 0.9}, {1, 0.1}}));
  EXPECT_EQ(SplineManager::GetCurrentCurve(&camera_), two);
  manager_->InitSpline(true);
  manager_->SetPresetScenceCurve({QPointF(0, 0.8), QPointF(1, 0.2)});
  EXPECT_EQ(ControlXY(), (std::vector<std::pair<float, float>>{{0, 0.8f}, {1, 0.2f}}));
  const auto sent = SentCurves();
  ASSERT_EQ(sent.size(), 2u);
  // The product is about 204.6 and the expected value is 204, so the level is cut down and not
  // rounded.
  EXPECT_EQ(sent[1].values[0], 204);  // (1 - 0.8) * 1023
}

TEST_F(SplineManagerTest, AddAndDeleteSendAtOnceAndStoreTheFile) {
  manager_->InitSpline(true);
  sim_->ClearTranscript();
  manager_->addControlPoint(60, 40);  // (0.3, 0.4)
  // No events have been processed since the edit, so this record was sent by the call itself and
  // not by the timer that serves drags.
  EXPECT_EQ(SentCurves().size(), 1u);
  EXPECT_EQ(camera_.cancels, 1);
  QJsonArray stored = ReadJson(CurveFile(camera_.serial)).value("curve_info").toArray();
  ASSERT_EQ(stored.size(), 3);
  EXPECT_DOUBLE_EQ(stored[1].toObject().value("x:").toDouble(), static_cast<double>(0.3f));
  EXPECT_DOUBLE_EQ(stored[1].toObject().value("y:").toDouble(), static_cast<double>(0.4f));

  manager_->delControlPoint(1);
  const auto sent = SentCurves();
  ASSERT_EQ(sent.size(), 2u);
  // Only the two end points are left, at (0, 1) and (1, 0), which is the identity curve again.
  ExpectIdentityRecord(sent[1]);
  EXPECT_EQ(camera_.cancels, 2);
  stored = ReadJson(CurveFile(camera_.serial)).value("curve_info").toArray();
  EXPECT_EQ(stored.size(), 2);
}

// Deleting an inner point leaves the curve of the remaining points: the
// record sent and the line shown are those of loading these points afresh
// (the end segments, which decide the spline's outer points, are the same).
TEST_F(SplineManagerTest, DeletingAPointLeavesTheCurveOfTheRemainingPoints) {
  auto line = [this] {
    std::vector<std::pair<float, float>> out;
    for (const ControlPoint* p : manager_->getLinePoint()) out.emplace_back(p->x(), p->y());
    return out;
  };
  WriteCurveFile(CurveFile(camera_.serial), Points({{0, 1}, {0.2, 0.7}, {0.4, 0.5}, {0.7, 0.3}, {1, 0}}));
  manager_->InitSpline(true);
  ASSERT_EQ(manager_->getControlPoint().size(), 5);
  sim_->ClearTranscript();
  ClearLog();
  manager_->delControlPoint(2);
  // The level mark and the text have to be found in the same line, so the log is searched line by
  // line and not as a whole.
  std::istringstream lines(Log());
  bool info_line = false;
  for (std::string l; std::getline(lines, l);) {
    info_line |= l.find(" I ") != std::string::npos && l.find("del point: 2") != std::string::npos;
  }
  EXPECT_TRUE(info_line) << "the deletion is logged at info level";
  const auto deleted = SentCurves();
  ASSERT_EQ(deleted.size(), 1u);
  // The line is copied now because the load below replaces the points it is read from.
  const auto deleted_line = line();

  WriteCurveFile(CurveFile(camera_.serial), Points({{0, 1}, {0.2, 0.7}, {0.7, 0.3}, {1, 0}}));
  sim_->ClearTranscript();
  manager_->InitSpline(true);
  const auto loaded = SentCurves();
  ASSERT_EQ(loaded.size(), 1u);
  // Exact equality is intended: both ways must build the curve from the same four points, so
  // nothing of the deleted point may linger in the spline.
  EXPECT_EQ(deleted[0].values, loaded[0].values);
  EXPECT_EQ(deleted_line, line());
  // The curve still passes (0.2, 0.7): about 30 % of the full level at input 51.
  EXPECT_NEAR(loaded[0].values[51], 0.3 * 1023, 12);
}

TEST_F(SplineManagerTest, DragSendsTheLastPositionThroughTheTimer) {
  manager_->InitSpline(true);
  manager_->addControlPoint(100, 50);
  sim_->ClearTranscript();
  // End points move only vertically.
  manager_->controlPointMoved(0, 150, 10);
  // The drag went to pixel (150, 10). The x of 0.75 is dropped and only y = 10 / 100 = 0.1 is
  // taken, which keeps the curve spanning the full input range.
  EXPECT_FLOAT_EQ(manager_->getControlPoint()[0]->x(), 0.0f);
  EXPECT_FLOAT_EQ(manager_->getControlPoint()[0]->y(), 0.1f);
  manager_->controlPointMoved(1, 80, 60);
  manager_->controlPointMoved(1, 90, 70);
  EXPECT_TRUE(SentCurves().empty());  // a drag waits for the timer
  EXPECT_EQ(ControlXY()[1], std::make_pair(0.45f, 0.7f));
  // The file follows every move.
  const QJsonArray stored = ReadJson(CurveFile(camera_.serial)).value("curve_info").toArray();
  EXPECT_DOUBLE_EQ(stored[1].toObject().value("x:").toDouble(), static_cast<double>(0.45f));
  // One add and three moves make four edits; each move counts, even though the moves share one
  // send.
  EXPECT_EQ(camera_.cancels, 4);

  ASSERT_TRUE(WaitFor([&] { return !SentCurves().empty(); }));
  // The timer stops one tick after its send, having sent nothing more.
  auto* timer = manager_->findChild<QTimer*>();
  ASSERT_NE(timer, nullptr);
  ASSERT_TRUE(WaitFor([&] { return !timer->isActive(); }));
  const auto after_drag = SentCurves();
  ASSERT_EQ(after_drag.size(), 1u);
  sim_->ClearTranscript();
  // Sends the current points directly, giving a reference record. Equality with the timer's record
  // shows that the drag ended on its last position and not on an earlier one.
  manager_->SetCurveToCamera();
  ASSERT_EQ(SentCurves().size(), 1u);
  EXPECT_EQ(after_drag[0].values, SentCurves()[0].values);
}

TEST_F(SplineManagerTest, ResetsWriteTheTwoDefaultPoints) {
  // Before any camera was loaded a reset does nothing.
  manager_->resetControlPoint();
  EXPECT_TRUE(SentCurves().empty());
  EXPECT_FALSE(QFile::exists(CurveFile(camera_.serial)));

  WriteCurveFile(CurveFile(camera_.serial), Points({{0, 1}, {0.3, 0.5}, {1, 0}}));
  manager_->InitSpline(true);
  sim_->ClearTranscript();
  manager_->resetControlPoint();
  ASSERT_EQ(SentCurves().size(), 1u);
  ExpectIdentityRecord(SentCurves()[0]);
  const QJsonObject root = ReadJson(CurveFile(camera_.serial));
  EXPECT_EQ(root.value("id").toString(), camera_.serial);
  EXPECT_EQ(root.value("curve_info").toArray(), Points({{0, 1}, {1, 0}}));

  // Another camera's reset writes only its file.
  manager_->addControlPoint(60, 40);
  manager_->ResetControlCurve("OTHER1");
  // The editor still shows the active camera's three points, so resetting by serial touched the
  // other camera's file alone.
  EXPECT_EQ(manager_->getControlPoint().size(), 3);
  EXPECT_EQ(ReadJson(CurveFile("OTHER1")).value("curve_info").toArray(), Points({{0, 1}, {1, 0}}));
  EXPECT_EQ(ReadJson(CurveFile("OTHER1")).value("id").toString(), "OTHER1");
}

TEST_F(SplineManagerTest, PresetCurveReplacesTheStoredCurve) {
  manager_->InitSpline(true);
  sim_->ClearTranscript();
  manager_->SetPresetScenceCurve({QPointF(0, 1), QPointF(0.5, 0.2), QPointF(1, 0)});
  EXPECT_EQ(manager_->getControlPoint().size(), 3);
  EXPECT_EQ(SentCurves().size(), 1u);
  // Applying a preset is not a user edit. If it cancelled the selection, choosing a scene would
  // deselect that same scene.
  EXPECT_EQ(camera_.cancels, 0);
  EXPECT_EQ(SplineManager::GetCurrentCurve(&camera_).size(), 3u);
  // One point is no curve, so the default pair takes its place in the editor and in the file.
  manager_->SetPresetScenceCurve({QPointF(0.5, 0.5)});
  EXPECT_EQ(manager_->getControlPoint().size(), 2);
  EXPECT_EQ(SplineManager::GetCurrentCurve(&camera_), (std::vector<QPointF>{QPointF(0, 1), QPointF(1, 0)}));
}

TEST_F(SplineManagerTest, NothingHappensWithoutACameraOrExtensionUnit) {
  active_ = nullptr;
  manager_->InitSpline(true);
  manager_->SetPresetScenceCurve({QPointF(0, 1), QPointF(1, 0)});
  EXPECT_TRUE(manager_->getControlPoint().isEmpty());
  EXPECT_TRUE(SplineManager::GetCurrentCurve(nullptr).empty());
  active_ = &camera_;
  // This copy keeps the controller alive while the camera pretends to have no extension unit, so
  // the same one can be put back.
  const auto ext = camera_.ext;
  camera_.ext.reset();
  manager_->InitSpline(true);
  EXPECT_TRUE(manager_->getControlPoint().isEmpty());
  camera_.ext = ext;
  EXPECT_TRUE(SentCurves().empty());
}

TEST_F(SplineManagerTest, RefusedCurveIsLoggedAndTheEditorKeepsItsPoints) {
  manager_->InitSpline(true);
  // The fault makes the device refuse a write to the curve selector. The second add below succeeds
  // without removing it, so it affects only the first attempt.
  sim::Fault fault;
  fault.unit = static_cast<int>(sim::Unit::kXu1);
  fault.selector = 16;
  fault.request = sim::kSetCur;
  sim_->InjectFault(fault);
  ClearLog();
  manager_->addControlPoint(60, 40);
  EXPECT_NE(Log().find("failed to set curve data!"), std::string::npos);
  EXPECT_EQ(manager_->getControlPoint().size(), 3);
  // The next edit sends again.
  sim_->ClearTranscript();
  manager_->addControlPoint(140, 80);
  EXPECT_EQ(SentCurves().size(), 1u);
}

TEST_F(SplineManagerTest, OldCurveFileMovesFromTheDisplayNameFolder) {
  const QString old_file = CurveFile(camera_.display);
  WriteCurveFile(old_file, Points({{0, 1}, {0.4, 0.4}, {1, 0}}));
  // Reading the curve is what triggers the move: the file leaves the display-name folder first and
  // is then read from the serial's folder.
  EXPECT_EQ(SplineManager::GetCurrentCurve(&camera_).size(), 3u);
  EXPECT_FALSE(QFile::exists(old_file));
  EXPECT_TRUE(QFile::exists(CurveFile(camera_.serial)));
  EXPECT_EQ(SplineManager::GetCurrentCurve(&camera_).size(), 3u);

  // An existing target is never replaced.
  WriteCurveFile(old_file, Points({{0, 1}, {0.2, 0.2}, {0.6, 0.1}, {1, 0}}));
  // The old file now has four points, so a result of three proves that the serial's file was read
  // and not overwritten.
  EXPECT_EQ(SplineManager::GetCurrentCurve(&camera_).size(), 3u);
  EXPECT_TRUE(QFile::exists(old_file));
}

TEST_F(SplineManagerTest, HostileSerialNumbersStayInsideTheProductFolder) {
  camera_.serial = "../../escape";
  // The display name is used for a path too, when an old file is looked for, so it gets the same
  // treatment as the serial.
  camera_.display = "../..";
  manager_->InitSpline(true);
  manager_->resetControlPoint();
  // canonicalPath is empty for a folder that does not exist, so it is asked only after the reset
  // has written a file below it.
  const QString root = QDir(Product()).canonicalPath();
  EXPECT_FALSE(QFile::exists(PathHelper::GetDocumentsLocation() + "/escape_curve.json"));
  EXPECT_FALSE(QFile::exists(root + "/../escape_curve.json"));
  EXPECT_TRUE(QDir::cleanPath(PathHelper::GetCurveConfigFile(camera_.serial)).startsWith(root + "/"));
  EXPECT_TRUE(QFile::exists(PathHelper::GetCurveConfigFile(camera_.serial)));
}

TEST_F(SplineManagerTest, FileIsReplacedByRenameNotRewrittenInPlace) {
  manager_->InitSpline(true);
  manager_->addControlPoint(60, 40);
  const QString path = CurveFile(camera_.serial);
  // A hard link shares the old file's data. Writing in place would change what the link shows,
  // while a rename leaves the link with the old content.
  const QString link = QFileInfo(path).absolutePath() + "/hardlink";
  ASSERT_EQ(::link(path.toLocal8Bit().constData(), link.toLocal8Bit().constData()), 0);
  QFile before(link);
  ASSERT_TRUE(before.open(QIODevice::ReadOnly));
  const QByteArray old_content = before.readAll();
  before.close();
  manager_->delControlPoint(1);
  // The old file (still reachable through the link) was never touched: the
  // new content went into a new file renamed over the path.
  QFile after(link);
  ASSERT_TRUE(after.open(QIODevice::ReadOnly));
  EXPECT_EQ(after.readAll(), old_content);
  EXPECT_EQ(ReadJson(path).value("curve_info").toArray().size(), 2);
  QStringList names = QDir(QFileInfo(path).absolutePath()).entryList(QDir::Files);
  names.sort();
  // The exact list also shows that saving left no temporary file in the folder.
  EXPECT_EQ(names, (QStringList{"VY2A000001_curve.json", "hardlink"}));
  QFile::remove(link);
}

TEST_F(SplineManagerTest, LoadFromAnotherThreadRunsOnTheManagersThread) {
  // The worker has finished before the first check, yet nothing is loaded: the call was only
  // queued for the manager's thread and runs once WaitFor processes events there.
  std::thread worker([&] { manager_->InitSpline(true); });
  worker.join();
  EXPECT_TRUE(manager_->getControlPoint().isEmpty());
  ASSERT_TRUE(WaitFor([&] { return manager_->getControlPoint().size() == 2; }));
  EXPECT_EQ(SentCurves().size(), 1u);
}

TEST_F(SplineManagerTest, DamagedCurveFileIsKeptAsideAndTheDefaultCurveIsSent) {
  const struct {
    const char* name;
    QByteArray file;
  } cases[] = {
      {"x far outside", R"({"curve_info":[{"x:":0,"y:":0.9},{"x:":1e9,"y:":0.1}]})"},
      {"negative y", R"({"curve_info":[{"x:":0,"y:":1},{"x:":0.5,"y:":-0.5},{"x:":1,"y:":0}]})"},
      {"x as text", R"({"curve_info":[{"x:":0,"y:":1},{"x:":"0.5","y:":0.5},{"x:":1,"y:":0}]})"},
      {"y as null", R"({"curve_info":[{"x:":0,"y:":null},{"x:":1,"y:":0}]})"},
      {"point not an object", R"({"curve_info":[{"x:":0,"y:":1},7,{"x:":1,"y:":0}]})"},
      {"x just past the end", R"({"curve_info":[{"x:":0,"y:":1},{"x:":1.001,"y:":0}]})"},
  };
  const QString path = CurveFile(camera_.serial);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The file set aside by the previous case would otherwise still be there, and the checks below
    // could match the wrong one.
    QFile::remove(path + ".damaged");
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(c.file);
    f.close();
    ClearLog();
    sim_->ClearTranscript();
    {
      // The inner block ends the guard right after the load, so the checks that follow are not
      // timed.
      veyra_test::HangGuard guard(veyra_test::EndHungTest);
      manager_->InitSpline(true);
    }
    EXPECT_EQ(ControlXY(), (std::vector<std::pair<float, float>>{{0, 1}, {1, 0}}));
    const auto sent = SentCurves();
    ASSERT_EQ(sent.size(), 1u);
    ExpectIdentityRecord(sent[0]);
    // The damaged file is kept, unchanged, beside the path it came from.
    EXPECT_FALSE(QFile::exists(path));
    QFile aside(path + ".damaged");
    ASSERT_TRUE(aside.open(QIODevice::ReadOnly));
    // The content is compared byte for byte, so the user's data can still be recovered by hand.
    EXPECT_EQ(aside.readAll(), c.file);
    EXPECT_NE(Log().find("is damaged"), std::string::npos);
    EXPECT_NE(Log().find(".damaged"), std::string::npos);
  }
  // The camera's start-up path (preset scenes) reads the same way.
  WriteCurveFile(path, Points({{0, 1}, {2, 0.5}, {1, 0}}));
  // The middle point's x of 2 discards the whole file, so no points are read and the identity pair
  // is returned.
  EXPECT_EQ(SplineManager::GetCurrentCurve(&camera_), (std::vector<QPointF>{QPointF(0, 1), QPointF(1, 0)}));
  EXPECT_FALSE(QFile::exists(path));
  EXPECT_TRUE(QFile::exists(path + ".damaged"));
}

TEST_F(SplineManagerTest, PresetCurveOutsideTheRangeGivesTheDefaultCurve) {
  manager_->InitSpline(true);
  sim_->ClearTranscript();
  ClearLog();
  {
    veyra_test::HangGuard guard(veyra_test::EndHungTest);
    // The first point is in range, yet it is not kept: one bad point rejects the whole list.
    manager_->SetPresetScenceCurve({QPointF(0, 0.9), QPointF(1e9, 0.1)});
  }
  EXPECT_EQ(ControlXY(), (std::vector<std::pair<float, float>>{{0, 1}, {1, 0}}));
  const auto sent = SentCurves();
  ASSERT_EQ(sent.size(), 1u);
  ExpectIdentityRecord(sent[0]);
  EXPECT_NE(Log().find("outside the curve's range"), std::string::npos);
  // The stored curve becomes the default one, not the refused points.
  EXPECT_EQ(ReadJson(CurveFile(camera_.serial)).value("curve_info").toArray(), Points({{0, 1}, {1, 0}}));
}

TEST_F(SplineManagerTest, SamplingStaysBoundedWhateverPointsItGets) {
  manager_->InitSpline(true);
  manager_->addControlPoint(100, 50);
  ASSERT_EQ(manager_->getControlPoint().size(), 3);
  // The view never sends such a drag, but nothing stops a caller from it.
  manager_->controlPointMoved(1, 1e11f, 50);
  sim_->ClearTranscript();
  {
    veyra_test::HangGuard guard(veyra_test::EndHungTest);
    // Called directly so that sampling runs inside the guard, without waiting for the drag timer.
    // The moved point sits at x = 1e11 / 200 = 5e8, so work proportional to that distance would
    // practically never end.
    manager_->SetCurveToCamera();
  }
  const auto sent = SentCurves();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].values.size(), 256u);
  for (uint16_t v : sent[0].values) EXPECT_LE(v, 1023);
}

TEST_F(SplineManagerTest, CurveFileThatIsNoRegularFileIsNotRead) {
  const QString path = CurveFile(camera_.serial);
  QDir().mkpath(QFileInfo(path).absolutePath());
  // This is a valid three-point curve. Had the link to it been followed, three points would be
  // loaded instead of the default two.
  const QString good = QFileInfo(path).absolutePath() + "/elsewhere.json";
  WriteCurveFile(good, Points({{0, 1}, {0.3, 0.5}, {1, 0}}));
  const struct {
    const char* name;
    // Creates the odd file at the curve path and tells whether that worked; the loop removes the
    // previous case's file first.
    std::function<bool()> make;
    const char* log;
  } cases[] = {
      {"fifo", [&] { return ::mkfifo(QFile::encodeName(path).constData(), 0600) == 0; }, "not a regular file"},
      {"link to a curve", [&] { return QFile::link(good, path); }, "not a regular file"},
      {"link to a device", [&] { return QFile::link("/dev/zero", path); }, "not a regular file"},
      {"oversized", [&] {
         // One byte more than 1 MiB, the smallest size that must be refused here. resize sets the
         // length without writing content.
         QFile f(path);
         return f.open(QIODevice::WriteOnly) && f.resize(1024 * 1024 + 1);
       }, "file too large"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    QFile::remove(path);
    ASSERT_TRUE(c.make());
    ClearLog();
    sim_->ClearTranscript();
    {
      // Opening a fifo for reading normally blocks until a writer appears. The callback is there
      // to release such a reader, so that a blocked load is reported through fired().
      veyra_test::HangGuard guard([&] { veyra_test::ReleaseFifoReader(QFile::encodeName(path).toStdString()); });
      manager_->InitSpline(true);
      EXPECT_FALSE(guard.fired()) << "loading blocked on the file";
    }
    EXPECT_EQ(ControlXY(), (std::vector<std::pair<float, float>>{{0, 1}, {1, 0}}));
    ASSERT_EQ(SentCurves().size(), 1u);
    ExpectIdentityRecord(SentCurves()[0]);
    EXPECT_NE(Log().find(std::string("open curve file failed! ") + c.log), std::string::npos) << Log();
    // Only damaged content is moved aside.
    EXPECT_FALSE(QFile::exists(path + ".damaged"));
  }
  QFile::remove(path);
}

}  // namespace

// The line points and the record that the numpy model computes for a curve.
struct CurveModel {
  std::vector<std::pair<float, float>> line;
  std::vector<uint16_t> values;
  // Stays false when the script cannot be started or does not print exactly 256 values, so tests
  // can tell a broken model from a wrong curve.
  bool ok = false;
};

// Runs the Python script in a shell, passes the points as JSON on its standard input and parses
// the JSON it prints. A script that fails yields no values, which leaves ok false.
CurveModel ModelCurve(const std::vector<std::pair<float, float>>& points) {
  QJsonArray pts;
  for (const auto& p : points) pts.append(QJsonArray{double(p.first), double(p.second)});
  const QByteArray input = QJsonDocument(QJsonObject{{"points", pts}}).toJson(QJsonDocument::Compact);
  // The quotes around EOF stop the shell from expanding anything in the input, and compact JSON is
  // a single line, so it cannot contain the end marker.
  const std::string command = std::string(SPLINE_TEST_PYTHON) + " " + SPLINE_TEST_ORACLE + " <<'EOF'\n" +
                              input.toStdString() + "\nEOF";
  CurveModel model;
  // pclose as the deleter reaps the child on each way out. It is not called for a null pointer, so
  // a failed popen simply returns the empty model.
  std::unique_ptr<FILE, decltype(&pclose)> pipe(popen(command.c_str(), "r"), &pclose);
  if (!pipe) return model;
  QByteArray out;
  char buffer[4096];
  size_t got = 0;
  while ((got = fread(buffer, 1, sizeof buffer, pipe.get())) > 0) out.append(buffer, static_cast<qsizetype>(got));
  const QJsonObject root = QJsonDocument::fromJson(out).object();
  for (const auto& p : root.value("line").toArray()) {
    const QJsonArray xy = p.toArray();
    // Narrowed to float because the manager's points are floats; only then can the two be compared
    // for equality.
    model.line.emplace_back(static_cast<float>(xy[0].toDouble()), static_cast<float>(xy[1].toDouble()));
  }
  for (const auto& v : root.value("values").toArray()) model.values.push_back(static_cast<uint16_t>(v.toInt()));
  model.ok = model.values.size() == 256;
  return model;
}


// Compares two lists of line points and names the first one that differs.
::testing::AssertionResult SameLine(const std::vector<std::pair<float, float>>& got,
                                    const std::vector<std::pair<float, float>>& want) {
  // Equal sizes are needed before the loop, which indexes both lists with the same i.
  if (got.size() != want.size())
    return ::testing::AssertionFailure() << got.size() << " line points, the model has " << want.size();
  for (size_t i = 0; i < got.size(); ++i) {
    // No tolerance: the manager and the model must agree to the last bit of each float.
    if (got[i] != want[i])
      return ::testing::AssertionFailure() << "line point " << i << " is (" << got[i].first << ", " << got[i].second
                                           << "), the model has (" << want[i].first << ", " << want[i].second << ")";
  }
  return ::testing::AssertionSuccess();
}

TEST_F(SplineManagerTest, StoredCurvesMatchAnIndependentModelOfTheCurve) {
  const struct {
    const char* name;
    std::vector<std::pair<float, float>> points;
  } cases[] = {
      {"three points", {{0, 1}, {0.3f, 0.5f}, {1, 0}}},
      {"four points", {{0, 1}, {0.25f, 0.9f}, {0.6f, 0.2f}, {1, 0}}},
      // The spline overshoots the end level: clamped samples, then steps of one.
      {"overshoot", {{0, 1}, {0.2f, 0.95f}, {0.4f, 0.1f}, {1, 0.05f}}},
      {"raised ends", {{0, 0.8f}, {0.5f, 0.5f}, {1, 0.3f}}},
      // Between (0.3, 0.01) and (0.5, 0.02) the spline dips below the bottom:
      // repeated full levels stay, and the fall after them is capped at the end level.
      {"dip to full level", {{0, 1}, {0.2f, 0.5f}, {0.3f, 0.01f}, {0.5f, 0.02f}, {1, 0}}},
      // A last segment straight down at x = 1 draws samples lying on x = 1.
      {"vertical end", {{0, 1}, {1, 0.5f}, {1, 0}}},
      {"two points off the identity", {{0, 0.9f}, {1, 0.1f}}},
      // The end level lies below the line's highest level: the last values
      // are held at the line's level before the steps of one.
      {"end below the peak", {{0, 1}, {0.03f, 0.54f}, {0.55f, 0.6f}, {1, 0.1f}}},
      // 1024 / 599 parts leaves one line sample for each part.
      {"six hundred points", [] {
         std::vector<std::pair<float, float>> diagonal;
         for (int i = 0; i < 600; ++i) diagonal.emplace_back(i / 599.0f, 1 - i / 599.0f);
         return diagonal;
       }()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    QJsonArray file;
    // Widening a float to double is exact, so reading the file back gives the same float that the
    // model is given below.
    for (const auto& p : c.points) file.append(QJsonObject{{"x:", double(p.first)}, {"y:", double(p.second)}});
    WriteCurveFile(CurveFile(camera_.serial), file);
    sim_->ClearTranscript();
    manager_->InitSpline(true);
    const CurveModel model = ModelCurve(c.points);
    ASSERT_TRUE(model.ok);
    const auto sent = SentCurves();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].values, model.values);
    std::vector<std::pair<float, float>> line;
    for (const ControlPoint* p : manager_->getLinePoint()) line.emplace_back(p->x(), p->y());
    EXPECT_TRUE(SameLine(line, model.line));
  }
}

TEST_F(SplineManagerTest, DraggedInnerPointIsSentAsTheModelOfTheMovedCurve) {
  WriteCurveFile(CurveFile(camera_.serial), Points({{0, 1}, {0.3, 0.5}, {1, 0}}));
  manager_->InitSpline(true);
  sim_->ClearTranscript();
  // The pixels (120, 30) are (0.6, 0.3) in the 200 by 100 view. The drag is sent by the timer,
  // hence the wait before the record is read.
  manager_->controlPointMoved(1, 120, 30);  // (0.6, 0.3)
  ASSERT_TRUE(WaitFor([&] { return !SentCurves().empty(); }));
  // The end points did not move, so the extension points of the first
  // construction are those of the moved curve.
  const CurveModel model = ModelCurve({{0, 1}, {0.6f, 0.3f}, {1, 0}});
  ASSERT_TRUE(model.ok);
  EXPECT_EQ(SentCurves()[0].values, model.values);
  std::vector<std::pair<float, float>> line;
  for (const ControlPoint* p : manager_->getLinePoint()) line.emplace_back(p->x(), p->y());
  EXPECT_TRUE(SameLine(line, model.line));
}

TEST_F(SplineManagerTest, NewPointsFallBetweenTheEndPointsOfAnyView) {
  manager_->InitSpline(true);
  const auto before = ControlXY();
  ClearLog();
  sim_->ClearTranscript();
  // The three x values become -0.05, 1 and 1.15. Landing exactly on the last point's x is refused
  // as well, so a new point lies strictly between the ends.
  manager_->addControlPoint(-10, 50);  // left of the first point
  manager_->addControlPoint(200, 50);  // at the last point's x
  manager_->addControlPoint(230, 50);  // right of the last point
  EXPECT_EQ(ControlXY(), before);
  EXPECT_TRUE(SentCurves().empty());
  size_t n = 0;
  const std::string log = Log();
  for (size_t at = log.find("assert failed!"); at != std::string::npos; at = log.find("assert failed!", at + 1)) ++n;
  EXPECT_EQ(n, 3u);

  // A view one pixel wide still normalises by its size.
  manager_->updateCoordinateAxisSize(1, 1);
  // With both sizes at 1 the pixel values already are the normalised ones, so fractions inside the
  // single pixel must survive and not be cut to whole numbers.
  manager_->addControlPoint(0.5f, 0.25f);
  ASSERT_EQ(manager_->getControlPoint().size(), 3);
  EXPECT_EQ(ControlXY()[1], std::make_pair(0.5f, 0.25f));
  EXPECT_EQ(SentCurves().size(), 1u);
}

TEST_F(SplineManagerTest, ReadingLeavesNoFolderForADisplayNameWithoutOne) {
  camera_.display = "Veyra 2 Pro";
  // Makes sure that the folder is absent beforehand; otherwise the last check would say nothing
  // about the read, which looks for an old file under the display name.
  ASSERT_FALSE(QFileInfo::exists(PathHelper::DefaultPath(camera_.display)));
  EXPECT_EQ(SplineManager::GetCurrentCurve(&camera_).size(), 2u);
  EXPECT_FALSE(QFileInfo::exists(PathHelper::DefaultPath(camera_.display)));
}

TEST_F(SplineManagerTest, ACurveTheDiskRefusesLeavesTheFormerFileWhole) {
  // Some forty points make a file of about two kilobytes, which the file's
  // buffer holds until the commit.
  std::vector<std::unique_ptr<ControlPoint>> owned;
  // The list holds plain pointers, and the vector above owns the points and has to outlive each
  // save that uses them.
  QList<ControlPoint*> points;
  for (int i = 0; i <= 40; ++i) {
    owned.push_back(std::make_unique<ControlPoint>(6.0f, i / 40.0f, 1.0f - i / 40.0f));
    points.append(owned.back().get());
  }
  const QString file = CurveFile("VY2A000777");
  // A first save with two points creates the former file, which the refused save must leave as it
  // is.
  manager_->UpdateExposureCurvePoint(points.mid(0, 2), "VY2A000777");
  const std::string before = veyra_test::PythonJson(file);
  ASSERT_NE(before.find("\"curve_info\""), std::string::npos) << before;
  const QStringList names = veyra_test::NamesBeside(file);

  ClearLog();
  {
    // The limit of 1024 bytes lies below the size of the 41-point file, so that save cannot
    // complete. The block lifts the limit again before the checks and the second save.
    veyra_test::FileSizeLimit refuse(1024, false);
    manager_->UpdateExposureCurvePoint(points, "VY2A000777");
  }
  EXPECT_EQ(veyra_test::PythonJson(file), before);
  EXPECT_EQ(veyra_test::NamesBeside(file), names) << "no temporary file is left";
  EXPECT_NE(Log().find("open file: " + file.toStdString() + " failed!"), std::string::npos) << Log();

  // With room on the disk the same save goes through whole.
  manager_->UpdateExposureCurvePoint(points, "VY2A000777");
  const std::string after = veyra_test::PythonJson(file);
  EXPECT_NE(after, before);
  // Indexes 0 to 40 make 41 points, so the whole list was stored.
  EXPECT_EQ(ReadJson(file).value("curve_info").toArray().size(), 41) << after;
}
