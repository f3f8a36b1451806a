#include "ahrs/GyroStabilizer.h"

#include "ahrs/GyroStabilizerImpl.h"

#include <cmath>

namespace crv {
namespace Stabilizer {

GyroStabilizer::GyroStabilizer(GYROTYPE gyroType, FILTERTYPE filterType, VIDEOMODE videoMode)
    : processImpl(std::make_shared<GyroProcessImpl>(gyroType, filterType, videoMode)) {}

GyroStabilizer::~GyroStabilizer() = default;

int GyroStabilizer::setLowpassFilter(double sampleRate, double cutoff, int taps) {
  if (!processImpl) return -1;
  processImpl->setUsePreFilter(true);
  return processImpl->setLowpassFilter(sampleRate, cutoff, taps);
}

void GyroStabilizer::setGyroFilterCoef(double c) {
  if (processImpl) processImpl->setAcceFilterCoef(c);
}

void GyroStabilizer::setUsePreFilter(bool on) {
  if (processImpl) processImpl->setUsePreFilter(on);
}

void GyroStabilizer::preProcessGyrodata(Samples& samples) { processImpl->preProcessGyrodata(samples, false); }
void GyroStabilizer::verifyGyrodata(const Samples& input, Samples& output) {
  GyroProcessImpl::verifyGyrodata(input, output);
}
int GyroStabilizer::inputGyroData(const GyroData& sample) { return processImpl->inputGyroData(sample, false); }
int GyroStabilizer::inputGyroDataBackward(const GyroData& sample) {
  return processImpl->inputGyroDataBackWard(sample, false);
}
int GyroStabilizer::inputDMPGyroData(const DMPGyroData& sample) { return processImpl->inputDMPGyroData(sample); }
int GyroStabilizer::inputGyroDataBlock(const GyroData& sample, bool aligned) {
  return processImpl->inputGyroDataBlock(sample, aligned);
}
int GyroStabilizer::endGyroDataBlock() { return processImpl->endGyroDataBlock(); }

int GyroStabilizer::inputGyroDataBatch(const Samples& samples, bool backward, bool aligned) {
  return processImpl->inputGyroDataBatch(samples, backward, aligned);
}
int GyroStabilizer::inputGyroDataBatch(const std::vector<GyroRawData>& samples, bool backward, bool aligned) {
  return processImpl->inputGyroDataBatch(samples, backward, aligned);
}
int GyroStabilizer::inputGyroDataMultiBatch(const Samples& samples, const TargetTimes& targetTimes,
                                            bool useViewDirection, const Eigen::Vector3d&) {
  return processImpl->inputGyroDataMultiBatch(samples, targetTimes, useViewDirection, Eigen::Vector3d(-1, 0, 0), false);
}
int GyroStabilizer::inputGyroDataMultiBatch(const std::vector<GyroRawData>& samples, const TargetTimes& targetTimes,
                                            bool useViewDirection, const Eigen::Vector3d&) {
  return processImpl->inputGyroDataMultiBatch(samples, targetTimes, useViewDirection, Eigen::Vector3d(-1, 0, 0), false);
}
GyroStabilizer::Directions GyroStabilizer::calcGravity(const Samples& samples, bool unused, bool aligned) {
  return processImpl->calcGravity(samples, unused, aligned);
}
Eigen::Quaterniond GyroStabilizer::calcMainRotation(const Samples& samples, GYROTYPE type) {
  return GyroProcessImpl::calcMainRotation(samples, type, false);
}

int GyroStabilizer::InputRunDetectionData(const GyroData& sample, bool alreadyAligned) {
  return processImpl->InputRunDetectionData(sample, alreadyAligned);
}
void GyroStabilizer::RunDetectionReset() { processImpl->RunDetectionReset(); }
int GyroStabilizer::RunDetection(double& activity, double& frequency, double& amplitude) {
  return processImpl->RunDetection(activity, frequency, amplitude);
}
int GyroStabilizer::CalcRollAngle(const TargetTimes& times, TargetTimes& angles) {
  return processImpl->CalcRollAngle(times, angles);
}

int GyroStabilizer::setImuSelectClipsThres(ImuSelectClipsLevel level) {
  return processImpl->setImuSelectClipsThres(level);
}
int GyroStabilizer::ImuSelectClips(const Samples& samples, Clips& clips) {
  return processImpl->ImuSelectClips(samples, clips);
}
int GyroStabilizer::ImuSelectClipsSetSize(size_t size) { return processImpl->ImuSelectClipsSetSize(size); }
int GyroStabilizer::ImuSelectClipsFeed(const Samples& samples) { return processImpl->ImuSelectClipsFeed(samples); }
int GyroStabilizer::ImuSelectClipsCommit(Clips& clips) { return processImpl->ImuSelectClipsCommit(clips); }
bool GyroStabilizer::getAhrsData(DoubleDeque& timestampsOut, QuaternionDeque& orientationsOut,
                                 Eigen::Quaterniond& meanOut) const {
  return processImpl->getAhrsData(timestampsOut, orientationsOut, meanOut);
}
bool GyroStabilizer::setAhrsData(const DoubleDeque& timestampsIn, const QuaternionDeque& orientationsIn,
                                 const Eigen::Quaterniond& meanIn) {
  return processImpl->setAhrsData(timestampsIn, orientationsIn, meanIn);
}

int GyroStabilizer::getSmoothedMatrix(Eigen::Matrix3d* out, double t) { return processImpl->getSmoothedMatrix(out, t); }
int GyroStabilizer::getSmoothedQuaternion(Eigen::Quaterniond& out, double t) {
  return processImpl->getSmoothedQuaternion(t, out);
}
int GyroStabilizer::getMultipleQuaternions(const std::vector<double>& times, Quaternions& out) {
  return processImpl->getMultipleQuaternions(times, out);
}
int GyroStabilizer::getPredictedMatrix(Eigen::Matrix3d* out, double dt) {
  return processImpl->getPredictedMatrix(out, dt);
}
Eigen::Quaterniond GyroStabilizer::getMeanRotationQuaternion() const {
  return processImpl->getMeanRotationQuaternion();
}
void GyroStabilizer::updateAverageQuaternion() { processImpl->updateMeanQuaternion(); }

void GyroStabilizer::setFilterType(FILTERTYPE t) { processImpl->setFilterType(t); }
int GyroStabilizer::initNoiseParams(const Eigen::Matrix3d* a, const Eigen::Matrix3d* b, const Eigen::Vector3d* c,
                                    const Eigen::Vector3d* d) {
  return processImpl->initGyroFilter(a, b, c, d);
}
void GyroStabilizer::setSearchType(bool t) { processImpl->setSearchType(t ? 1 : 0); }
void GyroStabilizer::resetPreVisitIndex() { processImpl->resetPreVisitIndex(); }
void GyroStabilizer::clearCache() { processImpl->clearCache(); }
void GyroStabilizer::setCacheSize(int n) { processImpl->setCacheSize(n); }
void GyroStabilizer::setQ(double q) { processImpl->setQ(q); }
void GyroStabilizer::reset() { processImpl->reset(); }

bool GyroStabilizer::archive(std::vector<char>& out) const { return processImpl->archive(out); }
bool GyroStabilizer::load(const std::vector<char>& bytes) { return processImpl->load(bytes); }
bool GyroStabilizer::archive2(RecordOut& out) const { return processImpl->archive2(out); }
bool GyroStabilizer::load2(RecordIn& in) { return processImpl->load2(in); }
bool GyroStabilizer::archiveToFile(const std::string& path) const { return processImpl->archiveToFile(path); }
bool GyroStabilizer::loadFromFile(const std::string& path) { return processImpl->loadFromFile(path); }

int GyroStabilizer::getRecordNum() const { return static_cast<int>(processImpl->recordCount); }
int GyroStabilizer::getRealRecordNum() const { return static_cast<int>(processImpl->rotations.size()); }
void GyroStabilizer::setSkipStep(unsigned n) { processImpl->skipStep = n + 1; }
unsigned GyroStabilizer::getSkipStep() const { return processImpl->skipStep - 1; }
double GyroStabilizer::getLastTimeStamp() { return processImpl->lastTimestamp; }
GYROTYPE GyroStabilizer::getGyroType() const { return processImpl->gyroType; }
void GyroStabilizer::setVideoMode(VIDEOMODE mode) { processImpl->videoMode = mode; }
VIDEOMODE GyroStabilizer::getVideoMode() const { return processImpl->videoMode; }
FILTERTYPE GyroStabilizer::getFilterType() const { return processImpl->filterType; }
int GyroStabilizer::getCacheSize() const { return processImpl->cacheSize; }
void GyroStabilizer::setAccelFilterWin(int n) { processImpl->accelFilterWin = 2 * n + 1; }
void GyroStabilizer::SetCalcZDirectionMode(bool on) { processImpl->calcZDirection = on; }
int GyroStabilizer::GetZDirectionFlag() { return processImpl->zDirectionFlag; }
void GyroStabilizer::SetForceTerminationFlag(bool on) { processImpl->forceTermination = on; }
double GyroStabilizer::getAheadTimestamp() {
  return processImpl->timestamps.empty() ? 0.0 : processImpl->timestamps.front();
}
double GyroStabilizer::getTailTimestamp() {
  return processImpl->timestamps.empty() ? 0.0 : processImpl->timestamps.back();
}
QuaternionDeque& GyroStabilizer::GetAllRotations() { return processImpl->rotations; }
DoubleDeque& GyroStabilizer::GetAllTimestamps() { return processImpl->timestamps; }
void GyroStabilizer::EditHistory(const std::function<void(QuaternionDeque&, const DoubleDeque&)>& edit) {
  std::lock_guard<std::mutex> lock(processImpl->processMutex);
  edit(processImpl->rotations, processImpl->timestamps);
}
void GyroStabilizer::SetVideoTimestamps(std::vector<double>& times) {
  if (&times != &processImpl->videoTimestamps) processImpl->videoTimestamps = times;
}
void GyroStabilizer::SetSweepTime(double sweep) { processImpl->videoWindow = std::fabs(sweep) * 0.5 + 0.001; }

int GyroStabilizer::inputGyroDataCheck(Samples& samples, double t) {
  if (samples.empty()) return 0;
  if (samples.front().timestamp > t || t > samples.back().timestamp) return -1;
  size_t k = 0;
  while (k < samples.size() && samples[k].timestamp < t) ++k;
  if (k == 0) return 0;
  for (size_t j = k; j >= 1; --j) {
    if (samples[j].timestamp - samples[j - 1].timestamp >= 5.0) {
      samples.erase(samples.begin(), samples.begin() + static_cast<long>(j));
      return 1;
    }
  }
  return 0;
}

}  // namespace Stabilizer
}  // namespace crv
