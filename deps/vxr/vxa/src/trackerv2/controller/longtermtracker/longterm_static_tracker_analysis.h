#pragma once

#include <opencv2/core/mat.hpp>
#include <vector>

namespace vxa {

struct HistExemplar;

// How alike the time-lapse tracker's samples are, and their split into two
// groups by spectral clustering.
struct SampleRingAnalysis {
  cv::Mat correlation;  // C: best cross-correlation of two whitened grey patches per area, >= 0
  cv::Mat distance;     // D: mean squared feature difference / 8
  cv::Mat affinity;     // A: exp(-0.02 D)
  cv::Mat laplacian;    // L = G A G, G = diag(1 / sqrt(row sums of A))
  cv::Mat embedding;    // X: first two eigenvectors of L (solver order), rows to unit length
  cv::Mat labels;       // k-means labels (0 or 1) of the rows of X
  double compactness = 0.0;
  double ave_inner_change = 0.0;  // mean of C over the pairs among the first half of the samples
  double max_corr = 0.0;          // best C of the last sample with the older half, >= 0
};

// The samples, oldest first; every feature matrix (HistExemplar::extra) of
// one size and type. At least two samples.
SampleRingAnalysis AnalyseSampleRing(const std::vector<const HistExemplar*>& samples);

}  // namespace vxa
