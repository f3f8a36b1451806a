/*
 * Tests a tensor, interpreter, image converter and ONNX graph reader against hand-computed values
 * and, where noted, against OpenCV. A global environment runs a Python script before the tests,
 * fills a per-process folder with ONNX models, and removes it at the end. The interpreter tests
 * load a model from that folder, open a session, write straight into the input tensor's host
 * memory, run, and read the output tensors' host memory. A failed load is expected to show as a
 * null pointer, so tests check the pointer before they go on.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <memory>
#include <opencv2/core.hpp>
#include <opencv2/dnn.hpp>
#include <opencv2/imgproc.hpp>
#include <string>
#include <vector>

#include "mnn/image_process.h"
#include "mnn/interpreter.h"
#include "mnn/tensor.h"
#include "onnx_graph.h"

namespace {

// Empty until ModelsEnvironment::SetUp runs, so Model() gives usable paths only from inside a
// running test, not from a static initialiser.
std::string g_models;

class ModelsEnvironment : public testing::Environment {
 public:
  void SetUp() override {
    // The process id keeps two test binaries that run at the same time from writing into, or
    // deleting, each other's folder.
    g_models = testing::TempDir() + "mnn_layer_models_" + std::to_string(getpid());
    const std::string cmd = std::string(VEYRA_PYTHON " ") + VEYRA_TESTDATA_DIR +
                            "/models/make_models.py " + g_models;
    // A fatal failure in a global SetUp makes GoogleTest run no tests at all, so a broken model
    // script shows once, with its command line, and not as a row of failed loads.
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
  }
  void TearDown() override { std::system(("rm -rf " + g_models).c_str()); }
};
// Registered during static initialisation because GoogleTest must know the environment before the
// tests start. GoogleTest owns and deletes the object; the constant only gives the call a place at
// namespace scope.
const auto* const kModelsEnv = testing::AddGlobalTestEnvironment(new ModelsEnvironment);

std::string Model(const std::string& name) { return g_models + "/" + name; }

TEST(MnnTensor, HostCopyConvertsBetweenChannelOrders) {
  // 1 x 2 x 2 x 3 planar tensor holding 0..11.
  std::vector<float> values(12);
  // Each value equals its planar offset, so a misplaced element tells where it came from.
  for (int i = 0; i < 12; ++i) values[i] = static_cast<float>(i);
  std::unique_ptr<MNN::Tensor> planar(
      MNN::Tensor::create<float>({1, 2, 2, 3}, values.data(), MNN::Tensor::CAFFE));
  // The shape comes from the planar tensor and the layout from the second argument: N,C,H,W of {1,
  // 2, 2, 3} turns into N,H,W,C of {1, 2, 3, 2}, while channel(), height() and width() must still
  // name the same extents.
  MNN::Tensor packed(planar.get(), MNN::Tensor::TENSORFLOW, true);
  EXPECT_EQ(packed.shape(), (std::vector<int>{1, 2, 3, 2}));
  EXPECT_EQ(packed.channel(), 2);
  EXPECT_EQ(packed.height(), 2);
  EXPECT_EQ(packed.width(), 3);
  ASSERT_TRUE(planar->copyToHostTensor(&packed));
  // Element (h=1, w=2, c=1) of the packed copy is planar element c*6 + h*3 + w.
  EXPECT_EQ(packed.host<float>()[(1 * 3 + 2) * 2 + 1], 11.0f);
  // Packed offset 1 is channel 1 of the first pixel, which is planar offset 1*6 + 0*3 + 0 = 6.
  EXPECT_EQ(packed.host<float>()[1], 6.0f);

  // Created without data, so the values compared below can only have come through the copy back.
  std::unique_ptr<MNN::Tensor> back(MNN::Tensor::create<float>({1, 2, 2, 3}, nullptr,
                                                               MNN::Tensor::CAFFE));
  ASSERT_TRUE(back->copyFromHostTensor(&packed));
  EXPECT_EQ(std::vector<float>(back->host<float>(), back->host<float>() + 12), values);

  // A single element is copied like any other.
  float single = 7.5f;
  std::unique_ptr<MNN::Tensor> one(MNN::Tensor::create<float>({1}, &single));
  std::unique_ptr<MNN::Tensor> one_copy(MNN::Tensor::create<float>({1}));
  ASSERT_TRUE(one_copy->copyFromHostTensor(one.get()));
  EXPECT_EQ(one_copy->host<float>()[0], 7.5f);

  // 8 elements against the 12 of `packed`: a shape mismatch is reported by false.
  std::unique_ptr<MNN::Tensor> wrong(MNN::Tensor::create<float>({1, 2, 2, 2}));
  EXPECT_FALSE(wrong->copyFromHostTensor(&packed));
  // Here the shape agrees with `packed` and only the element type differs, so this covers the type
  // check by itself.
  std::unique_ptr<MNN::Tensor> bytes(MNN::Tensor::create<uint8_t>({1, 2, 3, 2}));
  EXPECT_FALSE(bytes->copyFromHostTensor(&packed));
}

TEST(MnnTensor, ShapesWhoseSizeOverflowsAreRefused) {
  // 3 * 65536 * 65536 is 3 * 2^32 elements, which wraps to exactly 0 in 32 bits; an unchecked
  // product would pass for an empty tensor instead of a request for 48 GiB of floats.
  EXPECT_EQ(MNN::Tensor::create<float>({1, 3, 65536, 65536}), nullptr);
  EXPECT_EQ(MNN::Tensor::create<float>({1, -3, 4, 4}), nullptr);
  std::unique_ptr<MNN::Tensor> t(MNN::Tensor::create<float>({1, 3, 4, 4}));
  ASSERT_NE(t, nullptr);
  // Needed only because resizeTensor is a member of the interpreter; `t` belongs to no session of
  // it.
  std::unique_ptr<MNN::Interpreter> net(MNN::Interpreter::createFromFile(Model("affine.onnx").c_str()));
  ASSERT_NE(net, nullptr);
  // The call hands back nothing to test, so the refusal has to show in the tensor, which must keep
  // its old shape and size.
  net->resizeTensor(t.get(), 1, 3, 65536, 65536);
  EXPECT_EQ(t->shape(), (std::vector<int>{1, 3, 4, 4}));
  // size() counts bytes, not elements: 48 floats of 4 bytes make 192.
  EXPECT_EQ(t->size(), 3 * 4 * 4 * 4);
}

TEST(MnnInterpreter, RefusesWhatIsNotAModel) {
  EXPECT_EQ(MNN::Interpreter::createFromFile(Model("not_a_model.onnx").c_str()), nullptr);
  EXPECT_EQ(MNN::Interpreter::createFromFile(Model("missing.onnx").c_str()), nullptr);
  const uint8_t truncated[] = {0x3A, 0x7F, 0x01};  // graph field claiming 127 bytes
  // One byte follows the claimed length of 127, so a reader that believed the length would run 126
  // bytes past the array.
  EXPECT_EQ(MNN::Interpreter::createFromBuffer(truncated, sizeof(truncated)), nullptr);
  EXPECT_EQ(MNN::Interpreter::createFromBuffer(nullptr, 0), nullptr);
}

TEST(MnnOnnxGraph, ReadsNamesAndShapesAndSurvivesDamage) {
  std::ifstream in(Model("dynamic.onnx"), std::ios::binary);
  const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  mnn_layer::OnnxGraphInfo info;
  ASSERT_TRUE(mnn_layer::ParseOnnxGraph(bytes.data(), bytes.size(), &info));
  ASSERT_EQ(info.inputs.size(), 1u);  // the initializer "two" is not an input
  EXPECT_EQ(info.inputs[0].name, "input");
  // Extents the model leaves symbolic are reported as -1, fixed ones by their value.
  EXPECT_EQ(info.inputs[0].dims, (std::vector<int64_t>{1, 3, -1, -1}));
  ASSERT_EQ(info.outputs.size(), 2u);
  EXPECT_EQ(info.outputs[0].name, "pooled");
  // Every truncation and random damage is read in bounds (checked under the
  // address sanitizer) and either parses or is refused.
  std::mt19937 rng(1);
  // `n` is the length of the cut and also counts the rounds of damage. It starts at 0 to cover the
  // empty buffer and stops short of the full length, which was parsed above. The return values are
  // dropped because a damaged graph may still parse.
  for (size_t n = 0; n < bytes.size(); ++n) {
    // A vector of exactly `n` bytes ends its allocation at the cut, so the sanitizer notices a
    // read one byte too far; passing `bytes` with a smaller size would hide it.
    std::vector<uint8_t> cut(bytes.begin(), bytes.begin() + static_cast<long>(n));
    mnn_layer::OnnxGraphInfo partial;
    mnn_layer::ParseOnnxGraph(cut.data(), cut.size(), &partial);
    std::vector<uint8_t> damaged = bytes;
    // The fixed seed makes the same bytes go bad in the same order on each run, so a failure can
    // be repeated.
    damaged[rng() % damaged.size()] = static_cast<uint8_t>(rng());
    mnn_layer::OnnxGraphInfo other;
    mnn_layer::ParseOnnxGraph(damaged.data(), damaged.size(), &other);
  }
}

TEST(MnnInterpreter, RunsAffineModel) {
  std::unique_ptr<MNN::Interpreter> net(
      MNN::Interpreter::createFromFile(Model("affine.onnx").c_str()));
  ASSERT_NE(net, nullptr);
  MNN::ScheduleConfig config;
  MNN::Session* session = net->createSession(config);
  ASSERT_NE(session, nullptr);
  // A null name asks for the default input, which must be the same object as the one found by
  // name. An unknown name or a null session gives null.
  MNN::Tensor* input = net->getSessionInput(session, nullptr);
  ASSERT_NE(input, nullptr);
  EXPECT_EQ(input, net->getSessionInput(session, "input"));
  EXPECT_EQ(net->getSessionInput(session, "nope"), nullptr);
  EXPECT_EQ(net->getSessionInput(nullptr, "input"), nullptr);
  EXPECT_EQ(net->getSessionInput(nullptr, nullptr), nullptr);
  EXPECT_EQ(input->shape(), (std::vector<int>{1, 3, 4, 4}));
  // The input is planar, so index i is channel i / 16, pixel i % 16.
  for (int i = 0; i < 48; ++i) input->host<float>()[i] = static_cast<float>(i);
  ASSERT_EQ(net->runSession(session), MNN::NO_ERROR);
  MNN::Tensor* scaled = net->getSessionOutput(session, "scaled");
  MNN::Tensor* chan = net->getSessionOutput(session, "chan_sum");
  ASSERT_NE(scaled, nullptr);
  ASSERT_NE(chan, nullptr);
  EXPECT_EQ(chan->shape(), (std::vector<int>{1, 1, 4, 4}));
  // The factors 1, 10 and 100 in chan_sum differ per channel, so swapped planes would change the
  // sum: pixel 0 gives 0 + 160 + 3200 = 3360. The results are small whole numbers that a float
  // holds exactly, which is why plain equality is enough.
  for (int i = 0; i < 48; ++i) EXPECT_EQ(scaled->host<float>()[i], 2.0f * i + 1.0f);
  // pixel p: c0 = p, c1 = 16 + p, c2 = 32 + p.
  for (int p = 0; p < 16; ++p) EXPECT_EQ(chan->host<float>()[p], p + 10.0f * (16 + p) + 100.0f * (32 + p));
  EXPECT_EQ(net->getSessionOutputAll(session).size(), 2u);
  // Released last, because the input and output tensors read above belong to the session.
  EXPECT_TRUE(net->releaseSession(session));
}

// The output tensors are the session's and every run writes them again;
// host copies taken from them keep their run. Checked against the network
// run directly, after plain runs and runs with callbacks alike.
TEST(MnnInterpreter, EveryRunRefillsTheOutputsAndCopiesKeepTheirs) {
  std::unique_ptr<MNN::Interpreter> net(MNN::Interpreter::createFromFile(Model("affine.onnx").c_str()));
  ASSERT_NE(net, nullptr);
  MNN::Session* session = net->createSession(MNN::ScheduleConfig());
  ASSERT_NE(session, nullptr);
  // OpenCV reads the same model file, so the expected values do not pass through the interpreter.
  cv::dnn::Net reference = cv::dnn::readNetFromONNX(Model("affine.onnx"));
  MNN::Tensor* input = net->getSessionInput(session, "input");
  MNN::Tensor* scaled = net->getSessionOutput(session, "scaled");
  const int sizes[4] = {1, 3, 4, 4};
  std::vector<std::unique_ptr<MNN::Tensor>> copies;
  std::vector<cv::Mat> wanted;
  for (int run = 0; run < 4; ++run) {
    // The Mat is a view of the input tensor's memory, so randu writes the next input in place and
    // no copy into the session is needed.
    cv::Mat in(4, sizes, CV_32F, input->host<float>());
    cv::randu(in, -20.0f, 20.0f);
    // Runs 0 and 2 take the plain call, runs 1 and 3 the callback variant with both callbacks
    // null.
    const auto rc = run % 2 == 0 ? net->runSession(session)
                                 : net->runSessionWithCallBack(session, nullptr, nullptr);
    ASSERT_EQ(rc, MNN::NO_ERROR);
    // The same pointer must come back after each run; that is what lets callers look an output up
    // once and keep it.
    ASSERT_EQ(net->getSessionOutput(session, "scaled"), scaled);
    reference.setInput(in.clone(), "input");
    // Cloned because the Mat from forward() may share the network's own buffer, which the next
    // forward() overwrites.
    wanted.push_back(reference.forward("scaled").clone());
    // The infinity norm is the largest single difference, so 0.0 demands equal results in each
    // element.
    EXPECT_EQ(cv::norm(cv::Mat(4, sizes, CV_32F, scaled->host<float>()), wanted.back(), cv::NORM_INF), 0.0)
        << "run " << run;
    copies.emplace_back(new MNN::Tensor(scaled, MNN::Tensor::CAFFE, true));
    ASSERT_TRUE(scaled->copyToHostTensor(copies.back().get()));
  }
  // Checked only after the last run, when the first copy is three runs old. A copy that merely
  // pointed at the session's memory would now hold the values of run 3 and fail for the earlier
  // ones.
  for (size_t i = 0; i < copies.size(); ++i) {
    EXPECT_EQ(cv::norm(cv::Mat(4, sizes, CV_32F, copies[i]->host<float>()), wanted[i], cv::NORM_INF), 0.0)
        << "copy " << i;
  }
}

TEST(MnnInterpreter, SymbolicInputResizes) {
  std::unique_ptr<MNN::Interpreter> net(
      MNN::Interpreter::createFromFile(Model("dynamic.onnx").c_str()));
  ASSERT_NE(net, nullptr);
  MNN::Session* session = net->createSession(MNN::ScheduleConfig());
  ASSERT_NE(session, nullptr);
  MNN::Tensor* input = net->getSessionInput(session, "input");
  // The second size is larger, 35 cells per plane after 6, so buffers sized for the first round
  // would not do.
  for (const auto& hw : std::vector<std::pair<int, int>>{{2, 3}, {5, 7}}) {
    // resizeTensor sets the shape and resizeSession then applies it to the session. host() is
    // asked for again after both, because a pointer taken before a resize may no longer be the
    // tensor's memory.
    net->resizeTensor(input, 1, 3, hw.first, hw.second);
    net->resizeSession(session);
    const int plane = hw.first * hw.second;
    for (int c = 0; c < 3; ++c) {
      for (int i = 0; i < plane; ++i) input->host<float>()[c * plane + i] = static_cast<float>(c * 100 + i);
    }
    ASSERT_EQ(net->runSession(session), MNN::NO_ERROR);
    MNN::Tensor* pooled = net->getSessionOutput(session, "pooled");
    MNN::Tensor* doubled = net->getSessionOutput(session, "doubled");
    EXPECT_EQ(doubled->shape(), (std::vector<int>{1, 3, hw.first, hw.second}));
    for (int c = 0; c < 3; ++c) {
      // Plane c holds c*100 + 0 up to c*100 + plane - 1, whose mean is c*100 + (plane - 1) / 2.
      // For 2 x 3 and channel 1 that is 100 + 2.5 = 102.5.
      EXPECT_FLOAT_EQ(pooled->host<float>()[c], c * 100 + (plane - 1) / 2.0f);
    }
  }
}

TEST(MnnInterpreter, SharedRuntimeAndCacheFile) {
  std::unique_ptr<MNN::Interpreter> net(
      MNN::Interpreter::createFromFile(Model("two_inputs.onnx").c_str()));
  ASSERT_NE(net, nullptr);
  MNN::ScheduleConfig config;
  // Only the existence of the session and its numbers are checked, not which backend computed
  // them.
  config.type = MNN::MNN_FORWARD_OPENCL;
  const std::string cache = g_models + "/cache_two";
  // Has to come before createSession, since the file is expected on disk as soon as the session
  // exists, before any run.
  net->setCacheFile(cache.c_str(), 128);
  auto runtime = MNN::Interpreter::createRuntime({config});
  MNN::Session* session = net->createSession(config, runtime);
  ASSERT_NE(session, nullptr);
  EXPECT_TRUE(std::ifstream(cache).good());
  float* a = net->getSessionInput(session, "a")->host<float>();
  float* b = net->getSessionInput(session, "b")->host<float>();
  // `a` becomes 1, 2, 3, 4 and `b` is 10 throughout, so the last product is 4 * 10 = 40.
  for (int i = 0; i < 4; ++i) a[i] = i + 1.0f, b[i] = 10.0f;
  ASSERT_EQ(net->runSession(session), MNN::NO_ERROR);
  EXPECT_EQ(net->getSessionOutput(session, "prod")->host<float>()[3], 40.0f);
}

TEST(MnnInterpreter, CallbacksSeeEveryOperator) {
  std::unique_ptr<MNN::Interpreter> net(
      MNN::Interpreter::createFromFile(Model("affine.onnx").c_str()));
  ASSERT_NE(net, nullptr);
  MNN::Session* session = net->createSession(MNN::ScheduleConfig());
  for (int i = 0; i < 48; ++i) net->getSessionInput(session, nullptr)->host<float>()[i] = 1.0f;
  std::vector<std::string> seen;
  size_t outputs = 0;
  // The first callback collects operator names, the second adds up the tensors it is handed. Both
  // capture locals by reference, which works because the run ends before they go out of scope.
  ASSERT_EQ(net->runSessionWithCallBack(
                session,
                [&](const std::vector<MNN::Tensor*>& ts, const MNN::OperatorInfo* op) {
                  seen.push_back(op->name());
                  return !ts.empty();
                },
                [&](const std::vector<MNN::Tensor*>& ts, const MNN::OperatorInfo*) {
                  outputs += ts.size();
                  return true;
                }),
            MNN::NO_ERROR);
  // A lower bound, so the test does not depend on how many operators the graph is run as.
  EXPECT_GE(seen.size(), 2u);
  // Equal totals fit one output tensor for each operator seen.
  EXPECT_EQ(outputs, seen.size());
  // Operators carry the graph's own names.
  EXPECT_NE(std::find(seen.begin(), seen.end(), "conv/1"), seen.end());
  EXPECT_NE(std::find(seen.begin(), seen.end(), "chan_sum"), seen.end());
  // With an input of ones the result is 2 * 1 + 1 = 3, so watching the run leaves the result as it
  // was.
  EXPECT_EQ(net->getSessionOutput(session, "scaled")->host<float>()[0], 3.0f);
}

TEST(MnnImageProcess, ReordersAndNormalises) {
  MNN::CV::ImageProcess::Config config;
  config.sourceFormat = MNN::CV::BGR;
  config.destFormat = MNN::CV::RGB;
  // Mean and normal follow the destination order: index 0 applies to R, although R is the third
  // byte of each source pixel. Each value becomes (value - mean) * normal.
  config.mean[0] = 1, config.mean[1] = 2, config.mean[2] = 3;
  config.normal[0] = 0.5f, config.normal[1] = 1, config.normal[2] = 2;
  std::unique_ptr<MNN::CV::ImageProcess> process(MNN::CV::ImageProcess::create(config));
  ASSERT_NE(process, nullptr);
  const uint8_t bgr[2 * 1 * 3] = {10, 20, 30, 40, 50, 60};
  std::unique_ptr<MNN::Tensor> dst(MNN::Tensor::create<float>({1, 3, 1, 2}, nullptr, MNN::Tensor::CAFFE));
  // The arguments are width then height, the reverse of the tensor's last two extents. The stride
  // is passed as 0 for rows that lie tightly packed.
  ASSERT_EQ(process->convert(bgr, 2, 1, 0, dst.get()), MNN::NO_ERROR);
  const float* v = dst->host<float>();
  // Planes R, G, B; pixel 0 is B=10 G=20 R=30.
  EXPECT_FLOAT_EQ(v[0], (30 - 1) * 0.5f);
  // Two pixels per plane put R at offsets 0-1, G at 2-3 and B at 4-5; the second pixel's R gives
  // (60 - 1) * 0.5 = 29.5.
  EXPECT_FLOAT_EQ(v[1], (60 - 1) * 0.5f);
  EXPECT_FLOAT_EQ(v[2], (20 - 2) * 1.0f);
  EXPECT_FLOAT_EQ(v[4], (10 - 3) * 2.0f);
}

// Every pair of formats against OpenCV's colour conversion of the same pixels:
// channel reordering, an added opaque alpha and the luma of a grey target.
TEST(MnnImageProcess, EveryFormatPairMatchesOpenCv) {
  using F = MNN::CV::ImageFormat;
  // Pairs a format with its interleaved channel count, which sets both the Mat type and the
  // tensor's last extent.
  struct Format {
    F format;
    int channels;
  };
  // The order here is the row and column order of `codes`. A new format needs an entry here, a row
  // and a column there, and larger loop bounds.
  const Format formats[] = {{MNN::CV::RGBA, 4}, {MNN::CV::BGRA, 4}, {MNN::CV::RGB, 3}, {MNN::CV::BGR, 3},
                            {MNN::CV::GRAY, 1}};
  // OpenCV's code from a row format to a column format; -1 keeps the pixels.
  const int codes[5][5] = {
      {-1, cv::COLOR_RGBA2BGRA, cv::COLOR_RGBA2RGB, cv::COLOR_RGBA2BGR, cv::COLOR_RGBA2GRAY},
      {cv::COLOR_BGRA2RGBA, -1, cv::COLOR_BGRA2RGB, cv::COLOR_BGRA2BGR, cv::COLOR_BGRA2GRAY},
      {cv::COLOR_RGB2RGBA, cv::COLOR_RGB2BGRA, -1, cv::COLOR_RGB2BGR, cv::COLOR_RGB2GRAY},
      {cv::COLOR_BGR2RGBA, cv::COLOR_BGR2BGRA, cv::COLOR_BGR2RGB, -1, cv::COLOR_BGR2GRAY},
      {cv::COLOR_GRAY2RGBA, cv::COLOR_GRAY2BGRA, cv::COLOR_GRAY2RGB, cv::COLOR_GRAY2BGR, -1},
  };
  cv::RNG rng(121);
  for (int si = 0; si < 5; ++si) {
    for (int di = 0; di < 5; ++di) {
      const Format& src = formats[si];
      const Format& dst = formats[di];
      cv::Mat image(2, 3, CV_8UC(src.channels));
      // The upper bound is exclusive, so bytes from 0 to 255 occur.
      rng.fill(image, cv::RNG::UNIFORM, 0, 256);
      cv::Mat expected;
      if (codes[si][di] < 0) {
        image.convertTo(expected, CV_32F);
      } else if (dst.channels == 1) {
        // The luma of unrounded values.
        cv::Mat as_float;
        // Converted to float before the colour change: on bytes, cvtColor would round the luma to
        // a whole number, an error of up to 0.5 against a tolerance of 0.001.
        image.convertTo(as_float, CV_32F);
        cv::cvtColor(as_float, expected, codes[si][di]);
      } else {
        // Here the colour change comes first, on bytes, because cvtColor adds an opaque alpha of
        // 255 to bytes but of 1.0 to a float image.
        cv::Mat converted;
        cv::cvtColor(image, converted, codes[si][di]);
        converted.convertTo(expected, CV_32F);
      }
      // Mean and normal keep their defaults, which must leave the pixel values unscaled for the
      // comparison to hold.
      MNN::CV::ImageProcess::Config config;
      config.sourceFormat = src.format;
      config.destFormat = dst.format;
      std::unique_ptr<MNN::CV::ImageProcess> process(MNN::CV::ImageProcess::create(config));
      ASSERT_NE(process, nullptr) << si << " " << di;
      std::unique_ptr<MNN::Tensor> out(
          MNN::Tensor::create<float>({1, 2, 3, dst.channels}, nullptr, MNN::Tensor::TENSORFLOW));
      // A Mat allocated by its constructor has no gaps between rows, which fits the stride of 0.
      ASSERT_EQ(process->convert(image.data, 3, 2, 0, out.get()), MNN::NO_ERROR) << si << " " << di;
      const cv::Mat got(2, 3, CV_32FC(dst.channels), out->host<float>());
      EXPECT_LE(cv::norm(got, expected, cv::NORM_INF), 1e-3) << "from " << si << " to " << di;
    }
  }
  // A format the process does not know makes no process, on either side.
  MNN::CV::ImageProcess::Config unknown;
  // The other side keeps its default in this first check; afterwards the source is made valid
  // again, so the second refusal can only be due to the target.
  unknown.sourceFormat = static_cast<F>(7);
  EXPECT_EQ(MNN::CV::ImageProcess::create(unknown), nullptr);
  unknown.sourceFormat = MNN::CV::RGB;
  unknown.destFormat = static_cast<F>(7);
  EXPECT_EQ(MNN::CV::ImageProcess::create(unknown), nullptr);
}

}  // namespace
