#pragma once

#include <QtCore/QString>
#include <QtCore/QStringList>

// Listing, extracting and packing zip archives. Failures show in the result;
// only an archive refused for its size is also logged, with the reason.
// Archives are read only from regular files, and only while they stay within
// bounds on entry count, unpacked size and packing ratio.
class ZipHelper {
 public:
  static QStringList GetFileList(const QString& zipPath);
  // Writes the file entry named exactly `entryName` to `outPath`; returns
  // `outPath`, or empty text on any failure. The data is streamed into a
  // temporary file renamed into place once complete, so a refused or broken
  // entry leaves `outPath` as it was. An entry whose name could lead
  // out of a folder (absolute, drive-qualified, or with a ".." component) is
  // refused.
  static QString ExtractFile(const QString& zipPath, const QString& entryName, const QString& outPath);
  static bool CompressDir(const QString& zipPath, const QString& dirPath, bool recursive);
  // Whether an entry name stays inside the folder it is extracted into.
  static bool IsSafeEntryName(const QString& entryName);
};
