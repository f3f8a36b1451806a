// The text import: files made by Python in the encodings read, the refusals
// with their translation keys, and one import at a time.
#include <gtest/gtest.h>

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QProcess>
#include <QtCore/QSemaphore>
#include <QtCore/QTemporaryDir>
#include <QtCore/QThreadPool>
#include <QtCore/QUrl>

#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "teleprompter/teleprompter_import_service.h"
#include "teleprompter_test_env.h"

using Rureva::TeleprompterImportResult;
using Rureva::TeleprompterImportService;

namespace {

struct ImportEventSeen {
  TeleprompterImportService::ImportEvent event;
  TeleprompterImportResult result;
};

class TeleprompterImportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    service_.setCallback([this](TeleprompterImportService::ImportEvent e, const TeleprompterImportResult& r) {
      seen_.push_back({e, r});
    });
  }
  void TearDown() override {
    service_.cancelImport();
    QThreadPool::globalInstance()->waitForDone(30000);
  }

  // Writes `text` with Python's codec `encoding` (and its newline form).
  QString PythonFile(const QString& name, const QString& text, const QString& encoding, const QString& newline = "\n") {
    const QString path = dir_.path() + "/" + name;
    QProcess py;
    py.start("/usr/bin/python3", {"-c",
                                  "import sys\n"
                                  "t=open(sys.argv[1],encoding='utf-8').read()\n"
                                  "open(sys.argv[2],'w',encoding=sys.argv[3],newline=sys.argv[4]).write(t)\n",
                                  SourceFile(text), path, encoding, newline});
    EXPECT_TRUE(py.waitForFinished(30000));
    EXPECT_EQ(py.exitCode(), 0) << py.readAllStandardError().toStdString();
    return path;
  }
  QString SourceFile(const QString& text) {
    const QString path = dir_.path() + "/source-" + QString::number(++sources_) + ".utf8";
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write(text.toUtf8());
    return path;
  }
  QString Bytes(const QString& name, const QByteArray& bytes) {
    const QString path = dir_.path() + "/" + name;
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write(bytes);
    return path;
  }
  bool WaitIdle() {
    return TeleprompterWaitUntil([this] { return !service_.isRunning(); }) &&
           QThreadPool::globalInstance()->waitForDone(30000);
  }
  // Imports `path` to its end and returns the last event.
  ImportEventSeen ImportToEnd(const QString& path) {
    seen_.clear();
    EXPECT_TRUE(service_.startImport(path));
    EXPECT_TRUE(WaitIdle());
    QCoreApplication::processEvents();
    return seen_.empty() ? ImportEventSeen{TeleprompterImportService::EventStarted, {}} : seen_.back();
  }

  QTemporaryDir dir_;
  TeleprompterImportService service_;
  std::vector<ImportEventSeen> seen_;
  int sources_ = 0;
};

TEST_F(TeleprompterImportTest, TextFilesAreDecodedAsWritten) {
  const QString mixed = QString::fromUtf8("Good morning, Zürich — добрый день, 你好世界, مرحبا, 😀 done.\nSecond line\n");
  struct Case {
    const char* name;
    const char* encoding;
    const char* newline;
    QString expected;
    bool mark_by_hand = false;
  };
  const std::vector<Case> cases = {
      {"plain.txt", "utf-8", "\n", mixed},
      {"with-mark.txt", "utf-8-sig", "\n", mixed},  // the byte-order mark is dropped
      {"windows.TXT", "utf-8", "\r\n", QString(mixed).replace("\n", "\r\n")},  // line ends are left as they are
      // Python's "utf-16" and "utf-32" write a byte-order mark and the
      // machine's byte order.
      {"notepad.txt", "utf-16", "\r\n", QString(mixed).replace("\n", "\r\n")},
      {"wide.txt", "utf-32", "\n", mixed},
      // Big-endian, its mark written by hand as the first character.
      {"big-endian.txt", "utf-16-be", "\n", mixed, true},
      {"big-endian-32.txt", "utf-32-be", "\n", mixed, true},
  };
  for (const Case& c : cases) {
    const QString path = PythonFile(c.name, c.mark_by_hand ? QChar(0xFEFF) + mixed : mixed, c.encoding, c.newline);
    const ImportEventSeen last = ImportToEnd(path);
    ASSERT_EQ(seen_.size(), 2u) << c.name;
    EXPECT_EQ(seen_.front().event, TeleprompterImportService::EventStarted);
    EXPECT_EQ(last.event, TeleprompterImportService::EventSucceeded) << c.name << " " << last.result.errorKey.toStdString();
    EXPECT_EQ(last.result.importedText, c.expected) << c.name;
    EXPECT_TRUE(last.result.errorKey.isEmpty());
  }
  // UTF-16 as iconv writes it, whichever byte order it chooses.
  {
    const QString path = dir_.path() + "/iconv.txt";
    QProcess iconv;
    iconv.setStandardInputFile(SourceFile(mixed));
    iconv.setStandardOutputFile(path);
    iconv.start("iconv", {"-f", "UTF-8", "-t", "UTF-16"});
    ASSERT_TRUE(iconv.waitForFinished(30000));
    ASSERT_EQ(iconv.exitCode(), 0);
    const ImportEventSeen last = ImportToEnd(path);
    EXPECT_EQ(last.event, TeleprompterImportService::EventSucceeded) << last.result.errorKey.toStdString();
    EXPECT_EQ(last.result.importedText, mixed);
  }
  // A file address with encoded blanks names the same file.
  const QString spaced = PythonFile("my speech.txt", "hello", "utf-8");
  const ImportEventSeen by_url = ImportToEnd(QUrl::fromLocalFile(spaced).toString(QUrl::FullyEncoded));
  EXPECT_EQ(by_url.event, TeleprompterImportService::EventSucceeded);
  EXPECT_EQ(by_url.result.importedText, "hello");
  const ImportEventSeen empty = ImportToEnd(Bytes("empty.txt", QByteArray()));
  EXPECT_EQ(empty.event, TeleprompterImportService::EventSucceeded);
  EXPECT_TRUE(empty.result.importedText.isEmpty());
  // A name that is all suffix, as a hidden file's, is a text file too.
  const ImportEventSeen hidden = ImportToEnd(Bytes(".txt", "hidden"));
  EXPECT_EQ(hidden.event, TeleprompterImportService::EventSucceeded) << hidden.result.errorKey.toStdString();
  EXPECT_EQ(hidden.result.importedText, "hidden");
  // A byte-order mark alone is an empty script, not a failure.
  const ImportEventSeen mark = ImportToEnd(Bytes("mark.txt", QByteArray("\xEF\xBB\xBF")));
  EXPECT_EQ(mark.event, TeleprompterImportService::EventSucceeded);
  EXPECT_TRUE(mark.result.importedText.isEmpty());
}

TEST_F(TeleprompterImportTest, FilesThatCannotBeImportedFailWithTheirKey) {
  // A PNG's first bytes, as Python writes them.
  QProcess py;
  const QString png = dir_.path() + "/picture.png";
  py.start("/usr/bin/python3", {"-c", "import sys,zlib\nopen(sys.argv[1],'wb').write(b'\\x89PNG\\r\\n\\x1a\\n'+zlib.compress(bytes(range(256))))", png});
  ASSERT_TRUE(py.waitForFinished(30000));
  const QString binary_txt = dir_.path() + "/renamed.txt";
  ASSERT_TRUE(QFile::copy(png, binary_txt));
  const QString fifo = dir_.path() + "/pipe.txt";
  ASSERT_EQ(::mkfifo(fifo.toLocal8Bit().constData(), 0600), 0);
  // The process's own memory map reads back an error at offset 0, whoever
  // the test runs as.
  const QString unreadable = dir_.path() + "/unreadable.txt";
  ASSERT_TRUE(QFile::link("/proc/self/mem", unreadable));
  struct Case {
    QString path;
    const char* key;
  };
  const std::vector<Case> cases = {
      {dir_.path() + "/missing.txt", "teleprompter_import_error_open_failed"},
      {unreadable, "teleprompter_import_error_open_failed"},
      {fifo, "teleprompter_import_error_open_failed"},
      {png, "teleprompter_import_error_format_not_supported"},
      {Bytes("notes.md", "# not text enough"), "teleprompter_import_error_format_not_supported"},
      {Bytes("README", "no suffix"), "teleprompter_import_error_format_not_supported"},
  };
  for (const Case& c : cases) {
    const ImportEventSeen last = ImportToEnd(c.path);
    ASSERT_EQ(seen_.size(), 2u) << c.path.toStdString();
    EXPECT_EQ(seen_.front().event, TeleprompterImportService::EventStarted);
    EXPECT_EQ(last.event, TeleprompterImportService::EventFailed) << c.path.toStdString();
    EXPECT_EQ(last.result.errorKey, c.key) << c.path.toStdString();
    EXPECT_TRUE(last.result.importedText.isEmpty());
  }

  // The suffix, not the content, decides: a picture under a text file's
  // name is read as UTF-8 text, its stray bytes replaced, as Python's
  // decoder replaces them.
  {
    const ImportEventSeen last = ImportToEnd(binary_txt);
    EXPECT_EQ(last.event, TeleprompterImportService::EventSucceeded);
    QProcess decode;
    decode.start("/usr/bin/python3", {"-c", "import sys\nsys.stdout.buffer.write(open(sys.argv[1],'rb').read()"
                                            ".decode('utf-8','replace').encode('utf-8'))", binary_txt});
    ASSERT_TRUE(decode.waitForFinished(30000));
    EXPECT_EQ(last.result.importedText, QString::fromUtf8(decode.readAllStandardOutput()));
  }

  // Folders and oversized files are refused at once, without a read.
  const QString big = dir_.path() + "/huge.txt";
  {
    QFile f(big);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    ASSERT_TRUE(f.resize(TeleprompterImportService::kMaxFileBytes + 1));  // sparse
  }
  // A file of exactly the limit passes both size checks: here its suffix
  // is what fails, on the pool thread, without reading it.
  const QString limit = dir_.path() + "/limit.md";
  {
    QFile f(limit);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    ASSERT_TRUE(f.resize(TeleprompterImportService::kMaxFileBytes));  // sparse
  }
  {
    const ImportEventSeen last = ImportToEnd(limit);
    ASSERT_EQ(seen_.size(), 2u);
    EXPECT_EQ(seen_.front().event, TeleprompterImportService::EventStarted);
    EXPECT_EQ(last.event, TeleprompterImportService::EventFailed);
    EXPECT_EQ(last.result.errorKey, "teleprompter_import_error_format_not_supported");
  }
  // A file address is looked up as the path it names.
  for (const auto& c : std::vector<Case>{{dir_.path(), "teleprompter_import_error_directory_not_supported"},
                                         {big, "teleprompter_import_error_file_too_large"},
                                         {QUrl::fromLocalFile(dir_.path()).toString(),
                                          "teleprompter_import_error_directory_not_supported"},
                                         {QUrl::fromLocalFile(big).toString(),
                                          "teleprompter_import_error_file_too_large"}}) {
    seen_.clear();
    EXPECT_TRUE(service_.startImport(c.path));
    ASSERT_EQ(seen_.size(), 1u);
    EXPECT_EQ(seen_[0].event, TeleprompterImportService::EventFailed);
    EXPECT_EQ(seen_[0].result.errorKey, c.key);
    EXPECT_FALSE(service_.isRunning());
  }
  seen_.clear();
  EXPECT_FALSE(service_.startImport("  \t "));
  EXPECT_TRUE(seen_.empty());
  EXPECT_EQ(TeleprompterImportService::ReadFile(" ").errorKey, "teleprompter_import_error_empty_path");
}

// The read on the pool thread checks again what the start checked, since the
// file may change in between: called directly, a folder and an oversized file
// are refused by their own keys, before any suffix check or read.
TEST_F(TeleprompterImportTest, TheBackgroundReadChecksAgainWhatTheStartChecked) {
  ASSERT_TRUE(QDir(dir_.path()).mkdir("folder.txt"));
  const QString huge = dir_.path() + "/huge.txt";
  {
    QFile f(huge);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    ASSERT_TRUE(f.resize(TeleprompterImportService::kMaxFileBytes + 1));  // sparse
  }
  const QString spaced = Bytes("my speech.txt", "by address");
  const struct {
    QString path;
    bool success;
    const char* key;
  } cases[] = {
      {dir_.path() + "/folder.txt", false, "teleprompter_import_error_directory_not_supported"},
      {QUrl::fromLocalFile(dir_.path() + "/folder.txt").toString(QUrl::FullyEncoded), false,
       "teleprompter_import_error_directory_not_supported"},
      {huge, false, "teleprompter_import_error_file_too_large"},
      {QUrl::fromLocalFile(spaced).toString(QUrl::FullyEncoded), true, ""},
      {"\t", false, "teleprompter_import_error_empty_path"},
  };
  for (const auto& c : cases) {
    const TeleprompterImportResult r = TeleprompterImportService::ReadFile(c.path);
    EXPECT_EQ(r.success, c.success) << c.path.toStdString();
    EXPECT_EQ(r.errorKey, c.key) << c.path.toStdString();
    EXPECT_EQ(r.importedText, c.success ? "by address" : "") << c.path.toStdString();
  }
}

// A "file:" address becomes its local path, decoded as Python's urllib
// decodes it; a plain path or any other address is passed on as written.
TEST_F(TeleprompterImportTest, OnlyFileAddressesAreTurnedIntoPaths) {
  const QStringList texts = {"file:///tmp/my%20speech%C3%A9.txt", "file:/tmp/plain.txt", "/tmp/a b.txt",
                             "notes/today.txt", "https://example.org/talk.txt", "relative%20name.txt"};
  QProcess py;
  QStringList args = {"-c",
                      "import sys, urllib.parse as u\n"
                      "for t in sys.argv[1:]:\n"
                      "    p = u.urlparse(t)\n"
                      "    print(u.unquote(p.path) if p.scheme == 'file' else t)\n"};
  args += texts;
  py.start("/usr/bin/python3", args);
  ASSERT_TRUE(py.waitForFinished(30000));
  ASSERT_EQ(py.exitCode(), 0);
  const QStringList expected = QString::fromUtf8(py.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
  ASSERT_EQ(expected.size(), texts.size());
  for (int i = 0; i < texts.size(); ++i) {
    EXPECT_EQ(TeleprompterImportService::NormalizeLocalPath(texts[i]), expected[i]) << texts[i].toStdString();
  }
}

TEST_F(TeleprompterImportTest, ASecondImportCancelsTheFirstWhoseResultIsNeverReported) {
  const QString first = Bytes("first.txt", QByteArray(4 * 1024 * 1024, 'a'));
  const QString second = Bytes("second.txt", "the second one");
  seen_.clear();
  ASSERT_TRUE(service_.startImport(first));
  ASSERT_TRUE(service_.startImport(second));
  ASSERT_TRUE(WaitIdle());
  for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
  ASSERT_EQ(seen_.size(), 4u);
  EXPECT_EQ(seen_[0].event, TeleprompterImportService::EventStarted);
  EXPECT_EQ(seen_[1].event, TeleprompterImportService::EventCancelled);
  EXPECT_EQ(seen_[2].event, TeleprompterImportService::EventStarted);
  EXPECT_EQ(seen_[3].event, TeleprompterImportService::EventSucceeded);
  EXPECT_EQ(seen_[3].result.importedText, "the second one");

  // A cancel reports once; its read's result is dropped; a cancel while
  // idle reports nothing.
  seen_.clear();
  ASSERT_TRUE(service_.startImport(first));
  service_.cancelImport();
  EXPECT_FALSE(service_.isRunning());
  service_.cancelImport();
  ASSERT_TRUE(QThreadPool::globalInstance()->waitForDone(30000));
  for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
  ASSERT_EQ(seen_.size(), 2u);
  EXPECT_EQ(seen_[1].event, TeleprompterImportService::EventCancelled);
  // Every read's watcher is gone once its read has ended.
  EXPECT_TRUE(TeleprompterWaitUntil([this] {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return service_.children().isEmpty();
  }));
}

// A read cancelled while it still waits for a pool thread never runs: its
// watcher finishes without a result, nothing stale is reported, and the
// watcher still goes.
TEST_F(TeleprompterImportTest, AReadCancelledBeforeAPoolThreadTookItEndsQuietly) {
  const QString first = Bytes("queued.txt", "never read");
  const QString second = Bytes("next.txt", "read after the queue");
  QThreadPool* pool = QThreadPool::globalInstance();
  const int threads = pool->maxThreadCount();
  QSemaphore busy;
  QSemaphore release;
  // Every pool thread waits on `release`, so that a read started now queues.
  auto occupy = [&] {
    for (int i = 0; i < threads; ++i) {
      pool->start([&busy, &release] {
        busy.release();
        release.acquire();
      });
    }
    return busy.tryAcquire(threads, 30000);
  };
  ASSERT_TRUE(occupy());

  struct Step {
    bool start_another;  // a second import replaces the waiting one
  };
  for (const Step step : {Step{false}, Step{true}}) {
    SCOPED_TRACE(step.start_another ? "replaced" : "cancelled");
    seen_.clear();
    ASSERT_TRUE(service_.startImport(first));
    if (step.start_another) {
      ASSERT_TRUE(service_.startImport(second));
    } else {
      service_.cancelImport();
    }
    release.release(threads);
    ASSERT_TRUE(WaitIdle());
    for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
    std::vector<TeleprompterImportService::ImportEvent> events;
    for (const ImportEventSeen& e : seen_) events.push_back(e.event);
    std::vector<TeleprompterImportService::ImportEvent> expected = {TeleprompterImportService::EventStarted,
                                                                     TeleprompterImportService::EventCancelled};
    if (step.start_another) {
      expected.push_back(TeleprompterImportService::EventStarted);
      expected.push_back(TeleprompterImportService::EventSucceeded);
    }
    EXPECT_EQ(events, expected);
    if (step.start_another && seen_.size() == 4) EXPECT_EQ(seen_[3].result.importedText, "read after the queue");
    EXPECT_FALSE(service_.isRunning());
    EXPECT_TRUE(TeleprompterWaitUntil([this] {
      QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
      return service_.children().isEmpty();
    }));
    ASSERT_TRUE(occupy());
  }
  release.release(threads);
  ASSERT_TRUE(pool->waitForDone(30000));
}

}  // namespace
