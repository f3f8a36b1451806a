#pragma once

#include <QtCore/QString>

namespace Rureva {

// The folders and files the application keeps on disk. Stateless: every call
// asks the platform again. Never fails towards the caller; a folder that
// cannot be created is at most logged.
class PathHelper {
 public:
  static QString GetAppLocationDataLocation();
  static QString GetDocumentsLocation();
  static QString DefaultPath(const QString& name);
  static QString GetPTZConfigFile(const QString& sn);
  static QString GetPresetScenseConfigFile(const QString& sn);
  static QString GetPresetOverlayFile(const QString& sn, int n);
  static QString GetCurveConfigFile(const QString& sn);
  static QString GetTranslationFileDir();
  static QString GetCrvTranslationFileDir();
  static QString GetTrackingDataCacheDir();
  static QString GetBokehTestJsonPath();
  static QString GetVirtualCameraDocumentPath();
  static QString GetFontPath();

  // A name from outside (a camera serial number, a version text) made safe to
  // use as one path component: separators and NUL become "_", "." or ".."
  // become underscores and a leading "." becomes "_", so it never names a
  // folder above its own nor a hidden file.
  static QString SafeFileComponent(const QString& name);
};

}  // namespace Rureva
