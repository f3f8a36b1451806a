// The background template list with the user's own pictures and videos:
// files made by ffmpeg and Qt, vetted and thumbnailed, refused with their
// codes, and the list file kept in step.

#include <QtCore/QDir>
#include <QtCore/QElapsedTimer>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QProcess>
#include <QtCore/QThread>
#include <QtCore/QTimer>
#include <QtCore/QUrl>
#include <QtGui/QImage>
#include <QtGui/QImageReader>
#include <QtNetwork/QTcpServer>

#include <opencv2/core.hpp>

#include <dlfcn.h>
#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <random>
#include <sstream>
#include <thread>

#include "llog/log_capture.h"
#include "utilities/helper/path_helper.h"
#include "utilities/shell_hooks.h"
#include "utilities/test/file_size_limit.h"
#include "utilities/test/python_reader.h"
#include "vcc_test_env.h"
#include "virtual_camera_controller/camera_business_background.h"

struct AVCodec;
struct AVCodecContext;

namespace {
// Decoder contexts on demand: while armed, the next context asked for with
// a decoder cannot be had. The demuxer asks for its streams' contexts
// without one, so only the probe's request fails.
std::atomic<bool> g_bg_fail_decoder_context{false};
}  // namespace

extern "C" AVCodecContext* avcodec_alloc_context3(const AVCodec* codec) {
  using Alloc = AVCodecContext* (*)(const AVCodec*);
  static const Alloc real = reinterpret_cast<Alloc>(::dlsym(RTLD_NEXT, "avcodec_alloc_context3"));
  if (codec != nullptr && g_bg_fail_decoder_context.exchange(false)) return nullptr;
  return real(codec);
}

namespace {

using Rureva::BackgroundTemplateManager;

QString BgFolder(const char* name) {
  const QString dir = QString::fromStdString(vcctest::VccTestRoot()) + "/bg/" + name;
  QDir().mkpath(dir);
  return dir;
}

bool Ffmpeg(const QStringList& args) {
  QProcess p;
  p.start("ffmpeg", QStringList({"-v", "error", "-y"}) + args);
  return p.waitForFinished(120000) && p.exitCode() == 0;
}

QString Picture(const QString& path, int w, int h) {
  QImage image(w, h, QImage::Format_RGB32);
  image.fill(QColor(30, 120, 200));
  image.save(path);
  return path;
}

// The frame size ffprobe reports for a JPEG.
QSize ProbedSize(const QString& path) {
  QProcess p;
  p.start("ffprobe", {"-v", "error", "-select_streams", "v:0", "-show_entries", "stream=width,height", "-of",
                      "csv=p=0:s=x", path});
  if (!p.waitForFinished(60000)) return QSize();
  const QStringList wh = QString::fromUtf8(p.readAllStandardOutput()).trimmed().split('x');
  return wh.size() == 2 ? QSize(wh[0].toInt(), wh[1].toInt()) : QSize();
}

// Writes (or appends) the bytes to the file; true when all were written.
bool BgWriteBytes(const QString& path, const QByteArray& bytes, QIODevice::OpenMode mode = QIODevice::WriteOnly) {
  QFile file(path);
  return file.open(mode) && file.write(bytes) == bytes.size();
}

// The words a Python script of numpy and OpenCV prints about the files
// given to it; empty when it fails.
QList<QByteArray> PythonMeasures(const char* script, const QStringList& files) {
  QProcess python;
  python.start("/usr/bin/python3", QStringList({"-c", script}) + files);
  if (!python.waitForFinished(60000) || python.exitCode() != 0) {
    ADD_FAILURE() << python.readAllStandardError().toStdString();
    return {};
  }
  return python.readAllStandardOutput().trimmed().split(' ');
}

class BackgroundTemplateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    vcctest::EnsureVccTestApp();
    QFile::remove(BackgroundTemplateManager(nullptr).customListPath());
  }
  void TearDown() override {
    Rureva::ShellHooks::SetHasVirtualCamera(nullptr);
    Rureva::ShellHooks::SetVirtualCameraDocumentDir(nullptr);
    Rureva::ShellHooks::SetVirtualCameraExecDir(nullptr);
  }
};

// The sort order's key as the view asks for it.
class BgExposedProxy : public Rureva::BackgroundTemplateProxyModel {
 public:
  using Rureva::BackgroundTemplateProxyModel::lessThan;
};

QString BuiltInSource(const QString& exec, int id) {
  return exec + "../Resources/background/default" + QString::number(id) + (id >= 13 ? ".mp4" : ".jpg");
}

TEST_F(BackgroundTemplateTest, FifteenBuiltInTemplatesThenUserFilesAcceptedOrRefusedWithTheirCodes) {
  const QString dir = BgFolder("vetting");
  ASSERT_TRUE(Ffmpeg({"-f", "lavfi", "-i", "testsrc=size=320x240:rate=10", "-t", "1", "-pix_fmt", "yuv420p",
                      dir + "/good.mp4"}));
  ASSERT_TRUE(Ffmpeg({"-f", "lavfi", "-i", "testsrc=size=1922x1090:rate=5", "-t", "0.4", "-pix_fmt", "yuv420p",
                      dir + "/big.mp4"}));
  // A sound track after the picture: the picture stream is the one probed.
  ASSERT_TRUE(Ffmpeg({"-f", "lavfi", "-i", "testsrc=size=320x240:rate=10", "-f", "lavfi", "-i",
                      "sine=frequency=440:sample_rate=8000", "-t", "1", "-map", "0:v", "-map", "1:a", "-pix_fmt",
                      "yuv420p", "-c:a", "aac", dir + "/sound.mp4"}));
  ASSERT_TRUE(Ffmpeg({"-f", "lavfi", "-i", "testsrc=size=2560x1080:rate=5", "-t", "0.4", "-pix_fmt", "yuv420p",
                      dir + "/wide.mov"}));
  // Truncated inside the header, and bytes that are no video at all.
  QFile good(dir + "/good.mp4");
  ASSERT_TRUE(good.open(QIODevice::ReadOnly));
  const QByteArray whole = good.readAll();
  QFile cut(dir + "/cut.mp4");
  ASSERT_TRUE(cut.open(QIODevice::WriteOnly));
  cut.write(whole.left(600));
  cut.close();
  QFile noise(dir + "/noise.avi");
  ASSERT_TRUE(noise.open(QIODevice::WriteOnly));
  noise.write(QByteArray(4096, '\x5a'));
  noise.close();
  Picture(dir + "/fits.PNG", 1920, 1088);
  Picture(dir + "/portrait.jpg", 1080, 1920);
  Picture(dir + "/large.png", 1921, 1089);
  Picture(dir + "/tall.png", 1081, 1921);
  ASSERT_TRUE(BgWriteBytes(dir + "/notes.mkv", "not a video"));
  ASSERT_TRUE(BgWriteBytes(dir + "/broken.jpg", QByteArray("\xff\xd8\xff\xe0 truncated", 16)));
  // Exactly 21 MB passes the size test; one byte more does not.
  const QString padded = Picture(dir + "/padded.png", 64, 64);
  QFile pad(padded);
  ASSERT_TRUE(pad.open(QIODevice::Append));
  pad.write(QByteArray(21000000 - int(pad.size()), '\0'));
  pad.close();
  ASSERT_TRUE(QFile::copy(padded, dir + "/over.png"));
  QFile over(dir + "/over.png");
  ASSERT_TRUE(over.open(QIODevice::Append));
  over.write("x");
  over.close();

  BackgroundTemplateManager m;
  ASSERT_EQ(m.rowCount(), 15);
  EXPECT_EQ(m.roleNames().value(259), "backgroundlocalSource");
  EXPECT_EQ(m.item(13)->data(Rureva::BackgroundModelTypeRole).toString(), "video");

  struct Case {
    QString file;
    int code;
    bool video;
  };
  const std::vector<Case> cases = {
      {"good.mp4", 0, true},   {"wide.mov", 0, true},     {"fits.PNG", 0, false},  {"portrait.jpg", 0, false},
      {"padded.png", 0, false}, {"big.mp4", 1, true},     {"large.png", 1, false}, {"tall.png", 1, false},
      {"over.png", 2, false},  {"notes.mkv", 3, false},   {"broken.jpg", -1, false}, {"missing.png", -1, false},
      {"missing.mp4", -1, true}, {"sound.mp4", 0, true},
  };
  for (const Case& c : cases) {
    bool is_video = false;
    EXPECT_EQ(m.AddItem(dir + "/" + c.file, is_video), c.code) << c.file.toStdString();
    if (c.code != 3) {
      EXPECT_EQ(is_video, c.video) << c.file.toStdString();
    }
  }
  // Damaged and truncated videos give FFmpeg's own (negative) codes.
  for (const char* name : {"cut.mp4", "noise.avi"}) {
    bool is_video = false;
    EXPECT_LT(m.AddItem(dir + "/" + name, is_video), 0) << name;
  }
  ASSERT_EQ(m.rowCount(), 21);
  // Ids 15 and up in order; a picture without stored orientation is its own thumbnail.
  EXPECT_EQ(m.item(15)->data(Rureva::BackgroundIdRole).toInt(), 15);
  EXPECT_EQ(m.item(17)->data(Rureva::BackgroundSourceRole).toUrl().toLocalFile(), dir + "/fits.PNG");
  // The video's thumbnail is its first frame at full size, as ffprobe reads it.
  const QString video_thumb = m.item(15)->data(Rureva::BackgroundSourceRole).toUrl().toLocalFile();
  EXPECT_TRUE(video_thumb.startsWith(BackgroundTemplateManager::ThumbnailFolder())) << video_thumb.toStdString();
  EXPECT_EQ(ProbedSize(video_thumb), QSize(320, 240));
  // Without the virtual camera the local source is the chosen file itself.
  EXPECT_EQ(m.item(15)->data(Rureva::BackgroundLocalSourceRole).toString(), dir + "/good.mp4");

  // The list file records the chosen files, and deleting keeps it in step.
  auto listed = [&m] {
    QFile file(m.customListPath());
    QStringList paths;
    if (!file.open(QIODevice::ReadOnly)) return paths;
    for (const QJsonValue& v : QJsonDocument::fromJson(file.readAll()).array()) {
      paths << v.toObject().value("path").toString();
    }
    return paths;
  };
  EXPECT_EQ(listed(), QStringList({dir + "/good.mp4", dir + "/wide.mov", dir + "/fits.PNG", dir + "/portrait.jpg",
                                   dir + "/padded.png", dir + "/sound.mp4"}));
  m.SetCurItem(16);
  m.DelItem(16);
  EXPECT_EQ(m.GetSelectIndex(), -1);
  EXPECT_EQ(listed(), QStringList({dir + "/good.mp4", dir + "/fits.PNG", dir + "/portrait.jpg", dir + "/padded.png",
                                   dir + "/sound.mp4"}));
  bool is_video = false;
  ASSERT_EQ(m.AddItem(dir + "/wide.mov", is_video), 0);
  EXPECT_EQ(m.item(m.rowCount() - 1)->data(Rureva::BackgroundIdRole).toInt(), 16);  // lowest free id again
  int id = -1;
  QString source;
  ASSERT_TRUE(m.GetLastBackBackgroundId(id, source));
  EXPECT_EQ(id, 16);

  // The sorted view: the user's templates newest first, then the built-in ones.
  Rureva::BackgroundTemplateProxyModel proxy;
  proxy.setSourceModel(&m);
  proxy.sort(0, Qt::DescendingOrder);
  EXPECT_EQ(proxy.index(0, 0).data(Rureva::BackgroundIdRole).toInt(), 16);
  EXPECT_EQ(proxy.index(proxy.rowCount() - 15, 0).data(Rureva::BackgroundIdRole).toInt(), 0);
  EXPECT_EQ(proxy.index(proxy.rowCount() - 1, 0).data(Rureva::BackgroundIdRole).toInt(), 14);
}

// Each refusal says why in one log line at its own level, the line ending
// in the value the refusal names.
TEST_F(BackgroundTemplateTest, EachRefusalLogsItsReasonAtItsLevel) {
  const QString dir = BgFolder("reasons");
  ASSERT_TRUE(Ffmpeg({"-f", "lavfi", "-i", "testsrc=size=1922x1090:rate=5", "-t", "0.4", "-pix_fmt", "yuv420p",
                      dir + "/big.mp4"}));
  Picture(dir + "/large.png", 1921, 1089);
  const QString over = Picture(dir + "/over.png", 64, 64);
  ASSERT_TRUE(BgWriteBytes(over, QByteArray(21000001 - int(QFileInfo(over).size()), '\0'), QIODevice::Append));
  ASSERT_TRUE(BgWriteBytes(dir + "/words.jpg", "no picture at all"));
  ASSERT_TRUE(BgWriteBytes(dir + "/broken.jpg", QByteArray("\xff\xd8\xff\xe0 truncated", 16)));
  struct Case {
    const char* file;
    int code;
    char level;
    QString line;  // how the line ends
  } cases[] = {
      {"missing.png", -1, 'E', "file is not exist"},
      {"over.png", 2, 'I', "file size is large for 20 21"},
      {"large.png", 1, 'W', "res is big"},
      {"big.mp4", 1, 'W', "res is big"},
      {"words.jpg", -1, 'W', "cannot read image: " + dir + "/words.jpg, error: "},
      {"broken.jpg", -1, 'W', "failed to decode image: " + dir + "/broken.jpg, error: "},
  };
  BackgroundTemplateManager m;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const crv::testing::LogCapture log;
    QString thumbnail = "kept";
    EXPECT_EQ(m.GenerateThumbnails(dir + "/" + c.file, thumbnail), c.code);
    EXPECT_EQ(thumbnail, "kept");
    const std::string level = std::string(" ") + c.level + " ";
    const std::string wanted = c.line.toStdString();
    bool found = false;
    std::istringstream lines(log.Text());
    for (std::string line; std::getline(lines, line);) {
      const size_t at = line.find(wanted);
      if (at == std::string::npos || line.find(level) == std::string::npos) continue;
      // Reader errors end with the reader's own text; the others end there.
      found = wanted.back() == ' ' ? line.size() > at + wanted.size() : line.size() == at + wanted.size();
    }
    EXPECT_TRUE(found) << log.Text();
  }
}

TEST_F(BackgroundTemplateTest, AVideoPlaylistCannotMakeTheProbeOpenANetworkAddress) {
  QTcpServer server;
  ASSERT_TRUE(server.listen(QHostAddress::LocalHost, 0));
  const QString dir = BgFolder("playlist");
  QFile file(dir + "/clip.mp4");
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(QStringLiteral("#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXTINF:1,\nhttp://127.0.0.1:%1/seg.ts\n"
                            "#EXTINF:1,\ndata:video/mp2t;base64,AAAA\n#EXT-X-ENDLIST\n")
                 .arg(server.serverPort())
                 .toUtf8());
  file.close();
  BackgroundTemplateManager m;
  bool is_video = false;
  EXPECT_NE(m.AddItem(dir + "/clip.mp4", is_video), 0);
  QCoreApplication::processEvents();
  EXPECT_FALSE(server.waitForNewConnection(200));
  EXPECT_FALSE(server.hasPendingConnections());
  EXPECT_EQ(m.rowCount(), 15);
}

TEST_F(BackgroundTemplateTest, WithTheVirtualCameraFilesAreCopiedAndTheListRestoredLater) {
  const QString dir = BgFolder("installed");
  const QString docs = BgFolder("installed-docs");
  Picture(dir + "/a.png", 320, 180);
  Picture(dir + "/b.png", 320, 180);
  bool installed = false;
  Rureva::ShellHooks::SetHasVirtualCamera([&installed] { return installed; });
  Rureva::ShellHooks::SetVirtualCameraDocumentDir([docs] { return docs; });
  {
    BackgroundTemplateManager before;  // not installed: the list file is not read
    installed = true;
    bool is_video = false;
    ASSERT_EQ(before.AddItem(dir + "/a.png", is_video), 0);
    ASSERT_EQ(before.AddItem(dir + "/b.png", is_video), 0);
    EXPECT_EQ(before.item(15)->data(Rureva::BackgroundLocalSourceRole).toString(), docs + "/15.png");
    EXPECT_EQ(before.item(16)->data(Rureva::BackgroundLocalSourceRole).toString(), docs + "/16.png");
    EXPECT_TRUE(QFileInfo::exists(docs + "/16.png"));
    // Deleting the first frees row name 15; a new copy must not take the
    // name of the copy another template still shows.
    before.DelItem(15);
    EXPECT_FALSE(QFileInfo::exists(docs + "/15.png"));
    ASSERT_EQ(before.AddItem(dir + "/a.png", is_video), 0);
    EXPECT_TRUE(QFileInfo::exists(docs + "/16.png"));
    EXPECT_NE(before.item(16)->data(Rureva::BackgroundLocalSourceRole).toString(), docs + "/16.png");
  }
  installed = false;
  BackgroundTemplateManager later;
  EXPECT_EQ(later.rowCount(), 15);
  installed = true;
  later.UpdateImageSource();
  ASSERT_EQ(later.rowCount(), 17);
  EXPECT_EQ(later.item(15)->data(Rureva::BackgroundModelTypeRole).toString(), "custom");
  // The restore writes back what it read: one element per template.
  QFile list(Rureva::PathHelper::GetAppLocationDataLocation() + "/custom_camera.json");
  ASSERT_TRUE(list.open(QIODevice::ReadOnly));
  QStringList listed;
  for (const QJsonValue& v : QJsonDocument::fromJson(list.readAll()).array()) {
    listed << v.toObject().value("path").toString();
  }
  EXPECT_EQ(listed, QStringList({dir + "/b.png", dir + "/a.png"}));
}

// Each start reads the list again and copies each picture again over the
// copy kept from the day before, which the extension may be opening right
// then for the key or the replacement: that copy is never missing, nor
// shorter than the picture.
TEST_F(BackgroundTemplateTest, ACopyKeptFromAnEarlierStartIsNeverMissingWhileTheListIsReadAgain) {
  const QString dir = BgFolder("restart-copy");
  const QString docs = BgFolder("restart-copy-docs");
  // Noise, so that the picture is large and its copy takes a while.
  QImage noise(1920, 1080, QImage::Format_RGB888);
  std::mt19937 random(7);
  for (int y = 0; y < noise.height(); ++y) {
    uchar* row = noise.scanLine(y);
    for (int x = 0; x < noise.width() * 3; ++x) row[x] = static_cast<uchar>(random());
  }
  const QString picture = dir + "/noise.png";
  ASSERT_TRUE(noise.save(picture));
  const qint64 size = QFileInfo(picture).size();
  Rureva::ShellHooks::SetHasVirtualCamera([] { return true; });
  Rureva::ShellHooks::SetVirtualCameraDocumentDir([docs] { return docs; });
  {
    BackgroundTemplateManager first;
    bool is_video = false;
    ASSERT_EQ(first.AddItem(picture, is_video), 0);
  }
  const std::string copy = (docs + "/15.png").toStdString();
  ASSERT_TRUE(QFileInfo::exists(docs + "/15.png"));
  std::atomic<bool> done{false};
  std::atomic<long> looks{0}, missing{0};
  std::thread extension([&] {
    while (!done.load()) {
      struct stat st {};
      if (::stat(copy.c_str(), &st) != 0 || st.st_size != size) ++missing;
      ++looks;
    }
  });
  int restored = 0;
  crv::testing::LogCapture log;
  for (int start = 0; start < 5; ++start) {
    BackgroundTemplateManager restarted;
    restored += restarted.rowCount() == 16;
  }
  done = true;
  extension.join();
  EXPECT_EQ(restored, 5);
  EXPECT_GT(looks.load(), 0);
  EXPECT_EQ(missing.load(), 0) << "of " << looks.load() << " looks at the copy while the list was read again";
  EXPECT_FALSE(QFileInfo::exists(docs + "/15.png.part"));
  EXPECT_FALSE(log.Contains("cannot copy the background")) << "every copy went through";
}

// The paths of the list file as Python's JSON reader sees them.
QStringList ListedPaths(const QString& list) {
  QProcess p;
  p.start("/usr/bin/python3",
          {"-c", "import json, sys; print('\\n'.join(e['path'] for e in json.load(open(sys.argv[1]))))", list});
  if (!p.waitForFinished(60000) || p.exitCode() != 0) return {"unreadable"};
  return QString::fromUtf8(p.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
}

// The user picks the same picture twice: two templates, each kept in the
// list file, so that deleting one or restarting loses neither.
TEST_F(BackgroundTemplateTest, TheSameFileAddedTwiceStaysTwoTemplatesAcrossDeleteAndRestart) {
  const QString dir = BgFolder("twice");
  const QString docs = BgFolder("twice-docs");
  const QString picture = Picture(dir + "/same.png", 320, 180);
  Rureva::ShellHooks::SetHasVirtualCamera([] { return true; });
  Rureva::ShellHooks::SetVirtualCameraDocumentDir([docs] { return docs; });
  const QString list = BackgroundTemplateManager(nullptr).customListPath();
  int first = -1;
  {
    BackgroundTemplateManager m;
    bool is_video = false;
    ASSERT_EQ(m.AddItem(picture, is_video), 0);
    ASSERT_EQ(m.AddItem(picture, is_video), 0);
    ASSERT_EQ(m.rowCount(), 17);
    EXPECT_EQ(ListedPaths(list), QStringList({picture, picture}));
    first = m.item(15)->data(Rureva::BackgroundIdRole).toInt();
  }
  {
    BackgroundTemplateManager restarted;
    ASSERT_EQ(restarted.rowCount(), 17) << "both templates come back";
    EXPECT_EQ(ListedPaths(list), QStringList({picture, picture})) << "restoring adds no element";
    restarted.DelItem(first);
    EXPECT_EQ(restarted.rowCount(), 16);
    EXPECT_EQ(ListedPaths(list), QStringList({picture})) << "the other template stays listed";
  }
  BackgroundTemplateManager again;
  EXPECT_EQ(again.rowCount(), 16);
}

TEST_F(BackgroundTemplateTest, ADeletionTheDiskRefusesToStoreLeavesTheListWhole) {
  const QString dir = BgFolder("refused");
  const QString picture = Picture(dir + "/one.png", 320, 180);
  const QString list = BackgroundTemplateManager(nullptr).customListPath();
  BackgroundTemplateManager m;
  bool is_video = false;
  ASSERT_EQ(m.AddItem(picture, is_video), 0);
  ASSERT_EQ(m.AddItem(picture, is_video), 0);
  const std::string before = veyra_test::PythonJson(list);
  ASSERT_NE(before.find(picture.toStdString()), std::string::npos) << before;
  const int id = m.item(15)->data(Rureva::BackgroundIdRole).toInt();
  {
    veyra_test::FileSizeLimit refuse(32, false);
    m.DelItem(id);
  }
  EXPECT_EQ(veyra_test::PythonJson(list), before);
  const QString name = QFileInfo(list).fileName();
  for (const QString& beside : veyra_test::NamesBeside(list)) {
    EXPECT_FALSE(beside.startsWith(name + ".")) << "temporary file left: " << beside.toStdString();
  }
}

TEST_F(BackgroundTemplateTest, APictureWithAStoredTurnGetsATurnedThumbnail) {
  const QString dir = BgFolder("turned");
  // A camera's picture: stored landscape, with the orientation tag of a
  // quarter turn (written by Pillow).
  QProcess pillow;
  pillow.start("/usr/bin/python3",
               {"-c",
                "import sys; from PIL import Image; e = Image.Exif(); e[0x0112] = 6; "
                "Image.new('RGB', (200, 100), (20, 120, 40)).save(sys.argv[1], exif=e.tobytes())",
                dir + "/a.b.jpg"});
  ASSERT_TRUE(pillow.waitForFinished(60000) && pillow.exitCode() == 0) << pillow.readAllStandardError().toStdString();
  ASSERT_EQ(QImageReader(dir + "/a.b.jpg").transformation(), QImageIOHandler::TransformationRotate90);
  BackgroundTemplateManager m;
  bool is_video = true;
  ASSERT_EQ(m.AddItem(dir + "/a.b.jpg", is_video), 0);
  EXPECT_FALSE(is_video);
  const QString thumb = m.item(m.rowCount() - 1)->data(Rureva::BackgroundSourceRole).toUrl().toLocalFile();
  EXPECT_TRUE(thumb.endsWith("/a.b.jpg")) << thumb.toStdString();
  EXPECT_TRUE(thumb.startsWith(BackgroundTemplateManager::ThumbnailFolder())) << thumb.toStdString();
  // Turned a quarter: 100 wide and 200 high, as ffprobe reads the file.
  EXPECT_EQ(ProbedSize(thumb), QSize(100, 200));
}

// Every stored orientation of a camera's picture (tags written by Pillow):
// the plain turns give a JPEG turned as Pillow's own exif_transpose turns
// the picture, a mirrored one an unturned copy, and no tag the picture's
// own path with nothing written.
TEST_F(BackgroundTemplateTest, EachStoredOrientationTurnsThePictureThumbnailOrNot) {
  const QString dir = BgFolder("orientations");
  struct Case {
    int tag;     // the picture's orientation tag, 0 for none
    bool turns;  // a plain turn, not a mirrored orientation
  } cases[] = {{0, false}, {1, false}, {2, false}, {3, true}, {4, false},
               {5, false}, {6, true},  {7, false}, {8, true}};
  BackgroundTemplateManager m;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tag);
    const QString stem = dir + "/o" + QString::number(c.tag);
    // Four quadrants of different colours: each turn and mirror shows.
    QProcess pillow;
    pillow.start("/usr/bin/python3",
                 {"-c",
                  "import sys; from PIL import Image, ImageOps\n"
                  "im = Image.new('RGB', (60, 40), (250, 20, 20))\n"
                  "im.paste((20, 250, 20), (30, 0, 60, 20)); im.paste((20, 20, 250), (0, 20, 30, 40))\n"
                  "im.paste((250, 250, 250), (30, 20, 60, 40))\n"
                  "e = Image.Exif()\n"
                  "if int(sys.argv[2]): e[0x0112] = int(sys.argv[2])\n"
                  "im.save(sys.argv[1] + '.jpg', exif=e.tobytes(), quality=95)\n"
                  "stored = Image.open(sys.argv[1] + '.jpg')\n"
                  "stored.convert('RGB').save(sys.argv[1] + '_stored.png')\n"
                  "ImageOps.exif_transpose(stored).convert('RGB').save(sys.argv[1] + '_shown.png')\n",
                  stem, QString::number(c.tag)});
    ASSERT_TRUE(pillow.waitForFinished(60000) && pillow.exitCode() == 0)
        << pillow.readAllStandardError().toStdString();
    QString thumbnail;
    ASSERT_EQ(m.GenerateThumbnails(stem + ".jpg", thumbnail), 0);
    if (c.tag <= 1) {
      EXPECT_EQ(thumbnail, stem + ".jpg") << "no turn: the picture is its own thumbnail";
      EXPECT_FALSE(QFileInfo::exists(BackgroundTemplateManager::ThumbnailFolder() + "/o" + QString::number(c.tag) +
                                     ".jpg"));
      continue;
    }
    EXPECT_EQ(thumbnail, BackgroundTemplateManager::ThumbnailFolder() + "/o" + QString::number(c.tag) + ".jpg");
    const QString expected = stem + (c.turns ? "_shown.png" : "_stored.png");
    const QList<QByteArray> measured = PythonMeasures(
        "import cv2, numpy, sys\n"
        "t, e = (cv2.imread(f).astype(numpy.float32) for f in sys.argv[1:3])\n"
        "print('%.2f' % numpy.abs(t - e).mean() if t.shape == e.shape else 'shape=%dx%d' % t.shape[1::-1])\n",
        {thumbnail, expected});
    ASSERT_EQ(measured.size(), 1);
    bool number = false;
    EXPECT_LT(measured[0].toDouble(&number), 6.0) << measured[0].toStdString();
    EXPECT_TRUE(number) << measured[0].toStdString();
  }
}

// A phone's clip held sideways: the picture is stored landscape and the
// container's display matrix turns it a quarter clockwise (the only form of
// the turn that current muxers keep). The thumbnail is the first frame
// turned the same way in a canvas of the frame's own size, compared with
// the first frame as ffmpeg itself shows it turned.
TEST_F(BackgroundTemplateTest, AVideoTurnedByItsDisplayMatrixGetsATurnedThumbnail) {
  const QString dir = BgFolder("display-matrix");
  const QString clip = dir + "/sideways.mp4";
  ASSERT_TRUE(Ffmpeg({"-f", "lavfi", "-i", "testsrc=size=320x180:rate=10", "-t", "1", "-pix_fmt", "yuv420p", clip}));
  // The track header's matrix of a quarter turn clockwise.
  QProcess patch;
  patch.start("/usr/bin/python3",
              {"-c",
               "import struct, sys\n"
               "b = bytearray(open(sys.argv[1], 'rb').read())\n"
               "i = b.find(b'tkhd')\n"
               "at = i + 8 + (20 if b[i + 4] == 0 else 32) + 16\n"
               "b[at:at + 36] = struct.pack('>9i', 0, 65536, 0, -65536, 0, 0, 0, 0, 1 << 30)\n"
               "open(sys.argv[1], 'wb').write(b)\n",
               clip});
  ASSERT_TRUE(patch.waitForFinished(60000) && patch.exitCode() == 0) << patch.readAllStandardError().toStdString();
  QProcess probe;
  probe.start("ffprobe", {"-v", "error", "-select_streams", "v:0", "-show_entries", "stream_side_data=rotation",
                          "-of", "csv=p=0", clip});
  ASSERT_TRUE(probe.waitForFinished(60000));
  ASSERT_EQ(probe.readAllStandardOutput().trimmed(), QByteArray("-90")) << "ffprobe reads the turn";
  // The first frame as ffmpeg shows it (turned, 180 x 320) and as stored.
  ASSERT_TRUE(Ffmpeg({"-i", clip, "-frames:v", "1", dir + "/shown.png"}));
  ASSERT_TRUE(Ffmpeg({"-noautorotate", "-i", clip, "-frames:v", "1", dir + "/stored.png"}));
  ASSERT_EQ(ProbedSize(dir + "/shown.png"), QSize(180, 320));

  BackgroundTemplateManager m;
  bool is_video = false;
  ASSERT_EQ(m.AddItem(clip, is_video), 0);
  EXPECT_TRUE(is_video);
  const QString thumb = m.item(m.rowCount() - 1)->data(Rureva::BackgroundSourceRole).toUrl().toLocalFile();
  ASSERT_EQ(ProbedSize(thumb), QSize(320, 180)) << thumb.toStdString();
  // The middle 180 columns of the thumbnail hold the middle 180 rows of the
  // turned frame; the bars beside them are black.
  const QList<QByteArray> measured = PythonMeasures(
      "import cv2, numpy, sys\n"
      "t = cv2.imread(sys.argv[1]).astype(numpy.float32)\n"
      "shown = cv2.imread(sys.argv[2]).astype(numpy.float32)\n"
      "stored = cv2.imread(sys.argv[3]).astype(numpy.float32)\n"
      "turned = numpy.abs(t[:, 70:250] - shown[70:250, :]).mean()\n"
      "unturned = numpy.abs(t[:, 70:250] - stored[:, 70:250]).mean()\n"
      "bars = max(t[:, :68].mean(), t[:, 252:].mean())\n"
      "print('%.2f %.2f %.2f' % (turned, unturned, bars))\n",
      {thumb, dir + "/shown.png", dir + "/stored.png"});
  ASSERT_EQ(measured.size(), 3);
  EXPECT_LT(measured[0].toDouble(), 8.0) << "the thumbnail is turned as ffmpeg shows the clip";
  EXPECT_GT(measured[1].toDouble(), 30.0) << "the unturned frame differs";
  EXPECT_LT(measured[2].toDouble(), 6.0) << "black bars beside the turned frame";
}

// A clip whose first two frames differ: the thumbnail is the first frame,
// as ffmpeg itself decodes it, not one the decoder hands out later, and a
// JPEG of quality 75.
TEST_F(BackgroundTemplateTest, AVideoThumbnailIsTheFirstFrameOfTheClip) {
  const QString dir = BgFolder("firstframe");
  const QString clip = dir + "/fade.mp4";
  ASSERT_TRUE(Ffmpeg({"-f", "lavfi", "-i", "color=c=black:s=160x96:r=10", "-vf",
                      "geq=lum='if(eq(N,0),X/2,255-X/2)':cb=128:cr=128", "-t", "1", "-pix_fmt", "yuv420p", clip}));
  ASSERT_TRUE(Ffmpeg({"-i", clip, "-frames:v", "1", dir + "/first.png"}));
  ASSERT_TRUE(Ffmpeg({"-i", clip, "-vf", "select=eq(n\\,1)", "-frames:v", "1", dir + "/second.png"}));
  BackgroundTemplateManager m;
  QString thumbnail;
  ASSERT_EQ(m.GenerateThumbnails(clip, thumbnail), 0);
  EXPECT_EQ(thumbnail, BackgroundTemplateManager::ThumbnailFolder() + "/fade.jpg");
  const QList<QByteArray> measured = PythonMeasures(
      "import cv2, io, numpy, sys\n"
      "from PIL import Image\n"
      "t, a, b = (cv2.imread(f).astype(numpy.float32) for f in sys.argv[1:4])\n"
      "q75 = io.BytesIO(); Image.open(sys.argv[2]).save(q75, 'JPEG', quality=75)\n"
      "same = Image.open(sys.argv[1]).quantization == Image.open(q75).quantization\n"
      "print('%.2f %.2f %d' % (numpy.abs(t - a).mean(), numpy.abs(t - b).mean(), same))\n",
      {thumbnail, dir + "/first.png", dir + "/second.png"});
  ASSERT_EQ(measured.size(), 3);
  EXPECT_LT(measured[0].toDouble(), 4.0) << "the first frame";
  EXPECT_GT(measured[1].toDouble(), 60.0) << "the second frame differs";
  EXPECT_EQ(measured[2], "1") << "written at quality 75, as Pillow writes that quality";
}

// A stream that carries its turn as a "rotate" tag (FFmpeg looks tags up
// without regard to case; a Matroska stream keeps the tag as written, and
// the content, not the name, tells FFmpeg the container): the probe hands
// the tag out and logs it, and the thumbnail is the first frame as ffmpeg
// decodes it, turned half round about (width / 2, height / 2) by OpenCV's
// own warp, with nothing cut.
TEST_F(BackgroundTemplateTest, AVideoWithARotateTagGetsAThumbnailTurnedByIt) {
  const QString dir = BgFolder("rotate-tag");
  const QString clip = dir + "/upside.mp4";
  ASSERT_TRUE(Ffmpeg({"-f", "lavfi", "-i", "testsrc=size=320x180:rate=10", "-t", "1", "-pix_fmt", "yuv420p",
                      "-metadata:s:v:0", "ROTATE=180", "-f", "matroska", clip}));
  ASSERT_TRUE(Ffmpeg({"-i", clip, "-frames:v", "1", dir + "/stored.png"}));
  BackgroundTemplateManager m;
  {
    const crv::testing::LogCapture log;
    std::string rotation;
    cv::Mat frame;
    ASSERT_EQ(m.Open(clip, rotation, frame), 0);
    EXPECT_EQ(rotation, "180");
    EXPECT_TRUE(log.Contains("Rotation angle: 180")) << log.Text();
    EXPECT_EQ(frame.type(), CV_8UC3);
    EXPECT_EQ(frame.size(), cv::Size(320, 180));
  }
  QString thumbnail;
  ASSERT_EQ(m.GenerateThumbnails(clip, thumbnail), 0);
  const QList<QByteArray> measured = PythonMeasures(
      "import cv2, numpy, sys\n"
      "t, b = (cv2.imread(f).astype(numpy.float32) for f in sys.argv[1:3])\n"
      "h, w = b.shape[:2]\n"
      "a = cv2.warpAffine(b, cv2.getRotationMatrix2D((w / 2, h / 2), -180, 1), (w, h))\n"
      "print('%.2f %.2f' % (numpy.abs(t - a).mean(), numpy.abs(t - b).mean()))\n",
      {thumbnail, dir + "/stored.png"});
  ASSERT_EQ(measured.size(), 2);
  EXPECT_LT(measured[0].toDouble(), 6.0) << "turned half round";
  EXPECT_GT(measured[1].toDouble(), 30.0) << "the unturned frame differs";
}

QStringList g_bg_qt_warnings;
void BgCollectQtWarnings(QtMsgType type, const QMessageLogContext&, const QString& text) {
  if (type == QtWarningMsg) g_bg_qt_warnings << text;
}

// A video thumbnail that cannot be written refuses the file with -1 and
// says why through Qt's own warning; nothing of the file is listed.
TEST_F(BackgroundTemplateTest, AVideoThumbnailThatCannotBeWrittenRefusesTheFile) {
  const QString clip = BgFolder("unwritable") + "/blocked.mp4";
  ASSERT_TRUE(Ffmpeg({"-f", "lavfi", "-i", "testsrc=size=160x90:rate=10", "-t", "1", "-pix_fmt", "yuv420p", clip}));
  // A folder where the thumbnail would go: no picture can be written there.
  const QString blocked = BackgroundTemplateManager::ThumbnailFolder() + "/blocked.jpg";
  QFile::remove(blocked);
  ASSERT_TRUE(QDir().mkpath(blocked));
  BackgroundTemplateManager m;
  const int rows = m.rowCount();
  g_bg_qt_warnings.clear();
  const QtMessageHandler previous = qInstallMessageHandler(BgCollectQtWarnings);
  bool is_video = false;
  const int code = m.AddItem(clip, is_video);
  qInstallMessageHandler(previous);
  QDir(blocked).removeRecursively();
  EXPECT_EQ(code, -1);
  EXPECT_EQ(m.rowCount(), rows);
  ASSERT_EQ(g_bg_qt_warnings.size(), 1) << g_bg_qt_warnings.join('|').toStdString();
  EXPECT_TRUE(g_bg_qt_warnings[0].startsWith("Failed to save image: ")) << g_bg_qt_warnings[0].toStdString();
  EXPECT_GT(g_bg_qt_warnings[0].size(), QString("Failed to save image: ").size()) << "the writer's reason";
}

// An uncompressed clip whose header names a pixel depth that no raw format
// has: the demuxer reads it, but its decoder refuses to open, as ffmpeg
// itself reports. The file is refused with FFmpeg's own code for that, and
// nothing of it is listed or written.
TEST_F(BackgroundTemplateTest, AVideoWhoseDecoderCannotBeOpenedIsRefusedWithFfmpegsCode) {
  const QString dir = BgFolder("undecodable");
  const QString clip = dir + "/depth20.avi";
  ASSERT_TRUE(Ffmpeg({"-f", "lavfi", "-i", "testsrc=size=64x48:rate=5", "-t", "0.4", "-c:v", "rawvideo", "-pix_fmt",
                      "bgr24", clip}));
  QFile file(clip);
  ASSERT_TRUE(file.open(QIODevice::ReadWrite));
  QByteArray bytes = file.readAll();
  // The stream format's bitmap header: bits per pixel after its size,
  // width, height and planes.
  const int header = bytes.indexOf("strf") + 8;
  ASSERT_GT(header, 8);
  ASSERT_EQ(static_cast<unsigned char>(bytes[header + 14]), 24u);
  bytes[header + 14] = 20;
  ASSERT_TRUE(file.seek(0));
  ASSERT_EQ(file.write(bytes), bytes.size());
  file.close();
  QProcess ffmpeg;
  ffmpeg.start("ffmpeg", {"-v", "error", "-i", clip, "-f", "null", "-"});
  ASSERT_TRUE(ffmpeg.waitForFinished(60000));
  const QString verdict = QString::fromUtf8(ffmpeg.readAllStandardError());
  ASSERT_NE(ffmpeg.exitCode(), 0);
  ASSERT_TRUE(verdict.contains("Error while opening decoder") && verdict.contains("Invalid argument"))
      << verdict.toStdString();

  BackgroundTemplateManager m;
  const int rows = m.rowCount();
  QFile::remove(BackgroundTemplateManager::ThumbnailFolder() + "/depth20.jpg");
  const crv::testing::LogCapture log;
  bool is_video = false;
  EXPECT_EQ(m.AddItem(clip, is_video), -EINVAL);
  EXPECT_TRUE(is_video);
  EXPECT_EQ(m.rowCount(), rows);
  EXPECT_TRUE(log.Contains("ffmpeg error info : Invalid argument")) << log.Text();
  EXPECT_FALSE(log.Contains("frame_error")) << "the probe stopped at the decoder";
  EXPECT_FALSE(QFileInfo::exists(BackgroundTemplateManager::ThumbnailFolder() + "/depth20.jpg"));
}

// A clip with sound and no picture: ffprobe finds no video stream in it,
// and the file is refused with -1 before any decoder is looked for.
TEST_F(BackgroundTemplateTest, AClipWithoutAPictureIsRefused) {
  const QString clip = BgFolder("soundonly") + "/voice.mp4";
  ASSERT_TRUE(Ffmpeg({"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=8000", "-t", "1", "-c:a", "aac", clip}));
  ASSERT_EQ(ProbedSize(clip), QSize()) << "ffprobe finds no picture";
  BackgroundTemplateManager m;
  const int rows = m.rowCount();
  const crv::testing::LogCapture log;
  bool is_video = false;
  EXPECT_EQ(m.AddItem(clip, is_video), -1);
  EXPECT_EQ(m.rowCount(), rows);
  EXPECT_TRUE(log.Contains("failed to get video stream")) << log.Text();
}

// Called on their own, the vetting refuses a file type the list never
// passes it, and the probe an empty path (the vetting refuses that
// earlier, as a missing file), leaving what the caller passed untouched.
TEST_F(BackgroundTemplateTest, TheVettingAndTheProbeRefuseOnTheirOwn) {
  BackgroundTemplateManager m;
  const QString clip = BgFolder("direct") + "/clip.mkv";
  ASSERT_TRUE(Ffmpeg({"-f", "lavfi", "-i", "testsrc=size=160x90:rate=10", "-t", "0.5", clip}));
  QString thumbnail = "kept";
  EXPECT_EQ(m.GenerateThumbnails(clip, thumbnail), 3);
  EXPECT_EQ(thumbnail, "kept");
  const crv::testing::LogCapture log;
  std::string rotation = "kept";
  cv::Mat frame;
  EXPECT_EQ(m.Open(QString(), rotation, frame), -1);
  EXPECT_TRUE(log.Contains("url error")) << log.Text();
  EXPECT_EQ(rotation, "kept");
  EXPECT_TRUE(frame.empty());
}

// A decoder context that cannot be had refuses the clip with -1 and says
// so; the next try, with a context to be had, takes the same clip.
TEST_F(BackgroundTemplateTest, ADecoderContextThatCannotBeHadRefusesTheClip) {
  const QString clip = BgFolder("nocontext") + "/short.mp4";
  ASSERT_TRUE(Ffmpeg({"-f", "lavfi", "-i", "testsrc=size=160x90:rate=10", "-t", "1", "-pix_fmt", "yuv420p", clip}));
  BackgroundTemplateManager m;
  const int rows = m.rowCount();
  {
    const crv::testing::LogCapture log;
    g_bg_fail_decoder_context = true;
    bool is_video = false;
    const int code = m.AddItem(clip, is_video);
    const bool asked = !g_bg_fail_decoder_context.exchange(false);
    ASSERT_TRUE(asked) << "the probe asked for a decoder context";
    EXPECT_EQ(code, -1);
    EXPECT_TRUE(log.Contains("failed to create decode context")) << log.Text();
    EXPECT_FALSE(log.Contains("frame_error")) << "the probe stopped there";
    EXPECT_EQ(m.rowCount(), rows);
  }
  bool is_video = false;
  EXPECT_EQ(m.AddItem(clip, is_video), 0);
  EXPECT_EQ(m.rowCount(), rows + 1);
}

// Until the extension's folder is known the built-in paths start with the
// bare "../Resources"; once it is, every built-in picture and video gets
// its full path, pictures as .jpg and the two videos as .mp4.
TEST_F(BackgroundTemplateTest, BuiltInPathsFollowTheExtensionsFolderOnceItIsKnown) {
  QString exec;
  Rureva::ShellHooks::SetVirtualCameraExecDir([&exec] { return exec; });
  BackgroundTemplateManager m;
  ASSERT_EQ(m.rowCount(), 15);
  EXPECT_EQ(m.item(0)->data(Rureva::BackgroundLocalSourceRole).toString(), "../Resources/background/default0.jpg");
  EXPECT_EQ(m.item(13)->data(Rureva::BackgroundLocalSourceRole).toString(), "../Resources/background/default13.mp4");
  exec = BgFolder("exec") + "/MacOS/";
  m.UpdateImageSource();
  const QString thumbs = BackgroundTemplateManager::GetDefaultTemplateThumbnailPath() + "/background/default_thumbnail";
  for (int id = 0; id < 15; ++id) {
    EXPECT_EQ(m.item(id)->data(Rureva::BackgroundLocalSourceRole).toString(), BuiltInSource(exec, id)) << id;
    EXPECT_EQ(m.item(id)->data(Rureva::BackgroundSourceRole).toUrl(),
              QUrl::fromLocalFile(thumbs + QString::number(id) + ".jpg"))
        << id;
  }
  m.SetCurItem(13);
  EXPECT_EQ(m.GetSelectModelType(), "video");
  m.SetCurItem(4);
  EXPECT_EQ(m.GetSelectModelType(), "image");
  m.NoUseFun();
  EXPECT_EQ(m.GetSelectModelType(), "");
}

// A built-in template may be deleted: its file stays, and so does a
// user's own file that was never copied; the freed id is the next one
// given out, and the template that takes it keeps its own paths.
TEST_F(BackgroundTemplateTest, DeletingABuiltInTemplateDeletesNoFileAndFreesItsId) {
  const QString exec = BgFolder("exec-del") + "/MacOS/";
  QDir().mkpath(exec + "../Resources/background");
  const QString builtin = Picture(BuiltInSource(exec, 0), 32, 18);
  Rureva::ShellHooks::SetVirtualCameraExecDir([exec] { return exec; });
  const QString docs = BgFolder("del-docs");
  Rureva::ShellHooks::SetVirtualCameraDocumentDir([docs] { return docs; });
  bool installed = false;
  Rureva::ShellHooks::SetHasVirtualCamera([&installed] { return installed; });
  const QString own = Picture(BgFolder("del-own") + "/own.png", 64, 36);
  BackgroundTemplateManager m;
  bool is_video = true;
  ASSERT_EQ(m.AddItem(own, is_video), 0);
  int id = -1;
  QString source;
  ASSERT_TRUE(m.GetLastBackBackgroundId(id, source));
  EXPECT_EQ(id, 15);
  EXPECT_EQ(source, own) << "not copied without the virtual camera";

  installed = true;
  m.DelItem(15);
  EXPECT_TRUE(QFileInfo::exists(own)) << "the user's own file is never deleted";
  m.DelItem(0);
  ASSERT_EQ(m.rowCount(), 14);
  EXPECT_TRUE(QFileInfo::exists(builtin)) << "a built-in file is never deleted";
  m.DelItem(0);  // no longer listed: nothing happens
  ASSERT_EQ(m.rowCount(), 14);
  m.UpdateImageSource();  // fourteen rows: only those that exist are looked at
  EXPECT_EQ(m.item(13)->data(Rureva::BackgroundLocalSourceRole).toString(), BuiltInSource(exec, 14));

  const QString next = Picture(BgFolder("del-own") + "/next.png", 64, 36);
  ASSERT_EQ(m.AddItem(next, is_video), 0);
  ASSERT_TRUE(m.GetLastBackBackgroundId(id, source));
  EXPECT_EQ(id, 0) << "the lowest free id";
  EXPECT_EQ(source, docs + "/14.png");
  EXPECT_TRUE(QFileInfo::exists(source));
  // The new template sits in row 14, among the built-in rows.
  ASSERT_EQ(m.rowCount(), 15);
  m.UpdateImageSource();
  EXPECT_EQ(m.item(14)->data(Rureva::BackgroundLocalSourceRole).toString(), docs + "/14.png");
  EXPECT_EQ(m.item(14)->data(Rureva::BackgroundSourceRole).toUrl(), QUrl::fromLocalFile(next));
  EXPECT_EQ(m.item(13)->data(Rureva::BackgroundLocalSourceRole).toString(), BuiltInSource(exec, 14));
}

// Built-in templates carry no add time: they sort as 0, as does an index
// of no model, and every user template sorts after them.
TEST_F(BackgroundTemplateTest, TheSortKeyIsTheAddTimeAndZeroWithoutOne) {
  const QString picture = Picture(BgFolder("sort") + "/p.png", 64, 36);
  BackgroundTemplateManager m;
  bool is_video = false;
  ASSERT_EQ(m.AddItem(picture, is_video), 0);
  BgExposedProxy proxy;
  proxy.setSourceModel(&m);
  const QModelIndex builtin = m.index(3, 0);
  const QModelIndex user = m.index(15, 0);
  const QModelIndex none;
  EXPECT_TRUE(proxy.lessThan(builtin, user));
  EXPECT_FALSE(proxy.lessThan(user, builtin));
  EXPECT_FALSE(proxy.lessThan(builtin, m.index(7, 0)));
  EXPECT_FALSE(proxy.lessThan(builtin, none));
  EXPECT_FALSE(proxy.lessThan(none, builtin));
  EXPECT_TRUE(proxy.lessThan(none, user));
  EXPECT_FALSE(proxy.lessThan(user, none));
}

// Twenty templates of the user's own fill the ids 15 to 34: a further file
// is refused, and a deletion frees its id for the next one.
TEST_F(BackgroundTemplateTest, TwentyUserTemplatesFillTheListAndADeletionFreesTheLowestId) {
  const QString picture = Picture(BgFolder("full") + "/p.png", 64, 36);
  BackgroundTemplateManager m;
  bool is_video = true;
  for (int n = 0; n < 20; ++n) {
    ASSERT_EQ(m.AddItem(picture, is_video), 0) << n;
    EXPECT_EQ(m.item(m.rowCount() - 1)->data(Rureva::BackgroundIdRole).toInt(), 15 + n);
  }
  EXPECT_FALSE(is_video);
  EXPECT_EQ(m.GetBackGroundId(), -1);
  const crv::testing::LogCapture log;
  EXPECT_EQ(m.AddItem(picture, is_video), -1);
  EXPECT_TRUE(log.Contains("The current number of background lists has exceeded 35 not find new id save background."))
      << log.Text();
  EXPECT_EQ(m.rowCount(), 35);
  EXPECT_EQ(m.GetCount(), 35);
  m.DelItem(21);
  m.DelItem(17);
  EXPECT_EQ(m.GetBackGroundId(), 17);
  ASSERT_EQ(m.AddItem(picture, is_video), 0);
  EXPECT_EQ(m.item(m.rowCount() - 1)->data(Rureva::BackgroundIdRole).toInt(), 17);
  EXPECT_EQ(m.GetBackGroundId(), 21);
}

TEST_F(BackgroundTemplateTest, SelectionAndPauseMarks) {
  BackgroundTemplateManager m;
  m.PauseCurItem();  // nothing selected: nothing marked
  for (int r = 0; r < m.rowCount(); ++r) EXPECT_FALSE(m.item(r)->data(Rureva::BackgroundPauseRole).toBool());
  m.SetCurItem(0);
  EXPECT_TRUE(m.item(0)->data(Rureva::BackgroundSelectRole).toBool());
  EXPECT_EQ(m.GetSelectIndex(), 0);
  m.CancelCurItem(0);
  EXPECT_FALSE(m.item(0)->data(Rureva::BackgroundSelectRole).toBool());
  EXPECT_EQ(m.GetSelectIndex(), -1);
  m.SetCurItem(0);
  m.SetCurItem(4);
  for (int r = 0; r < m.rowCount(); ++r) {
    EXPECT_EQ(m.item(r)->data(Rureva::BackgroundSelectRole).toBool(), r == 4) << "row " << r;
  }
  EXPECT_TRUE(m.GetSelectSource().endsWith("/background/default4.jpg")) << m.GetSelectSource().toStdString();
  m.PauseCurItem();
  EXPECT_TRUE(m.item(4)->data(Rureva::BackgroundPauseRole).toBool());
  EXPECT_EQ(m.GetSelectModelType(), "image");
  m.SetCurItem(-1);  // clears the marks, keeps the index
  EXPECT_FALSE(m.item(4)->data(Rureva::BackgroundSelectRole).toBool());
  EXPECT_FALSE(m.item(4)->data(Rureva::BackgroundPauseRole).toBool());
  EXPECT_EQ(m.GetSelectIndex(), 4);
  m.CancelCurItem(99);
  EXPECT_EQ(m.GetSelectIndex(), -1);
  // A video template; clearing every mark keeps the source last selected.
  m.SetCurItem(13);
  EXPECT_EQ(m.GetSelectModelType(), "video");
  m.PauseCurItem();
  m.NoUseFun();
  EXPECT_EQ(m.GetSelectIndex(), -1);
  EXPECT_EQ(m.GetSelectModelType(), "");
  for (int r = 0; r < m.rowCount(); ++r) {
    EXPECT_FALSE(m.item(r)->data(Rureva::BackgroundSelectRole).toBool()) << "row " << r;
    EXPECT_FALSE(m.item(r)->data(Rureva::BackgroundPauseRole).toBool()) << "row " << r;
  }
  EXPECT_TRUE(m.GetSelectSource().endsWith("/background/default13.mp4")) << m.GetSelectSource().toStdString();
}

// Every built-in template: its id, its kind, the video flag, both marks
// cleared and no add time, each as a value of its own type.
TEST_F(BackgroundTemplateTest, EachBuiltInTemplateCarriesItsIdKindAndClearedMarks) {
  const QString exec = BgFolder("kinds") + "/MacOS/";
  Rureva::ShellHooks::SetVirtualCameraExecDir([exec] { return exec; });
  const QString thumbs = QCoreApplication::applicationDirPath() + "/../Resources/background/default_thumbnail";
  BackgroundTemplateManager m;
  ASSERT_EQ(m.rowCount(), 15);
  const QHash<int, QByteArray> names = {{256, "backgroundId"},          {257, "backgroundModelType"},
                                        {258, "backgroundModelVideo"},  {259, "backgroundlocalSource"},
                                        {260, "backgroundSelect"},      {261, "backgroundSource"},
                                        {262, "backgroundPause"}};
  EXPECT_EQ(m.roleNames(), names);
  for (int row = 0; row < 15; ++row) {
    const QStandardItem* it = m.item(row);
    const bool video = row >= 13;
    EXPECT_EQ(it->data(256), QVariant(row)) << row;
    EXPECT_EQ(it->data(257), QVariant(QString(video ? "video" : "image"))) << row;
    EXPECT_EQ(it->data(258), QVariant(video)) << row;
    EXPECT_EQ(it->data(259), QVariant(BuiltInSource(exec, row))) << row;
    EXPECT_EQ(it->data(261), QVariant(QUrl::fromLocalFile(thumbs + QString::number(row) + ".jpg"))) << row;
    EXPECT_EQ(it->data(260), QVariant(false)) << row;
    EXPECT_EQ(it->data(262), QVariant(false)) << row;
    EXPECT_FALSE(it->data(263).isValid()) << row;
  }
  EXPECT_EQ(m.GetCount(), 15);
  m.SetCurItem(0);  // the first row answers for the selection's kind too
  EXPECT_EQ(m.GetSelectModelType(), "image");
}

// Until the extension's resource folder exists the built-in paths are not
// known: a repeating one-second timer looks for it and, once it is there,
// stops and fills the paths in. A folder present at the start needs none.
TEST_F(BackgroundTemplateTest, BuiltInPathsAreFilledInOnceTheResourceFolderAppears) {
  const QString missing = BgFolder("wait-missing") + "/MacOS/";
  const QString ready = BgFolder("wait-ready") + "/MacOS/";
  QDir().mkpath(missing);
  QDir(missing + "../Resources").removeRecursively();
  QDir().mkpath(ready);
  QDir().mkpath(ready + "../Resources");
  QString exec = missing;
  Rureva::ShellHooks::SetVirtualCameraExecDir([&exec] { return exec; });
  auto spin = [](int ms) {
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  };
  {
    BackgroundTemplateManager m;
    const QTimer* wait = m.findChild<QTimer*>();
    ASSERT_NE(wait, nullptr);
    EXPECT_TRUE(wait->isActive());
    EXPECT_EQ(wait->interval(), 1000);
    EXPECT_FALSE(wait->isSingleShot());
    spin(1300);  // a tick with the folder still missing
    EXPECT_TRUE(wait->isActive());
    EXPECT_EQ(m.item(0)->data(Rureva::BackgroundLocalSourceRole).toString(), BuiltInSource(missing, 0));
    exec = ready;
    spin(1300);
    EXPECT_FALSE(wait->isActive());
    EXPECT_EQ(m.item(0)->data(Rureva::BackgroundLocalSourceRole).toString(), BuiltInSource(ready, 0));
    EXPECT_EQ(m.item(14)->data(Rureva::BackgroundLocalSourceRole).toString(), BuiltInSource(ready, 14));
  }
  BackgroundTemplateManager present;
  EXPECT_EQ(present.findChild<QTimer*>(), nullptr);
}

// With every built-in template deleted a template of the user's own sits in
// the first row; its copy is still one that a new copy must not replace.
TEST_F(BackgroundTemplateTest, ACopyInTheFirstRowIsNotReplacedByTheNextOne) {
  const QString dir = BgFolder("first-row");
  const QString docs = BgFolder("first-row-docs");
  Rureva::ShellHooks::SetHasVirtualCamera([] { return true; });
  Rureva::ShellHooks::SetVirtualCameraDocumentDir([docs] { return docs; });
  const QString x = Picture(dir + "/x.png", 64, 36);
  const QString a = Picture(dir + "/a.png", 96, 54);
  const QString c = Picture(dir + "/c.png", 128, 72);
  BackgroundTemplateManager m;
  for (int id = 0; id < 15; ++id) m.DelItem(id);
  ASSERT_EQ(m.rowCount(), 0);
  bool is_video = false;
  ASSERT_EQ(m.AddItem(x, is_video), 0);
  ASSERT_EQ(m.AddItem(a, is_video), 0);
  const int x_id = m.item(0)->data(Rureva::BackgroundIdRole).toInt();
  m.DelItem(x_id);
  ASSERT_EQ(m.rowCount(), 1);
  const QString a_copy = m.item(0)->data(Rureva::BackgroundLocalSourceRole).toString();
  ASSERT_EQ(m.AddItem(c, is_video), 0);
  const QString c_copy = m.item(1)->data(Rureva::BackgroundLocalSourceRole).toString();
  EXPECT_NE(c_copy, a_copy);
  EXPECT_EQ(QImage(a_copy).size(), QSize(96, 54)) << "the first row's copy is still its own picture";
  EXPECT_EQ(QImage(c_copy).size(), QSize(128, 72));
}

// The chosen files of the user's templates, in row order (a picture without
// a stored turn is its own thumbnail).
QStringList ShownUserFiles(const BackgroundTemplateManager& m) {
  QStringList files;
  for (int row = 0; row < m.rowCount(); ++row) {
    if (m.item(row)->data(Rureva::BackgroundModelTypeRole).toString() != QLatin1String("custom")) continue;
    files << m.item(row)->data(Rureva::BackgroundSourceRole).toUrl().toLocalFile();
  }
  return files;
}

// A listed template that does not come back on a start (its file is gone,
// or the list was not read because the virtual camera was not installed)
// keeps its element: the templates added in that run are listed beside it,
// never in its place, and deleting one of them removes its own element.
TEST_F(BackgroundTemplateTest, AListedTemplateThatDidNotComeBackKeepsItsElement) {
  const QString dir = BgFolder("kept-element");
  const QString docs = BgFolder("kept-element-docs");
  const QString a = Picture(dir + "/a.png", 64, 36), b = Picture(dir + "/b.png", 64, 36),
                c = Picture(dir + "/c.png", 64, 36), x = Picture(dir + "/x.png", 64, 36),
                y = Picture(dir + "/y.png", 64, 36);
  const QString list = BackgroundTemplateManager(nullptr).customListPath();
  bool installed = true;
  Rureva::ShellHooks::SetHasVirtualCamera([&installed] { return installed; });
  Rureva::ShellHooks::SetVirtualCameraDocumentDir([docs] { return docs; });
  struct Case {
    const char* what;
    bool installed_at_start;
    QString gone;  // a listed file missing at the start and the restart
    QStringList shown_at_start, shown_after_restart;
  };
  const Case cases[] = {
      {"a listed file is gone", true, b, {a, c}, {a, c, y}},
      {"the list was not read", false, QString(), {}, {a, b, c, y}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    QFile::remove(list);
    QProcess writer;  // the list as another program writes it
    writer.start("/usr/bin/python3", {"-c",
                                      "import json, sys; json.dump([{'path': p} for p in sys.argv[2:]], "
                                      "open(sys.argv[1], 'w'), indent=4)",
                                      list, a, b, c});
    ASSERT_TRUE(writer.waitForFinished(60000) && writer.exitCode() == 0);
    const QString away = k.gone + ".away";
    if (!k.gone.isEmpty()) ASSERT_TRUE(QFile::rename(k.gone, away));
    installed = k.installed_at_start;
    {
      BackgroundTemplateManager m;
      EXPECT_EQ(ShownUserFiles(m), k.shown_at_start);
      bool is_video = false;
      ASSERT_EQ(m.AddItem(x, is_video), 0);
      ASSERT_EQ(m.AddItem(y, is_video), 0);
      const int x_id = m.item(m.rowCount() - 2)->data(Rureva::BackgroundIdRole).toInt();
      m.DelItem(x_id);
      EXPECT_EQ(ShownUserFiles(m), k.shown_at_start + QStringList({y}));
    }
    installed = true;
    {
      BackgroundTemplateManager restarted;
      EXPECT_EQ(ShownUserFiles(restarted), k.shown_after_restart) << veyra_test::PythonJson(list);
    }
    if (!k.gone.isEmpty()) ASSERT_TRUE(QFile::rename(away, k.gone));
  }
}

// A list file whose content is no list reads as empty: adding a template
// replaces it with a list naming the new one.
TEST_F(BackgroundTemplateTest, AListFileThatIsNoListIsReplacedByTheNewElement) {
  const QString dir = BgFolder("garbage-list");
  const QString a = Picture(dir + "/a.png", 64, 36);
  Rureva::ShellHooks::SetHasVirtualCamera([] { return true; });
  const QString list = BackgroundTemplateManager(nullptr).customListPath();
  bool is_video = false;
  {
    QFile::remove(list);
    QFile garbage(list);
    ASSERT_TRUE(garbage.open(QIODevice::WriteOnly));
    garbage.write("not a list");
    garbage.close();
    BackgroundTemplateManager m;
    ASSERT_EQ(m.AddItem(a, is_video), 0);
    const std::string now = veyra_test::PythonJson(list);  // JSON again, naming the new template
    EXPECT_NE(now.find("\"path\": \"" + a.toStdString() + "\""), std::string::npos) << now;
  }
  QFile::remove(list);
}

}  // namespace
