#pragma once

#include <QtCore/QString>
#include <QtCore/QStringList>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace Rureva {

// Static helper functions of the application: versions, files and logs,
// system context and service addresses, feature answers and geometry, and
// the system language.
class Helper {
 public:
  // --- firmware version texts
  static bool IsNewerVersion(const QString& a, const QString& b);
  static bool IsNewerVersion(const QString& a, const QString& b, bool& newer);
  static bool IsNewerVersionIgnoreBuild(const QString& a, const QString& b);
  static bool IsNewerOrEqualVersionIgnoreBuild(const QString& a, const QString& b);
  static bool IsNewInterface(QString version);

  // --- files, folders and logs
  static QString LogDirectory();
  static QStringList GetLogDateDirectories(int count);
  static void CheckLogFilePath();
  static bool DelDirectory(const QString& path);
  static void CopyDirectoryContents(const QString& source, const QString& target);
  static void DeleteDirectoryContents(const QString& path);
  static int64_t GetDiskFreeSpaceMB(const QString& path);
  static float GetFileSizeMb(const QString& path);
  static int GetFileType(const QString& path, bool& isVideo);
  static bool CheckMd5(const QString& path, bool signedPackage);
  static QString GetJsonTranslationFile(const QString& language, const QString& folder);
  static QString GetAppBuiltinTranslationFiles(const QString& language);
  static QString GetUpdatedTranslationFiles(const QString& language);
  static QString ThirdPartyLicensePath();
  static QString LegalNoticePath();
  static QString VirtualCameraLogDirectory();

  // --- system context, crash annotations and service addresses
  static QString GetHostUUID();
  static void GetSystemContext(std::map<std::string, std::string>& context);
  static std::map<std::string, std::string> GetAnnotations();
  static void GetMonitorSize(std::vector<std::string>& sizes);
  static std::string GetCrashpadServerUrl();
  static std::string GetOssBucketConfigUrl();
  static std::string GetOssUploadCallbackUrl();
  static QString GetUrlBySystemRegion();
  // Whether the system locale's country is China.
  static bool IsChinaRegion();

  // --- feature answers and geometry
  static bool SupportBlurGPUMode();
  static bool SupportBlur4kGPUMode();
  static bool Support4kOverlay();
  static bool SupportChromaKeyGPUMode();
  static bool SupportChromaKey4kGPUMode();
  static bool Support4kBeauty();
  static bool Support4kBeautyForCpu(const std::string& cpuModel);
  static QStringList GetGPUNameList();
  static QStringList GetGPUNameListFromBokehTestJsonFile(const QString& path);
  static void GetBokenSupportInfoFromBokehTestJsonFile(bool& blur, bool& blur4k, const QString& path);
  static void InstallUsbDriver(bool install);
  static double MapRange(double value, double inMin, double inMax, double outMin, double outMax);
  static short FovPointToPos(short center_pos_yaw, short center_pos_pitch, float x, float y,
                             uint8_t camera_rotate, short* target_x, short* target_y, bool qtr3);
  static QString Vertical4k30AudioToast(bool entering, bool qtr3, int mode);
  static QString GenerateRandomString();
  static std::vector<std::string> splitStdString(const std::string& text, char delimiter);

  // --- system language
  static QString GetSystemLanguage();
  // The language identifier for a given locale (the system's by default).
  static QString LanguageForLocale(int language, int territory);
};

}  // namespace Rureva
