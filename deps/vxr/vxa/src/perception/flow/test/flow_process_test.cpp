#include <dirent.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/video/tracking.hpp>
#include <string>
#include <thread>
#include <vector>

#include "perception/flow/processing/flow_process.h"
#include "scratch_dir.h"

namespace {

// A writable planar map over its own vector.
class FlowVecMap : public vxa::FeatureMap<float> {
 public:
  FlowVecMap(int c, int h, int w, float fill = -7.0f) : c_(c), h_(h), w_(w), data_(static_cast<size_t>(c) * h * w, fill) {}
  int Channel() const override { return c_; }
  int Width() const override { return w_; }
  int Height() const override { return h_; }
  int ElementSize() const override { return static_cast<int>(data_.size()); }
  float* Ptr() const override { return const_cast<float*>(data_.data()); }
  float At(int, int c, int h, int w) const override { return data_[(static_cast<size_t>(c) * h_ + h) * w_ + w]; }
  // Plane c as an image sharing the data.
  cv::Mat Plane(int c) const { return cv::Mat(h_, w_, CV_32FC1, Ptr() + static_cast<size_t>(c) * h_ * w_); }

 private:
  int c_, h_, w_;
  std::vector<float> data_;
};

vxa::flow::FlowProcess FlowProc(int channels, int align = 8) {
  vxa::flow::UPFlowConfig config(vxa::flow::kUPFlowDeflick, 360, 640, 0.0f, 1.0f, channels, 0, 0);
  config.size_align = align;
  return vxa::flow::FlowProcess(config);
}

cv::Mat FlowPhoto(const std::string& name, int flags = cv::IMREAD_COLOR) {
  return cv::imread("/usr/lib/python3/dist-packages/skimage/data/" + name, flags);
}

// Threads named after the vision library's worker pools.
int FlowThreadCount() {
  int n = 0;
  if (DIR* d = opendir("/proc/self/task")) {
    while (dirent* e = readdir(d)) {
      if (e->d_name[0] == '.') continue;
      std::ifstream comm(std::string("/proc/self/task/") + e->d_name + "/comm");
      std::string name;
      std::getline(comm, name);
      n += name == "vxa";
    }
    closedir(d);
  }
  return n;
}

// The named workers left after a call, once the kernel has removed the
// joined ones: a joined thread is still listed for a moment after its join
// returns, the longer the busier the machine.
int FlowThreadsLeft() {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  int n = FlowThreadCount();
  while (n != 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    n = FlowThreadCount();
  }
  return n;
}

TEST(FlowProcess, DynamicInputRoundsUp) {
  struct Case {
    cv::Size in;
    int align;
    cv::Size out;
  };
  for (const Case& c : {Case{{641, 360}, 8, {648, 360}}, Case{{640, 360}, 8, {640, 360}}, Case{{0, 0}, 8, {0, 0}},
                        Case{{741, 500}, 8, {744, 504}}, Case{{33, 17}, 16, {48, 32}}, Case{{33, 17}, 0, {33, 17}}}) {
    cv::Size out;
    FlowProc(1, c.align).FindDynamicInput(c.in, &out);
    EXPECT_EQ(out, c.out) << c.in << " by " << c.align;
  }
}

TEST(FlowProcess, FrameChecks) {
  const auto p = FlowProc(1);
  const cv::Mat a(360, 640, CV_8UC1), b(360, 640, CV_8UC1), colour(360, 640, CV_8UC3), tall(640, 360, CV_8UC1);
  const cv::Mat big(400, 700, CV_8UC1), narrow(360, 600, CV_8UC1);
  const cv::Mat roi = big(cv::Rect(0, 0, 640, 360));
  struct Case {
    cv::Mat first, second;
    int code;
  };
  const std::vector<Case> cases = {{a, b, 0},         {a, colour, 5}, {colour, colour, 5}, {a, tall, 5},
                                   {a, cv::Mat(), 2}, {a, roi, 5},    {cv::Mat(), b, 2},
                                   {a, narrow, 5},    {narrow, a, 5}};
  for (size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(p.LegitimacyCheck(cases[i].first, cases[i].second), cases[i].code) << i;

  const cv::Mat f(360, 640, CV_32FC1);
  struct Gray {
    cv::Mat first, second, mask;
    int code;
  };
  const std::vector<Gray> gray = {{f, f, a, 0},         {a, b, a, 0},         {a, b, tall, 5},
                                  {a, b, cv::Mat(), 2}, {a, colour, a, 5},    {cv::Mat(), b, a, 5},
                                  {a, cv::Mat(), a, 2}, {cv::Mat(), cv::Mat(), a, 2},
                                  {colour, b, a, 5},    {a, tall, a, 5},      {a, narrow, a, 5}};
  for (size_t i = 0; i < gray.size(); ++i) {
    EXPECT_EQ(p.LegitimacyCheckGray(gray[i].first, gray[i].second, gray[i].mask), gray[i].code) << i;
  }
}

TEST(FlowProcess, PreprocessSplitsPlanesLikeOpenCv) {
  const cv::Mat photo = FlowPhoto("astronaut.png");
  ASSERT_FALSE(photo.empty());
  cv::Mat odd;
  cv::resize(photo, odd, cv::Size(333, 97));
  const auto p = FlowProc(3);
  auto map = std::make_shared<FlowVecMap>(3, 97, 333);
  ASSERT_EQ(p.Preprocess(odd, map, 3, 0.0f, 255.0f, 1.0f / 127.5f, 127.5f), 0);
  std::vector<cv::Mat> planes;
  cv::split(odd, planes);
  for (int c = 0; c < 3; ++c) {
    cv::Mat expected;
    planes[c].convertTo(expected, CV_32F, 1.0 / 127.5, -1.0);
    EXPECT_LT(cv::norm(map->Plane(c), expected, cv::NORM_INF), 1e-6) << c;
  }
  // The per-call workers are gone when the call returns.
  EXPECT_EQ(FlowThreadsLeft(), 0);

  // A float image with as many channels as asked is read as floats.
  cv::Mat two(5, 7, CV_32FC2);
  cv::randu(two, -100.0, 100.0);
  auto map2 = std::make_shared<FlowVecMap>(2, 5, 7);
  ASSERT_EQ(p.Preprocess(two, map2, 2, -8.0f, 8.0f, 1.0f, 0.0f), 0);
  cv::split(two, planes);
  EXPECT_EQ(cv::norm(map2->Plane(1), planes[1], cv::NORM_INF), 0.0);
  // With one channel asked the same memory is read as bytes.
  auto map1 = std::make_shared<FlowVecMap>(1, 5, 7);
  ASSERT_EQ(p.Preprocess(two, map1, 1, 0.0f, 255.0f, 1.0f, 0.0f), 0);
  EXPECT_EQ(map1->Ptr()[3], static_cast<float>(two.data[3]));
  // The range is not applied.
  auto big = std::make_shared<FlowVecMap>(1, 1, 1);
  ASSERT_EQ(p.Preprocess(cv::Mat(1, 1, CV_32FC1, cv::Scalar(9000)), big, 1, 0.0f, 1.0f, 1.0f, 0.0f), 0);
  EXPECT_EQ(big->Ptr()[0], 9000.0f);

  EXPECT_EQ(p.Preprocess(odd, nullptr, 3, 0.0f, 255.0f, 1.0f, 0.0f), 148);
  EXPECT_EQ(p.Preprocess(cv::Mat(), map, 3, 0.0f, 255.0f, 1.0f, 0.0f), 148);
  // A view with gaps between its rows is not read as if its rows were packed.
  const cv::Mat wide(2, 4, CV_32FC1, cv::Scalar(1));
  auto gapped = std::make_shared<FlowVecMap>(1, 2, 2);
  EXPECT_EQ(p.Preprocess(wide(cv::Rect(0, 0, 2, 2)), gapped, 1, 0.0f, 1.0f, 1.0f, 0.0f), 148);
  auto untouched = std::make_shared<FlowVecMap>(3, 97, 333);
  EXPECT_EQ(p.Preprocess(odd, untouched, 0, 0.0f, 255.0f, 1.0f, 0.0f), 0);
  EXPECT_EQ(untouched->Ptr()[0], -7.0f);
  // A negative count converts nothing either.
  EXPECT_EQ(p.Preprocess(odd, untouched, -1, 0.0f, 255.0f, 1.0f, 0.0f), 0);
  EXPECT_EQ(untouched->Ptr()[0], -7.0f);
  // Buffers that do not hold what the map asks for are refused, not overrun.
  EXPECT_EQ(p.Preprocess(cv::Mat(97, 300, CV_8UC3), untouched, 3, 0.0f, 255.0f, 1.0f, 0.0f), 148);
  auto thin = std::make_shared<FlowVecMap>(1, 97, 333);
  EXPECT_EQ(p.Preprocess(odd, thin, 3, 0.0f, 255.0f, 1.0f, 0.0f), 148);
  EXPECT_EQ(p.Preprocess(cv::Mat(10, 1, CV_8UC1), untouched, 1, 0.0f, 255.0f, 1.0f, 0.0f), 148);
  EXPECT_EQ(untouched->Ptr()[0], -7.0f);
  // Read as floats, ten values need forty bytes.
  auto ten = std::make_shared<FlowVecMap>(1, 1, 10);
  EXPECT_EQ(p.Preprocess(cv::Mat(1, 5, CV_32FC1, cv::Scalar(1)), ten, 1, 0.0f, 255.0f, 1.0f, 0.0f), 148);
  EXPECT_EQ(ten->Ptr()[0], -7.0f);
  // A negative channel count converts nothing.
  EXPECT_EQ(p.Preprocess(odd, untouched, -1, 0.0f, 255.0f, 1.0f, 0.0f), 0);
  EXPECT_EQ(untouched->Ptr()[0], -7.0f);
}

TEST(FlowProcess, DirectConversionWithoutAMapDoesNothing) {
  const auto p = FlowProc(3);
  const cv::Mat image(4, 4, CV_8UC3, cv::Scalar(10, 20, 30));
  std::shared_ptr<vxa::FeatureMap<float>> none;
  p.DataConverterMatToFeatureMap(image, none, 3, 0.0f, 255.0f, 1.0f, 0.0f);
  EXPECT_EQ(none, nullptr);
  EXPECT_EQ(FlowThreadsLeft(), 0);
  // The same call with a map converts the planes.
  std::shared_ptr<vxa::FeatureMap<float>> map = std::make_shared<FlowVecMap>(3, 4, 4);
  p.DataConverterMatToFeatureMap(image, map, 3, 0.0f, 255.0f, 0.5f, 10.0f);
  EXPECT_EQ(map->Ptr()[0], 0.0f);
  EXPECT_EQ(map->Ptr()[16], 5.0f);
  EXPECT_EQ(map->Ptr()[47], 10.0f);
}

TEST(FlowProcess, BeltAndMaskPairs) {
  const auto p = FlowProc(1);
  cv::Mat a(6, 9, CV_8UC1), b(6, 9, CV_8UC1);
  cv::randu(a, 0, 256);
  cv::randu(b, 0, 256);
  auto ma = std::make_shared<FlowVecMap>(3, 6, 9), mb = std::make_shared<FlowVecMap>(3, 6, 9);
  ASSERT_EQ(p.PreprocessBelt(a, b, ma, mb, 3, 0.5f, 10.0f), 0);
  cv::Mat expected;
  b.convertTo(expected, CV_32F, 0.5, -5.0);
  for (int c = 0; c < 3; ++c) EXPECT_LT(cv::norm(mb->Plane(c), expected, cv::NORM_INF), 1e-6);
  auto one_a = std::make_shared<FlowVecMap>(1, 6, 9), one_b = std::make_shared<FlowVecMap>(1, 6, 9);
  ASSERT_EQ(p.PreprocessMask(a, b, one_a, one_b, 1, 1.0f, 0.0f), 0);
  a.convertTo(expected, CV_32F);
  EXPECT_EQ(cv::norm(one_a->Plane(0), expected, cv::NORM_INF), 0.0);

  testing::internal::CaptureStderr();
  EXPECT_EQ(p.PreprocessBelt(a, b, ma, mb, 1, 1.0f, 0.0f), 148);
  EXPECT_EQ(p.PreprocessBelt(cv::Mat(6, 9, CV_8UC3), b, ma, mb, 3, 1.0f, 0.0f), 148);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("invalid params"), std::string::npos);
  testing::internal::CaptureStderr();
  EXPECT_EQ(p.PreprocessMask(a, b, one_a, nullptr, 1, 1.0f, 0.0f), 148);
  err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("invalid params!"), std::string::npos);
  testing::internal::CaptureStderr();
  EXPECT_EQ(p.PreprocessMask(a, cv::Mat(), one_a, one_b, 1, 1.0f, 0.0f), 148);
  err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("invalid params!"), std::string::npos) << err;
  // An image of another size than its map would be read past its end.
  testing::internal::CaptureStderr();
  EXPECT_EQ(p.PreprocessMask(cv::Mat(3, 9, CV_8UC1), b, one_a, one_b, 1, 1.0f, 0.0f), 148);
  testing::internal::GetCapturedStderr();
}

TEST(FlowProcess, PackedPlanarFamily) {
  using P = vxa::flow::FlowProcess;
  const uint8_t packed[4] = {3, 200, 50, 7};
  uint8_t planar[4] = {};
  P::DataConverterPackedToPlanarSingleChannelUchar(packed, planar, 0, 1, 2, 2, 2.0f, 10.0f, 255.0f);
  EXPECT_EQ(planar[0], 6);  // the lower bound of this direction is 0
  EXPECT_EQ(planar[1], 100);
  EXPECT_EQ(planar[2], 0) << "written past the two pixels";
  // Sizes that are not positive convert nothing, even when their product is.
  uint8_t kept[4] = {1, 1, 1, 1};
  for (const auto& size : {std::pair<int, int>{-2, -2}, {-1, 2}, {2, -1}, {0, 3}}) {
    P::DataConverterPackedToPlanarSingleChannelUchar(packed, kept, 0, size.first, size.second, 1, 1.0f, 0.0f, 255.0f);
    EXPECT_EQ(kept[0], 1) << size.first << " x " << size.second;
  }
  float kept_f[4] = {1, 1, 1, 1};
  const float packed_f[4] = {5, 5, 5, 5};
  P::DataConverterSingleChannelFloat(packed_f, kept_f, -2, -2, 1, 1, 1.0f, 0.0f);
  EXPECT_EQ(kept_f[0], 1.0f);
  uint8_t back[4] = {};
  const uint8_t plane[2] = {3, 200};
  P::DataConverterPlanarToPackedSingleChannelUchar(plane, back, 0, 1, 2, 2, 2.0f, 10.0f, 255.0f);
  EXPECT_EQ(back[0], 10);
  EXPECT_EQ(back[2], 255);

  // Float round trip on a photograph of odd size, against OpenCV's split.
  cv::Mat photo;
  FlowPhoto("coffee.png").convertTo(photo, CV_32FC3);
  photo = photo(cv::Rect(0, 0, 301, 77)).clone();
  std::vector<float> planes(static_cast<size_t>(photo.total()) * 3);
  for (int c = 0; c < 3; ++c) {
    P::DataConverterPackedToPlanarSingleChannelFloat(photo.ptr<float>(), planes.data(), c, 77, 301, 3, 0.5f, 20.0f,
                                                     100.0f);
  }
  std::vector<cv::Mat> split;
  cv::split(photo, split);
  for (int c = 0; c < 3; ++c) {
    cv::Mat expected = cv::min(cv::max(split[c] * 0.5, 20.0), 100.0);
    cv::Mat got(77, 301, CV_32FC1, planes.data() + static_cast<size_t>(c) * 77 * 301);
    EXPECT_EQ(cv::norm(got, expected, cv::NORM_INF), 0.0) << c;
  }
  cv::Mat repacked(77, 301, CV_32FC3, cv::Scalar::all(-1));
  for (int c = 0; c < 3; ++c) {
    P::DataConverterPlanarToPackedSingleChannelFloat(planes.data(), repacked.ptr<float>(), c, 77, 301, 3, 2.0f, 0.0f,
                                                     1000.0f);
  }
  cv::Mat expected = cv::min(cv::max(photo * 0.5, 20.0), 100.0) * 2.0;
  EXPECT_EQ(cv::norm(repacked, expected, cv::NORM_INF), 0.0);
}

TEST(FlowProcess, OutputConversions) {
  const auto p = FlowProc(1);
  auto map = std::make_shared<FlowVecMap>(2, 3, 5);
  map->Plane(0).setTo(3.0f);
  map->Plane(1).setTo(4.0f);
  cv::Mat out(3, 5, CV_32FC2);
  ASSERT_EQ(p.PostprocessFlowNet(map, &out, 2, -4096.0f, 4096.0f, 2.0, 0.5), 0);
  EXPECT_EQ(out.at<cv::Vec2f>(2, 4), cv::Vec2f(6.0f, 2.0f));

  // Four channels (two flows) with random planes, against OpenCV's merge.
  auto four = std::make_shared<FlowVecMap>(4, 7, 9);
  cv::Mat all(1, four->ElementSize(), CV_32FC1, four->Ptr());
  cv::randu(all, -50.0, 50.0);
  four->Ptr()[0] = 10000.0f;  // far beyond the range: not clamped
  std::vector<cv::Mat> scaled = {four->Plane(0) * 2.0, four->Plane(1) * 3.0, four->Plane(2) * 2.0, four->Plane(3) * 3.0};
  cv::Mat expected;
  cv::merge(scaled, expected);
  cv::Mat net(7, 9, CV_32FC4), tbb(7, 9, CV_32FC4);
  ASSERT_EQ(p.PostprocessFlowNet(four, &net, 4, -4096.0f, 4096.0f, 2.0, 3.0), 0);
  EXPECT_EQ(FlowThreadsLeft(), 0);  // the per-call workers are joined
  ASSERT_EQ(p.PostprocessFlow(four, &tbb, 4, 2.0, 3.0), 0);
  EXPECT_EQ(cv::norm(net, expected, cv::NORM_INF), 0.0);
  EXPECT_EQ(cv::norm(tbb, expected, cv::NORM_INF), 0.0);
  EXPECT_EQ(net.at<cv::Vec4f>(0, 0)[0], 20000.0f);

  cv::Mat empty;
  EXPECT_EQ(p.PostprocessFlowNet(map, &empty, 2, -1.0f, 1.0f, 1.0, 1.0), 148);
  cv::Mat no_rows(0, 5, CV_32FC2);
  EXPECT_EQ(p.PostprocessFlowNet(map, &no_rows, 2, -1.0f, 1.0f, 1.0, 1.0), 148);
  EXPECT_EQ(p.PostprocessFlowNet(nullptr, &out, 2, -1.0f, 1.0f, 1.0, 1.0), 148);
  // An image larger than the map would read past the map.
  cv::Mat large(30, 50, CV_32FC2);
  EXPECT_EQ(p.PostprocessFlowNet(map, &large, 2, -1.0f, 1.0f, 1.0, 1.0), 148);
  // The unfolded form: one channel, both planes stacked, all of it scaled
  // horizontally; one channel larger than the map is refused as well.
  cv::Mat unfolded(6, 5, CV_32FC1, cv::Scalar(-1));
  ASSERT_EQ(p.PostprocessFlowNet(map, &unfolded, 1, -1.0f, 1.0f, 2.0, 0.5), 0);
  EXPECT_EQ(unfolded.at<float>(0, 0), 6.0f);
  EXPECT_EQ(unfolded.at<float>(5, 4), 8.0f);
  EXPECT_NO_THROW(p.DataConverterFeatureMapToMatFlowNet(map, nullptr, 2, -1.0f, 1.0f, 1.0f, 1.0f));
  cv::Mat large_one(30, 50, CV_32FC1);
  EXPECT_EQ(p.PostprocessFlowNet(map, &large_one, 1, -1.0f, 1.0f, 1.0, 1.0), 148);
  testing::internal::CaptureStderr();
  EXPECT_EQ(p.PostprocessFlow(nullptr, &out, 2, 1.0, 1.0), 148);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("invalid params!"), std::string::npos);
  // No image, or an image without elements: refused the same way.
  for (cv::Mat* bad : {static_cast<cv::Mat*>(nullptr), &no_rows, &empty}) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(p.PostprocessFlow(map, bad, 2, 1.0, 1.0), 148);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("invalid params!"), std::string::npos);
  }
  cv::Mat kept(3, 5, CV_32FC2, cv::Scalar(1, 1));
  EXPECT_EQ(p.PostprocessFlow(map, &kept, 0, 1.0, 1.0), 0);
  EXPECT_EQ(kept.at<cv::Vec2f>(0, 0), cv::Vec2f(1, 1));

  // Both conversions write the image and nothing after it: here the image
  // is the first rows of a larger one.
  cv::Mat room(4, 5, CV_32FC2, cv::Scalar(-7, -7));
  cv::Mat inside = room.rowRange(0, 3);
  ASSERT_TRUE(inside.isContinuous());
  const cv::Mat after(1, 5, CV_32FC2, cv::Scalar(-7, -7));
  EXPECT_EQ(p.PostprocessFlow(map, &inside, 2, 1.0, 1.0), 0);
  EXPECT_EQ(cv::norm(room.row(3), after, cv::NORM_INF), 0.0);
  EXPECT_EQ(p.PostprocessFlowNet(map, &inside, 2, -1.0f, 1.0f, 1.0, 1.0), 0);
  EXPECT_EQ(cv::norm(room.row(3), after, cv::NORM_INF), 0.0);
  EXPECT_EQ(cv::norm(inside, cv::Mat(3, 5, CV_32FC2, cv::Scalar(3, 4)), cv::NORM_INF), 0.0);
}

TEST(FlowProcess, RemapFollowsTheFlow) {
  const auto p = FlowProc(1);
  cv::Mat src(4, 5, CV_8UC1);
  for (int i = 0; i < 20; ++i) src.data[i] = static_cast<uint8_t>(i * 10);
  cv::Mat dst;
  p.RemapImage(src, cv::Mat::zeros(4, 5, CV_32FC2), dst);
  EXPECT_EQ(cv::norm(src, dst, cv::NORM_INF), 0.0);
  p.RemapImage(src, cv::Mat(4, 5, CV_32FC2, cv::Scalar(1, 0)), dst);
  EXPECT_EQ(dst.at<uint8_t>(1, 2), src.at<uint8_t>(1, 3));
  EXPECT_EQ(dst.at<uint8_t>(1, 4), src.at<uint8_t>(1, 4));
  // No picture to warp: an empty destination, not an OpenCV error.
  cv::Mat none = dst.clone();
  testing::internal::CaptureStderr();
  EXPECT_NO_THROW(p.RemapImage(cv::Mat(), cv::Mat(4, 5, CV_32FC2, cv::Scalar(1, 0)), none));
  testing::internal::GetCapturedStderr();
  EXPECT_TRUE(none.empty());
  // A flow that is not two interleaved floats (the unfolded one-channel
  // form, doubles, none at all) cannot be read as vectors.
  for (const cv::Mat& odd : {cv::Mat(8, 5, CV_32FC1, cv::Scalar(1)), cv::Mat(4, 5, CV_64FC2, cv::Scalar(1, 0)),
                             cv::Mat()}) {
    cv::Mat out = dst.clone();
    testing::internal::CaptureStderr();
    EXPECT_NO_THROW(p.RemapImage(src, odd, out));
    EXPECT_NE(testing::internal::GetCapturedStderr().find("remap needs"), std::string::npos) << odd.type();
    EXPECT_TRUE(out.empty()) << odd.type();
  }

  // The stereo pair: OpenCV's own dense flow from left to right, applied to
  // the right image, brings back the left one.
  cv::Mat left = FlowPhoto("motorcycle_left.png", cv::IMREAD_GRAYSCALE);
  cv::Mat right = FlowPhoto("motorcycle_right.png", cv::IMREAD_GRAYSCALE);
  ASSERT_FALSE(left.empty());
  ASSERT_FALSE(right.empty());
  cv::Mat flow;
  cv::calcOpticalFlowFarneback(left, right, flow, 0.5, 4, 21, 5, 7, 1.5, 0);
  cv::Mat warped;
  p.RemapImage(right, flow, warped);
  ASSERT_EQ(warped.size(), left.size());
  const cv::Rect inner(40, 40, left.cols - 80, left.rows - 80);
  const double before = cv::norm(left(inner), right(inner), cv::NORM_L1) / inner.area();
  const double after = cv::norm(left(inner), warped(inner), cv::NORM_L1) / inner.area();
  EXPECT_LT(after, before * 0.5) << before << " -> " << after;
  cv::Mat backwards;
  p.RemapImage(right, -flow, backwards);
  EXPECT_GT(cv::norm(left(inner), backwards(inner), cv::NORM_L1) / inner.area(), after * 2);
}

TEST(FlowProcess, FlowColours) {
  const auto p = FlowProc(1);
  cv::Mat white(2, 3, CV_8UC3, cv::Scalar(1, 2, 3));
  p.FlowToImage(cv::Mat::zeros(2, 3, CV_32FC2), white);
  EXPECT_EQ(cv::countNonZero(white.reshape(1) != 255), 0);

  // Longest vector of length 1 exactly.
  cv::Mat flow(1, 6, CV_32FC2);
  flow.at<cv::Vec2f>(0, 0) = {-1.0f, 0.0f};
  flow.at<cv::Vec2f>(0, 1) = {0.0f, 1.0f};
  flow.at<cv::Vec2f>(0, 2) = {0.0f, -1.0f};
  flow.at<cv::Vec2f>(0, 3) = {200000.0f, 0.0f};
  flow.at<cv::Vec2f>(0, 4) = {1.0f, 0.0f};
  flow.at<cv::Vec2f>(0, 5) = {0.0f, 0.0f};
  const cv::Mat before = flow.clone();
  cv::Mat image(1, 6, CV_8UC3);
  p.FlowToImage(flow, image);
  EXPECT_EQ(image.at<cv::Vec3b>(0, 0), cv::Vec3b(0, 209, 255));
  EXPECT_EQ(image.at<cv::Vec3b>(0, 1), cv::Vec3b(255, 229, 0));
  EXPECT_EQ(image.at<cv::Vec3b>(0, 2), cv::Vec3b(87, 0, 255));
  EXPECT_EQ(image.at<cv::Vec3b>(0, 3), cv::Vec3b(255, 255, 255));
  EXPECT_EQ(image.at<cv::Vec3b>(0, 4), cv::Vec3b(255, 0, 0));
  EXPECT_EQ(image.at<cv::Vec3b>(0, 5), cv::Vec3b(255, 255, 255));
  cv::Mat tilted(1, 2, CV_32FC2, cv::Scalar(0, 0));
  tilted.at<cv::Vec2f>(0, 0) = {1.0f, 0.001f};
  cv::Mat tilted_image(1, 2, CV_8UC3);
  p.FlowToImage(tilted, tilted_image);
  EXPECT_EQ(tilted_image.at<cv::Vec3b>(0, 0), cv::Vec3b(255, 0, 0));
  EXPECT_EQ(cv::norm(before, flow, cv::NORM_INF), 0.0);
  // A length of exactly 100000 is still a vector, and the longest one.
  cv::Mat limit(1, 2, CV_32FC2);
  limit.at<cv::Vec2f>(0, 0) = {100000.0f, 0.0f};
  limit.at<cv::Vec2f>(0, 1) = {50000.0f, 0.0f};
  cv::Mat limit_image(1, 2, CV_8UC3);
  p.FlowToImage(limit, limit_image);
  EXPECT_EQ(limit_image.at<cv::Vec3b>(0, 0), cv::Vec3b(255, 0, 0));
  EXPECT_EQ(limit_image.at<cv::Vec3b>(0, 1), cv::Vec3b(255, 127, 127));

  // An output of the wrong kind is left alone rather than overrun.
  cv::Mat small(1, 2, CV_8UC3, cv::Scalar(5, 5, 5));
  testing::internal::CaptureStderr();
  p.FlowToImage(flow, small);
  // A flow of doubles is no flow of floats, whatever the output.
  cv::Mat right_size(1, 6, CV_8UC3, cv::Scalar(5, 5, 5));
  p.FlowToImage(cv::Mat::zeros(1, 6, CV_64FC2), right_size);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(small.at<cv::Vec3b>(0, 1), cv::Vec3b(5, 5, 5));
  EXPECT_EQ(right_size.at<cv::Vec3b>(0, 0), cv::Vec3b(5, 5, 5));
  // So is a flow that is not two floats per pixel, or an output of the right
  // size but another kind.
  const struct {
    cv::Mat flow;
    int image_type;
  } wrong[] = {{cv::Mat(1, 3, CV_32FC1, cv::Scalar(1)), CV_8UC3},
               {cv::Mat(1, 3, CV_8UC2, cv::Scalar(1, 0)), CV_8UC3},
               {flow, CV_8UC1},
               {flow, CV_8UC4}};
  for (const auto& w : wrong) {
    cv::Mat untouched(w.flow.size(), w.image_type, cv::Scalar::all(5));
    const cv::Mat before_call = untouched.clone();
    testing::internal::CaptureStderr();
    p.FlowToImage(w.flow, untouched);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(untouched.type(), w.image_type);
    EXPECT_EQ(cv::norm(untouched, before_call, cv::NORM_INF), 0.0) << w.flow.type() << " into " << w.image_type;
  }
}

// A random field of every direction and length, with a few invalid
// vectors, against a numpy drawing written from the colour-wheel rule.
TEST(FlowProcess, FlowColoursOfEveryDirectionMatchTheWheelRule) {
  const auto p = FlowProc(1);
  cv::Mat flow(37, 53, CV_32FC2);
  cv::RNG rng(7);
  for (int y = 0; y < flow.rows; ++y) {
    for (int x = 0; x < flow.cols; ++x) {
      const float angle = static_cast<float>(rng.uniform(-CV_PI, CV_PI));
      const float length = static_cast<float>(rng.uniform(0.0, 12.0));
      flow.at<cv::Vec2f>(y, x) = {length * std::cos(angle), length * std::sin(angle)};
    }
  }
  flow.at<cv::Vec2f>(3, 4) = {300000.0f, 1.0f};
  flow.at<cv::Vec2f>(20, 40) = {-1.0f, -150000.0f};
  flow.at<cv::Vec2f>(10, 10) = {0.0f, 0.0f};
  flow.at<cv::Vec2f>(11, 10) = {2.0f, 0.0f};
  cv::Mat image(flow.size(), CV_8UC3);
  p.FlowToImage(flow, image);

  vxa_test::ScratchDir dir("vxa-flow-colour");
  {
    std::ofstream f(dir.file("flow.f32"), std::ios::binary);
    f.write(reinterpret_cast<const char*>(flow.data), static_cast<std::streamsize>(flow.total() * flow.elemSize()));
  }
  const std::string cmd = VEYRA_PYTHON " " VEYRA_FLOW_TEST_DIR "/flow_colour_oracle.py " + dir.file("flow.f32") + " " +
                          std::to_string(flow.rows) + " " + std::to_string(flow.cols) + " " + dir.file("out.u8");
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  std::ifstream in(dir.file("out.u8"), std::ios::binary);
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_EQ(bytes.size(), image.total() * 3);
  const cv::Mat expected(flow.rows, flow.cols, CV_8UC3, bytes.data());
  // Single precision both ways; a last-bit difference may move a byte by one.
  EXPECT_LE(cv::norm(image, expected, cv::NORM_INF), 1.0);
  cv::Mat diff;
  cv::absdiff(image, expected, diff);
  EXPECT_LE(cv::countNonZero(diff.reshape(1)), static_cast<int>(image.total() * 3 / 100));
  EXPECT_EQ(image.at<cv::Vec3b>(3, 4), cv::Vec3b(255, 255, 255));
  EXPECT_EQ(image.at<cv::Vec3b>(10, 10), cv::Vec3b(255, 255, 255));

  // Into a window of a larger picture: written at the window's own steps,
  // nothing beside it. A vector that is not a number is drawn white and
  // leaves the longest length alone.
  cv::Mat parent(5, 9, CV_8UC3, cv::Scalar(7, 8, 9));
  cv::Mat window = parent(cv::Rect(1, 1, 6, 3));
  cv::Mat small = flow(cv::Rect(0, 0, 6, 3)).clone();
  small.at<cv::Vec2f>(1, 2) = {std::nanf(""), 1.0f};
  small.at<cv::Vec2f>(2, 5) = {1.0f, std::nanf("")};
  p.FlowToImage(small, window);
  cv::Mat drawn(3, 6, CV_8UC3);
  cv::Mat clean = small.clone();
  clean.at<cv::Vec2f>(1, 2) = {0.0f, 0.0f};
  clean.at<cv::Vec2f>(2, 5) = {0.0f, 0.0f};
  p.FlowToImage(clean, drawn);
  EXPECT_EQ(cv::norm(window, drawn, cv::NORM_INF), 0.0);
  cv::Mat outside = parent.clone();
  outside(cv::Rect(1, 1, 6, 3)).setTo(cv::Scalar(7, 8, 9));
  EXPECT_EQ(cv::norm(outside, cv::Mat(5, 9, CV_8UC3, cv::Scalar(7, 8, 9)), cv::NORM_INF), 0.0)
      << "a pixel beside the window was written";
}

}  // namespace
