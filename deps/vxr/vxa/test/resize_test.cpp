#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <string>
#include <thread>
#include <vector>

#include "util/image_process/bilinear_resize_u8c3.h"
#include "util/image_process/pil_resize.h"

// Present only in a build with the address checker.
extern "C" void __asan_init() __attribute__((weak));

namespace {

cv::Mat RsRandomImage(int w, int h, int seed) {
  cv::Mat image(h, w, CV_8UC3);
  cv::RNG rng(static_cast<uint64_t>(seed));
  rng.fill(image, cv::RNG::UNIFORM, 0, 256);
  return image;
}

// Resizes with the Pillow imaging library itself, as an outside reference.
cv::Mat RsPillowResize(const cv::Mat& image, cv::Size size) {
  const std::string base = testing::TempDir() + "pil_" + std::to_string(getpid());
  {
    std::ofstream out(base + ".in", std::ios::binary);
    out.write(reinterpret_cast<const char*>(image.data), static_cast<std::streamsize>(image.total() * 3));
  }
  const std::string cmd = "/usr/bin/python3 -c \"import sys; from PIL import Image; "
                          "d=open(sys.argv[1],'rb').read(); "
                          "im=Image.frombytes('RGB',(int(sys.argv[3]),int(sys.argv[4])),d); "
                          "open(sys.argv[2],'wb').write(im.resize((int(sys.argv[5]),int(sys.argv[6])),"
                          "Image.BILINEAR).tobytes())\" " +
                          base + ".in " + base + ".out " + std::to_string(image.cols) + " " +
                          std::to_string(image.rows) + " " + std::to_string(size.width) + " " +
                          std::to_string(size.height);
  EXPECT_EQ(std::system(cmd.c_str()), 0);
  std::ifstream in(base + ".out", std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  cv::Mat out(size, CV_8UC3);
  EXPECT_EQ(bytes.size(), out.total() * 3);
  if (bytes.size() == out.total() * 3) std::memcpy(out.data, bytes.data(), bytes.size());
  std::remove((base + ".in").c_str());
  std::remove((base + ".out").c_str());
  return out;
}

TEST(PILResize, ByteExactAgainstPillow) {
  const std::vector<std::pair<cv::Size, cv::Size>> cases = {
      {{64, 48}, {224, 224}}, {{300, 200}, {224, 224}}, {{640, 480}, {224, 224}}, {{97, 31}, {13, 57}},
      {{5, 5}, {17, 3}},      {{33, 77}, {33, 20}},     {{33, 77}, {50, 77}},     {{1, 1}, {4, 3}},
      {{250, 3}, {7, 2}},
  };
  vxa::PILResize resize;
  int seed = 1;
  for (const auto& c : cases) {
    const cv::Mat src = RsRandomImage(c.first.width, c.first.height, seed++);
    cv::Mat ours;
    ASSERT_EQ(resize.ImplResize(src, c.second, ours), 0);
    const cv::Mat reference = RsPillowResize(src, c.second);
    ASSERT_EQ(ours.size(), c.second);
    EXPECT_EQ(cv::norm(ours, reference, cv::NORM_INF), 0.0) << c.first << " -> " << c.second;
  }
}

TEST(PILResize, WeightsAndEdges) {
  vxa::PILResize resize;
  int* bounds = nullptr;
  double* weights = nullptr;
  // Halving: support 2, five slots, inner outputs weigh 1/8, 3/8, 3/8, 1/8.
  ASSERT_EQ(resize.PrecomputeCoeffs(8, 0, 8, 4, &bounds, &weights), 5);
  EXPECT_EQ(bounds[2 * 1], 1);
  EXPECT_EQ(bounds[2 * 1 + 1], 4);
  EXPECT_DOUBLE_EQ(weights[5 * 1 + 0], 0.125);
  EXPECT_DOUBLE_EQ(weights[5 * 1 + 1], 0.375);
  EXPECT_DOUBLE_EQ(weights[5 * 1 + 4], 0.0);
  std::free(bounds);
  std::free(weights);
  // Doubling: the first output is the first input, the second mixes 3 to 1.
  cv::Mat row = (cv::Mat_<cv::Vec3b>(1, 2) << cv::Vec3b(0, 0, 0), cv::Vec3b(200, 100, 40));
  cv::Mat out;
  ASSERT_EQ(resize.ImplResize(row, cv::Size(4, 1), out), 0);
  EXPECT_EQ(out.at<cv::Vec3b>(0, 0), cv::Vec3b(0, 0, 0));
  EXPECT_EQ(out.at<cv::Vec3b>(0, 1), cv::Vec3b(50, 25, 10));
  cv::Mat same = RsRandomImage(6, 5, 9), copy(2, 2, CV_8UC3, cv::Scalar(1));
  ASSERT_EQ(resize.ImplResize(same, same.size(), copy), 0);
  EXPECT_EQ(cv::norm(copy, same, cv::NORM_INF), 0.0);
  EXPECT_NE(copy.data, same.data);
  testing::internal::CaptureStdout();
  EXPECT_EQ(resize.ImplResize(cv::Mat(), cv::Size(4, 4), out), -1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "image is empty!\n");
  EXPECT_EQ(resize.ImplResize(cv::Mat(4, 4, CV_8UC1), cv::Size(2, 2), out), -1);
  // A window of a larger picture has rows that are not back to back: refused
  // rather than read as if they were, and the output is left alone.
  const cv::Mat picture = RsRandomImage(8, 8, 3);
  cv::Mat kept(1, 1, CV_8UC3, cv::Scalar(4, 5, 6));
  EXPECT_EQ(resize.ImplResize(picture(cv::Rect(1, 1, 4, 4)), cv::Size(2, 2), kept), -1);
  EXPECT_EQ(kept.size(), cv::Size(1, 1));
  EXPECT_EQ(kept.at<cv::Vec3b>(0, 0), cv::Vec3b(4, 5, 6));
  EXPECT_EQ(vxa::clip8_lookups[-640], 0);
  EXPECT_EQ(vxa::clip8_lookups[255], 255);
  EXPECT_EQ(vxa::clip8_lookups[639], 255);
  EXPECT_EQ(vxa::clip8_lookups, &vxa::_clip8_lookups[640]);
  EXPECT_EQ(vxa::_clip8_lookups[640 + 17], 17);
}

// A table whose weights the system cannot hold while its bounds fit: the
// call says so on standard error, answers 0 and writes through no pointer.
TEST(PILResize, WeightsThatCannotBeAllocatedAreReported) {
  if (&__asan_init != nullptr) GTEST_SKIP() << "the address checker's allocator aborts where malloc answers null";
  int err[2];
  ASSERT_EQ(pipe(err), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    dup2(err[1], 2);
    // Room for the small bounds array, not for 1.6 GB of weights.
    std::ifstream statm("/proc/self/statm");
    size_t pages = 0;
    statm >> pages;
    const rlim_t room = static_cast<rlim_t>(pages) * sysconf(_SC_PAGESIZE) + (256u << 20);
    const rlimit limit{room, room};
    if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(99);
    vxa::PILResize resize;
    int* bounds = nullptr;
    double* weights = nullptr;
    // A hundred million inputs onto a thousand outputs: 200001 slots each.
    const int rc = resize.PrecomputeCoeffs(10, 0.0f, 1e8f, 1000, &bounds, &weights);
    _exit(rc == 0 && bounds == nullptr && weights == nullptr ? 0 : 10 + rc);
  }
  close(err[1]);
  std::string text;
  char buf[256];
  for (ssize_t n; (n = read(err[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<size_t>(n));
  close(err[0]);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << "signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(text, "*** exception: out of memory\n");
}

cv::Mat RsOurResize(const cv::Mat& src, cv::Size size, const vxa::BilinearResizeU8C3Config& config) {
  cv::Mat out(size, CV_8UC3, cv::Scalar(1, 2, 3));
  EXPECT_EQ(vxa::BilinearResizeU8C3(src.data, out.data, src.cols, src.rows, size.width, size.height, config), 0);
  return out;
}

TEST(BilinearResizeU8C3, MatchesOpenCv) {
  const std::vector<std::pair<cv::Size, cv::Size>> cases = {
      {{64, 48}, {224, 224}}, {{300, 200}, {320, 192}}, {{640, 480}, {224, 160}}, {{97, 31}, {13, 57}},
      {{5, 5}, {17, 3}},      {{1920, 1080}, {416, 416}}, {{7, 9}, {7, 9}},
  };
  vxa::BilinearResizeU8C3Config config;
  int seed = 3;
  for (const auto& c : cases) {
    const cv::Mat src = RsRandomImage(c.first.width, c.first.height, seed++);
    cv::Mat reference;
    cv::resize(src, reference, c.second, 0, 0, cv::INTER_LINEAR);
    const cv::Mat ours = RsOurResize(src, c.second, config);
    EXPECT_EQ(cv::norm(ours, reference, cv::NORM_INF), 0.0) << c.first << " -> " << c.second;
  }
  const cv::Mat same = RsRandomImage(9, 7, 4);
  EXPECT_EQ(cv::norm(RsOurResize(same, same.size(), config), same, cv::NORM_INF), 0.0);
}

TEST(BilinearResizeU8C3, LetterboxSwapAndFloatPlanes) {
  // 8 x 4 source into a 6 x 6 float planar target, red/blue swapped.
  cv::Mat src(4, 8, CV_8UC3, cv::Scalar(10, 20, 200));
  vxa::BilinearResizeU8C3Config config;
  config.keep_ratio = true;
  config.planar = true;
  config.swap_rb = true;
  config.normalize = true;
  config.out_type = vxa::kBilinearOutFloat32;
  std::vector<float> out(6 * 6 * 3, -1000.0f);
  ASSERT_EQ(vxa::BilinearResizeU8C3(src.data, reinterpret_cast<uint8_t*>(out.data()), 8, 4, 6, 6, config), 0);
  const float pad0 = 127.0f * 0.017124753f - 123.675f * 0.017124753f;
  const float value0 = 200.0f * 0.017124753f - 123.675f * 0.017124753f;
  // Content height 3, p = 3: one pad row on top, two at the bottom.
  for (int row : {0, 4, 5}) EXPECT_FLOAT_EQ(out[row * 6 + 2], pad0) << row;
  for (int row : {1, 2, 3}) EXPECT_FLOAT_EQ(out[row * 6 + 2], value0) << row;
  EXPECT_FLOAT_EQ(out[36 * 2 + 6 * 2], 10.0f * 0.017429193f - 103.53f * 0.017429193f);

  // A tall source pads left and right: content width 3, one column on the
  // left, two on the right; packed here, and planar into separate planes.
  cv::Mat tall(8, 4, CV_8UC3, cv::Scalar(10, 20, 30));
  vxa::BilinearResizeU8C3Config sides;
  sides.keep_ratio = true;
  const cv::Mat packed = RsOurResize(tall, cv::Size(6, 6), sides);
  for (int y = 0; y < 6; ++y) {
    for (int x = 0; x < 6; ++x) {
      const bool pad = x == 0 || x >= 4;
      EXPECT_EQ(packed.at<cv::Vec3b>(y, x), pad ? cv::Vec3b(127, 127, 127) : cv::Vec3b(10, 20, 30)) << x;
    }
  }
  std::vector<uint8_t> p0(36, 0), p1(36, 0), p2(36, 0);
  void* planes[3] = {p0.data(), p1.data(), p2.data()};
  sides.planar = true;
  sides.swap_rb = true;
  ASSERT_EQ(vxa::BilinearResizeU8C3(tall.data, nullptr, planes, 4, 8, 12, 6, 6, 6, sides), 0);
  EXPECT_EQ(p0[6 * 2 + 0], 127);
  EXPECT_EQ(p0[6 * 2 + 1], 30);
  EXPECT_EQ(p1[6 * 2 + 3], 20);
  EXPECT_EQ(p2[6 * 2 + 3], 10);
  EXPECT_EQ(p2[6 * 5 + 5], 127);

  // Equal aspect ratios: no border.
  cv::Mat square(4, 4, CV_8UC3, cv::Scalar(5, 6, 7));
  vxa::BilinearResizeU8C3Config plain;
  plain.keep_ratio = true;
  const cv::Mat bigger = RsOurResize(square, cv::Size(8, 8), plain);
  EXPECT_EQ(cv::norm(bigger, cv::Mat(8, 8, CV_8UC3, cv::Scalar(5, 6, 7)), cv::NORM_INF), 0.0);
}

// Corners aligned: output column i samples source column i x (W - 1) /
// (w - 1), and likewise for rows. scipy's order-1 interpolation at those
// coordinates is the reference, to within the one level that 11-bit weights
// and the final rounding may leave; the four corners are the source's own.
TEST(BilinearResizeU8C3, AlignedCornersSampleWhereScipySamples) {
  const cv::Mat src = RsRandomImage(7, 5, 12);
  const cv::Size size(11, 9);
  vxa::BilinearResizeU8C3Config config;
  config.align_corners = true;
  const cv::Mat ours = RsOurResize(src, size, config);
  const std::string base = testing::TempDir() + "aligned_" + std::to_string(getpid());
  {
    std::ofstream out(base + ".in", std::ios::binary);
    out.write(reinterpret_cast<const char*>(src.data), static_cast<std::streamsize>(src.total() * 3));
  }
  const std::string cmd = std::string(VEYRA_PYTHON) +
                          " -c \"import sys, numpy as np, scipy.ndimage as nd; a = sys.argv; "
                          "h, w, th, tw = (int(v) for v in a[3:7]); "
                          "img = np.fromfile(a[1], np.uint8).reshape(h, w, 3).astype(np.float64); "
                          "yy, xx = np.meshgrid(np.arange(th) * (h - 1) / (th - 1), np.arange(tw) * (w - 1) / (tw - 1), "
                          "indexing='ij'); "
                          "out = np.stack([nd.map_coordinates(img[:, :, c], [yy, xx], order=1) for c in range(3)], -1); "
                          "out.tofile(a[2])\" " +
                          base + ".in " + base + ".out " + std::to_string(src.rows) + " " + std::to_string(src.cols) +
                          " " + std::to_string(size.height) + " " + std::to_string(size.width);
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  std::ifstream in(base + ".out", std::ios::binary);
  std::vector<double> ref(static_cast<size_t>(size.area()) * 3);
  in.read(reinterpret_cast<char*>(ref.data()), static_cast<std::streamsize>(ref.size() * sizeof(double)));
  ASSERT_TRUE(in) << "the oracle did not run";
  std::remove((base + ".in").c_str());
  std::remove((base + ".out").c_str());
  for (int y = 0; y < size.height; ++y) {
    for (int x = 0; x < size.width; ++x) {
      for (int c = 0; c < 3; ++c) {
        EXPECT_NEAR(ours.at<cv::Vec3b>(y, x)[c], ref[(static_cast<size_t>(y) * size.width + x) * 3 + c], 1.0)
            << x << ", " << y << ", " << c;
      }
    }
  }
  for (const cv::Point& corner : {cv::Point(0, 0), cv::Point(10, 0), cv::Point(0, 8), cv::Point(10, 8)}) {
    const cv::Point from(corner.x == 0 ? 0 : 6, corner.y == 0 ? 0 : 4);
    EXPECT_EQ(ours.at<cv::Vec3b>(corner), src.at<cv::Vec3b>(from)) << corner;
  }
}

// Packed letterbox rows above and below the content take every channel of
// the pad colour, the low eight bits of the pad value.
TEST(BilinearResizeU8C3, PackedTopAndBottomRowsTakeThePadColour) {
  const cv::Mat wide(4, 8, CV_8UC3, cv::Scalar(10, 20, 30));
  vxa::BilinearResizeU8C3Config config;
  config.keep_ratio = true;
  config.pad_value = 300;  // 300 & 0xFF = 44
  std::vector<uint8_t> out(6 * 6 * 3 + 16, 1);
  ASSERT_EQ(vxa::BilinearResizeU8C3(wide.data, out.data(), 8, 4, 6, 6, config), 0);
  // Content height 3: one row above, two below.
  for (int y = 0; y < 6; ++y) {
    const bool pad = y == 0 || y >= 4;
    for (int x = 0; x < 6; ++x) {
      for (int c = 0; c < 3; ++c) {
        EXPECT_EQ(out[(y * 6 + x) * 3 + c], pad ? 44 : 10 * (c + 1)) << x << ", " << y << ", " << c;
      }
    }
  }
  EXPECT_EQ(std::vector<uint8_t>(out.end() - 16, out.end()), std::vector<uint8_t>(16, 1));
}

// A source so narrow that the left border is wider than the content: each
// plane's borders hold that plane's own colour and nothing is written
// outside the planes.
TEST(BilinearResizeU8C3, NarrowContentBetweenWideBordersInFloatPlanes) {
  const cv::Mat narrow(16, 2, CV_8UC3, cv::Scalar(10, 20, 30));
  vxa::BilinearResizeU8C3Config config;
  config.keep_ratio = true;
  config.planar = true;
  config.normalize = true;
  config.out_type = vxa::kBilinearOutFloat32;
  config.scale = 0.5f;
  const int w = 8, h = 8, guard = 8;
  std::vector<float> buffer(static_cast<size_t>(guard) + 3 * w * h + guard, -1000.0f);
  float* planes = buffer.data() + guard;
  ASSERT_EQ(vxa::BilinearResizeU8C3(narrow.data, reinterpret_cast<uint8_t*>(planes), 2, 16, w, h, config), 0);
  // Content width round(8 / 16 x 2) = 1: three columns on the left, four on the right.
  const float source[3] = {10, 20, 30};
  for (int k = 0; k < 3; ++k) {
    const float pad = (0.5f * 127.0f) * config.norm[k] - config.mean[k] * config.norm[k];
    const float value = source[k] * (config.norm[k] * 0.5f) - config.mean[k] * config.norm[k];
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        EXPECT_FLOAT_EQ(planes[(k * h + y) * w + x], x == 3 ? value : pad) << k << ": " << x << ", " << y;
      }
    }
  }
  for (int g = 0; g < guard; ++g) {
    EXPECT_EQ(buffer[g], -1000.0f);
    EXPECT_EQ(buffer[buffer.size() - 1 - g], -1000.0f);
  }
}

TEST(BilinearResizeU8C3, RefusesBadArguments) {
  cv::Mat src(4, 4, CV_8UC3, cv::Scalar::all(3)), dst(4, 4, CV_8UC3, cv::Scalar::all(9));
  vxa::BilinearResizeU8C3Config config;
  config.out_type = vxa::kBilinearOutFloat32;
  testing::internal::CaptureStderr();
  EXPECT_EQ(vxa::BilinearResizeU8C3(src.data, dst.data, 4, 4, 4, 4, config), -1);
  config.out_type = vxa::kBilinearOutUInt8;
  EXPECT_EQ(vxa::BilinearResizeU8C3(src.data, dst.data, nullptr, 4, 4, 12, 4, 4, 11, config), -1);
  EXPECT_EQ(vxa::BilinearResizeU8C3(src.data, dst.data, nullptr, 4, 4, 11, 4, 4, 12, config), -1);
  config.thread_num = 0;
  EXPECT_EQ(vxa::BilinearResizeU8C3(src.data, dst.data, 4, 4, 4, 4, config), -1);
  config.thread_num = 4;
  // Planes handed over one by one: a missing one refuses the call before
  // any plane is written.
  config.planar = true;
  cv::Mat p0(4, 4, CV_8UC1, cv::Scalar(9)), p2(4, 4, CV_8UC1, cv::Scalar(9));
  for (int missing = 0; missing < 3; ++missing) {
    void* planes[3] = {p0.data, p2.data, p2.data};
    planes[missing] = nullptr;
    EXPECT_EQ(vxa::BilinearResizeU8C3(src.data, nullptr, planes, 4, 4, 12, 4, 4, 4, config), -1) << missing;
  }
  EXPECT_EQ(cv::countNonZero(p0 != 9), 0);
  EXPECT_EQ(cv::countNonZero(p2 != 9), 0);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("must be float32 when doing normalize"), std::string::npos);
  EXPECT_NE(err.find("tar_step must >= 12"), std::string::npos);
  EXPECT_NE(err.find("src_step must >= 12"), std::string::npos);
  EXPECT_EQ(cv::countNonZero(dst.reshape(1) != 9), 0);
}

TEST(BilinearResizeU8C3, OneRowAndConcurrentCallers) {
  cv::Mat src = RsRandomImage(16, 1, 5);
  cv::Mat dst(3, 8, CV_8UC3, cv::Scalar(77, 77, 77));
  vxa::BilinearResizeU8C3Config config;
  ASSERT_EQ(vxa::BilinearResizeU8C3(src.data, dst.data, 16, 1, 8, 1, config), 0);
  EXPECT_EQ(dst.at<cv::Vec3b>(1, 0), cv::Vec3b(77, 77, 77));  // nothing below the content

  const cv::Mat big = RsRandomImage(333, 211, 6);
  const cv::Mat expected = RsOurResize(big, cv::Size(160, 96), config);
  std::vector<cv::Mat> results(4);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] { results[t] = RsOurResize(big, cv::Size(160, 96), config); });
  }
  for (auto& th : threads) th.join();
  for (const auto& r : results) EXPECT_EQ(cv::norm(r, expected, cv::NORM_INF), 0.0);
}

}  // namespace
