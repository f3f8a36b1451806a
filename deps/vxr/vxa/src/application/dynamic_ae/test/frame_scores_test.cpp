// Classifier and detector outputs turned into the editor's frame scores, and
// the series helpers of the front ends.

#include <gtest/gtest.h>

#include "application/auto_film/flashback_story/flashback.h"
#include "application/autoeditor_v3.5/cvflow/frontend/utils/frame_scores.h"
#include "application/autoeditor_v3.5/cvflow/frontend/utils/score_utils.h"
#include "zolt/zolt_config.h"

namespace vxa {
namespace dynamic_ae {
namespace cvflow {
namespace {

using Results = std::vector<ClassificationResult>;

Results Make(std::initializer_list<std::pair<const char*, float>> items) {
  Results out;
  for (const auto& item : items) {
    ClassificationResult r;
    r.label = item.first;
    r.score = item.second;
    out.push_back(r);
  }
  return out;
}

TEST(ClassScores, WasteOcclusionPlacesAndPointOfView) {
  struct Case {
    Results results;
    float waste, waste_filter, occ, places, pov;
  };
  // The rows sit close to the limits. Waste and meaningless together reach 0.95 in the first row
  // and grade 0, while 0.6 and 0.89 still grade 10. Outdoor needs more than 0.5, and pov counts
  // from 0.6 on. Where "clean" comes twice, the result is the later 0.1, not 0.8. Without any
  // class, the two waste grades are 10 and the others 0.
  const std::vector<Case> cases = {
      {Make({{"waste", 0.6f}, {"meaningless", 0.35f}}), 0.f, 0.f, 0.f, 0.f, 0.f},
      {Make({{"waste", 0.5f}, {"meaningless", 0.1f}}), 10.f, 10.f, 0.f, 0.f, 0.f},
      {Make({{"meaningless", 0.45f}, {"waste", 0.44f}}), 10.f, 10.f, 0.f, 0.f, 0.f},
      {Make({{"clean", 0.8f}, {"outdoor", 0.5f}, {"clean", 0.1f}, {"pov", 0.6f}}), 10.f, 10.f, 0.1f, 0.f, 10.f},
      {Make({{"outdoor", 0.51f}, {"pov", 0.59f}}), 10.f, 10.f, 0.f, 10.f, 0.f},
      {Results{}, 10.f, 10.f, 0.f, 0.f, 0.f},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    EXPECT_EQ(GetHlWasteResult(c.results), c.waste) << i;
    EXPECT_EQ(GetHlWasteFilterResult(c.results), c.waste_filter) << i;
    EXPECT_EQ(GetOccScore(c.results), c.occ) << i;
    EXPECT_EQ(GetPlacesScore(c.results), c.places) << i;
    EXPECT_EQ(GetPovScore(c.results), c.pov) << i;
  }
}

TEST(ClassScores, HighlightSumIsCappedAndUnknownClassesCountNothing) {
  const std::map<std::string, float> weights{{"dance", 0.7f}, {"jump", 0.6f}};
  // The weighted sum is 0.7 + 0.6 = 1.3 and is cut to 1. In the next call "sit" has no weight,
  // which leaves 0.5 * 0.7 = 0.35.
  EXPECT_EQ(GetHighLightAndDoingResult(Make({{"dance", 1.f}, {"jump", 1.f}}), weights), 1.0f);
  EXPECT_FLOAT_EQ(GetHighLightAndDoingResult(Make({{"dance", 0.5f}, {"sit", 0.9f}}), weights), 0.35f);
  EXPECT_EQ(GetHighLightAndDoingResult(Results{}, weights), 0.f);
  EXPECT_EQ(GetVideoSceneScores(Make({{"a", 0.2f}, {"b", 0.7f}}), Make({{"x", 0.5f}})),
            (std::vector<float>{0.5f, 0.7f}));
  // An empty second list is allowed and leaves the scores of the first as they are.
  EXPECT_EQ(GetVideoSceneScores(Make({{"a", 0.2f}}), Results{}), (std::vector<float>{0.2f}));
}

// A detection before its class is chosen: it has scores per class but no label or score set. Det
// builds the opposite, a detection whose class is already decided.
ObjectDetection Raw(std::vector<float> scores, cv::Rect2d box = {10, 10, 50, 50}) {
  ObjectDetection d;
  d.class_scores = std::move(scores);
  d.box = box;
  return d;
}

ObjectDetection Det(const char* label, float score, cv::Rect2d box, int cls = 0) {
  ObjectDetection d;
  d.label = label;
  d.score = score;
  d.box = box;
  d.class_id = cls;
  return d;
}

TEST(DetScores, ClassChoiceFromTheMergedScores) {
  struct Case {
    std::vector<float> scores;
    int cls;  // -1 dropped
    float score;
  };
  // The scores stand for adult, child, face and animal, in that order, and the choice goes by
  // priority, not by the highest score. In the first row child wins with 0.6 over face and animal
  // at 0.9; in the third, face at 0.6 wins over animal at 0.9. Between adult and child the higher
  // one wins, as 0.7 against 0.6 shows. A list that is too short is dropped.
  const std::vector<Case> cases = {
      {{0.3f, 0.6f, 0.9f, 0.9f}, 1, 0.6f},  {{0.7f, 0.6f, 0.f, 0.f}, 0, 0.7f},
      {{0.05f, 0.4f, 0.6f, 0.9f}, 2, 0.6f}, {{0.05f, 0.4f, 0.2f, 0.7f}, 3, 0.7f},
      {{0.05f, 0.4f, 0.2f, 0.5f}, -1, 0.f}, {{0.9f}, -1, 0.f},
      {{0.4f, 0.5f, 0.9f, 0.9f}, 1, 0.5f},  // a child score of exactly 0.5 counts
  };
  for (const Case& c : cases) {
    // The stale entry shows that the output list is emptied first and not added to.
    std::vector<ObjectDetection> out{Det("stale", 1.f, {})};
    SelectObjects(0.6f, {Raw(c.scores)}, out);
    if (c.cls < 0) {
      EXPECT_TRUE(out.empty());
      continue;
    }
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].class_id, c.cls);
    EXPECT_EQ(out[0].score, c.score);
    EXPECT_EQ(out[0].label, (std::vector<std::string>{"adult", "child", "face", "animal"}[c.cls]));
    EXPECT_TRUE(out[0].class_scores.empty());
  }
}

TEST(DetScores, BoxTests) {
  // The limit is not on area: this box covers a hundredth of the frame and passes at 0.1, each
  // side being exactly a tenth. The next box is 0.05 wide, and its full height does not save it
  // from the 0.06 limit.
  EXPECT_TRUE(IsBoxAvailable({0.5, 0.5, 10, 10}, {100, 100}, 0.1f));
  EXPECT_FALSE(IsBoxAvailable({0, 0, 5, 100}, {100, 100}, 0.06f));
  // The border is 0.05 * 100 = 5 wide, and a box must lie strictly inside it. Starting at 5 fails,
  // ending at 6 + 88 = 94 passes, and ending at 6 + 89 = 95 fails.
  EXPECT_FALSE(FilterBorder({5, 10, 10, 10}, {100, 100}, 0.05f));
  EXPECT_TRUE(FilterBorder({6, 6, 88, 88}, {100, 100}, 0.05f));
  EXPECT_FALSE(FilterBorder({6, 6, 89, 88}, {100, 100}, 0.05f));
  EXPECT_FLOAT_EQ(CalcIoU({0, 0, 10, 10}, {0, 0, 10, 10}), 1.f);
  EXPECT_EQ(CalcIoU({0, 0, 10, 10}, {10, 0, 10, 10}), 0.f);
  EXPECT_FLOAT_EQ(CalcIoU({0, 0, 10, 10}, {5, 0, 10, 10}), 50.f / 150.f);
}

TEST(DetScores, SuppressionIgnoresClassesAndKeepsTheBest) {
  // Two classes overlapping at 0.6, a third box apart.
  std::vector<ObjectDetection> dets{Det("adult", 0.5f, {0, 0, 100, 100}, 0), Det("face", 0.9f, {0, 25, 100, 100}, 2),
                                    Det("animal", 0.7f, {300, 300, 50, 50}, 3)};
  std::vector<int32_t> keep{42};
  // The overlap is 100 * 75 = 7500 over a union of 12500, which is 0.6. The function appends
  // indexes into dets, so the 42 already in keep stays in front.
  CustomNms(dets, 0.5f, 0.6f, keep);
  EXPECT_EQ(keep, (std::vector<int32_t>{42, 1, 2}));
  std::vector<ObjectDetection> many;
  // Nine scores from 0 to 0.8: sorting downwards and cutting to eight loses the lowest, 0.
  for (int i = 0; i < 9; ++i) many.push_back(Det("adult", 0.1f * static_cast<float>(i), {0, 0, 1, 1}));
  SortAndClipDetectObjects(many);
  ASSERT_EQ(many.size(), 8u);
  EXPECT_FLOAT_EQ(many.front().score, 0.8f);
  EXPECT_FLOAT_EQ(many.back().score, 0.1f);
}

TEST(DetScores, ChildrenInsideAdultsAreDropped) {
  std::vector<ObjectDetection> children{Det("child", 0.6f, {0, 0, 100, 100}), Det("child", 0.6f, {500, 0, 50, 50})};
  UpdateChildrenToAdult({}, children);
  EXPECT_EQ(children.size(), 2u);
  // The first child starts one pixel outside the adult box and is still dropped, so nearly full
  // overlap is enough. The second lies apart and stays. With no adults, as above, nothing is
  // removed.
  UpdateChildrenToAdult({Det("adult", 0.9f, {1, 1, 100, 100})}, children);
  ASSERT_EQ(children.size(), 1u);
  EXPECT_EQ(children[0].box.x, 500);
}

// One result is reused for all the calls: each grade overwrites the score of the one before, and
// the last call leaves just its own detection in dets. The frame id is the caller's and is kept.
TEST(DetScores, FrameGrades) {
  const cv::Size size(100, 100);
  AutoEditorDetResult r;
  r.frame_id = 5;
  GetPcdResult(size, {Det("adult", 0.f, {10, 10, 50, 50})}, {}, r);
  EXPECT_TRUE(r.valid);
  EXPECT_EQ(r.frame_id, 5);
  EXPECT_EQ(r.dets.size(), 1u);
  EXPECT_EQ(r.score, 0.f);
  GetBabyResult(size, {Det("child", 0.f, {10, 10, 50, 50})}, r);
  EXPECT_EQ(r.score, 10.f);
  // A box 5 pixels wide in a frame of 100 is too small to count, and the face at x = 1 below is
  // too close to the border. Both grade 0 although something was detected.
  GetAnimalResult(size, {Det("animal", 0.f, {10, 10, 5, 5})}, r);
  EXPECT_EQ(r.score, 0.f);
  GetFaceResult(size, {Det("face", 0.9f, {1, 10, 20, 20})}, r);
  EXPECT_EQ(r.score, 0.f);
  GetFaceResult(size, {Det("face", 0.9f, {10, 10, 20, 20})}, r);
  EXPECT_EQ(r.score, 10.f);
  ASSERT_EQ(r.dets.size(), 1u);
  EXPECT_EQ(r.dets[0].name, "face");
}

TEST(DetScores, SceneryGrades) {
  const cv::Size size(1920, 1080);
  std::unique_ptr<LargestInfo> largest(new LargestInfo());
  // The pointer goes in set and comes back null, so a caller has to test it after the call.
  EXPECT_EQ(GetSceneryScore(size, {Det("fountain", 0.9f, {600, 300, 700, 500})}, {}, largest), 0.f);
  EXPECT_EQ(largest, nullptr);
  // The central third of this frame is 640 to 1280 by 360 to 720, and the box, 600 to 1320 by 330
  // to 750, contains it. The result has no frame id and is not marked valid; a caller that needs
  // those must set them.
  AutoEditorDetResult centred = GetSceneryDetResult(size, {Det("fountain", 0.9f, {600, 330, 720, 420})});
  EXPECT_EQ(centred.score, 10.f);
  EXPECT_FALSE(centred.valid);
  EXPECT_EQ(centred.frame_id, -1);
  ASSERT_EQ(centred.dets.size(), 1u);
  AutoEditorDetResult corner = GetSceneryDetResult(size, {Det("fountain", 0.9f, {96, 54, 192, 108})});
  EXPECT_EQ(corner.score, 3.f);
  AutoEditorDetResult other = GetSceneryDetResult(size, {Det("car", 0.9f, {600, 330, 720, 420})});
  EXPECT_EQ(other.score, 0.f);
  EXPECT_TRUE(other.dets.empty());
}

TEST(DetScores, SceneryGradesOffTheCentralCell) {
  // Boxes that miss the central third of the frame: 7 when the centre lies
  // in the band along the longer side and the box is large enough, else 3.
  struct Case {
    cv::Size size;
    cv::Rect2d box;
    float score;
  };
  // Both boxes of a pair have the same area, so position alone makes the difference between 7 and
  // 3. The first ends at 200 + 420 = 620, just short of the central third, which begins at 640.
  const std::vector<Case> cases = {
      // Landscape: p is the horizontal centre (200 + 210) / 1920 = 0.2135.
      {{1920, 1080}, {200, 500, 420, 400}, 7.f},
      {{1920, 1080}, {100, 500, 420, 400}, 3.f},  // p = 0.161
      // Square: p is the vertical centre 0.4, q the horizontal one 0.8.
      {{1000, 1000}, {700, 240, 200, 320}, 7.f},
      {{1000, 1000}, {240, 700, 320, 200}, 3.f},  // p = 0.8
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    const AutoEditorDetResult r = GetSceneryDetResult(cases[i].size, {Det("fountain", 0.9f, cases[i].box)});
    EXPECT_EQ(r.score, cases[i].score) << i;
  }
}

TEST(SeriesHelpers, MedianAndLinearSpread) {
  // Values beyond the ends count as 0: the first output is the median of 0, 1, 5 and the last that
  // of 8, 3, 0. An even window size has no middle and gives an empty result.
  EXPECT_EQ(MedianFilt<float>({1, 5, 2, 8, 3}, 3), (std::vector<float>{1, 2, 5, 3, 3}));
  EXPECT_TRUE(MedianFilt<float>({1, 5, 2, 8, 3}, 4).empty());
  EXPECT_EQ(MedianFilt<float>({1, 5, 2}, 1), (std::vector<float>{1, 5, 2}));
  // One value for each position from 0 up to but not including 6. Positions before the first point
  // or after the last repeat the nearest value; position 2 lies halfway between 2 and 4.
  EXPECT_EQ(LinearInterp<float>(0, 6, {1, 3}, {2, 4}), (std::vector<float>{2, 2, 3, 4, 4, 4}));
  // With two points at position 1, the first value holds before it and the last one from it on.
  EXPECT_EQ(LinearInterp<float>(0, 6, {1, 1, 3}, {0, 2, 4}), (std::vector<float>{0, 2, 3, 4, 4, 4}));
  EXPECT_TRUE(LinearInterp<float>(0, 6, {1}, {1, 2}).empty());
  EXPECT_TRUE(LinearInterp<float>(3, 3, {1}, {1}).empty());
}

TEST(SeriesHelpers, HandlerUtilities) {
  using namespace autoeditor_v3::frontend;
  // A score either passes unchanged or is replaced by the last argument, here -1, so the output
  // stays as long as the scores.
  EXPECT_EQ(MaskFilter({10, 0, 0, 0}, {7}, {0}, 1.5f, 2.f, -1.f), (std::vector<float>{7}));
  EXPECT_EQ(MaskFilter({0, 10}, {7}, {1}, 1.5f, 2.f, -1.f), (std::vector<float>{-1}));
  // A window that ends before the mask begins is empty: its end becomes 0, not 1.
  EXPECT_EQ(MaskFilter({10, 10, 10}, {7}, {-5}, 1.f, 2.f, -1.f), (std::vector<float>{-1}));
  EXPECT_TRUE(IsUniqueAndSorted({3, 1, 1}));
  EXPECT_FALSE(IsUniqueAndSorted({0, -1}));
  EXPECT_TRUE(IsUniqueAndSorted({}));
  // The window is 1.5 * 2 = 3 values, which gives the same result as MedianFilt above. A window of
  // 0 returns the input unchanged.
  EXPECT_EQ(MedianSmooth({1, 5, 2, 8, 3}, 1.5f, 2.f), (std::vector<float>{1, 2, 5, 3, 3}));
  EXPECT_EQ(MedianSmooth({1, 5, 2}, 0.f, 2.f), (std::vector<float>{1, 5, 2}));
  EXPECT_EQ(WeightingScore({0.5f, 1.f}), (std::vector<float>{5.f, 10.f}));
  std::vector<ClassificationResult> defaults;
  GetDefaultClassificationResult(defaults, "b", {"a", "b", "c"});
  ASSERT_EQ(defaults.size(), 3u);
  EXPECT_EQ(defaults[0].label, "b");
  EXPECT_EQ(defaults[0].score, 1.f);
  EXPECT_EQ(defaults[1].label, "a");
  EXPECT_EQ(defaults[2].label, "c");
  std::vector<float> scores{9, 9, 9};
  // The three old scores are replaced by one per frame. A side of 6 in 100 just meets the limit of
  // 0.06.
  GetScoreFromBoxes(scores, {{Det("p", 1, {0.5, 0.5, 6, 6})}, {Det("p", 1, {0, 0, 5, 100})}}, {100, 100}, 0.06f);
  EXPECT_EQ(scores, (std::vector<float>{1.f, 0.f}));
}

auto_film::Section Sec(int start, int end, float score, std::vector<std::string> modules, float fps = 25.f) {
  auto_film::Section s;
  s.start = start;
  s.end = end;
  s.score = score;
  s.modules = std::move(modules);
  s.fps = fps;
  s.time_scales.push_back({0.5f, 1.f, 2.f});
  return s;
}

TEST(Flashback, ChoiceOrderAndTrim) {
  using namespace auto_film;
  std::vector<Section> five;
  const float scores[] = {0.2f, 0.9f, 0.5f, 0.9f, 0.1f};
  for (int i = 0; i < 5; ++i) five.push_back(Sec(i * 100, i * 100 + 50, scores[i], {"highlight"}));
  std::vector<Section> kept = five;
  // The three best scores are 0.9, 0.9 and 0.5, and the chosen sections come back in time order,
  // not in score order.
  SelectFlashbackSectionVector(kept, 3);
  ASSERT_EQ(kept.size(), 3u);
  EXPECT_EQ(kept[0].start, 100);
  EXPECT_EQ(kept[1].start, 200);
  EXPECT_EQ(kept[2].start, 300);
  kept = five;
  SelectFlashbackSectionVector(kept, 5);
  EXPECT_EQ(kept.size(), 5u);
  EXPECT_EQ(kept[4].start, 400);
  SelectFlashbackSectionVector(kept, 0);
  EXPECT_TRUE(kept.empty());
  // A count above the number of sections leaves the list as it is.
  kept = five;
  SelectFlashbackSectionVector(kept, 7);
  ASSERT_EQ(kept.size(), 5u);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(kept[static_cast<size_t>(i)].start, i * 100);

  std::vector<Section> trim{Sec(0, 100, 1.f, {}), Sec(0, 75, 1.f, {})};
  // At 25 fps the first section lasts 4 s. The 1.5 s around its middle run from 1.25 to 2.75 s,
  // frames 31.25 and 68.75, rounded to 31 and 69.
  EXPECT_EQ(TrimFlashbackSectionVector(trim, 1.5f), 0);
  EXPECT_EQ(trim[0].start, 31);
  EXPECT_EQ(trim[0].end, 69);
  EXPECT_EQ(trim[0].time_scales.size(), 1u);
  std::vector<Section> exact{Sec(0, 75, 1.f, {})};
  TrimFlashbackSectionVector(exact, 3.0f);
  EXPECT_EQ(exact[0].end, 75);
  // A shorter section is left as it is, and so is one without a frame rate.
  std::vector<Section> kept_whole{Sec(10, 60, 1.f, {}), Sec(0, 100, 1.f, {}, 0.f)};
  TrimFlashbackSectionVector(kept_whole, 3.0f);
  EXPECT_EQ(kept_whole[0].start, 10);
  EXPECT_EQ(kept_whole[0].end, 60);
  EXPECT_EQ(kept_whole[1].start, 0);
  EXPECT_EQ(kept_whole[1].end, 100);

  std::vector<Section> out;
  const std::vector<Section> mixed{Sec(0, 10, 1, {"motion", "highlight"}), Sec(0, 10, 1, {"Emotion"}),
                                   Sec(0, 10, 1, {}), Sec(0, 10, 1, {"emotion", "highlight"})};
  // A section is taken when one of its modules is in the wanted list, and is taken once even if
  // two match. Case matters, so "Emotion" is not found. The output is added to, which is why the
  // second call makes it four.
  GetRawFlashbackSectionVector(out, mixed, {"emotion", "highlight"});
  EXPECT_EQ(out.size(), 2u);
  GetRawFlashbackSectionVector(out, mixed, {"emotion", "highlight"});
  EXPECT_EQ(out.size(), 4u);
  // Each section lasts 75 / 25 = 3 s; the total of 6 s is divided by the second argument, giving
  // 2.
  EXPECT_FLOAT_EQ(GetFlashbackDuration({Sec(0, 75, 1, {}), Sec(10, 85, 1, {})}, 3.f), 2.0f);
  EXPECT_FLOAT_EQ(GetFlashbackDuration({Sec(0, 37, 1, {}, 24.667f), Sec(0, 37, 1, {}, 24.667f)}, 3.f),
                  2 * (37.f / 24.667f / 3.f));
  EXPECT_EQ(GetFlashbackDuration({}, 3.f), 0.f);

  std::vector<Section> chosen;
  EXPECT_EQ(GetFlashbackSectionVector(chosen, five, 2, 1.0f, {"highlight"}), 0);
  ASSERT_EQ(chosen.size(), 2u);
  // 4.0 .. 6.0 s cut to its middle second: 4.5 .. 5.5 s, frames 112.5 and
  // 137.5 rounded away from zero.
  EXPECT_EQ(chosen[0].start, 113);
  EXPECT_EQ(chosen[0].end, 138);
  EXPECT_EQ(chosen[1].start, 313);
}

TEST(ZoltConfig, OneParameterSetWhateverTheVersion) {
  for (const std::string version : {"", "v2", "anything"}) {
    ZoltConfig config(ZoltIDTask{0}, true, version);
    EXPECT_TRUE(config.sep_infer);
    EXPECT_EQ(config.mnn_params.forward_type, 4);
    EXPECT_EQ(config.backbone_model_params.forward_type, 6);
    EXPECT_EQ(config.transformer_mnn_params.forward_type, 1);
    EXPECT_EQ(config.transformer_mnn_params.gpu_mode, 16);
    EXPECT_EQ(config.backbone_model_params.gpu_mode, 1);
    for (const MNNParams* p : {&config.mnn_params, &config.backbone_model_params, &config.transformer_mnn_params}) {
      EXPECT_EQ(p->precision, 1);
      EXPECT_EQ(p->num_thread, 4);
    }
    const auto& whole = config.GetModelDescription()->GetModelInfo();
    const auto& head = config.GetTransformerModelDescription()->GetModelInfo();
    const auto& backbone = config.GetBackboneModelDescription()->GetModelInfo();
    // The whole model and the head differ in the last size of the third output, 8 against 7, so
    // their output shapes cannot be shared.
    EXPECT_EQ(whole.output_shapes[2], (std::vector<int32_t>{1, 100, 8}));
    EXPECT_EQ(head.output_shapes[2], (std::vector<int32_t>{1, 100, 7}));
    EXPECT_EQ(head.input_names, std::vector<std::string>{"cache"});
    EXPECT_EQ(backbone.output_names, std::vector<std::string>{"cache"});
    EXPECT_EQ(whole.output_names.size(), 4u);
    EXPECT_EQ(config.GetModelDescription()->norm[1], 4.4642854f);
    using Shapes = std::vector<std::vector<int32_t>>;
    const std::vector<std::string> heads{"pred_view_sfovs", "pred_view_logits", "pred_view_attrs", "pred_view_scores"};
    EXPECT_EQ(whole.input_names, std::vector<std::string>{"images"});
    EXPECT_EQ(whole.input_shapes, (Shapes{{1, 3, 448, 896}}));
    EXPECT_EQ(whole.output_shapes, (Shapes{{1, 100, 6}, {1, 100, 256}, {1, 100, 8}, {1, 100, 1}}));
    EXPECT_EQ(whole.output_names, heads);
    EXPECT_EQ(backbone.input_names, std::vector<std::string>{"images"});
    EXPECT_EQ(backbone.input_shapes, (Shapes{{1, 3, 448, 896}}));
    // Must equal the input shape of the head below: the backbone's "cache" output is what the head
    // takes as input.
    EXPECT_EQ(backbone.output_shapes, (Shapes{{1, 2048, 14, 28}}));
    EXPECT_EQ(head.input_shapes, (Shapes{{1, 2048, 14, 28}}));
    EXPECT_EQ(head.output_shapes, (Shapes{{1, 100, 6}, {1, 100, 256}, {1, 100, 7}, {1, 100, 1}}));
    EXPECT_EQ(head.output_names, heads);
    for (const auto& d : {config.GetModelDescription(), config.GetBackboneModelDescription(),
                          config.GetTransformerModelDescription()}) {
      EXPECT_EQ(d->mean, (std::vector<float>{0.485f, 0.456f, 0.406f}));
      EXPECT_EQ(d->norm, (std::vector<float>{4.366812f, 4.4642854f, 4.4444447f}));
    }
  }
  EXPECT_FALSE(ZoltConfig(ZoltIDTask{3}, "").sep_infer);
}

TEST(ZoltConfig, CachePathsAndOutputNames) {
  ZoltConfig config(ZoltIDTask{0}, true, "");
  // The first path serves the transformer and the second the backbone. The transformer's cache
  // name takes the file name of its model path at the time of the call, so the model path must be
  // set first; otherwise the name ends after "cache_".
  config.setCachePath("/c", "/b");
  EXPECT_EQ(config.backbone_model_params.cache_file, "/b/");
  EXPECT_EQ(config.transformer_mnn_params.cache_file, "/c/cache_");
  EXPECT_TRUE(config.mnn_params.cache_file.empty());
  config.transformer_model_path = "/m/t.bin";
  config.setCachePath("/c", "/b");
  EXPECT_EQ(config.transformer_mnn_params.cache_file, "/c/cache_t.bin");
  ZoltModelExtraInfo extra;
  extra.model_info.output_names = {"kept"};
  // Names already in model_info are not overwritten, while the outer output_names takes the new
  // ones. On a fresh object the same call fills model_info as well.
  extra.SetParam({"in"}, {{1}}, {{2}}, {"a", "b"}, {0.f}, {1.f});
  EXPECT_EQ(extra.model_info.output_names, std::vector<std::string>{"kept"});
  EXPECT_EQ(extra.output_names, (std::vector<std::string>{"a", "b"}));
  ZoltModelExtraInfo fresh;
  fresh.SetParam({"in"}, {{1}}, {{2}}, {"a", "b"}, {0.f}, {1.f});
  EXPECT_EQ(fresh.model_info.output_names, (std::vector<std::string>{"a", "b"}));
}

}  // namespace
}  // namespace cvflow
}  // namespace dynamic_ae
}  // namespace vxa
