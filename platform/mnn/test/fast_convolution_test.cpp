// The engine's convolution against the network reader's own, on a graph of
// every convolution form and on the installed matting networks.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <opencv2/core.hpp>
#include <opencv2/dnn.hpp>
#include <opencv2/dnn/all_layers.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <string>
#include <vector>

#include "fast_convolution.h"
#include "models_folder.h"
#include "onnx_graph.h"

namespace {

// A file that cannot be opened gives an empty vector, which callers test for.
std::vector<char> ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<char>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// How many convolution layers of the network are the reader's own.
int ReaderConvolutions(cv::dnn::Net& net, int* all) {
  int reader = 0;
  *all = 0;
  for (const std::string& name : net.getLayerNames()) {
    cv::Ptr<cv::dnn::Layer> layer = net.getLayer(net.getLayerId(name));
    // Both implementations carry this type name, so it selects the layers to count, and the cast
    // below tells whose class each one is.
    if (layer->type != "Convolution") continue;
    ++*all;
    if (!layer.dynamicCast<cv::dnn::ConvolutionLayer>().empty()) ++reader;
  }
  return reader;
}

// One model read twice: reader is the reference, fast is the network under test.
struct NetPair {
  cv::dnn::Net reader;
  cv::dnn::Net fast;
};

NetPair ReadBoth(const std::vector<char>& bytes) {
  NetPair nets;
  nets.fast = mnn_layer::ReadOnnxWithFastConvolution(bytes.data(), bytes.size());
  // Read after the engine's: its convolution must not stay registered.
  nets.reader = cv::dnn::readNetFromONNX(bytes.data(), bytes.size());
  // Both networks get the same backend and target, so a difference in their outputs points to the
  // convolutions and not to a different execution path.
  for (cv::dnn::Net* net : {&nets.reader, &nets.fast}) {
    net->setPreferableBackend(cv::dnn::DNN_BACKEND_OPENCV);
    net->setPreferableTarget(cv::dnn::DNN_TARGET_CPU);
  }
  return nets;
}

// Largest difference between two outputs, as a share of the reference's
// largest magnitude (one when that is below one).
double RelativeDifference(const cv::Mat& reference, const cv::Mat& other) {
  // An infinite result exceeds any tolerance, so a shape or type mismatch fails the caller's
  // comparison instead of making cv::norm throw.
  if (reference.size != other.size || reference.type() != other.type()) return HUGE_VAL;
  // With a largest magnitude of 50, a difference of 1e-4 counts as 2e-6. The floor of one keeps
  // outputs near zero from turning tiny absolute errors into large relative ones.
  const double scale = std::max(1.0, cv::norm(reference, cv::NORM_INF));
  return cv::norm(reference, other, cv::NORM_INF) / scale;
}

// OpenCV's thread count is process-wide, so the destructor puts the old one back, also when a
// failed ASSERT leaves the test early. Otherwise one test's setting would carry over into the
// next.
class ThreadCount {
 public:
  explicit ThreadCount(int n) : before_(cv::getNumThreads()) { cv::setNumThreads(n); }
  ~ThreadCount() { cv::setNumThreads(before_); }

 private:
  int before_;
};

// The parameter is the number of threads.
class FastConvolutionCases : public testing::TestWithParam<int> {};

// Every case of the graph, at one, two and three threads (stripes of rows of
// unequal heights at three).
TEST_P(FastConvolutionCases, MatchesTheReadersConvolutionInEveryForm) {
  // The process id keeps test processes that run at the same time from writing to, or deleting,
  // each other's folder.
  const std::string dir = testing::TempDir() + "conv_cases_" + std::to_string(getpid());
  const std::string cmd = std::string(VEYRA_PYTHON " ") + VEYRA_TESTDATA_DIR + "/models/make_conv_models.py " + dir;
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
  const std::vector<char> bytes = ReadBytes(dir + "/conv_cases.onnx");
  // The model is in memory by now, so the folder goes before the assertions below can end the
  // test.
  std::system(("rm -rf " + dir).c_str());
  ASSERT_FALSE(bytes.empty());
  mnn_layer::OnnxGraphInfo graph;
  ASSERT_TRUE(mnn_layer::ParseOnnxGraph(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), &graph));

  // Set before the networks are read and held until the test ends, so preparation and both runs
  // see the same count.
  ThreadCount threads(GetParam());
  NetPair nets = ReadBoth(bytes);
  int all = 0;
  // Zero means that no case fell back. A fallback would still pass the numeric comparison below,
  // since the reader's layer would be compared with itself.
  EXPECT_EQ(ReaderConvolutions(nets.fast, &all), 0);
  EXPECT_EQ(all, 29);
  // Fails if the engine's layer was still registered when the second network was read. EXPECT_EQ
  // takes all by reference, so the comparison sees the count this call has just written.
  EXPECT_EQ(ReaderConvolutions(nets.reader, &all), all);

  std::vector<std::string> outputs;
  for (const auto& out : graph.outputs) outputs.push_back(out.name);
  ASSERT_EQ(outputs.size(), 28u);
  cv::RNG rng(0x5eed);
  // The parser leaves initializers out, so only inputs that need data are filled. Their dims size
  // the blobs directly, which requires every extent in this graph to be fixed; a -1 would not make
  // a valid Mat.
  for (const auto& in : graph.inputs) {
    std::vector<int> dims(in.dims.begin(), in.dims.end());
    cv::Mat blob(static_cast<int>(dims.size()), dims.data(), CV_32F);
    // The seed is fixed, so a failure can be reproduced with the same values. Both networks
    // receive the same blob.
    rng.fill(blob, cv::RNG::UNIFORM, -1.0, 1.0);
    nets.reader.setInput(blob, in.name);
    nets.fast.setInput(blob, in.name);
  }
  std::vector<cv::Mat> expected, got;
  // Results come back in the order of the requested names, so index i means the same output in
  // expected, got and outputs.
  nets.reader.forward(expected, outputs);
  // Twice: the second run reuses what the first prepared.
  for (int run = 0; run < 2; ++run) {
    nets.fast.forward(got, outputs);
    ASSERT_EQ(got.size(), expected.size());
    for (size_t i = 0; i < outputs.size(); ++i) {
      ASSERT_EQ(got[i].size, expected[i].size) << outputs[i];
      // A tolerance rather than equality, since float sums taken in a different order round
      // differently.
      EXPECT_LE(RelativeDifference(expected[i], got[i]), 1e-5)
          << outputs[i] << ": " << cv::norm(expected[i], got[i], cv::NORM_INF) << " of "
          << cv::norm(expected[i], cv::NORM_INF);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Threads, FastConvolutionCases, testing::Values(1, 2, 3));

// The opposite of the cases above: here the engine must leave the layers alone, and the network
// must still load and give the reference's results.
TEST(FastConvolution, FormsItDoesNotTakeRunOnTheReadersLayer) {
  const std::string dir = testing::TempDir() + "conv_fallbacks_" + std::to_string(getpid());
  const std::string cmd = std::string(VEYRA_PYTHON " ") + VEYRA_TESTDATA_DIR + "/models/make_conv_models.py " + dir;
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
  const std::vector<char> bytes = ReadBytes(dir + "/conv_fallbacks.onnx");
  std::system(("rm -rf " + dir).c_str());
  ASSERT_FALSE(bytes.empty());
  NetPair nets = ReadBoth(bytes);
  int all = 0;
  // Weights that are a graph input, and padding the reader works out
  // itself: both convolutions stay the reader's.
  EXPECT_EQ(ReaderConvolutions(nets.fast, &all), 2);
  EXPECT_EQ(all, 2);
  cv::RNG rng(3);
  // x is one picture of 4 channels, 17 rows and 19 columns; w is 6 filters over those 4 channels,
  // each 3 x 3.
  int x_dims[] = {1, 4, 17, 19}, w_dims[] = {6, 4, 3, 3};
  cv::Mat x(4, x_dims, CV_32F), w(4, w_dims, CV_32F);
  rng.fill(x, cv::RNG::UNIFORM, -1.0, 1.0);
  rng.fill(w, cv::RNG::UNIFORM, -1.0, 1.0);
  const std::vector<std::string> outputs{"weights_input", "auto_pad_same"};
  std::vector<cv::Mat> expected, got;
  for (auto* net : {&nets.reader, &nets.fast}) {
    net->setInput(x, "x");
    // The weights arrive only now, after the model has been read, so nothing could be prepared
    // from them at load time.
    net->setInput(w, "w");
  }
  nets.reader.forward(expected, outputs);
  nets.fast.forward(got, outputs);
  ASSERT_EQ(got.size(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_LE(RelativeDifference(expected[i], got[i]), 1e-5) << outputs[i];
  }
}

// A graph whose picture size is open reads, and runs at one size and then
// at another (small enough for one thread, then large enough for stripes).
TEST(FastConvolution, OpenPictureSizesRunAtEachSizeGiven) {
  const std::string dir = testing::TempDir() + "conv_dynamic_" + std::to_string(getpid());
  const std::string cmd = std::string(VEYRA_PYTHON " ") + VEYRA_TESTDATA_DIR + "/models/make_conv_models.py " + dir;
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
  const std::vector<char> bytes = ReadBytes(dir + "/conv_dynamic.onnx");
  std::system(("rm -rf " + dir).c_str());
  ASSERT_FALSE(bytes.empty());
  // With a single thread the larger size would never be split into stripes.
  ThreadCount threads(2);
  NetPair nets = ReadBoth(bytes);
  int all = 0;
  EXPECT_EQ(ReaderConvolutions(nets.fast, &all), 0);
  EXPECT_EQ(all, 2);
  cv::RNG rng(9);
  // The sizes grow and then shrink below the first, so anything prepared for one size and wrongly
  // kept for the next shows up in either direction.
  for (const auto& hw : {std::pair<int, int>{17, 19}, std::pair<int, int>{101, 77}, std::pair<int, int>{9, 8}}) {
    int dims[] = {1, 16, hw.first, hw.second};
    cv::Mat x(4, dims, CV_32F);
    rng.fill(x, cv::RNG::UNIFORM, -1.0, 1.0);
    nets.reader.setInput(x, "x");
    nets.fast.setInput(x, "x");
    // The clone makes the reference independent of the network's own buffers; got is used up
    // before its network runs again.
    const cv::Mat expected = nets.reader.forward("y").clone();
    const cv::Mat got = nets.fast.forward("y");
    ASSERT_EQ(got.size, expected.size) << hw.first << " x " << hw.second;
    // The height is halved and rounded up: 17 gives 9, 101 gives 51 and 9 gives 5.
    EXPECT_EQ(got.size[2], (hw.first + 1) / 2);
    EXPECT_LE(RelativeDifference(expected, got), 1e-5) << hw.first << " x " << hw.second;
  }
}

// The portrait as a network input: planar RGB in [0, 1] at the input's size.
cv::Mat Portrait(const std::vector<int>& dims) {
  cv::Mat photo = cv::imread(VEYRA_ASTRONAUT_PHOTO, cv::IMREAD_COLOR);
  // An unreadable photo is passed on as an empty Mat, and the caller's assertion then reports its
  // path.
  if (photo.empty()) return cv::Mat();
  cv::Mat rgb;
  cv::cvtColor(photo, rgb, cv::COLOR_BGR2RGB);
  // dims is in N, C, H, W order while cv::Size takes the width first, hence index 3 before 2.
  cv::resize(rgb, rgb, cv::Size(dims[3], dims[2]), 0, 0, cv::INTER_AREA);
  // Turns interleaved 0..255 pixels into a 1 x 3 x H x W float blob. Channels are not swapped here
  // by default, so the conversion to RGB above has to come first.
  return cv::dnn::blobFromImage(rgb, 1.0 / 255);
}

// version picks the model's folder, name labels the test and its messages, and matte turns on the
// check that the first output is not flat.
struct InstalledCase {
  const char* version;
  const char* name;
  bool matte;
};

class FastConvolutionInstalled : public testing::TestWithParam<InstalledCase> {};

// Each installed network on the portrait (a recurrent matting network for
// two frames, each net fed its own states back): every output agrees with
// the reader's.
TEST_P(FastConvolutionInstalled, MatchesTheReader) {
  const std::string path = veyra_models_test::ModelsFolder() + "/" + GetParam().version + ".mlmodelc/model.onnx";
  const std::vector<char> bytes = ReadBytes(path);
  // A machine without this network skips the case instead of failing it.
  if (bytes.empty()) GTEST_SKIP() << "no installed network at " << path;
  mnn_layer::OnnxGraphInfo graph;
  ASSERT_TRUE(mnn_layer::ParseOnnxGraph(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), &graph));
  ThreadCount threads(2);
  NetPair nets = ReadBoth(bytes);
  int all = 0;
  EXPECT_EQ(ReaderConvolutions(nets.fast, &all), 0);
  // Keeps the zero above from passing on a network where hardly any convolution was found.
  EXPECT_GT(all, 5);

  std::vector<std::string> outputs;
  for (const auto& out : graph.outputs) outputs.push_back(out.name);
  std::vector<cv::Mat> reader_in, fast_in;
  for (size_t i = 0; i < graph.inputs.size(); ++i) {
    std::vector<int> dims(graph.inputs[i].dims.begin(), graph.inputs[i].dims.end());
    // Portrait reads dims[2] and dims[3], so the rank has to be checked before it is called.
    ASSERT_EQ(dims.size(), 4u);
    // The first input is the picture; any others are recurrent states, which start at zero.
    reader_in.push_back(i == 0 ? Portrait(dims) : cv::Mat(static_cast<int>(dims.size()), dims.data(), CV_32F, 0.f));
    ASSERT_FALSE(reader_in.back().empty()) << VEYRA_ASTRONAUT_PHOTO;
    // A separate copy, because from the second frame on each network has states of its own.
    fast_in.push_back(reader_in.back().clone());
  }
  // More than one input marks a recurrent network. Its first frame sees only zero states, so a
  // second is needed to run it with real ones.
  const int frames = graph.inputs.size() > 1 ? 2 : 1;
  for (int frame = 0; frame < frames; ++frame) {
    for (size_t i = 0; i < graph.inputs.size(); ++i) {
      nets.reader.setInput(reader_in[i], graph.inputs[i].name);
      nets.fast.setInput(fast_in[i], graph.inputs[i].name);
    }
    std::vector<cv::Mat> expected, got;
    nets.reader.forward(expected, outputs);
    nets.fast.forward(got, outputs);
    ASSERT_EQ(got.size(), expected.size());
    for (size_t i = 0; i < outputs.size(); ++i) {
      // Ten times wider than for the single cases: rounding differences add up through a deep
      // network and, on the second frame, through the states fed back.
      EXPECT_LE(RelativeDifference(expected[i], got[i]), 1e-4)
          << GetParam().name << " frame " << frame << " " << outputs[i];
    }
    if (GetParam().matte) {
      // The matte is not flat: the portrait keeps the person and drops the
      // wall behind.
      double lo = 0, hi = 0;
      // Two constant outputs would agree perfectly, so the reference's first output must span more
      // than 0.5 for the agreement to mean anything.
      cv::minMaxIdx(expected[0], &lo, &hi);
      EXPECT_GT(hi - lo, 0.5) << GetParam().name;
    }
    // States go back in by the outputs' order after the first.
    for (size_t i = 1; i < graph.inputs.size() && i < outputs.size(); ++i) {
      // Output i is taken as the next value of input i. When the element counts differ it cannot
      // be that state, and the input keeps its former value.
      if (expected[i].total() != reader_in[i].total()) continue;
      // reshape only puts the input's dimensions on the network's output memory; the clone makes a
      // copy that the next forward cannot overwrite.
      reader_in[i] = expected[i].reshape(1, reader_in[i].dims, reader_in[i].size.p).clone();
      fast_in[i] = got[i].reshape(1, fast_in[i].dims, fast_in[i].size.p).clone();
    }
  }
}

// The last argument names each case after its network. gtest needs these names to be unique and
// made of letters, digits and underscores, which also applies to any entry added here.
INSTANTIATE_TEST_SUITE_P(Networks, FastConvolutionInstalled,
                         testing::Values(InstalledCase{"4eadeda7", "MattingLight", true},
                                         InstalledCase{"1d7aeb29", "MattingRecurrent512x288", true},
                                         InstalledCase{"043882d3", "Detector352x192", false},
                                         InstalledCase{"520b8331", "Detector416", false},
                                         InstalledCase{"abcd1234", "Detector320", false},
                                         InstalledCase{"classifier_emotion", "ClassifierEmotion", false},
                                         InstalledCase{"classifier_gender", "ClassifierGender", false},
                                         InstalledCase{"face_landmarks98", "FaceLandmarks", false},
                                         InstalledCase{"feature_face112", "FaceFeature", false}),
                         [](const testing::TestParamInfo<InstalledCase>& info) { return info.param.name; });

}  // namespace
