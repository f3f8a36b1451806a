#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "application/pano_ae/observer/controller/decider/modules/base_context.h"
#include "application/pano_ae/observer/controller/decider/utils/detect_context.h"
#include "detector/mmdetection/configs/config.h"

namespace {

using vxa::ObjectDetection;
using vxa::pano_ae::observer::BaseContext;
using vxa::pano_ae::observer::DetResult;

ObjectDetection BaseDet(const std::string& label, float score, double x, double y, double w, double h,
                        int id = 0) {
  ObjectDetection d;
  d.class_id = id;
  d.label = label;
  d.score = score;
  d.box = cv::Rect2d(x, y, w, h);
  return d;
}

DetResult BaseRes(const std::string& label, float score, double x, double y, double w, double h) {
  return DetResult(cv::Rect2d(x, y, w, h), {label}, {score}, {}, 1.0f);
}

std::vector<std::string> BaseNames(const std::vector<DetResult>& rs) {
  std::vector<std::string> out;
  for (const auto& r : rs) {
    std::string s;
    for (size_t i = 0; i < r.GetClassNames().size(); ++i) s += (i ? "+" : "") + r.GetClassNames()[i];
    out.push_back(s);
  }
  return out;
}

TEST(ObserverBase, SuppressionKeepsOnlyOverlapsBelowOneHalf) {
  BaseContext ctx;
  // B lies inside A with half its inclusive area: 50 x 100 of 100 x 100.
  std::vector<ObjectDetection> dets = {
      BaseDet("Person", 0.6f, 100, 100, 49, 99), BaseDet("Person", 0.9f, 100, 100, 99, 99),
      BaseDet("Rider", 0.5f, 100, 100, 99, 99),  BaseDet("Camholder", 0.4f, 101, 101, 99, 99),
      BaseDet("Person", 0.7f, 600, 100, 99, 99), BaseDet("Kids", 0.3f, 110, 100, 99, 99)};
  const auto out = ctx.NmsPano(dets);
  EXPECT_TRUE(dets.empty());
  EXPECT_EQ(BaseNames(out), (std::vector<std::string>{"Person", "Person", "Rider", "Camholder"}));
  ASSERT_EQ(out.size(), 4u);
  EXPECT_EQ(out[0].GetScore()[0], 0.9f);
  EXPECT_EQ(out[1].GetBbox().x, 600.0);
}

TEST(ObserverBase, BoxesAcrossTheSeamMergeIntoOne) {
  BaseContext ctx;
  // Overlap across the seam: 26 of 61 + 41 - 26 columns, about one third.
  std::vector<ObjectDetection> dets = {BaseDet("Person", 0.9f, 1250, 100, 60, 50),
                                       BaseDet("Person", 0.8f, 5, 100, 40, 50)};
  std::vector<ObjectDetection> copy = dets;
  EXPECT_EQ(ctx.NmsPano(copy).size(), 2u);
  const auto merged = ctx.GetDetResult(dets);
  ASSERT_EQ(merged.size(), 1u);
  EXPECT_DOUBLE_EQ(merged[0].GetBbox().x, 1250.0);
  EXPECT_DOUBLE_EQ(merged[0].GetBbox().width, 75.0);
  EXPECT_DOUBLE_EQ(merged[0].GetBbox().y, 100.0);
  EXPECT_DOUBLE_EQ(merged[0].GetBbox().height, 50.0);
  EXPECT_EQ(merged[0].GetClassNames().size(), 2u);
}

TEST(ObserverBase, MergingLooksAtTheTenLargestAndStopsAtFive) {
  BaseContext ctx;
  std::vector<ObjectDetection> dets;
  // Thirty disjoint boxes, the larger the later.
  for (int i = 0; i < 30; ++i) dets.push_back(BaseDet("Person", 0.5f, i * 40.0, 0, 10 + i, 10 + i));
  const auto out = ctx.GetDetResult(dets);
  ASSERT_EQ(out.size(), 5u);
  for (int i = 0; i < 5; ++i) EXPECT_DOUBLE_EQ(out[static_cast<size_t>(i)].GetBbox().width, 39.0 - i);
  EXPECT_EQ(dets.size(), 5u) << "the five of the ten not yet taken";
}

TEST(ObserverBase, LargestKeepsOneCameraHolderInAreaOrder) {
  BaseContext ctx;
  EXPECT_TRUE(ctx.GetLargestKResults({}, 3).empty());
  const std::vector<ObjectDetection> dets = {
      BaseDet("Person", 0.5f, 0, 0, 10, 10), BaseDet("Camholder", 0.9f, 0, 0, 20, 20),
      BaseDet("Person", 0.5f, 0, 0, 30, 30), BaseDet("Camholder", 0.5f, 0, 0, 5, 10)};
  const auto zero = ctx.GetLargestKResults(dets, 0);
  ASSERT_EQ(zero.size(), 1u);
  EXPECT_DOUBLE_EQ(zero[0].box.width, 30.0);
  const auto all = ctx.GetLargestKResults(dets, 4);
  ASSERT_EQ(all.size(), 3u);
  EXPECT_DOUBLE_EQ(all[0].box.width, 30.0);
  EXPECT_EQ(all[1].label, "Camholder");
  EXPECT_EQ(all[1].score, 0.9f);
  EXPECT_DOUBLE_EQ(all[2].box.width, 10.0);
}

TEST(ObserverBase, CameraHoldersAndRidersFoldIntoTheirPersons) {
  BaseContext ctx;
  const std::vector<DetResult> holders = {BaseRes("Person", 0.9f, 100, 100, 100, 200),
                                          BaseRes("Camholder", 0.6f, 100, 110, 100, 200),
                                          BaseRes("Camholder", 0.8f, 100, 120, 100, 200),
                                          BaseRes("Person", 0.9f, 700, 100, 100, 200)};
  const auto folded = ctx.HandleCamholder(holders);
  EXPECT_EQ(BaseNames(folded), (std::vector<std::string>{"Person+Camholder", "Person"}));
  EXPECT_EQ(folded[0].GetScore()[1], 0.8f);
  EXPECT_EQ(folded[0].GetClsNameShuttle(), "Person(90),Camholder(80)");
  // Alone, the best holder goes to the end.
  const auto alone = ctx.HandleCamholder({holders[1], holders[3], holders[2]});
  EXPECT_EQ(BaseNames(alone), (std::vector<std::string>{"Person", "Camholder"}));
  EXPECT_EQ(alone[1].GetScore()[0], 0.8f);

  const std::vector<DetResult> riders = {BaseRes("Rider", 0.4f, 100, 100, 100, 200),
                                         BaseRes("Person", 0.9f, 100, 110, 100, 200),
                                         BaseRes("Rider", 0.7f, 100, 120, 100, 200),
                                         BaseRes("Rider", 0.3f, 900, 100, 50, 50)};
  const auto rode = ctx.HandelRider(riders);
  EXPECT_EQ(BaseNames(rode), (std::vector<std::string>{"Person+Rider", "Rider"}));
  EXPECT_EQ(rode[0].GetScore()[1], 0.7f);
  EXPECT_DOUBLE_EQ(rode[1].GetBbox().x, 900.0);
}

TEST(ObserverBase, Filters) {
  BaseContext ctx;
  // On 1280 x 640 with a field of 0.15: 20 x 20 is too small (0.03 / 0.56),
  // 200 x 200 is a view.
  std::vector<DetResult> rs = {BaseRes("Building", 0.9f, 0, 0, 20, 20), BaseRes("Sculpture", 0.9f, 0, 0, 20, 20),
                               BaseRes("Sculpture", 0.9f, 0, 0, 200, 200),
                               DetResult(cv::Rect2d(0, 0, 20, 20), {"Sculpture", "Person"}, {0.9f, 0.8f}, {}, 1.0f)};
  BaseContext::RemoveSmallDet(rs, 1280, 640, 0.15f, {"Sculpture"});
  EXPECT_EQ(BaseNames(rs), (std::vector<std::string>{"Building", "Sculpture", "Sculpture+Person"}));
  EXPECT_DOUBLE_EQ(rs[1].GetBbox().width, 200.0);
  BaseContext::RemoveSmallDet(rs, 1280, 640, 0.15f, {});
  EXPECT_EQ(BaseNames(rs), (std::vector<std::string>{"Sculpture"}));
  // Too large is refused as well: a box over 0.9 of the height.
  std::vector<DetResult> tall = {BaseRes("Person", 0.9f, 0, 0, 300, 600)};
  BaseContext::RemoveSmallDet(tall, 1280, 640, -1.0f, {});
  EXPECT_TRUE(tall.empty());

  std::vector<DetResult> vehicles = {BaseRes("Car", 0.9f, 0, 0, 1, 1), BaseRes("Boat", 0.9f, 0, 0, 1, 1)};
  EXPECT_EQ(ctx.RemoveVehicleDet(vehicles), 0);
  EXPECT_EQ(BaseNames(vehicles), (std::vector<std::string>{"Boat"}));

  const std::vector<DetResult> persons = {BaseRes("Person", 0.9f, 100, 100, 200, 300)};
  std::vector<DetResult> others = {BaseRes("Sculpture", 0.9f, 120, 120, 50, 50),
                                   BaseRes("Building", 0.9f, 250, 100, 100, 100)};
  ctx.RemoveFalseDet(persons, others, 1280, 640);
  EXPECT_EQ(BaseNames(others), (std::vector<std::string>{"Building"}));

  EXPECT_EQ(ctx.GetScoreFromBoxes({}, cv::Size(1000, 500), 0.1f), 0.0f);
  EXPECT_EQ(ctx.GetScoreFromBoxes({BaseDet("Person", 1, 0.2, 0, 99.5, 50)}, cv::Size(1000, 500), 0.1f), 0.0f);
  EXPECT_EQ(ctx.GetScoreFromBoxes({BaseDet("Person", 1, 0.2, 0, 99.5, 50), BaseDet("Person", 1, 0, 0, 100, 50)},
                                  cv::Size(1000, 500), 0.1f),
            1.0f);
}

TEST(ObserverBase, TheBaseRunsNothingAndAnswersZero) {
  BaseContext ctx;
  const cv::Mat image(4, 4, CV_8UC3, cv::Scalar::all(1));
  vxa::pano_ae::observer::ModelResult result;
  float score = 3.5f;
  EXPECT_EQ(ctx.ModuleRun(image, result, true), 0);
  EXPECT_EQ(ctx.ModuleRun(image, image, result), 0);
  EXPECT_EQ(ctx.GetScore(image, score), 0);
  EXPECT_EQ(score, 3.5f);
  EXPECT_EQ(ctx.IsOpen(), 0);
}

TEST(ObserverBase, CreateDetectorWritesTheRunSettings) {
  BaseContext ctx;
  EXPECT_EQ(ctx.CreateDetector(nullptr, "x", 0, 1, 0.3f), nullptr);
  auto config = std::make_shared<vxa::mmdet::MMDetectionConfig>(vxa::mmdet::kMMDetTaskPersonRBKC,
                                                                vxa::mmdet::kRatioReserved, "94d45304");
  const auto det = ctx.CreateDetector(config, "/nonexistent/model.mnn", 5, 1, 0.25f);
  ASSERT_NE(det, nullptr);
  EXPECT_EQ(config->detection_params.score_threshold, 0.25f);
  EXPECT_EQ(config->detection_params.top_k, 1000);
  EXPECT_EQ(config->detection_params.max_per_class, 30);
  EXPECT_EQ(config->engine_value0, 5);
  EXPECT_EQ(config->engine_value1, 7);
  EXPECT_EQ(config->engine_data_types, std::vector<int32_t>{0});
  EXPECT_TRUE(config->resize_input);
  EXPECT_EQ(det->GetDetectionParams().max_per_class, 30);
  EXPECT_NE(det->IsOpen(), 0) << "no model file";
  // Engine 3 turns off the first pre-processing flag and has no back end.
  const auto other = ctx.CreateDetector(config, "/nonexistent/model.mnn", 5, 3, 0.25f);
  EXPECT_FALSE(config->resize_input);
  EXPECT_EQ(other->IsOpen(), vxa::DETECTOR_NEW_OBJS_FAILED);

  // A configuration without a model version does not open.
  vxa::mmdet::PanoMMDetectionContext bare("/nonexistent", vxa::mmdet::MMDetectionConfig(), vxa::kAIEngineMNN);
  EXPECT_EQ(bare.IsOpen(), vxa::DETECTOR_GET_WRONG_CONFIG);
  EXPECT_EQ(bare.GetDetectionParams().max_per_class, 200);
  std::vector<ObjectDetection> none;
  EXPECT_NE(bare.Detect(cv::Mat(640, 1280, CV_8UC3, cv::Scalar::all(0)), none, true), 0);
  EXPECT_TRUE(none.empty());
  // Without a detector, running on an already prepared input is refused
  // whether or not the pre-processing exists.
  for (vxa::mmdet::PanoMMDetectionContext* pano : {other.get(), &bare}) {
    EXPECT_EQ(pano->DetectBypassPreprocess(cv::Mat(640, 1280, CV_8UC3, cv::Scalar::all(0)), none, true, true),
              vxa::DETECTOR_NEW_OBJS_FAILED);
  }
}

}  // namespace
