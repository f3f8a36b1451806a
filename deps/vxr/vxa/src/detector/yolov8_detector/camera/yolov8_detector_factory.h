/*
 * Hides the choice of back end for a camera model: a caller holds a Yolov8DetectorFactory and
 * receives a Detector without naming its concrete class. The factories have no data members, so a
 * detector does not depend on its factory staying alive.
 */
#pragma once

#include <memory>
#include <string>

#include "detector/detector.h"
#include "detector/yolov8_detector/camera/detector_config.h"

namespace vxa {
namespace camera {

class Yolov8DetectorFactory {
 public:
  // Virtual, so that a concrete factory can be destroyed through a pointer to this base.
  virtual ~Yolov8DetectorFactory() = default;
  // Always returns a detector; its IsOpen() tells whether it can be used.
  virtual std::shared_ptr<Detector> CreateDetector(const std::string& model_path,
                                                   const Yolov8DetectionConfig& config) const = 0;
};

class CoremlYolov8DetectorFactory : public Yolov8DetectorFactory {
 public:
  std::shared_ptr<Detector> CreateDetector(const std::string& model_path,
                                           const Yolov8DetectionConfig& config) const override;
};

class MNNYolov8DetectorFactory : public Yolov8DetectorFactory {
 public:
  std::shared_ptr<Detector> CreateDetector(const std::string& model_path,
                                           const Yolov8DetectionConfig& config) const override;
};

}  // namespace camera
}  // namespace vxa
