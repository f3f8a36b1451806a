#pragma once

// Helpers of the window renderer tests: ffmpeg runs in a scratch folder,
// panoramas from the photographs shipped with python3-skimage, quaternions
// from yaw and pitch, and the field of view that makes ffmpeg's pixel grid
// fall on ours.

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "flow_oracle_support.h"
#include "render_projection/render_buffer.h"

namespace projtest {

// Runs ffmpeg over `input` (a file in `dir`, or a lavfi source when it
// starts with "lavfi:") and reads the single frame it writes.
inline cv::Mat Ffmpeg(const flowtest::ScratchDir& dir, const std::string& input, const std::string& filter,
                      int flags = cv::IMREAD_COLOR) {
  const std::string out = dir.file("ff_out.png");
  std::ostringstream cmd;
  cmd << "ffmpeg -nostdin -v error -y ";
  if (input.rfind("lavfi:", 0) == 0) {
    cmd << "-f lavfi -i '" << input.substr(6) << "'";
  } else {
    cmd << "-i '" << dir.file(input) << "'";
  }
  cmd << " -vf '" << filter << "' -frames:v 1 '" << out << "'";
  if (std::system(cmd.str().c_str()) != 0) return cv::Mat();
  return cv::imread(out, flags);
}

// Several filters over one input in one ffmpeg run (a run costs more to
// start than to filter a small frame).
inline std::vector<cv::Mat> FfmpegMany(const flowtest::ScratchDir& dir, const std::string& input,
                                       const std::vector<std::string>& filters, int flags = cv::IMREAD_COLOR) {
  std::ostringstream cmd, graph;
  cmd << "ffmpeg -nostdin -v error -y -i '" << dir.file(input) << "' -filter_complex '[0:v]split=" << filters.size();
  for (size_t i = 0; i < filters.size(); ++i) cmd << "[s" << i << "]";
  for (size_t i = 0; i < filters.size(); ++i) cmd << ";[s" << i << "]" << filters[i] << "[o" << i << "]";
  cmd << "'";
  for (size_t i = 0; i < filters.size(); ++i) {
    cmd << " -map '[o" << i << "]' -frames:v 1 '" << dir.file("ff_out" + std::to_string(i) + ".png") << "'";
  }
  std::vector<cv::Mat> out;
  if (std::system(cmd.str().c_str()) != 0) return out;
  for (size_t i = 0; i < filters.size(); ++i) out.push_back(cv::imread(dir.file("ff_out" + std::to_string(i) + ".png"), flags));
  return out;
}

// An equirectangular frame of a photograph (any picture is one).
inline cv::Mat Panorama(const std::string& photo, cv::Size size) {
  cv::Mat p = flowtest::Photo(photo, cv::IMREAD_COLOR);
  cv::resize(p, p, size, 0, 0, cv::INTER_CUBIC);
  return p;
}

// A window turned right by `yawDeg` and up by `pitchDeg`: the view turns
// about +y (a positive angle looks left) and then tilts about its own +x.
inline vxc::TkQuat YawPitch(double yawRightDeg, double pitchUpDeg) {
  const double a = -yawRightDeg * M_PI / 360.0, b = pitchUpDeg * M_PI / 360.0;
  const double yq[4] = {0, std::sin(a), 0, std::cos(a)}, xq[4] = {std::sin(b), 0, 0, std::cos(b)};
  // yq * xq, coefficients x, y, z, w
  return vxc::TkQuat{static_cast<float>(yq[3] * xq[0] + yq[1] * xq[2] - yq[2] * xq[1] + yq[0] * xq[3]),
                     static_cast<float>(yq[3] * xq[1] - yq[0] * xq[2] + yq[1] * xq[3] + yq[2] * xq[0]),
                     static_cast<float>(yq[3] * xq[2] + yq[0] * xq[1] - yq[1] * xq[0] + yq[2] * xq[3]),
                     static_cast<float>(yq[3] * xq[3] - yq[0] * xq[0] - yq[1] * xq[1] - yq[2] * xq[2])};
}

// The same window then rolled by `rollDeg` about its own +z (toward the
// viewer): qY qX qZ, a positive roll turning the camera counter-clockwise
// as its user sees it.
inline vxc::TkQuat YawPitchRoll(double yawRightDeg, double pitchUpDeg, double rollDeg) {
  const double a = -yawRightDeg * M_PI / 360.0, b = pitchUpDeg * M_PI / 360.0, g = rollDeg * M_PI / 360.0;
  const double yq[4] = {0, std::sin(a), 0, std::cos(a)}, xq[4] = {std::sin(b), 0, 0, std::cos(b)};
  // p = yq * xq, then p * zq with zq = (0, 0, sin g, cos g); coefficients x, y, z, w
  const double p[4] = {yq[3] * xq[0] + yq[1] * xq[2] - yq[2] * xq[1] + yq[0] * xq[3],
                       yq[3] * xq[1] - yq[0] * xq[2] + yq[1] * xq[3] + yq[2] * xq[0],
                       yq[3] * xq[2] + yq[0] * xq[1] - yq[1] * xq[0] + yq[2] * xq[3],
                       yq[3] * xq[3] - yq[0] * xq[0] - yq[1] * xq[1] - yq[2] * xq[2]};
  const double s = std::sin(g), c = std::cos(g);
  return vxc::TkQuat{static_cast<float>(p[0] * c + p[1] * s), static_cast<float>(p[1] * c - p[0] * s),
                     static_cast<float>(p[2] * c + p[3] * s), static_cast<float>(p[3] * c - p[2] * s)};
}

// ffmpeg spans a window from pixel edge to pixel edge, ours from the first
// pixel centre to the last: the angle ffmpeg needs for the same rays. `div`
// is 2 for a perspective window (tan of half the angle) and 4 for a
// stereographic one (tan of a quarter).
inline double FfmpegFov(double fovDeg, double aspect, int pixels, int div) {
  const double t = std::tan(fovDeg * M_PI / 360.0) * aspect * pixels / (pixels - 1.0);
  return div * std::atan(t) * 180.0 / M_PI;
}

inline double Psnr(const cv::Mat& a, const cv::Mat& b) {
  if (a.size() != b.size() || a.type() != b.type() || a.empty()) return 0.0;
  return cv::PSNR(a, b);
}

}  // namespace projtest
