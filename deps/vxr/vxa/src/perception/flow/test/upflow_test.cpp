#include <gtest/gtest.h>

#include <memory>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <string>
#include <vector>

#include "dense_model_env.h"
#include "perception/flow/upflow/mnn/mnn_upflow.h"
#include "perception/flow/upflow/upflow_context.h"

namespace {

const auto* const kFlowEnv = testing::AddGlobalTestEnvironment(new DenseModelsEnvironment);

using FlowShapes = std::vector<std::vector<int>>;
using vxa::flow::UPFlowConfig;
using vxa::flow::UPFlowTask;

TEST(UPFlowConfig, TasksDescribeTheirTensors) {
  UPFlowConfig normal(vxa::flow::kUPFlowNormal, 480, 640, 0.0f, 1.0f, 3, 0, 0);
  const auto& info = normal.GetUPFlowModelDescription()->GetModelInfo();
  EXPECT_EQ(info.description, "normal");
  EXPECT_EQ(info.input_shapes, (FlowShapes{{1, 3, 480, 640}, {1, 3, 480, 640}}));
  EXPECT_EQ(info.output_shapes, (FlowShapes{{1, 2, 120, 160}}));
  EXPECT_EQ(info.input_names, (std::vector<std::string>{"input_0", "input_1"}));
  EXPECT_EQ(info.output_names, (std::vector<std::string>{"flow_f"}));
  EXPECT_EQ(normal.flow_height, 120.0f);
  EXPECT_EQ(normal.flow_width, 160.0f);
  EXPECT_EQ(normal.channels, 3.0f);
  EXPECT_EQ(normal.input_scale, 1.0f);
  EXPECT_EQ(normal.size_align, 8);
  EXPECT_EQ(normal.mnn_params.num_thread, 4);
  EXPECT_EQ(normal.model_id, vxa::kModelIDNone);

  UPFlowConfig own_width(vxa::flow::kUPFlowDeflick, 30, 640, 0.0f, 1.0f, 1, -3, 50);
  EXPECT_EQ(own_width.flow_height, 7.0f);
  EXPECT_EQ(own_width.flow_width, 50.0f);
  EXPECT_EQ(own_width.GetUPFlowModelDescription()->GetModelInfo().description, "normal_deflick");
  // The smallest explicit flow size is taken as given.
  UPFlowConfig one_by_one(vxa::flow::kUPFlowNormal, 480, 640, 0.0f, 1.0f, 1, 1, 1);
  EXPECT_EQ(one_by_one.flow_height, 1.0f);
  EXPECT_EQ(one_by_one.flow_width, 1.0f);
  EXPECT_EQ(one_by_one.GetUPFlowModelDescription()->GetModelInfo().output_shapes, (FlowShapes{{1, 2, 1, 1}}));

  UPFlowConfig bino(vxa::flow::kUPFlowBinoStitch, 30, 64, 0.0f, 1.0f, 3, 99, 99);
  const auto& b = bino.GetUPFlowModelDescription()->GetModelInfo();
  EXPECT_EQ(b.input_shapes,
            (FlowShapes{{1, 1, 30, 64}, {1, 1, 30, 64}, {1, 1, 30, 64}, {1, 2, 3, 8}, {1, 2, 3, 8}}));
  EXPECT_EQ(b.input_names, (std::vector<std::string>{"input_0", "input_1", "mask", "inflow_f", "inflow_b"}));
  EXPECT_EQ(b.output_shapes, (FlowShapes{{1, 2, 7, 16}, {1, 2, 7, 16}}));
  EXPECT_EQ(b.output_names, (std::vector<std::string>{"flow_f", "flow_b"}));

  struct Fixed {
    int task, h, w, fh, fw;
  };
  for (const Fixed& f : {Fixed{2, 96, 168, 24, 42}, Fixed{3, 144, 256, 36, 64}, Fixed{4, 736, 1472, 184, 368},
                         Fixed{5, 736, 736, 184, 184}, Fixed{6, 736, 752, 184, 188}}) {
    UPFlowConfig c(static_cast<UPFlowTask>(f.task), 10, 20, 0.0f, 1.0f, 3, 8, 9);
    const auto& i = c.GetUPFlowModelDescription()->GetModelInfo();
    EXPECT_EQ(i.input_shapes, (FlowShapes{{1, 1, f.h, f.w}, {1, 1, f.h, f.w}})) << f.task;
    EXPECT_EQ(i.output_shapes, (FlowShapes{{1, 2, f.fh, f.fw}})) << f.task;
    EXPECT_EQ(c.flow_height, 8.0f);
  }

  std::unique_ptr<UPFlowConfig> source(new UPFlowConfig(vxa::flow::kUPFlowNormal, 48, 64, 1.0f, 2.0f, 1, 0, 0));
  UPFlowConfig copy(*source);
  EXPECT_EQ(copy.GetUPFlowModelDescription().get(), source->GetUPFlowModelDescription().get());
  source.reset();
  EXPECT_EQ(copy.GetUPFlowModelDescription()->GetModelInfo().input_shapes[0], (std::vector<int>{1, 1, 48, 64}));

  testing::internal::CaptureStderr();
  UPFlowConfig bad(static_cast<UPFlowTask>(8), 48, 64, 0.0f, 1.0f, 1, 0, 0);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("UPFlowModelDescription"), std::string::npos) << err;
  EXPECT_TRUE(bad.GetUPFlowModelDescription()->GetModelInfo().input_names.empty());
  EXPECT_TRUE(bad.GetUPFlowModelDescription()->GetModelInfo().description.empty());
}

cv::Mat FlowGray(const std::string& name) {
  return cv::imread("/usr/lib/python3/dist-packages/skimage/data/" + name, cv::IMREAD_GRAYSCALE);
}

// The test model's flow: 4 x 4 block means of the normalised model inputs,
// times the source-to-model factors; computed here with OpenCV alone.
cv::Mat FlowExpected(const cv::Mat& f0, const cv::Mat& f1, cv::Size model, float mean, float scale, float sx,
                     float sy) {
  cv::Mat planes[2];
  const cv::Mat frames[2] = {f0, f1};
  for (int i = 0; i < 2; ++i) {
    cv::Mat r = frames[i], f;
    if (r.size() != model) cv::resize(frames[i], r, model, 0, 0, cv::INTER_AREA);
    r.convertTo(f, CV_32F);
    if (f.channels() == 3) cv::transform(f, f, cv::Matx13f(1.0f, 10.0f, 100.0f));
    f = (f - cv::Scalar::all(mean * (f0.channels() == 3 ? 111.0 : 1.0))) * scale;
    cv::Mat pooled;
    cv::resize(f, pooled, cv::Size(model.width / 4, model.height / 4), 0, 0, cv::INTER_AREA);
    planes[i] = pooled * (i == 0 ? sx : sy);
  }
  cv::Mat out;
  cv::merge(planes, 2, out);
  return out;
}

vxa::flow::UPFlowConfig FlowDeflickConfig(int h, int w, int channels) {
  vxa::flow::UPFlowConfig config(vxa::flow::kUPFlowDeflick, h, w, 127.5f, 1.0f / 127.5f, channels, 0, 0);
  config.mnn_params.precision = 1;
  return config;
}

TEST(MNNUPFlow, TwoFrameFlowOnTheStereoPair) {
  const cv::Mat left = FlowGray("motorcycle_left.png"), right = FlowGray("motorcycle_right.png");
  ASSERT_EQ(left.size(), cv::Size(741, 500));
  vxa::flow::UPFlowContext context(DenseSealed("flow_c1.onnx"), vxa::kAIEngineMNN, FlowDeflickConfig(504, 744, 1));
  ASSERT_EQ(context.IsOpen(), 0);
  auto* estimator = dynamic_cast<vxa::flow::MNNUPFlow*>(context.estimator.get());
  ASSERT_NE(estimator, nullptr);
  cv::Mat flow;
  ASSERT_EQ(context.Estimate(left, right, flow), 0);
  EXPECT_EQ(estimator->model_input_size, cv::Size(744, 504));
  const float sx = 741.0f / 744.0f, sy = 500.0f / 504.0f;
  EXPECT_FLOAT_EQ(estimator->flow_scale[0], sx);
  EXPECT_FLOAT_EQ(estimator->flow_scale[1], sy);
  ASSERT_EQ(flow.type(), CV_32FC2);
  ASSERT_EQ(flow.size(), cv::Size(186, 126));
  EXPECT_LT(cv::norm(flow, FlowExpected(left, right, {744, 504}, 127.5f, 1.0f / 127.5f, sx, sy), cv::NORM_INF), 1e-4);

  // A later pair of another size, also of the model's height or width
  // only, is resized to the first model size and scaled with the first
  // factors.
  for (const cv::Size& later : {cv::Size(301, 199), cv::Size(600, 504), cv::Size(744, 300)}) {
    SCOPED_TRACE(std::to_string(later.width) + " x " + std::to_string(later.height));
    cv::Mat small_l, small_r;
    cv::resize(left, small_l, later);
    cv::resize(right, small_r, later);
    ASSERT_EQ(context.Estimate(small_l, small_r, flow), 0);
    EXPECT_EQ(estimator->model_input_size, cv::Size(744, 504));
    ASSERT_EQ(flow.size(), cv::Size(186, 126));
    EXPECT_LT(cv::norm(flow, FlowExpected(small_l, small_r, {744, 504}, 127.5f, 1.0f / 127.5f, sx, sy), cv::NORM_INF),
              1e-4);
  }

  // Unfolded: the horizontal plane above the vertical one, both with the
  // horizontal factor (one copy of the model's planes as they lie).
  ASSERT_EQ(context.SetOutputUnfold(true), 0);
  cv::Mat unfolded;
  ASSERT_EQ(context.Estimate(left, right, unfolded), 0);
  ASSERT_EQ(unfolded.type(), CV_32FC1);
  ASSERT_EQ(unfolded.size(), cv::Size(186, 252));
  std::vector<cv::Mat> planes;
  ASSERT_NE(sx, sy);
  cv::split(FlowExpected(left, right, {744, 504}, 127.5f, 1.0f / 127.5f, sx, sx), planes);
  EXPECT_LT(cv::norm(unfolded.rowRange(0, 126), planes[0], cv::NORM_INF), 1e-4);
  EXPECT_LT(cv::norm(unfolded.rowRange(126, 252), planes[1], cv::NORM_INF), 1e-4);

  ASSERT_EQ(context.ResetOpticalFlow(), 0);
  EXPECT_EQ(estimator->model_input_size, cv::Size(744, 504));
}

TEST(MNNUPFlow, ColourFramesAndInputScale) {
  cv::Mat a = cv::imread("/usr/lib/python3/dist-packages/skimage/data/coffee.png");
  cv::Mat b;
  cv::flip(a, b, 1);
  auto config = FlowDeflickConfig(200, 304, 3);
  config.input_scale = 0.5f;
  vxa::flow::MNNUPFlow flow_model(DenseSealed("flow_c3.onnx"), config);
  ASSERT_EQ(flow_model.IsOpen(), 0);
  cv::Mat flow;
  ASSERT_EQ(flow_model.Estimate(a, b, flow), 0);
  EXPECT_EQ(flow_model.model_input_size, cv::Size(304, 200));
  EXPECT_FLOAT_EQ(flow_model.flow_scale[0], 600.0f / 304.0f);
  EXPECT_FLOAT_EQ(flow_model.flow_scale[1], 2.0f);
  const cv::Mat expected = FlowExpected(a, b, {304, 200}, 127.5f, 1.0f / 127.5f, 600.0f / 304.0f, 2.0f);
  EXPECT_LT(cv::norm(flow, expected, cv::NORM_INF) / cv::norm(expected, cv::NORM_INF), 1e-5);
  // A one-channel pair does not fit a three-channel model.
  EXPECT_EQ(flow_model.Estimate(FlowGray("camera.png"), FlowGray("camera.png"), flow), 5);

  // Large frames at half scale: 1920 x 1080 gives a 960 x 544 model input.
  auto big = FlowDeflickConfig(544, 960, 1);
  big.input_scale = 0.5f;
  vxa::flow::MNNUPFlow half(DenseSealed("flow_c1.onnx"), big);
  ASSERT_EQ(half.IsOpen(), 0);
  const cv::Mat frame(1080, 1920, CV_8UC1, cv::Scalar(40));
  ASSERT_EQ(half.Estimate(frame, frame, flow), 0);
  EXPECT_EQ(half.model_input_size, cv::Size(960, 544));
  EXPECT_FLOAT_EQ(half.flow_scale[0], 2.0f);
  EXPECT_NEAR(half.flow_scale[1], 1.985294, 1e-6);
}

TEST(MNNUPFlow, CancelRefusalsAndSizes) {
  const cv::Mat left = FlowGray("motorcycle_left.png"), right = FlowGray("motorcycle_right.png");
  vxa::flow::UPFlowContext context(DenseSealed("flow_c1.onnx"), vxa::kAIEngineMNN, FlowDeflickConfig(504, 744, 1));
  ASSERT_EQ(context.IsOpen(), 0);
  // Cancelling the context does not reach its estimator.
  context.Cancel();
  cv::Mat flow;
  EXPECT_EQ(context.Estimate(left, right, flow), 0);
  context.estimator->Cancel();
  testing::internal::CaptureStderr();
  cv::Mat untouched(1, 1, CV_32FC2, cv::Scalar(3, 3));
  EXPECT_EQ(context.Estimate(left, right, untouched), 206);
  EXPECT_EQ(context.ResetOpticalFlow(), 0);
  EXPECT_EQ(context.Estimate(left, right, untouched), 206);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("operation canceled by user"), std::string::npos);
  EXPECT_EQ(untouched.size(), cv::Size(1, 1));
  EXPECT_EQ(context.Estimate(left, cv::Mat(), untouched), 2);
  EXPECT_EQ(context.Estimate(left, right.t(), untouched), 5);
  EXPECT_EQ(context.Estimate(cv::Mat(), right, untouched), 2);
  cv::Mat a, b;
  EXPECT_EQ(context.EstimateWithMask(left, right, left, right, a, b), 0);
  EXPECT_TRUE(a.empty() && b.empty());

  // A flow size beyond the model output is refused, not read past the output.
  vxa::flow::UPFlowConfig wide(vxa::flow::kUPFlowDeflick, 504, 744, 0.0f, 1.0f, 1, 400, 400);
  vxa::flow::MNNUPFlow too_big(DenseSealed("flow_c1.onnx"), wide);
  ASSERT_EQ(too_big.IsOpen(), 0);
  EXPECT_EQ(too_big.Estimate(left, right, flow), 148);
  // The masked form needs the two-way model.
  cv::Mat mask(left.size(), CV_8UC1, cv::Scalar(1));
  EXPECT_EQ(too_big.EstimateWithMask(left, right, mask, a, b), 148);
  // An input scale that leaves no pixels.
  auto zero = FlowDeflickConfig(504, 744, 1);
  zero.input_scale = 0.0f;
  testing::internal::CaptureStderr();
  vxa::flow::MNNUPFlow none(DenseSealed("flow_c1.onnx"), zero);
  EXPECT_EQ(none.Estimate(left, right, flow), 148);
  testing::internal::GetCapturedStderr();
}

TEST(MNNUPFlow, MaskedFlowStartsFromZeroAndCarriesEighthSizeFlows) {
  const cv::Mat left = FlowGray("motorcycle_left.png"), right = FlowGray("motorcycle_right.png");
  cv::Mat f0, f1;
  cv::resize(left, f0, cv::Size(64, 48), 0, 0, cv::INTER_AREA);
  cv::resize(right, f1, cv::Size(64, 48), 0, 0, cv::INTER_AREA);
  cv::Mat mask = f0 > 100;
  mask.setTo(7, mask);
  const cv::Mat binary = (f0 > 100) / 255;
  vxa::flow::UPFlowConfig config(vxa::flow::kUPFlowBinoStitch, 48, 64, 0.0f, 1.0f, 1, 0, 0);
  vxa::flow::UPFlowContext context(DenseSealed("flow_bino.onnx"), vxa::kAIEngineMNN, config);
  ASSERT_EQ(context.IsOpen(), 0);

  cv::Mat forward(2, 2, CV_32FC2, cv::Scalar(100, 100)), backward = forward.clone();
  testing::internal::CaptureStdout();
  ASSERT_EQ(context.EstimateWithMask(f0, f1, mask, forward, backward), 0);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find(" Init input_flows\n[8 x 6]\n[8 x 6]\n"), std::string::npos) << out;
  EXPECT_EQ(cv::norm(mask, binary, cv::NORM_INF), 0.0);  // binarised in place

  auto block = [](const cv::Mat& image, float mean, float scale) {
    cv::Mat f, pooled;
    image.convertTo(f, CV_32F);
    f = (f - mean) * scale;
    cv::resize(f, pooled, cv::Size(16, 12), 0, 0, cv::INTER_AREA);
    return pooled;
  };
  const cv::Mat n0 = block(f0, 110.1753f, 0.0039216f), n1 = block(f1, 110.1753f, 0.0039216f),
                m = block(binary, 0.0f, 1.0f);
  cv::Mat want_f, want_b;
  cv::merge(std::vector<cv::Mat>{n0, m}, want_f);
  cv::merge(std::vector<cv::Mat>{n1, n0}, want_b);
  ASSERT_EQ(forward.size(), cv::Size(16, 12));
  EXPECT_LT(cv::norm(forward, want_f, cv::NORM_INF), 1e-5);
  EXPECT_LT(cv::norm(backward, want_b, cv::NORM_INF), 1e-5);

  // Flows handed back at a quarter do not fit the eighth-size initial flows:
  // the run starts from zero again, this time silently.
  testing::internal::CaptureStdout();
  ASSERT_EQ(context.EstimateWithMask(f0, f1, mask, forward, backward), 0);
  out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find(" Init input_flows"), std::string::npos);
  EXPECT_LT(cv::norm(forward, want_f, cv::NORM_INF), 1e-5);

  // Scaled down to an eighth, they are fed back as the initial flows.
  cv::Mat init_f(6, 8, CV_32FC2, cv::Scalar(0.5, -0.25)), init_b(6, 8, CV_32FC2, cv::Scalar(2, 3));
  testing::internal::CaptureStdout();
  ASSERT_EQ(context.EstimateWithMask(f0, f1, mask, init_f, init_b), 0);
  out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out.find(" Init input_flows"), std::string::npos) << out;
  cv::Mat carried_f = want_f + cv::Scalar(0.5, -0.25), carried_b = want_b + cv::Scalar(2, 3);
  EXPECT_LT(cv::norm(init_f, carried_f, cv::NORM_INF), 1e-5);
  EXPECT_LT(cv::norm(init_b, carried_b, cv::NORM_INF), 1e-5);

  // Only both flows at the eighth size are carried: one of its height but
  // another width (or the other way round), or a backward flow of another
  // size than the forward one, starts from zero.
  const struct {
    cv::Size forward, backward;
  } misfits[] = {{{16, 6}, {16, 6}}, {{8, 12}, {8, 12}}, {{8, 6}, {8, 5}}, {{8, 6}, {7, 6}}};
  for (const auto& c : misfits) {
    SCOPED_TRACE(std::to_string(c.forward.width) + "x" + std::to_string(c.forward.height) + ", " +
                 std::to_string(c.backward.width) + "x" + std::to_string(c.backward.height));
    cv::Mat mf(c.forward, CV_32FC2, cv::Scalar(0.5, -0.25)), mb(c.backward, CV_32FC2, cv::Scalar(2, 3));
    testing::internal::CaptureStdout();
    ASSERT_EQ(context.EstimateWithMask(f0, f1, mask, mf, mb), 0);
    out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find(" Init input_flows"), std::string::npos) << out;
    EXPECT_LT(cv::norm(mf, want_f, cv::NORM_INF), 1e-5);
    EXPECT_LT(cv::norm(mb, want_b, cv::NORM_INF), 1e-5);
  }

  // After a reset the caller's flows are dropped for zeros.
  ASSERT_EQ(context.ResetOpticalFlow(), 0);
  cv::Mat again_f(6, 8, CV_32FC2, cv::Scalar(9, 9)), again_b = again_f.clone();
  testing::internal::CaptureStdout();
  ASSERT_EQ(context.EstimateWithMask(f0, f1, mask, again_f, again_b), 0);
  out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find(" Init input_flows"), std::string::npos);
  EXPECT_LT(cv::norm(again_f, want_f, cv::NORM_INF), 1e-5);

  // The mask is binarised even when the frames are refused.
  cv::Mat odd_mask(48, 64, CV_8UC1, cv::Scalar(5));
  EXPECT_EQ(context.EstimateWithMask(f0, cv::Mat(), odd_mask, again_f, again_b), 2);
  EXPECT_EQ(cv::countNonZero(odd_mask != 1), 0);
  EXPECT_EQ(context.EstimateWithMask(f0, f1, cv::Mat(47, 64, CV_8UC1), again_f, again_b), 5);
  // A mask of three channels is refused, and binarised all the same; no mask
  // at all is only refused.
  cv::Mat colour_mask(48, 64, CV_8UC3, cv::Scalar(5, 0, 9));
  EXPECT_EQ(context.EstimateWithMask(f0, f1, colour_mask, again_f, again_b), 5);
  EXPECT_EQ(cv::norm(colour_mask, cv::Mat(48, 64, CV_8UC3, cv::Scalar(1, 0, 1)), cv::NORM_INF), 0.0);
  EXPECT_NO_THROW(EXPECT_EQ(context.EstimateWithMask(f0, f1, cv::Mat(), again_f, again_b), 2));

  // Frames larger than the model input are resized to it (the mask by its
  // nearest values) and their flows scaled back to the frames, each
  // component by the factor of its own direction: 128 x 72 at half scale is
  // a 64 x 40 model input (36 rounded up to the alignment of 8), 2 across
  // and 1.8 down.
  const struct {
    cv::Size frames;
    int interpolation;
    cv::Size model;
    double sx, sy;
  } larger[] = {{{128, 96}, cv::INTER_NEAREST, {64, 48}, 2.0, 2.0}, {{128, 72}, cv::INTER_AREA, {64, 40}, 2.0, 1.8}};
  for (const auto& c : larger) {
    SCOPED_TRACE(std::to_string(c.frames.width) + " x " + std::to_string(c.frames.height));
    cv::Mat big0, big1, big_mask;
    cv::resize(f0, big0, c.frames, 0, 0, c.interpolation);
    cv::resize(f1, big1, c.frames, 0, 0, c.interpolation);
    cv::resize(binary, big_mask, c.frames, 0, 0, cv::INTER_NEAREST);
    vxa::flow::UPFlowConfig half = config;
    half.input_scale = 0.5f;
    vxa::flow::UPFlowContext scaled(DenseSealed("flow_bino.onnx"), vxa::kAIEngineMNN, half);
    ASSERT_EQ(scaled.IsOpen(), 0);
    auto* estimator = dynamic_cast<vxa::flow::MNNUPFlow*>(scaled.estimator.get());
    ASSERT_NE(estimator, nullptr);
    cv::Mat big_f, big_b;
    testing::internal::CaptureStdout();
    ASSERT_EQ(scaled.EstimateWithMask(big0, big1, big_mask, big_f, big_b), 0);
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(estimator->model_input_size, c.model);
    const cv::Size quarter(c.model.width / 4, c.model.height / 4);
    auto pooled = [&](const cv::Mat& image, int interpolation, float mean, float scale) {
      cv::Mat r, f, p;
      cv::resize(image, r, c.model, 0, 0, interpolation);
      r.convertTo(f, CV_32F);
      f = (f - mean) * scale;
      cv::resize(f, p, quarter, 0, 0, cv::INTER_AREA);
      return p;
    };
    const cv::Mat s0 = pooled(big0, cv::INTER_AREA, 110.1753f, 0.0039216f),
                  s1 = pooled(big1, cv::INTER_AREA, 110.1753f, 0.0039216f),
                  sm = pooled(big_mask, cv::INTER_NEAREST, 0.0f, 1.0f);
    cv::Mat want_big_f, want_big_b;
    cv::merge(std::vector<cv::Mat>{s0 * c.sx, sm * c.sy}, want_big_f);
    cv::merge(std::vector<cv::Mat>{s1 * c.sx, s0 * c.sy}, want_big_b);
    ASSERT_EQ(big_f.size(), quarter);
    ASSERT_EQ(big_b.size(), quarter);
    EXPECT_LT(cv::norm(big_f, want_big_f, cv::NORM_INF), 1e-4);
    EXPECT_LT(cv::norm(big_b, want_big_b, cv::NORM_INF), 1e-4);
  }

  // Cancelled: the first masked run has already dropped the outputs.
  context.estimator->Cancel();
  context.ResetOpticalFlow();
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  EXPECT_EQ(context.EstimateWithMask(f0, f1, mask, again_f, again_b), 206);
  testing::internal::GetCapturedStderr();
  testing::internal::GetCapturedStdout();
  EXPECT_TRUE(again_f.empty());
}

// The masked estimation and its flow step need all five inputs and both
// outputs of the two-way description: a description short of either is
// refused with 148 before a tensor is looked up, and the outputs are left
// as they were.
TEST(MNNUPFlow, MaskedFlowRefusesADescriptionShortOfInputsOrOutputs) {
  cv::Mat f0, f1;
  cv::resize(FlowGray("motorcycle_left.png"), f0, cv::Size(64, 48), 0, 0, cv::INTER_AREA);
  cv::resize(FlowGray("motorcycle_right.png"), f1, cv::Size(64, 48), 0, 0, cv::INTER_AREA);
  const vxa::flow::UPFlowConfig config(vxa::flow::kUPFlowBinoStitch, 48, 64, 0.0f, 1.0f, 1, 0, 0);
  vxa::flow::MNNUPFlow flow(DenseSealed("flow_bino.onnx"), config);
  ASSERT_EQ(flow.IsOpen(), 0);
  ASSERT_NE(flow.model_info, nullptr);
  const vxa::util::ModelInfo full = *flow.model_info;
  ASSERT_EQ(full.input_names.size(), 5u);
  ASSERT_EQ(full.output_names.size(), 2u);
  // A whole run first, so that the flow step has its input size.
  {
    cv::Mat mask = f0 > 100, forward, backward;
    testing::internal::CaptureStdout();
    ASSERT_EQ(flow.EstimateWithMask(f0, f1, mask, forward, backward), 0);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(forward.size(), cv::Size(16, 12));
  }
  vxa::util::ModelInfo four_inputs = full, one_output = full;
  four_inputs.input_names.pop_back();
  one_output.output_names.pop_back();
  for (const vxa::util::ModelInfo* info : {&four_inputs, &one_output}) {
    SCOPED_TRACE(info == &four_inputs ? "four inputs" : "one output");
    flow.model_info = info;
    cv::Mat mask = f0 > 100;
    cv::Mat forward(6, 8, CV_32FC2, cv::Scalar(1, 2)), backward = forward.clone();
    testing::internal::CaptureStderr();
    EXPECT_EQ(flow.EstimateWithMask(f0, f1, mask, forward, backward), 148);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("needs the two-way model layout"), std::string::npos) << err;
    EXPECT_EQ(flow.CalcFlows(forward, backward), 148);
    EXPECT_EQ(forward.size(), cv::Size(8, 6));
    EXPECT_EQ(cv::norm(forward, cv::Mat(6, 8, CV_32FC2, cv::Scalar(1, 2)), cv::NORM_INF), 0.0);
  }
  // A model input size the model cannot be reshaped to is not kept: the
  // next estimation chooses again, for its own frames.
  {
    vxa::flow::MNNUPFlow fresh(DenseSealed("flow_bino.onnx"), config);
    ASSERT_EQ(fresh.IsOpen(), 0);
    vxa::util::ModelInfo unknown_frame = full;
    unknown_frame.input_names[0] = "no_such_input";
    fresh.model_info = &unknown_frame;
    cv::Mat big0, big1, big_mask;
    cv::resize(f0, big0, cv::Size(128, 96));
    cv::resize(f1, big1, cv::Size(128, 96));
    big_mask = big0 > 100;
    cv::Mat forward, backward;
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    EXPECT_NE(fresh.EstimateWithMask(big0, big1, big_mask, forward, backward), 0);
    testing::internal::GetCapturedStdout();
    testing::internal::GetCapturedStderr();
    EXPECT_TRUE(fresh.model_input_size.empty()) << fresh.model_input_size;
    fresh.model_info = &fresh.config.model_description->GetModelInfo();
    cv::Mat mask = f0 > 100;
    testing::internal::CaptureStdout();
    ASSERT_EQ(fresh.EstimateWithMask(f0, f1, mask, forward, backward), 0);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(fresh.model_input_size, cv::Size(64, 48));
    EXPECT_EQ(forward.size(), cv::Size(16, 12));
  }
  // A mask input the model does not have cannot be filled: the estimate
  // fails instead of running on whatever that input held.
  vxa::util::ModelInfo no_mask = full;
  no_mask.input_names[2] = "no_such_input";
  flow.model_info = &no_mask;
  {
    cv::Mat mask = f0 > 100;
    cv::Mat forward(6, 8, CV_32FC2, cv::Scalar(1, 2)), backward = forward.clone();
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    EXPECT_EQ(flow.EstimateWithMask(f0, f1, mask, forward, backward), 148);
    testing::internal::GetCapturedStdout();
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(cv::norm(forward, cv::Mat(6, 8, CV_32FC2, cv::Scalar(1, 2)), cv::NORM_INF), 0.0);
  }
  flow.model_info = &full;

  // A first estimate, which starts from no flows, keeps the caller's flows
  // too when the description is short.
  vxa::flow::MNNUPFlow fresh(DenseSealed("flow_bino.onnx"), config);
  ASSERT_EQ(fresh.IsOpen(), 0);
  vxa::util::ModelInfo fresh_short = *fresh.model_info;
  fresh_short.output_names.pop_back();
  fresh.model_info = &fresh_short;
  cv::Mat mask = f0 > 100;
  cv::Mat forward(6, 8, CV_32FC2, cv::Scalar(1, 2)), backward = forward.clone();
  testing::internal::CaptureStderr();
  EXPECT_EQ(fresh.EstimateWithMask(f0, f1, mask, forward, backward), 148);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(cv::norm(forward, cv::Mat(6, 8, CV_32FC2, cv::Scalar(1, 2)), cv::NORM_INF), 0.0);
  EXPECT_EQ(cv::norm(backward, cv::Mat(6, 8, CV_32FC2, cv::Scalar(1, 2)), cv::NORM_INF), 0.0);
}

// Two-way models whose forward or backward flow has one plane (so that
// flow cannot be converted), and one whose run fails: the estimate reports
// the failure and gives no flow.
TEST(MNNUPFlow, AFlowThatCannotBeMadeFailsTheEstimate) {
  cv::Mat f0, f1;
  cv::resize(FlowGray("motorcycle_left.png"), f0, cv::Size(64, 48), 0, 0, cv::INTER_AREA);
  cv::resize(FlowGray("motorcycle_right.png"), f1, cv::Size(64, 48), 0, 0, cv::INTER_AREA);
  const vxa::flow::UPFlowConfig config(vxa::flow::kUPFlowBinoStitch, 48, 64, 0.0f, 1.0f, 1, 0, 0);
  struct Case {
    const char* model;
    int code;
  };
  for (const Case& c : {Case{"flow_bino_one_plane_forward.onnx", 148}, Case{"flow_bino_one_plane_back.onnx", 148},
                        Case{"flow_bino_unrunnable.onnx", 25}}) {
    SCOPED_TRACE(c.model);
    vxa::flow::MNNUPFlow flow(DenseSealed(c.model), config);
    ASSERT_EQ(flow.IsOpen(), 0);
    cv::Mat mask = f0 > 100;
    cv::Mat forward(6, 8, CV_32FC2, cv::Scalar(1, 2)), backward = forward.clone();
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const int first = flow.EstimateWithMask(f0, f1, mask, forward, backward);
    testing::internal::GetCapturedStderr();
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(first, c.code);
    // The first frame lets the caller's flows go before it runs.
    EXPECT_TRUE(forward.empty());
    EXPECT_TRUE(backward.empty());
    // Later frames leave a caller's flows as they were.
    const cv::Mat given(6, 8, CV_32FC2, cv::Scalar(1, 2));
    cv::Mat kept_f = given.clone(), kept_b = given.clone();
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const int later = flow.CalcFlows(kept_f, kept_b);
    testing::internal::GetCapturedStderr();
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(later, c.code);
    EXPECT_EQ(cv::norm(kept_f, given, cv::NORM_INF), 0.0);
    EXPECT_EQ(cv::norm(kept_b, given, cv::NORM_INF), 0.0);
  }
}

// A two-frame model whose run fails: its code comes back and the caller's
// flow stays as it was.
TEST(MNNUPFlow, ATwoFrameRunThatFailsLeavesTheFlow) {
  const cv::Mat frame(48, 64, CV_8UC1, cv::Scalar(9));
  vxa::flow::MNNUPFlow flow(DenseSealed("flow_c1_unrunnable.onnx"), FlowDeflickConfig(48, 64, 1));
  ASSERT_EQ(flow.IsOpen(), 0);
  const cv::Mat given(3, 3, CV_32FC2, cv::Scalar(4, 5));
  cv::Mat out = given.clone();
  testing::internal::CaptureStderr();
  const int code = flow.Estimate(frame, frame, out);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(code, 25);
  EXPECT_EQ(cv::norm(out, given, cv::NORM_INF), 0.0);
}

// The two-frame estimate needs both frame inputs and the flow output named.
TEST(MNNUPFlow, PlainFlowRefusesADescriptionShortOfInputsOrOutputs) {
  const cv::Mat frame(48, 64, CV_8UC1, cv::Scalar(9));
  vxa::flow::MNNUPFlow flow(DenseSealed("flow_c1.onnx"), FlowDeflickConfig(48, 64, 1));
  ASSERT_EQ(flow.IsOpen(), 0);
  const vxa::util::ModelInfo full = *flow.model_info;
  vxa::util::ModelInfo one_input = full, no_output = full;
  one_input.input_names.pop_back();
  no_output.output_names.clear();
  for (const vxa::util::ModelInfo* info : {&one_input, &no_output}) {
    SCOPED_TRACE(info == &one_input ? "one input" : "no output");
    flow.model_info = info;
    cv::Mat out(3, 3, CV_32FC2, cv::Scalar(4, 5));
    testing::internal::CaptureStderr();
    EXPECT_EQ(flow.Estimate(frame, frame, out), 148);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("names no frame inputs"), std::string::npos) << err;
    EXPECT_EQ(out.size(), cv::Size(3, 3));
  }
  flow.model_info = &full;
}

// An input scale that leaves no column (or no row) of a thin frame finds
// no model input, even when the other side keeps pixels.
TEST(MNNUPFlow, AScaleThatLeavesOneSideEmptyIsRefused) {
  for (const cv::Size size : {cv::Size(1, 64), cv::Size(64, 1)}) {
    SCOPED_TRACE(size);
    auto config = FlowDeflickConfig(48, 64, 1);
    config.input_scale = 0.5f;
    vxa::flow::MNNUPFlow flow(DenseSealed("flow_c1.onnx"), config);
    ASSERT_EQ(flow.IsOpen(), 0);
    const cv::Mat frame(size, CV_8UC1, cv::Scalar(9));
    cv::Mat out;
    testing::internal::CaptureStderr();
    EXPECT_EQ(flow.Estimate(frame, frame, out), 148);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("leaves no model input"), std::string::npos) << err;
    EXPECT_TRUE(flow.model_input_size.empty());
  }
}

// The flow size comes from the configuration: one row is a flow like any
// other (the model's first row), a size without rows or columns is no flow
// and leaves the caller's image alone.
TEST(MNNUPFlow, ConfiguredFlowSizeShapesTheFlow) {
  cv::Mat a(48, 64, CV_8UC1), b(48, 64, CV_8UC1);
  cv::randu(a, 0, 256);
  cv::randu(b, 0, 256);
  vxa::flow::MNNUPFlow full(DenseSealed("flow_c1.onnx"), FlowDeflickConfig(48, 64, 1));
  ASSERT_EQ(full.IsOpen(), 0);
  cv::Mat reference;
  ASSERT_EQ(full.Estimate(a, b, reference), 0);
  ASSERT_EQ(reference.size(), cv::Size(16, 12));
  {
    // A model type of no known layout is not reshaped, and that is no error.
    vxa::util::ModelInfo other = *full.model_info;
    const vxa::util::ModelInfo* kept = full.model_info;
    other.description = "stereo";
    full.model_info = &other;
    testing::internal::CaptureStderr();
    EXPECT_EQ(full.SetModelInputSize(cv::Size(32, 24), 1), 0);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("unknown flow model type"), std::string::npos) << err;
    full.model_info = kept;
  }
  {
    auto config = FlowDeflickConfig(48, 64, 1);
    config.flow_height = 1.0f;
    vxa::flow::MNNUPFlow thin(DenseSealed("flow_c1.onnx"), config);
    ASSERT_EQ(thin.IsOpen(), 0);
    cv::Mat flow;
    ASSERT_EQ(thin.Estimate(a, b, flow), 0);
    ASSERT_EQ(flow.size(), cv::Size(16, 1));
    std::vector<cv::Mat> got, want;
    cv::split(flow, got);
    cv::split(reference.row(0), want);
    EXPECT_EQ(cv::norm(got[0], want[0], cv::NORM_INF), 0.0);
  }
  for (const cv::Size2f size : {cv::Size2f(16, -1), cv::Size2f(-1, 12), cv::Size2f(16, 0), cv::Size2f(0, 12)}) {
    SCOPED_TRACE(testing::Message() << size);
    auto config = FlowDeflickConfig(48, 64, 1);
    config.flow_width = size.width;
    config.flow_height = size.height;
    vxa::flow::MNNUPFlow odd(DenseSealed("flow_c1.onnx"), config);
    ASSERT_EQ(odd.IsOpen(), 0);
    const cv::Mat given(3, 3, CV_32FC2, cv::Scalar(4, 5));
    cv::Mat out = given.clone();
    int code = 0;
    EXPECT_NO_THROW(code = odd.Estimate(a, b, out));
    EXPECT_EQ(code, 148);
    EXPECT_EQ(cv::norm(out, given, cv::NORM_INF), 0.0);
  }
}

TEST(UPFlowContext, RefusesWhatItCannotRun) {
  const auto config = FlowDeflickConfig(504, 744, 1);
  testing::internal::CaptureStderr();
  vxa::flow::UPFlowContext coreml(DenseSealed("flow_c1.onnx"), vxa::kAIEngineCoreML, config);
  EXPECT_EQ(coreml.IsOpen(), 140);
  cv::Mat flow, a, b;
  const cv::Mat frame(64, 64, CV_8UC1, cv::Scalar(1));
  EXPECT_EQ(coreml.Estimate(frame, frame, flow), 140);
  EXPECT_EQ(coreml.EstimateWithMask(frame, frame, frame, a, b), 140);
  EXPECT_EQ(coreml.ResetOpticalFlow(), 140);

  auto registered = config;
  registered.model_id = static_cast<vxa::ModelID>(1);
  vxa::flow::UPFlowContext unchecked(DenseSealed("flow_c1.onnx"), vxa::kAIEngineMNN, registered);
  EXPECT_EQ(unchecked.IsOpen(), 500);
  EXPECT_EQ(unchecked.estimator, nullptr);

  vxa::flow::UPFlowContext missing(DenseModel("no_such_model"), vxa::kAIEngineMNN, config);
  EXPECT_NE(missing.IsOpen(), 0);
  EXPECT_EQ(missing.Estimate(frame, frame, flow), missing.IsOpen());
  vxa::flow::UPFlowContext damaged(DenseSealed("damaged.onnx"), vxa::kAIEngineMNN, config);
  EXPECT_NE(damaged.IsOpen(), 0);
  // An estimator whose model did not open answers every call with that.
  vxa::flow::MNNUPFlow closed(DenseModel("no_such_model"), config);
  ASSERT_NE(closed.IsOpen(), 0);
  EXPECT_EQ(closed.SetModelInputSize(cv::Size(64, 64), 1), closed.IsOpen());
  EXPECT_EQ(closed.EstimateWithMask(frame, frame, frame, a, b), closed.IsOpen());
  EXPECT_EQ(closed.Estimate(frame, frame, flow), closed.IsOpen());
  EXPECT_EQ(closed.flow_process, nullptr);

  vxa::flow::UPFlowConfig invalid(static_cast<UPFlowTask>(8), 504, 744, 0.0f, 1.0f, 1, 0, 0);
  vxa::flow::UPFlowContext no_names(DenseSealed("flow_c1.onnx"), vxa::kAIEngineMNN, invalid);
  if (no_names.IsOpen() == 0) {
    EXPECT_EQ(no_names.Estimate(frame, frame, flow), 148);
    EXPECT_EQ(no_names.EstimateWithMask(frame, frame, frame, a, b), 148);
  }
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("model check failed"), std::string::npos);
  EXPECT_NE(err.find("upflow_context, err_str:, err_code: 140"), std::string::npos) << err;
}

}  // namespace
