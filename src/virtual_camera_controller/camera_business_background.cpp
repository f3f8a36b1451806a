/*
 * Keeps the list of virtual camera backgrounds, built-in and user-chosen, as rows of a Qt item
 * model. A chosen file is checked for type, size and resolution, given a thumbnail and a free id,
 * copied for the camera when one is present, and then listed by its original path in a JSON file
 * that the next start reads back. The bits of id_mask_ record which ids are taken, while copies_
 * and chosen_paths_ tie an id to its copy and to its original file, so these three must change
 * together with the rows. Selection and pause are flags on the rows, with select_index_ holding
 * the selected id.
 */
#include "virtual_camera_controller/camera_business_background.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDateTime>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QSaveFile>
#include <QtCore/QTimer>
#include <QtCore/QUrl>
#include <QtGui/QImageReader>
#include <QtGui/QImageWriter>
#include <QtGui/QTransform>

#include <cmath>
#include <cstdio>
#include <cstring>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libavutil/display.h>
#include <libavutil/error.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

#include "llog/llog.h"
#include "utilities/helper/helper.h"
#include "utilities/helper/path_helper.h"
#include "utilities/shell_hooks.h"
#include "utilities/helper/save_file.h"

namespace Rureva {

namespace {

// Counted in units of 1,000,000 bytes, as GenerateThumbnails divides the size. A file of exactly
// 21,000,000 bytes still passes, because only a larger one is refused.
constexpr double kMaxTemplateFileMb = 21.0;

// Both sides must exceed their limit within one of the two pairs, one for landscape and one for
// portrait. 1920x1088 and 1080x1920 therefore pass, while 2560x1440 is refused by the first pair.
bool TemplateAboveResolutionLimit(int width, int height) {
  return (width > 1920 && height > 1088) || (width > 1080 && height > 1920);
}

std::string TemplateFfmpegError(int code) {
  char text[256] = {0};
  av_strerror(code, text, sizeof(text));
  return text;
}

// The clockwise turn in degrees (0 up to 360, as the "rotate" tag gives it)
// of a video stream's display matrix; empty without a matrix or a turn.
std::string TemplateDisplayMatrixTurn(const AVStream* stream) {
  size_t size = 0;
  const uint8_t* data = av_stream_get_side_data(stream, AV_PKT_DATA_DISPLAYMATRIX, &size);
  // The matrix is nine 32-bit integers, 36 bytes. Shorter side data would make the copy below read
  // past its end.
  if (data == nullptr || size < 9 * sizeof(int32_t)) return std::string();
  int32_t matrix[9];
  std::memcpy(matrix, data, sizeof(matrix));
  // The matrix turns counter-clockwise.
  double turn = -av_display_rotation_get(matrix);
  // FFmpeg returns NaN for a matrix that cannot be inverted, and NaN would pass through the
  // comparisons below into the text.
  if (std::isnan(turn)) return std::string();
  // Rounding to two decimals first keeps floating-point noise out of the text. fmod keeps the
  // sign, so a quarter turn of -90 stays -90 here and becomes 270 on the next line.
  turn = std::fmod(std::round(turn * 100.0) / 100.0, 360.0);
  if (turn < 0) turn += 360.0;
  if (turn == 0.0) return std::string();
  return QString::number(turn).toStdString();
}

// Reads a JSON list file; an absent or unparsable file reads as empty.
QJsonArray ReadTemplateList(const QString& path, bool* readable) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) {
    if (readable) *readable = false;
    return QJsonArray();
  }
  const QJsonDocument document = QJsonDocument::fromJson(file.readAll());
  // A JSON object also counts as readable although it yields an empty array. Callers use the flag
  // to tell a list that is empty from one that could not be opened or parsed.
  if (readable) *readable = document.isArray() || document.isObject();
  return document.array();
}

// QSaveFile collects the content in a temporary file, so the previous list stays in place until
// the commit, and a failed write does not leave it cut short.
bool WriteTemplateList(const QString& path, const QJsonArray& array) {
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly)) return false;
  file.write(QJsonDocument(array).toJson(QJsonDocument::Indented));
  return CommitSaveFile(file);
}

// The first video frame as 8-bit BGR.
cv::Mat TemplateFrameToBgr(const AVFrame* frame) {
  if (frame == nullptr || frame->width <= 0 || frame->height <= 0 || frame->format < 0) return cv::Mat();
  // Source and target sizes are equal, so this only converts the pixel format. The context belongs
  // to this call and has to be freed before returning.
  SwsContext* sws = sws_getContext(frame->width, frame->height, static_cast<AVPixelFormat>(frame->format),
                                   frame->width, frame->height, AV_PIX_FMT_BGR24, SWS_BILINEAR, nullptr, nullptr,
                                   nullptr);
  if (sws == nullptr) return cv::Mat();
  cv::Mat bgr(frame->height, frame->width, CV_8UC3);
  // Packed BGR uses a single plane, so the other three entries stay null. The stride comes from
  // the matrix itself: a frame 1280 pixels wide has 3840 bytes per row.
  uint8_t* planes[4] = {bgr.data, nullptr, nullptr, nullptr};
  int strides[4] = {static_cast<int>(bgr.step), 0, 0, 0};
  sws_scale(sws, frame->data, frame->linesize, 0, frame->height, planes, strides);
  sws_freeContext(sws);
  return bgr;
}

}  // namespace

BackgroundTemplateManager::BackgroundTemplateManager(QObject* parent) : QStandardItemModel(parent) {
  // While loading_ is set, AddItem does not write to the custom list, so restoring the templates
  // does not rewrite the file they are read from.
  loading_ = true;
  InitItem();
  custom_list_path_ = PathHelper::GetAppLocationDataLocation() + "/custom_camera.json";
  id_mask_ = 0;
  // The built-in rows come before the custom ones and take ids 0 to 14. At a first load the user's
  // templates therefore get ids from 15 upwards.
  for (int id = 0; id <= 12; ++id) InitImage(id);
  InitVideo(13);
  InitVideo(14);
  LoadCustomJsonFile();
  loading_ = false;
  // If the resource folder is absent at start, a timer looks for it once a second. When it
  // appears, the timer stops and the row paths are refreshed. The model is the timer's parent, so
  // the timer cannot outlive the members its handler uses.
  if (!QFileInfo::exists(GetDefaultTemplatePath())) {
    resource_wait_timer_ = new QTimer(this);
    resource_wait_timer_->setInterval(1000);
    connect(resource_wait_timer_, &QTimer::timeout, this, [this] {
      if (!QFileInfo::exists(GetDefaultTemplatePath())) return;
      resource_wait_timer_->stop();
      UpdateImageSource();
    });
    resource_wait_timer_->start();
  }
}

void BackgroundTemplateManager::InitItem() {
  role_names_[BackgroundIdRole] = "backgroundId";
  role_names_[BackgroundModelTypeRole] = "backgroundModelType";
  role_names_[BackgroundModelVideoRole] = "backgroundModelVideo";
  role_names_[BackgroundLocalSourceRole] = "backgroundlocalSource";
  role_names_[BackgroundSelectRole] = "backgroundSelect";
  role_names_[BackgroundSourceRole] = "backgroundSource";
  role_names_[BackgroundPauseRole] = "backgroundPause";
}

// No separator is added before the two dots, so the directory has to end with a slash for this
// path to resolve.
QString BackgroundTemplateManager::GetDefaultTemplatePath() { return ShellHooks::VirtualCameraExecDir() + "../Resources"; }

QString BackgroundTemplateManager::GetDefaultTemplateThumbnailPath() {
  return QCoreApplication::applicationDirPath() + "/../Resources";
}

QString BackgroundTemplateManager::ThumbnailFolder() {
  return PathHelper::GetDocumentsLocation() + "/Corvana/Rozeza-devared/Thumbnail/";
}

void BackgroundTemplateManager::InitImage(int id) { InitBuiltIn(id, false); }

void BackgroundTemplateManager::InitVideo(int id) { InitBuiltIn(id, true); }

// A built-in background: default<id>.jpg or .mp4 with its thumbnail
// default_thumbnail<id>.jpg.
void BackgroundTemplateManager::InitBuiltIn(int id, bool video) {
  auto* item = new QStandardItem();
  item->setData(id, BackgroundIdRole);
  item->setData(video ? QStringLiteral("video") : QStringLiteral("image"), BackgroundModelTypeRole);
  item->setData(video, BackgroundModelVideoRole);
  item->setData(GetDefaultTemplatePath() + "/background/default" + QString::number(id) + (video ? ".mp4" : ".jpg"),
                BackgroundLocalSourceRole);
  item->setData(false, BackgroundSelectRole);
  item->setData(QUrl::fromLocalFile(GetDefaultTemplateThumbnailPath() + "/background/default_thumbnail" +
                                    QString::number(id) + ".jpg"),
                BackgroundSourceRole);
  item->setData(false, BackgroundPauseRole);
  appendRow(item);
  // The cast makes the shift 64 bits wide. With a plain int, an id of 32 or more would be
  // undefined behaviour.
  id_mask_ |= (uint64_t(1) << id);
}

// Rebuilds the paths of the built-in rows from their ids rather than their row numbers, because
// the two no longer agree once a row has been deleted.
void BackgroundTemplateManager::UpdateImageSource() {
  LLOGI << "update image source ";
  for (int row = 0; row < kBuiltinTemplates && row < rowCount(); ++row) {
    QStandardItem* it = item(row);
    // Once a built-in template is deleted, a template of the user's own
    // can sit among the first rows under a freed built-in id: its paths
    // are the user's, not the built-in file's.
    if (it->data(BackgroundModelTypeRole).toString() == QLatin1String("custom")) continue;
    const int id = it->data(BackgroundIdRole).toInt();
    const QString thumb = GetDefaultTemplateThumbnailPath() + "/background/default_thumbnail" + QString::number(id) +
                          ".jpg";
    if (id >= 0 && id <= 12) {
      it->setData(GetDefaultTemplatePath() + "/background/default" + QString::number(id) + ".jpg",
                  BackgroundLocalSourceRole);
      it->setData(QUrl::fromLocalFile(thumb), BackgroundSourceRole);
    } else if (id == 13 || id == 14) {
      it->setData(GetDefaultTemplatePath() + "/background/default" + QString::number(id) + ".mp4",
                  BackgroundLocalSourceRole);
      it->setData(QUrl::fromLocalFile(thumb), BackgroundSourceRole);
    }
  }
  // loading_ is false by now, so each restored template also reaches SaveCustomToJsonFile. A path
  // that is already listed often enough is not added a second time there.
  if (rowCount() == kBuiltinTemplates) LoadCustomJsonFile();
}

void BackgroundTemplateManager::LoadCustomJsonFile() {
  if (!ShellHooks::HasVirtualCamera()) return;
  bool readable = false;
  const QJsonArray array = ReadTemplateList(custom_list_path_, &readable);
  if (!readable) return;
  // Rows follow the order of the list. An entry that AddItem refuses, for example because its file
  // is gone, gets no row but keeps its place in the JSON file.
  for (const QJsonValue& value : array) {
    const QString path = value.toObject().value("path").toString();
    if (path.isEmpty()) continue;
    bool is_video = false;
    AddItem(path, is_video);
  }
}

// Row numbers start at 0, so passing -1 as except_row excludes nothing.
bool BackgroundTemplateManager::SourceInUse(const QString& path, int except_row) const {
  for (int row = 0; row < rowCount(); ++row) {
    if (row == except_row) continue;
    if (item(row)->data(BackgroundLocalSourceRole).toString() == path) return true;
  }
  return false;
}

// Only paths held by rows count as taken, not files on disk, so a leftover copy's name can be
// returned. With 17 rows and 17.jpg still shown by one of them, the result is 18.jpg. The search
// ends because there are finitely many rows.
QString BackgroundTemplateManager::FreeCopyPath(int rows, const QString& suffix) const {
  const QString folder = PathHelper::GetVirtualCameraDocumentPath() + "/";
  // The row count names the copy; after a deletion that name can belong to
  // a copy another template still shows, which must not be replaced.
  for (int n = rows;; ++n) {
    const QString candidate = QStringLiteral("%1%2.%3").arg(folder).arg(n).arg(suffix);
    if (!SourceInUse(candidate, -1)) return candidate;
  }
}

// Thumbnails are stored as URLs, so each is turned back into a local path before comparing. The
// result is the given path if a row shows it, or an empty string if none does.
QString BackgroundTemplateManager::ThumbnailInUse(const QString& path) const {
  for (int row = 0; row < rowCount(); ++row) {
    if (item(row)->data(BackgroundSourceRole).toUrl().toLocalFile() == path) return path;
  }
  return QString();
}

// For the stem "clip" this tries clip.jpg, then clip_1.jpg, clip_2.jpg and so on, so two files of
// the same name from different folders do not overwrite each other's thumbnail.
QString BackgroundTemplateManager::FreeThumbnailPath(const QString& stem) const {
  const QString base = ThumbnailFolder() + "/" + stem;
  QString candidate = base + ".jpg";
  for (int n = 1; !ThumbnailInUse(candidate).isEmpty(); ++n) candidate = base + "_" + QString::number(n) + ".jpg";
  return candidate;
}

// Returns 0 once the row is added, 1 for too high a resolution, 2 for too large a file, 3 for an
// unsupported type, and a negative value for other failures, which can be an FFmpeg error code.
// The checks come before any id is taken or row created, so a refusal leaves the model unchanged.
int BackgroundTemplateManager::AddItem(const QString& path, bool& isVideo) {
  if (rowCount() > kMaxTemplates) return -1;
  if (Helper::GetFileType(path, isVideo) != 0) return 3;
  QString thumbnail;
  const int vetted = GenerateThumbnails(path, thumbnail);
  if (vetted != 0) return vetted;
  const int id = GetBackGroundId();
  if (id == -1) {
    LLOGE << "The current number of background lists has exceeded " << kMaxTemplates
          << " not find new id save background.";
    return -1;
  }
  auto* it = new QStandardItem();
  it->setData(id, BackgroundIdRole);
  it->setData(QStringLiteral("custom"), BackgroundModelTypeRole);
  it->setData(isVideo, BackgroundModelVideoRole);
  it->setData(QDateTime::currentMSecsSinceEpoch(), BackgroundAddTimeRole);
  QString local_source = path;
  if (ShellHooks::HasVirtualCamera()) {
    const QString dest = FreeCopyPath(rowCount(), QFileInfo(path).suffix());
    LLOGI << "dest path: " << dest.toStdString();
    // Only a leftover at that name is replaced (FreeCopyPath skips names in
    // use), and in one step: on a start the copy kept from the day before
    // is copied again while the extension may be opening it for the key or
    // the replacement, and it must never find the file missing or half
    // written.
    const QString part = dest + QStringLiteral(".part");
    // QFile::copy refuses to overwrite, so a partial file left by an interrupted run would block
    // the copy.
    QFile::remove(part);
    // std::rename is used because QFile::rename fails when the target exists, whereas the POSIX
    // call replaces it in one step. The partial file sits in the same folder as the target, which
    // keeps the rename within one file system.
    if (!QFile::copy(path, part) ||
        std::rename(QFile::encodeName(part).constData(), QFile::encodeName(dest).constData()) != 0) {
      LLOGE << "cannot copy the background to " << dest.toStdString();
      QFile::remove(part);
    }
    local_source = dest;
    // Marks this file as a copy belonging to the template. DelItem removes a file from disk only
    // when it matches this entry.
    copies_[id] = dest;
  }
  it->setData(local_source, BackgroundLocalSourceRole);
  it->setData(false, BackgroundSelectRole);
  it->setData(QUrl::fromLocalFile(thumbnail), BackgroundSourceRole);
  it->setData(false, BackgroundPauseRole);
  appendRow(it);
  id_mask_ |= (uint64_t(1) << id);
  // Must be set before the save below, which counts the templates in chosen_paths_ to decide
  // whether the list needs another entry. The original path is kept, not the copy's, since that is
  // what the list stores.
  chosen_paths_[id] = path;
  if (!loading_) SaveCustomToJsonFile(rowCount() - 1, path);
  return 0;
}

// Checks the file and supplies its thumbnail, using the return codes of AddItem. A video gets its
// first decoded frame as a JPEG, an image with an orientation tag gets a turned copy, and any
// other image serves as its own thumbnail, with no new file written.
int BackgroundTemplateManager::GenerateThumbnails(const QString& path, QString& thumbnail) {
  QFileInfo info(path);
  if (path.isEmpty() || !info.exists()) {
    LLOGE << "file is not exist";
    return -1;
  }
  const double size_mb = static_cast<double>(info.size()) / 1000000.0;
  if (size_mb > kMaxTemplateFileMb) {
    LLOGI << "file size is large for 20 " << size_mb;
    return 2;
  }
  bool is_video = false;
  if (Helper::GetFileType(path, is_video) != 0) return 3;
  if (is_video) {
    std::string rotation;
    cv::Mat frame;
    const int code = Open(path, rotation, frame);
    if (code != 0) return code;
    double angle = 0.0;
    if (!rotation.empty()) {
      bool ok = false;
      // The rotation text is a clockwise turn while OpenCV takes positive angles as
      // counter-clockwise, hence the sign change: "90" becomes -90.
      const double value = QString::fromStdString(rotation).toDouble(&ok);
      // A tag that is not a number is treated as no rotation.
      angle = ok ? -value : 0.0;
    }
    cv::Mat turned;
    const cv::Point2f centre(static_cast<float>(frame.cols) / 2.0f, static_cast<float>(frame.rows) / 2.0f);
    // Turns the frame about its centre. The result keeps the frame's own dimensions, and areas the
    // turned picture does not cover are filled with black.
    cv::warpAffine(frame, turned, cv::getRotationMatrix2D(centre, angle, 1.0), frame.size(), cv::INTER_LINEAR,
                   cv::BORDER_CONSTANT, cv::Scalar());
    QDir().mkpath(ThumbnailFolder());
    if (turned.empty()) return 0;
    // QImage only wraps the matrix's memory here, so turned must stay alive until the picture is
    // written. The stride is passed because QImage would otherwise assume rows aligned to four
    // bytes.
    QImage picture(turned.data, turned.cols, turned.rows, static_cast<qsizetype>(turned.step), QImage::Format_RGB888);
    const QString target = FreeThumbnailPath(info.baseName());
    QImageWriter writer(target, "JPG");
    writer.setQuality(75);
    // The pixels are in BGR order although the image is labelled RGB, so red and blue are
    // exchanged before saving.
    if (!writer.write(picture.rgbSwapped())) {
      qWarning("Failed to save image: %s", qPrintable(writer.errorString()));
      return -1;
    }
    thumbnail = target;
    return 0;
  }
  QImageReader reader(path);
  // With automatic turning off, read() returns the pixels as stored, and RotateImage applies the
  // turn. Leaving it on would turn the picture twice.
  reader.setAutoTransform(false);
  if (!reader.canRead()) {
    LLOGW << "cannot read image: " << path.toStdString() << ", error: " << reader.errorString().toStdString();
    return -1;
  }
  const QImageIOHandler::Transformations transformation = reader.transformation();
  QImage image = reader.read();
  if (image.isNull()) {
    LLOGW << "failed to decode image: " << path.toStdString() << ", error: " << reader.errorString().toStdString();
    return -1;
  }
  if (TemplateAboveResolutionLimit(image.width(), image.height())) {
    LLOGW << "res is big";
    return 1;
  }
  if (transformation != QImageIOHandler::TransformationNone) {
    thumbnail = RotateImage(image, path, static_cast<int>(transformation));
  } else {
    thumbnail = path;
  }
  return 0;
}

// Decodes the first available frame of a video into frame and puts its clockwise turn, if it has
// one, into rotation. Returns 0 on success, 1 when the resolution is above the limit, and
// otherwise a negative value.
int BackgroundTemplateManager::Open(const QString& path, std::string& rotation, cv::Mat& frame) {
  if (path.isEmpty()) {
    LLOGE << "url error";
    return -1;
  }
  AVFrame* decoded = av_frame_alloc();
  AVFormatContext* format = avformat_alloc_context();
  AVCodecContext* codec = nullptr;
  AVPacket* packet = av_packet_alloc();
  int result = 0;
  // The user's file is read through the file protocol only: a crafted
  // container cannot make the demuxer open other protocols or URLs.
  AVDictionary* open_options = nullptr;
  av_dict_set(&open_options, "protocol_whitelist", "file", 0);
  // The explicit prefix keeps a colon in the file name from being read as a protocol, and the
  // absolute path makes the result independent of the working directory.
  const std::string url = "file:" + QFileInfo(path).absoluteFilePath().toStdString();
  LLOGI << "-----start open";
  // On failure FFmpeg frees the context itself and sets the pointer to null, so the common cleanup
  // below can still run.
  int code = avformat_open_input(&format, url.c_str(), nullptr, &open_options);
  av_dict_free(&open_options);
  LLOGI << "-----finish open";
  // The block runs once. It is a loop only so that break can leave it from any step and reach the
  // cleanup that all outcomes share.
  do {
    if (code < 0) {
      LLOGE << "ffmpeg error info : " << TemplateFfmpegError(code);
      result = code;
      break;
    }
    LLOGI << "start stream_info";
    code = avformat_find_stream_info(format, nullptr);
    LLOGI << "finish stream_info";
    if (code < 0) {
      LLOGE << "ffmpeg error info : " << TemplateFfmpegError(code);
      result = code;
      break;
    }
    int stream_index = -1;
    for (unsigned i = 0; i < format->nb_streams; ++i) {
      AVStream* stream = format->streams[i];
      if (stream->codecpar->codec_type != AVMEDIA_TYPE_VIDEO) continue;
      // The "rotate" tag takes precedence, and the display matrix is consulted only when that tag
      // is absent.
      if (AVDictionaryEntry* tag = av_dict_get(stream->metadata, "rotate", nullptr, 0)) {
        rotation = tag->value;
        LLOGI << "Rotation angle: " << rotation;
      } else if (const std::string turn = TemplateDisplayMatrixTurn(stream); !turn.empty()) {
        // Newer files keep the turn as the stream's display matrix only.
        rotation = turn;
        LLOGI << "Rotation angle: " << rotation;
      }
      // The loop does not stop at the first match, so with several video streams the last one is
      // decoded.
      stream_index = static_cast<int>(i);
    }
    if (stream_index < 0) {
      LLOGE << "failed to get video stream";
      result = -1;
      break;
    }
    const AVCodecParameters* par = format->streams[stream_index]->codecpar;
    // The size comes from the stream parameters, so a clip that is too large is refused before a
    // decoder is opened for it.
    if (TemplateAboveResolutionLimit(par->width, par->height)) {
      LLOGW << "res is big";
      result = 1;
      break;
    }
    const AVCodec* decoder = avcodec_find_decoder(par->codec_id);
    if (decoder == nullptr) {
      LLOGE << "failed to find decoder";
      result = -1;
      break;
    }
    codec = avcodec_alloc_context3(decoder);
    if (codec == nullptr) {
      LLOGE << "failed to create decode context";
      result = -1;
      break;
    }
    code = avcodec_parameters_to_context(codec, par);
    if (code < 0) {
      LLOGE << "ffmpeg error info : " << TemplateFfmpegError(code);
      result = code;
      break;
    }
    AVDictionary* codec_options = nullptr;
    av_dict_set(&codec_options, "threads", "auto", 0);
    av_dict_set(&codec_options, "refcounted_frames", "1", 0);
    code = avcodec_open2(codec, decoder, &codec_options);
    av_dict_free(&codec_options);
    if (code < 0) {
      LLOGE << "ffmpeg error info : " << TemplateFfmpegError(code);
      result = code;
      break;
    }
    bool got_frame = false;
    while (true) {
      code = av_read_frame(format, packet);
      if (code < 0) {
        LLOGE << "ffmpeg error info : " << TemplateFfmpegError(code);
        break;
      }
      if (packet->data == nullptr) {
        LLOGE << "pkt.data error : ";
        break;
      }
      // av_read_frame returns packets of all streams, audio included. Each one skipped has to be
      // unreferenced before the packet is reused.
      if (packet->stream_index != stream_index) {
        av_packet_unref(packet);
        continue;
      }
      code = avcodec_send_packet(codec, packet);
      if (code < 0) {
        LLOGE << "ffmpeg error info : " << TemplateFfmpegError(code);
        av_packet_unref(packet);
        break;
      }
      code = avcodec_receive_frame(codec, decoded);
      // EAGAIN is not a failure: the decoder needs more input before it can give a frame, as
      // happens with reordered frames, so the next packet is read.
      if (code == AVERROR(EAGAIN)) {
        av_packet_unref(packet);
        continue;
      }
      if (code < 0) {
        LLOGE << "recvive error";
        break;
      }
      LLOGI << "recvive sucess";
      got_frame = true;
      break;
    }
    if (!got_frame) {
      // A short clip can hold its only frame in the decoder: drain it.
      avcodec_send_packet(codec, nullptr);
      got_frame = avcodec_receive_frame(codec, decoded) == 0;
    }
    cv::Mat bgr = got_frame ? TemplateFrameToBgr(decoded) : cv::Mat();
    if (bgr.empty()) {
      LLOGE << "frame_error";
      result = -1;
      break;
    }
    bgr.copyTo(frame);
    result = 0;
  } while (false);
  // These functions accept pointers that are still null, so the cleanup works whichever step was
  // left early.
  av_packet_free(&packet);
  avcodec_free_context(&codec);
  avformat_close_input(&format);
  av_frame_free(&decoded);
  return result;
}

// Turns the caller's image in place and saves it as a thumbnail, returning the path. A quarter
// turn swaps width and height, so a 1600x900 picture tagged with 90 degrees becomes 900x1600.
QString BackgroundTemplateManager::RotateImage(QImage& image, const QString& path, int transformation) {
  int degrees = 0;
  if (transformation == QImageIOHandler::TransformationRotate180) degrees = 180;
  if (transformation == QImageIOHandler::TransformationRotate90) degrees = 90;
  if (transformation == QImageIOHandler::TransformationRotate270) degrees = 270;
  if (degrees != 0) image = image.transformed(QTransform().rotate(degrees), Qt::FastTransformation);
  QDir().mkpath(ThumbnailFolder());
  // completeBaseName drops only the last suffix, so "a.b.png" gives the stem "a.b".
  const QString target = FreeThumbnailPath(QFileInfo(path).completeBaseName());
  image.save(target);
  return target;
}

// Returns the lowest id whose bit is clear, or -1 when all are taken. With bits 0 to 14 set it
// gives 15, but once id 3 has been deleted it gives 3, so a user's template can carry a built-in
// id.
int BackgroundTemplateManager::GetBackGroundId() const {
  for (int n = 0; n < kMaxTemplates; ++n) {
    if ((id_mask_ & (uint64_t(1) << n)) == 0) return n;
  }
  return -1;
}

// Appends the path only when the list names it fewer times than there are templates using it. A
// file chosen twice but listed once gives 1 against 2 and is added; with two entries nothing is
// written.
void BackgroundTemplateManager::SaveCustomToJsonFile(int /*row*/, const QString& path) {
  if (!QFile::exists(custom_list_path_) && !WriteTemplateList(custom_list_path_, QJsonArray())) return;
  // A list that cannot be read is left as it is: rewriting it would lose
  // every template it names. Unparsable content reads as an empty list.
  if (!QFile(custom_list_path_).open(QIODevice::ReadOnly)) return;
  QJsonArray array = ReadTemplateList(custom_list_path_, nullptr);
  // The list is kept by content: an element that is not restored (its file
  // gone, or the list not read at start) keeps its place and is never
  // replaced by another template's path. A file chosen for several
  // templates is listed once for each of them.
  int listed = 0;
  for (const QJsonValue& value : array) {
    if (value.toObject().value("path").toString() == path) ++listed;
  }
  int templates = 0;
  for (const QString& chosen : chosen_paths_) templates += chosen == path ? 1 : 0;
  if (listed >= templates) return;
  QJsonObject o;
  o["path"] = path;
  array.append(o);
  WriteTemplateList(custom_list_path_, array);
}

// Removes the row and all that is recorded for its id, so the id can be given out again. The
// source and chosen path are read first, because removeRow destroys the item.
void BackgroundTemplateManager::DelItem(int id) {
  for (int row = 0; row < rowCount(); ++row) {
    QStandardItem* it = item(row);
    if (it->data(BackgroundIdRole).toInt() != id) continue;
    const QString source = it->data(BackgroundLocalSourceRole).toString();
    LLOGI << "source: " << source.toStdString();
    // Only a copy made by AddItem is deleted from disk. Built-in rows have no entry in copies_, so
    // the lookup gives an empty string that does not match their source, and the user's original
    // file is not touched.
    if (ShellHooks::HasVirtualCamera() && copies_.value(id) == source && QFile::exists(source)) QFile::remove(source);
    const QString chosen = chosen_paths_.value(id);
    removeRow(row);
    // The range check keeps the shift valid, since shifting a 64-bit value by a negative amount or
    // by 64 and more is undefined.
    if (id >= 0 && id < 64) id_mask_ &= ~(uint64_t(1) << id);
    copies_.remove(id);
    chosen_paths_.remove(id);
    bool readable = false;
    QJsonArray array = ReadTemplateList(custom_list_path_, &readable);
    if (!readable) return;
    // A built-in row has no chosen path and leaves the list alone. For a user's file only the
    // first matching entry goes, so one listed for two templates stays listed for the other.
    if (!chosen.isEmpty()) {
      for (int k = 0; k < array.size(); ++k) {
        if (array.at(k).toObject().value("path").toString() == chosen) {
          array.removeAt(k);
          break;
        }
      }
      if (!WriteTemplateList(custom_list_path_, array)) return;
    }
    break;
  }
  if (id == select_index_) select_index_ = -1;
}

// Writes the select flag of every row in one pass, so choosing an id also deselects the previous
// one. The pause flag is cleared too, which means that choosing a paused background again resumes
// it.
void BackgroundTemplateManager::SetCurItem(int id) {
  for (int row = 0; row < rowCount(); ++row) {
    QStandardItem* it = item(row);
    const bool match = it->data(BackgroundIdRole).toInt() == id;
    it->setData(match, BackgroundSelectRole);
    it->setData(false, BackgroundPauseRole);
    if (match) {
      select_index_ = id;
      select_source_ = it->data(BackgroundLocalSourceRole).toString();
    }
  }
}

void BackgroundTemplateManager::CancelCurItem(int id) {
  for (int row = 0; row < rowCount(); ++row) {
    QStandardItem* it = item(row);
    if (it->data(BackgroundIdRole).toInt() == id) it->setData(false, BackgroundSelectRole);
  }
  select_index_ = -1;
}

// Clears both flags on all rows, whereas CancelCurItem touches only the select flag of the given
// id.
void BackgroundTemplateManager::NoUseFun() {
  for (int row = 0; row < rowCount(); ++row) {
    item(row)->setData(false, BackgroundSelectRole);
    item(row)->setData(false, BackgroundPauseRole);
  }
  select_index_ = -1;
}

// Acts on the row held in select_index_ and leaves it selected. When nothing is selected the index
// is -1, which matches no row because ids start at 0.
void BackgroundTemplateManager::PauseCurItem() {
  for (int row = 0; row < rowCount(); ++row) {
    if (item(row)->data(BackgroundIdRole).toInt() == select_index_) item(row)->setData(true, BackgroundPauseRole);
  }
}

// For a user's template this is "custom" even when it is a video; the separate video role tells
// the two apart. The result is empty when nothing is selected.
QString BackgroundTemplateManager::GetSelectModelType() const {
  for (int row = 0; row < rowCount(); ++row) {
    if (item(row)->data(BackgroundIdRole).toInt() == select_index_) {
      return item(row)->data(BackgroundModelTypeRole).toString();
    }
  }
  return QString();
}

// Goes by row position and not by id: a new template may reuse a low id, but it is always appended
// last. With an empty model both outputs are left untouched.
bool BackgroundTemplateManager::GetLastBackBackgroundId(int& id, QString& source) const {
  if (rowCount() == 0) return false;
  const QStandardItem* last = item(rowCount() - 1);
  id = last->data(BackgroundIdRole).toInt();
  source = last->data(BackgroundLocalSourceRole).toString();
  LLOGI << "BackBackground Last added item's ID:" << id << "LocalSource: " << source.toStdString();
  return true;
}

int BackgroundTemplateManager::GetCount() const {
  int count = 0;
  for (int row = 0; row < rowCount(); ++row) count += item(row)->data(BackgroundIdRole).toInt() >= 0 ? 1 : 0;
  return count;
}

// Orders rows by the time they were added. Built-in rows carry no such time and read as 0, so they
// sort before the user's templates in ascending order.
bool BackgroundTemplateProxyModel::lessThan(const QModelIndex& left, const QModelIndex& right) const {
  const qint64 l = left.model() ? left.data(BackgroundAddTimeRole).toLongLong() : 0;
  const qint64 r = right.model() ? right.data(BackgroundAddTimeRole).toLongLong() : 0;
  return l < r;
}

}  // namespace Rureva
