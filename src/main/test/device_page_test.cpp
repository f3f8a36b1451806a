// The application and the simulator host program as a user runs them: the
// camera lives in its own process with a state file, the application is
// driven through its window. What a camera keeps survives a restart of either
// program; the device page saves the camera's log files and installs
// firmware, judged by what the simulated camera holds.
#include <gtest/gtest.h>
#include <linux/videodev2.h>

#include <QtCore/QCryptographicHash>
#include <QtCore/QDeadlineTimer>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QProcess>
#include <QtCore/QRandomGenerator>
#include <QtCore/QTemporaryDir>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "main_test_support.h"
#include "sim/sim_client.h"
#include "testing/sim_host_process.h"
#include "simple_class/camera_binding.h"

namespace {

class DevicePageTest : public testing::Test {
 protected:
  void SetUp() override {
    main_test::EnsureMainTestApp();
    ASSERT_TRUE(root_.isValid());
    state_ = root_.path().toStdString() + "/state/veyra/camera.state";
  }
  void TearDown() override { sim_.reset(); }

  // The simulated camera as the run command starts it (`all_formats`) or
  // with its default formats only.
  void StartCamera(bool all_formats = false) {
    sim_ = std::make_unique<simtest::SimHostProcess>();
    if (qEnvironmentVariableIsSet("DEVICE_SIM_STDERR")) sim_->SetStderrFile(qEnvironmentVariable("DEVICE_SIM_STDERR").toStdString());
    std::vector<std::string> args = {"--camera", "4c04", "--state", state_, "--check-images"};
    if (all_formats) args.push_back("--all-formats");
    ASSERT_TRUE(sim_->Start(VEYRA_SIMULATOR_HOST, args));
  }
  // Ends the simulator; the camera's state is then in its file.
  void StopCamera() { sim_.reset(); }

  // Runs the application with the driver's steps until it quits; the lines
  // the driver said.
  QStringList RunApp(const QString& steps) {
    QProcess app;
    StartApp(app, steps);
    return FinishApp(app);
  }
  void StartApp(QProcess& app, const QString& steps) {
    QProcessEnvironment env = main_test::ChildEnvironment(root_.path() + "/user");
    env.insert("VEYRA_SIMULATOR", QString::fromStdString(sim_->path()));
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("DEVICE_DRIVER_STEPS", steps + ",quit");
    QFile::remove(DriverOut());
    env.insert("DEVICE_DRIVER_OUT", DriverOut());
    app.setProcessEnvironment(env);
    app.setProcessChannelMode(QProcess::MergedChannels);
    app.setStandardOutputFile(root_.path() + "/console.txt");
    app.start(DEVICE_PAGE_DRIVER, {});
    EXPECT_TRUE(app.waitForStarted(10000));
  }
  QStringList FinishApp(QProcess& app) {
    if (!app.waitForFinished(180000)) {
      app.kill();
      app.waitForFinished(10000);
      ADD_FAILURE() << "the application did not finish its steps";
    }
    return Said();
  }
  QString DriverOut() const { return root_.path() + "/driver.out"; }
  QStringList Said() const {
    QFile said(DriverOut());
    if (!said.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(said.readAll()).split('\n', Qt::SkipEmptyParts);
  }

  static QString Line(const QStringList& lines, const QString& prefix) {
    for (const QString& line : lines) {
      if (line.startsWith(prefix + " ")) return line.mid(prefix.size() + 1);
    }
    return QString();
  }

  // The brightness the camera holds, read through the video node as any
  // V4L2 program reads it.
  int CameraBrightness() { return CameraControl(V4L2_CID_BRIGHTNESS); }
  int CameraControl(uint32_t id) {
    sim::RemoteKernel kernel(sim_->path());
    const int fd = kernel.Open("/dev/video0", 2);
    EXPECT_GE(fd, 0);
    sim::IoctlCall call;
    call.request = VIDIOC_G_CTRL;
    v4l2_control control{};
    control.id = id;
    call.arg.assign(reinterpret_cast<uint8_t*>(&control), reinterpret_cast<uint8_t*>(&control) + sizeof(control));
    EXPECT_EQ(kernel.Ioctl(fd, call), 0);
    std::memcpy(&control, call.arg.data(), sizeof(control));
    kernel.Close(fd);
    return control.value;
  }
  // A control's range as the video node tells it.
  v4l2_queryctrl ControlRange(uint32_t id) {
    sim::RemoteKernel kernel(sim_->path());
    const int fd = kernel.Open("/dev/video0", 2);
    EXPECT_GE(fd, 0);
    sim::IoctlCall call;
    call.request = VIDIOC_QUERYCTRL;
    v4l2_queryctrl query{};
    query.id = id;
    call.arg.assign(reinterpret_cast<uint8_t*>(&query), reinterpret_cast<uint8_t*>(&query) + sizeof(query));
    EXPECT_EQ(kernel.Ioctl(fd, call), 0);
    std::memcpy(&query, call.arg.data(), sizeof(query));
    kernel.Close(fd);
    return query;
  }

  // What the window sends the camera once it is back: a brightness in
  // percent of the camera's range, a zoom in times, a gimbal position in
  // degrees.
  struct Commands {
    int brightness;
    int zoom_percent;
    int pan;
    int tilt;
  };
  // Runs the application with `steps`, then judges the camera's service:
  // the preview shows new frames, the window does not call the connection
  // abnormal, and `commands` sent from the window reach the camera while
  // the application runs. The lines the driver said.
  QStringList ExpectServedAfter(const QString& steps, const Commands& commands) {
    const int brightness_before = CameraBrightness();
    const QString go = root_.path() + "/go";
    QFile::remove(go);
    QProcess app;
    StartApp(app, steps + QStringLiteral(",service=%1:%2:%3:%4,hold=")
                              .arg(commands.brightness)
                              .arg(commands.zoom_percent / 100.0)
                              .arg(commands.pan)
                              .arg(commands.tilt) +
                      go);
    QDeadlineTimer sent(120000);
    while (!Said().contains("commands sent") && !sent.hasExpired() && app.state() == QProcess::Running) {
      app.waitForFinished(200);
    }
    const QStringList lines = Said();
    EXPECT_TRUE(lines.contains("commands sent")) << lines.join('\n').toStdString();
    const QString service = Line(lines, "service");
    const int frames = service.section(' ', 0, 0).section('=', 1).toInt();
    EXPECT_GE(frames, 30) << service.toStdString();
    EXPECT_EQ(service.section(' ', 1, 1).toStdString(), "abnormal=0") << service.toStdString();
    // The gimbal takes its time to get there.
    const v4l2_queryctrl range = ControlRange(V4L2_CID_BRIGHTNESS);
    const double chosen = range.minimum + commands.brightness / 100.0 * (range.maximum - range.minimum);
    int brightness = 0, zoom = 0, pan = 0, tilt = 0;
    QDeadlineTimer moved(30000);
    do {
      brightness = CameraBrightness();
      zoom = CameraControl(V4L2_CID_ZOOM_ABSOLUTE);
      pan = CameraControl(V4L2_CID_PAN_ABSOLUTE) / 3600;
      tilt = CameraControl(V4L2_CID_TILT_ABSOLUTE) / 3600;
      if (std::abs(brightness - chosen) <= 1.0 && zoom == commands.zoom_percent && pan == commands.pan &&
          tilt == commands.tilt) {
        break;
      }
      app.waitForFinished(200);
    } while (!moved.hasExpired());
    EXPECT_NE(brightness, brightness_before);
    EXPECT_LE(std::abs(brightness - chosen), 1.0) << brightness << " for " << chosen;
    EXPECT_EQ(zoom, commands.zoom_percent);
    EXPECT_EQ(pan, commands.pan);
    EXPECT_EQ(tilt, commands.tilt);
    QFile(go).open(QIODevice::WriteOnly);
    FinishApp(app);
    return lines;
  }

  // The firmware version the camera keeps on its flash (its state file).
  QString FlashFirmware() const {
    QFile file(QString::fromStdString(state_));
    if (!file.open(QIODevice::ReadOnly)) return QString();
    for (const QByteArray& line : file.readAll().split('\n')) {
      if (line.startsWith("firmware ")) return QString::fromUtf8(QByteArray::fromHex(line.mid(9)));
    }
    return QString();
  }

  QTemporaryDir root_;
  std::string state_;
  std::unique_ptr<simtest::SimHostProcess> sim_;
};

TEST_F(DevicePageTest, SettingsAndPresetsSurviveRestartsOfTheApplicationAndTheCamera) {
  StartCamera();
  const int factory = CameraBrightness();
  const QStringList first = RunApp("settings=73,report=73:1:track");
  ASSERT_EQ(Line(first, "set"), "73 1") << first.join('\n').toStdString();
  const int chosen = CameraBrightness();
  EXPECT_NE(chosen, factory) << "the camera never got the brightness";

  // The camera restarts: it still holds the brightness, and the window shows
  // it, the preset and the tracking mode.
  StopCamera();
  StartCamera();
  EXPECT_EQ(CameraBrightness(), chosen);
  const QString shown = Line(RunApp("report=73:1:track"), "shows");
  EXPECT_TRUE(shown.startsWith("73 1 track=1 ")) << shown.toStdString();
  // The application alone restarts: it does not put a default over the
  // user's choice.
  const QString again = Line(RunApp("report=73:1:track"), "shows");
  EXPECT_TRUE(again.startsWith("73 1 track=1 ")) << again.toStdString();
  EXPECT_EQ(CameraBrightness(), chosen);
}

TEST_F(DevicePageTest, TheDevicePageSavesTheCameraLogFiles) {
  StartCamera();
  const QString folder = root_.path() + "/logs";
  const QStringList lines = RunApp("export=" + folder);
  const QString exported = Line(lines, "exported");
  ASSERT_FALSE(exported.isEmpty()) << lines.join('\n').toStdString();
  const QString saved = exported.section(" | ", 0, 0);
  EXPECT_TRUE(saved.startsWith(folder + "/camera-log-VY4C04000001-")) << saved.toStdString();
  EXPECT_TRUE(exported.section(" | ", 1).startsWith("Saved to " + saved)) << exported.toStdString();
  // Each of the camera's files arrived byte for byte, under its own name.
  const auto files = sim::DefaultCameraLogFiles();
  ASSERT_FALSE(files.empty());
  for (const auto& file : files) {
    QString name = QString::fromStdString(file.first);
    name = name.mid(name.lastIndexOf('\\') + 1);
    QFile got(saved + "/" + name);
    ASSERT_TRUE(got.open(QIODevice::ReadOnly)) << name.toStdString();
    EXPECT_EQ(got.readAll().toStdString(), file.second) << name.toStdString();
  }
  EXPECT_FALSE(QFileInfo::exists(saved + ".part"));

  // A folder that cannot be written is refused with a message, and nothing
  // is asked of the camera.
  QFile blocker(root_.path() + "/not-a-folder");
  ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
  blocker.close();
  const QString refused = Line(RunApp("export=" + blocker.fileName()), "exported");
  EXPECT_EQ(refused, " | The chosen folder cannot be written to.") << refused.toStdString();
}

TEST_F(DevicePageTest, TheCameraIsBackInServiceAfterItsLogWasSaved) {
  // The camera as the run command sets it up; the log saved from the device
  // page sends it through its simple class and back.
  StartCamera(true);
  const QStringList lines = ExpectServedAfter("export=" + root_.path() + "/logs", {37, 250, 30, -10});
  EXPECT_FALSE(Line(lines, "exported").section(" | ", 0, 0).isEmpty()) << lines.join('\n').toStdString();
}

TEST_F(DevicePageTest, CheckingForFirmwareTellsItsOutcome) {
  StartCamera();
  const QString ini = root_.path() + "/user/data/Corvana/Corvana Veyra Controller/startup.ini";
  struct Case {
    const char* name;
    const char* host;  // the update service's host, none when empty
    const char* said;  // the notification
  };
  // Port 9 of the loopback address takes no connection: a service that
  // cannot be reached.
  const Case cases[] = {
      {"no service", "", "No update service is set up, so no new firmware can be looked for."},
      {"unreachable", "127.0.0.1:9",
       "Could not check for a firmware update. The update service could not be reached or gave no answer this "
       "version can use. Check the network connection and try again."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QDir().mkpath(QFileInfo(ini).path());
    {
      QFile file(ini);
      ASSERT_TRUE(file.open(QIODevice::WriteOnly));
      file.write(QByteArray("[service]\ncommon_host=") + c.host + "\n");
    }
    const QStringList lines = RunApp("check");
    EXPECT_EQ(Line(lines, "check").toStdString(), c.said) << lines.join('\n').toStdString();
  }
  // The application's own check in the settings tells its outcome too: no
  // update service is set up, so nobody could be asked.
  {
    QFile file(ini);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  }
  const QStringList lines = RunApp("client-check");
  EXPECT_EQ(Line(lines, "client-check").toStdString(),
            "No update service is set up, so no newer version can be looked for.")
      << lines.join('\n').toStdString();
}

TEST_F(DevicePageTest, AFailedLogUploadSaysWhatWentWrongAndTheCameraIsBackInService) {
  // The simulated camera has no storage volume that could show up on this
  // machine, so the collection of its own log fails, as the user met it;
  // the camera, sent into its storage mode for it, is sent back and serves
  // again (the same camera object would no longer reach it).
  StartCamera();
  const QStringList lines = ExpectServedAfter("send", {41, 220, 25, -5});
  const QString said = Line(lines, "sent");
  const QString reason =
      "Sending the logs failed: the camera's log storage did not show up on this computer. The camera is back in "
      "service; try again.";
  EXPECT_EQ(said.toStdString(), (reason + " | " + reason).toStdString()) << lines.join('\n').toStdString();
  // The code stays in the application's log.
  QFile console(root_.path() + "/console.txt");
  ASSERT_TRUE(console.open(QIODevice::ReadOnly));
  EXPECT_TRUE(console.readAll().contains("sending the logs failed, errCode: 2"));
}

TEST_F(DevicePageTest, FirmwareFromTheDeveloperPageReachesTheCameraOnlyWhenSound) {
  // Developer mode, as a developer sets it in the settings file.
  const QString ini = root_.path() + "/user/data/Corvana/Corvana Veyra Controller/startup.ini";
  QDir().mkpath(QFileInfo(ini).path());
  {
    QFile file(ini);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("[General]\nenable_develop=true\n");
  }
  // A package: the image, then the MD5 digest of the image.
  QByteArray image(300000, Qt::Uninitialized);
  for (char& c : image) c = static_cast<char>(QRandomGenerator::global()->bounded(256));
  const QByteArray good = image + QCryptographicHash::hash(image, QCryptographicHash::Md5);
  QByteArray bad = good;
  bad[1000] = static_cast<char>(bad[1000] ^ 0x5A);
  struct Case {
    const char* name;
    QByteArray package;
    int state;  // the page's end state: 3 failed, 5 succeeded
    const char* message;
    const char* version_after;
    Commands commands;
  };
  const Case cases[] = {
      {"damaged", bad, 3, "The firmware update failed", "v3.3.0.8_build1", {45, 200, 20, 5}},
      {"sound", good, 5, "The firmware was updated.", "v3.3.0.8_build2", {62, 300, -25, 15}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QString path = root_.path() + "/" + c.name + ".bin";
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(c.package);
    file.close();
    StartCamera();
    // After a sound upgrade the camera is back in service by itself; one
    // that failed leaves it where the failure found it, and it is back in
    // service once it is plugged in again.
    const bool failed = c.state == 3;
    const QStringList lines =
        failed ? RunApp("upgrade=" + path) : ExpectServedAfter("upgrade=" + path, c.commands);
    const QString ended = Line(lines, "upgrade");
    EXPECT_EQ(ended.section(" | ", 0, 0).toInt(), c.state) << lines.join('\n').toStdString();
    EXPECT_TRUE(ended.section(" | ", 1).startsWith(c.message)) << ended.toStdString();
    StopCamera();
    EXPECT_EQ(FlashFirmware(), c.version_after);
    if (failed) {
      StartCamera();
      ExpectServedAfter("report=50:0", c.commands);
      StopCamera();
      EXPECT_EQ(FlashFirmware(), c.version_after);
    }
  }
  // The window shows the version the camera runs now.
  StartCamera();
  const QString shown = Line(RunApp("report=50:0"), "shows");
  EXPECT_TRUE(shown.endsWith(" v3.3.0.8_build2")) << shown.toStdString();
}

}  // namespace
