/*
 * Produces scene-class scores for sampled frames, classifying elongated frames as two overlapping
 * crops. InitModule opens the classifier and picks the tile layout; the record overload of
 * RunModule then tiles the frame, classifies each tile and merges both result lists into one row
 * of scores. The overloads that take a FrontendInputInfo go through it. Preprocess, PostProcess
 * and GetScore offer cropping, merging and score extraction as separate steps that RunModule does
 * not use.
 */
#include "application/dynamic_ae/modules/scene.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include <opencv2/imgproc.hpp>

#include "application/autoeditor_v3.5/cvflow/frontend/utils/frame_scores.h"
#include "application/dynamic_ae/dynamic_ae_impl/full_module_info.h"
#include "application/dynamic_ae/modules/classifier_module.h"
#include "util/util_functions.h"
#include "util/vxa_log.h"

namespace vxa {
namespace dynamic_ae {

namespace {
constexpr size_t kSceneModelItem = 10;
// Matches the 21 scene classes, so the request for the best results does not cut any class off.
constexpr int kSceneTopK = 21;

// The left and right (or top and bottom) two thirds of a rows x cols frame.
void TwoThirds(int rows, int cols, cv::Rect& a, cv::Rect& b) {
  // The second crop takes the division's remainder, so it reaches the last column or row. For 1000
  // columns the first covers 0 to 665 and the second starts at 333 with a width of 667; they share
  // the middle third.
  if (rows < cols) {
    a = cv::Rect(0, 0, (cols / 3) * 2, rows);
    b = cv::Rect(cols / 3, 0, cols - cols / 3, rows);
  } else {
    a = cv::Rect(0, 0, cols, (rows / 3) * 2);
    b = cv::Rect(0, rows / 3, cols, rows - rows / 3);
  }
}
}  // namespace

// Tiles are appended and the list is not cleared, so a caller that reuses it must empty it first.
int PreProccessSplit256(const cv::Mat& source, std::vector<cv::Mat>& tiles, bool change_layout) {
  if (source.empty() || source.type() != CV_8UC3) return 2;
  cv::Mat rgb;
  cv::cvtColor(source, rgb, cv::COLOR_BGR2RGB);
  const int r = rgb.rows, c = rgb.cols;
  // The empty check above guarantees a shorter side of at least 1. A 1920 x 1080 frame has a ratio
  // of about 1.78 and is split, while 1620 x 1080 is exactly 1.5 and stays whole.
  const double ratio = static_cast<double>(std::max(r, c)) / static_cast<double>(std::min(r, c));
  std::vector<cv::Mat> crops;
  if (ratio <= 1.5) {
    crops.push_back(rgb);
  } else {
    cv::Rect a, b;
    TwoThirds(r, c, a, b);
    crops.push_back(rgb(a));
    crops.push_back(rgb(b));
  }
  for (const cv::Mat& crop : crops) {
    const int side = std::max(crop.rows, crop.cols);
    cv::Mat canvas = cv::Mat::zeros(side, side, CV_8UC3);
    // Centres the crop on the black square: a crop 1280 wide and 1080 high gets a 1280 square with
    // 100 black rows above and below. Scaling the square instead of the crop keeps the
    // proportions.
    crop.copyTo(canvas(cv::Rect((side - crop.cols) / 2, (side - crop.rows) / 2, crop.cols, crop.rows)));
    // Declared inside the loop so that each tile owns its pixels. Copying a Mat shares its buffer,
    // so a tile reused across rounds could overwrite the one already in the list.
    cv::Mat scaled, tile;
    cv::resize(canvas, scaled, cv::Size(256, 256), 0, 0, cv::INTER_LINEAR);
    scaled.convertTo(tile, CV_32F, 1.0 / 255.0);
    if (change_layout) ChangeMatLayout(tile, tile, 0);
    tiles.push_back(tile);
  }
  return 0;
}

Scene::Scene() = default;

Scene::~Scene() {
  config_.reset();
  classifier_.reset();
}

int Scene::InitModule(std::vector<MNNParams*>& params, const ModelInfo& info) {
  const ModelInfoItem& item = info.items[kSceneModelItem];
  if (static_cast<int>(item.engine) == 4) change_layout_ = false;
  return OpenModuleClassifier(vxa::kSceneTags, item, params, config_, classifier_);
}

int Scene::RunModule(const FrontendInputInfo& input) {
  SampledModuleInfo scratch;
  return RunModule(input, scratch);
}

int Scene::RunModule(const FrontendInputInfo& input, SampledModuleInfo& info) {
  std::vector<FrameItem> frames(1);
  frames[0].frame_id = input.frame_id;
  frames[0].image = input.image;
  cvflow::AutoEditorFrontendResult record;
  const int code = RunModule(input.frame_id, frames, record);
  // On failure neither list grows, which keeps frame ids and score rows paired by index.
  if (code != 0) return code;
  info.video_scene.frame_ids.push_back(record.video_scene.frame_id);
  info.video_scene.scores.push_back(std::move(record.video_scene.values));
  return 0;
}

int Scene::RunModule(int frame_id, const std::vector<FrameItem>& frames, cvflow::AutoEditorFrontendResult& record) {
  record.video_scene.valid = false;
  if (frames.size() != 1) {
    VXA_LOGE("DynamicAE: frames size is not 1");
    return 700;
  }
  if (!classifier_) return 702;
  std::vector<cv::Mat> tiles;
  // An image the tiling cannot take is refused here, not left to throw.
  if (PreProccessSplit256(frames[0].image, tiles, change_layout_) != 0 || tiles.empty()) {
    VXA_LOGE("DynamicAE: scene pre process error");
    return 700;
  }
  const auto start = std::chrono::steady_clock::now();
  std::vector<ClassificationResult> first, second;
  // A tile the classifier fails on leaves its list as the classifier left it.
  classifier_->Classify(tiles[0], first, kSceneTopK);
  // With a single tile the second list stays empty, and the merge below still receives both.
  if (tiles.size() > 1) classifier_->Classify(tiles[1], second, kSceneTopK);
  const double elapsed = ElapsedMs(start);
  record.video_scene.valid = true;
  record.video_scene.frame_id = frame_id;
  record.video_scene.values = cvflow::GetVideoSceneScores(first, second);
  ++run_count;
  run_ms += elapsed;
  return 0;
}

int Scene::GetFullModuleInfo(const SampledModuleInfo& info, FullModuleInfo& full) {
  // Scene rows stay at the sampled frames and are not interpolated; row i belongs to frame id i of
  // the copied list.
  full.video_scene.frame_ids = info.video_scene.frame_ids;
  full.video_scene.scores = info.video_scene.scores;
  return 0;
}

int Scene::Preprocess(std::vector<cv::Mat>& crops, const cv::Mat& source) {
  if (source.empty() || source.rows <= 0 || source.cols <= 0) return 2;
  const float ratio = static_cast<float>(std::max(source.rows, source.cols)) /
                      static_cast<float>(std::min(source.rows, source.cols));
  // The tolerance treats a float ratio that rounds just above 1.5 as 1.5, so such a frame remains
  // one crop.
  if (ratio < 1.5f || std::fabs(ratio - 1.5f) < 1e-6f) {
    crops.push_back(source);
    return 0;
  }
  cv::Rect a, b;
  TwoThirds(source.rows, source.cols, a, b);
  // The crops are views that share the pixels of source, so writing to one changes the frame.
  crops.push_back(source(a));
  crops.push_back(source(b));
  return 0;
}

int Scene::PostProcess(std::vector<ClassificationResult>& out,
                       const std::vector<std::vector<ClassificationResult>>& per_tile) {
  if (per_tile.empty()) {
    VXA_LOGE("DynamicAE: scene postprocess error");
    return 704;
  }
  // The first list sets the number of classes, and longer lists have their extra results ignored.
  // All lengths are checked before anything is appended, so an error leaves out unchanged.
  const size_t n = per_tile[0].size();
  for (const auto& list : per_tile) {
    if (list.size() < n) {
      VXA_LOGE("DynamicAE: scene postprocess error");
      return 708;
    }
  }
  for (size_t j = 0; j < n; ++j) {
    // Lists are compared by position, so each must hold its classes in the same order. Scores 0.3
    // and 0.7 at one position keep the 0.7 result; on a tie the earlier tile wins.
    const ClassificationResult* best = &per_tile[0][j];
    for (const auto& list : per_tile) {
      if (list[j].score > best->score) best = &list[j];
    }
    out.push_back(*best);
  }
  return 0;
}

std::vector<float> Scene::GetScore(const std::vector<ClassificationResult>& results) {
  std::vector<float> scores;
  scores.reserve(results.size());
  for (const ClassificationResult& r : results) scores.push_back(r.score);
  return scores;
}

}  // namespace dynamic_ae
}  // namespace vxa
