#pragma once

#include <QtCore/QString>
#include <QtCore/QStringList>

#include <memory>

// Listing, extracting and packing zip archives. Failures show in the result;
// only an archive refused for its size is also logged, with the reason.
// Archives are read only from regular files, and only while they stay within
// bounds on entry count, unpacked size and packing ratio.
class ZipHelper {
 public:
  // One archive opened for many extractions. Its directory is read and held
  // to the bounds once, when it is opened; each extraction then goes
  // straight to its entry, so unpacking a whole package costs time in
  // proportion to its size, not to the square of its entry count. The file
  // opened is the one read throughout, even if the path is replaced. One
  // thread at a time uses an archive.
  class Archive {
   public:
    explicit Archive(const QString& zipPath);
    ~Archive();
    Archive(const Archive&) = delete;
    Archive& operator=(const Archive&) = delete;

    // Whether the archive could be read and stays within the bounds.
    bool IsOpen() const;
    // As GetFileList.
    QStringList FileList() const;
    // As ExtractFile, from this archive.
    QString ExtractFile(const QString& entryName, const QString& outPath);

   private:
    struct State;
    std::unique_ptr<State> state_;
  };

  // What reading archives has cost in this process so far: how often a
  // whole archive directory was walked, and how many bytes the entry
  // reader took from archive files (directory walks included).
  struct ReadCounters {
    quint64 directories = 0;
    quint64 bytes = 0;
  };
  static ReadCounters ReadCountersSoFar();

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
