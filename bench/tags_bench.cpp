// Detection per 1920 x 1080 frame: a photograph with a whiteboard whose four
// corners carry the family's tags, seen at an angle, and the same photograph
// without tags. Run on two pinned cores: the tag search is single-
// threaded by design, ArUco spreads over OpenCV's threads.
//   BM_WhiteboardDetect      the whiteboard detector (tags at half size, a
//                            second pass only when needed)
//   BM_TagSearchFullSize     one tag search without decimation
//   BM_ArucoDetect           cv::aruco::detectMarkers, corners refined to
//                            sub-pixels as the tag search refines its edges
#include <benchmark/benchmark.h>

#include <opencv2/aruco.hpp>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <vector>

#include "application/tag_detection/tag_detector.h"
#include "application/tag_detection/wborad_detector.h"
#include "util/vxa_log.h"

namespace {

cv::Mat BenchTag(int turns, int cell) {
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

cv::Mat BenchPhoto() {
  cv::Mat photo = cv::imread("/usr/lib/python3/dist-packages/skimage/data/coffee.png", cv::IMREAD_GRAYSCALE);
  if (photo.empty()) {
    photo = cv::Mat(1080, 1920, CV_8UC1);
    cv::randu(photo, 0, 255);
    cv::GaussianBlur(photo, photo, cv::Size(0, 0), 3);
  }
  cv::resize(photo, photo, cv::Size(1920, 1080), 0, 0, cv::INTER_CUBIC);
  return photo;
}

const cv::Mat& BenchBoardFrame() {
  static const cv::Mat frame = [] {
    const int cell = 24, bw = 1600, bh = 1000, n = 7 * cell;
    cv::Mat board(bh, bw, CV_8UC1, cv::Scalar(235));
    const int turns[4] = {1, 2, 3, 0};
    const cv::Point at[4] = {{0, 0}, {0, bh - n}, {bw - n, bh - n}, {bw - n, 0}};
    for (int k = 0; k < 4; ++k) BenchTag(turns[k], cell).copyTo(board(cv::Rect(at[k], cv::Size(n, n))));
    cv::putText(board, "Sprint 14 plan", cv::Point(360, 420), cv::FONT_HERSHEY_SIMPLEX, 3.0, cv::Scalar(40), 8);
    const std::vector<cv::Point2f> src = {{0, 0}, {0, 1000}, {1600, 1000}, {1600, 0}};
    const std::vector<cv::Point2f> dst = {{380, 160}, {330, 900}, {1560, 940}, {1500, 130}};
    const cv::Mat h = cv::getPerspectiveTransform(src, dst);
    cv::Mat out = BenchPhoto(), warped, mask;
    cv::warpPerspective(board, warped, h, out.size());
    cv::warpPerspective(cv::Mat(board.size(), CV_8UC1, cv::Scalar(255)), mask, h, out.size());
    warped.copyTo(out, mask);
    return out;
  }();
  return frame;
}

const cv::Mat& BenchFrame(int which) {
  static const cv::Mat plain = BenchPhoto();
  return which == 0 ? BenchBoardFrame() : plain;
}

// Where the outer corners of the four tags' black squares (one white cell
// in from the board's corners) were warped to in the tagged frame.
const std::vector<cv::Point2f>& TagCorners() {
  static const std::vector<cv::Point2f> at = [] {
    const std::vector<cv::Point2f> src = {{0, 0}, {0, 1000}, {1600, 1000}, {1600, 0}};
    const std::vector<cv::Point2f> dst = {{380, 160}, {330, 900}, {1560, 940}, {1500, 130}};
    const std::vector<cv::Point2f> board = {{24, 24}, {24, 976}, {1576, 976}, {1576, 24}};
    std::vector<cv::Point2f> out;
    cv::perspectiveTransform(board, out, cv::getPerspectiveTransform(src, dst));
    return out;
  }();
  return at;
}

// The largest distance from a tag corner to the nearest of `found`.
double CornerError(const std::vector<cv::Point2f>& found) {
  double worst = 0;
  for (const cv::Point2f& c : TagCorners()) {
    double best = 1e9;
    for (const cv::Point2f& f : found) best = std::min(best, std::hypot(double(f.x - c.x), double(f.y - c.y)));
    worst = std::max(worst, best);
  }
  return worst;
}

// The tagged frame must give the board within a pixel at every corner, the
// plain photograph no board.
bool CheckBoard(benchmark::State& state, int frame, bool found, const std::vector<cv::Point2f>& corners) {
  if (frame == 1) {
    if (found) state.SkipWithError("a board in the photograph without tags");
    return !found;
  }
  const double err = found && corners.size() == 4 ? CornerError(corners) : 1e9;
  state.counters["corner_err_px"] = err;
  if (!(err < 1.0)) state.SkipWithError("the board's corners were not found where they are");
  return err < 1.0;
}

void BM_WhiteboardDetect(benchmark::State& state) {
  vxa::g_log_level = 0;
  const cv::Mat& frame = BenchFrame(static_cast<int>(state.range(0)));
  vxa::WBoardDetector detector(4);
  std::vector<cv::Point2f> corners;
  float ratio = 0;
  bool found = false;
  for (auto _ : state) {
    found = detector.Detect(frame, corners, &ratio);
    benchmark::DoNotOptimize(corners.data());
  }
  state.counters["board"] = found ? 1 : 0;
  state.counters["passes"] = detector.LastPasses();
  CheckBoard(state, static_cast<int>(state.range(0)), found, corners);
}
BENCHMARK(BM_WhiteboardDetect)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// range(1) detections in one timed pass, for a whole process of this row
// against bench/tags_peer.py at the same count (start-up taken out by
// running both at two counts).
void BM_WhiteboardDetectRuns(benchmark::State& state) {
  vxa::g_log_level = 0;
  const int which = static_cast<int>(state.range(0));
  const cv::Mat& frame = BenchFrame(which);
  vxa::WBoardDetector detector(4);
  std::vector<cv::Point2f> corners;
  float ratio = 0;
  bool found = false;
  for (auto _ : state)
    for (int k = 0; k < state.range(1); ++k) found = detector.Detect(frame, corners, &ratio);
  CheckBoard(state, which, found, corners);
}
BENCHMARK(BM_WhiteboardDetectRuns)->ArgsProduct({{0, 1}, {1, 21}})->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_TagSearchFullSize(benchmark::State& state) {
  const cv::Mat& frame = BenchFrame(static_cast<int>(state.range(0)));
  vxa::tag::apriltag_family* family = vxa::tag::tag9l_create();
  vxa::tag::apriltag_detector* td = vxa::tag::apriltag_detector_create();
  vxa::tag::apriltag_detector_add_family_bits(td, family, 0);
  td->decimation = 1;
  td->min_contrast = 30;
  vxa::tag::image_u8 im{frame.cols, frame.rows, static_cast<int32_t>(frame.step), const_cast<uint8_t*>(frame.data)};
  int tags = 0;
  for (auto _ : state) {
    vxa::tag::zarray* dets = vxa::tag::apriltag_detector_detect(td, &im);
    tags = vxa::tag::zarray_size(dets);
    vxa::tag::apriltag_detections_destroy(dets);
  }
  state.counters["tags"] = tags;
  vxa::tag::apriltag_detector_destroy(td);
  vxa::tag::tag9l_destroy(family);
}
BENCHMARK(BM_TagSearchFullSize)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_ArucoDetect(benchmark::State& state) {
  const cv::Mat& frame = BenchFrame(static_cast<int>(state.range(0)));
  cv::Mat bits = (cv::Mat_<uint8_t>(3, 3) << 1, 1, 1, 0, 0, 1, 0, 0, 1);
  cv::Ptr<cv::aruco::Dictionary> dictionary = cv::aruco::Dictionary::create(1, 3);
  dictionary->bytesList = cv::aruco::Dictionary::getByteListFromBits(bits);
  cv::Ptr<cv::aruco::DetectorParameters> params = cv::aruco::DetectorParameters::create();
  params->cornerRefinementMethod = cv::aruco::CORNER_REFINE_SUBPIX;
  std::vector<std::vector<cv::Point2f>> corners;
  std::vector<int> ids;
  for (auto _ : state) {
    cv::aruco::detectMarkers(frame, dictionary, corners, ids, params);
    benchmark::DoNotOptimize(corners.data());
  }
  state.counters["tags"] = static_cast<double>(ids.size());
  if (state.range(0) == 1) {
    if (!ids.empty()) state.SkipWithError("ArUco found tags in the photograph without tags");
    return;
  }
  std::vector<cv::Point2f> all;
  for (const auto& c : corners) all.insert(all.end(), c.begin(), c.end());
  const double err = ids.size() == 4 ? CornerError(all) : 1e9;
  state.counters["corner_err_px"] = err;
  if (!(err < 2.0)) state.SkipWithError("ArUco did not find the four corner tags");
}
BENCHMARK(BM_ArucoDetect)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
