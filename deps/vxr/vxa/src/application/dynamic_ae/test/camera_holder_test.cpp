// The camera-holder module runs its model through the model engine on the
// first frame of a task: what the engine computed must be what OpenCV's own
// network runner computes on the same bytes, taken channel-first; every
// status of the engine (a model that did not load, an input the frame does
// not fit, a failed run) must come back unchanged; the frame's result stays
// untouched.

#include <gtest/gtest.h>

#include <memory>
#include <opencv2/dnn.hpp>
#include <string>
#include <vector>

#include "application/dynamic_ae/modules/camera_holder.h"
#include "detector/mmdetection/configs/config.h"
#include "generated_models_env.h"
#include "util/kernel/mnn/mnn_pipeline.h"

namespace vxa {
namespace dynamic_ae {
namespace {

// Built on the first call, so the string already exists when kChEnv's initialiser passes it on
// during static initialisation.
std::string& ChModelDir() {
  static std::string dir;
  return dir;
}

// Registered before main runs, so googletest sets the environment up ahead of the first test.
// Googletest owns the object; the pointer exists only to make the registration run and must not be
// deleted.
const auto* const kChEnv = testing::AddGlobalTestEnvironment(new vxa_test::GeneratedModelsEnvironment(
    ChModelDir(), "vxa_ch_",
    std::string(VEYRA_SOURCE_DIR) + "/deps/vxr/vxa/src/application/dynamic_ae/test/camera_holder_models.py"));

// For "holder" this gives holder.onnx in the generated folder, which OpenCV reads directly; the
// engine gets the sealed holder.onnx.crv beside it.
std::string ChOnnx(const std::string& name) { return ChModelDir() + "/" + name + ".onnx"; }
// The model as the engine gets it in the product: sealed.
std::string ChModel(const std::string& name) { return vxa_test::SealedModel(ChOnnx(name), ChOnnx(name) + ".crv"); }

// Either list may be empty; MissingPiecesAreRefusedNotDereferenced depends on that to build
// incomplete descriptions.
std::shared_ptr<mmdet::MMDetectionModelDescription> ChDescription(std::vector<std::string> inputs,
                                                                  std::vector<std::string> outputs) {
  mmdet::ModelExtraInfo info;
  info.input_names = std::move(inputs);
  info.output_names = std::move(outputs);
  auto description = std::make_shared<mmdet::MMDetectionModelDescription>();
  description->SetModelInfo(info);
  return description;
}

// The values are markers rather than sensible settings: the InitModule test reads a number of them
// back to see that the item was copied. The run tests share the same item, always with the MNN
// engine.
ModelInfoItem ChItem(const std::string& path, AIEngineType engine) {
  ModelInfoItem item;
  item.model_path = path;
  item.second_text = "second";
  item.third_text = "third";
  item.fourth_text = "fourth";
  item.engine = engine;
  item.mnn_params.num_thread = 2;
  item.mnn_params.precision = 2;
  item.mnn_params.cache_file = "/nonexistent/cache";
  item.compute_units = 7;
  item.run_block.mode = 9;
  item.run_block.second_flag = true;
  item.run_block.reserved = {1, 2};
  item.run_extra = 3;
  item.model_id = 4;
  item.ignore_box = true;
  return item;
}

// A 4 x 6 three-channel float frame whose bytes are 72 distinct values.
cv::Mat ChFrame(float base) {
  cv::Mat frame(4, 6, CV_32FC3);
  // 37 and 72 share no factor, so i * 37 % 72 visits each of 0..71 once, in the order 0, 37, 2, 39
  // and so on. Neighbouring floats therefore differ, and a wrong layout changes the input. With
  // base -3 the values run from -3 to 14.75; steps of 0.25 are exact in float.
  for (int i = 0; i < 72; ++i) frame.ptr<float>()[i] = base + 0.25f * static_cast<float>(i * 37 % 72);
  return frame;
}

// OpenCV's own run of the plain model on the frame's bytes as 1 x 3 x 4 x 6.
std::vector<cv::Mat> ChReference(const cv::Mat& frame, const std::vector<std::string>& outputs) {
  cv::dnn::Net net = cv::dnn::readNetFromONNX(ChOnnx("holder"));
  // 1 x 3 x 4 x 6 is the same 72 floats as the 4 x 6 x 3 frame, relabelled and not transposed:
  // floats 0..23 become channel 0, although in the frame they are the first eight interleaved
  // pixels.
  const int dims[] = {1, 3, 4, 6};
  cv::Mat blob(4, dims, CV_32F, const_cast<float*>(frame.ptr<float>()));
  // The blob only borrows the frame's memory, so the network is given a clone that does not depend
  // on it.
  net.setInput(blob.clone(), "frame");
  std::vector<cv::Mat> out;
  std::vector<cv::String> names(outputs.begin(), outputs.end());
  // Results come back in the order of the names, so callers index them by position in `outputs`.
  net.forward(out, names);
  return out;
}

// The size is checked before the loop, so neither buffer is read past its end. A failed ASSERT
// leaves only this helper; the calling test goes on.
void ChExpectTensorEquals(MNN::Tensor* tensor, const cv::Mat& reference, const std::string& name) {
  ASSERT_NE(tensor, nullptr) << name;
  ASSERT_EQ(tensor->elementSize(), static_cast<int>(reference.total())) << name;
  const float* want = reference.ptr<float>();
  for (size_t i = 0; i < reference.total(); ++i) EXPECT_FLOAT_EQ(tensor->host<float>()[i], want[i]) << name << " " << i;
}

TEST(CameraHolder, InitModuleCopiesTheItemAndListsOnlyMnnParameters) {
  for (AIEngineType engine : {kAIEngineMNN, kAIEngineCoreML}) {
    CameraHolder holder;
    holder.model_desc = ChDescription({"frame"}, {"weighted"});
    // An entry that is already listed shows that InitModule appends to the list and leaves earlier
    // entries in place.
    MNNParams other;
    std::vector<MNNParams*> params{&other};
    const ModelInfoItem item = ChItem(ChModel("holder"), engine);
    EXPECT_EQ(holder.InitModule(params, item), 0);
    EXPECT_EQ(holder.model_item.model_path, item.model_path);
    EXPECT_EQ(holder.model_item.fourth_text, "fourth");
    EXPECT_EQ(holder.model_item.engine, engine);
    EXPECT_EQ(holder.model_item.run_block.mode, 9);
    EXPECT_TRUE(holder.model_item.run_block.second_flag);
    EXPECT_EQ(holder.model_item.model_id, 4);
    EXPECT_TRUE(holder.model_item.ignore_box);
    EXPECT_EQ(holder.mnn_params.num_thread, 2);
    EXPECT_EQ(holder.mnn_params.precision, 2);
    EXPECT_EQ(holder.mnn_params.cache_file, "/nonexistent/cache");
    if (engine == kAIEngineMNN) {
      ASSERT_EQ(params.size(), 2u);
      EXPECT_EQ(params[0], &other);
      // The list receives the address of the holder's own member, not of a copy, so the holder has
      // to outlive any use of that entry.
      EXPECT_EQ(params[1], &holder.mnn_params);
    } else {
      EXPECT_EQ(params.size(), 1u) << "a CoreML item has no MNN parameters to manage";
    }
    // Checked for both engines: a CoreML item skips the parameter list but still gets a pipeline.
    ASSERT_NE(holder.pipeline, nullptr);
    EXPECT_EQ(holder.pipeline->IsOpen(), 0);
  }
}

TEST(CameraHolder, RunsTheFirstFrameChannelFirstAsOpenCvDoes) {
  CameraHolder holder;
  holder.model_desc = ChDescription({"frame"}, {"weighted", "plane_sums"});
  std::vector<MNNParams*> params;
  ASSERT_EQ(holder.InitModule(params, ChItem(ChModel("holder"), kAIEngineMNN)), 0);

  // The record is filled with marker values first, so a module that wrote to it or cleared it
  // would be caught by the checks at the end.
  cvflow::AutoEditorFrontendResult record;
  record.relic.frame_id = 41;
  record.relic.score = 3.5f;
  record.relic.valid = true;
  record.pcd.dets.emplace_back("adult", 0.75f, cv::Rect2d(1, 2, 3, 4));
  record.dedup_feat.values = {1.f, 2.f};
  // The second frame is not the model's: only the first runs.
  std::vector<FrameItem> frames(2);
  frames[0].frame_id = 12;
  frames[0].image = ChFrame(-3.f);
  frames[1].frame_id = 13;
  // The second frame spans 100 to 117.75 and cannot overlap the first one's values, so its input
  // could not pass for the first frame's.
  frames[1].image = ChFrame(100.f);
  ASSERT_EQ(holder.RunModule(12, frames, record), 0);

  const auto reference = ChReference(frames[0].image, {"weighted", "plane_sums"});
  // The outputs are read from the pipeline's tensors because the module puts nothing in the
  // record.
  ChExpectTensorEquals(holder.pipeline->GetOutputTensorData("weighted"), reference[0], "weighted");
  ChExpectTensorEquals(holder.pipeline->GetOutputTensorData("plane_sums"), reference[1], "plane_sums");

  EXPECT_EQ(record.relic.frame_id, 41);
  EXPECT_EQ(record.relic.score, 3.5f);
  EXPECT_TRUE(record.relic.valid);
  ASSERT_EQ(record.pcd.dets.size(), 1u);
  EXPECT_EQ(record.pcd.dets[0].name, "adult");
  EXPECT_EQ(record.dedup_feat.values, (std::vector<float>{1.f, 2.f}));
  EXPECT_FALSE(record.animal.valid);
  EXPECT_TRUE(record.video_scene.values.empty());
}

// The engine's own answer to the same model, description and frame.
int ChEngineStatus(const std::string& model, const std::vector<std::string>& inputs, const cv::Mat& frame) {
  util::MNNPipeline pipeline(model, ChDescription(inputs, {"weighted"}), MNNParams());
  // CAFFE is MNN's channel-first layout. The session runs only if the input was accepted, so the
  // code returned is that of the first step that failed. `inputs` must not be empty.
  int code = pipeline.SetInputTensorData(frame, inputs[0], MNN::Tensor::CAFFE);
  if (code == 0) code = pipeline.RunSession();
  return code;
}

TEST(CameraHolder, TheEngineStatusComesBackUnchanged) {
  struct Case {
    const char* what;
    std::string model;
    std::vector<std::string> inputs;
    cv::Mat frame;
  };
  // The two bad frames each differ from a fitting one in a single respect: the first has the right
  // shape but the wrong depth, the second the right type but 5 columns for 6.
  const std::vector<Case> cases = {
      {"a frame of bytes, not floats", ChModel("holder"), {"frame"}, cv::Mat(4, 6, CV_8UC3, cv::Scalar(1, 2, 3))},
      {"a frame of another size", ChModel("holder"), {"frame"}, cv::Mat(4, 5, CV_32FC3, cv::Scalar(1))},
      {"an input the model does not have", ChModel("holder"), {"picture"}, ChFrame(0.f)},
      {"no model file", ChModelDir() + "/missing.onnx.crv", {"frame"}, ChFrame(0.f)},
      {"a graph whose run fails", ChModel("broken"), {"frame"}, ChFrame(0.f)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The expected code is asked of the engine instead of being written down here. The check for
    // non-zero matters: if a case stopped failing, 0 would equal 0 and the comparison below would
    // prove nothing.
    const int engine = ChEngineStatus(c.model, c.inputs, c.frame);
    EXPECT_NE(engine, 0);
    CameraHolder holder;
    holder.model_desc = ChDescription(c.inputs, {"weighted"});
    std::vector<MNNParams*> params;
    EXPECT_EQ(holder.InitModule(params, ChItem(c.model, kAIEngineMNN)), 0) << "a bad model is not refused here";
    std::vector<FrameItem> frames(1);
    frames[0].image = c.frame;
    cvflow::AutoEditorFrontendResult record;
    // Keeps the expected error output out of the test log. Googletest allows one stderr capture at
    // a time, so it must be ended before the next case starts another.
    testing::internal::CaptureStderr();
    EXPECT_EQ(holder.RunModule(0, frames, record), engine);
    testing::internal::GetCapturedStderr();
  }
  // The failed run is OpenCV's own: its runner refuses the graph as well.
  cv::dnn::Net net = cv::dnn::readNetFromONNX(ChOnnx("broken"));
  net.setInput(cv::Mat(std::vector<int>{1, 3, 4, 6}, CV_32F, cv::Scalar(0)), "frame");
  // The last dimensions, 6 and 5, differ and neither is 1, so the two inputs cannot be broadcast
  // together. Loading and setting inputs stay outside EXPECT_THROW, so only the run may throw.
  net.setInput(cv::Mat(std::vector<int>{1, 3, 4, 5}, CV_32F, cv::Scalar(0)), "bias");
  EXPECT_THROW(net.forward("sum"), cv::Exception);
}

// Two refusals are told apart: 702 when the holder itself is incomplete, 700 when the holder is
// ready but the frame list is empty.
TEST(CameraHolder, MissingPiecesAreRefusedNotDereferenced) {
  std::vector<FrameItem> one(1);
  one[0].image = ChFrame(0.f);
  cvflow::AutoEditorFrontendResult record;
  testing::internal::CaptureStderr();
  {
    CameraHolder holder;  // InitModule never ran
    EXPECT_EQ(holder.RunModule(0, one, record), 702);
  }
  {
    CameraHolder holder;  // nobody gave it the model's tensor names
    std::vector<MNNParams*> params;
    // InitModule accepts a holder without a description; the refusal comes only from RunModule.
    ASSERT_EQ(holder.InitModule(params, ChItem(ChModel("holder"), kAIEngineMNN)), 0);
    EXPECT_EQ(holder.RunModule(0, one, record), 702);
    // No longer null, but its name lists were never filled, which must give the same code.
    holder.model_desc = std::make_shared<mmdet::MMDetectionModelDescription>();
    EXPECT_EQ(holder.RunModule(0, one, record), 702);
    // Either list empty is as bad as both: the run would read past it.
    holder.model_desc = ChDescription({"frame"}, {});
    EXPECT_EQ(holder.RunModule(0, one, record), 702);
    holder.model_desc = ChDescription({}, {"weighted"});
    EXPECT_EQ(holder.RunModule(0, one, record), 702);
  }
  {
    CameraHolder holder;
    holder.model_desc = ChDescription({"frame"}, {"weighted"});
    std::vector<MNNParams*> params;
    ASSERT_EQ(holder.InitModule(params, ChItem(ChModel("holder"), kAIEngineMNN)), 0);
    EXPECT_EQ(holder.RunModule(0, {}, record), 700);
    // A second InitModule replaces the pipeline with the new item's.
    ASSERT_EQ(holder.InitModule(params, ChItem(ChModelDir() + "/missing.onnx.crv", kAIEngineMNN)), 0);
    // The first item's model fits this frame, so a non-zero code shows that the old pipeline is no
    // longer the one being run.
    EXPECT_NE(holder.RunModule(0, one, record), 0);
  }
  const std::string err = testing::internal::GetCapturedStderr();
  // The captured text covers all the blocks above. The test depends on this wording, so changing
  // the module's message means changing it here too.
  EXPECT_NE(err.find("InitModule has not run"), std::string::npos) << err;
}

}  // namespace
}  // namespace dynamic_ae
}  // namespace vxa
