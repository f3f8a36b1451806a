// The real application (its own entry point, services and shutdown) with
// the simulated camera inside the process, driven as a user would drive it.
// Nothing here installs a hook: what works, works because the application's
// start-up connected it.
#include <gtest/gtest.h>
#include <signal.h>

#include <QtCore/QDeadlineTimer>
#include <QtCore/QDir>
#include <QtCore/QDirIterator>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QHash>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QProcess>
#include <QtCore/QRegularExpression>
#include <QtCore/QTemporaryDir>
#include <QtCore/QThread>
#include <QtCore/QUrl>
#include <QtCore/QUrlQuery>
#include <QtGui/QColor>
#include <QtGui/QImage>
#include <QtCore/QSet>

#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "board_scene.h"
#include "main_test_support.h"
#include "pulse_test_server.h"
#include "testing/picture_window.h"
#include "testing/xvfb_session.h"

namespace {

QByteArray DriverReadFile(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Sends `signal` to the extension stand-in a test under `root` started. A
// pid file outlives its process, and on a busy machine the number soon
// names another one: only the stand-in whose environment lies in `root` is
// signalled.
void SignalStandIn(pid_t pid, const QString& root, int signal) {
  if (pid <= 0) return;
  const QByteArray program = DriverReadFile(QString("/proc/%1/cmdline").arg(pid)).split('\0').value(0);
  const QByteArray environment = DriverReadFile(QString("/proc/%1/environ").arg(pid));
  if (program == QByteArray(VCAM_EXTENSION_STANDIN) && environment.contains(root.toUtf8())) ::kill(pid, signal);
}

class AppProcessTest : public testing::Test {
 protected:
  void SetUp() override {
    main_test::EnsureMainTestApp();
    ASSERT_TRUE(root_.isValid());
    PrivateEnvironment();
    out_ = root_.path() + "/driver.out";
  }
  // The application's own folders under the private root; recordings go to
  // the desktop folder, which a desktop session has.
  void PrivateEnvironment() {
    env_ = main_test::ChildEnvironment(root_.path());
    env_.insert("VEYRA_SIMULATOR", "in-process");
    env_.insert("QT_QPA_PLATFORM", "offscreen");
    env_.remove("VEYRA_SIM_CAMERA");
    QDir().mkpath(root_.path() + "/Desktop");
  }
  void TearDown() override {
    if (app_ && app_->state() != QProcess::NotRunning) {
      app_->kill();
      app_->waitForFinished(10000);
    }
    pulse_.reset();
    // The sound server pointed this process's own clients at itself.
    if (old_pulse_server_) {
      if (old_pulse_server_->isNull()) qunsetenv("PULSE_SERVER"); else qputenv("PULSE_SERVER", *old_pulse_server_);
    }
  }

  // A private sound server with the test devices, which the application is
  // told to use; false (with the reason) when none can start. It is stopped
  // after the test.
  void StartToneMicrophones();
  bool StartSoundServer(std::string* why) {
    old_pulse_server_ = qgetenv("PULSE_SERVER");
    pulse_ = std::make_unique<coreaudio::testing::PulseTestServer>();
    if (!pulse_->Start(why)) return false;
    env_.insert("PULSE_SERVER", QString::fromStdString("unix:" + pulse_->socket()));
    return true;
  }

  void Start(const QByteArray& scenario, const QString& program = QStringLiteral(APPSHELL_DRIVER)) {
    QProcessEnvironment env = env_;
    env.insert("APP_DRIVER_SCENARIO", scenario);
    env.insert("APP_DRIVER_OUT", out_);
    app_ = std::make_unique<QProcess>();
    app_->setProcessEnvironment(env);
    app_->setProcessChannelMode(QProcess::MergedChannels);
    app_->setStandardOutputFile(root_.path() + "/console.txt");
    app_->start(program, {});
    ASSERT_TRUE(app_->waitForStarted(10000));
  }

  // The driver's first line that starts with `prefix`, without the prefix;
  // a null array when none came before the deadline. Once one line did not
  // come, the scenario is stuck: later waits look only briefly, so that a
  // failing case ends in seconds instead of one full wait per line.
  QByteArray WaitForLine(const QByteArray& prefix, int timeout_ms = 120000) {
    QDeadlineTimer deadline(stuck_ ? std::min(timeout_ms, 2000) : timeout_ms);
    for (;;) {
      for (const QByteArray& line : DriverReadFile(out_).split('\n')) {
        if (line.startsWith(prefix)) return line.mid(prefix.size()).trimmed();
      }
      if (app_->state() == QProcess::NotRunning) return QByteArray();
      if (deadline.hasExpired()) {
        stuck_ = true;
        return QByteArray();
      }
      QThread::msleep(50);
    }
  }

  QString Log() const {
    QDirIterator it(root_.path() + "/data", {"*.log"}, QDir::Files, QDirIterator::Subdirectories);
    QString all;
    while (it.hasNext()) all += QString::fromUtf8(DriverReadFile(it.next()));
    return all;
  }

  std::string Diagnostics() const {
    return ("driver:\n" + DriverReadFile(out_) + "\nconsole:\n" + DriverReadFile(root_.path() + "/console.txt") +
            "\nlog:\n" + Log().right(6000).toUtf8())
        .toStdString();
  }

  // Waits for the process to end by itself; true when it exited with 0.
  bool EndsCleanly(int timeout_ms = 120000) {
    if (!app_->waitForFinished(stuck_ ? std::min(timeout_ms, 5000) : timeout_ms)) return false;
    return app_->exitStatus() == QProcess::NormalExit && app_->exitCode() == 0;
  }

  // What the application posted while it ran `scenario` with data reporting
  // allowed and a collector of the test's own as its analytics host: the
  // events' names in order, each name's last properties and the collector's
  // lines as received.
  struct Reported {
    QStringList events;
    QHash<QString, QJsonObject> properties;
    std::string raw;
  };
  // Runs `scenario` until the driver printed `line` and the application
  // ended by itself; every run posts its opening first and its closing last.
  void RunReporting(const QByteArray& scenario, const QByteArray& line, Reported* reported);

  QTemporaryDir root_;
  QProcessEnvironment env_;
  QString out_;
  std::unique_ptr<QProcess> app_;
  std::unique_ptr<coreaudio::testing::PulseTestServer> pulse_;
  std::optional<QByteArray> old_pulse_server_;
  // A line the driver was waited for did not come.
  bool stuck_ = false;
};

struct ProbeResult {
  bool ok = false;
  QString codec;
  int width = 0;
  int height = 0;
  double duration = 0;
  int frames = 0;
  QByteArray errors;
};

// What ffprobe reads of the first video stream; it decodes every frame to
// count them, and reports what it could not decode.
ProbeResult ProbeVideo(const QString& path) {
  ProbeResult r;
  QProcess probe;
  probe.start("ffprobe", {"-v", "error", "-count_frames", "-select_streams", "v:0", "-show_entries",
                          "stream=codec_name,width,height,nb_read_frames:format=duration", "-of", "json", path});
  if (!probe.waitForFinished(120000) || probe.exitCode() != 0) {
    r.errors = probe.readAllStandardError();
    return r;
  }
  r.errors = probe.readAllStandardError();
  const QJsonObject root = QJsonDocument::fromJson(probe.readAllStandardOutput()).object();
  const QJsonObject stream = root.value("streams").toArray().at(0).toObject();
  r.codec = stream.value("codec_name").toString();
  r.width = stream.value("width").toInt();
  r.height = stream.value("height").toInt();
  r.frames = stream.value("nb_read_frames").toString().toInt();
  r.duration = root.value("format").toObject().value("duration").toString().toDouble();
  r.ok = !r.codec.isEmpty();
  return r;
}

QStringList MoviesIn(const QString& folder) {
  QStringList out;
  for (const QFileInfo& info : QDir(folder).entryInfoList({"*.mp4", "*.mov"}, QDir::Files)) {
    out << info.absoluteFilePath();
  }
  return out;
}

TEST_F(AppProcessTest, AutoTrackingSearchesForTargetsWhilePreviewing) {
  Start("track");
  EXPECT_EQ(WaitForLine("previewing "), QByteArray("VY4C04000001")) << Diagnostics();
  ASSERT_FALSE(WaitForLine("tracking").isNull()) << "auto tracking never chose a target\n" << Diagnostics();
  EXPECT_TRUE(EndsCleanly()) << Diagnostics();
  const QString log = Log();
  // The tray's double click reads the preview state of the running preview.
  EXPECT_TRUE(log.contains("cur preview state: 4")) << Diagnostics();
  EXPECT_FALSE(log.contains("cur preview state: -1"));
}

// The start-up builds the virtual camera's effect controller with the
// camera controller: its singletons reach the interface, it follows the
// active camera, and an effect change lands in that camera's record.
TEST_F(AppProcessTest, TheStartUpJoinsTheEffectControllerToTheActiveCamera) {
  Start("effects");
  for (const char* singleton : {"VirtualController", "VirtualCamInstall", "BackgroundBlur", "ColorPicker",
                                "BeautyInfo", "BeautyTemplateInfo"}) {
    EXPECT_EQ(WaitForLine(QByteArray("singleton ") + singleton + " "), QByteArray("object")) << Diagnostics();
  }
  const QByteArray serial = WaitForLine("serial ");
  EXPECT_EQ(serial, QByteArray("VY4C04000001")) << Diagnostics();
  EXPECT_EQ(WaitForLine("blur-radius "), QByteArray("33")) << Diagnostics();
  const QString params = QString::fromUtf8(WaitForLine("params-file "));
  for (const char* singleton : {"OverlayController", "OverlayViewModel"}) {
    EXPECT_EQ(WaitForLine(QByteArray("singleton ") + singleton + " "), QByteArray("object")) << Diagnostics();
  }
  EXPECT_EQ(WaitForLine("overlay-saved "), QByteArray("1")) << Diagnostics();
  const QString overlay_scene = QString::fromUtf8(WaitForLine("overlay-scene "));
  // No extension runs yet: switching overlays on is the user's choice all
  // the same; its message waits in the spool for the extension.
  EXPECT_EQ(WaitForLine("overlay-enabled "), QByteArray("1")) << Diagnostics();
  EXPECT_EQ(WaitForLine("overlay-available "), QByteArray("1")) << Diagnostics();
  const QString documents = QString::fromUtf8(WaitForLine("document-folder "));
  EXPECT_TRUE(EndsCleanly()) << Diagnostics();
  // The overlay editor was bound to the active camera by the start-up: its
  // scene file is named by that camera and lies in the document folder.
  EXPECT_EQ(overlay_scene, documents + "/overlay/" + QString::fromUtf8(serial) + "_overlay_scene.pb") << Diagnostics();
  {
    QProcess protoc;
    protoc.setStandardInputFile(overlay_scene);
    protoc.start("protoc", {"--decode=OverlayScene", "-I", VEYRA_PROTO_DIR, "VirtualCameraMessage.proto"});
    ASSERT_TRUE(protoc.waitForFinished(60000));
    EXPECT_EQ(protoc.exitCode(), 0) << protoc.readAllStandardError().toStdString();
    EXPECT_TRUE(protoc.readAllStandardOutput().contains("enabled: true"));
  }
  QJsonObject record;
  for (const QJsonValue& v : QJsonDocument::fromJson(DriverReadFile(params)).array()) {
    if (v.toObject().value("sn").toString() == QString::fromUtf8(serial)) record = v.toObject();
  }
  ASSERT_FALSE(record.isEmpty()) << DriverReadFile(params).toStdString() << Diagnostics();
  EXPECT_EQ(record.value("blur_radius").toInt(), 33);
  EXPECT_TRUE(record.value("last_used").toBool());
  EXPECT_TRUE(record.contains("beaty_whiten"));
  EXPECT_TRUE(record.contains("beauty_whiten"));
  EXPECT_TRUE(record.value("overlay_enabled").toBool()) << DriverReadFile(params).toStdString();
  EXPECT_FALSE(Log().contains("set overlay enabled failed")) << Diagnostics();
  EXPECT_FALSE(Log().contains("send effect param failed")) << Diagnostics();
  // No extension runs: the messages wait in the spool folder of the
  // documents folder, where the next extension reads them when it starts.
  EXPECT_TRUE(Log().contains("delivered via file channel")) << Diagnostics();
  EXPECT_FALSE(QDir(documents + "/ipc/downlink").entryList({"*.msg"}, QDir::Files).isEmpty()) << Diagnostics();
}

// The loudness ffmpeg measures in the first audio stream of a movie, in dB;
// nothing when it has none.
std::optional<double> MeanVolume(const QString& path) {
  QProcess ffmpeg;
  ffmpeg.start("ffmpeg", {"-nostdin", "-v", "info", "-i", path, "-map", "0:a:0", "-af", "volumedetect", "-f", "null",
                          "-"});
  if (!ffmpeg.waitForFinished(120000) || ffmpeg.exitCode() != 0) return std::nullopt;
  const QByteArray said = ffmpeg.readAllStandardError();
  const qsizetype at = said.indexOf("mean_volume: ");
  if (at < 0) return std::nullopt;
  return said.mid(at + 13, said.indexOf(" dB", at) - at - 13).toDouble();
}

// The application's start-up builds the microphone controller: the
// interface lists the microphones of the sound server, sees one that comes
// while it runs, and the recording started from the interface takes the
// microphone chosen there. Only the chosen one hears a tone, so ffmpeg
// finds sound in the movie only if it recorded from that one.
TEST_F(AppProcessTest, TheRecordingTakesTheMicrophoneChosenFromTheListTheInterfaceShows) {
  std::string why;
  if (!StartSoundServer(&why)) GTEST_FAIL() << "no private PulseAudio daemon: " << why;
  // The second microphone's feed: a 1 kHz tone into a sink of its own.
  ASSERT_TRUE(pulse_->Pactl("load-module module-null-sink sink_name=mic2feed"));
  ASSERT_TRUE(pulse_->Pactl("load-module module-sine sink=mic2feed frequency=1000"));

  Start("microphone");
  ASSERT_FALSE(WaitForLine("previewing ").isNull()) << Diagnostics();
  // Monitors of the sinks are no microphones.
  ASSERT_EQ(WaitForLine("microphones "), QByteArray("testmic")) << Diagnostics();
  ASSERT_EQ(WaitForLine("chosen "), QByteArray("testmic")) << Diagnostics();
  ASSERT_TRUE(pulse_->Pactl("load-module module-remap-source source_name=secondmic master=mic2feed.monitor "
                            "source_properties=device.description=SecondMic"));
  ASSERT_EQ(WaitForLine("microphone-added "), QByteArray("testmic|SecondMic")) << Diagnostics();
  ASSERT_EQ(WaitForLine("chosen-after "), QByteArray("SecondMic")) << Diagnostics();
  const QByteArray folder = WaitForLine("recording ");
  ASSERT_FALSE(folder.isEmpty()) << "the recording never ran\n" << Diagnostics();
  ::kill(static_cast<pid_t>(app_->processId()), SIGTERM);
  ASSERT_TRUE(EndsCleanly()) << Diagnostics();
  EXPECT_TRUE(Log().contains("[audio] select audio uniqueID id : secondmic")) << Diagnostics();

  const QStringList movies = MoviesIn(QString::fromUtf8(folder));
  ASSERT_EQ(movies.size(), 1) << Diagnostics();
  const std::optional<double> loudness = MeanVolume(movies.first());
  ASSERT_TRUE(loudness.has_value()) << "the movie has no sound track";
  // Silence measures about -91 dB.
  EXPECT_GT(*loudness, -50.0);
}

// The main window's effects entry opens the virtual camera's effect page,
// built when it is first chosen; a picture of the window under Xvfb shows
// the page drawn where the driver found it.
TEST_F(AppProcessTest, TheEffectsEntryOpensTheVirtualCameraEffectPage) {
  xvfb_session::Server xvfb;
  ASSERT_GE(xvfb.Start(), 0) << "Xvfb did not start";
  env_.insert("DISPLAY", QString::fromStdString(xvfb.Display()));
  env_.insert("QT_QPA_PLATFORM", "xcb");
  QString shot = root_.path() + "/effects_page.png";
  if (qEnvironmentVariableIsSet("APPSHELL_EFFECTS_SHOT_OUT")) shot = qEnvironmentVariable("APPSHELL_EFFECTS_SHOT_OUT");
  env_.insert("APP_DRIVER_SHOT", shot);

  Start("effects-page");
  ASSERT_FALSE(WaitForLine("previewing ").isNull()) << Diagnostics();
  EXPECT_EQ(WaitForLine("effects-before "), QByteArray("absent")) << Diagnostics();
  const QList<QByteArray> rect = WaitForLine("effects-page-shown ").split(' ');
  ASSERT_EQ(rect.size(), 4) << Diagnostics();
  EXPECT_EQ(WaitForLine("current-page "), QByteArray("2")) << Diagnostics();
  EXPECT_EQ(WaitForLine("shot "), QByteArray("saved")) << Diagnostics();
  // The overlay editor's tab shows its 16:9 canvas in place of the effects.
  const QList<QByteArray> canvas = WaitForLine("overlay-canvas ").split(' ');
  ASSERT_EQ(canvas.size(), 2) << Diagnostics();
  EXPECT_GT(canvas[0].toInt(), 0);
  EXPECT_NEAR(canvas[0].toDouble() / canvas[1].toDouble(), 16.0 / 9.0, 0.01);
  EXPECT_EQ(WaitForLine("effects-hidden "), QByteArray("1")) << Diagnostics();
  EXPECT_TRUE(EndsCleanly()) << Diagnostics();
  const QString said = QString::fromUtf8(DriverReadFile(root_.path() + "/console.txt")) + Log();
  EXPECT_FALSE(said.contains("VirtualCameraEffectsPage.qml:")) << "the page loads without warnings\n" << Diagnostics();
  EXPECT_FALSE(said.contains("OverlayEditorPage.qml:")) << "the editor loads without warnings\n" << Diagnostics();
  EXPECT_FALSE(said.contains("rureva.qml:")) << Diagnostics();

  const QImage image(shot);
  ASSERT_FALSE(image.isNull());
  const QRect area(rect[0].toInt(), rect[1].toInt(), rect[2].toInt(), rect[3].toInt());
  ASSERT_TRUE(image.rect().contains(area.center())) << image.width() << "x" << image.height();
  const QRect seen = area.intersected(image.rect());
  std::map<QRgb, int> colours;
  int background = 0, total = 0;
  for (int y = seen.top(); y <= seen.bottom(); y += 2) {
    for (int x = seen.left(); x <= seen.right(); x += 2) {
      const QRgb c = image.pixel(x, y) & 0xffffff;
      ++colours[c];
      // The panel colour of the dark or the light theme, as the desktop has it.
      background += (c == 0x24262b || c == 0xffffff) ? 1 : 0;
      ++total;
    }
  }
  ASSERT_GT(total, 0);
  // The page's own background fills much of it, and its controls and texts
  // are drawn on it.
  EXPECT_GT(double(background) / total, 0.3) << "background share " << double(background) / total;
  EXPECT_GT(colours.size(), 20u);
}

TEST_F(AppProcessTest, TheStartUpRegistersTheClientUpdateTaskWhichAsksNoUnsetHost) {
  Start("update");
  const QByteArray state = WaitForLine("update-state ");
  ASSERT_FALSE(state.isNull()) << Diagnostics();
  // No service host is set in a fresh installation: nothing is asked and
  // the task returns to None for the next check.
  EXPECT_TRUE(state.startsWith("0 ")) << state.toStdString();
  EXPECT_TRUE(EndsCleanly()) << Diagnostics();
  const QString log = Log();
  EXPECT_TRUE(log.contains("client update check skipped: no update service host is set")) << Diagnostics();
  EXPECT_TRUE(log.contains("translation update skipped: no common service host is set")) << Diagnostics();
}

// The start-up registers the firmware upgrade task for the interface and the
// camera controller binds it to the active camera; with no service host set
// its check asks nothing and it waits in None.
TEST_F(AppProcessTest, TheStartUpBindsTheFirmwareTaskToTheActiveCamera) {
  Start("firmware");
  const QList<QByteArray> seen = WaitForLine("fw-task ").split(' ');
  ASSERT_EQ(seen.size(), 3) << Diagnostics();
  EXPECT_EQ(seen[0], QByteArray("0"));
  EXPECT_FALSE(seen[1].isEmpty());
  EXPECT_EQ(seen[1], seen[2]) << "the task is bound to another camera than the active one";
  EXPECT_TRUE(EndsCleanly()) << Diagnostics();
  EXPECT_TRUE(Log().contains("FirmwareUpgradeTask Init: cur_verison: " + QString::fromUtf8(seen[1])))
      << Diagnostics();
}

// A loopback analytics collector over https with a throwaway CA, and the
// settings that point the application at it with reporting allowed.
class AnalyticsCollector {
 public:
  explicit AnalyticsCollector(const QString& dir) : dir_(dir) {}
  ~AnalyticsCollector() {
    if (collector_.state() == QProcess::NotRunning) return;
    collector_.terminate();
    collector_.waitForFinished(10000);
  }
  // Starts the collector and writes the application's settings below
  // `data_root`; false when either fails.
  bool Start(const QString& data_root, QString* error) {
    QDir().mkpath(dir_);
    QFile::setPermissions(dir_, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QProcess openssl;
    openssl.setWorkingDirectory(dir_);
    const QString script =
        "printf 'subjectAltName=DNS:localhost,IP:127.0.0.1\\n' > ext && "
        "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 "
        "-nodes -days 2 -subj /CN=analytics-test-ca -keyout ca.key -out ca.pem && "
        "openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 "
        "-nodes -subj /CN=localhost -keyout server.key -out server.csr && "
        "openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 -extfile ext -out server.pem";
    openssl.start("/bin/sh", {"-c", script});
    if (!openssl.waitForFinished(60000) || openssl.exitCode() != 0) {
      *error = QString::fromUtf8(openssl.readAllStandardError());
      return false;
    }
    collector_.start("/usr/bin/python3", {APPLOG_COLLECTOR, dir_, dir_ + "/server.pem", dir_ + "/server.key"});
    if (!collector_.waitForStarted(10000)) return false;
    QDeadlineTimer deadline(30000);
    while (!collector_.canReadLine() && !deadline.hasExpired()) collector_.waitForReadyRead(200);
    const int port = collector_.readLine().trimmed().toInt();
    if (port <= 0) return false;
    const QString ini_dir = data_root + "/data/Corvana/Corvana Veyra Controller";
    QDir().mkpath(ini_dir);
    QFile ini(ini_dir + "/startup.ini");
    if (!ini.open(QIODevice::WriteOnly)) return false;
    ini.write(QStringLiteral("[General]\nenable_data_report=true\n[service]\nanalytics_host=localhost:%1\n"
                             "analytics_ca_file=%2\n")
                  .arg(port)
                  .arg(dir_ + "/ca.pem")
                  .toUtf8());
    return true;
  }
  // The events received, in order, with their properties.
  QList<QPair<QString, QJsonObject>> Received() {
    collector_.terminate();
    collector_.waitForFinished(10000);
    QList<QPair<QString, QJsonObject>> events;
    for (const QByteArray& line : DriverReadFile(dir_ + "/received.jsonl").split('\n')) {
      if (line.isEmpty()) continue;
      for (const QJsonValue& v : QJsonDocument::fromJson(line).array()) {
        events.append({v.toObject().value("event").toString(), v.toObject().value("properties").toObject()});
      }
    }
    return events;
  }
  QByteArray Raw() const { return DriverReadFile(dir_ + "/received.jsonl"); }

 private:
  QString dir_;
  QProcess collector_;
};

// The start-up creates the smart-whiteboard view as the previewer's child:
// the interface sees it as "SmartVideo", the previewer turns it on and off,
// and corners set by hand in the view land in the active camera's corners
// file for the effect engine. Without detection models the start-up still
// gives the view its tag board detector, so detection is available.
TEST_F(AppProcessTest, TheStartUpJoinsTheSmartWhiteboardViewToThePreviewer) {
  Start("whiteboard");
  EXPECT_EQ(WaitForLine("singleton SmartVideo "), QByteArray("object")) << Diagnostics();
  EXPECT_EQ(WaitForLine("detection "), QByteArray("1")) << Diagnostics();
  EXPECT_EQ(WaitForLine("smartboard-on "), QByteArray("1")) << Diagnostics();
  EXPECT_EQ(WaitForLine("corners-read "), QByteArray("320,180 960,180 960,540 320,540")) << Diagnostics();
  const QString corners = QString::fromUtf8(WaitForLine("corners-file "));
  EXPECT_EQ(WaitForLine("smartboard-off "), QByteArray("0")) << Diagnostics();
  EXPECT_TRUE(EndsCleanly()) << Diagnostics();
  QProcess python;
  python.start("/usr/bin/python3",
               {"-c", "import json,sys; d=json.load(open(sys.argv[1])); "
                      "print(d['select'], ' '.join('%g,%g' % (p['x'], p['y']) for p in d['rectangles'][0]['points']))",
                corners});
  ASSERT_TRUE(python.waitForFinished(60000));
  EXPECT_EQ(python.readAllStandardOutput().trimmed(), QByteArray("0 0.25,0.25 0.75,0.25 0.75,0.75 0.25,0.75"))
      << python.readAllStandardError().toStdString() << Diagnostics();
}

// Once a whiteboard model lies in the application's resource folder, the
// start-up gives the whiteboard view its detector: a scan of the simulated
// camera's picture finds the board planted in it, with no code changed.
// The model is a generated one with the whiteboard model's tensors, which
// boxes the bright region of the picture; the board's corners come from the
// board aligner inside that box.
TEST_F(AppProcessTest, AnInstalledWhiteboardModelFindsTheBoardInTheCameraPicture) {
  // The application laid out as installed: the executable, its key setting
  // and its resource folder beside it, the resources other than the models
  // taken from the build tree.
  const QString app_dir = root_.path() + "/app";
  const QString bin = app_dir + "/bin";
  const QString models = app_dir + "/Resources/models";
  ASSERT_TRUE(QDir().mkpath(bin) && QDir().mkpath(models));
  const QString program = bin + "/appshell_driver";
  ASSERT_TRUE(QFile::copy(APPSHELL_DRIVER, program));
  QFile(program).setPermissions(QFile(APPSHELL_DRIVER).permissions());
  ASSERT_TRUE(QFile::copy(VEYRA_MODEL_KEYS_JSON, bin + "/model_keys.json"));
  const QDir built_resources(QFileInfo(APPSHELL_DRIVER).absolutePath() + "/../Resources");
  for (const QString& entry : built_resources.entryList(QDir::Dirs | QDir::Files | QDir::NoDotAndDotDot)) {
    if (entry != "models") QFile::link(built_resources.absoluteFilePath(entry), app_dir + "/Resources/" + entry);
  }
  // The generated model, sealed in the model container by the model tools.
  QProcess python;
  python.start("/usr/bin/python3",
               {"-c",
                "import os, subprocess, sys\n"
                "sys.path.insert(0, sys.argv[1])\n"
                "import containers\n"
                "subprocess.run(['/usr/bin/python3', sys.argv[2], sys.argv[3], 'whiteboard'], check=True)\n"
                "key = containers.load_key(sys.argv[4], 0)\n"
                "data = open(os.path.join(sys.argv[3], 'whiteboard.onnx'), 'rb').read()\n"
                "open(sys.argv[5], 'wb').write(containers.encrypt_container(data, key, 0))\n",
                VEYRA_MODEL_TOOLS_DIR, VEYRA_CAMERA_MODEL_MAKER, root_.path() + "/generated", VEYRA_MODEL_KEYS_JSON,
                models + "/ba4086f5.crv"});
  ASSERT_TRUE(python.waitForFinished(120000));
  ASSERT_EQ(python.exitCode(), 0) << python.readAllStandardError().toStdString();

  // The camera's picture: a whiteboard with its rim on a shaded wall, as
  // the board aligner's own tests render one.
  BoardSceneLayout layout;
  layout.corners = {{240, 120}, {1040, 120}, {1040, 600}, {240, 600}};
  layout.clutter = 0;
  const cv::Mat picture = RenderBoardScene(layout).frame;
  const QString picture_path = root_.path() + "/board.png";
  ASSERT_TRUE(cv::imwrite(picture_path.toStdString(), picture));
  const QString socket = root_.path() + "/runtime/sim.sock";
  QProcess simulator;
  simulator.start(VEYRA_SIMULATOR_HOST, {"--socket", socket, "--camera", "4c04", "--video", picture_path});
  ASSERT_TRUE(simulator.waitForStarted(10000));
  QByteArray ready;
  QDeadlineTimer deadline(20000);
  while (!ready.contains('\n') && simulator.waitForReadyRead(int(deadline.remainingTime()))) {
    ready += simulator.readAllStandardOutput();
  }
  ASSERT_TRUE(ready.startsWith("ready ")) << ready.toStdString();
  env_.insert("VEYRA_SIMULATOR", socket);

  Start("whiteboard-scan", program);
  EXPECT_EQ(WaitForLine("detection "), QByteArray("1")) << Diagnostics();
  EXPECT_EQ(WaitForLine("boards "), QByteArray("1")) << Diagnostics();
  const QList<QByteArray> corners = WaitForLine("board0 ").split(' ');
  const bool ended = EndsCleanly();
  simulator.terminate();
  simulator.waitForFinished(10000);
  EXPECT_TRUE(ended) << Diagnostics();
  ASSERT_EQ(corners.size(), 4) << Diagnostics();
  // The board's corners, in whatever order the aligner gives them, each
  // within a few pixels of one planted corner.
  for (const QByteArray& c : corners) {
    const QList<QByteArray> xy = c.split(',');
    ASSERT_EQ(xy.size(), 2) << c.toStdString();
    const cv::Point2f p(xy[0].toFloat(), xy[1].toFloat());
    double nearest = 1e9;
    for (const cv::Point2f& q : layout.corners) nearest = std::min(nearest, cv::norm(p - q));
    EXPECT_LT(nearest, 8.0) << c.toStdString() << Diagnostics();
  }
}

void AppProcessTest::RunReporting(const QByteArray& scenario, const QByteArray& line, Reported* reported) {
  AnalyticsCollector collector(root_.path() + "/collector");
  QString error;
  ASSERT_TRUE(collector.Start(root_.path(), &error)) << error.toStdString();
  Start(scenario);
  ASSERT_FALSE(WaitForLine(line).isNull()) << Diagnostics();
  EXPECT_TRUE(EndsCleanly()) << Diagnostics();
  for (const auto& e : collector.Received()) {
    reported->events << e.first;
    reported->properties[e.first] = e.second;
  }
  reported->raw = collector.Raw().toStdString();
  ASSERT_FALSE(reported->events.isEmpty()) << Diagnostics();
  EXPECT_EQ(reported->events.first(), "open_app") << reported->raw;
  EXPECT_EQ(reported->events.last(), "close_app") << reported->raw;
}

// The main window's smart-whiteboard entry opens the whiteboard window,
// clear of the main window's controls: the page's picture is the view's sink, the view is on and the camera in its
// smart-whiteboard query mode; a picture of the window under Xvfb shows the
// preview's frame where the page draws it (compared by OpenCV). Closing the
// window turns the view off and the camera back to its plain mode. On a
// screen with room for both windows once the main window narrows, the two
// lie side by side; on a laptop's screen, too narrow for both, the window
// lies over the camera page's picture and covers none of its controls.
struct WhiteboardScreen {
  const char* size;
  bool side_by_side;
  const char* from_page;  // the page shown when the entry is clicked
};

class AppWhiteboardTest : public AppProcessTest, public testing::WithParamInterface<WhiteboardScreen> {};

TEST_P(AppWhiteboardTest, TheSmartWhiteboardEntryOpensTheWhiteboardWindowOnTheLivePicture) {
  xvfb_session::Server xvfb;
  ASSERT_GE(xvfb.Start({std::string(GetParam().size) + "x24"}), 0) << "Xvfb did not start";
  env_.insert("DISPLAY", QString::fromStdString(xvfb.Display()));
  env_.insert("QT_QPA_PLATFORM", "xcb");
  QString shot = root_.path() + "/smart_whiteboard_window.png";
  if (qEnvironmentVariableIsSet("APPSHELL_WHITEBOARD_SHOT_OUT")) {
    shot = qEnvironmentVariable("APPSHELL_WHITEBOARD_SHOT_OUT") + "." + GetParam().size + ".png";
  }
  env_.insert("APP_DRIVER_SHOT", shot);
  env_.insert("APP_DRIVER_WB_FROM_PAGE", GetParam().from_page);

  Start("whiteboard-entry");
  EXPECT_EQ(WaitForLine("wb-entry "), QByteArray("Smart whiteboard")) << Diagnostics();
  EXPECT_EQ(WaitForLine("wb-before "), QByteArray("0")) << Diagnostics();
  EXPECT_EQ(WaitForLine("wb-window-shown "), QByteArray("Smart whiteboard")) << Diagnostics();
  const QList<QByteArray> geometry = WaitForLine("wb-geometry ").split(' ');
  ASSERT_EQ(geometry.size(), 12) << Diagnostics();
  const QList<QByteArray> picture = WaitForLine("wb-picture ").split(' ');
  ASSERT_EQ(picture.size(), 5) << Diagnostics();
  auto rect_at = [](const QList<QByteArray>& g, int k) {
    return QRect(g[k].toInt(), g[k + 1].toInt(), g[k + 2].toInt(), g[k + 3].toInt());
  };
  const QRect main_window = rect_at(geometry, 0), whiteboard = rect_at(geometry, 4), screen = rect_at(geometry, 8);
  const QRect camera_picture = rect_at(picture, 0);
  const std::string said_geometry = geometry.join(' ').toStdString() + " / " + picture.join(' ').toStdString();
  EXPECT_TRUE(screen.contains(whiteboard)) << said_geometry;
  EXPECT_TRUE(screen.contains(main_window)) << said_geometry;
  EXPECT_GE(main_window.width(), 960) << "the main window keeps its minimum width";
  EXPECT_GE(whiteboard.width(), 480) << said_geometry;
  EXPECT_GE(whiteboard.height(), 320) << said_geometry;
  if (GetParam().side_by_side) {
    // No room for both windows at their first sizes: the main window made
    // room, and the whiteboard window covers none of it.
    EXPECT_FALSE(main_window.intersects(whiteboard)) << said_geometry;
  } else {
    // Over the picture of the camera page, which the main window shows
    // (it was on the settings page, which has no picture).
    EXPECT_TRUE(camera_picture.contains(whiteboard)) << said_geometry;
    EXPECT_EQ(picture[4], QByteArray("0")) << said_geometry;
  }
  EXPECT_EQ(WaitForLine("wb-bound "), QByteArray("1")) << "the page's picture is the view's sink\n" << Diagnostics();
  EXPECT_EQ(WaitForLine("wb-on "), QByteArray("1")) << Diagnostics();
  EXPECT_EQ(WaitForLine("wb-entry-selected "), QByteArray("1")) << Diagnostics();
  const QByteArray mode = WaitForLine("wb-mode ");
  EXPECT_TRUE(mode == "10" || mode == "8") << mode.toStdString() << Diagnostics();
  EXPECT_FALSE(WaitForLine("wb-frame ").isEmpty()) << Diagnostics();
  const QList<QByteArray> area = WaitForLine("wb-area ").split(' ');
  ASSERT_EQ(area.size(), 4) << Diagnostics();
  ASSERT_EQ(WaitForLine("wb-shot "), QByteArray("saved")) << Diagnostics();
  EXPECT_EQ(WaitForLine("wb-left "), QByteArray("hidden 0")) << Diagnostics();
  EXPECT_TRUE(EndsCleanly()) << Diagnostics();
  const QString said = QString::fromUtf8(DriverReadFile(root_.path() + "/console.txt")) + Log();
  EXPECT_FALSE(said.contains("SmartWhiteboardWindow.qml:")) << "the window loads without warnings\n" << Diagnostics();
  EXPECT_FALSE(said.contains("SmartWhiteboardPage.qml:")) << "the page loads without warnings\n" << Diagnostics();
  EXPECT_FALSE(said.contains("rureva.qml:")) << Diagnostics();

  // The drawing area of the screenshot against the frame scaled to it; the
  // corner handles and edges drawn over the picture are a small part of it.
  QProcess python;
  python.start("/usr/bin/python3",
               {"-c",
                "import cv2, numpy, sys\n"
                "shot = cv2.imread(sys.argv[1]); frame = cv2.imread(sys.argv[2])\n"
                "x, y, w, h = (int(v) for v in sys.argv[3:7])\n"
                "seen = shot[y:y + h, x:x + w].astype(numpy.float32)\n"
                "want = cv2.resize(frame, (w, h), interpolation=cv2.INTER_AREA).astype(numpy.float32)\n"
                "print('%.2f %.2f %d %d' % (numpy.abs(seen - want).mean(), want.std(), seen.shape[1], seen.shape[0]))\n",
                shot, shot + ".frame.png", QString::fromUtf8(area[0]), QString::fromUtf8(area[1]),
                QString::fromUtf8(area[2]), QString::fromUtf8(area[3])});
  ASSERT_TRUE(python.waitForFinished(60000));
  const QList<QByteArray> measured = python.readAllStandardOutput().trimmed().split(' ');
  ASSERT_EQ(measured.size(), 4) << python.readAllStandardError().toStdString();
  EXPECT_EQ(measured[2], area[2]) << "the drawing area lies inside the window";
  EXPECT_EQ(measured[3], area[3]) << "the drawing area lies inside the window";
  EXPECT_GT(measured[1].toDouble(), 20.0) << "the preview's frame is a picture, not a plain colour";
  EXPECT_LT(measured[0].toDouble(), 12.0) << "the page shows the preview's frame";
}

INSTANTIATE_TEST_SUITE_P(Screens, AppWhiteboardTest,
                         testing::Values(WhiteboardScreen{"1600x1000", true, "0"},
                                         WhiteboardScreen{"1366x768", false, "3"}),
                         [](const testing::TestParamInfo<WhiteboardScreen>& info) {
                           return info.param.side_by_side ? std::string("RoomBeside") : std::string("Laptop");
                         });

// Opening and closing the application posts its two usage events to the
// collection host of its settings, over https verified against that host's
// CA, once the user allowed data reporting.
TEST_F(AppProcessTest, OpeningAndClosingPostTheirEventsToTheAnalyticsHost) {
  Reported reported;
  ASSERT_NO_FATAL_FAILURE(RunReporting("firmware", "fw-task ", &reported));
  // The camera's own start-up reports may come between the two.
  EXPECT_EQ(reported.events.count("open_app"), 1);
  EXPECT_EQ(reported.events.count("close_app"), 1);
  EXPECT_EQ(reported.properties.value("close_app").value("camera_serial_number").toString(), "VY4C04000001");
}

// Operations in the interface (a toolbar button, the gimbal's reset) post
// their usage events, with the active camera's identity, between the
// opening and the closing.
TEST_F(AppProcessTest, AnInterfaceOperationPostsItsUsageEvent) {
  Reported reported;
  ASSERT_NO_FATAL_FAILURE(RunReporting("analytics-operation", "operation-reported", &reported));
  EXPECT_EQ(reported.events.count("click_toolbar_function"), 1) << reported.raw << Diagnostics();
  const QJsonObject toolbar = reported.properties.value("click_toolbar_function");
  EXPECT_EQ(toolbar.value("current_type").toString(), "zoom+");
  EXPECT_EQ(toolbar.value("camera_serial_number").toString(), "VY4C04000001");
  // The camera's reset names the mode it was in (the plain one).
  EXPECT_EQ(reported.events.count("click_reset"), 1) << reported.raw;
  const QJsonObject reset = reported.properties.value("click_reset");
  EXPECT_EQ(reset.value("current_mode").toString(), "none") << reported.raw;
  EXPECT_EQ(reset.value("camera_serial_number").toString(), "VY4C04000001") << reported.raw;
}

// The preview, a photo and a short recording without sound, made with the
// camera page's buttons, post their usage events with the streamed format:
// the format the movie has as ffprobe reads it, the sizes the files have on
// disk, the microphone switched off for the recording.
TEST_F(AppProcessTest, APhotoAndARecordingPostTheirUsageEvents) {
  Reported reported;
  ASSERT_NO_FATAL_FAILURE(RunReporting("analytics-capture", "capture-reported", &reported));
  const std::string& raw = reported.raw;
  for (const char* event : {"preview_on", "click_screenshot", "microphone_operation", "start_recording",
                            "finish_recording"}) {
    EXPECT_EQ(reported.events.count(event), 1) << event << "\n" << raw;
    EXPECT_EQ(reported.properties.value(event).value("camera_serial_number").toString(), "VY4C04000001")
        << event << "\n" << raw;
  }
  EXPECT_EQ(reported.events.count("preview_off"), 0) << "closing at the end is no closed preview\n" << raw;

  const QStringList movies = MoviesIn(QString::fromUtf8(WaitForLine("recording-folder ")));
  ASSERT_EQ(movies.size(), 1) << Diagnostics();
  const ProbeResult movie = ProbeVideo(movies.first());
  ASSERT_TRUE(movie.ok) << movie.errors.toStdString();
  const QString resolution = QStringLiteral("%1x%2").arg(movie.width).arg(movie.height);
  for (const char* event : {"preview_on", "click_screenshot", "start_recording", "finish_recording"}) {
    const QJsonObject p = reported.properties.value(event);
    EXPECT_EQ(p.value("video_resolution").toString(), resolution) << event << "\n" << raw;
    EXPECT_GT(p.value("frame_rate").toInt(), 0) << event << "\n" << raw;
  }
  EXPECT_EQ(reported.properties.value("preview_on").value("frame_rate"),
            reported.properties.value("finish_recording").value("frame_rate"));

  const QFileInfoList photos =
      QDir(QString::fromUtf8(WaitForLine("photo-folder "))).entryInfoList({"*.jpg", "*.jpeg"}, QDir::Files);
  ASSERT_EQ(photos.size(), 1) << Diagnostics();
  const QJsonObject photo = reported.properties.value("click_screenshot");
  EXPECT_EQ(photo.value("success"), QJsonValue(true)) << raw;
  EXPECT_DOUBLE_EQ(photo.value("file_size").toDouble(), (photos.first().size() / 1000 + 5) / 1000.0) << raw;

  const QJsonObject mic = reported.properties.value("microphone_operation");
  EXPECT_EQ(mic.value("action_type").toString(), "mute") << raw;
  EXPECT_EQ(mic.value("mic_status").toString(), "mute") << raw;
  EXPECT_EQ(mic.value("current_device").toString(), "VY4C04000001") << raw;
  EXPECT_TRUE(mic.contains("device_name")) << raw;
  EXPECT_TRUE(reported.properties.value("start_recording").contains("audio_device")) << raw;

  const QJsonObject finished = reported.properties.value("finish_recording");
  EXPECT_EQ(finished.value("ending_reason").toString(), "main_window_clicked") << raw;
  // Whole seconds of the movie, which ran at least two.
  EXPECT_GE(finished.value("crv_duration").toInt(), 2) << raw;
  EXPECT_LE(finished.value("crv_duration").toInt(), movie.duration + 1) << raw;
  EXPECT_NEAR(finished.value("file_size").toDouble(), QFileInfo(movies.first()).size() / 1e6, 0.011) << raw;
}

// Each change a user makes on the effect pages and each hotkey press sends
// its usage event through the reporter the start-up installs, as the
// collection host receives them: a hotkey with its chord, the action and the
// global flag (none while a forced update is pending); blur and chroma-key
// values; the user's own background added, counted and removed; a key
// colour chosen with the pipette; the beauty style and template choices.
TEST_F(AppProcessTest, EffectChangesAndHotkeyPressesPostTheirUsageEvents) {
  AnalyticsCollector collector(root_.path() + "/collector");
  QString error;
  ASSERT_TRUE(collector.Start(root_.path(), &error)) << error.toStdString();
  Start("analytics-effects");
  const QByteArray zoom_in = WaitForLine("zoom-in-key ");
  ASSERT_FALSE(zoom_in.isEmpty()) << Diagnostics();
  EXPECT_EQ(WaitForLine("force-update "), QByteArray("1")) << Diagnostics();
  const QList<QByteArray> defaults = WaitForLine("chroma-defaults ").split(',');
  const QByteArray before = WaitForLine("backgrounds-before ");
  const QByteArray own = WaitForLine("own-background ");
  EXPECT_FALSE(own.isEmpty()) << Diagnostics();
  // Without a running camera extension the keyer refuses the colour; the
  // choice is reported all the same.
  EXPECT_FALSE(WaitForLine("key-colour ").isEmpty()) << Diagnostics();
  const QByteArray after = WaitForLine("backgrounds-after ");
  ASSERT_FALSE(WaitForLine("effects-reported", 300000).isNull()) << Diagnostics();
  EXPECT_TRUE(EndsCleanly()) << Diagnostics();
  EXPECT_EQ(after, before) << "the added background is removed again";
  const QList<QPair<QString, QJsonObject>> received = collector.Received();
  const std::string raw = collector.Raw().toStdString();
  auto all = [&received](const QString& name) {
    QList<QJsonObject> out;
    for (const auto& e : received) {
      if (e.first == name) out << e.second;
    }
    return out;
  };

  const QList<QJsonObject> hotkeys = all("hotkey");
  ASSERT_EQ(hotkeys.size(), 1) << "the press during the forced update is not reported\n" << raw;
  EXPECT_EQ(hotkeys[0].value("key").toString(), QString::fromUtf8(zoom_in)) << raw;
  EXPECT_EQ(hotkeys[0].value("function").toString(), "Zoom In") << raw;
  EXPECT_EQ(hotkeys[0].value("isglobal"), QJsonValue(true)) << raw;
  EXPECT_EQ(hotkeys[0].value("camera_serial_number").toString(), "VY4C04000001") << raw;

  // The blur radius and the applied and removed own background send the
  // plain kind; adding and deleting send theirs.
  QStringList finish;
  for (const QJsonObject& e : all("finish_background")) finish << e.value("current_type").toString();
  EXPECT_EQ(finish, QStringList({"", "", "add", "", "delete"})) << raw;
  const QList<QJsonObject> added = all("add_background");
  ASSERT_EQ(added.size(), 1) << raw;
  EXPECT_EQ(added[0].value("background_number").toInt(-1), before.toInt()) << raw;

  // The similarity slider, then the reset of all four values to the key
  // colour's defaults; the pick that follows applies its values through the
  // same setters (the last four).
  const QList<QJsonObject> chroma = all("greenscreen_params_adjust");
  ASSERT_GE(chroma.size(), 9) << raw;
  ASSERT_EQ(defaults.size(), 4) << Diagnostics();
  EXPECT_EQ(chroma[0].value("param_type").toString(), "color_range");
  EXPECT_EQ(chroma[0].value("param_value").toInt(), 37);
  EXPECT_EQ(chroma[0].value("is_reset"), QJsonValue(false));
  const char* const names[] = {"color_range", "edge_smooth", "reflection_reduction", "detail_enhance"};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(chroma[i + 1].value("param_type").toString(), names[i]) << raw;
    EXPECT_EQ(chroma[i + 1].value("param_value").toInt(-1), defaults[i].toInt()) << raw;
    EXPECT_EQ(chroma[i + 1].value("is_reset"), QJsonValue(true)) << raw;
    const QJsonObject& tuned = chroma[chroma.size() - 4 + i];
    EXPECT_EQ(tuned.value("param_type").toString(), names[i]) << raw;
    EXPECT_EQ(tuned.value("is_reset"), QJsonValue(false)) << raw;
  }

  const QList<QJsonObject> colour = all("greenscreen_color_select");
  ASSERT_EQ(colour.size(), 1) << raw;
  EXPECT_EQ(colour[0].value("color_type").toString(), "blue");
  EXPECT_EQ(colour[0].value("rgb_value").toString(), "0,0,255");
  EXPECT_EQ(colour[0].value("selection_method").toString(), "pipette");

  const QList<QJsonObject> style = all("choose_beauty_template");
  ASSERT_EQ(style.size(), 1) << raw;
  EXPECT_FALSE(style[0].value("template_name").toString().isEmpty()) << raw;
  const QList<QJsonObject> strength = all("adjust_beauty_template");
  ASSERT_EQ(strength.size(), 1) << raw;
  EXPECT_EQ(strength[0].value("template_name"), style[0].value("template_name")) << raw;
  EXPECT_EQ(strength[0].value("beauty_number").toInt(), 40) << raw;
  const QList<QJsonObject> templates = all("beauty_template_select");
  ASSERT_EQ(templates.size(), 1) << raw;
  EXPECT_EQ(templates[0].value("template_name").toString(), "natural");
  EXPECT_EQ(templates[0].value("template_params").toObject().value("whitening").toInt(-1), 15) << raw;
  const QList<QJsonObject> levels = all("beauty_params_adjust");
  ASSERT_EQ(levels.size(), 1) << raw;
  EXPECT_EQ(levels[0].value("param_type").toString(), "whitening");
}

// The start-up registers the pop-up manager for the interface and starts it
// once the event loop runs; its links other than https are refused.
TEST_F(AppProcessTest, ThePopupManagerIsStartedAndRefusesPlainLinks) {
  Start("popups");
  EXPECT_EQ(WaitForLine("popups-ready "), QByteArray("false false")) << Diagnostics();
  EXPECT_TRUE(EndsCleanly()) << Diagnostics();
}

// The start-up gives the camera controller its log uploader, which follows
// the active camera: an export started from the interface asks the camera
// to switch into storage mode and, as the simulated camera shows no
// storage volume, ends with the code of a volume that did not appear.
TEST_F(AppProcessTest, TheLogExportFollowsTheActiveCamera) {
  Start("log-export");
  EXPECT_EQ(WaitForLine("log-export "), QByteArray("2 true")) << Diagnostics();
  EXPECT_TRUE(EndsCleanly()) << Diagnostics();
  EXPECT_TRUE(Log().contains("failed to switch upan mode")) << Diagnostics();
}

TEST_F(AppProcessTest, TheNamedSimulatedCameraIsPluggedIn) {
  env_.insert("VEYRA_SIM_CAMERA", "4c05,v0.3.5.8_build1");
  Start("preview");
  EXPECT_EQ(WaitForLine("previewing "), QByteArray("VY4C05000001")) << Diagnostics();
  EXPECT_TRUE(EndsCleanly()) << Diagnostics();
}

TEST_F(AppProcessTest, AMalformedCameraNameLeavesTheApplicationWithoutACamera) {
  env_.insert("VEYRA_SIM_CAMERA", "not-a-camera");
  Start("");
  QDeadlineTimer deadline(120000);
  while (!Log().contains("VEYRA_SIM_CAMERA is not a camera") && !deadline.hasExpired() &&
         app_->state() == QProcess::Running) {
    QThread::msleep(50);
  }
  ASSERT_TRUE(Log().contains("VEYRA_SIM_CAMERA is not a camera")) << Diagnostics();
  // A desktop session ending asks with SIGTERM: the application shuts down.
  ::kill(static_cast<pid_t>(app_->processId()), SIGTERM);
  EXPECT_TRUE(EndsCleanly()) << Diagnostics();
  EXPECT_TRUE(Log().contains("termination requested, quitting"));
}

// The meeting manager is part of the application: the start-up creates it,
// the QML sees its recording view model and account, and the shell reads its
// meeting state and upload count (-1 and 0 would mean no manager).
TEST_F(AppProcessTest, TheStartUpCreatesTheMeetingManagerThatTheShellAndQmlSee) {
  Start("meeting");
  ASSERT_FALSE(WaitForLine("previewing ").isNull()) << Diagnostics();
  EXPECT_EQ(WaitForLine("meeting-registered "), QByteArray("object object 0 0 false")) << Diagnostics();
  EXPECT_EQ(WaitForLine("meeting-shell "), QByteArray("0 0 false")) << Diagnostics();
  EXPECT_TRUE(EndsCleanly()) << Diagnostics();
  EXPECT_TRUE(Log().contains("AllMeetingManager: AI recording subsystem initialized"));
}

// The start-up gives the meeting checks the camera, the sound server and the
// account: with the simulated camera, a private sound server and nobody
// logged in the start is refused for the login (7), then for the privacy
// agreement (8); then the meeting records (state 1) and stops into its
// upload (state 3).
TEST_F(AppProcessTest, AMeetingStartsFromTheInterfaceOnlyPastItsChecks) {
  std::string why;
  if (!StartSoundServer(&why)) GTEST_FAIL() << "no private PulseAudio daemon: " << why;
  Start("meeting-start");
  ASSERT_FALSE(WaitForLine("previewing ").isNull()) << Diagnostics();
  EXPECT_EQ(WaitForLine("meeting-start "), QByteArray("7 8 0 1")) << Diagnostics();
  EXPECT_EQ(WaitForLine("meeting-stop "), QByteArray("true 3")) << Diagnostics();
  EXPECT_TRUE(EndsCleanly()) << Diagnostics();
  EXPECT_TRUE(Log().contains("Microphone permission check passed"));
  // The simulated application asks the sound server it records from.
  EXPECT_TRUE(Log().contains("Permission for audio device access.granted"));
}

// The loudness of tones in a stretch of a sound file (negative times count
// from the end), from numpy's FFT of what ffmpeg decodes: the amplitude of
// each tone's peak, full scale 1, in the half second of the stretch where it
// is loudest.
std::map<int, double> ToneLevels(const QString& path, double from_s, double to_s, std::vector<int> tones) {
  static const char* const script = R"(
import subprocess, sys, numpy as np
path, start, end = sys.argv[1], float(sys.argv[2]), float(sys.argv[3])
x = np.frombuffer(subprocess.run(['ffmpeg', '-v', 'quiet', '-i', path, '-ac', '1', '-ar', '16000', '-f', 'f32le', '-'],
                                 capture_output=True).stdout, dtype=np.float32)
if start < 0: start += len(x) / 16000
if end < 0: end += len(x) / 16000
seg = x[int(start * 16000):int(end * 16000)]
# Half-second windows a quarter second apart: a late start or a gap of the
# capture under load leaves the tone whole in the others.
n = 8000
levels = {tone: 0.0 for tone in sys.argv[4:]}
for at in range(0, max(len(seg) - n, 0) + 1, n // 2):
    win = seg[at:at + n]
    spectrum = np.abs(np.fft.rfft(win * np.hanning(len(win)))) * 4 / len(win)
    freqs = np.fft.rfftfreq(len(win), 1 / 16000)
    for tone in levels:
        band = (freqs > float(tone) - 20) & (freqs < float(tone) + 20)
        levels[tone] = max(levels[tone], float(spectrum[band].max()))
for tone, level in levels.items():
    print(tone, level)
)";
  QStringList args{"-c", script, path, QString::number(from_s), QString::number(to_s)};
  for (int tone : tones) args << QString::number(tone);
  QProcess python;
  python.start("/usr/bin/python3", args);
  std::map<int, double> levels;
  if (!python.waitForFinished(120000)) return levels;
  for (const QByteArray& line : python.readAllStandardOutput().split('\n')) {
    const QList<QByteArray> parts = line.split(' ');
    if (parts.size() == 2) levels[parts[0].toInt()] = parts[1].toDouble();
  }
  return levels;
}

// A private sound server whose microphones "SecondMic" and "ThirdMic" hear
// a 1 kHz and a 1.5 kHz tone; the default one hears nothing.
void AppProcessTest::StartToneMicrophones() {
  std::string why;
  ASSERT_TRUE(StartSoundServer(&why)) << "no private PulseAudio daemon: " << why;
  for (const char* command :
       {"load-module module-null-sink sink_name=feed2", "load-module module-sine sink=feed2 frequency=1000",
        "load-module module-remap-source source_name=secondmic master=feed2.monitor "
        "source_properties=device.description=SecondMic",
        "load-module module-null-sink sink_name=feed3", "load-module module-sine sink=feed3 frequency=1500",
        "load-module module-remap-source source_name=thirdmic master=feed3.monitor "
        "source_properties=device.description=ThirdMic"}) {
    ASSERT_TRUE(pulse_->Pactl(command)) << command;
  }
}

// The whole-meeting sound files of one meeting under the recordings folder.
QStringList MeetingMp3(const QString& folder, const QByteArray& id) {
  QStringList mp3;
  QDirIterator it(folder, {"audio_paly_0.mp3"}, QDir::Files, QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QString path = it.next();
    if (path.contains(QString::fromUtf8(id))) mp3 << path;
  }
  return mp3;
}

// The start-up gives the meeting recorder the microphone chosen in the
// interface: of three microphones of a private sound server only the two the
// user is not given by default carry a tone (1 kHz and 1.5 kHz), so the
// meeting's sound has a tone only if the recorder took the chosen one, and
// the other tone after the switch only if the change restarted its capture.
TEST_F(AppProcessTest, AMeetingRecordsTheMicrophoneChosenInTheInterfaceAndFollowsItsChange) {
  ASSERT_NO_FATAL_FAILURE(StartToneMicrophones());
  Start("meeting-microphone");
  ASSERT_FALSE(WaitForLine("previewing ").isNull()) << Diagnostics();
  ASSERT_EQ(WaitForLine("meeting-mic-start "), QByteArray("0 SecondMic")) << Diagnostics();
  const QByteArray id = WaitForLine("meeting-id ");
  const QString folder = QString::fromUtf8(WaitForLine("meeting-folder "));
  ASSERT_EQ(WaitForLine("meeting-mic-switched "), QByteArray("ThirdMic")) << Diagnostics();
  ASSERT_EQ(WaitForLine("meeting-mic-stop "), QByteArray("true")) << Diagnostics();
  EXPECT_TRUE(EndsCleanly()) << Diagnostics();
  EXPECT_TRUE(Log().contains("Found matching mic device: SecondMic")) << Diagnostics();

  const QStringList mp3 = MeetingMp3(folder, id);
  ASSERT_EQ(mp3.size(), 1) << Diagnostics();
  // About seven seconds, the switch three seconds in; the restart loses a
  // moment of sound.
  const std::map<int, double> before = ToneLevels(mp3.first(), 0.5, 2.5, {1000, 1500});
  const std::map<int, double> after = ToneLevels(mp3.first(), -2.5, -0.3, {1000, 1500});
  ASSERT_EQ(before.size(), 2u);
  ASSERT_EQ(after.size(), 2u);
  EXPECT_GT(before.at(1000), 0.01) << "the chosen microphone was not recorded";
  EXPECT_GT(before.at(1000), 10 * before.at(1500));
  EXPECT_GT(after.at(1500), 0.01) << "the microphone chosen during the meeting was not recorded";
  EXPECT_GT(after.at(1500), 10 * after.at(1000));
}

// The start-up gives the meeting recorder the user's "Without sound" switch:
// a meeting started anyway records nothing of the chosen microphone, whose
// tone the test above finds when the switch is off.
TEST_F(AppProcessTest, AMeetingRecordedWithoutSoundLeavesTheMicrophoneOut) {
  ASSERT_NO_FATAL_FAILURE(StartToneMicrophones());
  Start("meeting-muted");
  ASSERT_FALSE(WaitForLine("previewing ").isNull()) << Diagnostics();
  // Refused for the muted microphone (11) until the user records anyway.
  ASSERT_EQ(WaitForLine("meeting-muted-start "), QByteArray("11 0 true")) << Diagnostics();
  const QByteArray id = WaitForLine("meeting-id ");
  const QString folder = QString::fromUtf8(WaitForLine("meeting-folder "));
  ASSERT_EQ(WaitForLine("meeting-muted-stop "), QByteArray("true")) << Diagnostics();
  EXPECT_TRUE(EndsCleanly()) << Diagnostics();
  EXPECT_TRUE(Log().contains("Found matching mic device: SecondMic")) << Diagnostics();
  const QStringList mp3 = MeetingMp3(folder, id);
  ASSERT_EQ(mp3.size(), 1) << Diagnostics();
  const std::map<int, double> levels = ToneLevels(mp3.first(), 0.5, -0.3, {1000});
  ASSERT_EQ(levels.size(), 1u);
  EXPECT_LT(levels.at(1000), 0.001) << "the muted microphone was recorded";
}

// The recording view's marks reach the meeting manager through the start-up's
// wiring: a photo mark keeps the previewer's picture of the simulated camera
// as JPEG in the meeting's mark cache; a screen mark asks the application's
// screen-capture permission, which a session without a display refuses.
TEST_F(AppProcessTest, MarksOfAMeetingTakeThePreviewPictureAndAskForScreenCapture) {
  std::string why;
  if (!StartSoundServer(&why)) GTEST_FAIL() << "no private PulseAudio daemon: " << why;
  const QString frame_path = root_.path() + "/preview_frame.png";
  env_.insert("APP_DRIVER_SHOT", frame_path);
  // No display of any kind: nothing may capture the screen.
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS"}) env_.remove(name);
  Start("meeting-marks");
  ASSERT_FALSE(WaitForLine("previewing ").isNull()) << Diagnostics();
  EXPECT_EQ(WaitForLine("meeting-marks-start "), QByteArray("0")) << Diagnostics();
  EXPECT_EQ(WaitForLine("meeting-marks "), QByteArray("true false 1")) << Diagnostics();
  EXPECT_TRUE(EndsCleanly()) << Diagnostics();
  EXPECT_TRUE(Log().contains("Permission for screen capture")) << "the screen mark asked the application's check";
  EXPECT_TRUE(Log().contains("Screen recording permission is required but not granted"));

  QStringList marks;
  QDirIterator it(root_.path() + "/data", {"*.jpg"}, QDir::Files, QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QString path = it.next();
    if (path.contains("/markscache/")) marks << path;
  }
  ASSERT_EQ(marks.size(), 1) << "one photo, no screen shot: " << marks.join(' ').toStdString() << Diagnostics();
  const QString photo_path = marks.first();
  const cv::Mat photo = cv::imread(photo_path.toStdString(), cv::IMREAD_COLOR);
  const cv::Mat frame = cv::imread(frame_path.toStdString(), cv::IMREAD_COLOR);
  ASSERT_FALSE(photo.empty());
  ASSERT_FALSE(frame.empty()) << "the previewer had no picture";
  ASSERT_EQ(photo.size(), frame.size());
  EXPECT_LT(simtest::MeanAbsDiff(photo, frame), 8.0) << "the photo is not the preview's picture";
  cv::Scalar spread;
  cv::meanStdDev(photo, cv::noArray(), spread);
  EXPECT_GT(spread[0] + spread[1] + spread[2], 10.0) << "a blank photo";
}

// The simulated application on an X display: the screen-recording check
// answers for that display, and a screen mark from the recording view
// writes the X server's picture beside the photo mark.
TEST_F(AppProcessTest, OnAnXDisplayTheSimulatedApplicationTakesScreenMarks) {
  std::string why;
  if (!StartSoundServer(&why)) GTEST_FAIL() << "no private PulseAudio daemon: " << why;
  xvfb_session::Server xvfb;
  ASSERT_GE(xvfb.Start(), 0) << "Xvfb did not start";
  env_.insert("APP_DRIVER_SHOT", root_.path() + "/preview_frame.png");
  env_.insert("QT_QPA_PLATFORM", "xcb");
  env_.insert("DISPLAY", QString::fromStdString(xvfb.Display()));
  env_.remove("WAYLAND_DISPLAY");
  Start("meeting-marks");
  ASSERT_FALSE(WaitForLine("previewing ").isNull()) << Diagnostics();
  EXPECT_EQ(WaitForLine("meeting-marks-start "), QByteArray("0")) << Diagnostics();
  EXPECT_EQ(WaitForLine("meeting-marks "), QByteArray("true true 2")) << Diagnostics();
  EXPECT_TRUE(EndsCleanly()) << Diagnostics();
  EXPECT_FALSE(Log().contains("Screen recording permission is required but not granted")) << Diagnostics();
  EXPECT_TRUE(Log().contains("AppendScreenMark: saved 1")) << Diagnostics();

  QStringList screens;
  QDirIterator it(root_.path() + "/data", {"*_0.jpg"}, QDir::Files, QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QString path = it.next();
    if (path.contains("/markscache/")) screens << path;
  }
  ASSERT_EQ(screens.size(), 1) << screens.join(' ').toStdString() << Diagnostics();
  const cv::Mat shot = cv::imread(screens.first().toStdString(), cv::IMREAD_COLOR);
  ASSERT_FALSE(shot.empty());
  // The X server's whole screen, with the application's window on it (no
  // compositor runs, so the window stays in the picture).
  EXPECT_EQ(shot.cols, 1280);
  EXPECT_EQ(shot.rows, 800);
  cv::Scalar mean, spread;
  cv::meanStdDev(shot, mean, spread);
  EXPECT_GT(spread[0] + spread[1] + spread[2], 10.0) << "a blank screen shot";
}

// The start-up joins the meeting reminders to the camera, the settings and
// the recording view: a call of a watched meeting program (a sound client
// under its name on a private sound server), noticed while the camera's
// microphone is off, is reminded once the simulated camera's microphone
// streams; the recording started from that reminder is reminded to stop
// when the call ends.
TEST_F(AppProcessTest, AMeetingProgramsCallRemindsToRecordAndItsEndToStop) {
  std::string why;
  if (!StartSoundServer(&why)) GTEST_FAIL() << "no private PulseAudio daemon: " << why;
  Start("meeting-remind");
  ASSERT_FALSE(WaitForLine("previewing ").isNull()) << Diagnostics();
  ASSERT_FALSE(WaitForLine("remind-ready").isNull()) << Diagnostics();

  QProcess call;
  QProcessEnvironment call_env = QProcessEnvironment::systemEnvironment();
  call_env.insert("PULSE_SERVER", env_.value("PULSE_SERVER"));
  call.setProcessEnvironment(call_env);
  call.start("paplay", {"--client-name=Lark Helper (Iron)", "-d", "spk", "--raw", "--rate=48000", "--channels=1",
                        "--format=s16le", "/dev/zero"});
  ASSERT_TRUE(call.waitForStarted(10000));
  EXPECT_EQ(WaitForLine("remind-call "), QByteArray("0")) << "nothing is due while the microphone is off\n"
                                                        << Diagnostics();
  // Reminded (1), started from the reminder (0), recording (1).
  EXPECT_EQ(WaitForLine("remind-start "), QByteArray("1 0 1")) << Diagnostics();
  call.terminate();
  ASSERT_TRUE(call.waitForFinished(10000));
  // One start reminder, one stop reminder, and the recording stops.
  EXPECT_EQ(WaitForLine("remind-stop "), QByteArray("1 1 true")) << Diagnostics();
  EXPECT_TRUE(EndsCleanly()) << Diagnostics();
  const QString log = Log();
  EXPECT_TRUE(log.contains("New meeting session detected, wait time 5s to ")) << Diagnostics();
  EXPECT_TRUE(log.contains("remind start meeting"));
  EXPECT_TRUE(log.contains("sessionPairLost"));
}

// The teleprompter is part of the application: its three QML objects are
// registered, the main window's entry opens the script manager, a script
// opens in the player, and the script is in the store's file after the
// application has quit.
TEST_F(AppProcessTest, TheStartUpRegistersTheTeleprompterWhoseScriptsOutliveTheApplication) {
  Start("teleprompter");
  ASSERT_FALSE(WaitForLine("previewing ").isNull()) << Diagnostics();
  EXPECT_EQ(WaitForLine("teleprompter-registered "), QByteArray("object object object true")) << Diagnostics();
  EXPECT_FALSE(WaitForLine("teleprompter-manager-shown").isNull()) << Diagnostics();
  EXPECT_EQ(WaitForLine("teleprompter-player-shown "), QByteArray("From the driver")) << Diagnostics();
  EXPECT_TRUE(EndsCleanly()) << Diagnostics();
  QDirIterator it(root_.path() + "/data", {"scripts.json"}, QDir::Files, QDirIterator::Subdirectories);
  ASSERT_TRUE(it.hasNext()) << Diagnostics();
  const QString path = it.next();
  EXPECT_TRUE(path.endsWith("/teleprompter/scripts.json")) << path.toStdString();
  const QJsonObject stored = QJsonDocument::fromJson(DriverReadFile(path)).object();
  const QJsonArray scripts = stored.value("scripts").toArray();
  ASSERT_EQ(scripts.size(), 1) << DriverReadFile(path).toStdString();
  EXPECT_EQ(scripts.at(0).toObject().value("title").toString(), "From the driver");
  EXPECT_EQ(scripts.at(0).toObject().value("content").toString(), "Hello from the driver");
  EXPECT_EQ(stored.value("currentScriptId").toInt(), scripts.at(0).toObject().value("id").toInt());
}

// A reload of the camera's preset scenes (the camera reports changed
// presets) takes the current scene's thumbnail from the live preview.
TEST_F(AppProcessTest, APresetReloadKeepsTheCurrentScenesThumbnail) {
  Start("preset-reload");
  ASSERT_FALSE(WaitForLine("previewing ").isNull()) << Diagnostics();
  const QByteArray path = WaitForLine("scene-thumbnail ");
  ASSERT_FALSE(path.isEmpty()) << "the current scene lost its thumbnail\n" << Diagnostics();
  EXPECT_TRUE(EndsCleanly()) << Diagnostics();
  const ProbeResult picture = ProbeVideo(QString::fromUtf8(path));
  ASSERT_TRUE(picture.ok) << picture.errors.toStdString();
  EXPECT_EQ(picture.codec, "mjpeg");
  EXPECT_EQ(picture.errors, QByteArray());
  EXPECT_GT(picture.width, 0);
  EXPECT_GT(picture.height, 0);
}

// A phone's side of the remote control, in Python (websockets and protobuf
// over modules protoc made from the application's schemas): takes control
// with the page address's token, sets the brightness, and asks the page
// proxy for a path outside the page. One JSON line per finding.
const char kRemotePhoneScript[] = R"(
import asyncio, json, socket, sys
import websockets
import WebTransport_pb2 as wt
ws_url, origin, token, serial_wanted, http_port = sys.argv[1:6]
def say(**kw):
    print(json.dumps(kw), flush=True)
async def next_response(conn, pred):
    while True:
        r = wt.Response()
        r.MergeFromString(await asyncio.wait_for(conn.recv(), 60))
        if pred(r):
            return r
async def main():
    async with websockets.connect(ws_url, origin=origin, ping_interval=None) as conn:
        req = wt.Request(hasControlRequest=True)
        req.controlRequest.token = token
        await conn.send(req.SerializeToString())
        r = await next_response(conn, lambda r: r.hasControlResponse)
        say(control=r.controlResponse.success)
        r = await next_response(conn, lambda r: r.hasDeviceInfoNotify)
        say(device=r.deviceInfoNotify.curDeviceSerialNum)
        req = wt.Request(hasValueChangeNotify=True)
        req.valueChangeNotify.curDeviceSerialNum = serial_wanted
        req.valueChangeNotify.paramType = wt.PARAM_BRIGHTNESS
        req.valueChangeNotify.newValue = "30"
        await conn.send(req.SerializeToString())
        r = await next_response(conn, lambda r: r.hasValueChangeNotify and
                                r.valueChangeNotify.paramType == wt.PARAM_BRIGHTNESS and
                                r.valueChangeNotify.newValue == "30")
        say(brightness=r.valueChangeNotify.newValue)
    s = socket.create_connection(("127.0.0.1", int(http_port)), timeout=30)
    s.sendall(b"GET /admin HTTP/1.1\r\nHost: 127.0.0.1:" + http_port.encode() + b"\r\n\r\n")
    say(proxy=s.recv(4096).split(b"\r\n")[0].decode())
asyncio.run(main())
)";

// The remote-control server starts with the application, on the address
// it advertises: a phone takes control with the token of the page address
// the interface shows, and its brightness change reaches the camera and is
// told back to it.
TEST_F(AppProcessTest, APhoneTakesControlThroughTheApplicationsOwnServer) {
  env_.insert("VEYRA_REMOTE_ADDRESS", "127.0.0.1");
  Start("remote");
  ASSERT_FALSE(WaitForLine("previewing ").isNull()) << Diagnostics();
  const QByteArray address = WaitForLine("remote-url ");
  ASSERT_FALSE(address.isEmpty()) << Diagnostics();
  const QUrl page(QString::fromUtf8(address));
  const QUrlQuery query(page);
  EXPECT_EQ(page.host(), "127.0.0.1");
  EXPECT_EQ(query.allQueryItemValues("ip"), QStringList{"127.0.0.1"});
  const QString token = query.queryItemValue("token");
  EXPECT_GE(token.size(), 22) << "fewer than 128 random bits";

  const QString modules = root_.path() + "/py";
  QDir().mkpath(modules);
  QProcess protoc;
  protoc.start("protoc", {"--python_out=" + modules, "-I", VEYRA_SOURCE_DIR "/src/modules/network/websocket",
                          "WebTransport.proto", "device.proto", "settings.proto"});
  ASSERT_TRUE(protoc.waitForFinished(60000));
  ASSERT_EQ(protoc.exitCode(), 0) << protoc.readAllStandardError().toStdString();
  QProcess phone;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("PYTHONPATH", modules);
  phone.setProcessEnvironment(env);
  phone.start("/usr/bin/python3", {"-c", kRemotePhoneScript,
                                   QStringLiteral("ws://127.0.0.1:%1/").arg(query.queryItemValue("port")),
                                   QStringLiteral("http://127.0.0.1:%1").arg(page.port()), token, "VY4C04000001",
                                   QString::number(page.port())});
  ASSERT_TRUE(phone.waitForFinished(180000));
  const QByteArray said = phone.readAllStandardOutput();
  EXPECT_EQ(phone.exitCode(), 0) << phone.readAllStandardError().toStdString() << Diagnostics();
  QJsonObject found;
  for (const QByteArray& line : said.split('\n')) {
    const QJsonObject o = QJsonDocument::fromJson(line).object();
    for (const QString& key : o.keys()) found.insert(key, o.value(key));
  }
  EXPECT_TRUE(found.value("control").toBool()) << said.toStdString();
  EXPECT_EQ(found.value("device").toString(), "VY4C04000001");
  EXPECT_EQ(found.value("brightness").toString(), "30");
  EXPECT_EQ(found.value("proxy").toString(), "HTTP/1.1 403 Forbidden");
  EXPECT_EQ(WaitForLine("camera-brightness "), QByteArray("30")) << Diagnostics();
  ::kill(static_cast<pid_t>(app_->processId()), SIGTERM);
  EXPECT_TRUE(EndsCleanly()) << Diagnostics();
  EXPECT_TRUE(Log().contains("RemoteControlServer listening on port " + query.queryItemValue("port")));
}

// A phone with a camera: grabs the X screen the application's window is on,
// reads the QR code on it with OpenCV (its QRCodeDetector decodes only where
// OpenCV was built with quirc, which Debian's is not; the WeChat detector of
// the same library decodes without it), and uses the address it read: a
// wrong token is refused, the token of the code takes control and sets the
// brightness; then it waits for the computer to send it away. One JSON line
// per finding.
const char kQrPhoneScript[] = R"(
import asyncio, json, os, sys
from urllib.parse import urlparse, parse_qs
import cv2, numpy
from PIL import ImageGrab
import websockets
import WebTransport_pb2 as wt
def say(**kw):
    print(json.dumps(kw), flush=True)
shot = cv2.cvtColor(numpy.array(ImageGrab.grab(xdisplay=os.environ["DISPLAY"])), cv2.COLOR_RGB2BGR)
cv2.imwrite(sys.argv[1], shot)
texts, _ = cv2.wechat_qrcode_WeChatQRCode().detectAndDecode(shot)
say(codes=list(texts))
if len(texts) != 1:
    sys.exit(0)
page = urlparse(texts[0])
query = parse_qs(page.query)
ws_url = "ws://%s:%s/" % (query["ip"][0], query["port"][0])
origin = "%s://%s" % (page.scheme, page.netloc)
token = query["token"][0]
async def next_response(conn, pred):
    while True:
        r = wt.Response()
        r.MergeFromString(await asyncio.wait_for(conn.recv(), 60))
        if pred(r):
            return r
async def take_control(conn, token):
    req = wt.Request(hasControlRequest=True)
    req.controlRequest.token = token
    await conn.send(req.SerializeToString())
    return (await next_response(conn, lambda r: r.hasControlResponse)).controlResponse.success
async def main():
    async with websockets.connect(ws_url, origin=origin, ping_interval=None) as conn:
        say(wrong_token=await take_control(conn, token[::-1]))
    async with websockets.connect(ws_url, origin=origin, ping_interval=None) as conn:
        say(control=await take_control(conn, token))
        serial = (await next_response(conn, lambda r: r.hasDeviceInfoNotify)).deviceInfoNotify.curDeviceSerialNum
        req = wt.Request(hasValueChangeNotify=True)
        req.valueChangeNotify.curDeviceSerialNum = serial
        req.valueChangeNotify.paramType = wt.PARAM_BRIGHTNESS
        req.valueChangeNotify.newValue = "80"
        await conn.send(req.SerializeToString())
        r = await next_response(conn, lambda r: r.hasValueChangeNotify and
                                r.valueChangeNotify.paramType == wt.PARAM_BRIGHTNESS)
        say(brightness=r.valueChangeNotify.newValue)
        try:
            while True:
                await asyncio.wait_for(conn.recv(), 120)
        except websockets.ConnectionClosed:
            say(sent_away=True)
        except asyncio.TimeoutError:
            say(sent_away=False)
asyncio.run(main())
)";

// The remote-control page as a user sees it on screen: a phone reads its QR
// code from a picture of the real window, takes control with the token it
// carries and changes the simulated camera's brightness; the page shows the
// phone in control and sends it away with its own button.
TEST_F(AppProcessTest, APhoneReadsTheRemoteControlPagesQrCodeAndChangesTheBrightness) {
  xvfb_session::Server xvfb;
  ASSERT_GE(xvfb.Start({"1600x1000x24"}), 0) << "Xvfb did not start";
  env_.insert("DISPLAY", QString::fromStdString(xvfb.Display()));
  env_.insert("QT_QPA_PLATFORM", "xcb");
  env_.remove("WAYLAND_DISPLAY");
  env_.insert("VEYRA_REMOTE_ADDRESS", "127.0.0.1");
  Start("remote-page");
  ASSERT_FALSE(WaitForLine("previewing ").isNull()) << Diagnostics();
  const QByteArray shown = WaitForLine("remote-page-shown ");
  ASSERT_FALSE(shown.isEmpty()) << Diagnostics();
  EXPECT_EQ(WaitForLine("remote-state-before "), QByteArray("No phone connected"));
  const QByteArray before = WaitForLine("sim-brightness-before ");

  const QString modules = root_.path() + "/py";
  QDir().mkpath(modules);
  QProcess protoc;
  protoc.start("protoc", {"--python_out=" + modules, "-I", VEYRA_SOURCE_DIR "/src/modules/network/websocket",
                          "WebTransport.proto", "device.proto", "settings.proto"});
  ASSERT_TRUE(protoc.waitForFinished(60000));
  ASSERT_EQ(protoc.exitCode(), 0) << protoc.readAllStandardError().toStdString();
  QProcess phone;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("PYTHONPATH", modules);
  env.insert("DISPLAY", QString::fromStdString(xvfb.Display()));
  phone.setProcessEnvironment(env);
  const QString shot = root_.path() + "/remote_page.png";
  phone.start("/usr/bin/python3", {"-c", kQrPhoneScript, shot});
  ASSERT_TRUE(phone.waitForFinished(240000));
  const QByteArray said = phone.readAllStandardOutput();
  EXPECT_EQ(phone.exitCode(), 0) << phone.readAllStandardError().toStdString() << Diagnostics();
  QJsonObject found;
  for (const QByteArray& line : said.split('\n')) {
    const QJsonObject o = QJsonDocument::fromJson(line).object();
    for (const QString& key : o.keys()) found.insert(key, o.value(key));
  }
  // Exactly one code on the screen, and it is the address the page writes.
  const QJsonArray codes = found.value("codes").toArray();
  ASSERT_EQ(codes.size(), 1) << "screen picture: " << shot.toStdString() << "\n" << said.toStdString();
  EXPECT_EQ(codes.at(0).toString().toUtf8(), shown);
  EXPECT_GE(QUrlQuery(QUrl(codes.at(0).toString())).queryItemValue("token").size(), 22);
  EXPECT_FALSE(found.value("wrong_token").toBool(true)) << said.toStdString();
  EXPECT_TRUE(found.value("control").toBool()) << said.toStdString();
  EXPECT_EQ(found.value("brightness").toString(), "80") << said.toStdString();
  // The camera itself took the new brightness, and the page says who is in
  // control until its button sends the phone away.
  const QByteArray after = WaitForLine("sim-brightness ");
  ASSERT_FALSE(after.isEmpty()) << Diagnostics();
  EXPECT_NE(after, before);
  EXPECT_EQ(WaitForLine("remote-state "), QByteArray("A phone is controlling the camera"));
  EXPECT_EQ(WaitForLine("disconnect-clicked "), QByteArray("1"));
  EXPECT_TRUE(found.value("sent_away").toBool()) << said.toStdString();
  EXPECT_EQ(WaitForLine("remote-state-after "), QByteArray("No phone connected")) << Diagnostics();
  ::kill(static_cast<pid_t>(app_->processId()), SIGTERM);
  EXPECT_TRUE(EndsCleanly()) << Diagnostics();
}

struct AudioProbe {
  QString codec;
  double duration = 0;
  QByteArray errors;
};

// What ffprobe reads of the first audio stream, decoding it whole.
AudioProbe ProbeAudio(const QString& path) {
  AudioProbe r;
  QProcess probe;
  probe.start("ffprobe", {"-v", "error", "-select_streams", "a:0", "-show_entries",
                          "stream=codec_name:format=duration", "-of", "json", path});
  if (!probe.waitForFinished(60000)) return r;
  r.errors = probe.readAllStandardError();
  const QJsonObject root = QJsonDocument::fromJson(probe.readAllStandardOutput()).object();
  r.codec = root.value("streams").toArray().at(0).toObject().value("codec_name").toString();
  r.duration = root.value("format").toObject().value("duration").toString().toDouble();
  QProcess decode;
  decode.start("ffmpeg", {"-v", "error", "-i", path, "-f", "null", "-"});
  if (decode.waitForFinished(60000)) r.errors += decode.readAllStandardError();
  return r;
}

// The AI meeting page as a user works it: each refusing check is shown with
// its message and settled on the page (sign in, accept the agreement); a
// meeting is recorded, marked, paused, continued and stopped with the page's
// buttons and appears in its list, its summary failed for want of a meeting
// service and its sound on disk; the tray's entry starts the next one.
TEST_F(AppProcessTest, AMeetingRecordedFromItsPageIsListedAndKeptOnDisk) {
  std::string why;
  ASSERT_TRUE(StartSoundServer(&why)) << "no private PulseAudio daemon: " << why;
  Start("meeting-page");
  ASSERT_FALSE(WaitForLine("previewing ").isNull()) << Diagnostics();
  const QByteArray id = WaitForLine("meeting-id ");
  ASSERT_FALSE(id.isEmpty()) << Diagnostics();
  QList<QByteArray> gates;
  for (const QByteArray& line : DriverReadFile(out_).split('\n')) {
    if (line.startsWith("gate-message ")) gates << line.mid(13);
  }
  EXPECT_EQ(gates, (QList<QByteArray>{"Sign in before you record a meeting.",
                                      "Accept the privacy agreement before you record a meeting."}));
  EXPECT_EQ(WaitForLine("state-refused "), QByteArray("0"));
  const QString folder = QString::fromUtf8(WaitForLine("meeting-folder "));
  EXPECT_EQ(WaitForLine("mark-clicked "), QByteArray("1")) << Diagnostics();
  EXPECT_TRUE(WaitForLine("mark-notice ").startsWith("Marked at 00:00:0"));
  EXPECT_EQ(WaitForLine("note-clicked "), QByteArray("1"));
  EXPECT_EQ(WaitForLine("marks "), QByteArray("1")) << "the note has its row, the plain mark none";
  EXPECT_EQ(WaitForLine("pause-clicked "), QByteArray("1"));
  EXPECT_EQ(WaitForLine("paused-state "), QByteArray("2"));
  EXPECT_EQ(WaitForLine("stop-clicked "), QByteArray("1")) << Diagnostics();
  // Finished (5) with a failed summary (1), said in words.
  EXPECT_EQ(WaitForLine("meeting-row "), id + " 5 1") << Diagnostics();
  EXPECT_EQ(WaitForLine("summary-text "), QByteArray("No summary: the meeting stays on this computer"));
  EXPECT_TRUE(WaitForLine("no-service ").startsWith("No AI meeting service is set"));
  const QByteArray tray = WaitForLine("tray-started ");
  ASSERT_FALSE(tray.isEmpty()) << "the tray's entry started nothing\n" << Diagnostics();
  const QList<QByteArray> tray_parts = tray.split(' ');
  ASSERT_EQ(tray_parts.size(), 2);
  EXPECT_EQ(tray_parts[0], "4") << "the tray's entry shows the meeting page";
  EXPECT_NE(tray_parts[1], id);
  EXPECT_FALSE(WaitForLine("popup-shown").isNull()) << "no sign of the meeting on another page\n" << Diagnostics();
  EXPECT_EQ(WaitForLine("tray-while-recording "), "1 0 1 " + tray_parts[1])
      << "the tray's entry changed something while the meeting recorded";
  EXPECT_EQ(WaitForLine("cancel-clicked "), QByteArray("1"));
  EXPECT_EQ(WaitForLine("cancelled-state "), QByteArray("0"));
  EXPECT_TRUE(EndsCleanly()) << Diagnostics();

  // The first meeting's whole recording is on disk and plays; the discarded
  // one left nothing.
  QStringList mine, discarded;
  QDirIterator it(folder, QDir::Files, QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QString path = it.next();
    if (path.contains(QString::fromUtf8(id))) mine << path;
    else if (path.contains(QString::fromUtf8(tray_parts[1]))) discarded << path;
  }
  EXPECT_TRUE(discarded.isEmpty()) << discarded.join(' ').toStdString();
  const QStringList mp3 = mine.filter(QRegularExpression("\\.mp3$"));
  ASSERT_EQ(mp3.size(), 1) << mine.join(' ').toStdString() << Diagnostics();
  const AudioProbe whole = ProbeAudio(mp3.first());
  EXPECT_EQ(whole.codec, "mp3");
  EXPECT_EQ(whole.errors, QByteArray());
  // About three seconds recorded, the paused moment left out.
  EXPECT_GT(whole.duration, 1.5);
  EXPECT_LT(whole.duration, 30.0);
}

// However the application is told to quit while recording, the movie that
// was being written is finished and plays to its end.
TEST_F(AppProcessTest, ARecordingRunningAtQuitIsFinished) {
  struct Case {
    QByteArray scenario;
    bool terminate;       // SIGTERM instead of the driver's own way out
    QByteArray asked;     // the exit dialog's question, when one is asked
    const char* log_line; // what the application logs on the way
  } cases[] = {
      {"record-tray", false, "recording_exit_pcapp_stop_sure", ""},
      {"record-close", false, "recording_close_pcapp_stop_sure", ""},
      {"record-term", true, "", "a recording is running at quit"},
      {"record-hide", false, "", "application state changed to Suspended, stopping recording"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.scenario.toStdString());
    TearDown();
    QDir(root_.path()).removeRecursively();
    ASSERT_TRUE(QDir().mkpath(root_.path()));
    PrivateEnvironment();

    Start(c.scenario);
    const QByteArray folder = WaitForLine("recording ");
    ASSERT_FALSE(folder.isEmpty()) << "the recording never ran\n" << Diagnostics();
    if (c.terminate) ::kill(static_cast<pid_t>(app_->processId()), SIGTERM);
    if (!c.asked.isEmpty()) {
      EXPECT_EQ(WaitForLine("asked "), c.asked) << Diagnostics();
    }
    ASSERT_TRUE(EndsCleanly()) << Diagnostics();
    if (*c.log_line != '\0') {
      EXPECT_TRUE(Log().contains(c.log_line)) << Diagnostics();
    }
    EXPECT_FALSE(Log().contains("QML error")) << Diagnostics();
    // The shutdown closed the preview after the recording.
    const QString log = Log();
    const qsizetype last_state = log.lastIndexOf("preview state changed to : ");
    EXPECT_TRUE(log.mid(last_state).startsWith("preview state changed to : PreviewClosed")) << Diagnostics();

    const QStringList movies = MoviesIn(QString::fromUtf8(folder));
    ASSERT_EQ(movies.size(), 1) << movies.join(' ').toStdString() << Diagnostics();
    const ProbeResult movie = ProbeVideo(movies.first());
    ASSERT_TRUE(movie.ok) << movie.errors.toStdString();
    EXPECT_GT(movie.width, 0);
    EXPECT_GE(movie.duration, 1.5);
    // Frames arrive at whatever pace a loaded machine allows; more than one
    // shows that the movie holds the recording, not just its start.
    EXPECT_GE(movie.frames, 2);
    EXPECT_EQ(movie.errors, QByteArray()) << "every frame decodes";
  }
}

// The application's own start-up connects the virtual-camera client: when
// the active camera can use the virtual camera, the camera controller asks
// the client to install the camera extension, which starts it as a process
// of the user; with no video loopback device on this machine the request
// then waits for the user to set one up. The extension outlives the
// application, as an installed extension does.
TEST_F(AppProcessTest, TheStartUpConnectsTheVirtualCameraClientWhichStartsTheExtension) {
  const QString documents = root_.path() + "/extension-documents";
  env_.insert("VEYRA_CAMERA_EXTENSION", VCAM_EXTENSION_STANDIN);
  env_.insert("VEYRA_CAMERA_EXTENSION_LAUNCH", "process");
  env_.insert("VEYRA_STANDIN_DOCUMENTS", documents);
  const QString pid_file = root_.path() + "/runtime/veyra-virtual-camera/extension.pid";
  pid_t extension = 0;
  struct StopExtension {
    pid_t& pid;
    QString root;
    ~StopExtension() { SignalStandIn(pid, root, SIGKILL); }
  } stop{extension, root_.path()};

  Start("idle");
  ASSERT_FALSE(WaitForLine("previewing ").isNull()) << Diagnostics();
  QDeadlineTimer deadline(120000);
  while (!(QFile::exists(pid_file) && QFile::exists(documents + "/standin/ready") &&
           Log().contains("requestNeedsUserApproval")) &&
         !deadline.hasExpired() && app_->state() == QProcess::Running) {
    QThread::msleep(50);
  }
  ASSERT_TRUE(QFile::exists(pid_file)) << Diagnostics();
  extension = pid_t(DriverReadFile(pid_file).split('\n').value(0).toInt());
  ASSERT_GT(extension, 0);
  EXPECT_EQ(DriverReadFile(QString("/proc/%1/cmdline").arg(extension)).split('\0').value(0),
            QByteArray(VCAM_EXTENSION_STANDIN));
  EXPECT_EQ(DriverReadFile(documents + "/standin/ready").toInt(), extension) << "it serves its device";
  const QString log = Log();
  EXPECT_TRUE(log.contains("begin install cmois system Extension")) << Diagnostics();
  EXPECT_TRUE(log.contains("requestNeedsUserApproval")) << Diagnostics();

  ::kill(static_cast<pid_t>(app_->processId()), SIGTERM);
  EXPECT_TRUE(EndsCleanly()) << Diagnostics();
  EXPECT_EQ(::kill(extension, 0), 0) << "the extension still runs";
  ASSERT_EQ(::kill(extension, SIGTERM), 0);
  QDeadlineTimer gone(30000);
  while (QFile::exists(QString("/proc/%1/cmdline").arg(extension)) &&
         !DriverReadFile(QString("/proc/%1/stat").arg(extension)).contains(") Z") && !gone.hasExpired()) {
    QThread::msleep(20);
  }
  EXPECT_FALSE(gone.hasExpired()) << "the extension ends when asked";
  extension = 0;
}

// The extension stand-ins running with their environment under `root`,
// zombies left out.
static std::vector<pid_t> StandInsUnder(const QString& root) {
  std::vector<pid_t> found;
  for (const QString& name : QDir("/proc").entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
    bool number = false;
    const pid_t pid = pid_t(name.toInt(&number));
    if (!number) continue;
    const QByteArray program = DriverReadFile(QString("/proc/%1/cmdline").arg(pid)).split('\0').value(0);
    if (program != QByteArray(VCAM_EXTENSION_STANDIN)) continue;
    if (!DriverReadFile(QString("/proc/%1/environ").arg(pid)).contains(root.toUtf8())) continue;
    if (DriverReadFile(QString("/proc/%1/stat").arg(pid)).contains(") Z")) continue;
    found.push_back(pid);
  }
  return found;
}

// The application ends (a quit ends it at once) at the very moment it has
// started the camera extension. The extension it started is on record all
// the same, and the next start finds it there: at no time does an extension
// run that the pid file does not name.
TEST_F(AppProcessTest, AnExtensionStartedAsTheApplicationEndsStaysOnRecordForTheNextStart) {
  const QString documents = root_.path() + "/extension-documents";
  env_.insert("VEYRA_CAMERA_EXTENSION", VCAM_EXTENSION_STANDIN);
  env_.insert("VEYRA_CAMERA_EXTENSION_LAUNCH", "process");
  env_.insert("VEYRA_STANDIN_DOCUMENTS", documents);
  const QString pid_file = root_.path() + "/runtime/veyra-virtual-camera/extension.pid";
  struct StopExtensions {
    QString root;
    ~StopExtensions() {
      for (pid_t pid : StandInsUnder(root)) SignalStandIn(pid, root, SIGKILL);
    }
  } stop{root_.path()};
  auto recorded = [&] { return pid_t(DriverReadFile(pid_file).split('\n').value(0).toInt()); };

  env_.insert("LD_PRELOAD", END_AT_EXTENSION_SPAWN);
  Start("idle");
  ASSERT_TRUE(app_->waitForFinished(120000)) << "the application did not end as it started the extension\n"
                                              << Diagnostics();
  env_.remove("LD_PRELOAD");
  QDeadlineTimer deadline(60000);
  while (!QFile::exists(documents + "/standin/ready") && !deadline.hasExpired()) QThread::msleep(50);
  ASSERT_TRUE(QFile::exists(documents + "/standin/ready")) << "the extension never served\n" << Diagnostics();
  const pid_t first = pid_t(DriverReadFile(documents + "/standin/ready").toInt());
  ASSERT_GT(first, 0);
  EXPECT_EQ(StandInsUnder(root_.path()), std::vector<pid_t>{first});
  EXPECT_EQ(recorded(), first) << "the extension runs without its record";

  // The next day: the application starts again, takes the camera (asking
  // for the extension's installation when it finds it wanting, and seeing
  // that request through) and quits.
  auto count = [&](const char* text) { return Log().count(QLatin1String(text)); };
  const qsizetype scans = count("onGotNewCameras finished");
  const qsizetype installs = count("begin install cmois system Extension");
  const qsizetype outcomes = count("camera extension started, pid") + count("failed to active system extension");
  Start("idle");
  ASSERT_FALSE(WaitForLine("previewing ").isNull()) << Diagnostics();
  QDeadlineTimer settled(60000);
  auto decided = [&] {
    if (count("onGotNewCameras finished") == scans) return false;
    return count("begin install cmois system Extension") == installs ||
           count("camera extension started, pid") + count("failed to active system extension") > outcomes;
  };
  while (!decided() && !settled.hasExpired() && app_->state() == QProcess::Running) QThread::msleep(50);
  EXPECT_TRUE(decided()) << Diagnostics();
  ::kill(static_cast<pid_t>(app_->processId()), SIGTERM);
  EXPECT_TRUE(EndsCleanly()) << Diagnostics();
  // An extension asked to end may take a moment to go.
  QDeadlineTimer one(30000);
  while (StandInsUnder(root_.path()).size() > 1 && !one.hasExpired()) QThread::msleep(20);
  const std::vector<pid_t> running = StandInsUnder(root_.path());
  ASSERT_EQ(running.size(), 1u) << "one extension runs, not none or two";
  EXPECT_EQ(recorded(), running.front()) << "the pid file names the extension that runs";
}

// The virtual camera becomes ready while the application runs: the start-up
// asked for the extension's installation, and the user then sets up the
// video loopback device. The overlay editor then reads its scene again, now
// from the extension's document folder (where an earlier session left one),
// and when the user switches overlays on, those items reach the extension.
TEST_F(AppProcessTest, OnceTheVirtualCameraIsReadyTheOverlaySceneIsReadFromTheExtension) {
  const QString documents = root_.path() + "/extension-documents";
  env_.insert("VEYRA_CAMERA_EXTENSION", VCAM_EXTENSION_STANDIN);
  env_.insert("VEYRA_CAMERA_EXTENSION_LAUNCH", "process");
  env_.insert("VEYRA_STANDIN_DOCUMENTS", documents);
  const QString pid_file = root_.path() + "/runtime/veyra-virtual-camera/extension.pid";
  struct StopExtension {
    QString pid_file;
    QString root;
    ~StopExtension() { SignalStandIn(pid_t(DriverReadFile(pid_file).split('\n').value(0).toInt()), root, SIGKILL); }
  } stop{pid_file, root_.path()};

  // The scene in the extension's folder, written by protoc from its text.
  ASSERT_TRUE(QDir().mkpath(documents + "/overlay"));
  const QString stored = documents + "/overlay/VY4C04000001_overlay_scene.pb";
  {
    QProcess protoc;
    protoc.setStandardOutputFile(stored);
    protoc.start("protoc", {"--encode=OverlayScene", "-I", VEYRA_PROTO_DIR, "VirtualCameraMessage.proto"});
    ASSERT_TRUE(protoc.waitForStarted(30000));
    protoc.write(R"(enabled: true
items { id: 1 type: TEXT x: 0.3 y: 0.4 width: 0.2 height: 0.1 z_index: 0 rotation: 0 scale: 1 opacity: 1
        locked: false visible: true content: "hello from the extension" name: "banner" }
items { id: 2 type: TEXT x: 0.6 y: 0.7 width: 0.2 height: 0.1 z_index: 1 rotation: 0 scale: 1 opacity: 1
        locked: false visible: true content: "second line" name: "caption" }
)");
    protoc.closeWriteChannel();
    ASSERT_TRUE(protoc.waitForFinished(60000));
    ASSERT_EQ(protoc.exitCode(), 0) << protoc.readAllStandardError().toStdString();
  }

  Start("vcam-ready");
  ASSERT_EQ(WaitForLine("loopback "), QByteArray("plugged")) << Diagnostics();
  const QByteArray before = WaitForLine("overlay-scene-before ");
  const QByteArray after = WaitForLine("overlay-scene ");
  ASSERT_FALSE(after.isNull()) << "the editor never held the extension's scene\n" << Diagnostics();
  EXPECT_EQ(QString::fromUtf8(after), stored);
  EXPECT_NE(before, after) << "before the virtual camera was ready the scene lay in the application's folder";
  EXPECT_EQ(WaitForLine("overlay-names "), QByteArray("banner|caption"));
  EXPECT_EQ(WaitForLine("document-folder "), documents.toUtf8());
  EXPECT_EQ(WaitForLine("overlay-enabled "), QByteArray("1")) << Diagnostics();
  EXPECT_TRUE(EndsCleanly()) << Diagnostics();
  EXPECT_TRUE(Log().contains("[Overlay] reload storage after virtual camera ready")) << Diagnostics();

  // What the extension received, as protoc reads it.
  QString received;
  for (const QFileInfo& record : QDir(documents + "/standin").entryInfoList({"efpr-*"}, QDir::Files)) {
    // The property carries the request in base64.
    QProcess protoc;
    protoc.start("protoc", {"--decode=CameraMessageRequest", "-I", VEYRA_PROTO_DIR, "VirtualCameraMessage.proto"});
    ASSERT_TRUE(protoc.waitForStarted(30000));
    protoc.write(QByteArray::fromBase64(DriverReadFile(record.absoluteFilePath()).trimmed()));
    protoc.closeWriteChannel();
    ASSERT_TRUE(protoc.waitForFinished(60000));
    received += QString::fromUtf8(protoc.readAllStandardOutput());
  }
  EXPECT_TRUE(received.contains("content: \"hello from the extension\"")) << received.toStdString();
  EXPECT_TRUE(received.contains("content: \"second line\"")) << received.toStdString();
}

// Global hotkeys on a private X server: another X client holds the
// whiteboard chord before the application starts, and a window of a third
// client has the focus while xdotool presses the chords. Each chord's
// effect is read back from the simulated camera (or the controller, for the
// camera switch and the interface mode) by the driver.
TEST_F(AppProcessTest, HotkeysFromAnotherWindowDriveTheCamera) {
  xvfb_session::Server xvfb;
  ASSERT_GE(xvfb.Start(), 0) << "Xvfb did not start";
  const QString display = QString::fromStdString(xvfb.Display());
  QProcessEnvironment x_env = QProcessEnvironment::systemEnvironment();
  x_env.insert("DISPLAY", display);
  auto xdotool = [&x_env](const QStringList& args) {
    QProcess p;
    p.setProcessEnvironment(x_env);
    p.start("xdotool", args);
    return p.waitForFinished(30000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
  };
  // Another client holds Alt + W (the whiteboard chord).
  QProcess holder;
  holder.setProcessEnvironment(x_env);
  holder.start(CARBON_XCB_GRABBER, {"77", "8"});
  ASSERT_TRUE(holder.waitForReadyRead(30000));
  ASSERT_EQ(holder.readAll().trimmed(), QByteArray("grabbed"));

  env_.insert("QT_QPA_PLATFORM", "xcb");
  env_.insert("DISPLAY", display);
  env_.insert("VEYRA_SIM_CAMERA", "4c01;4c04");
  Start("hotkey");
  const QByteArray first = WaitForLine("previewing ");
  ASSERT_FALSE(first.isEmpty()) << Diagnostics();
  const QByteArray ready = WaitForLine("hotkeys-ready ");
  ASSERT_FALSE(ready.isEmpty()) << Diagnostics();
  EXPECT_TRUE(ready.startsWith("system-wide=true")) << ready.toStdString();
  EXPECT_TRUE(ready.endsWith("failed=5:Alt + W")) << "the held chord is reported: " << ready.toStdString();

  // A window of another client takes the focus.
  QProcess focus;
  focus.setProcessEnvironment(x_env);
  focus.start(CARBON_XCB_GRABBER, {"focus"});
  ASSERT_TRUE(focus.waitForReadyRead(30000));
  const QByteArray focused = focus.readAll().trimmed();
  ASSERT_TRUE(focused.startsWith("focused ")) << focused.toStdString();
  QProcess query;
  query.setProcessEnvironment(x_env);
  query.start("xdotool", {"getwindowfocus"});
  ASSERT_TRUE(query.waitForFinished(30000));
  ASSERT_EQ(query.readAll().trimmed(), focused.mid(8));

  ASSERT_TRUE(xdotool({"key", "ctrl+alt+2"}));
  const QByteArray second = WaitForLine("switched ");
  ASSERT_FALSE(second.isEmpty()) << Diagnostics();
  EXPECT_NE(second, first);
  ASSERT_TRUE(xdotool({"key", "alt+t"}));
  ASSERT_FALSE(WaitForLine("tracking on").isNull()) << Diagnostics();
  ASSERT_TRUE(xdotool({"key", "alt+t"}));
  ASSERT_FALSE(WaitForLine("tracking off").isNull()) << Diagnostics();
  ASSERT_TRUE(xdotool({"keydown", "alt+Up"}));
  ASSERT_FALSE(WaitForLine("gimbal moving").isNull()) << Diagnostics();
  ASSERT_TRUE(xdotool({"keyup", "alt+Up"}));
  const QByteArray moved = WaitForLine("gimbal stopped ");
  ASSERT_FALSE(moved.isNull()) << Diagnostics();
  EXPECT_TRUE(moved.startsWith("pan 0 tilt ")) << moved.toStdString();
  EXPECT_NE(moved, QByteArray("pan 0 tilt 0"));
  ASSERT_TRUE(xdotool({"keydown", "alt+equal"}));
  ASSERT_FALSE(WaitForLine("zooming").isNull()) << "holding zoom in repeats" << Diagnostics();
  ASSERT_TRUE(xdotool({"keyup", "alt+equal"}));
  ASSERT_FALSE(WaitForLine("preset stored").isNull()) << Diagnostics();
  ASSERT_TRUE(xdotool({"key", "alt+1"}));
  ASSERT_FALSE(WaitForLine("preset recalling ").isNull()) << Diagnostics();
  // The focus stayed with the other client's window all along.
  query.start("xdotool", {"getwindowfocus"});
  ASSERT_TRUE(query.waitForFinished(30000));
  EXPECT_EQ(query.readAll().trimmed(), focused.mid(8));
  ASSERT_TRUE(xdotool({"key", "alt+m"}));
  ASSERT_FALSE(WaitForLine("ui-mode toolbar").isNull()) << Diagnostics();
  EXPECT_TRUE(EndsCleanly()) << Diagnostics();
  EXPECT_FALSE(Log().contains("QML error")) << Diagnostics();
  focus.closeWriteChannel();
  holder.closeWriteChannel();
  EXPECT_TRUE(focus.waitForFinished(30000));
  EXPECT_TRUE(holder.waitForFinished(30000));
}

// The hotkey settings page under Xvfb, used with the mouse and keyboard
// through the X server: a chord recorded in one row is stored in canonical
// form, a chord another row has is refused with that row's name, a chord
// another X client holds is shown as taken; then a screenshot of the page.
TEST_F(AppProcessTest, HotkeySettingsPageRecordsChordsAndMarksConflicts) {
  xvfb_session::Server xvfb;
  ASSERT_GE(xvfb.Start(), 0) << "Xvfb did not start";
  const QString display = QString::fromStdString(xvfb.Display());
  QProcessEnvironment x_env = QProcessEnvironment::systemEnvironment();
  x_env.insert("DISPLAY", display);
  auto xdotool = [&x_env](const QStringList& args) {
    QProcess p;
    p.setProcessEnvironment(x_env);
    p.start("xdotool", args);
    return p.waitForFinished(30000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
  };
  auto click = [&xdotool](const QByteArray& where) {
    const QList<QByteArray> xy = where.split(' ');
    return xy.size() == 2 && xdotool({"mousemove", QString(xy[0]), QString(xy[1]), "click", "1"});
  };
  QProcess holder;
  holder.setProcessEnvironment(x_env);
  holder.start(CARBON_XCB_GRABBER, {"77", "8"});  // Alt + W
  ASSERT_TRUE(holder.waitForReadyRead(30000));
  ASSERT_EQ(holder.readAll().trimmed(), QByteArray("grabbed"));

  const QString shot = root_.path() + "/hotkey-settings.png";
  env_.insert("QT_QPA_PLATFORM", "xcb");
  env_.insert("DISPLAY", display);
  env_.insert("VEYRA_SIM_CAMERA", "4c01");
  env_.insert("APP_DRIVER_SHOT", shot);
  Start("hotkey-page");
  const QByteArray device2 = WaitForLine("field-device2 ");
  const QByteArray overhead = WaitForLine("field-overhead ");
  ASSERT_FALSE(device2.isEmpty() || overhead.isEmpty()) << Diagnostics();

  ASSERT_TRUE(click(device2));
  ASSERT_TRUE(xdotool({"key", "ctrl+shift+k"}));
  EXPECT_EQ(WaitForLine("recorded "), QByteArray("Ctrl + Shift + K")) << Diagnostics();

  ASSERT_TRUE(click(overhead));
  ASSERT_TRUE(xdotool({"key", "alt+t"}));
  EXPECT_EQ(WaitForLine("conflict "), QByteArray("Already used by Tracking stored Alt + O")) << Diagnostics();
  EXPECT_EQ(WaitForLine("whiteboard "), QByteArray("Taken by another application")) << Diagnostics();

  EXPECT_EQ(WaitForLine("screenshot "), shot.toUtf8()) << Diagnostics();
  EXPECT_TRUE(EndsCleanly()) << Diagnostics();
  EXPECT_FALSE(Log().contains("QML error")) << Diagnostics();
  const QImage image(shot);
  ASSERT_FALSE(image.isNull());
  EXPECT_GE(image.width(), 800);
  EXPECT_GE(image.height(), 500);
  // The two marked rows are drawn in the error colour.
  int error_pixels = 0;
  QSet<QRgb> colours;
  for (int y = 0; y < image.height(); y += 2) {
    for (int x = 0; x < image.width(); x += 2) {
      const QColor c = image.pixelColor(x, y);
      colours.insert(c.rgb());
      if (std::abs(c.red() - 0xe5) < 24 && std::abs(c.green() - 0x48) < 24 && std::abs(c.blue() - 0x4d) < 24) {
        ++error_pixels;
      }
    }
  }
  EXPECT_GT(error_pixels, 50) << "marked rows";
  EXPECT_GT(colours.size(), 20) << "a page, not a blank window";
  holder.closeWriteChannel();
  EXPECT_TRUE(holder.waitForFinished(30000));
}

// Where the window system offers no system-wide key grabs (here Qt's
// offscreen platform, as under Wayland), the hotkey page says that the
// hotkeys work only while the application is active, and the log says so.
TEST_F(AppProcessTest, WithoutSystemWideGrabsTheHotkeyPageSaysHotkeysNeedTheActiveApplication) {
  Start("hotkey-note");
  EXPECT_TRUE(WaitForLine("note ").startsWith("This desktop does not let applications watch keys system-wide"))
      << Diagnostics();
  EXPECT_TRUE(EndsCleanly()) << Diagnostics();
  EXPECT_TRUE(Log().contains("offers no system-wide key grabs; hotkeys work only while the application is active"))
      << Diagnostics();
}

}  // namespace
