/*
 * Checks OverlayHelper, the source of an overlay's media size, frame rate, decodability, names and
 * bounded numbers. The OverlayHelperTest cases make small media files in a temporary directory
 * with ffmpeg or by editing bytes, then compare the helper's answers with what ffprobe or OpenCV
 * says of the same file, so ffmpeg and ffprobe must be on the PATH. Fixtures are asserted before
 * the helper is judged, and a message starting with "fixture:" means the test file is not what the
 * case needs. The OverlayHelperRules cases are tables of inputs and expected results and touch no
 * media.
 */
#include "virtual_camera_controller/overlay_helper.h"

#include <QtCore/QFile>
#include <QtCore/QProcess>
#include <QtCore/QTemporaryDir>
#include <QtCore/QUrl>
#include <QtCore/QVariant>
#include <QtGui/QColor>
#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <vector>

#include "VirtualCameraMessage.pb.h"
#include "llog/log_capture.h"
#include "modules/translation/crv_translator.h"
#include "vcc_test_env.h"

namespace {

using Rureva::OverlayHelper;
using Rureva::OverlayItemType;

// Runs ffmpeg to its end and reports success only for exit code 0 within 60 seconds. The -y makes
// it overwrite an existing output instead of asking, since nothing would answer the question.
bool OhtFfmpeg(const QStringList& args) {
  QProcess ffmpeg;
  ffmpeg.start("ffmpeg", QStringList{"-v", "error", "-y"} + args);
  return ffmpeg.waitForFinished(60000) && ffmpeg.exitCode() == 0;
}

// What ffprobe says of the first video stream of `path`, as key=value
// lines (side data and tags included).
std::map<QString, QString> OhtFfprobe(const QString& path) {
  QProcess probe;
  probe.start("ffprobe", {"-v", "error", "-select_streams", "v:0", "-show_streams", path});
  std::map<QString, QString> out;
  // A failed or overlong run gives an empty map, which callers can tell from a probed stream.
  if (!probe.waitForFinished(60000) || probe.exitCode() != 0) return out;
  for (const QString& line : QString::fromUtf8(probe.readAllStandardOutput()).split('\n')) {
    const int eq = line.indexOf('=');
    // Lines without a key, such as the section markers, are skipped. Keys are lowered because tags
    // keep the case they were written in: "TAG:ROTATE=270" is stored as "tag:rotate" -> "270". A
    // repeated key keeps its last value.
    if (eq > 0) out[line.left(eq).toLower()] = line.mid(eq + 1).trimmed();
  }
  return out;
}

// Turns ffprobe's "num/den" text into a number: "25/1" is 25, while "0/0", an empty string or
// other text gives 0, which the caller takes as "no such rate".
double OhtRational(const QString& text) {
  const QStringList parts = text.split('/');
  if (parts.size() != 2 || parts[1].toDouble() == 0) return 0;
  return parts[0].toDouble() / parts[1].toDouble();
}

// A file that cannot be opened reads as empty, the same as an empty file.
QByteArray OhtRead(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Replaces the file's whole content; a short write counts as failure.
bool OhtWrite(const QString& path, const QByteArray& bytes) {
  QFile f(path);
  return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

// Overwrites four bytes in place, most significant first, as MP4 stores its integers: 65536
// becomes 00 01 00 00. The bytes at `at` to `at + 3` must already exist, so the array keeps its
// length.
void OhtPut32(QByteArray& bytes, int at, qint32 value) {
  for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>((static_cast<quint32>(value) >> (24 - 8 * i)) & 0xff);
}

// Rewrites the display matrix in the video track's header of an MP4 that
// ffmpeg wrote (version 0 "tkhd"): a = cos, b = sin, c = -sin, d = cos in
// 16.16 fixed point for a turn of `degrees`.
bool OhtTurnMp4(const QString& path, int degrees) {
  QByteArray bytes = OhtRead(path);
  const int tkhd = bytes.indexOf("tkhd");
  // The byte after the box name is its version. Version 1 has 64-bit times, which would move the
  // matrix, so it is refused.
  if (tkhd < 0 || bytes[tkhd + 4] != 0) return false;
  // From the "tkhd" name: 4 bytes of name, 4 of version and flags, 20 of times, track id and
  // duration, 8 reserved, then 8 for layer, group, volume and padding. The matrix therefore starts
  // 44 bytes after the name.
  const int matrix = tkhd + 4 + 4 + 20 + 8 + 8;
  const double r = degrees * M_PI / 180.0;
  const qint32 cs = static_cast<qint32>(std::lround(std::cos(r) * 65536)), sn = static_cast<qint32>(std::lround(std::sin(r) * 65536));
  // The last entry is 1.0 in 2.30 fixed point, unlike the 16.16 turn values. For 90 degrees cs is
  // 0 and sn is 65536, so the row starts 0, 65536, 0, -65536, 0. The nine values replace nine of
  // the same size, so no box length or offset in the file changes.
  const qint32 values[9] = {cs, sn, 0, -sn, cs, 0, 0, 0, 0x40000000};
  for (int i = 0; i < 9; ++i) OhtPut32(bytes, matrix + 4 * i, values[i]);
  return OhtWrite(path, bytes);
}

// Gives each test its own directory, which is deleted with its files when the test ends.
class OverlayHelperTest : public ::testing::Test {
 protected:
  void SetUp() override {
    vcctest::EnsureVccTestApp();
    ASSERT_TRUE(dir_.isValid());
  }
  // Makes a file in the test's directory, adding its path as ffmpeg's last argument. An empty
  // string means ffmpeg failed, so callers assert on that before using the path.
  QString Make(const QString& name, const QStringList& args) {
    const QString path = dir_.filePath(name);
    return OhtFfmpeg(args + QStringList{path}) ? path : QString();
  }
  QTemporaryDir dir_;
};

// Covers the places a turn can be stored (display matrix or tag), a file whose default video
// stream is not the first, and raw streams. Expected values are read back from ffprobe rather than
// written here, so they follow the installed ffmpeg.
TEST_F(OverlayHelperTest, VideoSizeAndRateAreThoseFfprobeReportsForTheFirstVideoStream) {
  const QStringList clip = {"-f", "lavfi", "-i", "testsrc=size=64x32:rate=10:d=0.5"};
  struct Case {
    const char* name;
    QStringList args;
    int turn;          // display matrix written into the file afterwards
    bool quarter;      // ffprobe must report a quarter turn for it
  };
  const std::vector<Case> cases = {
      {"plain.mp4", QStringList{"-f", "lavfi", "-i", "testsrc=size=320x180:rate=25:d=0.4", "-c:v", "mpeg4"}, 0, false},
      {"turned90.mp4", clip + QStringList{"-c:v", "mpeg4"}, 90, true},
      {"turned270.mp4", clip + QStringList{"-c:v", "mpeg4"}, 270, true},
      {"upside_down.mp4", clip + QStringList{"-c:v", "mpeg4"}, 180, false},
      // No display matrix in Matroska: only the stream's tag says the turn.
      {"tagged.mkv", clip + QStringList{"-c:v", "mpeg4", "-metadata:s:v", "ROTATE=270"}, 0, true},
      // The second stream is the default one, of another size and rate:
      // ffmpeg's own choice of stream would take it.
      {"two.mkv", clip + QStringList{"-f", "lavfi", "-i", "testsrc=size=320x240:rate=30:d=0.5", "-map", "0", "-map", "1",
                                     "-c:v", "mpeg4", "-disposition:v:0", "0", "-disposition:v:1", "default"}, 0, false},
      {"raw.h264", clip + QStringList{"-c:v", "libx264"}, 0, false},
      // An IVF stream has no average rate, only its base rate.
      {"raw.ivf", clip + QStringList{"-c:v", "libvpx"}, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QString path = Make(c.name, c.args);
    ASSERT_FALSE(path.isEmpty());
    if (c.turn != 0) ASSERT_TRUE(OhtTurnMp4(path, c.turn));
    std::map<QString, QString> probe = OhtFfprobe(path);
    ASSERT_FALSE(probe.empty());
    // The sign is dropped because a turn may be reported as -90 as well as 270. The display matrix
    // wins, and the tag is read only when there is none, as in tagged.mkv.
    const double angle = std::fabs(probe.count("rotation") ? probe["rotation"].toDouble() : probe["tag:rotate"].toDouble());
    // Both 90 and 270 swap the sides; 180 does not. The one degree of slack absorbs rounding in
    // the fixed-point matrix.
    const bool quarter = std::fabs(angle - 90) < 1 || std::fabs(angle - 270) < 1;
    ASSERT_EQ(quarter, c.quarter) << "fixture: rotation " << angle;
    const QSize coded(probe["width"].toInt(), probe["height"].toInt());
    // The helper must give the size as shown, not as coded: the 64x32 clip turned by 90 or 270 is
    // 32x64, and upside down it stays 64x32.
    EXPECT_EQ(OverlayHelper::videoPixelSize(path), quarter ? coded.transposed() : coded);
    EXPECT_EQ(OverlayHelper::videoPixelSize(QUrl::fromLocalFile(path).toString()), quarter ? coded.transposed() : coded);
    double rate = OhtRational(probe["avg_frame_rate"]);
    if (QString(c.name).endsWith(".ivf")) ASSERT_LE(rate, 0) << "fixture: ffprobe gives it an average rate";
    // The average rate comes first and the base rate only stands in when there is none, which is
    // how raw.ivf gets its rate.
    if (rate <= 0) rate = OhtRational(probe["r_frame_rate"]);
    ASSERT_GT(rate, 0);
    EXPECT_DOUBLE_EQ(OverlayHelper::videoFrameRate(path), rate);
    EXPECT_TRUE(OverlayHelper::videoDecodable(path));
  }
}

// Three ways to have no video: no file, a file that is no media, and valid media without a video
// stream. The answers are the same for all three, and the log tells them apart.
TEST_F(OverlayHelperTest, FilesWithoutAReadableVideoAreUnknownAndNamedInTheLog) {
  const QString missing = dir_.filePath("missing.mp4");
  const QString text = dir_.filePath("notes.mp4");
  ASSERT_TRUE(OhtWrite(text, QByteArray(400, 'x')));
  const QString audio = Make("tone.wav", {"-f", "lavfi", "-i", "sine=d=0.2"});
  ASSERT_FALSE(audio.isEmpty());
  ASSERT_EQ(OhtFfprobe(audio).count("width"), 0u) << "fixture: the tone has no video stream";

  struct Case {
    QString path;
    std::vector<std::string> said;
  };
  // The system's own text for a missing file is expected after the path. For the text file the
  // expected line stops at "ffmpeg error: ", leaving ffmpeg's wording open.
  const std::string gone = std::string(", ffmpeg error: ") + std::strerror(ENOENT);
  const std::vector<Case> cases = {
      {missing,
       {"failed to open overlay video: " + missing.toStdString() + gone,
        "videoFrameRate: failed to open overlay video: " + missing.toStdString() + gone,
        "videoDecodable: failed to open overlay video: " + missing.toStdString() + gone}},
      {text,
       {"failed to open overlay video: " + text.toStdString() + ", ffmpeg error: ",
        "videoFrameRate: failed to open overlay video: " + text.toStdString() + ", ffmpeg error: ",
        "videoDecodable: failed to open overlay video: " + text.toStdString() + ", ffmpeg error: "}},
      {audio, {"videoDecodable: no video stream: " + audio.toStdString()}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path.toStdString());
    // Captured afresh per file, so a message about one file cannot satisfy the check for another.
    const crv::testing::LogCapture log;
    EXPECT_EQ(OverlayHelper::videoPixelSize(c.path), QSize(-1, -1));
    EXPECT_EQ(OverlayHelper::videoFrameRate(c.path), 0.0);
    EXPECT_FALSE(OverlayHelper::videoDecodable(c.path));
    for (const std::string& line : c.said) EXPECT_TRUE(log.Contains(line)) << line << "\n" << log.Text();
    // The tone opens without trouble, so blaming the opening would mislead whoever reads the log.
    if (c.path == audio) EXPECT_FALSE(log.Contains("failed to open")) << log.Text();
  }
}

TEST_F(OverlayHelperTest, AVideoIsDecodableWhenItsDecoderOpensWithoutAFrameToDecode) {
  // With +faststart the index is written before the picture data. Without it the index would
  // follow "mdat" and be lost with the pictures in the cut below.
  const QString whole = Make("whole.mp4", {"-f", "lavfi", "-i", "testsrc=size=64x32:rate=10:d=0.5", "-c:v", "mpeg4",
                                           "-movflags", "+faststart"});
  ASSERT_FALSE(whole.isEmpty());
  // The header stays whole; the pictures are cut away.
  QByteArray bytes = OhtRead(whole);
  const int mdat = bytes.indexOf("mdat");
  ASSERT_GT(mdat, 0);
  const QString cut = dir_.filePath("cut.mp4");
  // Keeps everything up to and including the name "mdat" and nothing of its payload.
  ASSERT_TRUE(OhtWrite(cut, bytes.left(mdat + 4)));
  ASSERT_EQ(OhtFfprobe(cut)["codec_name"], "mpeg4");
  QProcess ffmpeg;
  // The null output decodes the pictures and throws them away, so a non-zero exit code shows that
  // there is nothing to decode.
  ffmpeg.start("ffmpeg", {"-v", "error", "-i", cut, "-f", "null", "-"});
  ASSERT_TRUE(ffmpeg.waitForFinished(60000));
  ASSERT_NE(ffmpeg.exitCode(), 0) << "fixture: ffmpeg decodes no picture of it";

  const crv::testing::LogCapture log;
  EXPECT_TRUE(OverlayHelper::videoDecodable(cut));
  EXPECT_FALSE(log.Contains("videoDecodable")) << log.Text();
}

// The codec header a stream carries, as ffprobe prints it.
QByteArray OhtExtradata(const QString& path) {
  QProcess probe;
  probe.start("ffprobe", {"-v", "error", "-select_streams", "v:0", "-show_streams", "-show_data", path});
  if (!probe.waitForFinished(60000)) return QByteArray();
  QByteArray out;
  bool inside = false;
  for (const QString& line : QString::fromUtf8(probe.readAllStandardOutput()).split('\n')) {
    if (line.startsWith("extradata=")) {
      inside = true;
      continue;
    }
    if (!inside) continue;
    // A dump line starts with an eight-digit offset and a colon, such as "00000010: ". The first
    // line of another shape ends the dump.
    const int colon = line.indexOf(':');
    if (colon != 8) break;
    // The 40 characters after the colon are one space, 32 hex digits and the 7 spaces between
    // groups of four, which makes 16 bytes. Taking more would run into the text column, whose
    // characters could pass for hex digits.
    out += QByteArray::fromHex(line.mid(colon + 1, 40).remove(' ').toLatin1());
  }
  return out;
}

TEST_F(OverlayHelperTest, AVideoWhoseDecoderRefusesItsHeaderIsNotDecodable) {
  // FFV1 at level 3 keeps its configuration in the codec header and guards it with a checksum, so
  // the decoder can refuse a damaged header before it sees a frame.
  const QString whole = Make("lossless.mkv", {"-f", "lavfi", "-i", "testsrc=size=64x32:rate=10:d=0.3", "-c:v", "ffv1",
                                              "-level", "3"});
  ASSERT_FALSE(whole.isEmpty());
  const QByteArray header = OhtExtradata(whole);
  // Longer than 16 bytes, so offset 10, changed below, lies inside the header.
  ASSERT_GT(header.size(), 16);
  QByteArray bytes = OhtRead(whole);
  const int at = bytes.indexOf(header);
  ASSERT_GT(at, 0);
  // Flipping one byte in place leaves the file's length and the container's structure alone, so
  // the file still opens and only the decoder has a reason to refuse.
  bytes[at + 10] = static_cast<char>(bytes[at + 10] ^ 0xff);
  const QString broken = dir_.filePath("broken.mkv");
  ASSERT_TRUE(OhtWrite(broken, bytes));
  QProcess ffmpeg;
  ffmpeg.start("ffmpeg", {"-v", "error", "-i", broken, "-f", "null", "-"});
  ASSERT_TRUE(ffmpeg.waitForFinished(60000));
  ASSERT_TRUE(ffmpeg.readAllStandardError().contains("Error while opening decoder")) << "fixture: ffmpeg opens it";

  const crv::testing::LogCapture log;
  EXPECT_FALSE(OverlayHelper::videoDecodable(broken));
  EXPECT_TRUE(log.Contains("videoDecodable: failed to open decoder: " + broken.toStdString())) << log.Text();
  // The untouched file still passes, so the refusal comes from the changed byte and not from a
  // missing FFV1 decoder.
  EXPECT_TRUE(OverlayHelper::videoDecodable(whole));
}

// A JPEG of `cols` x `rows` with an orientation entry (1 to 8) in an Exif
// block right after its start marker.
QByteArray OhtOrientedJpeg(int cols, int rows, int orientation) {
  cv::Mat picture(rows, cols, CV_8UC3, cv::Scalar(20, 120, 220));
  std::vector<uchar> jpeg;
  cv::imencode(".jpg", picture, jpeg);
  // The lengths are passed explicitly because the literals hold zero bytes, at which a plain C
  // string would end. "II" marks little-endian order, and the 8 is the offset of the directory
  // that follows this header.
  const QByteArray tiff = QByteArray("II*\0\x08\0\0\0", 8) + QByteArray("\x01\0", 2) +     // one entry
                          QByteArray("\x12\x01\x03\0\x01\0\0\0", 8) +                     // orientation, short, 1
                          QByteArray(1, static_cast<char>(orientation)) + QByteArray(3, '\0') +
                          QByteArray(4, '\0');                                             // no next directory
  const QByteArray body = QByteArray("Exif\0\0", 6) + tiff;
  // The segment length counts its own two bytes but not the marker. The directory block is 26
  // bytes and the "Exif" prefix 6, so the length is 34, written high byte first as 00 22.
  const int length = body.size() + 2;
  QByteArray app1 = QByteArray("\xff\xe1", 2);
  app1 += static_cast<char>(length >> 8);
  app1 += static_cast<char>(length & 0xff);
  app1 += body;
  const QByteArray encoded(reinterpret_cast<const char*>(jpeg.data()), static_cast<int>(jpeg.size()));
  // The first two bytes are the start marker; the new segment goes between it and the rest.
  return encoded.left(2) + app1 + encoded.mid(2);
}

TEST_F(OverlayHelperTest, ImageSizeIsTheSizeOpenCvShowsAfterTheStoredTurn) {
  for (int orientation = 1; orientation <= 8; ++orientation) {
    SCOPED_TRACE(orientation);
    const QString path = dir_.filePath(QStringLiteral("turn%1.jpg").arg(orientation));
    ASSERT_TRUE(OhtWrite(path, OhtOrientedJpeg(48, 16, orientation)));
    // IMREAD_COLOR applies the stored orientation, so the 48x16 picture comes out as 16x48 for
    // orientations 5 to 8 and keeps its size for 1 to 4.
    const cv::Mat shown = cv::imread(path.toStdString(), cv::IMREAD_COLOR);
    ASSERT_FALSE(shown.empty());
    EXPECT_EQ(OverlayHelper::imagePixelSize(path), QSize(shown.cols, shown.rows));
    EXPECT_EQ(OverlayHelper::imagePixelSize(QUrl::fromLocalFile(path).toString()), QSize(shown.cols, shown.rows));
  }
  const QString text = dir_.filePath("notes.png");
  ASSERT_TRUE(OhtWrite(text, "no picture"));
  // QSize(-1, -1) stands for an unknown size, for an unreadable picture and a missing one alike,
  // as it does for videos.
  EXPECT_EQ(OverlayHelper::imagePixelSize(text), QSize(-1, -1));
  EXPECT_EQ(OverlayHelper::imagePixelSize(dir_.filePath("missing.png")), QSize(-1, -1));
}

// Width and height are fractions of the canvas, so the proportions must be worked out in pixels.
// An item of width 0 gets 240 canvas pixels: 1000x500 on 1920x1080 gives 240/1920 = 0.125 and a
// height of 120/1080. A width of 0.5 is kept: 960 pixels wide, 480 high, so 480/1080.
TEST(OverlayHelperRules, MediaItemsKeepTheirWidthAndTakeTheMediaProportions) {
  struct Case {
    QSize pixels;
    double canvas_w, canvas_h;
    float width_before;
    bool ok;
    double width, height;  // expected; when !ok, the item stays as it was
  } cases[] = {
      {{1000, 500}, 1920, 1080, 0, true, 0.125, 120.0 / 1080},
      {{1000, 500}, 1920, 1080, 0.5f, true, 0.5, 480.0 / 1080},
      {{800, 600}, 1080, 1920, 0, true, 240.0 / 1080, 180.0 / 1920},
      {{-1, -1}, 1920, 1080, 0.3f, false, 0.3, 0.7},
      {{0, 500}, 1920, 1080, 0.3f, false, 0.3, 0.7},
      {{1000, 0}, 1920, 1080, 0.3f, false, 0.3, 0.7},
      {{1000, 500}, 0, 1080, 0.3f, false, 0.3, 0.7},
      {{1000, 500}, 1920, 0, 0.3f, false, 0.3, 0.7},
      {{1000, 500}, 1920, -5, 0.3f, false, 0.3, 0.7},
      // A sliver so thin that its height does not survive as a float: the
      // width is kept, the height is 0 and the item is not sized.
      {{1000000, 1}, 1920, 1080, std::numeric_limits<float>::denorm_min(), false,
       std::numeric_limits<float>::denorm_min(), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.pixels.width() << "x" << c.pixels.height() << " on " << c.canvas_w << "x"
                                    << c.canvas_h << " from " << c.width_before);
    Rureva::OverlayItemData item;
    item.width = c.width_before;
    // A height that matches none of the computed ones, so a refused call shows that it left the
    // item alone and a successful one that it replaced the value.
    item.height = 0.7f;
    EXPECT_EQ(OverlayHelper::updateMediaOverlaySizeFromPixelSize(c.pixels, c.canvas_w, c.canvas_h, item), c.ok);
    EXPECT_FLOAT_EQ(item.width, static_cast<float>(c.width));
    EXPECT_FLOAT_EQ(item.height, static_cast<float>(c.height));
  }
}

// Numbers may come from stored data or messages and match no enumerator. They must fall back to a
// valid choice instead of passing through.
TEST(OverlayHelperRules, TypesAndStylesOutsideTheirNumbersReadAsImageAndNormal) {
  for (int v : {-3, 0, 1, 2, 3, 4, 5, 7, 1000}) {
    SCOPED_TRACE(v);
    // Only 2, 3 and 4 stand for themselves; 0, 5 or -3 becomes 1. The conversions from int, from
    // the message type and to it must agree.
    const int type = v >= 2 && v <= 4 ? v : 1;
    EXPECT_EQ(static_cast<int>(OverlayHelper::typeFromInt(v)), type);
    EXPECT_EQ(static_cast<int>(OverlayHelper::typeFromProto(static_cast<OverlayType>(v))), type);
    EXPECT_EQ(static_cast<int>(OverlayHelper::typeToProto(static_cast<OverlayItemType>(v))), type);
  }
  for (int v : {-1, 0, 1, 4, 7, 8, 9, std::numeric_limits<int>::min()}) {
    SCOPED_TRACE(v);
    // 0 to 7 are kept; 8, -1 and the smallest int become 0.
    const int style = v >= 0 && v <= 7 ? v : 0;
    EXPECT_EQ(OverlayHelper::normalizeFontStyle(v), style);
    EXPECT_EQ(static_cast<int>(OverlayHelper::fontStyleToProto(v)), style);
    EXPECT_EQ(OverlayHelper::fontStyleFromProto(static_cast<OverlayFontStyle>(v)), style);
  }
}

// The two last rows, Other and the unlisted value 0, must share the words used for Text.
TEST(OverlayHelperRules, ItemsOfOtherKindsAreNamedAndCopiedAsText) {
  vcctest::EnsureVccTestApp();
  Rureva::CrvTranslator* tr = Rureva::CrvTranslator::GetInstance();
  ASSERT_NE(tr, nullptr);
  struct Case {
    OverlayItemType type;
    const char* word;
    const char* pattern;
  } cases[] = {
      {OverlayItemType::Image, "image", "image_overlay_copy_%1%2"},
      {OverlayItemType::Video, "video", "video_overlay_copy_%1%2"},
      {OverlayItemType::Text, "text", "text_overlay_copy_%1%2"},
      {OverlayItemType::Other, "text", "text_overlay_copy_%1%2"},
      {static_cast<OverlayItemType>(0), "text", "text_overlay_copy_%1%2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pattern);
    const QString word = tr->Str(c.word);
    EXPECT_EQ(OverlayHelper::defaultOverlayName(c.type), word);
    QString expected = tr->Str(c.pattern);
    expected.replace("%1", word).replace("%2", "");
    // A name of nothing but spaces counts as no name, so the default word for the kind takes its
    // place in the pattern. The result is limited to 50 characters.
    EXPECT_EQ(OverlayHelper::copiedOverlayName("   ", c.type, {}), expected.left(50));
  }
}

// Besides exact proportions, some portrait sizes with a padded width count as 9_16, such as
// 1088x1920 and 736x1280. This is no plain tolerance on the ratio: 1088x1921 is nearer to 9:16
// than 736x1280, yet falls back to 16_9. Square, zero and negative sizes fall back too, even
// -9x-16, whose ratio is exact.
TEST(OverlayHelperRules, SceneKeysFollowTheFrameProportions) {
  struct Case {
    int w, h;
    const char* key;
  } cases[] = {
      {1920, 1080, "16_9"}, {1080, 1920, "9_16"}, {1088, 1920, "9_16"}, {736, 1280, "9_16"}, {2176, 3840, "9_16"},
      {1440, 1080, "4_3"},  {640, 480, "4_3"},    {1080, 1440, "3_4"},  {480, 640, "3_4"},   {1280, 720, "16_9"},
      {0, 0, "16_9"},       {1000, 1000, "16_9"}, {1920, 1088, "16_9"}, {1088, 1921, "16_9"}, {-1, -1, "16_9"},       {-9, -16, "16_9"},
      {2880, 3840, "3_4"},  {2176, 1632, "4_3"},  {736, 552, "4_3"},    {1088, 816, "4_3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h);
    EXPECT_EQ(OverlayHelper::aspectRatioKey(c.w, c.h), QString::fromLatin1(c.key));
  }
}

TEST(OverlayHelperRules, GeometryValuesAreBroughtIntoTheirRanges) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const double tiny = std::numeric_limits<double>::denorm_min();
  struct Case {
    // `rotation` wraps into 0 up to but not including 360, so 725 becomes 5 and -90 becomes 270.
    // `unit` is held between 0 and 1, `finite` passes any ordinary number, and `positive` also
    // turns negatives into 0. NaN and both infinities give 0 in all four; infinity is not clamped
    // to 1.
    double in, rotation, unit, finite, positive;
  } cases[] = {
      {-90, 270, 0, -90, 0},   {360, 0, 1, 360, 360},     {725, 5, 1, 725, 725},   {nan, 0, 0, 0, 0},
      {inf, 0, 0, 0, 0},       {-inf, 0, 0, 0, 0},        {1.5, 1.5, 1, 1.5, 1.5}, {-0.2, 359.8, 0, -0.2, 0},
      {0.3, 0.3, 0.3, 0.3, 0.3}, {-720, 0, 0, -720, 0},   {2.5, 2.5, 1, 2.5, 2.5}, {-3, 357, 0, -3, 0},
      {tiny, tiny, tiny, tiny, tiny}, {1, 1, 1, 1, 1},      {0, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_DOUBLE_EQ(OverlayHelper::normalizeRotation(c.in), c.rotation);
    EXPECT_DOUBLE_EQ(OverlayHelper::clamp01(c.in), c.unit);
    EXPECT_DOUBLE_EQ(OverlayHelper::finiteOrZero(c.in), c.finite);
    EXPECT_DOUBLE_EQ(OverlayHelper::clampPositiveFinite(c.in), c.positive);
  }
  // A turn a hair below zero stays below a full turn.
  const double r = OverlayHelper::normalizeRotation(-1e-20);
  // Adding 360 to -1e-20 rounds to exactly 360.0 in a double, so wrapping by addition alone would
  // leave the range.
  EXPECT_GE(r, 0.0);
  EXPECT_LT(r, 360.0);
}

TEST(OverlayHelperRules, StyleNumbersAndFlagsAreTheSameThreeChoices) {
  // Style number -> bold, italic, underline.
  const bool flags[8][3] = {{false, false, false}, {true, false, false}, {false, true, false},
                            {false, false, true},  {true, true, false},  {true, false, true},
                            {false, true, true},   {true, true, true}};
  // The numbers are a list, not a bit mask: 3 is underline alone and 4 is bold with italic. Both
  // directions are checked against the same table.
  for (int style = 0; style < 8; ++style) {
    SCOPED_TRACE(style);
    EXPECT_EQ(OverlayHelper::fontStyleFromData(flags[style][0], flags[style][1], flags[style][2]), style);
    // The flags start as the opposite of what is expected, so a flag the function fails to write
    // shows up.
    bool bold = !flags[style][0], italic = !flags[style][1], underline = !flags[style][2];
    OverlayHelper::styleFlagsFromOverlayStyle(style, bold, italic, underline);
    EXPECT_EQ(bold, flags[style][0]);
    EXPECT_EQ(italic, flags[style][1]);
    EXPECT_EQ(underline, flags[style][2]);
  }
  for (int style : {-1, 8, 9, 100}) {
    SCOPED_TRACE(style);
    bool bold = true, italic = true, underline = true;
    OverlayHelper::styleFlagsFromOverlayStyle(style, bold, italic, underline);
    // A style outside 0 to 7 must clear the flags, which start as true here, and not leave them as
    // they were.
    EXPECT_FALSE(bold || italic || underline);
  }
}

// Accepts a QColor or text. Alpha is dropped, names and short hex are expanded ("#abc" to
// "#AABBCC"), and text that is no colour is kept without its outer spaces. Blank, null and invalid
// values give the fallback passed as second argument.
TEST(OverlayHelperRules, ColoursAreWrittenAsUpperCaseHexOrKeptAsTrimmedText) {
  struct Case {
    QVariant value;
    const char* expected;
  } cases[] = {
      {QColor(10, 128, 255), "#0A80FF"},
      {QColor(10, 128, 255, 40), "#0A80FF"},
      {QString("#0a80ff"), "#0A80FF"},
      {QString("red"), "#FF0000"},
      {QString("#abc"), "#AABBCC"},
      {QString("  no colour here  "), "no colour here"},
      {QString("   "), "#123456"},
      {QString(), "#123456"},
      {QVariant(), "#123456"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value.toString().toStdString());
    EXPECT_EQ(OverlayHelper::colorString(c.value, "#123456"), QString::fromLatin1(c.expected));
  }
}

// A copy's number is one more than the highest found, whatever the order of the list. The bare
// stem counts as copy 1, so the next is " 2", and gaps are not filled: 12 and 4 give 13. Zero,
// negatives, words, a number without its space and a stem in other case are not counted.
TEST(OverlayHelperRules, CopiesAreNumberedAfterTheHighestCopyOfTheName) {
  vcctest::EnsureVccTestApp();
  Rureva::CrvTranslator* tr = Rureva::CrvTranslator::GetInstance();
  ASSERT_NE(tr, nullptr);
  const QString pattern = tr->Str("image_overlay_copy_%1%2");
  // Without both placeholders the expected names would not contain the base or the number, and the
  // comparisons below would prove little.
  ASSERT_TRUE(pattern.contains("%1") && pattern.contains("%2")) << pattern.toStdString();
  auto named = [&](const QString& base, const QString& suffix) {
    return QString(pattern).replace("%1", base).replace("%2", suffix);
  };
  const QString stem = named("Logo", "");
  struct Case {
    QStringList existing;
    QString suffix;
  } cases[] = {
      {{}, ""},
      {{"Logo"}, ""},
      {{stem}, " 2"},
      {{stem, stem + " 7"}, " 8"},
      {{stem + " 7", stem}, " 8"},
      {{stem + " 3"}, " 4"},
      {{stem + " 1"}, " 2"},
      {{stem + " 0"}, ""},
      {{stem + " -4"}, ""},
      {{stem + " x"}, ""},
      {{stem + "3"}, ""},
      {{stem.toUpper() + " 5"}, ""},
      {{stem, stem + " 12", stem + " 4"}, " 13"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.existing.join('|').toStdString());
    // The spaces around "  Logo " must be gone before the name is matched with the existing copies
    // and put into the pattern.
    EXPECT_EQ(OverlayHelper::copiedOverlayName("  Logo ", OverlayItemType::Image, c.existing), named("Logo", c.suffix));
  }
  const QString long_name(60, QLatin1Char('n'));
  const QString copied = OverlayHelper::copiedOverlayName(long_name, OverlayItemType::Image, {});
  EXPECT_EQ(copied, named(long_name, "").left(50));
  // With left(50) alone a shorter result could match too; the size shows that the 60-character
  // name was really cut.
  EXPECT_EQ(copied.size(), 50);
}

}  // namespace
