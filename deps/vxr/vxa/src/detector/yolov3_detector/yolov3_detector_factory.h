/*
 * Declares the abstract factory through which the Yolov3 context builds a detector without naming
 * an engine's class, with one subclass for each engine.
 */
#pragma once

#include <memory>
#include <string>

#include "detector/detector.h"
#include "detector/yolov3_detector/detect_config.h"

namespace vxa {

// Factories hold no state and CreateDetector is const, so one instance can build several
// independent detectors.
class Yolov3DetectorFactory {
 public:
  // Virtual so that destroying a factory through a base pointer runs the subclass's destructor.
  virtual ~Yolov3DetectorFactory() = default;
  // Always returns a detector; its IsOpen() tells whether it can be used.
  virtual std::shared_ptr<Detector> CreateDetector(const std::string& model_path,
                                                   const Yolov3DetectionConfig& config) const = 0;
};

class CoremlYolov3DetectorFactory : public Yolov3DetectorFactory {
 public:
  std::shared_ptr<Detector> CreateDetector(const std::string& model_path,
                                           const Yolov3DetectionConfig& config) const override;
};

class MNNYolov3DetectorFactory : public Yolov3DetectorFactory {
 public:
  std::shared_ptr<Detector> CreateDetector(const std::string& model_path,
                                           const Yolov3DetectionConfig& config) const override;
};

}  // namespace vxa
