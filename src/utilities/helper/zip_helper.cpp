#include "utilities/helper/zip_helper.h"

#include <QtCore/QDir>
#include <QtCore/QDirIterator>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QSaveFile>
#include <QtGui/private/qzipreader_p.h>
#include <QtGui/private/qzipwriter_p.h>

bool ZipHelper::IsSafeEntryName(const QString& entryName) {
  if (entryName.isEmpty()) return false;
  QString name = entryName;
  name.replace(QLatin1Char('\\'), QLatin1Char('/'));
  if (name.startsWith(QLatin1Char('/'))) return false;
  if (name.size() >= 2 && name.at(1) == QLatin1Char(':')) return false;
  if (name.contains(QChar(0))) return false;
  for (const QString& part : name.split(QLatin1Char('/'))) {
    if (part == QLatin1String("..")) return false;
  }
  return true;
}

QStringList ZipHelper::GetFileList(const QString& zipPath) {
  QStringList names;
  QZipReader reader(zipPath, QIODevice::ReadOnly);
  if (!reader.exists() || !reader.isReadable()) return names;
  for (const QZipReader::FileInfo& info : reader.fileInfoList()) {
    QString path = info.filePath;
    if (info.isDir && !path.endsWith(QLatin1Char('/'))) path += QLatin1Char('/');
    names << path;
  }
  return names;
}

QString ZipHelper::ExtractFile(const QString& zipPath, const QString& entryName, const QString& outPath) {
  QZipReader reader(zipPath, QIODevice::ReadOnly);
  if (!reader.exists() || !reader.isReadable()) return QString();
  if (!IsSafeEntryName(entryName)) return QString();
  bool found = false;
  for (const QZipReader::FileInfo& info : reader.fileInfoList()) {
    if (info.isFile && info.filePath == entryName) {
      found = true;
      break;
    }
  }
  if (!found) return QString();
  const QByteArray data = reader.fileData(entryName);
  if (reader.status() != QZipReader::NoError) return QString();
  // A link planted at the destination is replaced, never written through;
  // the data is written beside it and renamed into place.
  if (QFileInfo(outPath).isSymLink() && !QFile::remove(outPath)) return QString();
  QSaveFile file(outPath);
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return QString();
  if (file.write(data) != data.size()) {
    file.cancelWriting();
    return QString();
  }
  if (!file.commit()) return QString();
  return outPath;
}

bool ZipHelper::CompressDir(const QString& zipPath, const QString& dirPath, bool recursive) {
  QDir dir(dirPath);
  if (!dir.exists()) return false;
  QZipWriter writer(zipPath, QIODevice::WriteOnly | QIODevice::Truncate);
  if (!writer.isWritable()) return false;
  const QString archivePath = QFileInfo(zipPath).absoluteFilePath();
  const QDirIterator::IteratorFlags flags =
      recursive ? QDirIterator::Subdirectories : QDirIterator::NoIteratorFlags;
  {
    QDirIterator it(dirPath, QDir::Dirs | QDir::NoDotAndDotDot, flags);
    while (it.hasNext()) {
      it.next();
      QString name = dir.relativeFilePath(it.filePath());
      name.replace(QLatin1Char('\\'), QLatin1Char('/'));
      writer.addDirectory(name + QLatin1Char('/'));
    }
  }
  {
    QDirIterator it(dirPath, QDir::Files, flags);
    while (it.hasNext()) {
      it.next();
      const QFileInfo info = it.fileInfo();
      QString name = dir.relativeFilePath(it.filePath());
      name.replace(QLatin1Char('\\'), QLatin1Char('/'));
      if (info.absoluteFilePath() == archivePath) continue;
      QFile file(info.absoluteFilePath());
      if (!file.open(QIODevice::ReadOnly)) {
        writer.close();
        return false;
      }
      writer.addFile(name, &file);
      file.close();
    }
  }
  writer.close();
  return writer.status() == QZipWriter::NoError;
}
