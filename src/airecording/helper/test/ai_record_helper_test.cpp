/*
 * Checks the recording helper's disk, id, mark path, gate and language functions and the choice of
 * a service region, using the real system where it gives a fixed answer and a held one where it
 * does not. Free disk space is held by replacing a C library call, sound sources are scripted, and
 * the system locale is varied by running this program again as a child. The tests share the
 * process-wide settings, so each one that depends on the recording path sets it first. The gate
 * test also installs a gate source, a shell hook and a sound system, and clears them at its end.
 */
#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QProcess>
#include <QRegularExpression>
#include <QStorageInfo>
#include <QTemporaryDir>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <dlfcn.h>
#include <sys/statvfs.h>

#include "local_zone.h"
#include "airecording/helper/ai_record_helper.h"
#include "airecording/helper/country_region.h"
#include "appkit/appkit.h"
#include "llog/log_capture.h"
#include "settings/app_settings.h"
#include "utilities/helper/helper.h"
#include "utilities/helper/path_helper.h"
#include "modules/translation/crv_translator.h"
#include "utilities/shell_hooks.h"

// While a VolumeFreeSpace lives, every volume reports the free space it
// holds, as a volume of that size would; the rest of the answer is the
// system's. This definition stands in for the C library's, so it also
// answers Qt's storage queries.
namespace {
// A negative value means that nothing is held; 0 is a real answer, that of a full volume. It is
// atomic because a storage query may come from any thread.
std::atomic<long long> volume_free_bytes_held{-1};
}  // namespace

// Default visibility exports the symbol from the executable, which the dynamic linker searches
// before the shared libraries, so calls made inside Qt land here too.
extern "C" __attribute__((visibility("default"))) int statvfs64(const char* path, struct statvfs64* buf) noexcept {
  using Statvfs = int (*)(const char*, struct statvfs64*);
  // RTLD_NEXT asks for the next definition in the search order, the C library's. Calling the
  // function by its plain name would recurse into this one. The lookup is done once.
  static const Statvfs system_statvfs = reinterpret_cast<Statvfs>(dlsym(RTLD_NEXT, "statvfs64"));
  const int result = system_statvfs(path, buf);
  const long long free_bytes = volume_free_bytes_held.load();
  // A failed call is passed on untouched, so a path that does not exist still reports its error
  // while a size is held.
  if (result == 0 && free_bytes >= 0) {
    // The free counts are in units of f_frsize, so both have to be set together. 200 MB is
    // 209715200 bytes, or exactly 51200 blocks of 4096; whole megabytes leave no remainder and can
    // be read back to the byte.
    buf->f_frsize = 4096;
    buf->f_bavail = fsblkcnt64_t(free_bytes / 4096);
    buf->f_bfree = buf->f_bavail;
    // The volume's size is raised where needed, since a volume with more free blocks than blocks
    // in all would contradict itself.
    if (buf->f_blocks < buf->f_bavail) buf->f_blocks = buf->f_bavail;
  }
  return result;
}

namespace {

class VolumeFreeSpace {
 public:
  explicit VolumeFreeSpace(long long bytes) { volume_free_bytes_held = bytes; }
  // Goes back to "not held" and not to an earlier value, so two of these must not be nested.
  ~VolumeFreeSpace() { volume_free_bytes_held = -1; }
};

// Qt reads the system locale once per process: a child run of this program
// with the locale variables of a case answers the country code and ends
// before the tests start.
const bool g_arh_country_child = [] {
  // Runs during static initialisation, before main, which is why a child never reaches the test
  // runner. In an ordinary run the variable is unset and nothing happens.
  if (std::getenv("VEYRA_LOCAL_COUNTRY_CHILD") == nullptr) return false;
  // The brackets let the parent tell an empty country code from a missing answer.
  std::printf("country=[%s]\n", Rureva::CountryRegion::GetLocalCountryCode().toStdString().c_str());
  // _Exit does not flush stdio buffers, so without this the answer would be lost when stdout is a
  // pipe.
  std::fflush(stdout);
  std::_Exit(0);
}();

using Rureva::AiRecordHelper;
using Rureva::AiRecordingEnums;
using Rureva::MeetingMarkPathRole;

// The path lies in a fresh temporary folder and is never created, so the check has to replace the
// setting itself. The check's result is ignored, because it depends on the free space where the
// default folder lies.
TEST(AiRecordHelperTest, MissingRecordingFolderFallsBackToDefault) {
  QTemporaryDir gone;
  ASSERT_TRUE(gone.isValid());
  const QString missing = gone.filePath("deleted");
  Rureva::AppSettings::Singleton()->setAiRecordingPath(missing);
  crv::testing::LogCapture log;
  AiRecordHelper::DiskSpaceEnoughForRecording();
  const QString def = Rureva::PathHelper::GetAppLocationDataLocation() + "/airecordingcache";
  EXPECT_EQ(Rureva::AppSettings::Singleton()->aiRecordingPath(), def);
  EXPECT_TRUE(log.Contains("AI recording path does not exist, restored to default: " +
                           def.toStdString()));
  // The log still tells that the configured folder was not there, although the setting ends up
  // with a usable path.
  EXPECT_TRUE(log.Contains("AI recording path exists: 0"));
}

TEST(AiRecordHelperTest, LocalMeetingIdsAndFolders) {
  QTemporaryDir root;
  ASSERT_TRUE(root.isValid());
  Rureva::AppSettings::Singleton()->setAiRecordingPath(root.path());
  struct Case {
    QString serial;
    const char* tail;
  };
  // The id ends in the last six characters of the serial: twelve characters give "6789AB", a
  // shorter serial is taken whole, and an empty one becomes "Unknown".
  const Case cases[] = {{"", "Unknown"}, {"ABC", "ABC"}, {"0123456789AB", "6789AB"}};
  // Eight digits of date, six of time, three drawn digits, then the tail, which is captured for
  // the comparison.
  const QRegularExpression shape(R"(^\d{8}_\d{6}_\d{3}_(.+)$)");
  for (const Case& c : cases) {
    QString id;
    QString folder;
    ASSERT_TRUE(AiRecordHelper::GenerateLocalMeetingId(id, folder, c.serial));
    const auto m = shape.match(id);
    ASSERT_TRUE(m.hasMatch()) << id.toStdString();
    EXPECT_EQ(m.captured(1).toStdString(), c.tail);
    EXPECT_EQ(folder, root.path() + "/" + id);
    // Generating an id also creates the meeting's folder; the caller does not have to.
    EXPECT_TRUE(QDir(folder).exists());
  }
}

TEST(AiRecordHelperTest, MarkPresetsAndPaths) {
  AiRecordingEnums::MeetingMarkInfo mark;
  mark.text_content = "kept";
  mark.is_exist_photo = true;
  // 3723456 ms are 3723 whole seconds: one hour (3600), two minutes (120) and three seconds. The
  // remaining 456 ms show only in the id, which is the millisecond count as text.
  AiRecordHelper::InitMeetingMarkInfo(mark, 3723456, AiRecordingEnums::MarkType::Audio);
  EXPECT_EQ(mark.mark_id, "3723456");
  EXPECT_EQ(mark.display_time, "01:02:03");
  // The flag was set to true above, so this proves that the preset clears it, whereas the text
  // beside it is left alone.
  EXPECT_FALSE(mark.is_exist_photo);
  EXPECT_EQ(mark.text_content, "kept");
  EXPECT_EQ(mark.audio_mark_state, AiRecordingEnums::AudioMarkState::EncodingAudio);

  QTemporaryDir meeting;
  ASSERT_TRUE(meeting.isValid());
  struct Case {
    MeetingMarkPathRole role;
    QString mark_id;
    int monitor;
    const char* file;  // null: refused
  };
  // The monitor index matters only to the screen mark role: -1 is refused there and ignored for a
  // photo. The role 5 stands for a value outside the enumeration. The id becomes part of a file
  // name, so an empty one, one with a slash or backslash, or one that starts with a dot is
  // refused.
  const Case cases[] = {
      {MeetingMarkPathRole::ScreenMarkJpg, "500", 0, "markscache/500_0.jpg"},
      {MeetingMarkPathRole::ScreenMarkJpg, "500", -1, nullptr},
      {MeetingMarkPathRole::PhotoJpg, "500", -1, "markscache/500.jpg"},
      {MeetingMarkPathRole::AudioOpus, "7", 0, "markscache/7.opus"},
      {static_cast<MeetingMarkPathRole>(5), "7", 0, nullptr},
      {MeetingMarkPathRole::AudioOpus, "", 0, nullptr},
      {MeetingMarkPathRole::AudioOpus, "../../x", 0, nullptr},
      {MeetingMarkPathRole::AudioOpus, "..\\x", 0, nullptr},
      {MeetingMarkPathRole::PhotoJpg, "a\\b", 0, nullptr},
      {MeetingMarkPathRole::PhotoJpg, ".hidden", 0, nullptr},
      {MeetingMarkPathRole::PhotoJpg, "sub/x", 0, nullptr},
      {MeetingMarkPathRole::ScreenMarkJpg, "/tmp/x", 0, nullptr},
  };
  for (const Case& c : cases) {
    // Starts with a leftover value, so that a refusal has to empty the output and not merely
    // return false.
    QString out = "stale";
    const bool ok =
        AiRecordHelper::ResolveMeetingMarkPath(meeting.path(), c.role, c.mark_id, c.monitor, out);
    EXPECT_EQ(ok, c.file != nullptr) << c.mark_id.toStdString();
    EXPECT_EQ(out, c.file ? meeting.filePath(c.file) : QString()) << c.mark_id.toStdString();
  }
  // The accepted cases created the cache folder along the way; nothing here made it.
  EXPECT_TRUE(QDir(meeting.filePath("markscache")).exists());
  QString out;
  EXPECT_FALSE(AiRecordHelper::ResolveMeetingMarkPath("", MeetingMarkPathRole::AudioOpus, "1", 0, out));
}

// Free space as the system reports it for the folder's volume: /proc has none,
// a temporary folder on the root volume has plenty.
TEST(AiRecordHelperTest, DiskSpaceFollowsTheFolderVolume) {
  QTemporaryDir roomy;
  ASSERT_TRUE(roomy.isValid());
  QProcess py;
  // Python gives a reference that does not pass through Qt or the helper: the bytes available to
  // ordinary users, rounded down to whole megabytes as the helper logs them.
  py.start("/usr/bin/python3",
           {"-c", "import os,sys; s=os.statvfs(sys.argv[1]); print(s.f_bavail*s.f_frsize//1048576)",
            roomy.path()});
  ASSERT_TRUE(py.waitForFinished(60000));
  const qint64 system_mb = QString::fromUtf8(py.readAllStandardOutput()).trimmed().toLongLong();
  // With less free space the roomy case would rightly be refused, so the test stops here instead
  // of reporting a misleading mismatch.
  ASSERT_GT(system_mb, 200) << "the test needs a volume with more than 200 MB free";

  struct Case {
    QString folder;
    bool enough;
  };
  for (const Case& c : {Case{"/proc", false}, Case{roomy.path(), true}}) {
    SCOPED_TRACE(c.folder.toStdString());
    Rureva::AppSettings::Singleton()->setAiRecordingPath(c.folder);
    crv::testing::LogCapture log;
    EXPECT_EQ(AiRecordHelper::DiskSpaceEnoughForRecording(), c.enough);
    EXPECT_EQ(Rureva::AppSettings::Singleton()->aiRecordingPath(), c.folder);  // it exists: kept
    const std::string text = log.Text();
    const size_t at = text.find("Disk space check passed. Free space: ");
    EXPECT_EQ(at != std::string::npos, c.enough) << text;
    if (at == std::string::npos) continue;
    // 37 is the length of the searched text, so the number starts right after it. stoll stops at
    // the first letter: from "5120MB" it reads 5120, and the unit is then expected four characters
    // further on.
    const qint64 logged = std::stoll(text.substr(at + 37));
    EXPECT_EQ(text.substr(at + 37 + std::to_string(logged).size(), 2), "MB");
    // The tolerance is in megabytes, about 2 GB, since the two readings are taken at different
    // moments.
    EXPECT_NEAR(double(logged), double(system_mb), 2048.0);  // other writers share the volume
  }
}

// Recording needs more than 200 MB free on the folder's volume: exactly 200
// MB is not enough, 201 MB is, and the passed check logs the amount.
TEST(AiRecordHelperTest, DiskSpaceNeedsMoreThan200MegabytesFree) {
  QTemporaryDir folder;
  ASSERT_TRUE(folder.isValid());
  Rureva::AppSettings::Singleton()->setAiRecordingPath(folder.path());
  const struct {
    long long mb;
    bool enough;
  } cases[] = {{0, false}, {199, false}, {200, false}, {201, true}, {4096, true}};
  // 200 and 201 sit on both sides of the limit: 209715200 bytes are refused, one megabyte more is
  // accepted. The 0 case makes sure that an empty volume counts as a held answer.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mb);
    crv::testing::LogCapture log;
    // Starts as the opposite of the expected answer, so a result that was never assigned cannot
    // pass.
    bool enough = !c.enough;
    {
      VolumeFreeSpace held(c.mb * 1048576);
      // Proves that Qt's query reaches the replaced call. Without this check a replacement that is
      // not picked up would let the machine's real free space decide the cases.
      ASSERT_EQ(QStorageInfo(folder.path()).bytesAvailable(), c.mb * 1048576) << "the volume's answer is held";
      enough = AiRecordHelper::DiskSpaceEnoughForRecording();
    }
    EXPECT_EQ(enough, c.enough);
    EXPECT_EQ(log.Contains("Disk space check passed. Free space: " + std::to_string(c.mb) + "MB"), c.enough)
        << log.Text();
  }
}

// The id's date and time are the local moment of the call; its three digits
// are drawn anew for every id.
TEST(AiRecordHelperTest, MeetingIdCarriesTheLocalMomentAndFreshDigits) {
  QTemporaryDir root;
  ASSERT_TRUE(root.isValid());
  Rureva::AppSettings::Singleton()->setAiRecordingPath(root.path());
  // A zone far from UTC, so that local and universal time tell apart.
  const FarLocalZone zone;
  // Makes sure that the zone took effect in this process; otherwise an id in universal time could
  // pass unnoticed.
  ASSERT_EQ(QDateTime::currentDateTime().offsetFromUtc(), FarLocalZone::kOffsetSeconds);
  QSet<QString> digits;
  // The repetition serves the drawn digits; a single id could not show that they change.
  for (int i = 0; i < 40; ++i) {
    const QDateTime before = QDateTime::currentDateTime();
    QString id;
    QString folder;
    ASSERT_TRUE(AiRecordHelper::GenerateLocalMeetingId(id, folder, "SN"));
    const QDateTime after = QDateTime::currentDateTime();
    const QStringList parts = id.split('_');
    // The serial "SN" has no underscore and is shorter than six characters, so the id splits into
    // exactly date, time, digits and serial.
    ASSERT_EQ(parts.size(), 4) << id.toStdString();
    const QDateTime at = QDateTime::fromString(parts[0] + parts[1], "yyyyMMddhhmmss");
    ASSERT_TRUE(at.isValid()) << id.toStdString();
    // The id has no milliseconds, so the lower bound is cut to its whole second. A call at
    // 12:00:05.700 yields 120005, which reads back as 12:00:05.000 and would otherwise lie before
    // the call.
    EXPECT_GE(at, before.addMSecs(-before.time().msec())) << id.toStdString();
    EXPECT_LE(at, after) << id.toStdString();
    digits.insert(parts[2]);
  }
  // Forty draws from a thousand values all equal: about one run in 10^117.
  EXPECT_GT(digits.size(), 1);
}

// A meeting folder that cannot be made fails the call, yet both outputs are written.
TEST(AiRecordHelperTest, MeetingIdIsWrittenEvenWhenItsFolderCannotBeMade) {
  // /proc exists, so the setting is kept and not replaced by the default, but no folder can be
  // created in it, whichever user runs the test.
  Rureva::AppSettings::Singleton()->setAiRecordingPath("/proc");
  crv::testing::LogCapture log;
  QString id = "stale";
  QString folder = "stale";
  EXPECT_FALSE(AiRecordHelper::GenerateLocalMeetingId(id, folder, "SERIAL123"));
  // "SERIAL123" has nine characters; its last six are "IAL123".
  EXPECT_TRUE(QRegularExpression(R"(^\d{8}_\d{6}_\d{3}_IAL123$)").match(id).hasMatch())
      << id.toStdString();
  EXPECT_EQ(folder, "/proc/" + id);
  EXPECT_TRUE(log.ContainsError("Failed to create folder: /proc/" + id.toStdString()));

  QString out = "stale";
  // The two functions differ on failure: the id call leaves both outputs filled, while this one
  // empties its output when the cache folder cannot be made.
  EXPECT_FALSE(AiRecordHelper::ResolveMeetingMarkPath("/proc", MeetingMarkPathRole::AudioOpus, "1",
                                                      0, out));
  EXPECT_TRUE(out.isEmpty());
  EXPECT_TRUE(log.ContainsError("ResolveMeetingMarkPath: mkpath failed: /proc/markscache"));
}

// A record reused for a new mark: the preset resets what the Part lists, by
// type, and keeps the media and text the caller put in.
TEST(AiRecordHelperTest, MarkPresetByType) {
  using T = AiRecordingEnums::MarkType;
  using S = AiRecordingEnums::AudioMarkState;
  struct Case {
    T type;
    S state;
    bool photo, shot;
  };
  // Each type turns on at most one thing: Audio starts in the encoding state, Preview claims a
  // photo and ScreenShot claims a screen shot. Normal and Text turn on nothing.
  const Case cases[] = {{T::Normal, S::None, false, false},
                        {T::Audio, S::EncodingAudio, false, false},
                        {T::Text, S::None, false, false},
                        {T::Preview, S::None, true, false},
                        {T::ScreenShot, S::None, false, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.type));
    AiRecordingEnums::MeetingMarkInfo m;
    // Every field gets a value that differs from the preset's or that has to survive it, so a
    // field wrongly skipped or wrongly cleared shows up.
    m.mark_id = "old";
    m.second_time = 1;
    m.display_time = "old";
    m.is_exist_photo = m.is_exist_screen_shot = true;
    m.audio_mark_state = S::Polling;
    m.audio_result = AiRecordingEnums::AudioMarkResult::Success;
    m.audio_result_text = "summary";
    m.text_content = "note";
    m.photo_path = "/p.jpg";
    m.screen_shot_paths = {"/s.jpg"};
    AiRecordHelper::InitMeetingMarkInfo(m, 59999, c.type);
    EXPECT_EQ(m.mark_id, "59999");
    // In spite of its name, second_time holds the same millisecond count as the id.
    EXPECT_EQ(m.second_time, 59999);
    // 59999 ms are cut to 59 seconds, not rounded up to a full minute.
    EXPECT_EQ(m.display_time, "00:00:59");
    EXPECT_EQ(m.dot_type, c.type);
    EXPECT_EQ(m.audio_mark_state, c.state);
    EXPECT_EQ(m.is_exist_photo, c.photo);
    EXPECT_EQ(m.is_exist_screen_shot, c.shot);
    EXPECT_EQ(m.audio_result, AiRecordingEnums::AudioMarkResult::None);
    EXPECT_TRUE(m.audio_result_text.isEmpty());
    EXPECT_EQ(m.text_content, "note");
    EXPECT_EQ(m.photo_path, "/p.jpg");
    EXPECT_EQ(m.screen_shot_paths, QList<QString>{"/s.jpg"});
  }
}

}  // namespace

namespace {

// Each check in turn refuses with its own code; the ones before it pass.
TEST(AiRecordHelperTest, RecordingGatesStopAtTheFirstRefusal) {
  QTemporaryDir root;
  ASSERT_TRUE(root.isValid());
  Rureva::AppSettings::Singleton()->setAiRecordingPath(root.path());
  // kMicNoServer has no sound server at all, which gives the "ask" code 3. kMicOnlyMonitors has a
  // running server whose one source is a loudspeaker monitor, which counts as a denied microphone,
  // code 4.
  enum Mic { kMicGranted, kMicNoServer, kMicOnlyMonitors };
  struct Case {
    const char* what;
    bool camera = true;
    Mic mic = kMicGranted;
    bool screen = true, login = true, agreement_due = false, privacy = false;
    bool mute = false, host_volume = false, zero_volume = false, ignore_muted = false;
    int code;
    bool muted;
    int notices;
    int screen_requests;
  };
  // The codes rise in the order of the checks, and rows that would fail several show which one
  // wins. The row without a camera also lacks a microphone, screen access and a login, yet gives 1
  // with no notice and no request. Privacy mode gives 10 with `muted` still false, because the
  // mute check is not reached. With mute ignored the code is 0, but `muted` is still reported.
  const Case cases[] = {
      {"all pass", true, kMicGranted, true, true, false, false, false, false, false, false, 0, false, 0, 0},
      {"no camera, nothing asked", false, kMicOnlyMonitors, false, false, true, true, true, false, false, false, 1,
       false, 0, 0},
      {"no sound server: asked", true, kMicNoServer, true, true, false, false, false, false, false, false, 3, false,
       0, 0},
      {"no capture source: denied", true, kMicOnlyMonitors, true, true, false, false, true, false, false, false, 4,
       false, 1, 0},
      {"no system audio", true, kMicGranted, false, true, false, false, false, false, false, false, 5, false, 0, 1},
      {"logged out", true, kMicGranted, true, false, false, false, false, false, false, false, 7, false, 0, 0},
      {"agreement due", true, kMicGranted, true, true, true, false, false, false, false, false, 8, false, 0, 0},
      {"privacy mode before mute", true, kMicGranted, true, true, false, true, true, false, false, false, 10, false,
       0, 0},
      {"recording mute", true, kMicGranted, true, true, false, false, true, false, false, false, 11, true, 0, 0},
      {"mute ignored", true, kMicGranted, true, true, false, false, true, false, false, true, 0, true, 0, 0},
      {"zero host volume", true, kMicGranted, true, true, false, false, false, true, true, false, 11, true, 0, 0},
      {"zero volume without host control", true, kMicGranted, true, true, false, false, false, false, true, false, 0,
       false, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto system = std::make_shared<platform::appkit::ScriptedSystem>();
    system->soundServer = c.mic != kMicNoServer;
    system->sources = {{"spk.monitor", "Monitor", "null", true}};
    // The last field marks a monitor source; false makes this a real input, which is what grants
    // the microphone.
    if (c.mic == kMicGranted) system->sources.push_back({"mic", "Microphone", "usb", false});
    platform::appkit::SetCurrentSystem(system);
    int notices = 0;
    Rureva::ShellHooks::SetShowSystemPermissions([&](bool show, bool mic, bool cam) {
      // The notice must name the microphone and leave the camera out. Only the denied case raises
      // it; a missing sound server does not.
      EXPECT_TRUE(show && mic && !cam);
      ++notices;
    });
    int screen_requests = 0;
    Rureva::RecordingGateSource source;
    source.has_camera = [&] { return c.camera; };
    source.screen_recording_permission = [&] { return c.screen; };
    // Counts how often the system is asked for screen access. That happens once, and only in the
    // row where the permission is false.
    source.request_screen_recording_permission = [&] { ++screen_requests; };
    source.logged_in = [&] { return c.login; };
    source.camera_privacy_mode = [&] { return c.privacy; };
    source.recording_muted = [&] { return c.mute; };
    source.host_adjust_volume_supported = [&] { return c.host_volume; };
    // 0.4 is just an audible level; the check looks for a silent input, which counts only where
    // host volume control is supported.
    source.microphone_volume = [&] { return c.zero_volume ? 0.0 : 0.4; };
    AiRecordHelper::SetRecordingGateSource(source);
    // The settings outlive each pass, so both are written anew for every case and not only where a
    // case needs them.
    Rureva::AppSettings::Singleton()->setShowPrivacyAgreementPrompt(c.agreement_due);
    Rureva::AppSettings::Singleton()->setEnableHostAdjustMicrophoneVolume(true);
    const Rureva::RecordingGateResult result = AiRecordHelper::EvaluateRecordingGates(c.ignore_muted);
    EXPECT_EQ(result.code, c.code);
    EXPECT_TRUE(result.message.isEmpty()) << result.message.toStdString();  // no gate sets one
    EXPECT_EQ(result.muted, c.muted);
    EXPECT_EQ(notices, c.notices);
    EXPECT_EQ(screen_requests, c.screen_requests);
  }
  {
    // A volume without free space stops the start after the agreement and
    // before the camera's privacy mode is looked at.
    auto system = std::make_shared<platform::appkit::ScriptedSystem>();
    system->soundServer = true;
    system->sources = {{"spk.monitor", "Monitor", "null", true}, {"mic", "Microphone", "usb", false}};
    platform::appkit::SetCurrentSystem(system);
    Rureva::RecordingGateSource source;
    // One function that returns true serves all four questions. It also turns privacy mode on, so
    // that a refusal is waiting right behind the disk check.
    source.has_camera = source.screen_recording_permission = source.logged_in =
        source.camera_privacy_mode = [] { return true; };
    AiRecordHelper::SetRecordingGateSource(source);
    Rureva::AppSettings::Singleton()->setShowPrivacyAgreementPrompt(false);
    // /proc exists but has no free space: the path is kept and the disk check refuses with 9. Back
    // on the roomy folder the same source gets one check further, to 10. Mute is ignored in both
    // calls, so it plays no part.
    Rureva::AppSettings::Singleton()->setAiRecordingPath("/proc");
    EXPECT_EQ(AiRecordHelper::EvaluateRecordingGates(true).code, 9);
    Rureva::AppSettings::Singleton()->setAiRecordingPath(root.path());
    EXPECT_EQ(AiRecordHelper::EvaluateRecordingGates(true).code, 10);
  }
  {
    // A silent input counts as muted only while host volume control is on in
    // the settings.
    auto system = std::make_shared<platform::appkit::ScriptedSystem>();
    system->soundServer = true;
    system->sources = {{"spk.monitor", "Monitor", "null", true}, {"mic", "Microphone", "usb", false}};
    platform::appkit::SetCurrentSystem(system);
    Rureva::RecordingGateSource source;
    // The mute and privacy questions are left unset here, and the expected code 0 shows that an
    // unset question refuses nothing at those checks.
    source.has_camera = source.screen_recording_permission = source.logged_in =
        source.host_adjust_volume_supported = [] { return true; };
    source.microphone_volume = [] { return 0.0; };
    AiRecordHelper::SetRecordingGateSource(source);
    Rureva::AppSettings::Singleton()->setShowPrivacyAgreementPrompt(false);
    // The source reports a silent input that the host could adjust, in both calls; only this
    // setting changes between them, and it alone turns code 0 into 11.
    Rureva::AppSettings::Singleton()->setEnableHostAdjustMicrophoneVolume(false);
    const Rureva::RecordingGateResult off = AiRecordHelper::EvaluateRecordingGates(false);
    EXPECT_EQ(off.code, 0);
    EXPECT_FALSE(off.muted);
    Rureva::AppSettings::Singleton()->setEnableHostAdjustMicrophoneVolume(true);
    const Rureva::RecordingGateResult on = AiRecordHelper::EvaluateRecordingGates(false);
    EXPECT_EQ(on.code, 11);
    EXPECT_TRUE(on.muted);
  }
  // An empty source takes away the functions above, which refer to local variables of this test.
  // With no answer about a camera, the first check refuses.
  AiRecordHelper::SetRecordingGateSource({});
  EXPECT_EQ(AiRecordHelper::EvaluateRecordingGates(false).code, 1);  // nothing installed: no camera
  // The hook holds a reference to the counter of a loop pass that has ended, so it must be gone
  // before anything can raise a notice again.
  Rureva::ShellHooks::SetShowSystemPermissions(nullptr);
  platform::appkit::SetCurrentSystem(nullptr);
}

TEST(TranscriptionLanguagesTest, CodesAndUntranslatedLabels) {
  const QList<QString>& codes = Rureva::AiRecordHelper::TranscriptionLanguageCodes();
  ASSERT_EQ(codes.size(), 103);
  EXPECT_EQ(codes.first(), "AUTO");
  EXPECT_EQ(codes.last(), "su_ID");
  EXPECT_EQ(codes.at(97), "haw_US");
  // The same object comes back at each call, so references to the list stay valid; the labels, in
  // contrast, are built per call.
  EXPECT_EQ(&codes, &Rureva::AiRecordHelper::TranscriptionLanguageCodes());
  const QList<QString> labels = Rureva::AiRecordHelper::TranscriptionLanguageDisplayLabels();
  ASSERT_EQ(labels.size(), codes.size());
  // Without a loaded translation a label is the code itself. Position 97 is checked because its
  // language part has three letters, unlike the others.
  EXPECT_EQ(labels.at(97), "haw_US");
  // The picker's order is the list's: every code at its place.
  const QStringList want = QString(
      "AUTO zh_CN zh_CN_YUE zh_CN_HK zh_TW en_US de_DE es_ES ru_RU ko_KR fr_FR ja_JP "
      "pt_PT tr_TR pl_PL ca_ES nl_NL ar_SA sv_SE it_IT id_ID hi_IN fi_FI vi_VN "
      "he_IL uk_UA el_GR ms_MY cs_CZ ro_RO da_DK hu_HU ta_IN nb_NO th_TH ur_PK "
      "hr_HR bg_BG lt_LT la_VA mi_NZ ml_IN cy_GB sk_SK te_IN fa_IR lv_LV bn_BD "
      "sr_RS az_AZ sl_SI kn_IN et_EE mk_MK br_FR eu_ES is_IS hy_AM ne_NP mn_MN "
      "bs_BA kk_KZ sq_AL sw_TZ gl_ES mr_IN pa_IN si_LK km_KH sn_ZW yo_NG so_SO "
      "af_ZA oc_FR ka_GE be_BY tg_TJ sd_PK gu_IN am_ET yi_IL lo_LA uz_UZ fo_FO "
      "ht_HT ps_AF tk_TM nn_NO mt_MT sa_IN lb_LU my_MM bo_CN tl_PH mg_MG as_IN "
      "tt_RU haw_US ln_CD ha_NG ba_RU jv_ID su_ID ")
                               .split(' ', Qt::SkipEmptyParts);
  // Each piece of the literal has to end in a space: a missing one would join two codes and leave
  // 102. The count also keeps the loop below within the list.
  ASSERT_EQ(want.size(), 103);
  for (int i = 0; i < want.size(); ++i) EXPECT_EQ(codes.at(i), want.at(i)) << i;
}

// The labels are the interface language's texts of the codes, looked up at
// each call: after a change of language the next call has the new texts.
TEST(TranscriptionLanguagesTest, LabelsFollowTheLoadedTranslation) {
  Rureva::CrvTranslator* translator = Rureva::CrvTranslator::GetInstance();
  ASSERT_NE(translator, nullptr);
  const QString language_before = Rureva::AppSettings::Singleton()->curLanguage();
  // Writes a language file at the place where updated translations are looked up. The file object
  // closes on return, so the text is complete on disk before the translator loads it.
  const auto write = [](const QString& language, const QByteArray& json) {
    const QString path = Rureva::Helper::GetUpdatedTranslationFiles(language);
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly)) return false;
    f.write(json);
    return true;
  };
  ASSERT_TRUE(write("de", R"({"AUTO": "Automatisch erkennen", "haw_US": "Hawaiisch", "su_ID": "Sundanesisch"})"));
  // The French file leaves out su_ID on purpose, to see whether the German text of that code
  // lingers after the change.
  ASSERT_TRUE(write("fr", R"({"AUTO": "Detection automatique", "haw_US": "Hawaien"})"));
  translator->onChangeLanguage("de");
  const QList<QString> german = Rureva::AiRecordHelper::TranscriptionLanguageDisplayLabels();
  translator->onChangeLanguage("fr");
  const QList<QString> french = Rureva::AiRecordHelper::TranscriptionLanguageDisplayLabels();
  // Replaces the German texts with an empty set and loads it, so that later tests do not meet
  // translated labels. The file stays on disk, which is why it is overwritten first.
  ASSERT_TRUE(write("de", "{}"));
  translator->onChangeLanguage("de");
  Rureva::AppSettings::Singleton()->setCurLanguage(language_before);

  // The sizes are asserted only after the cleanup, because a failing ASSERT leaves the test at
  // once and would skip it. They also guard the fixed positions read below.
  ASSERT_EQ(german.size(), 103);
  ASSERT_EQ(french.size(), 103);
  EXPECT_EQ(german.at(0), "Automatisch erkennen");
  EXPECT_EQ(german.at(97), "Hawaiisch");
  EXPECT_EQ(german.at(102), "Sundanesisch");
  EXPECT_EQ(french.at(0), "Detection automatique");
  EXPECT_EQ(french.at(97), "Hawaien");
  // Only the absence of the German text is checked; what stands in for a missing French entry is
  // left open.
  EXPECT_NE(french.at(102), "Sundanesisch");
}

// The country code of a child of this program started with `vars` as its
// only locale variables; "?" when the child gave no answer.
QString ArhLocalCountryOf(const QList<QPair<QString, QString>>& vars) {
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  for (const QString& name : env.keys()) {
    // LC_ALL overrides the other LC_ variables, and those override LANG, so one left over from the
    // surrounding shell could decide a case. The loop runs over a copy of the names, which allows
    // removing while iterating.
    if (name == "LANG" || name == "LANGUAGE" || name.startsWith("LC_")) env.remove(name);
  }
  for (const auto& v : vars) env.insert(v.first, v.second);
  env.insert("VEYRA_LOCAL_COUNTRY_CHILD", "1");
  QProcess child;
  child.setProcessEnvironment(env);
  // The link is resolved here, in the parent, to the real path of the running test program.
  child.start(QFileInfo("/proc/self/exe").canonicalFilePath(), {});
  if (!child.waitForFinished(30000) || child.exitCode() != 0) {
    // A child that hangs is killed and then waited for, so that it has ended before its QProcess
    // object is destroyed.
    child.kill();
    child.waitForFinished(10000);
    return "?";
  }
  const QRegularExpressionMatch m =
      QRegularExpression("country=\\[([^\\]]*)\\]").match(QString::fromUtf8(child.readAllStandardOutput()));
  return m.hasMatch() ? m.captured(1) : "?";
}

TEST(CountryRegionTest, TheLocalCountryIsTheSystemLocalesTerritory) {
  struct Case {
    const char* name;
    QList<QPair<QString, QString>> vars;
    const char* code;    // nullptr: the system names no country
    const char* region;
  };
  // Only the country part decides: pt_BR leads to the US region through BR, and zh_TW leads to FRA
  // although its language is Chinese. LC_ALL wins over LANG even when it is "C" and so takes a
  // country away.
  const Case cases[] = {
      {"German", {{"LANG", "de_DE.UTF-8"}}, "DE", "FRA"},
      {"American, no code set", {{"LANG", "en_US"}}, "US", "US"},
      {"Brazilian", {{"LANG", "pt_BR.UTF-8"}}, "BR", "US"},
      {"Chinese", {{"LANG", "zh_CN.UTF-8"}}, "CN", "CN"},
      {"Taiwanese", {{"LANG", "zh_TW.UTF-8"}}, "TW", "FRA"},
      {"LC_ALL before LANG", {{"LANG", "en_US.UTF-8"}, {"LC_ALL", "de_DE.UTF-8"}}, "DE", "FRA"},
      {"C", {{"LANG", "C"}}, nullptr, "FRA"},
      {"C over a country", {{"LANG", "de_DE.UTF-8"}, {"LC_ALL", "C"}}, nullptr, "FRA"},
      {"POSIX", {{"LC_ALL", "POSIX"}}, nullptr, "FRA"},
      {"nothing set", {}, nullptr, "FRA"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QString code = ArhLocalCountryOf(c.vars);
    ASSERT_NE(code, "?");
    if (c.code != nullptr) {
      EXPECT_EQ(code.toStdString(), c.code);
    } else {
      // For a locale without a country the exact answer is not fixed, only that it does not look
      // like a country code. The region must then still be the default, FRA.
      EXPECT_FALSE(QRegularExpression("^[A-Z]{2}$").match(code).hasMatch()) << code.toStdString();
    }
    EXPECT_EQ(Rureva::CountryRegion::GetRegionByCountryCode(code).toStdString(), c.region);
  }
  // The German locale as the C library's locale database describes it.
  QProcess glibc;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("LC_ALL", "de_DE.UTF-8");
  glibc.setProcessEnvironment(env);
  glibc.start("locale", {"-k", "country_ab2"});
  ASSERT_TRUE(glibc.waitForFinished(30000));
  const QString described = QString::fromUtf8(glibc.readAllStandardOutput()).trimmed();
  // The locale tool prints this line only where the German locale is installed. Elsewhere the
  // comparison has no basis, so a note is printed and the test does not fail.
  if (described == "country_ab2=\"DE\"") {
    EXPECT_EQ(ArhLocalCountryOf({{"LC_ALL", "de_DE.UTF-8"}}), "DE");
  } else {
    std::printf("no German locale installed here: %s\n", described.toStdString().c_str());
  }
}

TEST(CountryRegionTest, RegionsOfCountryCodes) {
  struct Case {
    const char* code;
    const char* region;
  };
  // Blanks around a code and its case do not matter: " cn" gives CN and "us" gives US. Hong Kong,
  // Macao and Taiwan do not follow CN. "USA" and "419" are not two-letter codes and get the
  // default, as do BV and XK, which are in neither list below.
  const Case cases[] = {{"", "FRA"},    {"   ", "FRA"}, {"us", "US"},  {" cn", "CN"},
                        {"HK", "FRA"},  {"MO", "FRA"},  {"TW", "FRA"}, {"CA", "US"},
                        {"MX", "US"},   {"BR", "US"},   {"GL", "FRA"}, {"USA", "FRA"},
                        {"419", "FRA"}, {"BV", "FRA"},  {"XK", "FRA"}};
  for (const Case& c : cases) {
    EXPECT_EQ(Rureva::CountryRegion::GetRegionByCountryCode(c.code).toStdString(), c.region)
        << c.code;
  }
  // Every code of the two long regions, and no other code reaching "CN".
  const QStringList us = QString(
      "AG AI AR AW BB BL BM BO BR BS BZ CA "
      "CL CO CR CU CW DM DO EC FK GD GF GP "
      "GS GT GY HN HT JM KN KY LC MF MQ MS "
      "MX NI PA PE PM PR PY SR SV SX TC TT "
      "UM US UY VC VE VG VI ")
                             .split(' ', Qt::SkipEmptyParts);
  const QStringList fra = QString(
      "AD AE AF AL AM AO AQ AS AT AU AX AZ "
      "BA BD BE BF BG BH BI BJ BN BQ BT BW "
      "BY CC CD CF CG CH CI CK CM CV CX CY "
      "CZ DE DJ DK DZ EE EG EH ER ES ET FI "
      "FJ FM FO FR GA GB GE GG GH GI GL GM "
      "GN GQ GR GU GW HK HR HU ID IE IL IM "
      "IN IO IQ IR IS IT JE JO JP KE KG KH "
      "KI KM KP KR KW KZ LA LB LI LK LR LS "
      "LT LU LV LY MA MC MD ME MG MH MK ML "
      "MM MN MO MP MR MT MU MV MW MY MZ NA "
      "NC NE NF NG NL NO NP NR NU NZ OM PF "
      "PG PH PK PL PN PS PT PW QA RE RO RS "
      "RU RW SA SB SC SD SE SG SH SI SJ SK "
      "SL SM SN SO SS ST SY SZ TD TF TG TH "
      "TJ TK TL TM TN TO TR TV TW TZ UA UG "
      "UZ VA VN VU WF WS YE YT ZA ZM ZW ")
                              .split(' ', Qt::SkipEmptyParts);
  // The counts catch a lost space between two pieces of the literals, which would join two codes
  // into an unknown one that still gives FRA.
  ASSERT_EQ(us.size(), 55);
  ASSERT_EQ(fra.size(), 191);
  for (const QString& code : us) EXPECT_EQ(Rureva::CountryRegion::GetRegionByCountryCode(code), "US") << code.toStdString();
  for (const QString& code : fra) {
    EXPECT_EQ(Rureva::CountryRegion::GetRegionByCountryCode(code), "FRA") << code.toStdString();
    // The lower-case check shows a real lookup only for the other regions; here it makes sure that
    // case does not move a code away from FRA.
    EXPECT_EQ(Rureva::CountryRegion::GetRegionByCountryCode(code.toLower()), "FRA") << code.toStdString();
  }
  // Goes through all 676 pairs of letters, assigned or not. Both comparisons work in both
  // directions: a listed code must give US and an unlisted one must not. With the 55 US codes and
  // CN taken out, the other 620 pairs must give neither of these regions.
  for (char a = 'A'; a <= 'Z'; ++a) {
    for (char b = 'A'; b <= 'Z'; ++b) {
      const QString code = QString(QChar(a)) + QChar(b);
      const QString region = Rureva::CountryRegion::GetRegionByCountryCode(code);
      EXPECT_EQ(region == "CN", code == "CN") << code.toStdString();
      EXPECT_EQ(region == "US", us.contains(code)) << code.toStdString();
    }
  }
}

}  // namespace
