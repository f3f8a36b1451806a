/*
 * Turns raw overlay input, such as sizes, numbers, style codes, colours, names and media paths,
 * into values the editor can store, and probes media files through Qt and FFmpeg. The functions
 * keep no state between calls, so they can be used in any order. The probes take a plain path or a
 * file URL, open the file afresh and release it before they return. Failure is reported in the
 * result: a size of -1 x -1, a rate of 0 or false. Such a size can be handed straight to
 * updateMediaOverlaySizeFromPixelSize(), which refuses it.
 */
#include "virtual_camera_controller/overlay_helper.h"

#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QRegularExpression>
#include <QtCore/QUrl>
#include <QtGui/QColor>
#include <QtGui/QImage>
#include <QtGui/QImageReader>

#include <algorithm>
#include <cmath>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/display.h>
}

#include "llog/llog.h"
#include "modules/translation/crv_translator.h"
#include "utilities/helper/path_helper.h"
#include "VirtualCameraMessage.pb.h"

namespace Rureva {

namespace {

// The first video stream of an opened file, or null.
const AVStream* OhFirstVideoStream(const AVFormatContext* format) {
  // The stream found belongs to `format`, so callers must keep their OhInput alive while they use
  // it. The codecpar test in this loop is what lets them read codecpar without a test of their
  // own.
  for (unsigned i = 0; i < format->nb_streams; ++i) {
    const AVStream* s = format->streams[i];
    if (s->codecpar && s->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) return s;
  }
  return nullptr;
}

// The angle a stream is shown turned by: its display matrix, else its
// "rotate" tag; 0 without either.
double OhStreamRotation(const AVStream* s) {
  size_t size = 0;
  const uint8_t* matrix = av_stream_get_side_data(s, AV_PKT_DATA_DISPLAYMATRIX, &size);
  // A display matrix is nine 32-bit integers, hence the 36 bytes; a shorter block is not read and
  // the tag is tried instead. The angle comes back between -180 and 180, or as NaN for a matrix
  // that cannot be inverted.
  if (matrix && size >= 36) return av_display_rotation_get(reinterpret_cast<const int32_t*>(matrix));
  const AVDictionaryEntry* tag = av_dict_get(s->metadata, "rotate", nullptr, 0);
  // Text that is not a number converts to 0, the same as having no tag.
  return tag && tag->value ? QByteArray(tag->value).toDouble() : 0.0;
}

QString OhAvError(int code) {
  char text[64] = {0};
  av_strerror(code, text, sizeof(text));
  return QString::fromUtf8(text);
}

// Closes an opened input on every way out.
struct OhInput {
  // Null until an open succeeds, and the destructor then has nothing to close. Do not copy an
  // OhInput: both copies would hold the same pointer and close it twice.
  AVFormatContext* format = nullptr;
  ~OhInput() {
    if (format) avformat_close_input(&format);
  }
};

}  // namespace

// Compares by cross-multiplying whole numbers, so no rounding is involved: 1080 x 1920 is 9:16
// because 1080 * 16 and 1920 * 9 are both 17280. A proportion without a key of its own, such as a
// square, falls through to "16_9".
QString OverlayHelper::aspectRatioKey(int width, int height) {
  // A frame of no size (or an unknown one) satisfies every proportion;
  // it names the landscape scene.
  if (width <= 0 || height <= 0) return QStringLiteral("16_9");
  // Widened first, because a large int times 16 would overflow an int.
  const long long w = width, h = height;
  // The three listed sizes are close to 9:16 but miss the exact test, for example 1088 * 16 =
  // 17408 against 1920 * 9 = 17280. Their landscape counterparts need no such entry, since "16_9"
  // is the final answer anyway.
  if (w * 16 == h * 9 || (w == 1088 && h == 1920) || (w == 736 && h == 1280) || (w == 2176 && h == 3840)) {
    return QStringLiteral("9_16");
  }
  if (w * 3 == h * 4) return QStringLiteral("4_3");
  if (w * 4 == h * 3) return QStringLiteral("3_4");
  return QStringLiteral("16_9");
}

QString OverlayHelper::aspectRatioKeyOfFormat(const QString& format) {
  // Matches anywhere in the text and takes the first pair, so "1920x1080P30" yields 1920 and 1080.
  // The pattern is compiled once.
  static const QRegularExpression size_pattern(QStringLiteral("(\\d+)\\s*[xX]\\s*(\\d+)"));
  const QRegularExpressionMatch m = size_pattern.match(format);
  if (!m.hasMatch()) return QStringLiteral("16_9");
  // Digits too large for an int convert to 0, which aspectRatioKey() answers with "16_9".
  return aspectRatioKey(m.captured(1).toInt(), m.captured(2).toInt());
}

QString OverlayHelper::localFilePath(const QString& path) {
  const QUrl url(path);
  if (url.isLocalFile()) return url.toLocalFile();
  return path;
}

// NaN and both infinities give 0, so positive infinity does not become 1.
double OverlayHelper::clamp01(double value) {
  if (!std::isfinite(value) || value < 0) return 0.0;
  if (value > 1) return 1.0;
  return value;
}

double OverlayHelper::finiteOrZero(double value) { return std::isfinite(value) ? value : 0.0; }

// Zero passes as well as positive numbers; negative, infinite and NaN input gives 0.
double OverlayHelper::clampPositiveFinite(double value) { return std::isfinite(value) && value >= 0 ? value : 0.0; }

double OverlayHelper::normalizeRotation(double degrees) {
  if (!std::isfinite(degrees)) return 0.0;
  // fmod keeps the sign of its input, so -90 stays -90 and needs the turn added below to become
  // 270; 450 becomes 90 directly.
  double r = std::fmod(degrees, 360.0);
  if (r < 0) r += 360.0;
  // A tiny negative angle plus 360 can round to exactly 360, which lies outside the range and must
  // read as 0.
  return r >= 360.0 ? 0.0 : r;
}

// As an unsigned number a negative style becomes very large, so one comparison refuses both ends:
// -1 and 8 each give 0.
int OverlayHelper::normalizeFontStyle(int style) { return static_cast<unsigned>(style) <= 7u ? style : 0; }

int OverlayHelper::fontStyleFromProto(OverlayFontStyle style) { return normalizeFontStyle(static_cast<int>(style)); }

OverlayFontStyle OverlayHelper::fontStyleToProto(int style) {
  return static_cast<OverlayFontStyle>(normalizeFontStyle(style));
}

// OverlayItemTypeFromInt() in overlay_item_model.cpp holds the same table; change both together,
// or an item's type will depend on which way it was read.
OverlayItemType OverlayHelper::typeFromInt(int value) {
  switch (value) {
    case 2:
      return OverlayItemType::Video;
    case 3:
      return OverlayItemType::Text;
    case 4:
      return OverlayItemType::Other;
    default:
      return OverlayItemType::Image;
  }
}

OverlayItemType OverlayHelper::typeFromProto(OverlayType value) { return typeFromInt(static_cast<int>(value)); }

// The value goes through typeFromInt() before the cast, so a number outside the known types is
// sent as image.
OverlayType OverlayHelper::typeToProto(OverlayItemType value) {
  return static_cast<OverlayType>(static_cast<int>(typeFromInt(static_cast<int>(value))));
}

// The numbers are a list, not bit flags: 3 is underline alone, not bold with italic. Larger
// combinations must be tested first; with the pairs on top, bold, italic and underline together
// would match a pair and return 6, 5 or 4 instead of 7.
int OverlayHelper::fontStyleFromData(bool bold, bool italic, bool underline) {
  if (bold && italic && underline) return 7;
  if (italic && underline) return 6;
  if (bold && underline) return 5;
  if (bold && italic) return 4;
  if (underline) return 3;
  if (italic) return 2;
  if (bold) return 1;
  return 0;
}

// The inverse of fontStyleFromData(): 5 sets bold and underline, and those two give 5 again. A
// number outside 0 to 7 clears all three flags, like style 0.
void OverlayHelper::styleFlagsFromOverlayStyle(int style, bool& bold, bool& italic, bool& underline) {
  bold = style == 1 || style == 4 || style == 5 || style == 7;
  italic = style == 2 || style == 4 || style == 6 || style == 7;
  underline = style == 3 || style == 5 || style == 6 || style == 7;
}

QString OverlayHelper::colorString(const QVariant& value, const QString& fallback) {
  // Succeeds for a stored QColor and also for text Qt knows as a colour, so "red" comes out as
  // "#FF0000".
  const QColor color = value.value<QColor>();
  if (color.isValid()) {
    // Each channel is padded to two digits, so 10 becomes "0A". Alpha is not part of the result.
    return QStringLiteral("#%1%2%3")
        .arg(color.red(), 2, 16, QLatin1Char('0'))
        .arg(color.green(), 2, 16, QLatin1Char('0'))
        .arg(color.blue(), 2, 16, QLatin1Char('0'))
        .toUpper();
  }
  const QString text = value.toString().trimmed();
  return text.isEmpty() ? fallback : text;
}

namespace {

// Without a translator the key itself is returned, so callers get a usable text either way.
QString OhTranslated(const char* key) {
  CrvTranslator* tr = CrvTranslator::GetInstance();
  return tr ? tr->Str(QString::fromLatin1(key)) : QString::fromLatin1(key);
}

}  // namespace

// Everything that is neither image nor video takes the word for text, OverlayItemType::Other
// included.
QString OverlayHelper::defaultOverlayName(OverlayItemType type) {
  return OhTranslated(type == OverlayItemType::Image   ? "image"
                      : type == OverlayItemType::Video ? "video"
                                                       : "text");
}

// Finds the highest copy number in use and goes one past it. With a pattern of "%1 copy%2", the
// name "Logo" and existing "Logo copy" and "Logo copy 4", the result is "Logo copy 5"; the gap at
// 2 and 3 is not filled.
QString OverlayHelper::copiedOverlayName(const QString& name, OverlayItemType type, const QStringList& existing) {
  const char* key = type == OverlayItemType::Image   ? "image_overlay_copy_%1%2"
                    : type == OverlayItemType::Video ? "video_overlay_copy_%1%2"
                                                     : "text_overlay_copy_%1%2";
  CrvTranslator* tr = CrvTranslator::GetInstance();
  QString base = name.trimmed();
  if (base.isEmpty()) base = defaultOverlayName(type);
  const QString pattern = tr ? tr->Str(QString::fromLatin1(key)) : QString::fromLatin1(key);
  // Substituted by hand: a name holding "%2" must stay as it is.
  auto fill = [&pattern](const QString& a, const QString& b) {
    QString out;
    for (int i = 0; i < pattern.size(); ++i) {
      // Both placeholders are filled in a single pass, so inserted text is not scanned again. A
      // percent sign before anything but 1 or 2, or at the very end, is copied as it stands.
      if (pattern[i] == QLatin1Char('%') && i + 1 < pattern.size() && (pattern[i + 1] == QLatin1Char('1') ||
                                                                          pattern[i + 1] == QLatin1Char('2'))) {
        out += pattern[i + 1] == QLatin1Char('1') ? a : b;
        ++i;
      } else {
        out += pattern[i];
      }
    }
    return out;
  };
  // The copy's name without a number, which the existing names are compared with.
  const QString stem = fill(base, QString());
  // 0 means no copy exists, 1 that the unnumbered one does, and a larger value is the highest
  // number seen.
  int highest = 0;
  for (const QString& other : existing) {
    if (other == stem) {
      highest = std::max(highest, 1);
    } else if (other.startsWith(stem + QLatin1Char(' '))) {
      bool ok = false;
      // Skips the stem and its space and needs the whole rest to be a number: "Logo copy 3" counts
      // as 3, "Logo copy 3b" is ignored.
      const int n = other.mid(stem.size() + 1).toInt(&ok, 10);
      if (ok && n > 0) highest = std::max(highest, n);
    }
  }
  // The first copy gets no number and the second gets 2, because the unnumbered one already counts
  // as 1.
  const QString suffix = highest == 0 ? QString() : QStringLiteral(" %1").arg(highest + 1);
  return fill(base, suffix).left(50);
}

// Asks the reader for the stored size instead of decoding the picture. The quarter-turn bit is
// also set in the 270-degree and the mirrored quarter-turn orientations, so one test covers them
// all.
QSize OverlayHelper::imagePixelSize(const QString& path) {
  QImageReader reader(localFilePath(path));
  QSize size = reader.size();
  // A picture stored turned a quarter is shown with its sides swapped.
  if (reader.transformation() & QImageIOHandler::TransformationRotate90) size.transpose();
  if (size.width() < 0 || size.height() < 0) return QSize(-1, -1);
  return size;
}

// Decodes the whole picture, because canRead() looks only at how the data begins and a file cut
// short can pass it.
bool OverlayHelper::imageDecodable(const QString& path) {
  QImageReader reader(localFilePath(path));
  if (!reader.canRead()) {
    LLOGW << "imageDecodable: cannot read image: " << reader.fileName().toStdString()
          << ", error: " << reader.errorString().toStdString();
    return false;
  }
  const QImage image = reader.read();
  if (image.isNull()) {
    LLOGW << "imageDecodable: failed to decode image: " << reader.fileName().toStdString()
          << ", error: " << reader.errorString().toStdString();
    return false;
  }
  return true;
}

// Reports the size as shown rather than as coded, by applying the stream's rotation.
QSize OverlayHelper::videoPixelSize(const QString& path) {
  const QString local = localFilePath(path);
  OhInput input;
  int rc = avformat_open_input(&input.format, local.toUtf8().constData(), nullptr, nullptr);
  if (rc < 0) {
    input.format = nullptr;
    LLOGW << "failed to open overlay video: " << local.toStdString() << ", ffmpeg error: " << OhAvError(rc).toStdString();
    return QSize(-1, -1);
  }
  QSize size(-1, -1);
  // Some containers do not state the size in their header; this call reads ahead into the packets
  // to fill it in.
  rc = avformat_find_stream_info(input.format, nullptr);
  if (rc < 0) {
    LLOGW << "failed to read overlay video stream info: " << local.toStdString()
          << ", ffmpeg error: " << OhAvError(rc).toStdString();
    return size;
  }
  const AVStream* s = OhFirstVideoStream(input.format);
  if (s && s->codecpar->width >= 1 && s->codecpar->height >= 1) {
    size = QSize(s->codecpar->width, s->codecpar->height);
    // The sign does not matter for swapping sides, so -90, 90 and 270 are treated alike: 1920 x
    // 1080 turned by -90 is 1080 x 1920. One degree of slack absorbs rounding in the matrix. A NaN
    // angle fails both comparisons and leaves the size as it is.
    const double angle = std::fabs(OhStreamRotation(s));
    if (std::fabs(angle - 90) < 1 || std::fabs(angle - 270) < 1) size.transpose();
  }
  if (size.width() < 0 || size.height() < 0) return QSize(-1, -1);
  return size;
}

double OverlayHelper::videoFrameRate(const QString& path) {
  const QString local = localFilePath(path);
  OhInput input;
  const int rc = avformat_open_input(&input.format, local.toUtf8().constData(), nullptr, nullptr);
  if (rc < 0) {
    input.format = nullptr;
    LLOGW << "videoFrameRate: failed to open overlay video: " << local.toStdString()
          << ", ffmpeg error: " << OhAvError(rc).toStdString();
    return 0.0;
  }
  if (avformat_find_stream_info(input.format, nullptr) < 0) return 0.0;
  const AVStream* s = OhFirstVideoStream(input.format);
  if (!s) return 0.0;
  // The average rate is preferred; the stream's base rate stands in when the average is unknown,
  // which FFmpeg marks with a zero numerator or denominator.
  AVRational rate = s->avg_frame_rate;
  if (rate.num <= 0 || rate.den <= 0) rate = s->r_frame_rate;
  if (rate.num <= 0 || rate.den <= 0) return 0.0;
  // The cast comes before the division, so 30000/1001 gives about 29.97 and not 29.
  return static_cast<double>(rate.num) / rate.den;
}

bool OverlayHelper::videoDecodable(const QString& path) {
  const QString local = localFilePath(path);
  const std::string shown = local.toStdString();
  OhInput input;
  const int rc = avformat_open_input(&input.format, local.toUtf8().constData(), nullptr, nullptr);
  if (rc < 0) {
    input.format = nullptr;
    LLOGW << "videoDecodable: failed to open overlay video: " << shown << ", ffmpeg error: " << OhAvError(rc).toStdString();
    return false;
  }
  if (avformat_find_stream_info(input.format, nullptr) < 0) {
    LLOGW << "videoDecodable: failed to read stream info: " << shown;
    return false;
  }
  const AVStream* s = OhFirstVideoStream(input.format);
  if (!s) {
    LLOGW << "videoDecodable: no video stream: " << shown;
    return false;
  }
  // Looks in the FFmpeg build the program runs with, so the answer for one file can differ between
  // builds.
  const AVCodec* codec = avcodec_find_decoder(s->codecpar->codec_id);
  if (!codec) {
    const char* name = avcodec_get_name(s->codecpar->codec_id);
    LLOGW << "videoDecodable: no decoder for codec_id=" << static_cast<int>(s->codecpar->codec_id) << "("
          << (name ? name : "null") << "): " << shown;
    return false;
  }
  AVCodecContext* ctx = avcodec_alloc_context3(codec);
  if (!ctx) {
    LLOGW << "videoDecodable: failed to alloc codec context: " << shown;
    return false;
  }
  // The parameters must be copied before the decoder is opened, as they carry setup data some
  // codecs cannot start without. If the copy fails, the open is not tried.
  const bool opened = avcodec_parameters_to_context(ctx, s->codecpar) >= 0 && avcodec_open2(ctx, codec, nullptr) >= 0;
  // Reached whether or not the decoder opened, so the context is released on both outcomes; the
  // input itself is closed by OhInput.
  avcodec_free_context(&ctx);
  if (!opened) LLOGW << "videoDecodable: failed to open decoder: " << shown;
  return opened;
}

bool OverlayHelper::updateMediaOverlaySizeFromPixelSize(const QSize& pixel_size, double canvas_width,
                                                        double canvas_height, OverlayItemData& item) {
  // Written as !(x > 0) so that a NaN canvas is refused too, which x <= 0 would let through.
  if (pixel_size.width() <= 0 || pixel_size.height() <= 0 || !(canvas_width > 0) || !(canvas_height > 0)) {
    return false;
  }
  // Item sizes are fractions of the canvas. An unsized item with 800 x 600 media on a 1920 x 1080
  // canvas gets 240 x 180 pixels, stored as 0.125 and about 0.167.
  const double width_px = item.width > 0 ? item.width * canvas_width : 240.0;
  const double height_px = width_px * pixel_size.height() / pixel_size.width();
  item.width = static_cast<float>(clampPositiveFinite(width_px / canvas_width));
  item.height = static_cast<float>(clampPositiveFinite(height_px / canvas_height));
  // An infinite starting width has been turned into 0 by now and gives false; unlike the early
  // return, the item has then already been written.
  return item.width > 0 && item.height > 0;
}

QString OverlayHelper::mediaFolder() { return PathHelper::GetVirtualCameraDocumentPath(); }

bool OverlayHelper::isInsideFolder(const QString& path, const QString& folder) {
  if (path.isEmpty() || folder.isEmpty()) return false;
  // canonicalFilePath() is empty for a path that does not exist, so a file still to be written
  // does not count as inside.
  const QString root = QFileInfo(folder).canonicalFilePath();
  const QString file = QFileInfo(localFilePath(path)).canonicalFilePath();
  if (root.isEmpty() || file.isEmpty()) return false;
  // The added slash keeps a neighbour such as "/media2/a.png" from passing as part of "/media",
  // and makes the folder itself count as outside.
  return file.startsWith(root + QLatin1Char('/'));
}

}  // namespace Rureva
