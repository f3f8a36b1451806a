/*
 * Times non-maximum suppression and the decoding of detector outputs on synthetic data. The four
 * suppression benchmarks draw on one shared set of boxes, built on first use and read-only
 * afterwards, so their times can be compared with each other. The row and head benchmarks build
 * their own inputs before the timed loop starts. Every generator has a fixed seed, so repeated
 * runs of one build measure the same work.
 */
#include <benchmark/benchmark.h>

#include <opencv2/core.hpp>
#include <opencv2/dnn.hpp>

#include <memory>
#include <random>
#include <vector>

#include "../deps/vxr/vxa/src/detector/test/det_test_support.h"
#include "detector/detect_util.h"
#include "detector/mmdetection/heads/mmdet_head_factory.h"
#include "util/vxa_log.h"

namespace {

using namespace vxa::mmdet;

// 10,000 boxes in clusters over a 1920 x 1080 frame, so that suppression has
// work to do, with distinct scores.
struct BenchBoxes {
  // Index i is the same box in all five vectors, so they must grow together. Rows hold two
  // corners, while the rectangles hold a corner with width and height.
  std::vector<std::vector<float>> rows;  // x1, y1, x2, y2, score
  std::vector<cv::Rect2d> boxes;
  std::vector<cv::Rect> int_boxes;
  std::vector<float> scores;
  std::vector<int> labels;
};

const BenchBoxes& TenThousandBoxes() {
  static const BenchBoxes b = [] {
    BenchBoxes out;
    std::mt19937 rng(1);
    std::uniform_real_distribution<float> cx(0, 1920), cy(0, 1080), jitter(-20, 20), size(16, 160), score(0, 1);
    std::vector<std::pair<float, float>> centres;
    for (int i = 0; i < 500; ++i) centres.emplace_back(cx(rng), cy(rng));
    for (int i = 0; i < 10000; ++i) {
      // 10,000 boxes over 500 centres gives 20 heavily overlapping boxes per centre; boxes 3, 503
      // and 1003 share centre 3.
      const auto& c = centres[static_cast<size_t>(i) % centres.size()];
      const float w = size(rng), h = size(rng), x = c.first + jitter(rng) - w / 2, y = c.second + jitter(rng) - h / 2;
      const float s = score(rng);
      out.rows.push_back({x, y, x + w, y + h, s});
      out.boxes.emplace_back(x, y, w, h);
      // The casts truncate toward zero, so x = -3.7 becomes -3 and a width of 20.9 becomes 20;
      // overlaps therefore differ slightly from the floating-point set.
      out.int_boxes.emplace_back(static_cast<int>(x), static_cast<int>(y), static_cast<int>(w), static_cast<int>(h));
      out.scores.push_back(s);
      // 500 is a multiple of 4, so all boxes around one centre get the same label (3, 503 and 1003
      // all get 3) and splitting by class does not break up a cluster.
      out.labels.push_back(i % 4);
    }
    return out;
  }();
  return b;
}

void BM_RunNms10k(benchmark::State& state) {
  std::vector<std::vector<float>> rows = TenThousandBoxes().rows;
  for (auto _ : state) benchmark::DoNotOptimize(vxa::RunNms(rows, 0.5f));
}
BENCHMARK(BM_RunNms10k)->Unit(benchmark::kMillisecond);

void BM_MultiClassNms10k(benchmark::State& state) {
  const BenchBoxes& b = TenThousandBoxes();
  std::vector<cv::Rect2d> boxes = b.boxes;
  std::vector<int> keep;
  for (auto _ : state) {
    BaseHead::MultiClassNMS(boxes, b.scores, b.labels, 1920, 0.05f, 0.5f, 0, keep);
    benchmark::DoNotOptimize(keep.data());
  }
}
BENCHMARK(BM_MultiClassNms10k)->Unit(benchmark::kMillisecond);

void BM_CvNmsBoxes10k(benchmark::State& state) {
  const BenchBoxes& b = TenThousandBoxes();
  std::vector<int> keep;
  for (auto _ : state) {
    // No labels are passed, so boxes of different classes suppress each other here. An eta of 1
    // keeps the overlap threshold fixed, and a top_k of 0 sets no limit on candidates.
    cv::dnn::NMSBoxes(b.boxes, b.scores, 0.05f, 0.5f, keep, 1.0f, 0);
    benchmark::DoNotOptimize(keep.data());
  }
}
BENCHMARK(BM_CvNmsBoxes10k)->Unit(benchmark::kMillisecond);

void BM_CvNmsBoxesInt10k(benchmark::State& state) {
  const BenchBoxes& b = TenThousandBoxes();
  std::vector<int> keep;
  for (auto _ : state) {
    cv::dnn::NMSBoxes(b.int_boxes, b.scores, 0.05f, 0.5f, keep, 1.0f, 0);
    benchmark::DoNotOptimize(keep.data());
  }
}
BENCHMARK(BM_CvNmsBoxesInt10k)->Unit(benchmark::kMillisecond);

void BM_Yolov8Rows8400(benchmark::State& state) {
  std::mt19937 rng(2);
  std::uniform_real_distribution<float> pos(0, 640), size(8, 200), score(0, 1);
  std::vector<std::vector<float>> rows;
  for (int i = 0; i < 8400; ++i) {
    std::vector<float> r = {pos(rng), pos(rng), size(rng), size(rng)};
    // The product of three uniform draws averages 1/8, which makes high class scores rarer than
    // low ones. Each row ends up with 4 + 80 = 84 values.
    for (int k = 0; k < 80; ++k) r.push_back(score(rng) * score(rng) * score(rng));
    rows.push_back(r);
  }
  for (auto _ : state) {
    // The call works on this vector in place, so each iteration starts from a fresh copy; the time
    // of copying 8400 rows is part of the result.
    std::vector<std::vector<float>> work = rows;
    vxa::Yolov8DetectPostprocess(work, 0.45f, 0.25f);
    benchmark::DoNotOptimize(work.data());
  }
}
BENCHMARK(BM_Yolov8Rows8400)->Unit(benchmark::kMillisecond);

// Each head on the maps of a 640 x 640 model (strides 8, 16, 32: 8400 cells),
// 80 classes, values drawn so that a few hundred cells pass the threshold.
void BM_HeadDecode640(benchmark::State& state) {
  vxa::SetLogLevel(vxa::kVxaLogError);
  const HeadType type = static_cast<HeadType>(state.range(0));
  const bool anchor = type == KAnchorAHead;
  // The anchor head borrows the KYOLOv8Head case for its map sizes, then has its head
  // configuration and channel counts replaced below.
  dettest::HeadCase hc = dettest::MakeHeadCase(anchor ? KYOLOv8Head : type, 640, 640, 80);
  if (anchor) {
    BboxHead head = hc.config.GetBboxHead();
    head.head_type = KAnchorAHead;
    head.use_sigmoid_cls = true;
    head.num_classes = 81;
    head.anchor_scales = {4, 8};
    head.anchor_ratios = {0.5f, 1, 2};
    head.target_means = {0, 0, 0, 0};
    head.target_stds = {0.1f, 0.1f, 0.2f, 0.2f};
    hc.config.bbox_head = head;
    // Two scales times three ratios make 6 anchors per cell, hence 6 * 80 score channels and 6 * 4
    // = 24 box channels. This must precede the random fill, which copies each map's shape.
    for (auto& m : hc.score) m = dettest::MakeMap(6 * 80, m->Height(), m->Width());
    for (auto& m : hc.box) m = dettest::MakeMap(24, m->Height(), m->Width());
  }
  std::mt19937 rng(3);
  const bool probabilities = type == KYOLOv5Head;
  for (auto& m : hc.score) {
    m = dettest::RandomMap(m->Channel(), m->Height(), m->Width(), rng, probabilities ? 0.0f : -12.0f,
                           probabilities ? 0.3f : 1.0f);
  }
  for (auto& m : hc.extra) m = dettest::RandomMap(m->Channel(), m->Height(), m->Width(), rng, 0.0f, 1.0f);
  for (auto& m : hc.box) m = dettest::RandomMap(m->Channel(), m->Height(), m->Width(), rng, 0.0f, 1.0f);
  std::shared_ptr<BaseHead> head;
  MMDetHeadFactory::GreateHead(hc.config, head, false);
  std::vector<vxa::ObjectDetection> dets;
  std::vector<std::vector<cv::Rect_<double>>> boxes(80);
  std::vector<std::vector<float>> scores(80);
  std::vector<std::vector<int>> keep(80);
  for (auto _ : state) {
    dets.clear();
    int rc = 0;
    if (anchor) {
      // Clearing the inner vectors keeps their capacity, so later iterations can reuse the memory.
      for (auto& l : boxes) l.clear();
      for (auto& l : scores) l.clear();
      rc = head->GetBboxes(hc.Score(), hc.Box(), true, boxes, scores, keep);
    } else if (type == KMultiYOLOXHead) {
      rc = head->GetBboxes(hc.Score(), hc.Extra(), hc.Box(), 0, dets, true);
    } else {
      rc = head->GetBboxes(hc.Score(), hc.Extra(), hc.Box(), dets, true, false);
    }
    if (rc != 0) state.SkipWithError("maps refused");
    benchmark::DoNotOptimize(dets.data());
  }
  // Counts the last iteration only, as dets is emptied at the start of each. The anchor call fills
  // the per-class lists instead of dets, so its counter stays 0.
  state.counters["records"] = static_cast<double>(dets.size());
}
BENCHMARK(BM_HeadDecode640)
    ->ArgName("head_type")
    ->Arg(KYOLOXHead)
    ->Arg(KFoveaAttrHead)
    ->Arg(KAnchorAHead)
    ->Arg(KRetinaFaceHead)
    ->Arg(KYOLOv5Head)
    ->Arg(KYOLOv8Head)
    ->Arg(KYOLOv8KptHead)
    ->Arg(KMultiYOLOXHead)
    ->Arg(KYOLOv11Head)
    ->Unit(benchmark::kMillisecond);

}  // namespace
