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
#include <limits>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include "llog/llog.h"
#include "modules/translation/crv_translator.h"
#include "utilities/helper/path_helper.h"

namespace Rureva {

namespace {

// One opened media file and its best video stream, closed on scope exit.
struct OhVideoProbe {
  AVFormatContext* format = nullptr;
  int stream = -1;
  explicit OhVideoProbe(const QString& path) {
    const QByteArray local = OverlayHelper::localFilePath(path).toUtf8();
    if (avformat_open_input(&format, local.constData(), nullptr, nullptr) < 0) {
      format = nullptr;
      return;
    }
    if (avformat_find_stream_info(format, nullptr) < 0) return;
    stream = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  }
  ~OhVideoProbe() {
    if (format) avformat_close_input(&format);
  }
  const AVStream* video() const { return format && stream >= 0 ? format->streams[stream] : nullptr; }
};

}  // namespace

QString OverlayHelper::aspectRatioKey(int width, int height) {
  const long long w = width, h = height;
  if (w * 16 == h * 9 || (w == 1088 && h == 1920) || (w == 736 && h == 1280) || (w == 2176 && h == 3840)) {
    return QStringLiteral("9_16");
  }
  if (w * 3 == h * 4) return QStringLiteral("4_3");
  if (w * 4 == h * 3) return QStringLiteral("3_4");
  return QStringLiteral("16_9");
}

QString OverlayHelper::aspectRatioKeyOfFormat(const QString& format) {
  static const QRegularExpression size_pattern(QStringLiteral("(\\d+)\\s*[xX]\\s*(\\d+)"));
  const QRegularExpressionMatch m = size_pattern.match(format);
  if (!m.hasMatch()) return QStringLiteral("16_9");
  return aspectRatioKey(m.captured(1).toInt(), m.captured(2).toInt());
}

QString OverlayHelper::localFilePath(const QString& path) {
  const QUrl url(path);
  if (url.isLocalFile()) return url.toLocalFile();
  return path;
}

float OverlayHelper::clamp01(double value) {
  if (!std::isfinite(value) || value < 0) return 0.0f;
  if (value > 1) return 1.0f;
  return static_cast<float>(value);
}

double OverlayHelper::finiteOrZero(double value) { return std::isfinite(value) ? value : 0.0; }

double OverlayHelper::clampPositiveFinite(double value) { return std::isfinite(value) && value >= 0 ? value : 0.0; }

double OverlayHelper::normalizeRotation(double degrees) {
  if (!std::isfinite(degrees)) return 0.0;
  double r = std::fmod(degrees, 360.0);
  if (r < 0) r += 360.0;
  return r >= 360.0 ? 0.0 : r;
}

int OverlayHelper::normalizeFontStyle(int style) { return style >= 0 && style <= 7 ? style : 0; }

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

void OverlayHelper::styleFlagsFromOverlayStyle(int style, bool& bold, bool& italic, bool& underline) {
  bold = style == 1 || style == 4 || style == 5 || style == 7;
  italic = style == 2 || style == 4 || style == 6 || style == 7;
  underline = style == 3 || style == 5 || style == 6 || style == 7;
}

QString OverlayHelper::colorString(const QVariant& value, const QString& fallback) {
  const QColor color = value.value<QColor>();
  if (color.isValid()) {
    return QStringLiteral("#%1%2%3")
        .arg(color.red(), 2, 16, QLatin1Char('0'))
        .arg(color.green(), 2, 16, QLatin1Char('0'))
        .arg(color.blue(), 2, 16, QLatin1Char('0'))
        .toUpper();
  }
  const QString text = value.toString().trimmed();
  return text.isEmpty() ? fallback : text;
}

QString OverlayHelper::copiedOverlayName(const QString& name, int type, const QStringList& existing) {
  const char* word = type == 2 ? "video" : type == 3 ? "text" : "image";
  const char* key = type == 2   ? "video_overlay_copy_%1%2"
                    : type == 3 ? "text_overlay_copy_%1%2"
                                : "image_overlay_copy_%1%2";
  CrvTranslator* tr = CrvTranslator::GetInstance();
  QString base = name.trimmed();
  if (base.isEmpty()) base = tr ? tr->Str(QString::fromLatin1(word)) : QString::fromLatin1(word);
  const QString pattern = tr ? tr->Str(QString::fromLatin1(key)) : QString::fromLatin1(key);
  // Substituted by hand: a name holding "%2" must stay as it is.
  auto fill = [&pattern](const QString& a, const QString& b) {
    QString out;
    for (int i = 0; i < pattern.size(); ++i) {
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
  const QString stem = fill(base, QString());
  int highest = 0;
  for (const QString& other : existing) {
    if (other == stem) {
      highest = std::max(highest, 1);
    } else if (other.startsWith(stem + QLatin1Char(' '))) {
      bool ok = false;
      const int n = other.mid(stem.size() + 1).toInt(&ok, 10);
      if (ok && n > 0) highest = std::max(highest, n);
    }
  }
  const QString suffix = highest == 0 ? QString() : QStringLiteral(" %1").arg(highest + 1);
  return fill(base, suffix).left(50);
}

QSize OverlayHelper::imagePixelSize(const QString& path) {
  QImageReader reader(localFilePath(path));
  const QSize size = reader.size();
  return size.isValid() ? size : QSize(-1, -1);
}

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

QSize OverlayHelper::videoPixelSize(const QString& path) {
  OhVideoProbe probe(path);
  const AVStream* s = probe.video();
  if (!s || s->codecpar->width <= 0 || s->codecpar->height <= 0) return QSize(-1, -1);
  return QSize(s->codecpar->width, s->codecpar->height);
}

double OverlayHelper::videoFrameRate(const QString& path) {
  OhVideoProbe probe(path);
  const AVStream* s = probe.video();
  if (!s) return std::numeric_limits<double>::quiet_NaN();
  AVRational rate = s->avg_frame_rate.num > 0 ? s->avg_frame_rate : s->r_frame_rate;
  if (rate.num <= 0 || rate.den <= 0) return std::numeric_limits<double>::quiet_NaN();
  return av_q2d(rate);
}

bool OverlayHelper::videoDecodable(const QString& path) {
  OhVideoProbe probe(path);
  const AVStream* s = probe.video();
  if (!s) return false;
  const AVCodec* codec = avcodec_find_decoder(s->codecpar->codec_id);
  if (!codec) return false;
  AVCodecContext* ctx = avcodec_alloc_context3(codec);
  bool decoded = false;
  if (ctx && avcodec_parameters_to_context(ctx, s->codecpar) >= 0 && avcodec_open2(ctx, codec, nullptr) >= 0) {
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    // A few dozen packets are enough to reach the first picture of any
    // stream the engine can play.
    for (int n = 0; n < 64 && !decoded && av_read_frame(probe.format, packet) >= 0; ++n) {
      if (packet->stream_index == probe.stream && avcodec_send_packet(ctx, packet) >= 0) {
        decoded = avcodec_receive_frame(ctx, frame) >= 0;
      }
      av_packet_unref(packet);
    }
    if (!decoded && avcodec_send_packet(ctx, nullptr) >= 0) decoded = avcodec_receive_frame(ctx, frame) >= 0;
    av_frame_free(&frame);
    av_packet_free(&packet);
  }
  avcodec_free_context(&ctx);
  return decoded;
}

QString OverlayHelper::mediaFolder() { return PathHelper::GetVirtualCameraDocumentPath(); }

bool OverlayHelper::isInsideFolder(const QString& path, const QString& folder) {
  if (path.isEmpty() || folder.isEmpty()) return false;
  const QString root = QFileInfo(folder).canonicalFilePath();
  const QString file = QFileInfo(localFilePath(path)).canonicalFilePath();
  if (root.isEmpty() || file.isEmpty()) return false;
  return file.startsWith(root + QLatin1Char('/'));
}

}  // namespace Rureva
