/*
 * Gathers the application's general helpers: version comparison, log upkeep, package checks,
 * system details, service addresses, geometry and language choice. The version predicates share
 * one parser and one masked comparison, while IsNewInterface splits its text itself. Addresses
 * combine environment settings with the system region and, for the common service, the test-server
 * setting. GetAnnotations joins such addresses with the id that GetHostUUID keeps on disk. Names
 * returned by LanguageForLocale are keys of the table in GetJsonTranslationFile. LogDirectory and
 * GetHostUUID create their folders when called, so even a lookup can write to disk.
 */
#include "utilities/helper/helper.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QCryptographicHash>
#include <QtCore/QDate>
#include <QtCore/QDateTime>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QLocale>
#include <QtCore/QRandomGenerator>
#include <QtCore/QRegularExpression>
#include <QtCore/QSaveFile>
#include <QtCore/QStorageInfo>
#include <QtCore/QUuid>
#include <QtGui/QGuiApplication>
#include <QtGui/QScreen>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "llog/llog.h"
#include "settings/app_settings.h"
#include "utilities/build_info.h"
#include "utilities/helper/path_helper.h"
#include "utilities/mac/mac_ui_helper.h"
#include "utilities/shell_hooks.h"
#include "utilities/helper/save_file.h"

namespace Rureva {
namespace {

// ------------------------------------------------------------------ versions

struct VersionParts {
  int major = 0;
  int minor = 0;
  int patch = 0;
  int revision = 0;
  int build = 0;
};

// Bits that select which fields take part in a comparison. A field left out counts as equal.
enum VersionFieldMask { kVerMajor = 1, kVerMinor = 2, kVerPatch = 4, kVerRevision = 8, kVerBuild = 16 };

const QRegularExpression& VersionPattern() {
  static const QRegularExpression pattern(
      "^v?([0-9]+)\\.([0-9]+)\\.([0-9]+)\\.([0-9]+)_?(?:fac_)?build([0-9]+)$",
      QRegularExpression::CaseInsensitiveOption);
  return pattern;
}

// Text that is empty, not a number or too large for an int counts as 0, so "99999999999" gives 0
// and not an error.
int VersionField(const QString& digits) {
  bool ok = false;
  const int value = digits.toInt(&ok, 10);
  return ok ? value : 0;
}

// Surrounding blanks are ignored. On a mismatch parts is left as it was.
bool ParseVersion(const QString& text, VersionParts* parts) {
  const QRegularExpressionMatch m = VersionPattern().match(text.trimmed());
  if (!m.hasMatch()) return false;
  parts->major = VersionField(m.captured(1));
  parts->minor = VersionField(m.captured(2));
  parts->patch = VersionField(m.captured(3));
  parts->revision = VersionField(m.captured(4));
  parts->build = VersionField(m.captured(5));
  return true;
}

long long CompareVersionParts(const VersionParts& a, const VersionParts& b, int fields) {
  // Widened before the subtraction, so that the difference of two ints cannot overflow.
  const long long diffs[] = {
      (fields & kVerMajor) ? static_cast<long long>(a.major) - b.major : 0,
      (fields & kVerMinor) ? static_cast<long long>(a.minor) - b.minor : 0,
      (fields & kVerPatch) ? static_cast<long long>(a.patch) - b.patch : 0,
      (fields & kVerRevision) ? static_cast<long long>(a.revision) - b.revision : 0,
      (fields & kVerBuild) ? static_cast<long long>(a.build) - b.build : 0};
  for (long long d : diffs) {
    if (d != 0) return d;
  }
  return 0;
}

// False means that one of the texts did not parse, and diff is then not written.
bool CompareVersionTexts(const QString& a, const QString& b, int fields, long long* diff) {
  VersionParts pa, pb;
  if (!ParseVersion(a, &pa)) return false;
  if (!ParseVersion(b, &pb)) return false;
  *diff = CompareVersionParts(pa, pb, fields);
  return true;
}

// ------------------------------------------------------------------ service addresses

// Host names of the maker's services. They are configuration: placeholders
// here, replaced per deployment through the environment.
QString ServiceSetting(const char* envName, const char* placeholder) {
  // A variable that is set but empty counts as unset.
  const char* value = std::getenv(envName);
  return QString::fromUtf8(value && *value ? value : placeholder);
}

bool IsFolderSymlink(const QFileInfo& info) { return info.isSymLink(); }

}  // namespace

// ------------------------------------------------------------------ versions

bool Helper::IsNewerVersion(const QString& a, const QString& b) {
  long long diff = 0;
  return CompareVersionTexts(a, b, kVerMajor | kVerMinor | kVerPatch | kVerBuild, &diff) && diff > 0;
}

// The return value says whether a comparison was made, and newer holds its result. When it returns
// false, newer keeps the caller's value. Unlike the form with two arguments, this one also
// compares the revision.
bool Helper::IsNewerVersion(const QString& a, const QString& b, bool& newer) {
  if (a.isEmpty() || b.isEmpty()) return false;
  // A version b without a build number could not be parsed, so a counts as newer without being
  // examined itself.
  if (!b.contains("build", Qt::CaseInsensitive)) {
    newer = true;
    return true;
  }
  long long diff = 0;
  if (!CompareVersionTexts(a, b, kVerMajor | kVerMinor | kVerPatch | kVerRevision | kVerBuild, &diff))
    return false;
  newer = diff > 0;
  return true;
}

// False stands both for "not newer" and for text that does not parse. The build number must still
// be present in both texts, though it is not compared.
bool Helper::IsNewerVersionIgnoreBuild(const QString& a, const QString& b) {
  long long diff = 0;
  return CompareVersionTexts(a, b, kVerMajor | kVerMinor | kVerPatch | kVerRevision, &diff) && diff > 0;
}

bool Helper::IsNewerOrEqualVersionIgnoreBuild(const QString& a, const QString& b) {
  long long diff = 0;
  return CompareVersionTexts(a, b, kVerMajor | kVerMinor | kVerPatch | kVerRevision, &diff) &&
         diff >= 0;
}

bool Helper::IsNewInterface(QString version) {
  static const int kThreshold[4] = {0, 2, 20, 5};
  version.remove(QLatin1Char('v'), Qt::CaseInsensitive);
  version.replace("_build", ".");
  const QStringList parts = version.split('.', Qt::KeepEmptyParts);
  // Further fields, such as the build number, are ignored. A shorter text that equals the start of
  // the threshold, such as "0.2", runs through the loop and counts as new.
  const int n = std::min<int>(static_cast<int>(parts.size()), 4);
  for (int i = 0; i < n; ++i) {
    const int value = VersionField(parts[i]);
    if (value > kThreshold[i]) return true;
    if (value < kThreshold[i]) return false;
  }
  return true;
}

// ------------------------------------------------------------------ files and logs

QString Helper::LogDirectory() {
  // The folder is created on demand. A failure to create it is not reported, and the path is
  // returned all the same.
  const QString path = PathHelper::GetAppLocationDataLocation() + "/log";
  QDir dir(path);
  if (!dir.exists()) dir.mkpath(path);
  return path;
}

// Returns folder names, not paths, newest day first and at most count of them. Zero or a negative
// count gives an empty list.
QStringList Helper::GetLogDateDirectories(int count) {
  QStringList result;
  QDir dir(LogDirectory());
  if (!dir.exists() || count <= 0) return result;
  static const QRegularExpression dayPattern("^([0-9]{4})_([0-9]{2})_([0-9]{2})$");
  std::vector<std::pair<QDate, QString>> days;
  for (const QString& name : dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
    const QRegularExpressionMatch m = dayPattern.match(name);
    if (!m.hasMatch()) continue;
    const QDate date(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt());
    // The pattern checks only the digits, so a name like 2023_02_30 gets this far and is dropped
    // here.
    if (!date.isValid()) continue;
    days.emplace_back(date, name);
  }
  // Sorted by the date parsed from the name, so later changes to a folder do not affect the order.
  std::sort(days.begin(), days.end(), [](const auto& x, const auto& y) { return x.first > y.first; });
  for (size_t i = 0; i < days.size() && static_cast<int>(i) < count; ++i) result << days[i].second;
  return result;
}

// Removes old entries from the log folder. Day folders are judged by the date in their name, files
// and links by their time of last change. The limit is 30 days for both.
void Helper::CheckLogFilePath() {
  QDir dir(LogDirectory());
  const QFileInfoList entries = dir.entryInfoList(QDir::Dirs | QDir::Files | QDir::NoDotAndDotDot,
                                                  QDir::Time | QDir::Reversed);
  const QDate today = QDate::currentDate();
  const QDateTime now = QDateTime::currentDateTime();
  for (const QFileInfo& entry : entries) {
    if (entry.isDir() && !entry.isSymLink()) {
      // These folders stay whatever their age.
      if (entry.fileName().contains("virtual_camera", Qt::CaseInsensitive)) continue;
      const QDate date = QDate::fromString(entry.fileName(), "yyyy_MM_dd");
      // A folder whose name is not a date is kept, and so is one dated in the future, because
      // daysTo is negative then.
      if (date.isValid() && date.daysTo(today) >= 30) DelDirectory(entry.absoluteFilePath());
    } else {
      // 2592000 seconds are 30 days of 86400 seconds.
      if (entry.lastModified().secsTo(now) >= 2592000) QFile::remove(entry.absoluteFilePath());
    }
  }
}

// Deletes a folder with its contents. A path that does not exist counts as success, an empty path
// as failure. The empty check is vital, because QDir takes an empty path for the current
// directory.
bool Helper::DelDirectory(const QString& path) {
  if (path.isEmpty()) return false;
  const QFileInfo top(path);
  // A link is removed as a link: its target lies outside what is deleted.
  if (IsFolderSymlink(top)) return QFile::remove(top.absoluteFilePath());
  QDir dir(path);
  if (!dir.exists()) return true;
  for (const QFileInfo& entry : dir.entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot)) {
    // Links inside the folder are unlinked and not followed, so the recursion cannot leave the
    // tree.
    if (entry.isSymLink() || !entry.isDir()) {
      dir.remove(entry.fileName());
    } else {
      DelDirectory(entry.absoluteFilePath());
    }
  }
  // Failures further down are not collected, but they show here: rmdir removes only an empty
  // folder, so a leftover entry makes the result false.
  return dir.rmdir(dir.absolutePath());
}

// Copies the files directly inside source; subfolders are not copied. Errors are logged for each
// file and do not stop the others.
void Helper::CopyDirectoryContents(const QString& source, const QString& target) {
  QDir sourceDir(source);
  if (!sourceDir.exists()) {
    qDebug("Source directory does not exist.");
    return;
  }
  QDir targetDir(target);
  if (!targetDir.exists()) targetDir.mkdir(targetDir.absolutePath());
  for (const QFileInfo& file : sourceDir.entryInfoList(QDir::Files)) {
    // QFile::copy does not overwrite, so a file that already exists in the target stays as it is
    // and is logged as an error.
    const bool ok = QFile::copy(file.absoluteFilePath(), target + "/" + file.fileName());
    qDebug("%s %s", ok ? "File copied:" : "Error copying file:", qPrintable(file.absoluteFilePath()));
  }
}

// Empties the folder but keeps the folder itself, unlike DelDirectory. A link as the top path is
// refused, so the folder it points to is not emptied.
void Helper::DeleteDirectoryContents(const QString& path) {
  const QFileInfo top(path);
  if (IsFolderSymlink(top) || !QDir(path).exists()) {
    qDebug("Directory does not exist: %s", qPrintable(path));
    return;
  }
  QDir dir(path);
  for (const QFileInfo& entry : dir.entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot)) {
    if (entry.isDir() && !entry.isSymLink()) {
      // The subfolder has to be emptied first, since rmdir fails on a folder with contents.
      DeleteDirectoryContents(entry.absoluteFilePath());
      dir.rmdir(entry.fileName());
    } else {
      dir.remove(entry.fileName());
    }
  }
}

// Accepts a file or a folder. For a file, even one that does not exist yet, the folder holding it
// is measured. If that folder is missing the result is 0. One MB is 1048576 bytes here.
int64_t Helper::GetDiskFreeSpaceMB(const QString& path) {
  const QFileInfo info(path);
  const QString folder = info.isDir() ? info.absoluteFilePath() : info.absolutePath();
  if (!QFileInfo(folder).isDir()) return 0;
  QStorageInfo storage(folder);
  storage.refresh();
  return storage.bytesAvailable() / 1048576;
}

// Uses decimal megabytes, rounded to two places. 12345678 bytes give k = 12345, then (12345 + 5) /
// 10 = 1235, and so 12.35. A missing file gives 0.
float Helper::GetFileSizeMb(const QString& path) {
  const QFileInfo info(path);
  if (!info.exists()) return 0;
  const qint64 k = info.size() / 1000;
  const qint64 r = (k + 5) / 10;
  return static_cast<float>(r / 100.0);
}

// Judges by the suffix alone, in either letter case. It returns 0 for a known type and 3
// otherwise, and in that second case isVideo is not written.
int Helper::GetFileType(const QString& path, bool& isVideo) {
  static const QRegularExpression video("^(mp4|avi|mov)$", QRegularExpression::CaseInsensitiveOption);
  static const QRegularExpression image("^(jpg|jpeg|png|bmp)$", QRegularExpression::CaseInsensitiveOption);
  const QString suffix = QFileInfo(path).suffix();
  if (video.match(suffix).hasMatch()) {
    isVideo = true;
    return 0;
  }
  if (image.match(suffix).hasMatch()) {
    isVideo = false;
    return 0;
  }
  return 3;
}

// Checks a package that carries its own MD5 digest behind the payload. Failure to open, read or
// seek gives false just like a mismatch, and only the log tells them apart.
bool Helper::CheckMd5(const QString& path, bool signedPackage) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) {
    LLOGE << "CheckMd5: failed to open file: " << path.toStdString();
    return false;
  }
  const qint64 size = file.size();
  // The digest takes 16 bytes, and a signed package has 256 more after it that are not hashed. A
  // signed file of 1000 bytes has a trailer of 272, a payload of 728 and its digest at offset 728.
  const qint64 trailer = 16 + (signedPackage ? 256 : 0);
  const qint64 payload = size - trailer;
  if (payload <= 0) {
    LLOGE << "CheckMd5: file too small, size: " << size << ", trailer: " << trailer
          << ", signed_package: " << (signedPackage ? 1 : 0);
    return false;
  }
  QCryptographicHash md5(QCryptographicHash::Md5);
  qint64 remaining = payload;
  while (remaining > 0) {
    // Read in pieces of at most 1 MiB, so memory use does not grow with the file. An empty piece
    // means an error or an early end, and returning then keeps the loop from running forever.
    const QByteArray chunk = file.read(std::min<qint64>(remaining, 1048576));
    if (chunk.isEmpty()) {
      LLOGE << "CheckMd5: failed to read payload, remaining: " << remaining << ", payload: " << payload;
      return false;
    }
    md5.addData(chunk);
    remaining -= chunk.size();
  }
  if (!file.seek(payload)) {
    LLOGE << "CheckMd5: failed to seek to md5, offset: " << payload;
    return false;
  }
  const QByteArray expect = file.read(16);
  file.close();
  if (expect.size() < 16) {
    LLOGE << "CheckMd5: failed to read md5, got: " << expect.size();
    return false;
  }
  const QByteArray calc = md5.result();
  const bool match = calc == expect;
  LLOGI << "CheckMd5: signed_package: " << (signedPackage ? 1 : 0) << ", file_size: " << size
        << ", payload_size: " << payload << ", calc: " << calc.toHex().toStdString()
        << ", expect: " << expect.toHex().toStdString() << ", match: " << (match ? 1 : 0);
  return match;
}

// Language names must match exactly, including case, and an unknown one falls back to English. The
// file name is appended without a separator, so folder must already end with one.
QString Helper::GetJsonTranslationFile(const QString& language, const QString& folder) {
  static const struct {
    const char* language;
    const char* file;
  } kFiles[] = {{"English", "en-US.json"}, {"Chinese-Simplified", "zh-CN.json"},
                {"Chinese-Traditional", "zh-TW.json"}, {"de", "de-DE.json"},
                {"es", "es-ES.json"}, {"fr", "fr-FR.json"}, {"id", "id-ID.json"},
                {"it", "it-IT.json"}, {"ja", "ja-JP.json"}, {"ko", "ko-KR.json"},
                {"pt", "pt-PT.json"}, {"ru", "ru-RU.json"}, {"th", "th-TH.json"},
                {"tr", "tr-TR.json"}, {"ms", "ms-MS.json"}, {"hi", "hi-HI.json"},
                {"nl", "nl-NL.json"}, {"vi", "vi-VI.json"}, {"pl", "pl-PL.json"},
                {"ar", "ar-AR.json"}};
  for (const auto& entry : kFiles) {
    if (language == QLatin1String(entry.language)) return folder + QLatin1String(entry.file);
  }
  return folder + "en-US.json";
}

QString Helper::GetAppBuiltinTranslationFiles(const QString& language) {
  return GetJsonTranslationFile(language, PathHelper::GetTranslationFileDir() + "/");
}

QString Helper::GetUpdatedTranslationFiles(const QString& language) {
  return GetJsonTranslationFile(language, PathHelper::GetCrvTranslationFileDir());
}

QString Helper::ThirdPartyLicensePath() {
  // The license folder lies beside the folder of the executable: from Contents/MacOS one step up
  // and into Contents/Resources.
  QDir dir(QCoreApplication::applicationDirPath());
  dir.cdUp();
  return dir.absolutePath() + "/Resources" + "/license/open_source_notice.txt";
}

QString Helper::LegalNoticePath() {
  QDir dir(QCoreApplication::applicationDirPath());
  dir.cdUp();
  return dir.absolutePath() + "/Resources" + "/license/LegalNotice.txt";
}

QString Helper::VirtualCameraLogDirectory() {
  // Read once per process, as the virtual camera published it at first use.
  static const QString logDir = ShellHooks::VirtualCameraLogDir();
  return logDir;
}

// ------------------------------------------------------------------ context and endpoints

QString Helper::GetHostUUID() {
  // The id is created at the first call and read from the file afterwards, so it stays the same
  // between runs as long as the file does.
  const QString folder = PathHelper::GetAppLocationDataLocation() + "/event";
  QDir dir(folder);
  if (!dir.exists()) dir.mkpath(folder);
  const QString path = folder + "/hostid";
  QString id;
  {
    // The inner block closes the file before it is replaced below.
    QFile file(path);
    if (file.exists() && file.open(QIODevice::ReadOnly)) id = QString::fromUtf8(file.readAll());
  }
  if (id.isEmpty()) {
    id = QUuid::createUuid().toString(QUuid::WithoutBraces).toLower();
    // QSaveFile writes to a temporary file and replaces the old one on commit, so an interrupted
    // write leaves no half id. If saving fails, the new id is still returned, but the next call
    // will create another.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(id.toUtf8()) != id.toUtf8().size() ||
        !CommitSaveFile(file)) {
      LLOGE << "Write uuid failed.";
    }
  }
  return id;
}

void Helper::GetSystemContext(std::map<std::string, std::string>& context) {
  const std::string uuid = GetHostUUID().toStdString();
  LLOGI << "account_id: " << uuid;
  context["app_version"] = version_str;
  context["crv_app_version"] = version_str;
  context["build_number"] = build_num;
  context["production"] = version_str;
  context["uuid"] = uuid;
  context["cpu"] = PlatformDataCollector::getCPUModel();
  std::string gpu;
  for (const auto& card : PlatformDataCollector::getGraphicsCards()) gpu += card.second + ", ";
  // Cuts the last ", " from the list. The size check covers a machine for which no card was
  // listed.
  if (gpu.size() >= 2) gpu.resize(gpu.size() - 2);
  context["gpu"] = gpu;
  const std::vector<std::string> drivers = PlatformDataCollector::getGPUDriverVersion();
  // Only the first driver is given. Without one the key is not set, so readers must not expect it.
  if (!drivers.empty()) context["driver"] = drivers.front();
  const double mem = PlatformDataCollector::getPhysicalMemory();
  char ram[64];
  std::snprintf(ram, sizeof(ram), "%f", ((mem + 5) / 10) / 100);
  context["ram"] = ram;
  context["app_locale"] = AppSettings::Singleton()->curLanguage().toStdString();
  context["sys_locale"] = QLocale::languageToString(QLocale::system().language()).toStdString();
  context["os_version"] = PlatformDataCollector::getOSVersion();
  context["os"] = PlatformDataCollector::getOSName();
  context["crv_os_version"] = PlatformDataCollector::getOSVersion();
}

std::map<std::string, std::string> Helper::GetAnnotations() {
  const std::string uuid = GetHostUUID().toStdString();
  LLOGI << "account_id: " << uuid;
  LLOGI << "commit_id: " << commit_id;
  const bool china = IsChinaRegion();
  const bool develop = AppSettings::Singleton()->enableDevelop();
  std::string gpu;
  for (const auto& card : PlatformDataCollector::getGraphicsCards()) gpu += card.second + ", ";
  std::map<std::string, std::string> a;
  a["crv_app_version"] = version_str;
  a["crv_build_number"] = build_num;
  a["crv_production"] = version_str;
  a["crv_app_version_short"] = version_num;
  a["crv_app_version_internal"] = "0";
  a["crv_app_channel"] = app_channel;
  a["crv_app_traffic"] = app_traffic;
  a["app_id"] = china ? (develop ? "10000007" : "10000008") : (develop ? "10000030" : "10000029");
  // The region selects both the environment variable and its default, so each region can be
  // configured separately.
  a["app_domain"] = "https://" + (china ? ServiceSetting("VEYRA_HOST_ANALYTICS_CN", "analytics-cn.example.invalid")
                                        : ServiceSetting("VEYRA_HOST_ANALYTICS", "analytics.example.invalid"))
                                     .toStdString();
  a["crv_uuid"] = uuid;
  a["user_unique_id"] = uuid;
  a["crv_cpu"] = PlatformDataCollector::getCPUModel();
  a["crv_process_name"] = "main_process";
  a["crv_app_locale"] = AppSettings::Singleton()->curLanguage().toStdString();
  a["crv_sys_locale"] = QLocale::languageToString(QLocale::system().language()).toStdString();
  a["crv_os_version"] = PlatformDataCollector::getOSVersion();
  a["crv_os"] = PlatformDataCollector::getOSName();
  a["crv_gpu"] = gpu;
  a["enable_crash_event_origin"] = "1";
  a["crv_enable_sentry"] = "true";
  a["crv_enable_oss"] = "true";
  a["upload_oss_retry_times"] = "5";
  a["oss_request_upload_url"] = GetOssBucketConfigUrl();
  return a;
}

// Appends to sizes without clearing it. Without a GUI application there are no screens to ask for,
// and the list stays unchanged.
void Helper::GetMonitorSize(std::vector<std::string>& sizes) {
  if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return;
  for (QScreen* screen : QGuiApplication::screens()) {
    const QSize size = screen->size();
    sizes.push_back(QString("%1x%2").arg(size.width()).arg(size.height()).toStdString());
  }
}

// Goes by the country of the system locale, not by where the machine is. The service addresses
// depend on this answer.
bool Helper::IsChinaRegion() {
  return QLocale::countryToString(QLocale::system().country()).compare("China", Qt::CaseInsensitive) == 0;
}

// Host and key come from a pair of settings for each region, and the path differs as well, so the
// three must be changed together.
std::string Helper::GetCrashpadServerUrl() {
  if (IsChinaRegion()) {
    return ("https://" + ServiceSetting("VEYRA_HOST_CRASH_CN", "crash-cn.example.invalid") +
            "/api/6/minidump/?sentry_key=" + ServiceSetting("VEYRA_CRASH_KEY_CN", "00000000000000000000000000000000"))
        .toStdString();
  }
  return ("https://" + ServiceSetting("VEYRA_HOST_CRASH", "crash.example.invalid") +
          "/api/3/minidump/?sentry_key=" + ServiceSetting("VEYRA_CRASH_KEY", "00000000000000000000000000000000"))
      .toStdString();
}

namespace {
// Region and test-server setting together select one of four hosts. Both are read at each call, so
// a change of the setting applies to the next address built.
QString CommonServiceHost() {
  const bool test = AppSettings::Singleton()->useTestServer();
  if (Helper::IsChinaRegion()) {
    return test ? ServiceSetting("VEYRA_HOST_COMMON_CN_TEST", "common-test-cn.example.invalid")
                : ServiceSetting("VEYRA_HOST_COMMON_CN", "common-cn.example.invalid");
  }
  return test ? ServiceSetting("VEYRA_HOST_COMMON_TEST", "common-test.example.invalid")
              : ServiceSetting("VEYRA_HOST_COMMON", "common.example.invalid");
}
}  // namespace

std::string Helper::GetOssBucketConfigUrl() {
  return ("https://" + CommonServiceHost() + "/app/service/common/info").toStdString();
}

std::string Helper::GetOssUploadCallbackUrl() {
  return ("https://" + CommonServiceHost() + "/app/service/common/callback").toStdString();
}

// An empty string means that there is no such page for the region, so callers have to check for
// it.
QString Helper::GetUrlBySystemRegion() {
  if (IsChinaRegion()) return QString();
  return ServiceSetting("VEYRA_URL_COMMUNITY", "https://community.example.invalid/invite");
}

// ------------------------------------------------------------------ features and geometry

bool Helper::SupportBlurGPUMode() { return false; }
bool Helper::SupportBlur4kGPUMode() { return false; }
bool Helper::Support4kOverlay() { return true; }
bool Helper::SupportChromaKeyGPUMode() { return true; }
bool Helper::SupportChromaKey4kGPUMode() { return false; }

// The name must contain "Intel" and one of the listed families. The hyphen is part of the match:
// "Intel Core i7-9750H" passes, an i3 does not.
bool Helper::Support4kBeautyForCpu(const std::string& cpuModel) {
  const QString cpu = QString::fromStdString(cpuModel);
  if (!cpu.contains("Intel", Qt::CaseInsensitive)) return false;
  for (const char* family : {"i5-", "i7-", "i9-", "Xeon"}) {
    if (cpu.contains(QLatin1String(family), Qt::CaseInsensitive)) return true;
  }
  return false;
}

bool Helper::Support4kBeauty() { return Support4kBeautyForCpu(PlatformDataCollector::getCPUModel()); }

QStringList Helper::GetGPUNameList() { return QStringList(); }
QStringList Helper::GetGPUNameListFromBokehTestJsonFile(const QString&) { return QStringList(); }
// Neither reference is written, so the caller's initial values stand.
void Helper::GetBokenSupportInfoFromBokehTestJsonFile(bool&, bool&, const QString&) {}
void Helper::InstallUsbDriver(bool) {}

// Linear and without clamping: 5 from 0..10 to 0..100 gives 50, and 15 gives 150. inMin and inMax
// must differ, as their difference is the divisor.
double Helper::MapRange(double value, double inMin, double inMax, double outMin, double outMax) {
  return (value - inMin) / (inMax - inMin) * (outMax - outMin) + outMin;
}

// Converts a point of the picture, with x and y from 0 to 1, into a target position relative to
// the current centre. It returns 0 on success, -1 for a centre outside -1800..1800 and -2 for a
// point outside the picture, and writes no target on an error.
short Helper::FovPointToPos(short center_pos_yaw, short center_pos_pitch, float x, float y,
                            uint8_t camera_rotate, short* target_x, short* target_y, bool) {
  if (center_pos_yaw < -1800 || center_pos_yaw > 1800 || center_pos_pitch < -1800 ||
      center_pos_pitch > 1800)
    return -1;
  if (x < 0.0f || x > 1.0f || y < 0.0f || y > 1.0f) return -2;
  float u, v;
  // u and v are the distances from the middle of the picture along the yaw and pitch axes, from
  // -0.5 to 0.5. Rotation 1 swaps x and y, 2 reverses both, and 3 does both.
  switch (camera_rotate) {
    case 0:
      u = x - 0.5f;
      v = y - 0.5f;
      break;
    case 1:
      u = y - 0.5f;
      v = x - 0.5f;
      break;
    case 2:
      u = 0.5f - x;
      v = 0.5f - y;
      break;
    default:
      u = 0.5f - y;
      v = 0.5f - x;
      break;
  }
  float a;
  // The scale differs by zone of the picture. It is a divisor below, so a larger value gives a
  // smaller movement.
  if (u <= -0.3f) a = 0.0138f;
  else if (u <= -0.22f) a = 0.0128f;
  else if (u <= 0.0f) a = 0.0125f;
  else a = 0.0148f;
  float c;
  if (v <= -0.12f) c = 0.0255f;
  else if (v <= 0.0f) c = 0.0285f;
  else if (v <= 0.18f) c = 0.0255f;
  else c = 0.0285f;
  // Applied after the zone was chosen, so the limits above refer to v itself. The larger divisor
  // makes the pitch movement smaller by the same factor.
  if (camera_rotate == 1 || camera_rotate == 3) c = static_cast<float>(c * 1.777);
  // With centre 0, rotation 0 and x = 0.75, u is 0.25 and a is 0.0148, so tx is 2.5 / 0.0148,
  // about 168.9, and is stored as 168. The result is not limited to the range of the centre:
  // centre 1800 and x = 1 give 2137.
  const float tx = static_cast<float>(center_pos_yaw) + 10.0f * u / a;
  float ty;
  // The sign depends on the rotation: at 0 and 2 a positive v lowers the target, at 1 and 3 it
  // raises it.
  if (camera_rotate == 0 || camera_rotate == 2) {
    ty = static_cast<float>(center_pos_pitch) - 10.0f * v / c;
  } else {
    ty = static_cast<float>(center_pos_pitch) + 10.0f * v / c;
  }
  // Either target may be null if the caller needs only one of them.
  if (target_x) *target_x = static_cast<short>(tx);
  if (target_y) *target_y = static_cast<short>(ty);
  return 0;
}

// The meaning of mode depends on qtr3: on leaving, mode 1 names the wide mode with qtr3 and the
// far mode without it. Mode 2 exists only with qtr3. Other values give an empty string, which
// means no toast.
QString Helper::Vertical4k30AudioToast(bool entering, bool qtr3, int mode) {
  if (entering) {
    if (qtr3) {
      switch (mode) {
        case 0: return "4k30_not_support_far_standard_mode, switch_music_mode";
        case 1: return "4k30_not_support_audio_wide_mode, switch_music_mode";
        case 2: return "4k30_not_support_audio_focus_mode, switch_music_mode";
        default: return QString();
      }
    }
    switch (mode) {
      case 0: return "4k30_not_support_far_near_mode, switch_liveborad_mode";
      case 1: return "4k30_not_support_audio_near_mode, switch_liveborad_mode";
      default: return QString();
    }
  }
  if (qtr3) {
    switch (mode) {
      case 0: return "res_change_detected, switch_standard_mode";
      case 1: return "res_change_detected, switch_wide_mode";
      case 2: return "res_change_detected, switch_focus_mode";
      default: return QString();
    }
  }
  switch (mode) {
    case 0: return "res_change_detected, switch_near_mode";
    case 1: return "res_change_detected, switch_far_mode";
    default: return QString();
  }
}

QString Helper::GenerateRandomString() {
  // The string is an access token of the remote-control page: drawn from the
  // system's cryptographically secure source, never from a seeded generator.
  static const char kAlphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  QString out;
  out.reserve(30);
  QRandomGenerator* rng = QRandomGenerator::system();
  // bounded(62) yields 0 to 61, exactly the 62 letters and digits, so the terminating zero of the
  // array is never drawn. Alphabet and bound must be changed together.
  for (int i = 0; i < 30; ++i) out.append(QLatin1Char(kAlphabet[rng->bounded(62)]));
  return out;
}

// Empty fields in the middle are kept, but none is added after a final delimiter: "a,,b" gives
// three fields, "a,b," gives two, and an empty text gives none.
std::vector<std::string> Helper::splitStdString(const std::string& text, char delimiter) {
  std::vector<std::string> fields;
  std::istringstream stream(text);
  std::string field;
  while (std::getline(stream, field, delimiter)) fields.push_back(field);
  return fields;
}

// ------------------------------------------------------------------ language

QString Helper::LanguageForLocale(int language, int territory) {
  // The numbers are values of QLocale::Language and QLocale::Territory. The territory matters only
  // for Chinese.
  switch (static_cast<QLocale::Language>(language)) {
    case QLocale::Chinese:
      // Chinese in any territory other than mainland China, Singapore included, is given the
      // traditional script.
      return static_cast<QLocale::Territory>(territory) == QLocale::China ? "Chinese-Simplified"
                                                                           : "Chinese-Traditional";
    case QLocale::French: return "fr";
    case QLocale::German: return "de";
    case QLocale::Italian: return "it";
    case QLocale::Japanese: return "ja";
    case QLocale::Korean: return "ko";
    case QLocale::Portuguese: return "pt";
    case QLocale::Russian: return "ru";
    case QLocale::Spanish: return "es";
    default: return "English";
  }
}

QString Helper::GetSystemLanguage() {
  return LanguageForLocale(QLocale::system().language(), QLocale().territory());
}

}  // namespace Rureva
