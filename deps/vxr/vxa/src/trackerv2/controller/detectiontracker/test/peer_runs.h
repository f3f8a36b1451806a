#pragma once

// Runs of OpenCV's own trackers (the peers the trackers are measured
// against), kept in files. A peer's run over a made sequence is
// deterministic and costs seconds; several test programs run the same peer
// over the same sequence, so the first run is written to a file in the build
// folder whose name holds the tracker's type, a hash of every frame, the
// first box and OpenCV's version, and the others read it. The runs of the
// tree's own sequences come with the tree (peer_runs/ beside this header),
// so that a new build folder starts with them; they are the boxes OpenCV gave
// on the machine that made them. A changed sequence, box or library has a
// name of its own and makes a new run.

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <fstream>
#include <functional>
#include <limits>
#include <opencv2/core.hpp>
#include <opencv2/core/utility.hpp>
#include <opencv2/tracking.hpp>
#include <sstream>
#include <string>
#include <string_view>
#include <typeinfo>
#include <vector>

namespace peerruns {

// The build folder of the running test program: the nearest folder above
// it that holds CMakeCache.txt. Empty when there is none, and then nothing
// is kept.
inline const std::string& Folder() {
  static const std::string folder = [] {
    std::string dir;
    char exe[4096];
    const ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n <= 0) return dir;
    dir.assign(exe, static_cast<size_t>(n));
    for (size_t slash = dir.rfind('/'); slash != std::string::npos && slash > 0; slash = dir.rfind('/')) {
      dir.resize(slash);
      if (::access((dir + "/CMakeCache.txt").c_str(), F_OK) == 0) return dir + "/peer_runs";
    }
    dir.clear();
    return dir;
  }();
  return folder;
}

// The runs that come with the tree: peer_runs/ beside this header.
inline const std::string& Seeds() {
  static const std::string folder = [] {
    const std::string here = __FILE__;
    const size_t slash = here.rfind('/');
    return slash == std::string::npos ? std::string() : here.substr(0, slash) + "/peer_runs";
  }();
  return folder;
}

// The name of the file that keeps `tracker`'s run over `frames` from `first`.
inline std::string RunName(const std::string& tracker, const std::vector<cv::Mat>& frames,
                           const cv::Rect_<double>& first) {
  size_t key = std::hash<std::string_view>{}(cv::getVersionString()) ^ std::hash<std::string>{}(tracker);
  for (const cv::Mat& f : frames) {
    const cv::Mat c = f.isContinuous() ? f : f.clone();
    key = key * 1000003u ^ std::hash<std::string_view>{}(std::string_view(
                               reinterpret_cast<const char*>(c.data), c.total() * c.elemSize()));
    key = key * 1000003u ^ (static_cast<size_t>(c.rows) << 32 | static_cast<size_t>(c.cols) << 8 | c.type());
  }
  key = key * 1000003u ^ std::hash<std::string_view>{}(
                             std::string_view(reinterpret_cast<const char*>(&first), sizeof first));
  std::string name;
  for (const char ch : tracker) name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
  std::ostringstream file;
  file << name << '_' << std::hex << key << std::dec << '_' << frames.size() << '_' << first.x
       << '_' << first.y << '_' << first.width << '_' << first.height << ".txt";
  return file.str();
}

// A kept run: one box a frame, as the run gave it (an empty one is a frame
// the peer lost). False when there is none or it is not whole.
inline bool Read(const std::string& path, size_t frames, std::vector<cv::Rect_<double>>* boxes) {
  std::ifstream in(path);
  std::vector<cv::Rect_<double>> read;
  double x, y, w, h;
  while (in >> x >> y >> w >> h) read.emplace_back(x, y, w, h);
  if (read.size() != frames) return false;
  *boxes = std::move(read);
  return true;
}

// Written under a name of its own and renamed, so that a program running
// side by side reads either no file or a whole one.
inline void Write(const std::string& path, const std::vector<cv::Rect_<double>>& boxes) {
  const std::string part = path + "." + std::to_string(::getpid());
  {
    std::ofstream out(part);
    out.precision(std::numeric_limits<double>::max_digits10);
    for (const cv::Rect_<double>& b : boxes) out << b.x << ' ' << b.y << ' ' << b.width << ' ' << b.height << '\n';
    if (!out.flush()) {
      std::remove(part.c_str());
      return;
    }
  }
  if (std::rename(part.c_str(), path.c_str()) != 0) std::remove(part.c_str());
}

// `tracker`'s run over `frames` from `first`: the one kept in the build
// folder or with the tree, or else `run()`'s, which the build folder then
// keeps.
inline std::vector<cv::Rect_<double>> Kept(const std::string& tracker, const std::vector<cv::Mat>& frames,
                                           const cv::Rect_<double>& first,
                                           const std::function<std::vector<cv::Rect_<double>>()>& run) {
  std::vector<cv::Rect_<double>> boxes;
  if (frames.empty()) return boxes;
  const std::string name = RunName(tracker, frames, first);
  const std::string path = Folder().empty() ? std::string() : Folder() + '/' + name;
  if (!path.empty() && Read(path, frames.size(), &boxes)) return boxes;
  if (!Seeds().empty() && Read(Seeds() + '/' + name, frames.size(), &boxes)) return boxes;
  boxes = run();
  if (path.empty()) return boxes;
  ::mkdir(Folder().c_str(), 0755);
  Write(path, boxes);
  return boxes;
}

// OpenCV's `Peer` (cv::TrackerCSRT, cv::TrackerKCF) with its default
// parameters over `frames` from `first`, one box a frame (the first is
// `first`; an empty one is a frame it lost): the kept run, or a new one.
template <typename Peer>
std::vector<cv::Rect_<double>> Run(const std::vector<cv::Mat>& frames, const cv::Rect_<double>& first) {
  return Kept(typeid(Peer).name(), frames, first, [&] {
    cv::Ptr<cv::Tracker> tracker = Peer::create();
    std::vector<cv::Rect_<double>> out{first};
    tracker->init(frames[0], cv::Rect(first));
    for (size_t f = 1; f < frames.size(); ++f) {
      cv::Rect r;
      out.push_back(tracker->update(frames[f], r) ? cv::Rect_<double>(r) : cv::Rect_<double>());
    }
    return out;
  });
}

}  // namespace peerruns
