#include "utilities/helper/path_helper.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QStandardPaths>

#include "llog/llog.h"
#include "utilities/shell_hooks.h"

namespace Rureva {
namespace {

const char kProductDocumentsFolder[] = "/Corvana/Rozeza-devared";

QString FirstStandardLocation(QStandardPaths::StandardLocation kind) {
  const QStringList all = QStandardPaths::standardLocations(kind);
  QString path = all.isEmpty() ? QString() : all.first();
  if (path.isEmpty()) path = QStandardPaths::writableLocation(kind);
  if (path.isEmpty()) {
    // No platform answer at all: keep the files in a private temporary
    // folder rather than in the current directory.
    path = QDir::tempPath() + "/" + QCoreApplication::applicationName();
  }
  return path;
}

QString EnsuredStandardLocation(QStandardPaths::StandardLocation kind) {
  const QString path = FirstStandardLocation(kind);
  QDir dir(path);
  if (!dir.exists()) dir.mkpath(path);
  return path;
}

QString CameraFolder(const QString& sn, bool checkWritable) {
  const QString folder = PathHelper::DefaultPath(sn);
  if (checkWritable) {
    QFileInfo info(folder);
    if (!info.isWritable() && info.isReadable()) {
      LLOGE << "isWritable: " << folder.toStdString();
    }
  }
  QDir dir(folder);
  if (!dir.exists()) dir.mkpath(folder);
  return folder;
}

}  // namespace

QString PathHelper::SafeFileComponent(const QString& name) {
  QString out = name;
  for (QChar& c : out) {
    if (c == QLatin1Char('/') || c == QLatin1Char('\\') || c == QChar(0)) c = QLatin1Char('_');
  }
  if (out == QLatin1String(".") || out == QLatin1String("..")) out.fill(QLatin1Char('_'));
  // Nor a hidden name, which folder listings would pass over.
  if (out.startsWith(QLatin1Char('.'))) out[0] = QLatin1Char('_');
  return out;
}

QString PathHelper::GetAppLocationDataLocation() {
  return EnsuredStandardLocation(QStandardPaths::AppLocalDataLocation);
}

QString PathHelper::GetDocumentsLocation() {
  return EnsuredStandardLocation(QStandardPaths::DocumentsLocation);
}

QString PathHelper::DefaultPath(const QString& name) {
  return GetDocumentsLocation() + kProductDocumentsFolder + "/" + SafeFileComponent(name);
}

QString PathHelper::GetPTZConfigFile(const QString& sn) {
  return CameraFolder(sn, true) + "/" + SafeFileComponent(sn) + ".json";
}

QString PathHelper::GetPresetScenseConfigFile(const QString& sn) {
  return CameraFolder(sn, true) + "/" + SafeFileComponent(sn) + "_preset_scene.json";
}

QString PathHelper::GetPresetOverlayFile(const QString& sn, int n) {
  return CameraFolder(sn, false) + "/" + SafeFileComponent(sn) + "_preset_" + QString::number(n) +
         "_overlay.pb";
}

QString PathHelper::GetCurveConfigFile(const QString& sn) {
  return CameraFolder(sn, false) + "/" + SafeFileComponent(sn) + "_curve.json";
}

QString PathHelper::GetTranslationFileDir() {
  QDir dir(QCoreApplication::applicationDirPath());
  dir.cdUp();
  return dir.absolutePath() + "/translations";
}

QString PathHelper::GetCrvTranslationFileDir() {
  return GetAppLocationDataLocation() + "/translations/";
}

QString PathHelper::GetTrackingDataCacheDir() {
  const QString path = GetAppLocationDataLocation() + "/cache/tracking_cache";
  QDir dir(path);
  if (!dir.exists() && !dir.mkdir(dir.absolutePath())) {
    LLOGW << "failed to create dir " << path.toStdString();
  }
  return path;
}

QString PathHelper::GetBokehTestJsonPath() {
  return GetAppLocationDataLocation() + "/test/bokeh_test.json";
}

QString PathHelper::GetVirtualCameraDocumentPath() {
  // The files shared with the camera extension lie where it reads them,
  // whether or not it runs now: the folder it published, else the user's
  // documents folder, which it reads when it starts. Choices made while it
  // does not run are then the ones it starts with, and the ones this
  // application shows at its next start.
  QString path = ShellHooks::HasVirtualCamera() ? ShellHooks::VirtualCameraDocumentDir() : QString();
  if (path.isEmpty()) path = GetDocumentsLocation();
  LLOGI << "virtual camera document path: " << path.toStdString();
  return path;
}

QString PathHelper::GetFontPath() {
  // Until the extension has said where it runs, the fonts beside the
  // application serve: they are the same files.
  QString exec_dir = ShellHooks::VirtualCameraExecDir();
  if (exec_dir.isEmpty()) exec_dir = QCoreApplication::applicationDirPath();
  return exec_dir + "/../Resources/font";
}

}  // namespace Rureva
