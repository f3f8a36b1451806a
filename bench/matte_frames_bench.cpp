// A fixed number of matte frames in one process, for timing the whole
// process from outside: the extension's compiled-model layer (its
// convolutions on the model engine's) or OpenCV's network reader alone, on
// the same model folder and the same inputs. Recurrent outputs are fed back
// as the next frame's state, as the extension does.
//   bench_matte_frames FOLDER FRAMES THREADS extension|opencv [PICTURE]
// PICTURE (a person's photograph) fills the image input, scaled to 0..1;
// without it the input is noise. Prints the outputs' sum so that both sides
// can be compared.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <opencv2/core.hpp>
#include <opencv2/dnn.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <string>
#include <vector>

#include "coreml/coreml.h"

namespace {

std::vector<int> IntShape(const std::vector<int64_t>& shape) { return std::vector<int>(shape.begin(), shape.end()); }

// The state output that feeds input `name` (r1i takes r1o), or "".
std::string StateOutputFor(const std::string& name, const coreml::MLModelDescription& d) {
  if (name.size() < 2 || name.back() != 'i') return "";
  const std::string out = name.substr(0, name.size() - 1) + "o";
  return d.outputDescriptionsByName.count(out) ? out : "";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5 && argc != 6) {
    std::fprintf(stderr, "usage: %s FOLDER FRAMES THREADS extension|opencv [PICTURE]\n", argv[0]);
    return 2;
  }
  const std::string folder = argv[1];
  const int frames = std::atoi(argv[2]);
  cv::setNumThreads(std::atoi(argv[3]));
  const bool extension = std::string(argv[4]) == "extension";
  std::string error;
  auto model = coreml::MLModel::modelWithContentsOfURL(folder, coreml::MLModelConfiguration(), &error);
  if (!model) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  const coreml::MLModelDescription description = model->modelDescription();
  if (!extension) model.reset();
  cv::dnn::Net net;
  if (!extension) {
    net = cv::dnn::readNetFromONNX(folder + "/model.onnx");
    net.setPreferableBackend(cv::dnn::DNN_BACKEND_OPENCV);
    net.setPreferableTarget(cv::dnn::DNN_TARGET_CPU);
  }
  std::map<std::string, cv::Mat> inputs;
  cv::RNG rng(7);
  for (const auto& [name, d] : description.inputDescriptionsByName) {
    const std::vector<int> shape = IntShape(d.multiArrayConstraint.shape);
    cv::Mat m(static_cast<int>(shape.size()), shape.data(), CV_32F);
    if (StateOutputFor(name, description).empty() && shape.size() == 4) {
      rng.fill(m, cv::RNG::UNIFORM, 0.0, 1.0);
      const cv::Mat picture = argc == 6 ? cv::imread(argv[5], cv::IMREAD_COLOR) : cv::Mat();
      if (!picture.empty() && shape[1] == 3) {
        cv::Mat rgb;
        cv::resize(picture, rgb, cv::Size(shape[3], shape[2]), 0, 0, cv::INTER_AREA);
        cv::cvtColor(rgb, rgb, cv::COLOR_BGR2RGB);
        m = cv::dnn::blobFromImage(rgb, 1.0 / 255.0);
      }
    } else {
      m.setTo(0);
    }
    inputs[name] = m;
  }
  std::vector<std::string> output_names;
  for (const auto& [name, d] : description.outputDescriptionsByName) output_names.push_back(name);
  double checksum = 0;
  for (int f = 0; f < frames; ++f) {
    std::map<std::string, cv::Mat> outputs;
    if (extension) {
      std::map<std::string, std::shared_ptr<coreml::MLFeatureValue>> values;
      for (auto& [name, m] : inputs) {
        values[name] = coreml::MLFeatureValue::FromMultiArray(coreml::MLMultiArray::CreateWithDataPointer(
            m.data, description.inputDescriptionsByName.at(name).multiArrayConstraint.shape,
            coreml::MLMultiArrayDataType::Float32, nullptr));
      }
      auto result = model->predictionFromFeatures(coreml::MLDictionaryFeatureProvider(values),
                                                  coreml::MLPredictionOptions(), &error);
      if (!result) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
      }
      for (const auto& name : output_names) {
        auto array = result->featureValueForName(name)->multiArrayValue();
        const std::vector<int> shape = IntShape(array->shape());
        outputs[name] = cv::Mat(static_cast<int>(shape.size()), shape.data(), CV_32F, array->dataPointer()).clone();
      }
    } else {
      for (auto& [name, m] : inputs) net.setInput(m, name);
      std::vector<cv::Mat> out;
      net.forward(out, output_names);
      for (size_t i = 0; i < out.size(); ++i) outputs[output_names[i]] = out[i];
    }
    for (auto& [name, m] : inputs) {
      const std::string state = StateOutputFor(name, description);
      if (!state.empty() && outputs[state].total() == m.total()) outputs[state].reshape(1, m.dims, m.size.p).copyTo(m);
    }
    if (f == frames - 1) {
      for (const auto& name : output_names) checksum += cv::norm(outputs[name], cv::NORM_L1);
    }
  }
  std::printf("frames %d checksum %.6g\n", frames, checksum);
  return std::isfinite(checksum) ? 0 : 1;
}
