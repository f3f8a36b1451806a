#pragma once

#include <vector>

#include "classifier/classify_util.h"

namespace cv {
class Mat;
}

namespace vxa {

class Classifier {
 public:
  virtual ~Classifier() = default;
  // 0 when ready, else the code the model failed to open with.
  virtual int IsOpen() const = 0;
  virtual int Classify(const cv::Mat& image, std::vector<ClassificationResult>& results, int top_k) = 0;
  virtual int Classify(const std::vector<cv::Mat>& frames, std::vector<ClassificationResult>& results) = 0;
};

class ClassifierBase : public Classifier {
 public:
  int Classify(const cv::Mat& image, std::vector<ClassificationResult>& results, int top_k) override = 0;
  int Classify(const std::vector<cv::Mat>&, std::vector<ClassificationResult>&) override {
    return kClassifierMethodNotImplemented;
  }
  virtual int Infer() { return kClassifierMethodNotImplemented; }
  virtual int Infer(const cv::Mat&) { return kClassifierMethodNotImplemented; }
  virtual int PreProcess(const cv::Mat&, cv::Mat&) { return kClassifierMethodNotImplemented; }
  virtual int PreProcess(const std::vector<cv::Mat>&, cv::Mat&) { return kClassifierMethodNotImplemented; }
  virtual int PostProcess(std::vector<ClassificationResult>&, int) { return kClassifierMethodNotImplemented; }
  virtual int GetModelInputBufferSize(int) { return kClassifierMethodNotImplemented; }
  virtual int SetModelInputBuffer(int, void*) { return kClassifierMethodNotImplemented; }
  virtual int ResetModelInputTensorAs(int, void*) { return kClassifierMethodNotImplemented; }
  virtual int AllocCvBuffers() { return kClassifierMethodNotImplemented; }
  virtual void* GetModelInputBuffer(int) { return nullptr; }
  virtual void* GetModelInputTensor(int) { return nullptr; }
  virtual void ReleaseCvBuffers() {}
};

}  // namespace vxa
