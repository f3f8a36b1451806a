#include "sim/sim_video.h"

#include <linux/videodev2.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/objdetect.hpp>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
}

#include "libyuv/convert_from_argb.h"

namespace sim {
namespace {

constexpr int kSceneWidth = 2048;
constexpr int kSceneHeight = 1024;
constexpr int kMarkerBits = 32;
constexpr int kMarkerBlock = 16;

// The room around the camera as an equirectangular picture (2048 pixels for
// the full turn, 1024 from zenith to nadir): a colour wash, a grid every 64
// pixels and a few solid shapes, so that pan, tilt and zoom move visible
// structure.
const cv::Mat& SimVideoScene() {
  static const cv::Mat scene = [] {
    cv::Mat m(kSceneHeight, kSceneWidth, CV_8UC4);
    for (int y = 0; y < kSceneHeight; ++y) {
      auto* row = m.ptr<cv::Vec4b>(y);
      for (int x = 0; x < kSceneWidth; ++x) {
        row[x] = cv::Vec4b(uint8_t(60 + (x * 140) / kSceneWidth), uint8_t(60 + (y * 140) / kSceneHeight),
                           uint8_t(200 - (x * 120) / kSceneWidth), 255);
      }
    }
    for (int x = 0; x < kSceneWidth; x += 64) cv::line(m, {x, 0}, {x, kSceneHeight - 1}, {40, 40, 40, 255}, 2);
    for (int y = 0; y < kSceneHeight; y += 64) cv::line(m, {0, y}, {kSceneWidth - 1, y}, {40, 40, 40, 255}, 2);
    const cv::Scalar colours[] = {{0, 0, 220, 255}, {0, 200, 0, 255}, {220, 0, 0, 255}, {0, 220, 220, 255}};
    for (int i = 0; i < 16; ++i) {
      const cv::Point c(64 + i * 128, kSceneHeight / 2 + int(200 * std::sin(i * 0.9)));
      if (i % 2) {
        cv::circle(m, c, 40, colours[i % 4], cv::FILLED);
      } else {
        cv::rectangle(m, cv::Rect(c.x - 36, c.y - 36, 72, 72), colours[i % 4], cv::FILLED);
      }
    }
    return m;
  }();
  return scene;
}

}  // namespace

Pose PoseOf(const SimCamera& camera) {
  Pose pose;
  int32_t pan = 0, tilt = 0;
  camera.GimbalPosition(pan, tilt);
  pose.pan_deg = pan / 10.0;
  pose.tilt_deg = tilt / 10.0;
  // The zoom control runs from 100 (widest) up; 100 is one time.
  const std::vector<uint8_t> zoom = camera.ControlBytes(Unit::kTerminal, 0x0B);
  if (zoom.size() >= 2) pose.zoom = std::max(1.0, (zoom[0] | (zoom[1] << 8)) / 100.0);
  return pose;
}

std::vector<SimFrameSize> VeyraCaptureFormats() {
  const std::vector<std::pair<uint32_t, uint32_t>> high = {{1, 60}, {1, 50}, {1, 30}, {1, 25}, {1, 24}};
  const std::vector<std::pair<uint32_t, uint32_t>> normal = {{1, 30}, {1, 25}, {1, 24}};
  const uint32_t mjpg = v4l2_fourcc('M', 'J', 'P', 'G');
  const uint32_t yuyv = v4l2_fourcc('Y', 'U', 'Y', 'V');
  return {
      {mjpg, 3840, 2160, normal}, {mjpg, 1920, 1080, high}, {mjpg, 1280, 720, high},
      {mjpg, 640, 360, normal},   {mjpg, 2176, 3840, normal}, {mjpg, 1088, 1920, high},
      {mjpg, 736, 1280, high},    {yuyv, 1280, 720, normal}, {yuyv, 640, 360, normal},
  };
}

namespace {

// Where each pixel of a pinhole camera at `pose` looks into the scene, an
// equirectangular picture of the room (pan -180..180 across, tilt 90..-90
// down). The lens sees kSimFovDeg along the frame's longer side at zoom 1.
// The tables are worked out on a quarter grid and enlarged: they vary slowly,
// and the camera renders every frame while the gimbal moves.
constexpr double kSimFovDeg = 67.3;

void SceneMaps(const Pose& pose, int width, int height, cv::Mat& map_x, cv::Mat& map_y) {
  const double zoom = std::max(1.0, pose.zoom);
  const double f = (std::max(width, height) / 2.0) / std::tan(kSimFovDeg * CV_PI / 360.0) * zoom;
  const double pan = pose.pan_deg * CV_PI / 180.0, tilt = pose.tilt_deg * CV_PI / 180.0;
  const double cp = std::cos(pan), sp = std::sin(pan), ct = std::cos(tilt), st = std::sin(tilt);
  const int gw = width / 4 + 2, gh = height / 4 + 2;
  cv::Mat gx(gh, gw, CV_32F), gy(gh, gw, CV_32F);
  for (int j = 0; j < gh; ++j) {
    for (int i = 0; i < gw; ++i) {
      // Camera ray (x right, y down, z forward), tilted up by `tilt` about x,
      // then turned right by `pan` about y.
      const double x = (i * 4.0 - width / 2.0) / f, y = (j * 4.0 - height / 2.0) / f, z = 1.0;
      const double y1 = ct * y - st * z, z1 = st * y + ct * z;
      const double x2 = cp * x + sp * z1, z2 = -sp * x + cp * z1;
      const double lon = std::atan2(x2, z2) * 180.0 / CV_PI;
      const double lat = -std::atan2(y1, std::sqrt(x2 * x2 + z2 * z2)) * 180.0 / CV_PI;
      gx.at<float>(j, i) = float((lon + 180.0) / 360.0 * kSceneWidth);
      gy.at<float>(j, i) = float((90.0 - lat) / 180.0 * kSceneHeight);
    }
  }
  // Enlarge by 4 with the grid points landing on pixels 0, 4, 8, ...
  const cv::Mat to_grid = (cv::Mat_<double>(2, 3) << 0.25, 0, 0, 0, 0.25, 0);
  cv::warpAffine(gx, map_x, to_grid, cv::Size(width, height), cv::INTER_LINEAR | cv::WARP_INVERSE_MAP,
                 cv::BORDER_REPLICATE);
  cv::warpAffine(gy, map_y, to_grid, cv::Size(width, height), cv::INTER_LINEAR | cv::WARP_INVERSE_MAP,
                 cv::BORDER_REPLICATE);
  // The grid's longitudes jump by a full turn where the view crosses the
  // back of the room; the enlarged tables must not blend across that jump.
  for (int j = 0; j < height; ++j) {
    float* mx = map_x.ptr<float>(j);
    const float* g = gx.ptr<float>(std::min(gh - 1, j / 4));
    for (int i = 0; i < width; ++i) {
      const float near = g[std::min(gw - 1, i / 4)];
      if (std::abs(mx[i] - near) > kSceneWidth / 4) mx[i] = near;
    }
  }
}

}  // namespace

namespace {

// The room seen from `pose` at width x height, without the frame marker. A
// camera that holds still renders it once; frames copy it.
cv::Mat RoomPicture(const Pose& pose, int width, int height) {
  struct Cached {
    double pan = 1e9, tilt = 1e9, zoom = 0;
    int width = 0, height = 0;
    cv::Mat picture;
  };
  static std::mutex cache_mutex;
  static Cached cache;
  {
    std::lock_guard<std::mutex> lock(cache_mutex);
    if (cache.pan == pose.pan_deg && cache.tilt == pose.tilt_deg && cache.zoom == pose.zoom &&
        cache.width == width && cache.height == height) {
      return cache.picture;
    }
  }
  // The room holds under 6 pixels per degree: 1080p and larger frames are
  // rendered at half size and enlarged, which keeps 60 frames a second
  // within reach; smaller ones keep their full sharpness.
  const int step = width >= 1920 || height >= 1920 ? 2 : 1;
  const int rw = width / step, rh = height / step;
  // Fixed-point tables remap about twice as fast.
  cv::Mat map_x, map_y, map_xy, map_frac, picture;
  SceneMaps(pose, rw, rh, map_x, map_y);
  cv::convertMaps(map_x, map_y, map_xy, map_frac, CV_16SC2);
  const cv::Mat& scene = SimVideoScene();
  if (step == 1) {
    cv::remap(scene, picture, map_xy, map_frac, cv::INTER_LINEAR, cv::BORDER_WRAP);
  } else {
    cv::Mat half;
    cv::remap(scene, half, map_xy, map_frac, cv::INTER_LINEAR, cv::BORDER_WRAP);
    cv::resize(half, picture, cv::Size(width, height), 0, 0, cv::INTER_LINEAR);
  }
  // Frames being rendered may still read the picture this one replaces.
  std::lock_guard<std::mutex> lock(cache_mutex);
  cache.picture = picture;
  cache.pan = pose.pan_deg;
  cache.tilt = pose.tilt_deg;
  cache.zoom = pose.zoom;
  cache.width = width;
  cache.height = height;
  return picture;
}

void StampMarker(cv::Mat& out, uint32_t sequence) {
  for (int bit = 0; bit < kMarkerBits && (bit + 1) * kMarkerBlock <= out.cols; ++bit) {
    const bool one = (sequence >> (kMarkerBits - 1 - bit)) & 1u;
    const uint8_t v = one ? 255 : 0;
    cv::rectangle(out, cv::Rect(bit * kMarkerBlock, 0, kMarkerBlock, std::min(kMarkerBlock, out.rows)),
                  cv::Scalar(v, v, v, 255), cv::FILLED);
  }
}

// The room's frames as JPEG with a restart marker after every row of 16x16
// blocks (4:2:0), so that rows are coded independently: the frame marker
// lies in the first row only, and a frame re-encodes that row alone and
// splices it into the rest of the picture's code, which stays the same
// while the camera holds still. The bytes equal those of encoding the whole
// stamped frame with the same restart interval.
constexpr int kJpegQuality = 85;
constexpr int kJpegRowHeight = 16;
static_assert(kMarkerBlock <= kJpegRowHeight, "the frame marker must lie in the first row of blocks");

std::vector<int> JpegParams(int width) {
  return {cv::IMWRITE_JPEG_QUALITY, kJpegQuality, cv::IMWRITE_JPEG_RST_INTERVAL,
          (width + kJpegRowHeight - 1) / kJpegRowHeight};
}

// Offset of the first entropy-coded byte (after the start-of-scan header),
// or 0 when the stream has no scan.
size_t ScanDataStart(const std::vector<uint8_t>& jpeg) {
  size_t i = 2;
  while (i + 4 <= jpeg.size() && jpeg[i] == 0xFF) {
    const uint8_t marker = jpeg[i + 1];
    const size_t length = size_t(jpeg[i + 2]) << 8 | jpeg[i + 3];
    if (marker == 0xDA) return i + 2 + length <= jpeg.size() ? i + 2 + length : 0;
    i += 2 + length;
  }
  return 0;
}

// Offset of the first marker inside the scan data (a restart or the end of
// the image); stuffed 0xFF 0x00 bytes are data.
size_t NextScanMarker(const std::vector<uint8_t>& jpeg, size_t from) {
  for (size_t i = from; i + 1 < jpeg.size(); ++i) {
    if (jpeg[i] == 0xFF && jpeg[i + 1] != 0x00) return i;
  }
  return 0;
}

struct RoomJpeg {
  cv::Mat picture;            // the room, BGRA, no marker
  std::vector<uint8_t> code;  // the picture's JPEG with restart markers
  size_t first_row = 0;       // where the first row's entropy code starts
  size_t second_row = 0;      // where it ends (the first restart marker)
};

std::shared_ptr<const RoomJpeg> RoomJpegFor(const Pose& pose, int width, int height) {
  static std::mutex cache_mutex;
  static std::shared_ptr<const RoomJpeg> cache;
  static Pose cached_pose;
  {
    std::lock_guard<std::mutex> lock(cache_mutex);
    if (cache && cached_pose.pan_deg == pose.pan_deg && cached_pose.tilt_deg == pose.tilt_deg &&
        cached_pose.zoom == pose.zoom && cache->picture.cols == width && cache->picture.rows == height) {
      return cache;
    }
  }
  auto room = std::make_shared<RoomJpeg>();
  room->picture = RoomPicture(pose, width, height);
  cv::Mat bgr;
  cv::cvtColor(room->picture, bgr, cv::COLOR_BGRA2BGR);
  if (!cv::imencode(".jpg", bgr, room->code, JpegParams(width))) return nullptr;
  room->first_row = ScanDataStart(room->code);
  room->second_row = room->first_row ? NextScanMarker(room->code, room->first_row) : 0;
  // Without a restart after the first row the picture is one row high or
  // was not coded as expected: frames are then encoded whole.
  if (!room->second_row || room->code[room->second_row + 1] != 0xD0) return nullptr;
  std::lock_guard<std::mutex> lock(cache_mutex);
  cache = room;
  cached_pose = pose;
  return cache;
}

}  // namespace

void RenderScene(const Pose& pose, int width, int height, uint32_t sequence, uint8_t* bgra,
                 size_t stride) {
  cv::Mat out(height, width, CV_8UC4, bgra, stride);
  RoomPicture(pose, width, height).copyTo(out);
  StampMarker(out, sequence);
}

bool WriteRoomPicture(const std::string& path) {
  cv::Mat bgr;
  cv::cvtColor(SimVideoScene(), bgr, cv::COLOR_BGRA2BGR);
  return cv::imwrite(path, bgr);
}

bool ReadFrameMarker(const uint8_t* luma, size_t stride, int width, int height, uint32_t* sequence) {
  if (!luma || width < kMarkerBits * kMarkerBlock || height < kMarkerBlock) return false;
  uint32_t value = 0;
  for (int bit = 0; bit < kMarkerBits; ++bit) {
    const uint8_t y = luma[size_t(kMarkerBlock / 2) * stride + size_t(bit * kMarkerBlock + kMarkerBlock / 2)];
    if (y > 60 && y < 190) return false;
    value = (value << 1) | (y >= 190 ? 1u : 0u);
  }
  *sequence = value;
  return true;
}

uint32_t FrameSizeImage(uint32_t /*fourcc*/, int width, int height) {
  return uint32_t(width) * uint32_t(height) * 2;  // YUYV exactly; an upper bound for MJPEG
}

// Owners of the decoding state of SimVideoReader.
struct SimFormatCloser {
  void operator()(AVFormatContext* c) const { avformat_close_input(&c); }
};
struct SimCodecFreer {
  void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct SimFrameFreer {
  void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct SimPacketFreer {
  void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct SimScaler {
  SwsContext* context = nullptr;
  ~SimScaler() { sws_freeContext(context); }
};

// The frames of a file's best video stream as BGR pictures, one at a time in
// the order they are shown, the frames a decoder holds back last.
class SimVideoReader {
 public:
  // False when the file has no video stream that decodes (a still picture,
  // say).
  bool Open(const std::string& path) {
    AVFormatContext* opened = nullptr;
    if (avformat_open_input(&opened, path.c_str(), nullptr, nullptr) < 0) return false;
    format_.reset(opened);
    if (avformat_find_stream_info(format_.get(), nullptr) < 0) return false;
    const AVCodec* codec = nullptr;
    stream_ = av_find_best_stream(format_.get(), AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
    if (stream_ < 0 || codec == nullptr) return false;
    decoder_.reset(avcodec_alloc_context3(codec));
    if (!decoder_ || avcodec_parameters_to_context(decoder_.get(), format_->streams[stream_]->codecpar) < 0 ||
        avcodec_open2(decoder_.get(), codec, nullptr) < 0) {
      return false;
    }
    frame_.reset(av_frame_alloc());
    packet_.reset(av_packet_alloc());
    return frame_ && packet_;
  }

  // The next frame; false at the end of the file.
  bool Next(int* width, int* height, std::vector<uint8_t>* bgr) {
    if (!decoder_ || !frame_ || !packet_) return false;
    for (;;) {
      const int got = avcodec_receive_frame(decoder_.get(), frame_.get());
      if (got >= 0) {
        const bool converted = Convert(width, height, bgr);
        av_frame_unref(frame_.get());
        if (converted) return true;
        continue;
      }
      if (got != AVERROR(EAGAIN) || draining_) return false;
      if (av_read_frame(format_.get(), packet_.get()) < 0) {
        // The frames the decoder still holds at the end of the file.
        draining_ = true;
        if (avcodec_send_packet(decoder_.get(), nullptr) < 0) return false;
        continue;
      }
      if (packet_->stream_index == stream_) avcodec_send_packet(decoder_.get(), packet_.get());
      av_packet_unref(packet_.get());
    }
  }

 private:
  bool Convert(int* width, int* height, std::vector<uint8_t>* bgr) {
    const int w = frame_->width, h = frame_->height;
    if (w <= 0 || h <= 0) return false;
    // The context is made again only when a frame's size or format changes.
    scale_.context = sws_getCachedContext(scale_.context, w, h, static_cast<AVPixelFormat>(frame_->format), w, h,
                                          AV_PIX_FMT_BGR24, SWS_BICUBIC, nullptr, nullptr, nullptr);
    if (scale_.context == nullptr) return false;
    bgr->resize(size_t(w) * size_t(h) * 3);
    uint8_t* planes[1] = {bgr->data()};
    const int strides[1] = {w * 3};
    if (sws_scale(scale_.context, frame_->data, frame_->linesize, 0, h, planes, strides) != h) return false;
    *width = w;
    *height = h;
    return true;
  }

  std::unique_ptr<AVFormatContext, SimFormatCloser> format_;
  std::unique_ptr<AVCodecContext, SimCodecFreer> decoder_;
  std::unique_ptr<AVFrame, SimFrameFreer> frame_;
  std::unique_ptr<AVPacket, SimPacketFreer> packet_;
  SimScaler scale_;
  int stream_ = -1;
  bool draining_ = false;
};

SceneVideo::SceneVideo() = default;
SceneVideo::~SceneVideo() = default;

size_t SceneVideo::KeptBytes() const {
  size_t bytes = 0;
  for (const Picture& p : frames_) bytes += p.bgr.size();
  return bytes;
}

std::shared_ptr<const SceneVideo> SceneVideo::Load(const std::string& path, std::string* error, size_t kept_bytes) {
  // Enough for a loop of several seconds without holding a whole film.
  constexpr size_t kMaxFrames = 300;
  auto video = std::shared_ptr<SceneVideo>(new SceneVideo());
  video->path_ = path;
  SimVideoReader reader;
  if (reader.Open(path)) {
    size_t bytes = 0;
    Picture picture;
    while (video->frame_count_ < kMaxFrames && reader.Next(&picture.width, &picture.height, &picture.bgr)) {
      // Frames are kept while they fit, and only counted from the first
      // that does not.
      if (video->frames_.size() == video->frame_count_ && bytes + picture.bgr.size() <= kept_bytes) {
        bytes += picture.bgr.size();
        video->frames_.push_back(std::move(picture));
        picture = Picture();
      }
      ++video->frame_count_;
    }
  }
  if (video->frame_count_ == 0) {
    const cv::Mat still = cv::imread(path, cv::IMREAD_COLOR);
    if (still.empty()) {
      if (error) *error = "no frames in " + path;
      return nullptr;
    }
    Picture picture;
    picture.width = still.cols;
    picture.height = still.rows;
    picture.bgr.assign(still.data, still.data + still.total() * 3);
    video->frames_.push_back(std::move(picture));
    video->frame_count_ = 1;
  }
  return video;
}

void TaggedBoardCorners(double xy[4][2]) {
  static const double kCorners[4][2] = {{0.21, 0.17}, {0.18, 0.83}, {0.81, 0.86}, {0.78, 0.13}};
  std::memcpy(xy, kCorners, sizeof(kCorners));
}

namespace {

// The whiteboard's tag: 7 x 7 cells, the white ring, the black square and
// the 3 x 3 code whose top row and right column are white.
cv::Mat SimTagPicture(int turns, int cell) {
  cv::Mat cells(7, 7, CV_8UC1, cv::Scalar(0));
  for (int i = 0; i < 7; ++i) {
    cells.at<uint8_t>(0, i) = cells.at<uint8_t>(6, i) = cells.at<uint8_t>(i, 0) = cells.at<uint8_t>(i, 6) = 255;
  }
  for (int i = 2; i <= 4; ++i) cells.at<uint8_t>(2, i) = cells.at<uint8_t>(i, 4) = 255;
  for (int t = 0; t < turns; ++t) cv::rotate(cells, cells, cv::ROTATE_90_COUNTERCLOCKWISE);
  cv::Mat big;
  cv::resize(cells, big, cv::Size(7 * cell, 7 * cell), 0, 0, cv::INTER_NEAREST);
  return big;
}

cv::Mat SimTaggedBoardPicture() {
  const int fw = 1920, fh = 1080, cell = 24, bw = 1600, bh = 1000;
  // The flat board: white, a tag in each corner turned so that its outward
  // black corner is the board's, some writing.
  cv::Mat board(bh, bw, CV_8UC1, cv::Scalar(235));
  const int n = 7 * cell;
  const int turns[4] = {1, 2, 3, 0};
  const cv::Point at[4] = {{0, 0}, {0, bh - n}, {bw - n, bh - n}, {bw - n, 0}};
  for (int k = 0; k < 4; ++k) {
    cv::Mat tag = SimTagPicture(turns[k], cell);
    tag.convertTo(tag, CV_8UC1, 235.0 / 255.0, 0);
    tag.copyTo(board(cv::Rect(at[k], cv::Size(n, n))));
  }
  cv::putText(board, "Sprint 14 plan", cv::Point(360, 420), cv::FONT_HERSHEY_SIMPLEX, 3.0, cv::Scalar(40), 8,
              cv::LINE_AA);
  cv::line(board, cv::Point(360, 520), cv::Point(1200, 700), cv::Scalar(60), 10, cv::LINE_AA);
  cv::circle(board, cv::Point(1150, 420), 120, cv::Scalar(50), 8, cv::LINE_AA);
  // Tag corners on the flat board, in the continuous convention (a pixel
  // covers [i, i + 1)), then the map onto the frame's corners.
  const float c = static_cast<float>(cell);
  const std::vector<cv::Point2f> flat = {{c, c}, {c, bh - c}, {bw - c, bh - c}, {bw - c, c}};
  double xy[4][2];
  TaggedBoardCorners(xy);
  std::vector<cv::Point2f> dst;
  for (auto& p : xy) dst.emplace_back(static_cast<float>(p[0] * fw), static_cast<float>(p[1] * fh));
  const cv::Mat g = cv::getPerspectiveTransform(flat, dst);
  // warpPerspective works on pixel centres: shift by half a pixel each way.
  const cv::Mat half = (cv::Mat_<double>(3, 3) << 1, 0, 0.5, 0, 1, 0.5, 0, 0, 1);
  const cv::Mat unhalf = (cv::Mat_<double>(3, 3) << 1, 0, -0.5, 0, 1, -0.5, 0, 0, 1);
  const cv::Mat hc = unhalf * g * half;
  // A room of soft vertical bands behind the board.
  cv::Mat room(fh, fw, CV_8UC1);
  for (int x = 0; x < fw; ++x) room.col(x).setTo(cv::Scalar(90 + 30 * std::sin(x / 90.0)));
  cv::Mat warped, mask;
  cv::warpPerspective(board, warped, hc, room.size(), cv::INTER_LINEAR);
  cv::warpPerspective(cv::Mat(board.size(), CV_8UC1, cv::Scalar(255)), mask, hc, room.size(), cv::INTER_LINEAR);
  cv::Mat out(fh, fw, CV_8UC1);
  for (int y = 0; y < fh; ++y) {
    for (int x = 0; x < fw; ++x) {
      const int m = mask.at<uint8_t>(y, x);
      out.at<uint8_t>(y, x) = static_cast<uint8_t>((warped.at<uint8_t>(y, x) * m + room.at<uint8_t>(y, x) * (255 - m) + 127) / 255);
    }
  }
  cv::Mat bgr;
  cv::cvtColor(out, bgr, cv::COLOR_GRAY2BGR);
  return bgr;
}

}  // namespace

std::shared_ptr<const SceneVideo> SceneVideo::Named(const std::string& name) {
  if (name != "tagged-board") return nullptr;
  static const std::shared_ptr<const SceneVideo> board = [] {
    auto video = std::shared_ptr<SceneVideo>(new SceneVideo());
    const cv::Mat still = SimTaggedBoardPicture();
    Picture picture;
    picture.width = still.cols;
    picture.height = still.rows;
    picture.bgr.assign(still.data, still.data + still.total() * 3);
    video->frames_.push_back(std::move(picture));
    video->frame_count_ = 1;
    return std::shared_ptr<const SceneVideo>(video);
  }();
  return board;
}

VideoCrop VideoCropAt(const Pose& pose, int width, int height) {
  const double zoom = std::max(1.0, pose.zoom);
  const double per_degree = std::max(width, height) / kSimFovDeg;
  VideoCrop crop;
  crop.width = std::max(1, int(std::lround(width / zoom)));
  crop.height = std::max(1, int(std::lround(height / zoom)));
  const double cx = width / 2.0 + pose.pan_deg * per_degree;
  const double cy = height / 2.0 - pose.tilt_deg * per_degree;
  crop.x = int(std::lround(cx - crop.width / 2.0));
  crop.y = int(std::lround(cy - crop.height / 2.0));
  return crop;
}

void SceneVideo::Render(uint32_t sequence, const Pose& pose, int width, int height, uint8_t* bgra,
                        size_t stride) const {
  shown_sequence_.store(sequence, std::memory_order_relaxed);
  const size_t index = sequence % frame_count_;
  if (index < frames_.size()) return RenderPicture(frames_[index], pose, width, height, bgra, stride);
  std::lock_guard<std::mutex> lock(player_mutex_);
  if (played_index_ != index) {
    // Played in order, each frame is the reader's next one; an earlier one
    // starts the reader again from the file's beginning.
    if (!player_ || player_next_ > index) {
      player_ = std::make_unique<SimVideoReader>();
      player_next_ = 0;
      if (!player_->Open(path_)) player_next_ = SIZE_MAX;
    }
    played_index_ = SIZE_MAX;
    while (player_next_ <= index) {
      if (!player_->Next(&played_.width, &played_.height, &played_.bgr)) {
        player_next_ = SIZE_MAX;
        break;
      }
      if (player_next_++ == index) played_index_ = index;
    }
  }
  if (played_index_ != index) {
    cv::Mat(height, width, CV_8UC4, bgra, stride).setTo(cv::Scalar(0, 0, 0, 255));
    return;
  }
  RenderPicture(played_, pose, width, height, bgra, stride);
}

void SceneVideo::RenderPicture(const Picture& picture, const Pose& pose, int width, int height, uint8_t* bgra,
                               size_t stride) const {
  const cv::Mat source(picture.height, picture.width, CV_8UC3, const_cast<uint8_t*>(picture.bgr.data()));
  const VideoCrop crop = VideoCropAt(pose, picture.width, picture.height);
  const cv::Rect wanted(crop.x, crop.y, crop.width, crop.height);
  cv::Mat cropped = source;
  if (wanted != cv::Rect(0, 0, picture.width, picture.height)) {
    // What lies past the frame's edges is black.
    const cv::Rect inside = wanted & cv::Rect(0, 0, picture.width, picture.height);
    if (inside == wanted) {
      cropped = source(wanted);
    } else {
      cropped = cv::Mat(crop.height, crop.width, CV_8UC3, cv::Scalar(0, 0, 0));
      if (!inside.empty()) source(inside).copyTo(cropped(inside - wanted.tl()));
    }
  }
  cv::Mat sized = cropped;
  if (cropped.cols != width || cropped.rows != height) {
    cv::resize(cropped, sized, cv::Size(width, height), 0, 0, cv::INTER_AREA);
  }
  cv::Mat out(height, width, CV_8UC4, bgra, stride);
  cv::cvtColor(sized, out, cv::COLOR_BGR2BGRA);
}

const SceneVideo::Picture* SceneVideo::PictureAtHandLocked(size_t index) const {
  if (index < frames_.size()) return &frames_[index];
  if (played_index_ == index) return &played_;
  return frames_.empty() ? nullptr : &frames_.front();
}

namespace {

constexpr char kSimFaceCascade[] = "/usr/share/opencv4/haarcascades/haarcascade_frontalface_default.xml";

// The faces in a BGR picture, in its pixels, left to right. The cascade is
// one for the process. Pictures are searched at 640 pixels across (a tenth
// of a second or so): a face a tenth of a 1280-pixel frame wide is found
// there, and not at 480.
std::vector<SceneVideo::Face> SimFindFaces(const cv::Mat& bgr) {
  static std::mutex mutex;
  static cv::CascadeClassifier cascade;
  static bool tried = false;
  std::lock_guard<std::mutex> lock(mutex);
  if (!tried) {
    tried = true;
    if (!cascade.load(kSimFaceCascade)) {
      std::fprintf(stderr, "no face cascade at %s (the opencv-data package): the camera sees nobody in its video\n",
                   kSimFaceCascade);
    }
  }
  std::vector<SceneVideo::Face> faces;
  if (cascade.empty() || bgr.empty()) return faces;
  const double scale = std::min(1.0, 640.0 / std::max(bgr.cols, bgr.rows));
  cv::Mat small, grey;
  cv::resize(bgr, small, cv::Size(), scale, scale, cv::INTER_AREA);
  cv::cvtColor(small, grey, cv::COLOR_BGR2GRAY);
  cv::equalizeHist(grey, grey);
  std::vector<cv::Rect> found;
  // Twelve neighbours: the loose default finds faces in a suit's badges.
  cascade.detectMultiScale(grey, found, 1.1, 12, 0, cv::Size(24, 24));
  std::sort(found.begin(), found.end(), [](const cv::Rect& a, const cv::Rect& b) { return a.x < b.x; });
  for (const cv::Rect& r : found) {
    faces.push_back({r.x / scale, r.y / scale, r.width / scale, r.height / scale});
  }
  return faces;
}

}  // namespace

std::vector<SceneVideo::Face> SceneVideo::FacesShown(int* frame_width, int* frame_height) const {
  const size_t index = frame_count_ ? shown_sequence_.load(std::memory_order_relaxed) % frame_count_ : 0;
  std::lock_guard<std::mutex> lock(faces_mutex_);
  const auto now = std::chrono::steady_clock::now();
  auto known = faces_.find(index);
  if (known == faces_.end() && faces_index_ != SIZE_MAX && now - faces_at_ < std::chrono::seconds(1)) {
    known = faces_.find(faces_index_);
  }
  if (known == faces_.end()) {
    cv::Mat bgr;
    {
      std::lock_guard<std::mutex> player(player_mutex_);
      if (const Picture* picture = PictureAtHandLocked(index)) {
        cv::Mat(picture->height, picture->width, CV_8UC3, const_cast<uint8_t*>(picture->bgr.data())).copyTo(bgr);
      }
    }
    known = faces_.emplace(index, SimFindFaces(bgr)).first;
    faces_index_ = index;
    faces_width_ = bgr.cols;
    faces_height_ = bgr.rows;
    faces_at_ = now;
  }
  *frame_width = faces_width_;
  *frame_height = faces_height_;
  return known->second;
}

std::vector<SeenPerson> SceneVideo::PeopleInView(const Pose& pose) const {
  int width = 0, height = 0;
  const std::vector<Face> faces = FacesShown(&width, &height);
  std::vector<SeenPerson> people;
  if (width <= 0 || height <= 0) return people;
  const VideoCrop crop = VideoCropAt(pose, width, height);
  for (const Face& f : faces) {
    const double cx = f.x + f.width / 2, cy = f.y + f.height / 2;
    if (cx < crop.x || cx >= crop.x + crop.width || cy < crop.y || cy >= crop.y + crop.height) continue;
    const double x0 = std::max<double>(f.x, crop.x), y0 = std::max<double>(f.y, crop.y);
    const double x1 = std::min<double>(f.x + f.width, crop.x + crop.width);
    const double y1 = std::min<double>(f.y + f.height, crop.y + crop.height);
    people.push_back({(x0 - crop.x) / crop.width, (y0 - crop.y) / crop.height, (x1 - x0) / crop.width,
                      (y1 - y0) / crop.height});
  }
  return people;
}

bool EncodeFrame(const Pose& pose, uint32_t fourcc, int width, int height, uint32_t sequence,
                 std::vector<uint8_t>& out, const SceneVideo* video) {
  if (width <= 0 || height <= 0) return false;
  const bool yuyv = fourcc == v4l2_fourcc('Y', 'U', 'Y', 'V');
  if (!yuyv && fourcc != v4l2_fourcc('M', 'J', 'P', 'G')) return false;
  const bool room = video == nullptr || video->FrameCount() == 0;
  if (!yuyv && room && height > kJpegRowHeight) {
    if (const auto code = RoomJpegFor(pose, width, height)) {
      thread_local cv::Mat strip;
      cv::cvtColor(code->picture.rowRange(0, kJpegRowHeight), strip, cv::COLOR_BGRA2BGR);
      StampMarker(strip, sequence);
      thread_local std::vector<uint8_t> row;
      if (!cv::imencode(".jpg", strip, row, JpegParams(width))) return false;
      const size_t row_start = ScanDataStart(row);
      const size_t row_end = row_start ? NextScanMarker(row, row_start) : 0;
      if (!row_end || row[row_end + 1] != 0xD9) return false;
      out.clear();
      out.reserve(code->code.size() + row_end - row_start);
      out.insert(out.end(), code->code.begin(), code->code.begin() + std::ptrdiff_t(code->first_row));
      out.insert(out.end(), row.begin() + std::ptrdiff_t(row_start), row.begin() + std::ptrdiff_t(row_end));
      out.insert(out.end(), code->code.begin() + std::ptrdiff_t(code->second_row), code->code.end());
      return out.size() <= FrameSizeImage(fourcc, width, height);
    }
  }
  thread_local std::vector<uint8_t> bgra;
  bgra.resize(size_t(width) * height * 4);
  if (!room) {
    video->Render(sequence, pose, width, height, bgra.data(), size_t(width) * 4);
  } else {
    RenderScene(pose, width, height, sequence, bgra.data(), size_t(width) * 4);
  }
  if (yuyv) {
    out.resize(size_t(width) * height * 2);
    return libyuv::ARGBToYUY2(bgra.data(), width * 4, out.data(), width * 2, width, height) == 0;
  }
  thread_local cv::Mat bgr;
  cv::cvtColor(cv::Mat(height, width, CV_8UC4, bgra.data()), bgr, cv::COLOR_BGRA2BGR);
  if (!cv::imencode(".jpg", bgr, out, room ? JpegParams(width) : std::vector<int>{cv::IMWRITE_JPEG_QUALITY, kJpegQuality})) return false;
  return out.size() <= FrameSizeImage(fourcc, width, height);
}

}  // namespace sim
