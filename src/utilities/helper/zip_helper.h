#pragma once

#include <QtCore/QString>
#include <QtCore/QStringList>

// Listing, extracting and packing zip archives. No operation logs; every
// failure shows only in the result.
class ZipHelper {
 public:
  static QStringList GetFileList(const QString& zipPath);
  // Writes the file entry named exactly `entryName` to `outPath`; returns
  // `outPath`, or empty text on any failure. An entry whose name could lead
  // out of a folder (absolute, drive-qualified, or with a ".." component) is
  // refused.
  static QString ExtractFile(const QString& zipPath, const QString& entryName, const QString& outPath);
  static bool CompressDir(const QString& zipPath, const QString& dirPath, bool recursive);
  // Whether an entry name stays inside the folder it is extracted into.
  static bool IsSafeEntryName(const QString& entryName);
};
