// Video frame utilities against FFmpeg's own command-line converter and
// OpenCV: decoded frames of every supported layout, matrix and range are
// converted by the ffmpeg program from the same bytes and compared.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

extern "C" {
#include <libavutil/frame.h>
}

#include "frame_util/frame_util.h"

namespace {

// A private folder for one test's files, removed at the end.
class FuTempDir {
 public:
  // mkdtemp fills in the X's in place, so the template has to be a writable array. The pointer it
  // returns refers to that local array, which is why the name is copied into path_. On failure
  // path_ is empty.
  FuTempDir() {
    char pattern[] = "/tmp/frame_util_test_XXXXXX";
    const char* made = mkdtemp(pattern);
    path_ = made != nullptr ? made : "";
    ::chmod(path_.c_str(), 0700);
  }
  ~FuTempDir() {
    // An empty path_ means no folder was made, so there is nothing to remove. The object owns its
    // folder: a copy going out of scope would delete the files while the other still uses them.
    if (!path_.empty()) std::system(("rm -rf '" + path_ + "'").c_str());
  }
  std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Opening for output truncates an existing file, so the cases of a test can reuse one name without
// old bytes left at the end.
void FuWrite(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// A file that cannot be opened reads as an empty vector. The callers compare the size with the
// expected byte count before they use the data.
std::vector<uint8_t> FuRead(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Zero means the shell ran the command and it succeeded; a missing ffmpeg gives a non-zero status,
// which the callers assert on. The redirection belongs to the last command in the string, so pass
// a single command.
int FuRun(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()); }

// Both sides are multiples of the block size, giving 6 x 4 whole blocks. They are also even, so a
// 4:2:0 chroma plane is exactly 48 x 32.
constexpr int kFuW = 96;
constexpr int kFuH = 64;
constexpr int kFuBlock = 16;

// A planar 4:2:0 picture whose luma and chroma are constant over each 16 x 16
// block, so that chroma interpolation cannot differ between converters away
// from the block edges.
struct FuYuv {
  // Planes without row padding: 6144 luma bytes and 1536 bytes each for u and v.
  std::vector<uint8_t> y, u, v;
};

// The same seed and range give the same picture in a given build. Limited range draws luma from 16
// to 235 and full range from 0 to 255.
FuYuv FuBlockPicture(unsigned seed, bool full) {
  std::mt19937 rng(seed);
  const int lo = full ? 0 : 16, hi_y = full ? 255 : 235, hi_c = full ? 255 : 240;
  // Chroma stays 40 inside its limits: 56 to 200 for limited range, 40 to 215 for full. It is thus
  // never more than 88 from the neutral 128, which holds down the saturation of the colours.
  std::uniform_int_distribution<int> dy(lo, hi_y), dc(lo + 40, hi_c - 40);
  FuYuv p;
  p.y.resize(kFuW * kFuH);
  p.u.resize(kFuW / 2 * kFuH / 2);
  p.v.resize(p.u.size());
  for (int by = 0; by < kFuH / kFuBlock; ++by) {
    for (int bx = 0; bx < kFuW / kFuBlock; ++bx) {
      const uint8_t yy = static_cast<uint8_t>(dy(rng)), uu = static_cast<uint8_t>(dc(rng)),
                    vv = static_cast<uint8_t>(dc(rng));
      for (int r = 0; r < kFuBlock; ++r) {
        for (int c = 0; c < kFuBlock; ++c) p.y[(by * kFuBlock + r) * kFuW + bx * kFuBlock + c] = yy;
      }
      for (int r = 0; r < kFuBlock / 2; ++r) {
        for (int c = 0; c < kFuBlock / 2; ++c) {
          // A luma block of 16 x 16 covers 8 x 8 chroma samples, so block offsets are halved and a
          // row is 48 samples. Block by=1, bx=2 with r=3, c=4 gives (8 + 3) * 48 + 16 + 4 = 548.
          const size_t i = (by * kFuBlock / 2 + r) * (kFuW / 2) + bx * kFuBlock / 2 + c;
          p.u[i] = uu;
          p.v[i] = vv;
        }
      }
    }
  }
  return p;
}

// The picture as the bytes of an FFmpeg raw frame in `fmt`, and as an
// AVFrame of the same layout.
std::vector<uint8_t> FuPack(const FuYuv& p, AVPixelFormat fmt, std::shared_ptr<AVFrame>& frame) {
  // The frame's rows may be padded to the alignment while raw is tight. Each copy below therefore
  // goes row by row, stepping by linesize in the frame and by the picture width in the source.
  // Colour tags are left to the caller, and a format without a branch below returns no bytes and
  // an unfilled frame.
  frame = FrameUtil::NewAVFrame(kFuW, kFuH, fmt, 32);
  std::vector<uint8_t> raw;
  if (fmt == AV_PIX_FMT_YUV420P || fmt == AV_PIX_FMT_YUVJ420P) {
    raw.insert(raw.end(), p.y.begin(), p.y.end());
    raw.insert(raw.end(), p.u.begin(), p.u.end());
    raw.insert(raw.end(), p.v.begin(), p.v.end());
    for (int r = 0; r < kFuH; ++r) std::memcpy(frame->data[0] + r * frame->linesize[0], &p.y[r * kFuW], kFuW);
    for (int r = 0; r < kFuH / 2; ++r) {
      std::memcpy(frame->data[1] + r * frame->linesize[1], &p.u[r * kFuW / 2], kFuW / 2);
      std::memcpy(frame->data[2] + r * frame->linesize[2], &p.v[r * kFuW / 2], kFuW / 2);
    }
  } else if (fmt == AV_PIX_FMT_NV12) {
    raw.insert(raw.end(), p.y.begin(), p.y.end());
    // NV12 holds one chroma plane of alternating U and V bytes. Its rows are 48 pairs, so 96
    // bytes, the same length as a luma row but half as many.
    for (size_t i = 0; i < p.u.size(); ++i) {
      raw.push_back(p.u[i]);
      raw.push_back(p.v[i]);
    }
    for (int r = 0; r < kFuH; ++r) std::memcpy(frame->data[0] + r * frame->linesize[0], &p.y[r * kFuW], kFuW);
    for (int r = 0; r < kFuH / 2; ++r) {
      // The interleaved plane starts in raw right after the 6144 luma bytes, so chroma row r is at
      // 6144 + r * 96.
      std::memcpy(frame->data[1] + r * frame->linesize[1], &raw[kFuW * kFuH + r * kFuW], kFuW);
    }
  } else if (fmt == AV_PIX_FMT_UYVY422) {
    // 4:2:2 with each chroma row repeated, so that the 4:2:0 repack loses nothing.
    for (int r = 0; r < kFuH; ++r) {
      for (int c = 0; c < kFuW / 2; ++c) {
        // The integer division gives luma rows 0 and 1 chroma row 0, rows 2 and 3 chroma row 1,
        // and so on.
        const size_t ci = (r / 2) * (kFuW / 2) + c;
        // Two pixels take four bytes in the order U, Y, V, Y, sharing one chroma pair. A row is
        // 192 bytes.
        raw.push_back(p.u[ci]);
        raw.push_back(p.y[r * kFuW + 2 * c]);
        raw.push_back(p.v[ci]);
        raw.push_back(p.y[r * kFuW + 2 * c + 1]);
      }
      // The row has to be complete before its address is taken, because push_back may move the
      // vector's storage.
      std::memcpy(frame->data[0] + r * frame->linesize[0], &raw[r * kFuW * 2], kFuW * 2);
    }
  }
  return raw;
}

// Largest and mean difference away from the block edges.
int FuInteriorMaxDiff(const cv::Mat& a, const cv::Mat& b, double* mean = nullptr) {
  int worst = 0;
  double sum = 0;
  int count = 0;
  for (int r = 0; r < a.rows; ++r) {
    // Of each 16 rows, rows 4 to 11 are kept, and the same holds for columns. That leaves the
    // middle 8 x 8 of each block, four pixels clear of the neighbouring colour. For a 96 x 64
    // picture it makes 24 * 64 * 3 = 4608 samples.
    if (r % kFuBlock < 4 || r % kFuBlock > kFuBlock - 5) continue;
    for (int c = 0; c < a.cols; ++c) {
      if (c % kFuBlock < 4 || c % kFuBlock > kFuBlock - 5) continue;
      for (int k = 0; k < 3; ++k) {
        const int d = std::abs(a.at<cv::Vec3b>(r, c)[k] - b.at<cv::Vec3b>(r, c)[k]);
        worst = std::max(worst, d);
        sum += d;
        ++count;
      }
    }
  }
  if (mean != nullptr) *mean = count > 0 ? sum / count : 0.0;
  return worst;
}

TEST(FrameUtilTest, DecodedFramesConvertLikeFfmpegForEveryMatrixAndRange) {
  struct Case {
    const char* name;
    AVPixelFormat fmt;
    AVColorSpace space;
    // The tag put on the frame. It may disagree with in_range, which is the range the conversion
    // is expected to use.
    AVColorRange range;
    const char* ffmpeg_fmt;
    const char* matrix;  // what ffmpeg is told the frame is
    const char* in_range;
  };
  // Rows whose tag and in_range differ pin down the rules for odd tags. A yuvj420p frame is read
  // as full range even when tagged limited. A yuv420p or nv12 frame with an unspecified colour
  // space is read as BT.601 limited even when tagged full.
  const Case cases[] = {
      {"yuv420p 601 limited", AV_PIX_FMT_YUV420P, AVCOL_SPC_SMPTE170M, AVCOL_RANGE_MPEG, "yuv420p", "bt601", "limited"},
      {"yuv420p 601 full", AV_PIX_FMT_YUV420P, AVCOL_SPC_SMPTE170M, AVCOL_RANGE_JPEG, "yuv420p", "bt601", "full"},
      {"yuv420p 709 limited", AV_PIX_FMT_YUV420P, AVCOL_SPC_BT709, AVCOL_RANGE_MPEG, "yuv420p", "bt709", "limited"},
      {"yuv420p 709 full", AV_PIX_FMT_YUV420P, AVCOL_SPC_BT709, AVCOL_RANGE_JPEG, "yuv420p", "bt709", "full"},
      {"yuv420p untagged", AV_PIX_FMT_YUV420P, AVCOL_SPC_UNSPECIFIED, AVCOL_RANGE_JPEG, "yuv420p", "bt601",
       "limited"},
      {"yuvj420p 709", AV_PIX_FMT_YUVJ420P, AVCOL_SPC_BT709, AVCOL_RANGE_MPEG, "yuv420p", "bt709", "full"},
      {"yuvj420p other", AV_PIX_FMT_YUVJ420P, AVCOL_SPC_UNSPECIFIED, AVCOL_RANGE_MPEG, "yuv420p", "bt601", "full"},
      {"nv12 601 limited", AV_PIX_FMT_NV12, AVCOL_SPC_SMPTE170M, AVCOL_RANGE_MPEG, "nv12", "bt601", "limited"},
      {"nv12 601 full", AV_PIX_FMT_NV12, AVCOL_SPC_SMPTE170M, AVCOL_RANGE_JPEG, "nv12", "bt601", "full"},
      {"nv12 709 limited", AV_PIX_FMT_NV12, AVCOL_SPC_BT709, AVCOL_RANGE_MPEG, "nv12", "bt709", "limited"},
      {"nv12 709 full", AV_PIX_FMT_NV12, AVCOL_SPC_BT709, AVCOL_RANGE_JPEG, "nv12", "bt709", "full"},
      {"nv12 untagged", AV_PIX_FMT_NV12, AVCOL_SPC_UNSPECIFIED, AVCOL_RANGE_JPEG, "nv12", "bt601", "limited"},
      {"uyvy422 709 limited", AV_PIX_FMT_UYVY422, AVCOL_SPC_BT709, AVCOL_RANGE_MPEG, "uyvy422", "bt709", "limited"},
      {"uyvy422 untagged", AV_PIX_FMT_UYVY422, AVCOL_SPC_UNSPECIFIED, AVCOL_RANGE_MPEG, "uyvy422", "bt601",
       "limited"},
  };
  FuTempDir dir;
  unsigned seed = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // This selects the values in the picture, not the expected conversion. The untagged rows with
    // AVCOL_RANGE_JPEG draw luma from 0 to 255 yet are read as limited, so values outside 16 to
    // 235 can occur there and must clip as they do in ffmpeg.
    const bool full = c.range == AVCOL_RANGE_JPEG || c.fmt == AV_PIX_FMT_YUVJ420P;
    const FuYuv picture = FuBlockPicture(seed++, full);
    std::shared_ptr<AVFrame> frame;
    // FuPack also creates the frame, so the tags below can only be set after this call.
    FuWrite(dir.File("in.raw"), FuPack(picture, c.fmt, frame));
    frame->colorspace = c.space;
    frame->color_range = c.range;

    // A raw file has no header, so layout and size come from -pix_fmt and -s, and matrix and range
    // from the scale filter. The yuvj420p rows use the yuv420p layout with in_range=full, as the
    // bytes are arranged the same way.
    const std::string cmd = std::string("ffmpeg -v error -y -f rawvideo -pix_fmt ") + c.ffmpeg_fmt + " -s " +
                            std::to_string(kFuW) + "x" + std::to_string(kFuH) + " -i " + dir.File("in.raw") +
                            " -vf scale=in_color_matrix=" + c.matrix + ":in_range=" + c.in_range +
                            ":flags=bilinear+accurate_rnd+full_chroma_int,format=bgr24 -f rawvideo " + dir.File("out.bgr");
    ASSERT_EQ(FuRun(cmd), 0) << cmd;
    std::vector<uint8_t> want_bytes = FuRead(dir.File("out.bgr"));
    // One BGR picture is 96 * 64 * 3 = 18432 bytes. Another length would mean that ffmpeg did not
    // read the input as exactly one frame.
    ASSERT_EQ(want_bytes.size(), static_cast<size_t>(kFuW * kFuH * 3));
    // This image borrows the vector's bytes without copying, so want_bytes must stay alive and
    // keep its size while want is in use.
    const cv::Mat want(kFuH, kFuW, CV_8UC3, want_bytes.data());

    std::shared_ptr<cv::Mat> got = FrameUtil::AVFrameToCVMat(frame.get());
    ASSERT_TRUE(got);
    ASSERT_EQ(got->size(), want.size());
    ASSERT_EQ(got->type(), CV_8UC3);
    // libyuv's BT.709 limited-range constants are coarser than FFmpeg's
    // (blue up to about 8 off on saturated colours); a wrong matrix or range
    // is off by far more on average.
    double mean = 0;
    EXPECT_LE(FuInteriorMaxDiff(*got, want, &mean), 9);
    EXPECT_LT(mean, 1.5);
  }
}

TEST(FrameUtilTest, FormatsWithoutADirectConverterGoThroughTheScaler) {
  // 4:4:4 from ffmpeg's test pattern; ffmpeg's own BGR conversion is the
  // reference.
  FuTempDir dir;
  ASSERT_EQ(FuRun("ffmpeg -v error -y -f lavfi -i testsrc=size=96x64 -frames:v 1 -pix_fmt yuv444p -f rawvideo " +
                  dir.File("in.yuv")),
            0);
  ASSERT_EQ(FuRun("ffmpeg -v error -y -f rawvideo -pix_fmt yuv444p -s 96x64 -i " + dir.File("in.yuv") +
                  " -vf format=bgr24 -f rawvideo " + dir.File("out.bgr")),
            0);
  std::vector<uint8_t> in = FuRead(dir.File("in.yuv")), want_bytes = FuRead(dir.File("out.bgr"));
  ASSERT_EQ(in.size(), 96u * 64u * 3u);
  std::shared_ptr<AVFrame> frame = FrameUtil::NewAVFrame(96, 64, AV_PIX_FMT_YUV444P, 32);
  // 4:4:4 has three planes of full size, so plane p begins at p * 6144 and its rows are 96 bytes
  // in the file.
  for (int p = 0; p < 3; ++p) {
    for (int r = 0; r < 64; ++r) std::memcpy(frame->data[p] + r * frame->linesize[p], &in[p * 96 * 64 + r * 96], 96);
  }
  std::shared_ptr<cv::Mat> got = FrameUtil::AVFrameToCVMat(frame.get());
  ASSERT_TRUE(got);
  cv::Mat want(64, 96, CV_8UC3, want_bytes.data()), d;
  cv::absdiff(*got, want, d);
  // The whole picture counts here, edges included. The limit is on the sum of the three channel
  // means, so about 2 levels per channel on average.
  EXPECT_LT(cv::mean(d)[0] + cv::mean(d)[1] + cv::mean(d)[2], 6.0);

  EXPECT_FALSE(FrameUtil::AVFrameToCVMat(nullptr));
  std::shared_ptr<AVFrame> empty = FrameUtil::NewAVFrame();
  EXPECT_FALSE(FrameUtil::AVFrameToCVMat(empty.get()));
  // A frame with pixels but one side of zero has no picture either.
  std::shared_ptr<AVFrame> flat = FrameUtil::NewAVFrame(96, 64, AV_PIX_FMT_NV12, 32);
  // Only the field changes; the buffers for 96 x 64 stay in place. The width is restored before
  // the height is cleared, so each check has a single zero side.
  flat->width = 0;
  EXPECT_FALSE(FrameUtil::AVFrameToCVMat(flat.get()));
  flat->width = 96;
  flat->height = 0;
  EXPECT_FALSE(FrameUtil::AVFrameToCVMat(flat.get()));
  // A frame that gives a size and a format but holds no pixels.
  std::shared_ptr<AVFrame> hollow = FrameUtil::NewAVFrame();
  // Setting these fields by hand allocates nothing, so the data pointers must be checked as well
  // as the size.
  hollow->width = 96;
  hollow->height = 64;
  hollow->format = AV_PIX_FMT_NV12;
  EXPECT_FALSE(FrameUtil::AVFrameToCVMat(hollow.get()));
}

// Padded rows, down to a picture of one column or one row.
TEST(FrameUtilTest, RgbaFramesWithPaddedRows) {
  const cv::Size sizes[] = {{30, 20}, {1, 20}, {30, 1}};
  for (const cv::Size& size : sizes) {
    SCOPED_TRACE(std::to_string(size.width) + "x" + std::to_string(size.height));
    std::shared_ptr<AVFrame> frame = FrameUtil::NewAVFrame(size.width, size.height, AV_PIX_FMT_RGBA, 64);
    // This guards the point of the test. A row of 30 pixels needs 120 bytes, and rows aligned to
    // 64 take at least 128; without such padding, a converter that ignored linesize would pass
    // unnoticed.
    ASSERT_GT(frame->linesize[0], size.width * 4);
    cv::Mat rgba(size, CV_8UC4);
    cv::randu(rgba, 0, 256);
    for (int r = 0; r < size.height; ++r) {
      std::memcpy(frame->data[0] + r * frame->linesize[0], rgba.ptr(r), size_t(size.width) * 4);
    }
    std::shared_ptr<cv::Mat> got = FrameUtil::AVFrameToCVMat(frame.get());
    ASSERT_TRUE(got);
    cv::Mat want;
    cv::cvtColor(rgba, want, cv::COLOR_RGBA2BGR);
    ASSERT_EQ(got->size(), want.size());
    // Dropping alpha and swapping channels involves no rounding, so the match has to be exact.
    EXPECT_EQ(cv::norm(*got, want, cv::NORM_INF), 0.0);
  }
}

// The reverse direction: CVMatToAVFrame makes the frame, its planes are written out without
// padding, and ffmpeg turns them back into BGR with the requested matrix and range. The result
// must come close to the starting image.
TEST(FrameUtilTest, ImagesConvertToFramesThatFfmpegReadsBack) {
  struct Case {
    const char* name;
    AVPixelFormat fmt;
    AVColorSpace space;
    AVColorRange range;
    const char* ffmpeg_fmt;
    const char* matrix;
    const char* in_range;
  };
  const Case cases[] = {
      {"yuv420p 601 limited", AV_PIX_FMT_YUV420P, AVCOL_SPC_SMPTE170M, AVCOL_RANGE_MPEG, "yuv420p", "bt601", "limited"},
      {"yuv420p 601 full becomes yuvj420p", AV_PIX_FMT_YUV420P, AVCOL_SPC_SMPTE170M, AVCOL_RANGE_JPEG, "yuv420p",
       "bt601", "full"},
      {"yuv420p 709 limited", AV_PIX_FMT_YUV420P, AVCOL_SPC_BT709, AVCOL_RANGE_MPEG, "yuv420p", "bt709", "limited"},
      {"yuvj420p limited becomes yuv420p 709", AV_PIX_FMT_YUVJ420P, AVCOL_SPC_BT709, AVCOL_RANGE_MPEG, "yuv420p",
       "bt709", "limited"},
      {"nv12 601 limited", AV_PIX_FMT_NV12, AVCOL_SPC_SMPTE170M, AVCOL_RANGE_MPEG, "nv12", "bt601", "limited"},
      {"nv12 709 full", AV_PIX_FMT_NV12, AVCOL_SPC_BT709, AVCOL_RANGE_JPEG, "nv12", "bt709", "full"},
      {"uyvy422 601 limited", AV_PIX_FMT_UYVY422, AVCOL_SPC_SMPTE170M, AVCOL_RANGE_MPEG, "uyvy422", "bt601",
       "limited"},
  };
  FuTempDir dir;
  // Flat 16 x 16 colour blocks, away from the gamut's corners.
  cv::Mat bgr(kFuH, kFuW, CV_8UC3);
  std::mt19937 rng(7);
  std::uniform_int_distribution<int> d(40, 215);
  for (int by = 0; by < kFuH; by += kFuBlock) {
    for (int bx = 0; bx < kFuW; bx += kFuBlock) {
      // The compiler chooses the order of the three draws, so the colours may differ between
      // builds. The checks don't depend on it, since each result is compared with this same image.
      bgr(cv::Rect(bx, by, kFuBlock, kFuBlock)).setTo(cv::Scalar(d(rng), d(rng), d(rng)));
    }
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::shared_ptr<AVFrame> frame = FrameUtil::CVMatToAVFrame(bgr, c.fmt, c.range, c.space);
    ASSERT_TRUE(frame);
    std::vector<uint8_t> raw;
    // The frame's own format is used because it may differ from the requested one, as between
    // yuv420p and yuvj420p. It decides how the planes are laid out below.
    const int fmt = frame->format;
    if (fmt == AV_PIX_FMT_YUV420P || fmt == AV_PIX_FMT_YUVJ420P || fmt == AV_PIX_FMT_NV12) {
      // Only the 96 visible bytes of each row are taken. Padding in the file would shift all later
      // rows when ffmpeg reads it. The 4:2:0 layouts come to 9216 bytes, uyvy422 to 12288.
      for (int r = 0; r < kFuH; ++r) raw.insert(raw.end(), frame->data[0] + r * frame->linesize[0],
                                                 frame->data[0] + r * frame->linesize[0] + kFuW);
      if (fmt == AV_PIX_FMT_NV12) {
        for (int r = 0; r < kFuH / 2; ++r) raw.insert(raw.end(), frame->data[1] + r * frame->linesize[1],
                                                       frame->data[1] + r * frame->linesize[1] + kFuW);
      } else {
        for (int p = 1; p < 3; ++p) {
          for (int r = 0; r < kFuH / 2; ++r) raw.insert(raw.end(), frame->data[p] + r * frame->linesize[p],
                                                         frame->data[p] + r * frame->linesize[p] + kFuW / 2);
        }
      }
    } else {
      for (int r = 0; r < kFuH; ++r) raw.insert(raw.end(), frame->data[0] + r * frame->linesize[0],
                                                 frame->data[0] + r * frame->linesize[0] + 2 * kFuW);
    }
    FuWrite(dir.File("in.raw"), raw);
    const std::string cmd = std::string("ffmpeg -v error -y -f rawvideo -pix_fmt ") + c.ffmpeg_fmt + " -s " +
                            std::to_string(kFuW) + "x" + std::to_string(kFuH) + " -i " + dir.File("in.raw") +
                            " -vf scale=in_color_matrix=" + c.matrix + ":in_range=" + c.in_range +
                            ":flags=bilinear+accurate_rnd+full_chroma_int,format=bgr24 -f rawvideo " + dir.File("out.bgr");
    ASSERT_EQ(FuRun(cmd), 0) << cmd;
    std::vector<uint8_t> back = FuRead(dir.File("out.bgr"));
    ASSERT_EQ(back.size(), static_cast<size_t>(kFuW * kFuH * 3));
    EXPECT_LE(FuInteriorMaxDiff(cv::Mat(kFuH, kFuW, CV_8UC3, back.data()), bgr), 4);
  }
  EXPECT_FALSE(FrameUtil::CVMatToAVFrame(bgr, AV_PIX_FMT_VIDEOTOOLBOX, AVCOL_RANGE_MPEG, AVCOL_SPC_BT709));
  // Only 8-bit images with pixels are converted.
  EXPECT_FALSE(FrameUtil::CVMatToAVFrame(cv::Mat(kFuH, kFuW, CV_32FC3, cv::Scalar(0.5, 0.5, 0.5)),
                                         AV_PIX_FMT_YUV420P, AVCOL_RANGE_MPEG, AVCOL_SPC_BT709));
  EXPECT_FALSE(FrameUtil::CVMatToAVFrame(cv::Mat(0, 0, CV_8UC3), AV_PIX_FMT_YUV420P, AVCOL_RANGE_MPEG,
                                         AVCOL_SPC_BT709));
}

TEST(FrameUtilTest, CropFrameKeepsTheCentredWindowOfTheTargetShape) {
  // Each pixel carries its own position, so the window can be read back.
  cv::Mat source(1080, 1920, CV_16UC2);
  for (int r = 0; r < source.rows; ++r) {
    for (int c = 0; c < source.cols; ++c) source.at<cv::Vec2w>(r, c) = cv::Vec2w(c, r);
  }
  struct Case {
    const char* name;
    cv::Size source, target;
    bool resize;
    cv::Rect window;  // in source pixels
    cv::Size out;
  };
  // 1440 x 1080 into 16:9 keeps 1440 * 9 / 16 = 810 rows and starts at (1080 - 810) / 2 = 135. For
  // 9:16 the exact width would be 1080 * 720 / 1280 = 607.5; the expected window has an even width
  // of 606 and starts at column 656, leaving 658 columns on the right.
  const Case cases[] = {
      {"same shape is only scaled", {1920, 1080}, {1280, 720}, false, {0, 0, 1920, 1080}, {1280, 720}},
      {"4:3 into 16:9, resized", {1440, 1080}, {1280, 720}, true, {0, 135, 1440, 810}, {1280, 720}},
      {"4:3 into 16:9, not resized", {1440, 1080}, {1280, 720}, false, {0, 135, 1440, 810}, {1440, 810}},
      {"16:9 into 9:16 keeps the height", {1920, 1080}, {720, 1280}, false, {656, 0, 606, 1080}, {606, 1080}},
      {"equal sizes", {1920, 1080}, {1920, 1080}, true, {0, 0, 1920, 1080}, {1920, 1080}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    cv::Mat in = source(cv::Rect(0, 0, c.source.width, c.source.height));
    cv::Mat out = FrameUtil::cropFrame(in, c.target, c.source, c.resize);
    ASSERT_EQ(out.size(), c.out);
    // When the output has the window's size, no scaling took place and the pixels must be the
    // source's own. Otherwise the result must equal a bilinear resize of that window, which also
    // covers the first case, scaled although resize is false.
    if (out.size() == c.window.size()) {
      EXPECT_EQ(cv::norm(out, in(c.window), cv::NORM_INF), 0.0);
    } else {
      cv::Mat want;
      cv::resize(in(c.window), want, c.out, 0, 0, cv::INTER_LINEAR);
      EXPECT_EQ(cv::norm(out, want, cv::NORM_INF), 0.0);
    }
  }
  EXPECT_TRUE(FrameUtil::cropFrame(cv::Mat(), {640, 360}, {0, 0}, true).empty());
  // A side of zero has no shape to fit: nothing comes out.
  const cv::Mat in = source(cv::Rect(0, 0, 640, 360));
  // Each pair is the target, then the source size, with one side zero in one of the two.
  const std::pair<cv::Size, cv::Size> zero_sides[] = {
      {{640, 0}, {640, 360}}, {{0, 360}, {640, 360}}, {{1280, 720}, {640, 0}}, {{1280, 720}, {0, 360}}};
  for (const auto& [target, size] : zero_sides) {
    EXPECT_TRUE(FrameUtil::cropFrame(in, target, size, true).empty()) << target << " from " << size;
  }
  // A source size larger than the picture: the window stays inside it.
  cv::Mat clipped;
  const cv::Mat tall = source(cv::Rect(0, 0, 1440, 1080));
  ASSERT_NO_THROW(clipped = FrameUtil::cropFrame(tall, {1280, 720}, {1440, 1440}, false));
  // A claimed 1440 x 1440 source gives a window of 810 rows starting at (1440 - 810) / 2 = 315.
  // The picture has 1080 rows, so 1080 - 315 = 765 remain. Without the clipping, OpenCV would
  // throw for a rectangle beyond the image.
  ASSERT_EQ(clipped.size(), cv::Size(1440, 765));
  EXPECT_EQ(cv::norm(clipped, tall(cv::Rect(0, 315, 1440, 765)), cv::NORM_INF), 0.0);
}

TEST(FrameUtilTest, ScalerScalesLikeFfmpegAndThePoolEvictsInCreationOrder) {
  std::shared_ptr<AVFrame> src = FrameUtil::NewAVFrame(64, 48, AV_PIX_FMT_BGR24, 32);
  cv::Mat pattern(48, 64, CV_8UC3);
  cv::randu(pattern, 0, 256);
  for (int r = 0; r < 48; ++r) std::memcpy(src->data[0] + r * src->linesize[0], pattern.ptr(r), 64 * 3);
  src->pts = 1234;

  FrameUtil::Scaler scaler(32, 24, AV_PIX_FMT_BGR24, 2);
  std::shared_ptr<AVFrame> dst;
  EXPECT_FALSE(scaler.SetColorAttr(1, 1)) << "no context before Init";
  // Init was not called and dst is empty, so ScaleFrame has to set up the context and create the
  // destination itself. The timestamp must carry over too.
  ASSERT_EQ(scaler.ScaleFrame(src, dst), 24);
  ASSERT_TRUE(dst);
  EXPECT_EQ(dst->width, 32);
  EXPECT_EQ(dst->pts, 1234);

  auto pool = std::make_shared<FrameUtil::ScalerPool>(5);
  std::vector<std::shared_ptr<AVFrame>> sources;
  std::shared_ptr<AVFrame> target = FrameUtil::NewAVFrame(16, 16, AV_PIX_FMT_BGR24, 32);
  // The sources differ only in width, from 20 to 30, which is enough for each to need its own
  // scaler.
  for (int i = 0; i < 6; ++i) sources.push_back(FrameUtil::NewAVFrame(20 + 2 * i, 20, AV_PIX_FMT_BGR24, 32));
  // Holding the scalers keeps an evicted one alive, so a new scaler cannot get the same address
  // and upset the pointer comparisons.
  std::vector<std::shared_ptr<FrameUtil::Scaler>> made;
  for (int i = 0; i < 5; ++i) made.push_back(pool->getScaler(sources[i], target));
  // This makes the first scaler the most recently used one. Eviction by last use would then drop
  // the second, so the checks after the sixth request can tell the two policies apart.
  EXPECT_EQ(pool->getScaler(sources[0], target), made[0]) << "a match is reused";
  // A missing frame on either side gets no scaler and costs none.
  EXPECT_EQ(pool->getScaler(sources[0], nullptr), nullptr);
  EXPECT_EQ(pool->getScaler(nullptr, target), nullptr);
  EXPECT_EQ(pool->findScalerBySrcFrame(sources[0], nullptr), nullptr);
  EXPECT_EQ(pool->findScalerBySrcFrame(nullptr, target), nullptr);
  EXPECT_EQ(pool->size(), 5u);
  pool->getScaler(sources[5], target);
  EXPECT_EQ(pool->size(), 5u);
  EXPECT_FALSE(pool->findScalerBySrcFrame(sources[0], target)) << "the first one made goes, though used last";
  EXPECT_EQ(pool->findScalerBySrcFrame(sources[1], target), made[1]);
  EXPECT_EQ(FrameUtil::ScalerPool::Shared(), FrameUtil::ScalerPool::Shared());
}

// The colour attributes set after the first Init hold for every later
// scaling: a flat frame of luma 235 read as full range stays 235; read as
// the default limited range, 235 is white (within the scaler's rounding).
TEST(FrameUtilTest, ColourAttributesSetAfterInitHoldForLaterScaling) {
  std::shared_ptr<AVFrame> src = FrameUtil::NewAVFrame(64, 48, AV_PIX_FMT_YUV420P, 32);
  for (int r = 0; r < 48; ++r) std::memset(src->data[0] + r * src->linesize[0], 235, 64);
  for (int p = 1; p <= 2; ++p) {
    // Chroma of 128 is neutral, so the output is grey and its three channels can be held to one
    // expected value.
    for (int r = 0; r < 24; ++r) std::memset(src->data[p] + r * src->linesize[p], 128, 32);
  }
  for (const bool full : {true, false}) {
    SCOPED_TRACE(full ? "full range" : "limited range");
    FrameUtil::Scaler scaler(32, 24, AV_PIX_FMT_BGR24, 2);
    // SetColorAttr needs the context that Init creates, so the order matters.
    ASSERT_TRUE(scaler.Init(src));
    if (full) {
      ASSERT_TRUE(scaler.SetColorAttr(AVCOL_RANGE_JPEG, AVCOL_SPC_BT709));
    }
    // The second pass shows that ScaleFrame keeps the attributes from call to call rather than
    // falling back to the defaults.
    for (int pass = 0; pass < 2; ++pass) {
      std::shared_ptr<AVFrame> dst;
      ASSERT_EQ(scaler.ScaleFrame(src, dst), 24);
      ASSERT_TRUE(dst);
      const cv::Mat out(24, 32, CV_8UC3, dst->data[0], static_cast<size_t>(dst->linesize[0]));
      const cv::Scalar mean = cv::mean(out);
      // Limited range maps 235 to (235 - 16) * 255 / 219 = 255. The two outcomes are 20 levels
      // apart, so a tolerance of 4 cannot confuse them.
      for (int c = 0; c < 3; ++c) EXPECT_NEAR(mean[c], full ? 235.0 : 255.0, 4.0) << "pass " << pass;
    }
  }
}

TEST(FrameUtilTest, CloneSharesTheBuffers) {
  std::shared_ptr<AVFrame> frame = FrameUtil::NewAVFrame(16, 16, AV_PIX_FMT_NV12, 0);
  std::shared_ptr<AVFrame> clone = FrameUtil::CloneAVFrame(frame);
  ASSERT_TRUE(clone);
  // Equal pointers show that no pixels were copied, so writing through one frame's data would show
  // in the other.
  EXPECT_EQ(clone->data[0], frame->data[0]);
  EXPECT_FALSE(FrameUtil::CloneAVFrame(nullptr));
  std::shared_ptr<AVFrame> hw =
      FrameUtil::CreateAVFrame(16, 16, AV_PIX_FMT_VIDEOTOOLBOX, AVCOL_RANGE_MPEG, AVCOL_SPC_BT709);
  // A hardware frame has no pixel memory here, yet its colour tags must still be set.
  EXPECT_EQ(hw->data[0], nullptr);
  EXPECT_EQ(hw->colorspace, AVCOL_SPC_BT709);
}

}  // namespace
