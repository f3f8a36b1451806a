// The portal client against a stand-in portal written with dbus-python on a
// private bus: every answer a portal can give, and pictures it must refuse.
#include <gtest/gtest.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QDeadlineTimer>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QTemporaryDir>
#include <QtCore/QThread>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include <memory>

#include "fake_portal_session.h"
#include "screenshot_portal.h"

namespace {

using screenshotportal::Outcome;

// The process's folders, all private: temporary files, the runtime folder
// (where the bus socket lies) and a home with a pictures folder.
class PortalEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    // Created before TMPDIR is changed, so the root itself lies in the caller's temporary folder
    // and the new one inside it.
    root_ = std::make_unique<QTemporaryDir>();
    ASSERT_TRUE(root_->isValid());
    for (const char* sub : {"tmp", "runtime", "home/Pictures", "outside"}) QDir().mkpath(Path(sub));
    QFile::setPermissions(Path("runtime"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    qputenv("TMPDIR", Path("tmp").toUtf8());
    qputenv("XDG_RUNTIME_DIR", Path("runtime").toUtf8());
    qputenv("HOME", Path("home").toUtf8());
    qputenv("XDG_CONFIG_HOME", Path("home/.config").toUtf8());
    // Cuts the tests off from the bus of the session they are run in. Each test then sets or
    // withholds the address with ScopedEnv.
    qunsetenv("DBUS_SESSION_BUS_ADDRESS");
    // QCoreApplication keeps a reference to argc and uses argv for its whole life, so these must
    // outlive SetUp.
    static int argc = 1;
    static char arg0[] = "platform_screenshotportal_test";
    static char* argv[] = {arg0, nullptr};
    app_ = std::make_unique<QCoreApplication>(argc, argv);
  }
  void TearDown() override {
    app_.reset();
    root_.reset();
  }
  static QString Path(const QString& sub) { return root_->path() + "/" + sub; }

 private:
  // Static so that Path() works without the environment object. It is null before SetUp and after
  // TearDown, so paths may be asked for only while tests run.
  static std::unique_ptr<QTemporaryDir> root_;
  std::unique_ptr<QCoreApplication> app_;
};
std::unique_ptr<QTemporaryDir> PortalEnvironment::root_;
const auto* const kPortalEnvironment = ::testing::AddGlobalTestEnvironment(new PortalEnvironment);  // gtest owns it

QString P(const QString& sub) { return PortalEnvironment::Path(sub); }

// A desktop picture with structure everywhere, as a PNG.
cv::Mat WriteDesktop(const QString& path) {
  cv::Mat bgr(300, 520, CV_8UC3);
  // Blue is a checkerboard of 20-pixel cells, green grows downwards and red to the right. At x=45,
  // y=30 the cell sum is 2+1=3, odd, so blue is 220, green 30*255/300=25 and red 22. A flipped,
  // shifted or channel-swapped picture would therefore not compare equal.
  for (int y = 0; y < bgr.rows; ++y)
    for (int x = 0; x < bgr.cols; ++x)
      bgr.at<cv::Vec3b>(y, x) = cv::Vec3b(uchar((x / 20 + y / 20) % 2 ? 220 : 20), uchar(y * 255 / 300), uchar(x / 2));
  cv::imwrite(path.toStdString(), bgr);
  return bgr;
}

// BGR888 has the byte order OpenCV uses. QImage pads rows to four bytes, so the stride is passed
// on: 521 pixels would take 1563 bytes but a row of 1564. The clone is needed because the first
// Mat only borrows the pixels of `rgb`, which is destroyed on return.
cv::Mat ToMat(const QImage& image) {
  const QImage rgb = image.convertToFormat(QImage::Format_BGR888);
  return cv::Mat(rgb.height(), rgb.width(), CV_8UC3, const_cast<uchar*>(rgb.constBits()), size_t(rgb.bytesPerLine()))
      .clone();
}

// Lines() returns everything since the portal's start, so a line that came before this call also
// counts. Its short wait for output keeps the loop from spinning, and events are handled between
// looks so that queued work in this process can go on.
bool WaitForLine(fake_portal::Portal& portal, const QString& prefix, int timeout_ms = 30000) {
  QDeadlineTimer deadline(timeout_ms);
  while (!deadline.hasExpired()) {
    for (const QString& line : portal.Lines())
      if (line.startsWith(prefix)) return true;
    QCoreApplication::processEvents();
  }
  return false;
}

// Each test gets its own daemon, with the socket at the same path under the runtime folder.
// `portal_` is declared after `bus_` and so is destroyed first, which ends the portal before the
// bus it is connected to.
class ScreenshotPortalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (QFileInfo("/usr/bin/dbus-daemon").isExecutable() == false) GTEST_FAIL() << "no dbus-daemon";
    address_ = bus_.Start(P("runtime"));
    ASSERT_FALSE(address_.isEmpty());
    // Only the start is compared, because dbus-daemon appends its guid to the address it prints.
    ASSERT_TRUE(address_.startsWith("unix:path=" + P("runtime") + "/bus")) << address_.toStdString();
  }
  fake_portal::PrivateBus bus_;
  fake_portal::Portal portal_;
  QString address_;
};

// The portal's picture is read whole; a copy made for us in the temporary
// or runtime folder is removed, one the desktop saved among the user's
// pictures stays.
TEST_F(ScreenshotPortalTest, TheDesktopPictureIsReadAndOnlyTheTemporaryCopyRemoved) {
  const cv::Mat desktop = WriteDesktop(P("desktop.png"));
  const struct {
    const char* folder;
    bool removed;
  } cases[] = {{"runtime", true}, {"tmp", true}, {"home/Pictures", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.folder);
    ASSERT_TRUE(portal_.Start(address_, "copy", P("desktop.png"), P(c.folder)));
    const fake_portal::ScopedEnv bus_env("DBUS_SESSION_BUS_ADDRESS", address_.toUtf8());
    EXPECT_TRUE(screenshotportal::PortalPresent());
    const screenshotportal::Result result = screenshotportal::TakeScreenshot(30000);
    ASSERT_EQ(result.outcome, Outcome::kTaken) << result.detail.toStdString();
    const cv::Mat got = ToMat(result.image);
    // Sizes are asserted first because cv::norm throws on matrices of different size. NORM_INF is
    // the largest difference in any channel, so 0 means that every pixel is equal.
    ASSERT_EQ(got.size(), desktop.size());
    EXPECT_EQ(cv::norm(got, desktop, cv::NORM_INF), 0.0) << "a PNG is lossless";
    EXPECT_TRUE(WaitForLine(portal_, "call interactive=False token=veyra_")) << portal_.Lines().join('\n').toStdString();
    EXPECT_EQ(QFileInfo::exists(P(c.folder) + "/Screenshot-1.png"), !c.removed);
    portal_.Stop();
  }
}

// The bus found without the environment's address: the runtime folder's
// socket, as a desktop session lays it out.
TEST_F(ScreenshotPortalTest, TheRuntimeFoldersBusIsUsedWithoutAnAddress) {
  WriteDesktop(P("desktop.png"));
  ASSERT_TRUE(portal_.Start(address_, "copy", P("desktop.png"), P("runtime")));
  // The null value unsets the address. XDG_RUNTIME_DIR still names the folder where the fixture's
  // daemon has its socket, so that is the only way left to the bus. The portal process was given
  // the address directly and does not depend on this.
  const fake_portal::ScopedEnv no_address("DBUS_SESSION_BUS_ADDRESS", QByteArray());
  EXPECT_EQ(screenshotportal::TakeScreenshot(30000).outcome, Outcome::kTaken);
}

// Each other answer is its own outcome, and nothing is read or removed.
TEST_F(ScreenshotPortalTest, EveryOtherAnswerIsReportedAndNothingRemoved) {
  // Both files are valid pictures, so a refusal that involves them must come from the place, the
  // host or the link and not from the content.
  WriteDesktop(P("outside/victim.png"));
  WriteDesktop(P("runtime/kept.png"));
  QDir().mkpath(P("runtime/sub"));
  QFile::link(P("outside/victim.png"), P("runtime/link.png"));
  QFile text(P("runtime/notes.png"));
  ASSERT_TRUE(text.open(QIODevice::WriteOnly));
  text.write("not a picture");
  text.close();
  const QString victim_uri = "file://" + P("outside/victim.png");
  // "climbs out" begins with the path of an accepted folder but resolves to outside/victim.png, so
  // comparing prefixes of the raw path would let it through. "a link" lies in the runtime folder
  // itself while its target does not. "another host" names a good file, and only the host part
  // makes it unacceptable.
  const struct {
    const char* name;
    const char* mode;
    QString uri;
    Outcome outcome;
  } cases[] = {
      {"user cancelled", "cancel", "", Outcome::kCancelled},
      {"ended otherwise", "fail", "", Outcome::kFailed},
      {"call refused", "error", "", Outcome::kFailed},
      {"no uri", "nouri", "", Outcome::kRefused},
      {"not a file", "uri", "https://example.invalid/shot.png", Outcome::kRefused},
      {"another host", "uri", "file://elsewhere" + P("runtime/kept.png"), Outcome::kRefused},
      {"outside the portal folders", "uri", victim_uri, Outcome::kRefused},
      {"climbs out", "uri", "file://" + P("runtime/../outside/victim.png"), Outcome::kRefused},
      {"a link", "uri", "file://" + P("runtime/link.png"), Outcome::kRefused},
      {"not a PNG", "uri", "file://" + P("runtime/notes.png"), Outcome::kRefused},
      {"a folder", "uri", "file://" + P("runtime/sub"), Outcome::kRefused},
      {"missing", "uri", "file://" + P("runtime/gone.png"), Outcome::kRefused},
  };
  const fake_portal::ScopedEnv bus_env("DBUS_SESSION_BUS_ADDRESS", address_.toUtf8());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(portal_.Start(address_, c.mode, QString(), QString(), c.uri));
    const screenshotportal::Result result = screenshotportal::TakeScreenshot(30000);
    EXPECT_EQ(result.outcome, c.outcome) << screenshotportal::OutcomeName(result.outcome) << ": "
                                         << result.detail.toStdString();
    EXPECT_TRUE(result.image.isNull());
    EXPECT_FALSE(result.detail.isEmpty());
    portal_.Stop();
  }
  // Checked after all cases, so a removal by any of them shows up here.
  for (const char* kept : {"outside/victim.png", "runtime/kept.png", "runtime/notes.png"})
    EXPECT_TRUE(QFileInfo(P(kept)).isFile()) << kept;
  // isFile() follows links, so the link itself needs its own check.
  EXPECT_TRUE(QFileInfo(P("runtime/link.png")).isSymLink());
}

// A portal that never answers: the wait ends at the deadline and the
// request is closed.
TEST_F(ScreenshotPortalTest, NoAnswerEndsAtTheDeadlineAndClosesTheRequest) {
  ASSERT_TRUE(portal_.Start(address_, "silent"));
  const fake_portal::ScopedEnv bus_env("DBUS_SESSION_BUS_ADDRESS", address_.toUtf8());
  // The portal is known to stay silent, so the whole 1500 ms is spent. The 30000 ms in the other
  // tests is only an upper bound.
  const screenshotportal::Result result = screenshotportal::TakeScreenshot(1500);
  EXPECT_EQ(result.outcome, Outcome::kNoAnswer) << result.detail.toStdString();
  // The close reaches the portal in another process, perhaps after TakeScreenshot has returned, so
  // the line is waited for.
  EXPECT_TRUE(WaitForLine(portal_, "closed /org/freedesktop/portal/desktop/request/"))
      << portal_.Lines().join('\n').toStdString();
}

// Without the portal on the bus, or without a bus, there is no portal; no
// bus is started for the asking.
TEST_F(ScreenshotPortalTest, WithoutAPortalOrABusThereIsNone) {
  {
    // The bus runs but `portal_` was never started, and the bus configuration names no service
    // folders, so nothing can be started on demand. The enclosing block restores the address
    // before the second half.
    const fake_portal::ScopedEnv bus_env("DBUS_SESSION_BUS_ADDRESS", address_.toUtf8());
    EXPECT_FALSE(screenshotportal::PortalPresent());
    EXPECT_EQ(screenshotportal::TakeScreenshot(30000).outcome, Outcome::kNoPortal);
  }
  bus_.Stop();
  const fake_portal::ScopedEnv no_address("DBUS_SESSION_BUS_ADDRESS", QByteArray());
  // With the address unset, the runtime folder is the other way to a bus. It is pointed at a
  // folder that holds no bus socket.
  const fake_portal::ScopedEnv runtime("XDG_RUNTIME_DIR", P("tmp").toUtf8());
  EXPECT_FALSE(screenshotportal::PortalPresent());
  const screenshotportal::Result result = screenshotportal::TakeScreenshot(30000);
  EXPECT_EQ(result.outcome, Outcome::kNoPortal);
  // Both halves end in kNoPortal, and the detail shows that this one stopped for lack of a bus.
  EXPECT_EQ(result.detail, "no session bus");
}

}  // namespace
