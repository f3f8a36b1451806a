/*
 * Drives MNNPipeline from opening a model to reading its outputs, on small ONNX models whose
 * results can be worked out by hand. In most tests a model is sealed into a container, the
 * pipeline is built from that file and a list of tensor names, IsOpen must give 0, and then input
 * is copied in, the session is run and host values are compared. Failure tests pin the exact
 * status number of each refusal. The decryption switch, the watchdog's model list, the log level
 * and the sealed files are shared by the whole process, so a test that changes one has to put it
 * back. The last two tests need no model run and check how configuration codes are mapped.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <memory>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <string>
#include <thread>
#include <vector>

#include "model_test_env.h"
#include "util/kernel/mnn/mnn_pipeline.h"
#include "util/model_dencrypt.h"
#include "util/model_watch_dog.h"
#include "util/tools/file_utils.h"
#include "util/util_functions.h"
#include "util/vxa_log.h"

namespace {

// Registered while globals are initialised, because GoogleTest must know an environment before
// RUN_ALL_TESTS starts. GoogleTest owns the object and deletes it; the variable exists so that the
// call has somewhere to run at namespace scope.
const auto* const kEnv = testing::AddGlobalTestEnvironment(new VxaModelsEnvironment);

// The order of the names matters: the tests below expect the name "default" to give the first
// entry of a list.
std::shared_ptr<vxa::util::ModelDescription> MnnDescribe(std::vector<std::string> inputs,
                                                      std::vector<std::string> outputs) {
  vxa::util::ModelInfo info;
  info.input_names = std::move(inputs);
  info.output_names = std::move(outputs);
  return std::make_shared<vxa::util::PlainModelDescription>(info);
}

// Model files as the system ships them: in the container, version 2.
std::string MnnEncrypted(const std::string& name, int mode = 1) {
  // The mode is part of the file name, so the two container versions of one model never overwrite
  // each other.
  const std::string out = VxaModel(name + (mode ? ".v2.crv" : ".v1.crv"));
  // Sealing happens on first use and later calls reuse the file. A container left by an earlier
  // call is therefore not refreshed if the model changes in between.
  if (!vxa::file_utils::FileExists(out)) {
    // Keeps the writer's messages out of the test log. GoogleTest allows one stdout capture at a
    // time, so this helper must not be called while a test is capturing stdout; an open stderr
    // capture does no harm.
    testing::internal::CaptureStdout();
    // EXPECT rather than ASSERT, since ASSERT needs a function returning void. After a failure the
    // path is still returned and the pipeline built on it reports the rest.
    EXPECT_EQ(vxa::ModelDencrypt::GetInstance()->EncryptModel(VxaModel(name), out, mode), 0);
    testing::internal::GetCapturedStdout();
  }
  return out;
}

class MnnPipelineTest : public testing::Test {
 protected:
  // Restores the process-wide switch that PlainFilesAndMemory turns off. Doing it here covers a
  // test that leaves early through a failed ASSERT; otherwise later tests would open sealed files
  // with decryption off.
  void TearDown() override { vxa::ModelDencrypt::GetInstance()->EnableToUseEncryptModel(true); }
};

// The affine model gives two outputs: scaled is 2x + 1 for each element, and chan_sum is channel 0
// plus 10 times channel 1 plus 100 times channel 2 for each pixel. The weights make swapped
// channels visible in the sum.
TEST_F(MnnPipelineTest, EncryptedModelRunsWithKnownNumbers) {
  for (int mode : {0, 1}) {
    vxa::util::MNNPipeline pipeline(MnnEncrypted("affine.onnx", mode), MnnDescribe({"input"}, {"scaled", "chan_sum"}),
                                    vxa::MNNParams());
    ASSERT_EQ(pipeline.IsOpen(), 0);
    // Interleaved 4 x 4 image whose channel k holds 1000 k + pixel index.
    cv::Mat image(4, 4, CV_32FC3);
    for (int p = 0; p < 16; ++p) {
      // Interleaved position is 3 * p + k: pixel 5 of channel 2 is element 17 and holds 2005.
      for (int k = 0; k < 3; ++k) image.ptr<float>()[3 * p + k] = 1000.0f * k + p;
    }
    // TENSORFLOW tells the pipeline that the channels are interleaved, as they are in a cv::Mat;
    // the planar inputs in other tests pass CAFFE.
    ASSERT_EQ(pipeline.SetInputTensorData(image, "input", MNN::Tensor::TENSORFLOW), 0);
    ASSERT_EQ(pipeline.RunSession(), 0);
    MNN::Tensor* chan = pipeline.GetOutputTensorData("chan_sum");
    ASSERT_NE(chan, nullptr);
    for (int p = 0; p < 16; ++p) {
      // Pixel 5 gives 5 + 10 * 1005 + 100 * 2005 = 210555. All these sums are whole numbers below
      // 2^24, which a float holds exactly, so plain equality is right here.
      EXPECT_EQ(chan->host<float>()[p], p + 10.0f * (1000 + p) + 100.0f * (2000 + p)) << p;
    }
    // "default" stands for the first requested output, and the name is case-sensitive: "Default"
    // is looked up as an ordinary name and not found.
    EXPECT_EQ(pipeline.GetOutputTensorData("default"), pipeline.GetOutputTensorData("scaled"));
    EXPECT_EQ(pipeline.GetOutputTensorData("Default"), nullptr);
    EXPECT_EQ(pipeline.GetOutputTensorDataAll().size(), 2u);
  }
}

TEST_F(MnnPipelineTest, PreprocessedBgrReachesTheModelAsNormalisedRgb) {
  vxa::util::MNNPipeline pipeline(MnnEncrypted("affine.onnx"), MnnDescribe({"input"}, {"scaled", "chan_sum"}),
                                  vxa::MNNParams());
  ASSERT_EQ(pipeline.IsOpen(), 0);
  cv::Mat bgr(4, 4, CV_8UC3, cv::Scalar(10, 20, 30));  // B, G, R
  cv::Mat planar;
  // Means and factors apply in the model's RGB order, after the channel swap: mean 1 goes with R =
  // 30, while mean 3 and factor 0.5 go with B = 10. The sum is 29 + 180 + 350 = 559; without the
  // swap it would be 9 + 180 + 1350 = 1539.
  ASSERT_EQ(vxa::GeneralModelPreprocess(bgr, cv::Size(4, 4), planar, true, 1.0f, {1, 2, 3}, {1, 1, 0.5f}, true), 0);
  ASSERT_EQ(pipeline.SetInputTensorData(planar, "input", MNN::Tensor::CAFFE), 0);
  ASSERT_EQ(pipeline.RunSession(), 0);
  // R = 30 - 1, G = 20 - 2, B = (10 - 3) * 0.5.
  const float expected = 29.0f + 10.0f * 18.0f + 100.0f * 3.5f;
  MNN::Tensor* chan = pipeline.GetOutputTensorData("chan_sum");
  for (int p = 0; p < 16; ++p) EXPECT_FLOAT_EQ(chan->host<float>()[p], expected);
}

// The input takes 4 x 4 x 3 = 48 floats. Each refused call breaks one rule, so its status shows
// which check caught it.
TEST_F(MnnPipelineTest, InputCopiesAreChecked) {
  vxa::util::MNNPipeline pipeline(MnnEncrypted("affine.onnx"), MnnDescribe({"input"}, {"scaled"}), vxa::MNNParams());
  ASSERT_EQ(pipeline.IsOpen(), 0);
  testing::internal::CaptureStderr();
  EXPECT_EQ(pipeline.SetInputTensorData(cv::Mat(4, 4, CV_32FC3), "nope", MNN::Tensor::CAFFE), 7);
  EXPECT_EQ(pipeline.SetInputTensorData(cv::Mat(), "input", MNN::Tensor::CAFFE), 2);
  // No rows over real memory is empty too, and so is a single pixel short of
  // nothing: only no elements at all counts as empty.
  cv::Mat whole(4, 4, CV_32FC3, cv::Scalar(1, 2, 3));
  EXPECT_EQ(pipeline.SetInputTensorData(cv::Mat(0, 4, CV_32FC3, whole.data), "input", MNN::Tensor::CAFFE), 2);
  // One float against 48: the Mat is not empty, so the element count is what refuses it.
  EXPECT_EQ(pipeline.SetInputTensorData(cv::Mat(1, 1, CV_32F, whole.data), "input", MNN::Tensor::CAFFE), 14);
  EXPECT_EQ(pipeline.SetInputTensorData(cv::Mat(4, 3, CV_32FC3), "input", MNN::Tensor::CAFFE), 14);
  // The count of 48 is right and only the depth is wrong, which has its own status, apart from the
  // size mismatch.
  EXPECT_EQ(pipeline.SetInputTensorData(cv::Mat(4, 4, CV_8UC3), "input", MNN::Tensor::CAFFE), 5);
  EXPECT_EQ(pipeline.SetMNNInputsByNames({std::vector<float>(47)}, {"input"}, MNN::Tensor::CAFFE), 14);
  // One name with no data vector is refused like data of the wrong size.
  EXPECT_EQ(pipeline.SetMNNInputsByNames({}, {"input"}, MNN::Tensor::CAFFE), 14);
  // An unknown name gives 23 here but 7 from SetInputTensorData; callers that tell statuses apart
  // must know which call they made.
  EXPECT_EQ(pipeline.SetMNNInputsByNames({std::vector<float>(48)}, {"other"}, MNN::Tensor::CAFFE), 23);
  // Tensor::create hands over ownership, hence the unique_ptr. The tensor holds two floats, so
  // three values are refused and two are copied.
  std::unique_ptr<MNN::Tensor> small(MNN::Tensor::create<float>({1, 2}));
  EXPECT_FALSE(pipeline.ConvertMat2Tensor(cv::Mat(1, 3, CV_32F), small.get()));
  EXPECT_TRUE(pipeline.ConvertMat2Tensor(cv::Mat(1, 2, CV_32F, cv::Scalar(4)), small.get()));
  EXPECT_EQ(small->host<float>()[1], 4.0f);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("can not find input_name: nope"), std::string::npos);
  EXPECT_NE(err.find("image empty!!"), std::string::npos);
}

TEST_F(MnnPipelineTest, SymbolicInputReshapes) {
  vxa::util::MNNPipeline pipeline(MnnEncrypted("dynamic.onnx"), MnnDescribe({"input"}, {"pooled", "doubled"}),
                                  vxa::MNNParams());
  ASSERT_EQ(pipeline.IsOpen(), 0);
  // The shape must have the input's full rank, and there must be one shape for each name; either
  // mismatch gives 131.
  EXPECT_EQ(pipeline.SetDynamicInputs({{1, 3, 5}}, {"input"}), 131);
  EXPECT_EQ(pipeline.SetDynamicInputs({{1, 3, 5, 6}}, {"input", "x"}), 131);
  ASSERT_EQ(pipeline.SetDynamicInputs({{1, 3, 5, 6}}, {"input"}), 0);
  // 1 * 3 * 5 * 6 = 90 values, matching the shape just set. Setting the shape has to come first,
  // because the copy is checked against the input's size.
  std::vector<float> data(90);
  for (int i = 0; i < 90; ++i) data[i] = static_cast<float>(i);
  ASSERT_EQ(pipeline.SetMNNInputsByNames({data}, {"input"}, MNN::Tensor::CAFFE), 0);
  ASSERT_EQ(pipeline.RunSession(), 0);
  auto pooled = pipeline.GetOutputFeatureMapData<float>("pooled");
  ASSERT_NE(pooled, nullptr);
  EXPECT_EQ(pooled->Channel(), 3);
  // Channel c holds 30c to 30c + 29, whose mean is 30c + 14.5: 14.5, 44.5 and 74.5.
  for (int c = 0; c < 3; ++c) EXPECT_FLOAT_EQ(pooled->At(0, c, 0, 0), 30.0f * c + 14.5f);
  auto doubled = pipeline.GetOutputFeatureMapData<float>("doubled");
  EXPECT_EQ(doubled->Height(), 5);
  EXPECT_EQ(doubled->Width(), 6);
  // Channel 2, row 4, column 5 is element 2 * 30 + 4 * 6 + 5 = 89, doubled to 178. The same value
  // must turn up at row 4, column 5, channel 2 of the interleaved Mat below.
  EXPECT_EQ(doubled->At(0, 2, 4, 5), 178.0f);
  cv::Mat out;
  ASSERT_EQ(vxa::ConvertFeatureMap2Mat(*doubled, vxa::kTensorFormatPlanar, &out), 0);
  EXPECT_EQ(out.at<cv::Vec3f>(4, 5)[2], 178.0f);

  // The host copy outlives the next run.
  ASSERT_EQ(pipeline.SetDynamicInputs({{1, 3, 2, 2}}, {"input"}), 0);
  auto in_map = pipeline.GetInputFeatureMap<float>("input");
  ASSERT_NE(in_map, nullptr);
  // A name the model does not have gives no map.
  EXPECT_EQ(pipeline.GetInputFeatureMap<float>("pooled"), nullptr);
  for (int i = 0; i < 12; ++i) in_map->Ptr()[i] = 1.0f;
  // Filling the map leaves the session input alone until it is copied in.
  EXPECT_EQ(pipeline.GetInputTensorData("input")->host<float>()[0], 0.0f);
  pipeline.SetInputFeatureMapData<float>(in_map, "input");
  EXPECT_EQ(pipeline.GetInputTensorData("input")->host<float>()[0], 1.0f);
  ASSERT_EQ(pipeline.RunSession(), 0);
  // The map taken before the reshape still has its old size and values, although the session has
  // since run on a 2 x 2 input.
  EXPECT_EQ(doubled->At(0, 2, 4, 5), 178.0f);
  EXPECT_EQ(pipeline.GetOutputFeatureMapData<float>("doubled")->At(0, 1, 1, 1), 2.0f);
}

TEST_F(MnnPipelineTest, FailuresKeepTheirStatus) {
  auto& dog = vxa::util::ModelWatchDog::Instance();
  // Other pipelines may already be registered, so the checks compare with this count instead of
  // zero.
  const size_t before = dog.GetAllModels().size();
  testing::internal::CaptureStderr();
  {
    // The block ends the pipeline's life before the count is checked again. A pipeline that failed
    // to open is registered all the same, and its destructor must take it off the list.
    vxa::util::MNNPipeline broken(MnnEncrypted("not_a_model.onnx"), MnnDescribe({"input"}, {}), vxa::MNNParams());
    EXPECT_EQ(broken.IsOpen(), 20);
    EXPECT_EQ(dog.GetAllModels().size(), before + 1);
    // After a failed open the session calls return the opening status, 20, instead of one of their
    // own, and the getters give null or empty lists.
    EXPECT_EQ(broken.SetInputTensorData(cv::Mat(1, 1, CV_32F), "input", MNN::Tensor::CAFFE), 20);
    EXPECT_EQ(broken.RunSession(), 20);
    int calls = 0;
    const MNN::TensorCallBackWithInfo count = [&](const std::vector<MNN::Tensor*>&, const MNN::OperatorInfo*) {
      ++calls;
      return true;
    };
    EXPECT_EQ(broken.RunSessionWithCallBack(true, count, count), 20);
    // The callbacks must not fire when there is no session to run.
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(broken.GetInputTensorData("input"), nullptr);
    EXPECT_TRUE(broken.GetOutputTensorDataAll().empty());
    EXPECT_TRUE(broken.GetInputTensorDataAll().empty());
  }
  EXPECT_EQ(dog.GetAllModels().size(), before);
  {
    vxa::util::MNNPipeline missing(VxaModel("missing.crv"), MnnDescribe({"input"}, {}), vxa::MNNParams());
    EXPECT_EQ(missing.IsOpen(), 1);
    // The model itself is good; one requested input that it lacks is enough to fail the opening.
    vxa::util::MNNPipeline wrong_input(MnnEncrypted("affine.onnx"), MnnDescribe({"input", "ghost"}, {}), vxa::MNNParams());
    EXPECT_EQ(wrong_input.IsOpen(), 23);
  }
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("mnn_pipeline, err_str:, err_code: 20"), std::string::npos) << err;
  EXPECT_NE(err.find("err_code: 1\n"), std::string::npos);
}

TEST_F(MnnPipelineTest, PlainFilesAndMemory) {
  // The switch must be set before the pipeline is built, since the constructor reads the model
  // file.
  vxa::ModelDencrypt::GetInstance()->EnableToUseEncryptModel(false);
  vxa::util::MNNPipeline plain(VxaModel("two_inputs.onnx"), MnnDescribe({"a", "b"}, {"sum", "prod"}), vxa::MNNParams());
  ASSERT_EQ(plain.IsOpen(), 0);
  ASSERT_EQ(plain.SetMNNInputsByNames({{1, 2, 3, 4}, {10, 10, 10, 10}}, {"a", "b"}, MNN::Tensor::CAFFE), 0);
  ASSERT_EQ(plain.RunSession(), 0);
  EXPECT_EQ(plain.GetOutputTensorData("prod")->host<float>()[3], 40.0f);

  // Back on before the memory pipeline is built: the bytes below are an unsealed model and must
  // open even with decryption enabled.
  vxa::ModelDencrypt::GetInstance()->EnableToUseEncryptModel(true);
  std::ifstream in(VxaModel("two_inputs.onnx"), std::ios::binary);
  // The extra parentheses around the first iterator keep this from being parsed as a function
  // declaration.
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  vxa::util::MNNPipeline memory(bytes.data(), static_cast<uint32_t>(bytes.size()), MnnDescribe({"a", "b"}, {"sum"}),
                                vxa::MNNParams());
  ASSERT_EQ(memory.IsOpen(), 0);
  vxa::util::WDModelInfo info;
  // The watchdog finds a model by the address of its pipeline object.
  ASSERT_TRUE(vxa::util::ModelWatchDog::Instance().GetModelInfo(reinterpret_cast<uint64_t>(&memory), info));
  EXPECT_EQ(info.model_path, "");
  EXPECT_EQ(memory.GetInputTensorData("default"), memory.GetInputTensorData("a"));

  // Memory without bytes is no model, whatever the decryption switch says.
  testing::internal::CaptureStderr();
  vxa::util::MNNPipeline nothing(nullptr, 0, MnnDescribe({"a", "b"}, {"sum"}), vxa::MNNParams());
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(nothing.IsOpen(), 20);
}

TEST_F(MnnPipelineTest, ImageProcess) {
  vxa::util::MNNPipeline pipeline(MnnEncrypted("affine.onnx"), MnnDescribe({"input"}, {"chan_sum"}), vxa::MNNParams());
  ASSERT_EQ(pipeline.IsOpen(), 0);
  // An unknown target format and an unsupported filter are told apart by status, 3 and 6.
  EXPECT_EQ(pipeline.InitImageProcess({0, 0, 0}, {1, 1, 1}, "BGR", "XYZ", "NEAREST"), 3);
  EXPECT_EQ(pipeline.InitImageProcess({0, 0, 0}, {1, 1, 1}, "BGR", "RGB", "LINEAR"), 6);
  // Three means and three factors, one per channel: a shorter list is refused.
  EXPECT_NE(pipeline.InitImageProcess({0, 0, 0}, {1, 1}, "BGR", "RGB", "NEAREST"), 0);
  EXPECT_NE(pipeline.InitImageProcess({0, 0}, {1, 1, 1}, "BGR", "RGB", "NEAREST"), 0);
  testing::internal::CaptureStderr();
  // The refused calls above must leave no usable image process behind, so running one is still an
  // error.
  EXPECT_EQ(pipeline.RunImageProcess(cv::Mat(4, 4, CV_8UC3), "input"), 26);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("pls create imageprocess pipeline first!"), std::string::npos);
  ASSERT_EQ(pipeline.InitImageProcess({1, 2, 3}, {1, 1, 1}, "BGR", "RGB", "NEAREST"), 0);
  cv::Mat bgr(4, 4, CV_8UC3, cv::Scalar(10, 20, 30));
  ASSERT_EQ(pipeline.RunImageProcess(bgr, "input"), 0);
  ASSERT_EQ(pipeline.RunSession(), 0);
  // R = 30 - 1, G = 20 - 2 and B = 10 - 3 give 29 + 10 * 18 + 100 * 7 = 909, so the means follow
  // the target's RGB order here too.
  EXPECT_EQ(pipeline.GetOutputTensorData("chan_sum")->host<float>()[5], 29.0f + 180.0f + 700.0f);
  // Every source order reaches the model as the same RGB values; OpenCV
  // lays the source out from one RGB picture.
  const cv::Mat rgb(4, 4, CV_8UC3, cv::Scalar(31, 52, 73));
  // The number is the OpenCV conversion from the RGB picture; -1 means the picture is used as it
  // is.
  const std::vector<std::pair<const char*, int>> sources = {{"RGB", -1},
                                                            {"BGR", cv::COLOR_RGB2BGR},
                                                            {"RGBA", cv::COLOR_RGB2RGBA},
                                                            {"BGRA", cv::COLOR_RGB2BGRA}};
  for (const auto& source : sources) {
    cv::Mat image = rgb.clone();
    if (source.second >= 0) cv::cvtColor(rgb, image, source.second);
    ASSERT_EQ(pipeline.InitImageProcess({1, 2, 3}, {1, 1, 1}, source.first, "RGB", "NEAREST"), 0);
    ASSERT_EQ(pipeline.RunImageProcess(image, "input"), 0) << source.first;
    ASSERT_EQ(pipeline.RunSession(), 0);
    // R = 31 - 1, G = 52 - 2 and B = 73 - 3 give 30 + 500 + 7000 = 7530. The four-channel sources
    // must give the same sum, so alpha has no influence.
    EXPECT_EQ(pipeline.GetOutputTensorData("chan_sum")->host<float>()[5], 30.0f + 500.0f + 7000.0f) << source.first;
  }
  // The loop ended on BGRA, for which the four-channel image below would be a proper source. Going
  // back to BGR makes all three images wrong: two by channel count, the last by depth.
  ASSERT_EQ(pipeline.InitImageProcess({1, 2, 3}, {1, 1, 1}, "BGR", "RGB", "NEAREST"), 0);
  // Images whose pixels are not the source format's are not read.
  testing::internal::CaptureStderr();
  for (const cv::Mat& other : {cv::Mat(4, 4, CV_8UC1), cv::Mat(4, 4, CV_8UC4), cv::Mat(4, 4, CV_32FC3)}) {
    EXPECT_EQ(pipeline.RunImageProcess(other, "input"), 26);
  }
  // The image is a good one, so the unknown input name is the sole reason for the refusal.
  EXPECT_EQ(pipeline.RunImageProcess(bgr, "nope"), 7);
  testing::internal::GetCapturedStderr();
}

TEST_F(MnnPipelineTest, CallbackRunVisitsEveryOperatorInOrder) {
  vxa::util::MNNPipeline pipeline(MnnEncrypted("affine.onnx"), MnnDescribe({"input"}, {"scaled"}), vxa::MNNParams());
  ASSERT_EQ(pipeline.IsOpen(), 0);
  ASSERT_EQ(pipeline.SetMNNInputsByNames({std::vector<float>(48, 3.0f)}, {"input"}, MNN::Tensor::CAFFE), 0);
  std::vector<std::string> before_ops, after_ops;
  const MNN::TensorCallBackWithInfo before = [&](const std::vector<MNN::Tensor*>&, const MNN::OperatorInfo* op) {
    before_ops.push_back(op->name());
    // Returning true lets MNN go on with the operator; a false here would change the run being
    // observed.
    return true;
  };
  const MNN::TensorCallBackWithInfo after = [&](const std::vector<MNN::Tensor*>&, const MNN::OperatorInfo* op) {
    after_ops.push_back(op->name());
    return true;
  };
  for (bool sync : {false, true}) {
    // Both lambdas append to these lists by reference, so names from the first run would otherwise
    // mix into the second.
    before_ops.clear();
    after_ops.clear();
    ASSERT_EQ(pipeline.RunSessionWithCallBack(sync, before, after), 0);
    EXPECT_FALSE(before_ops.empty());
    // Equal lists mean that each operator is announced before and after it runs, in the same
    // order.
    EXPECT_EQ(before_ops, after_ops);
    EXPECT_NE(std::find(before_ops.begin(), before_ops.end(), "conv/1"), before_ops.end());
    // The last of the 48 inputs is 3, and 2 * 3 + 1 = 7.
    EXPECT_EQ(pipeline.GetOutputTensorData("scaled")->host<float>()[47], 7.0f);
  }
}

TEST_F(MnnPipelineTest, RunAnnouncesItselfOnlyAtTheVerboseLevel) {
  vxa::util::MNNPipeline pipeline(MnnEncrypted("affine.onnx"), MnnDescribe({"input"}, {"scaled"}), vxa::MNNParams());
  ASSERT_EQ(pipeline.IsOpen(), 0);
  const std::string line = ":  ===== run mnn, version is 1.2.4 =====\n\n";
  for (int level : {4, 5}) {
    // GetLogLevel returns a reference to the shared level, so this assignment affects everything
    // that logs afterwards.
    vxa::GetLogLevel() = level;
    testing::internal::CaptureStdout();
    // EXPECT rather than ASSERT: leaving here would keep stdout captured and skip the line that
    // sets the level after the loop.
    EXPECT_EQ(pipeline.RunSession(), 0);
    const std::string out = testing::internal::GetCapturedStdout();
    // One check covers both directions: the line must be missing at level 4 and present at level
    // 5.
    EXPECT_EQ(out.find(line) != std::string::npos, level == 5) << level << ": " << out;
  }
  vxa::GetLogLevel() = 3;
}

TEST_F(MnnPipelineTest, DumpRunWritesEveryOperator) {
  vxa::util::MNNPipeline pipeline(MnnEncrypted("affine.onnx"), MnnDescribe({"input"}, {"scaled"}), vxa::MNNParams());
  ASSERT_EQ(pipeline.IsOpen(), 0);
  const std::string folder = VxaModel("dumps");
  ASSERT_EQ(vxa::file_utils::CreateDir(folder), 0);
  ASSERT_EQ(pipeline.RunSessionWithCallBack(false, folder, false, false, MNN::Tensor::CAFFE), 0);
  // With both flags off the run succeeds but writes nothing. This has to be checked before the
  // dumping run fills the same folder.
  EXPECT_TRUE(vxa::file_utils::IsDirEmpty(folder));
  testing::internal::CaptureStdout();
  ASSERT_EQ(pipeline.RunSessionWithCallBack(false, folder, true, true, MNN::Tensor::CAFFE), 0);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("Dump "), std::string::npos);
  EXPECT_TRUE(vxa::file_utils::FileExists(folder + "/output_scaled_0")) << out;
  EXPECT_TRUE(vxa::file_utils::FileExists(folder + "/input_scaled_0"));
  // "/" in an operator name becomes "_" in the file name.
  EXPECT_TRUE(vxa::file_utils::FileExists(folder + "/input_conv_1_0"));
  EXPECT_TRUE(vxa::file_utils::FileExists(folder + "/output_conv_1_0"));
}

TEST_F(MnnPipelineTest, PipelinesOnASharedRuntimeRunInTurn) {
  vxa::MNNParams first, second;
  // Gives both parameter sets one runtime. It must come before the pipelines are built, as they
  // receive the parameters in their constructors.
  ASSERT_EQ(vxa::util::RunMultiModelSerially({&first, &second}), 0);
  vxa::util::MNNPipeline a(MnnEncrypted("two_inputs.onnx"), MnnDescribe({"a", "b"}, {"sum"}), first);
  vxa::util::MNNPipeline b(MnnEncrypted("affine.onnx"), MnnDescribe({"input"}, {"scaled"}), second);
  ASSERT_EQ(a.IsOpen(), 0);
  ASSERT_EQ(b.IsOpen(), 0);
  // Each thread touches only its own counter and the main thread reads them after both joins, so
  // no lock is needed.
  std::vector<int> failures(2, 0);
  std::thread ta([&] {
    for (int i = 0; i < 200; ++i) {
      a.SetMNNInputsByNames({{1, 2, 3, static_cast<float>(i)}, {1, 1, 1, 1}}, {"a", "b"}, MNN::Tensor::CAFFE);
      // Element 3 is i + 1, a new value each round, so a stale result or one mixed up with the
      // other pipeline's counts as a failure.
      if (a.RunSession() != 0 || a.GetOutputTensorData("sum")->host<float>()[3] != i + 1.0f) ++failures[0];
    }
  });
  std::thread tb([&] {
    for (int i = 0; i < 200; ++i) {
      b.SetMNNInputsByNames({std::vector<float>(48, static_cast<float>(i))}, {"input"}, MNN::Tensor::CAFFE);
      // Every input is i, so the last output is 2i + 1; round 5 must give 11.
      if (b.RunSession() != 0 || b.GetOutputTensorData("scaled")->host<float>()[47] != 2.0f * i + 1.0f) ++failures[1];
    }
  });
  ta.join();
  tb.join();
  EXPECT_EQ(failures, (std::vector<int>{0, 0}));
}

TEST(MnnScheduleConfig, CodesMapToEngineSettings) {
  // Engine values as numbers: the record's codes name these, whatever the
  // engine header calls them.
  struct Case {
    int forward;
    int precision;
    int type;
    // The expected backend precision, not the schedule's mode, which is checked against gpu_mode
    // further down.
    int mode;
  };
  // Columns are forward code, precision code, expected type and expected precision. In {1, 2, 3,
  // 1}, forward code 1 becomes type 3 and precision code 2 becomes 1. The rows with precision 3
  // and -1 and with forward codes 8 and -2 expect 0.
  const std::vector<Case> cases = {
      {-1, 0, 4, 0}, {0, 1, 0, 2}, {1, 2, 3, 1}, {2, 3, 6, 0}, {3, -1, 7, 0}, {4, 0, 1, 0},
      {5, 1, 8, 2},  {6, 2, 5, 1}, {7, 0, 2, 0}, {8, 0, 0, 0}, {-2, 0, 0, 0},
  };
  for (const auto& c : cases) {
    vxa::MNNParams p;
    p.forward_type = c.forward;
    p.precision = c.precision;
    p.num_thread = 3;
    p.gpu_mode = 16;
    MNN::ScheduleConfig schedule;
    MNN::BackendConfig backend;
    vxa::util::DeployMNNScheduleConfig(p, &schedule, &backend);
    EXPECT_EQ(static_cast<int>(schedule.type), c.type) << c.forward;
    EXPECT_EQ(static_cast<int>(backend.precision), c.mode) << c.precision;
    EXPECT_EQ(static_cast<int>(backend.memory), 0);
    EXPECT_EQ(static_cast<int>(backend.power), 0);
    EXPECT_EQ(schedule.numThread, 3);
    EXPECT_EQ(schedule.mode, 16);
    // The schedule keeps a pointer to the caller's backend config, so that object must live as
    // long as the schedule is in use.
    EXPECT_EQ(schedule.backendConfig, &backend);
  }
  vxa::MNNParams a, b;
  EXPECT_EQ(vxa::util::RunMultiModelSerially({&a, &b}), 0);
  ASSERT_TRUE(a.runtime);
  EXPECT_EQ(a.runtime, b.runtime);
  // Copying the parameters shares the runtime instead of making another, so a pipeline given a
  // copy still belongs to the same group.
  vxa::MNNParams copy = a;
  EXPECT_EQ(copy.runtime, a.runtime);
}

TEST(CoremlComputeUnits, CodesMapToUnits) {
  // 0 CPU only, 1 CPU and GPU, anything else all units.
  const std::vector<std::pair<int, int>> cases = {{0, 0}, {1, 1}, {2, 2}, {3, 2}, {-1, 2}};
  for (const auto& c : cases) EXPECT_EQ(vxa::CoremlComputeUnitsFromCode(c.first), c.second) << c.first;
}

}  // namespace
