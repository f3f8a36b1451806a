#include "utilities/helper/zip_helper.h"

#include <QtCore/QDir>
#include <QtCore/QDirIterator>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QHash>
#include <QtCore/QSaveFile>
#include <QtGui/private/qzipreader_p.h>
#include <QtGui/private/qzipwriter_p.h>
#include <minizip/unzip.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "llog/llog.h"
#include "utilities/helper/regular_file.h"

namespace {

// Archives the application unpacks (translation tables) hold a few dozen
// small files. These bounds leave them far behind and stop a crafted
// archive from filling the disk or the memory.
constexpr quint64 kZipMaxEntries = 10000;
constexpr quint64 kZipMaxTotalBytes = 128ull * 1024 * 1024;
// Text compresses well, but not a hundred times over; only entries of some
// size are held to it, so tiny files of one repeated byte still pass.
constexpr quint64 kZipMaxRatio = 100;
constexpr quint64 kZipRatioFloorBytes = 1024 * 1024;

std::atomic<quint64> zip_directory_walks{0};
std::atomic<quint64> zip_stream_bytes{0};

// minizip reads the very file that was checked as a regular one, never the
// path again (which may have been replaced since). It reads at positions of
// its own (pread), apart from Qt's reader of the same descriptor, through a
// block cache: walking a central directory of many entries then costs a
// read of the disk per block, not a seek and a read per entry.
struct ZipFdStream {
  static constexpr size_t kBlockBytes = 16 * 1024;
  int fd = -1;
  quint64 position = 0;
  quint64 size = 0;
  quint64 block_start = 0;
  size_t block_length = 0;
  bool failed = false;
  char block[kBlockBytes];
};

voidpf ZipStreamOpen(voidpf opaque, const void*, int mode) {
  if ((mode & ZLIB_FILEFUNC_MODE_READWRITEFILTER) != ZLIB_FILEFUNC_MODE_READ) return nullptr;
  const int fd = *static_cast<int*>(opaque);
  struct stat st {};
  if (::fstat(fd, &st) != 0 || st.st_size < 0) return nullptr;
  auto* stream = new ZipFdStream();
  stream->fd = fd;
  stream->size = static_cast<quint64>(st.st_size);
  return stream;
}

uLong ZipStreamRead(voidpf, voidpf s, void* buf, uLong size) {
  auto* stream = static_cast<ZipFdStream*>(s);
  char* out = static_cast<char*>(buf);
  uLong done = 0;
  while (done < size && stream->position < stream->size) {
    const quint64 at = stream->position;
    if (at < stream->block_start || at >= stream->block_start + stream->block_length) {
      ssize_t n;
      do {
        n = ::pread(stream->fd, stream->block, sizeof(stream->block), static_cast<off_t>(at));
      } while (n < 0 && errno == EINTR);
      if (n <= 0) {
        stream->failed = n < 0;
        break;
      }
      stream->block_start = at;
      stream->block_length = static_cast<size_t>(n);
    }
    const size_t offset = static_cast<size_t>(at - stream->block_start);
    const size_t take = std::min<size_t>(stream->block_length - offset, size - done);
    std::memcpy(out + done, stream->block + offset, take);
    done += static_cast<uLong>(take);
    stream->position += take;
  }
  zip_stream_bytes.fetch_add(done, std::memory_order_relaxed);
  return done;
}

uLong ZipStreamWrite(voidpf, voidpf, const void*, uLong) { return 0; }

ZPOS64_T ZipStreamTell(voidpf, voidpf s) { return static_cast<ZipFdStream*>(s)->position; }

long ZipStreamSeek(voidpf, voidpf s, ZPOS64_T offset, int origin) {
  auto* stream = static_cast<ZipFdStream*>(s);
  quint64 base = 0;
  switch (origin) {
    case ZLIB_FILEFUNC_SEEK_SET: base = 0; break;
    case ZLIB_FILEFUNC_SEEK_CUR: base = stream->position; break;
    case ZLIB_FILEFUNC_SEEK_END: base = stream->size; break;
    default: return -1;
  }
  // Offsets come from the archive: one that wraps around is refused.
  if (offset > std::numeric_limits<quint64>::max() - base) return -1;
  stream->position = base + offset;
  return 0;
}

int ZipStreamClose(voidpf, voidpf s) {
  delete static_cast<ZipFdStream*>(s);
  return 0;
}

int ZipStreamError(voidpf, voidpf s) { return static_cast<ZipFdStream*>(s)->failed ? 1 : 0; }

// The caller closes what it gets with unzClose.
unzFile ZipOpenArchive(int* fd) {
  zlib_filefunc64_def io;
  io.zopen64_file = ZipStreamOpen;
  io.zread_file = ZipStreamRead;
  io.zwrite_file = ZipStreamWrite;
  io.ztell64_file = ZipStreamTell;
  io.zseek64_file = ZipStreamSeek;
  io.zclose_file = ZipStreamClose;
  io.zerror_file = ZipStreamError;
  io.opaque = fd;
  return unzOpen2_64("archive", &io);
}

// Whether the archive stays within the bounds, judged by what its central
// directory declares. The data is checked against the declaration again
// while it is written. Where each entry's record lies is kept in
// `positions`, in directory order, so that an entry is later reached
// without walking the directory again.
bool ZipWithinBounds(unzFile archive, const QString& zipPath, std::vector<unz64_file_pos>* positions) {
  unz_global_info64 global;
  if (unzGetGlobalInfo64(archive, &global) != UNZ_OK) return false;
  if (global.number_entry > kZipMaxEntries) {
    LLOGW << "zip archive " << zipPath.toStdString() << " refused: " << global.number_entry << " entries (at most "
          << kZipMaxEntries << ")";
    return false;
  }
  zip_directory_walks.fetch_add(1, std::memory_order_relaxed);
  positions->clear();
  positions->reserve(static_cast<size_t>(global.number_entry));
  quint64 total = 0;
  for (int rc = unzGoToFirstFile(archive); rc == UNZ_OK; rc = unzGoToNextFile(archive)) {
    unz_file_info64 info;
    if (unzGetCurrentFileInfo64(archive, &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK) return false;
    unz64_file_pos position;
    if (unzGetFilePos64(archive, &position) != UNZ_OK) return false;
    positions->push_back(position);
    total += info.uncompressed_size;
    if (info.uncompressed_size > kZipMaxTotalBytes || total > kZipMaxTotalBytes) {
      LLOGW << "zip archive " << zipPath.toStdString() << " refused: more than " << kZipMaxTotalBytes
            << " bytes unpacked";
      return false;
    }
    if (info.uncompressed_size > kZipRatioFloorBytes &&
        info.uncompressed_size > kZipMaxRatio * std::max<quint64>(info.compressed_size, 1)) {
      LLOGW << "zip archive " << zipPath.toStdString() << " refused: an entry unpacks to more than " << kZipMaxRatio
            << " times its packed size";
      return false;
    }
  }
  return true;
}

}  // namespace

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

struct ZipHelper::Archive::State {
  ~State() {
    if (archive) unzClose(archive);
    if (fd >= 0) ::close(fd);
  }

  QString path;
  int fd = -1;
  unzFile archive = nullptr;
  bool open = false;
  // As listed, in archive order.
  QStringList names;
  // The first file entry of each name, by its place in the directory.
  QHash<QString, int> first_file;
  std::vector<unz64_file_pos> positions;
};

ZipHelper::Archive::Archive(const QString& zipPath) : state_(std::make_unique<State>()) {
  State& s = *state_;
  s.path = zipPath;
  s.fd = Rureva::OpenRegularFile(zipPath, Rureva::LinkPolicy::kFollow, nullptr);
  if (s.fd < 0) return;
  s.archive = ZipOpenArchive(&s.fd);
  if (!s.archive || !ZipWithinBounds(s.archive, zipPath, &s.positions)) return;
  QFile file;
  if (!file.open(s.fd, QIODevice::ReadOnly, QFileDevice::DontCloseHandle)) return;
  // The reader decides what counts as a file entry and under which name;
  // the data is then streamed from that same entry, never held whole in
  // memory.
  QZipReader reader(&file);
  if (!reader.isReadable()) return;
  const QList<QZipReader::FileInfo> entries = reader.fileInfoList();
  zip_directory_walks.fetch_add(1, std::memory_order_relaxed);
  s.names.reserve(entries.size());
  s.first_file.reserve(entries.size());
  for (int i = 0; i < entries.size(); ++i) {
    const QZipReader::FileInfo& info = entries[i];
    QString path = info.filePath;
    if (info.isDir && !path.endsWith(QLatin1Char('/'))) path += QLatin1Char('/');
    s.names << path;
    if (info.isFile && !s.first_file.contains(info.filePath)) s.first_file.insert(info.filePath, i);
  }
  s.open = true;
}

ZipHelper::Archive::~Archive() = default;

bool ZipHelper::Archive::IsOpen() const { return state_->open; }

QStringList ZipHelper::Archive::FileList() const { return state_->open ? state_->names : QStringList(); }

QString ZipHelper::Archive::ExtractFile(const QString& entryName, const QString& outPath) {
  if (!IsSafeEntryName(entryName)) return QString();
  State& s = *state_;
  if (!s.open) return QString();
  const auto found = s.first_file.constFind(entryName);
  if (found == s.first_file.constEnd()) return QString();
  const size_t index = static_cast<size_t>(found.value());
  // Both readers walk the same directory; one that stopped early in it has
  // no record of the later entries.
  if (index >= s.positions.size()) return QString();
  unzFile archive = s.archive;
  unz64_file_pos position = s.positions[index];
  if (unzGoToFilePos64(archive, &position) != UNZ_OK) return QString();
  unz_file_info64 info;
  if (unzGetCurrentFileInfo64(archive, &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK) return QString();
  // The name field's length is 16 bits wide: the buffer is sized by it.
  QByteArray name(static_cast<qsizetype>(info.size_filename), Qt::Uninitialized);
  if (unzGetCurrentFileInfo64(archive, &info, name.data(), static_cast<uLong>(name.size()), nullptr, 0, nullptr,
                              0) != UNZ_OK) {
    return QString();
  }
  if (name != entryName.toUtf8() && name != entryName.toLocal8Bit()) return QString();
  if (unzOpenCurrentFile(archive) != UNZ_OK) return QString();

  // A link planted at the destination is replaced, never written through;
  // the data is written beside it and renamed into place only when all of
  // it arrived, so a refused archive leaves nothing behind.
  if (QFileInfo(outPath).isSymLink() && !QFile::remove(outPath)) {
    unzCloseCurrentFile(archive);
    return QString();
  }
  QSaveFile out(outPath);
  // The chunks go straight to the file, not through a second buffer.
  if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered)) {
    unzCloseCurrentFile(archive);
    return QString();
  }
  QByteArray chunk(16 * 1024, Qt::Uninitialized);
  quint64 written = 0;
  bool ok = true;
  for (;;) {
    const int n = unzReadCurrentFile(archive, chunk.data(), static_cast<unsigned>(chunk.size()));
    if (n < 0) {
      ok = false;
      break;
    }
    if (n == 0) break;
    written += static_cast<quint64>(n);
    // The declared size was checked against the bounds; data beyond it is
    // a lie of the archive and stops the extraction.
    if (written > info.uncompressed_size || written > kZipMaxTotalBytes) {
      LLOGW << "zip archive " << s.path.toStdString() << " refused: entry " << entryName.toStdString()
            << " unpacks to more than it declares";
      ok = false;
      break;
    }
    if (out.write(chunk.constData(), n) != n) {
      ok = false;
      break;
    }
  }
  // Also reports a checksum that does not match the data read in full.
  if (unzCloseCurrentFile(archive) != UNZ_OK) ok = false;
  if (!ok || written != info.uncompressed_size) {
    out.cancelWriting();
    return QString();
  }
  if (!out.commit()) return QString();
  return outPath;
}

ZipHelper::ReadCounters ZipHelper::ReadCountersSoFar() {
  ReadCounters counters;
  counters.directories = zip_directory_walks.load(std::memory_order_relaxed);
  counters.bytes = zip_stream_bytes.load(std::memory_order_relaxed);
  return counters;
}

QStringList ZipHelper::GetFileList(const QString& zipPath) { return Archive(zipPath).FileList(); }

QString ZipHelper::ExtractFile(const QString& zipPath, const QString& entryName, const QString& outPath) {
  // A name that could never be written is refused before the archive is
  // even opened.
  if (!IsSafeEntryName(entryName)) return QString();
  return Archive(zipPath).ExtractFile(entryName, outPath);
}

bool ZipHelper::CompressDir(const QString& zipPath, const QString& dirPath, bool recursive) {
  QDir dir(dirPath);
  if (!dir.exists()) return false;
  QFile archive(zipPath);
  if (!archive.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
  QZipWriter writer(&archive);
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
  // The writer does not look at what its writes return; while the disk
  // refuses them, the flush at closing fails too, and that error stays on
  // the file.
  return writer.status() == QZipWriter::NoError && archive.error() == QFileDevice::NoError;
}
