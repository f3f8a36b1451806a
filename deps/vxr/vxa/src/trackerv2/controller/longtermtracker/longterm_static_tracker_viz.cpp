/*
 * Analyses the time-lapse tracker's ring of samples and draws the outcome for debugging.
 * AnalyseSampleRing compares the samples in pairs, by grey-patch correlation and by feature
 * distance, and turns the distances into a spectral embedding that k-means splits in two.
 * SampleVisualize hands it the ring, oldest first, and shows the pictures inside the Update call
 * that asked for them. It needs a full ring, which Update ensures by calling it only once
 * sample_count_ has reached ring_capacity_.
 */
#include <Eigen/Eigenvalues>
#include <cmath>
#include <limits>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "trackerv2/controller/longtermtracker/longterm_static_tracker.h"
#include "trackerv2/controller/longtermtracker/longterm_static_tracker_analysis.h"
#include "util/timelog.h"
#include "util/vxa_log.h"
#include "visualize/tracking_visualize.h"

namespace vxa {

namespace {

// Best linear cross-correlation of q against p over the shifts of p's own
// size centred on the alignment, per pixel of p.
float TimelapsePatchCorr(const cv::Mat& p, const cv::Mat& q) {
  // Padding to at least p + q - 1 keeps the circular correlation from wrapping. With patches 64
  // wide, w is 128, p fills columns 32 to 95 and result column 32 is exact alignment, so columns 0
  // to 63 cover shifts from -32 to 31. q must not be taller than p, because its transform is told
  // that only p.rows rows hold data.
  int h = cv::getOptimalDFTSize(p.rows + q.rows - 1);
  int w = cv::getOptimalDFTSize(p.cols + q.cols - 1);
  if (h < 3) h = 2;
  if (w < 3) w = 2;
  cv::Mat fq = cv::Mat::zeros(h, w, CV_32FC1);
  q.copyTo(fq(cv::Rect(0, 0, q.cols, q.rows)));
  cv::dft(fq, fq, 0, p.rows);
  cv::Mat fp = cv::Mat::zeros(h, w, CV_32FC1);
  p.copyTo(fp(cv::Rect(p.cols / 2, p.rows / 2, p.cols, p.rows)));
  cv::dft(fp, fp, 0, p.rows + q.rows - 1);
  cv::mulSpectrums(fp, fq, fp, 0, true);
  cv::dft(fp, fp, cv::DFT_INVERSE | cv::DFT_SCALE, p.rows);
  const cv::Mat r = fp(cv::Rect(0, 0, p.cols, p.rows));
  double best = 0.0;
  cv::minMaxLoc(r, nullptr, &best);
  // Opposed patches count as unlike, not as negative. A patch that UpdateSample blanked to zeros
  // ends at 0 as well.
  if (best < 0.0) best = 0.0;
  return static_cast<float>(best / (r.rows * r.cols));
}

// One flag for the whole process, since the curve it guards depends on no tracker's data.
bool g_timelapse_shape_plot_shown = false;

}  // namespace

SampleRingAnalysis AnalyseSampleRing(const std::vector<const HistExemplar*>& s) {
  TimeLog timer("spetrum clustering");
  timer.set_mute(true);
  SampleRingAnalysis out;
  const int n = static_cast<int>(s.size());
  out.correlation = cv::Mat::zeros(n, n, CV_32FC1);
  out.distance = cv::Mat::zeros(n, n, CV_32FC1);
  out.affinity = cv::Mat::zeros(n, n, CV_32FC1);
  cv::Mat& c = out.correlation;
  cv::Mat& d = out.distance;
  cv::Mat& a = out.affinity;
  for (int l = 0; l < n; ++l) {
    for (int m = l; m < n; ++m) {
      const float v = TimelapsePatchCorr(s[static_cast<size_t>(l)]->feature, s[static_cast<size_t>(m)]->feature);
      // Mirrored, not computed twice: for even patch sizes the range of shifts is lopsided by one,
      // so swapping the two patches could give a slightly different best value and break the
      // symmetry.
      c.at<float>(l, m) = c.at<float>(m, l) = v;
    }
  }
  timer.Toc("correlation");
  timer.Restart();
  for (int l = 0; l < n; ++l) {
    for (int m = l; m < n; ++m) {
      const cv::Mat f = s[static_cast<size_t>(l)]->extra - s[static_cast<size_t>(m)]->extra;
      // Histograms from UpdateSample hold 37 shares (6 * 6 + 1). Two samples of one colour each,
      // in different bins, give a dot product of 2, a distance of 2 / 296, about 0.0068, and an
      // affinity of about 0.9999.
      const float dist = static_cast<float>(f.dot(f)) / static_cast<float>(8 * f.rows * f.cols);
      d.at<float>(l, m) = d.at<float>(m, l) = dist;
      a.at<float>(l, m) = a.at<float>(m, l) = std::exp(-0.02f * dist);
    }
  }
  timer.Toc("affinity matrix");
  timer.Restart();
  cv::Mat g = cv::Mat::zeros(n, n, CV_32FC1);
  // A sample's affinity with itself is 1, so the row sum is at least 1 and the root is never zero.
  for (int i = 0; i < n; ++i) g.at<float>(i, i) = 1.0f / std::sqrt(static_cast<float>(cv::sum(a.row(i))[0]));
  out.laplacian = g * a * g;
  timer.Toc("get Laplaciam");
  timer.Restart();
  Eigen::MatrixXf lap(n, n);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) lap(i, j) = out.laplacian.at<float>(i, j);
  // The general solver, as the matrix came: its order of eigenvectors is
  // kept, unsorted.
  Eigen::EigenSolver<Eigen::MatrixXf> solver(lap, true);
  timer.Toc("eigen decomposition");
  timer.Restart();
  const Eigen::MatrixXcf vectors = solver.eigenvectors();
  out.embedding = cv::Mat::zeros(n, 2, CV_32FC1);
  // Unit length leaves just the direction of each row, so k-means groups the samples by angle.
  for (int i = 0; i < n; ++i) {
    const float x0 = vectors(i, 0).real();
    const float x1 = n > 1 ? vectors(i, 1).real() : 0.0f;
    const float len = std::sqrt(x0 * x0 + x1 * x1);
    out.embedding.at<float>(i, 0) = x0 / len;
    out.embedding.at<float>(i, 1) = x1 / len;
  }
  timer.Toc("construct samples");
  timer.Restart();
  cv::Mat centres;
  // The criterion is COUNT alone, so the 1.0 is not used as a tolerance. The best of three
  // randomly seeded runs is kept; which group is called 0 or 1 can change from call to call.
  out.compactness = cv::kmeans(out.embedding, 2, out.labels, cv::TermCriteria(cv::TermCriteria::COUNT, 100, 1.0), 3,
                               cv::KMEANS_PP_CENTERS, centres);
  timer.Toc("kmeans");
  double inner = 0.0;
  int pairs = 0;
  // The bound includes n / 2: 20 samples give indices 0 to 10 and so 55 pairs, while the max_corr
  // loop below stops at index 9.
  for (int l = 0; l <= n / 2 && l < n; ++l) {
    for (int m = l + 1; m <= n / 2 && m < n; ++m) {
      inner += c.at<float>(l, m);
      ++pairs;
    }
  }
  out.ave_inner_change = pairs > 0 ? inner / pairs : std::numeric_limits<double>::quiet_NaN();
  float best = 0.0f;
  for (int i = 0; i < n / 2; ++i) best = std::max(best, c.at<float>(i, n - 1));
  out.max_corr = best;
  return out;
}

void LongtermTimelaspeTracker::SampleVisualize() {
  const int n = static_cast<int>(sample_window_);
  std::vector<const HistExemplar*> ring;
  for (int k = 0; k < n; ++k) ring.push_back(&Sample(k));
  const SampleRingAnalysis r = AnalyseSampleRing(ring);

  std::vector<cv::Mat> all, rows[2];
  const cv::Mat& first = Sample(0).sample;
  for (int k = 0; k < sample_count_; ++k) {
    const cv::Mat& img = Sample(k).sample;
    all.push_back(img);
    // Each sample appears in its own group's row and as a black tile in the other, so a column is
    // one moment in all three rows. The tiles copy the first sample's size and type because the
    // concatenation needs them equal.
    const int label = k < r.labels.rows ? r.labels.at<int>(k) : -1;
    for (int row = 0; row < 2; ++row)
      rows[row].push_back(label == row ? img : cv::Mat::zeros(first.size(), first.type()));
  }
  if (!all.empty()) {
    cv::Mat top, zero, one, viz;
    cv::hconcat(all, top);
    cv::hconcat(rows[0], zero);
    cv::hconcat(rows[1], one);
    cv::vconcat(std::vector<cv::Mat>{top, zero, one}, viz);
    cv::resize(viz, viz, cv::Size(), 3, 3, cv::INTER_LINEAR);
    ShowDebugPicture("sample viz", viz);
  }

  std::vector<double> grads;
  for (int k = 0; k < sample_count_; ++k) grads.push_back(Sample(k).strength);
  cv::Mat plot;
  DrawMatlabStylePlots(plot, {grads});
  ShowDebugPicture("variance", plot);

  cv::Mat big_a, big_c, hot_a, hot_c, maps;
  cv::resize(r.affinity, big_a, cv::Size(), 20, 20, cv::INTER_LINEAR);
  cv::resize(r.correlation, big_c, cv::Size(), 20, 20, cv::INTER_LINEAR);
  DrawResponseMapHot(big_a, hot_a);
  DrawResponseMapHot(big_c, hot_c);
  cv::hconcat(hot_a, hot_c, maps);
  ShowDebugPicture("dist mat", maps);

  // Embedding coordinates run from -1 to 1 and are spread over the canvas about its middle: (0.6,
  // -0.8) lands on pixel (320, 40).
  cv::Mat clusters(400, 400, CV_8UC3, cv::Scalar(100, 100, 100));
  auto at = [&](int i) {
    return cv::Point(static_cast<int>(r.embedding.at<float>(i, 0) * 200.0f + 200.0f),
                     static_cast<int>(r.embedding.at<float>(i, 1) * 200.0f + 200.0f));
  };
  for (int i = 0; i < r.embedding.rows; ++i) cv::circle(clusters, at(i), 2, GetVisualzColor(r.labels.at<int>(i)), 2, 8);
  cv::circle(clusters, at(0), 3, cv::Scalar(0, 0, 255), 3, 8);
  cv::circle(clusters, at(n - 1), 3, cv::Scalar(255, 255, 0), 3, 8);
  ShowDebugPicture("cluster result", clusters);

  // Four curves: the recent scores and their means, then the reference ones. Update pushes to both
  // lists together, so the length of the first speaks for all.
  std::vector<std::vector<double>> corr;
  recent_corr_list_.GetCorrList(corr);
  ref_corr_list_.GetCorrList(corr);
  if (corr[0].size() >= 10) {
    cv::Mat corr_plot;
    DrawMatlabStylePlots(corr_plot, corr);
    ShowDebugPicture("correlation plot", corr_plot);
  }
  if (g_log_level >= 3) {
    log_internal::Emit("longterm_static_tracker", "SampleVisualize", __LINE__, crv::kInfo,
                       AnalyzeLogFunc("compactness = %f, ave_inner_change = %f, max_corr = %f\n", r.compactness,
                                      r.ave_inner_change, r.max_corr));
  }
  ShowDebugPicture("", cv::Mat());
  // The curve meets the line y = x at x = 0.3, where the exponent is 0; smaller inputs are raised
  // and larger ones lowered.
  if (!g_timelapse_shape_plot_shown) {
    std::vector<double> fx, x;
    for (int k = 0; k < 100; ++k) {
      const float v = static_cast<float>(k) / 100.0f;
      x.push_back(v);
      fx.push_back(static_cast<float>(v * std::exp(static_cast<float>(0.3 - v))));
    }
    cv::Mat shape;
    DrawMatlabStylePlots(shape, {fx, x});
    ShowDebugPicture("f(x):x*exp(0.3-x) || f(x):x", shape);
    ShowDebugPicture("", cv::Mat());
    g_timelapse_shape_plot_shown = true;
  }
}

}  // namespace vxa
