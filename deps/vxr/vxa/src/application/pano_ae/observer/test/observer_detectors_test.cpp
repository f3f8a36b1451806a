// The observer detectors on generated networks with the catalogue's tensor
// names and grids (640 x 1280 input, strides 8, 16 and 32). Each network
// answers planted maps; the boxes planted on the coarsest grid are the
// ground truth the detectors' objects are judged against.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "application/pano_ae/observer/controller/decider/modules/observer_detectors.h"
#include "application/pano_ae/observer/controller/decider/utils/detect_context.h"
#include "detector/mmdetection/configs/config.h"
#include "detector/mmdetection/data_process.h"
#include "detector/mmdetection/mmdetector.h"
#include "scratch_dir.h"
#include "util/model_dencrypt.h"

namespace {

using vxa::mmdet::MMDetectionConfig;
using vxa::pano_ae::observer::ModelResult;

// One object for the network to report, as a class index of the model under test and a top-left
// box in input pixels. The centre must lie inside the 1280 x 640 input, since it picks the grid
// cell.
struct PlantedBox {
  int class_id;
  float obj_logit;  // the score is about sigmoid(6) * sigmoid(obj_logit)
  double x, y, w, h;
};

void ObsWriteFloats(const std::string& path, const std::vector<float>& v) {
  std::ofstream f(path, std::ios::binary);
  f.write(reinterpret_cast<const char*>(v.data()), static_cast<std::streamsize>(v.size() * sizeof(float)));
}

std::string ObsShape(const std::vector<int32_t>& s) {
  std::ostringstream o;
  o << "[";
  for (size_t i = 0; i < s.size(); ++i) o << (i ? "," : "") << s[i];
  o << "]";
  return o.str();
}

// Writes the sealed network of `config` answering `boxes` and returns its
// path. Boxes go on the stride-32 grid, one per cell.
std::string ObsPlantedNetwork(const std::string& dir, const MMDetectionConfig& config,
                              const std::vector<PlantedBox>& boxes) {
  const auto& info = config.GetModelDescription()->GetExtraInfo();
  const int classes = config.GetBboxHead().num_classes;
  std::ostringstream layout;
  layout << "{\"dir\":\"" << dir << "\",\"name\":\"" << config.version << "\",\"input\":[\"" << info.input_names[0]
         << "\"," << ObsShape(info.input_shapes[0]) << "],\"outputs\":[";
  // The order of the roles is shared by names, channels and the fill and planting code below: 0 is
  // class scores, 1 is boxes, 2 is objectness.
  const std::vector<std::string>* names[3] = {&info.cls_output_names, &info.box_output_names,
                                              &info.obj_output_names};
  const int channels[3] = {classes, 4, 1};
  int k = 0;
  for (int role = 0; role < 3; ++role) {
    for (int level = 0; level < 3; ++level) {
      const int stride = 8 << level;
      const int gh = 640 / stride, gw = 1280 / stride;
      const int c = channels[role];
      // A logit of -10 gives a score of about 0.00005, so unplanted cells yield no object. Box
      // maps can stay at 0 because their cells are only of interest where the score is high.
      const float fill = role == 1 ? 0.0f : -10.0f;
      // The two finer grids are constant, so an eighth of each side is enough to store: 80 x 160
      // cells become 10 x 20 values. The layout carries the full shape together with this factor.
      // The stride-32 grid differs from cell to cell and is written in full.
      const int block = level == 2 ? 1 : 8;
      std::vector<float> v(static_cast<size_t>(c) * (gh / block) * (gw / block), fill);
      if (level == 2) {
        for (const auto& b : boxes) {
          // The cell is the one holding the box centre. A box at 200,200 of 160 x 256 has its
          // centre at 280,328 and so goes to column 8, row 10 of the 40 x 20 grid.
          const double cx = b.x + b.w / 2, cy = b.y + b.h / 2;
          const int col = static_cast<int>(cx / 32), row = static_cast<int>(cy / 32);
          // Values are laid out channel by channel, then by row. The reference points into v, so
          // writing through it plants the value.
          auto at = [&](int ch) -> float& { return v[(static_cast<size_t>(ch) * gh + row) * gw + col]; };
          if (role == 0) at(b.class_id) = 6.0f;
          if (role == 2) at(0) = b.obj_logit;
          if (role == 1) {
            // The box is stored as the decoder reads it back: centre offset within the cell in
            // strides, and the logarithm of the size in strides. For the centre 280,328 the
            // offsets are 0.75 and 0.25, and a width of 160 is stored as log(5).
            at(0) = static_cast<float>((cx - col * 32) / 32);
            at(1) = static_cast<float>((cy - row * 32) / 32);
            at(2) = static_cast<float>(std::log(b.w / 32));
            at(3) = static_cast<float>(std::log(b.h / 32));
          }
        }
      }
      // The raw maps and layout.json are overwritten by the next network written to the same
      // directory. The sealed file carries the config's version in its name, so several networks
      // can share one directory.
      const std::string raw = dir + "/out_" + std::to_string(k) + ".f32";
      ObsWriteFloats(raw, v);
      layout << (k ? "," : "") << "[\"" << (*names[role])[static_cast<size_t>(level)] << "\","
             << ObsShape({1, c, gh, gw}) << ",\"" << raw << "\"," << block << "]";
      ++k;
    }
  }
  layout << "]}";
  // The temporary stream is closed at the end of this statement, so the layout is complete on disk
  // before the script reads it.
  std::ofstream(dir + "/layout.json") << layout.str();
  const std::string cmd = std::string(VEYRA_PYTHON " ") + VEYRA_SOURCE_DIR +
                          "/deps/vxr/vxa/src/detector/test/detector_models.py '" + dir + "/layout.json'";
  // An ASSERT cannot be used in a function that returns a value. After a failure the path is still
  // returned, and the callers' ASSERT on IsOpen is left to end the test.
  EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
  const std::string sealed = dir + "/" + config.version + ".mnn";
  // Keeps what the sealing prints out of the test log. gtest allows one stdout capture at a time,
  // so it has to be ended before the next network is written.
  testing::internal::CaptureStdout();
  EXPECT_EQ(vxa::ModelDencrypt::GetInstance()->EncryptModel(dir + "/" + config.version + ".onnx", sealed, 1), 0);
  testing::internal::GetCapturedStdout();
  return sealed;
}

// Lists the results in their given order, so comparing the text also checks the order. Rounding
// absorbs the float error of the log and exp round trip. Each entry ends in a space, which is why
// the expected strings do too, and an empty list gives an empty string.
std::string ObsDescribe(const std::vector<vxa::pano_ae::observer::DetResult>& rs) {
  std::ostringstream o;
  for (const auto& r : rs) {
    for (size_t i = 0; i < r.GetClassNames().size(); ++i) o << (i ? "+" : "") << r.GetClassNames()[i];
    o << "@" << std::lround(r.GetBbox().x) << "," << std::lround(r.GetBbox().y) << "," << std::lround(r.GetBbox().width)
      << "x" << std::lround(r.GetBbox().height) << " ";
  }
  return o.str();
}

// The frame has the size of the network input, so planted boxes come back in the same coordinates.
// One flat colour will do, as the networks answer planted maps.
const cv::Mat& ObsFrame() {
  static const cv::Mat frame(640, 1280, CV_8UC3, cv::Scalar(90, 120, 150));
  return frame;
}

TEST(ObserverDetectors, DefaultsCarryTheirModelVersions) {
  using namespace vxa::pano_ae::observer;  // NOLINT
  EXPECT_EQ(PersonDetector().GetModelVersion(), "94d45304");
  EXPECT_EQ(BSDetector().GetModelVersion(), "a6ed42cf");
  EXPECT_EQ(LandScapeDetector().GetModelVersion(), "41138f9d");
  EXPECT_EQ(AnimalDetector().GetModelVersion(), "6b2f64e6");
  EXPECT_EQ(SportEqVehicleDetector().GetModelVersion(), "3e0ac5c9");
  PersonDetector idle;
  // IsOpen gives 0 here as it does for a detector with a model, so it does not tell whether there
  // is a model to run. ModuleRun does, by a nonzero code, and it leaves the earlier results in
  // place.
  EXPECT_EQ(idle.IsOpen(), 0);
  ModelResult r;
  r.person_results.emplace_back(cv::Rect2d(1, 1, 1, 1), std::vector<std::string>{"Person"}, std::vector<float>{1.f},
                                std::map<vxa::pano_ae::WeightKey, float>{}, 1.f);
  EXPECT_NE(idle.ModuleRun(ObsFrame(), r, false), 0) << "no model to run";
  EXPECT_EQ(r.person_results.size(), 1u);
  // 7 is a marker: GetScore reports success and yet must not write the score.
  float score = 7.f;
  EXPECT_EQ(idle.GetScore(ObsFrame(), score), 0);
  EXPECT_EQ(score, 7.f);
}

// The model input the detection framework prepares for the frame.
cv::Mat ObsPreparedInput(const MMDetectionConfig& config) {
  // Built from the config the network was generated for, so that size and layout fit it. Init
  // comes before PreProcess.
  auto process = vxa::mmdet::DataProcessFactory::Create(config, vxa::kAIEngineMNN, true);
  cv::Mat input;
  EXPECT_EQ(process->Init(), 0);
  EXPECT_EQ(process->PreProcess(ObsFrame(), input), 0);
  return input;
}

TEST(ObserverDetectors, PersonsWithHoldersAndRiders) {
  vxa_test::ScratchDir dir("obs-person");
  const MMDetectionConfig config(vxa::mmdet::kMMDetTaskPersonRBKC, vxa::mmdet::kRatioReserved, "94d45304");
  // A person with a camera holder on it, a person with a rider, a person too
  // small for a view, and one across the seam.
  const std::string model = ObsPlantedNetwork(
      dir.path(), config,
      {{0, 6.0f, 200, 200, 160, 256}, {4, 2.0f, 204, 232, 160, 256}, {0, 5.0f, 640, 192, 128, 256},
       {1, 1.0f, 640, 160, 128, 256}, {0, 5.5f, 1000, 320, 16, 32}, {0, 4.0f, 1200, 160, 128, 256}});

  vxa::pano_ae::observer::PersonDetector person(model, vxa::kAIEngineMNN, 0.3f);
  ASSERT_EQ(person.IsOpen(), 0);
  ModelResult r;
  ASSERT_EQ(person.ModuleRun(ObsFrame(), r, false), 0);
  // The order is by falling score and not by class, as class 4 comes before class 1. The 16 x 32
  // person is missing although its score of about 0.99 is the second highest, so its size is what
  // drops it.
  const std::string unfolded =
      "Person@200,200,160x256 Person@640,192,128x256 Person@1200,160,128x256 Camholder@204,232,160x256 "
      "Rider@640,160,128x256 ";
  EXPECT_EQ(ObsDescribe(r.person_results), unfolded);
  // Again on the input held from that call.
  ModelResult held;
  // The last argument asks for the held input, so a call with false has to come first.
  ASSERT_EQ(person.ModuleRun(ObsFrame(), held, true), 0);
  EXPECT_EQ(ObsDescribe(held.person_results), unfolded);

  // The prepared-input form folds the holder and the rider in.
  ModelResult folded;
  ASSERT_EQ(person.ModuleRun(ObsFrame(), ObsPreparedInput(config), folded), 0);
  EXPECT_EQ(ObsDescribe(folded.person_results),
            "Person+Camholder@200,200,160x256 Person+Rider@640,192,128x256 Person@1200,160,128x256 ");
  ASSERT_EQ(folded.person_results[0].GetScore().size(), 2u);
  // The second score belongs to the folded-in holder: sigmoid(6) * sigmoid(2) is about 0.9975 *
  // 0.8808 = 0.8786. The merged entry keeps the person's box.
  EXPECT_NEAR(folded.person_results[0].GetScore()[1], 0.8786f, 1e-3f);

  // The context itself: a head it has no decoding for runs the network and
  // finds nothing; a bypassed run without a new scale keeps the last one.
  {
    vxa::mmdet::PanoMMDetectionContext context(model, config, vxa::kAIEngineMNN);
    ASSERT_EQ(context.IsOpen(), 0);
    std::vector<vxa::ObjectDetection> dets;
    ASSERT_EQ(context.Detect(ObsFrame(), dets, true), 0);
    ASSERT_FALSE(dets.empty());
    const cv::Rect2d first = dets[0].box;
    // Twice the frame size makes the scale visible. With the kept scale a box planted 160 wide is
    // still 160 wide; with the new one it is 320 wide and its x doubles as well.
    const cv::Mat twice(1280, 2560, CV_8UC3, cv::Scalar(90, 120, 150));
    std::vector<vxa::ObjectDetection> kept_scale, new_scale;
    ASSERT_EQ(context.DetectBypassPreprocess(twice, kept_scale, true, false), 0);
    ASSERT_EQ(context.DetectBypassPreprocess(twice, new_scale, true, true), 0);
    ASSERT_EQ(kept_scale.size(), dets.size());
    ASSERT_EQ(new_scale.size(), dets.size());
    EXPECT_NEAR(kept_scale[0].box.width, first.width, 0.5);
    EXPECT_NEAR(new_scale[0].box.width, 2 * first.width, 1.0);
    EXPECT_NEAR(new_scale[0].box.x, 2 * first.x, 1.0);

    MMDetectionConfig other_head = config;
    other_head.bbox_head.head_type = vxa::mmdet::KYOLOv5Head;
    vxa::mmdet::PanoMMDetectionContext undecoded(model, other_head, vxa::kAIEngineMNN);
    std::vector<vxa::ObjectDetection> none;
    EXPECT_EQ(undecoded.Detect(ObsFrame(), none, true), 0);
    EXPECT_TRUE(none.empty());

    // Objectness maps the network does not have: the back end's own code
    // for the missing output ends the run, before any decoding.
    vxa::mmdet::ModelExtraInfo renamed = config.GetModelDescription()->GetExtraInfo();
    for (std::string& name : renamed.obj_output_names) name += "_absent";
    MMDetectionConfig no_objectness = config;
    // A fresh description is needed because copying the config copies only the pointer to it.
    // Setting the renamed outputs on the shared one would change config too, which is still used
    // below.
    no_objectness.model_description = std::make_shared<vxa::mmdet::MMDetectionModelDescription>();
    no_objectness.model_description->SetModelInfo(renamed);
    auto engine = vxa::mmdet::MMDectectorFactory::Create(model, no_objectness, vxa::kAIEngineMNN);
    ASSERT_NE(engine, nullptr);
    ASSERT_EQ(engine->Build(), 0);
    ASSERT_EQ(engine->Infer(ObsPreparedInput(config)), 0);
    vxa::mmdet::FeatureMapList maps;
    // The expected code is taken from the engine itself, so the test does not depend on its
    // number. The context must hand the same code on unchanged.
    const int missing = engine->GetObjectnessPreds(maps);
    ASSERT_NE(missing, 0);
    vxa::mmdet::PanoMMDetectionContext unread(model, no_objectness, vxa::kAIEngineMNN);
    ASSERT_EQ(unread.IsOpen(), 0);
    std::vector<vxa::ObjectDetection> unread_dets;
    EXPECT_EQ(unread.Detect(ObsFrame(), unread_dets, true), missing);
    EXPECT_TRUE(unread_dets.empty());
  }

  // A model input the network cannot take leaves the list empty.
  ModelResult failed;
  // Filled beforehand, so that an empty list afterwards shows that the run cleared it. The call
  // itself still returns 0.
  failed.person_results = r.person_results;
  EXPECT_EQ(person.ModuleRun(ObsFrame(), cv::Mat(2, 2, CV_8UC1, cv::Scalar(0)), failed), 0);
  EXPECT_TRUE(failed.person_results.empty());

  // Statistics: thresholds per class and frame counts of the top band.
  vxa::pano_ae::observer::PersonDetector stats;
  std::vector<vxa::ObjectDetection> dets(4);
  dets[0].class_id = 0, dets[0].score = 0.9f, dets[0].box = cv::Rect2d(0, 10, 5, 5);
  dets[1].class_id = 0, dets[1].score = 0.8f, dets[1].box = cv::Rect2d(0, 20, 5, 5);
  dets[2].class_id = 2, dets[2].score = 0.9f, dets[2].box = cv::Rect2d(0, 0, 5, 5);
  dets[3].class_id = 7, dets[3].score = 0.9f, dets[3].box = cv::Rect2d(0, 0, 5, 5);
  // CheckChest edits the list it is given, so each call works on a copy of dets.
  auto kept = dets;
  stats.CheckChest(kept, 640);
  EXPECT_EQ(kept.size(), 4u) << "no thresholds, nothing removed";
  EXPECT_EQ(stats.ChestCheckCount(), 0);
  // The list is indexed by class id, so class 7 has no threshold and is dropped. A score must
  // exceed its threshold: 0.8 against 0.8 goes, 0.9 stays.
  stats.SetClassScoreThresholds({0.8f, 0.5f, 0.5f, 0.5f, 0.5f});
  stats.EnableChestCheck(true);
  kept = dets;
  stats.CheckChest(kept, 640);
  ASSERT_EQ(kept.size(), 2u) << "class 7 and the score at its threshold go";
  EXPECT_EQ(kept[1].class_id, 2);
  kept = dets;
  // Lifts the second person above 0.8, so this call keeps two persons. The count for class 0 still
  // grows by one, from 1 to 2, because it counts calls and not objects.
  kept[1].score = 0.85f;
  stats.CheckChest(kept, 640);
  EXPECT_EQ(stats.ChestCheckCount(), 2);
  EXPECT_EQ(stats.ClassFrameCounts().at(0), 2);
  EXPECT_EQ(stats.ClassTopFrameCounts().at(0), 2) << "two persons in the top 32 rows count once a call";
  // Class 2 passed its threshold in both calls and still has no entry.
  EXPECT_EQ(stats.ClassFrameCounts().count(2), 0u);
  // A class past the last threshold goes, whatever lies behind the list.
  std::vector<float> two{0.8f, 0.5f};
  two.reserve(3);
  two.push_back(0.01f);
  two.pop_back();
  stats.SetClassScoreThresholds(std::move(two));
  kept = {dets[2]};
  stats.CheckChest(kept, 640);
  EXPECT_TRUE(kept.empty());
}

// One ModelResult goes through all three detectors, so that each run can be checked to leave the
// other lists alone. The person has to be in it before the first run, since the building filter
// looks at it.
TEST(ObserverDetectors, BuildingsSculpturesAndVehicles) {
  vxa_test::ScratchDir dir("obs-bs");
  const MMDetectionConfig bs_config(vxa::mmdet::kMMDetTaskBuildingSculpture, vxa::mmdet::kRatioReserved,
                                    "a6ed42cf");
  // A sculpture large enough for a view, a building too small for the
  // building field (0.3) and a large skyscraper.
  const std::string bs_model = ObsPlantedNetwork(
      dir.path(), bs_config,
      {{7, 6.0f, 300, 200, 160, 160}, {0, 5.0f, 800, 300, 64, 64}, {2, 4.0f, 900, 100, 320, 320}});
  ModelResult r;
  // The person spans 260 to 520 by 150 to 450 and so encloses the whole sculpture, which spans 300
  // to 460 by 200 to 360.
  r.person_results.emplace_back(cv::Rect2d(260, 150, 260, 300), std::vector<std::string>{"Person"},
                                std::vector<float>{0.9f}, std::map<vxa::pano_ae::WeightKey, float>{}, 1.f);
  vxa::pano_ae::observer::BSDetector bs(bs_model, vxa::kAIEngineMNN, 0.3f);
  ASSERT_EQ(bs.IsOpen(), 0);
  ASSERT_EQ(bs.ModuleRun(ObsFrame(), r, false), 0);
  EXPECT_EQ(ObsDescribe(r.building_results), "Skyscraper@900,100,320x320 ") << "the sculpture is on the person";
  // The person is still in r, yet the sculpture is reported, so this form does not filter by
  // persons. It also replaces the earlier list: two entries remain and not three.
  ASSERT_EQ(bs.ModuleRun(ObsFrame(), ObsPreparedInput(bs_config), r), 0);
  EXPECT_EQ(ObsDescribe(r.building_results), "Sculpture@300,200,160x160 Skyscraper@900,100,320x320 ");
  EXPECT_EQ(r.person_results.size(), 1u);

  const MMDetectionConfig sv_config(vxa::mmdet::kMMDetTaskVehicleSport, vxa::mmdet::kRatioReserved, "3e0ac5c9");
  const std::string sv_model =
      ObsPlantedNetwork(dir.path(), sv_config, {{6, 6.0f, 100, 100, 96, 64}, {11, 6.0f, 500, 300, 96, 64}});
  vxa::pano_ae::observer::SportEqVehicleDetector sv(sv_model, vxa::kAIEngineMNN, 0.3f);
  ASSERT_EQ(sv.IsOpen(), 0);
  ASSERT_EQ(sv.ModuleRun(ObsFrame(), r, false), 0);
  EXPECT_EQ(ObsDescribe(r.sport_vehicle_results), "Boat@500,300,96x64 ");
  EXPECT_EQ(r.building_results.size(), 2u) << "other lists stay";

  const MMDetectionConfig ls_config(vxa::mmdet::kMMDetTaskLandscape, vxa::mmdet::kRatioReserved, "41138f9d");
  const std::string ls_model =
      ObsPlantedNetwork(dir.path(), ls_config, {{0, 6.0f, 200, 150, 300, 200}, {0, 5.0f, 900, 300, 200, 160}});
  vxa::pano_ae::observer::LandScapeDetector ls(ls_model, vxa::kAIEngineMNN, 0.3f);
  ASSERT_EQ(ls.IsOpen(), 0);
  ASSERT_EQ(ls.ModuleRun(ObsFrame(), r, false), 0);
  EXPECT_EQ(ObsDescribe(r.landscape_results), "Landscape@200,150,300x200 Landscape@900,300,200x160 ");
  // Emptied so that the entries checked next can only come from the prepared-input run.
  r.landscape_results.clear();
  ASSERT_EQ(ls.ModuleRun(ObsFrame(), ObsPreparedInput(ls_config), r), 0);
  EXPECT_EQ(ObsDescribe(r.landscape_results), "Landscape@200,150,300x200 Landscape@900,300,200x160 ");
  EXPECT_EQ(r.sport_vehicle_results.size(), 1u) << "other lists stay";
}

}  // namespace
