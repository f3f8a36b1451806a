// Model output maps as the box heads decode them after every inference: a
// model file decides the shapes and values of its outputs, and a wrong or
// hostile model must not make a head read outside its maps. Input layout:
//   byte 0: head (type 1 to 11 by value % 11 + 1; 3 is the anchor head)
//   byte 1: input width / 8 (% 12 + 1), byte 2: input height / 8 (% 12 + 1)
//   byte 3: class count % 6 + 1; byte 4: bit 0 suppression, bit 1 panorama,
//           bit 2 keypoint layout, bit 3 softmax anchors, bits 4-7 head index
//   bytes 5-13: per map kind (score, extra, box) and level, a change of its
//           channels, rows and columns (signed byte % 3, 0 = as configured);
//           byte 14: levels dropped (% 4); bit 4: a class list of one name
//   the rest: the maps' values, 4 bytes a float, repeated to fill them.
// Besides not crashing, a head keeps its promises: a refusal leaves the
// caller's records as they were, and records are only ever appended.

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "../deps/vxr/vxa/src/detector/test/det_test_support.h"
#include "detector/mmdetection/heads/mmdet_head_factory.h"
#include "fuzz_support.h"

namespace {

using namespace vxa::mmdet;

void HeadsFault(const char* what, int type) {
  std::fprintf(stderr, "detector_heads: %s (head type %d)\n", what, type);
  std::abort();
}

uint8_t HeadsByte(const uint8_t* data, size_t size, size_t at) { return at < size ? data[at] : 0; }

std::shared_ptr<dettest::OwnedMap> Reshaped(const std::shared_ptr<dettest::OwnedMap>& m, const uint8_t* d, size_t size,
                                            size_t at) {
  const int dc = static_cast<int8_t>(HeadsByte(d, size, at)) % 3;
  const int dh = static_cast<int8_t>(HeadsByte(d, size, at + 1)) % 3;
  const int dw = static_cast<int8_t>(HeadsByte(d, size, at + 2)) % 3;
  return dettest::MakeMap(std::max(0, m->Channel() + dc), std::max(0, m->Height() + dh),
                          std::max(0, m->Width() + dw));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  veyra_fuzz::QuietLog();
  const int type = HeadsByte(data, size, 0) % 11 + 1;
  const int width = 8 * (HeadsByte(data, size, 1) % 12 + 1);
  const int height = 8 * (HeadsByte(data, size, 2) % 12 + 1);
  const int classes = HeadsByte(data, size, 3) % 6 + 1;
  const uint8_t flags = HeadsByte(data, size, 4);
  const bool nms = flags & 1, pano = flags & 2, kpt_layout = flags & 4, softmax = flags & 8;
  const int head_index = (flags >> 4) % 3;

  const HeadType made_type = type == KAnchorAHead ? KYOLOv8Head : static_cast<HeadType>(type);
  dettest::HeadCase hc = dettest::MakeHeadCase(made_type, width, height, classes);
  if (type == KAnchorAHead) {
    BboxHead head = hc.config.GetBboxHead();
    head.head_type = KAnchorAHead;
    head.use_sigmoid_cls = !softmax;
    head.num_classes = classes + 1;
    head.anchor_scales = {1, 2};
    head.anchor_ratios = {0.5f, 1};
    head.target_means = {0, 0, 0, 0};
    head.target_stds = {0.1f, 0.1f, 0.2f, 0.2f};
    hc.config.bbox_head = head;
    const int c = softmax ? classes + 1 : classes;
    for (auto& m : hc.score) m = dettest::MakeMap(2 * c, m->Height(), m->Width());
    for (auto& m : hc.box) m = dettest::MakeMap(8, m->Height(), m->Width());
  }
  // Perturbed shapes, then fewer levels.
  size_t at = 5;
  for (auto* maps : {&hc.score, &hc.extra, &hc.box}) {
    for (size_t l = 0; l < maps->size(); ++l, at += 1) {
      if (HeadsByte(data, size, at) & 1) (*maps)[l] = Reshaped((*maps)[l], data, size, at);
    }
  }
  const size_t drop = HeadsByte(data, size, 14) % 4;
  for (auto* maps : {&hc.score, &hc.extra, &hc.box}) {
    if (drop == 3) maps->clear();
    if (drop == 1 && !maps->empty()) maps->pop_back();
  }
  if (drop == 2 && !hc.box.empty()) hc.box.pop_back();
  if (HeadsByte(data, size, 14) & 0x10) {
    hc.config.classes = {"only"};
    hc.config.multi_classes = {{"only"}};
  }
  // Values, any bit pattern, NaN and infinities included.
  const size_t body = size > 15 ? size - 15 : 0;
  size_t k = 0;
  for (auto* maps : {&hc.score, &hc.extra, &hc.box}) {
    for (auto& m : *maps) {
      for (float& v : m->Values()) {
        if (body >= 4) {
          std::memcpy(&v, data + 15 + (k % (body / 4)) * 4, 4);
          ++k;
        }
      }
    }
  }

  std::shared_ptr<BaseHead> head;
  MMDetHeadFactory::GreateHead(hc.config, head, kpt_layout);
  if (!head) HeadsFault("no head made", type);
  if (type == KAnchorAHead) {
    const size_t n = static_cast<size_t>(classes) + (flags & 0x10 ? 0 : 1);
    std::vector<std::vector<cv::Rect_<double>>> boxes(n);
    std::vector<std::vector<float>> scores(n);
    std::vector<std::vector<int>> keep(n);
    const int rc = head->GetBboxes(hc.Score(), hc.Box(), nms, boxes, scores, keep);
    for (size_t c = 0; rc == 0 && c < n; ++c) {
      if (boxes[c].size() != scores[c].size()) HeadsFault("boxes and scores differ", type);
      for (const int i : keep[c]) {
        if (i < 0 || static_cast<size_t>(i) >= scores[c].size()) HeadsFault("kept index out of range", type);
      }
    }
    return 0;
  }
  std::vector<vxa::ObjectDetection> dets(1);
  dets[0].label = "held";
  dets[0].keypoints = {{1.0f, 2.0f}};
  const int rc = type == KMultiYOLOXHead ? head->GetBboxes(hc.Score(), hc.Extra(), hc.Box(), head_index, dets, nms)
                                         : head->GetBboxes(hc.Score(), hc.Extra(), hc.Box(), dets, nms, pano);
  if (dets.empty() || dets[0].label != "held" || dets[0].keypoints.size() != 1) {
    HeadsFault("the caller's record was changed", type);
  }
  if (rc != 0 && dets.size() != 1) HeadsFault("a refusal wrote records", type);
  for (size_t i = 1; i < dets.size(); ++i) {
    if (nms && std::isnan(dets[i].score)) HeadsFault("a record without a score survived", type);
  }
  return 0;
}
