#pragma once

// Helpers of the tests that run the installed trained models.

#include <stdlib.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <opencv2/core.hpp>
#include <string>
#include <utility>
#include <vector>

#include "models_folder.h"

namespace veyra_models_test {

// A file of native doubles, empty when it cannot be read.
inline std::vector<double> ReadDoubles(const std::string& path) {
  std::ifstream f(path, std::ios::binary | std::ios::ate);
  std::vector<double> v;
  if (!f) return v;
  v.resize(static_cast<size_t>(f.tellg()) / sizeof(double));
  f.seekg(0);
  f.read(reinterpret_cast<char*>(v.data()), static_cast<std::streamsize>(v.size() * sizeof(double)));
  return v;
}

inline double Iou(const cv::Rect2d& a, const cv::Rect2d& b) {
  const double inter = (a & b).area();
  return inter / (a.area() + b.area() - inter);
}

// The detection in `found` not `used` yet that overlaps `want` most;
// found.size() when every one is used.
template <typename Detection>
size_t BestUnused(const std::vector<Detection>& found, const std::vector<bool>& used, const cv::Rect2d& want) {
  size_t best = found.size();
  for (size_t i = 0; i < found.size(); ++i) {
    if (!used[i] && (best == found.size() || Iou(found[i].box, want) > Iou(found[best].box, want))) best = i;
  }
  return best;
}

// A request to the trained detector's own runtime: the request's `key`
// ("version" or "task") set to `value`; photo k of `photos` has its rows in
// DIR/reference_k.f64.
struct NanodetReference {
  std::string key;
  std::string value;
  double score;
  double iou;
  std::string dir;
  std::vector<std::string> photos;
};

// Runs the trained detector in its own runtime (nanodet_reference.py) for
// every request, all in one process that loads the network once. Returns
// the command's status; its log is in the first request's DIR/log.
inline int RunNanodetReferences(const std::vector<NanodetReference>& requests) {
  if (requests.empty()) return -1;
  std::string files;
  for (const NanodetReference& r : requests) {
    std::ofstream req(r.dir + "/request.json");
    req << "{\"" << r.key << "\":\"" << r.value << "\",\"score\":" << r.score << ",\"iou\":" << r.iou
        << ",\"out\":\"" << r.dir << "\",\"photos\":[";
    for (size_t k = 0; k < r.photos.size(); ++k) req << (k ? "," : "") << "\"" << r.photos[k] << "\"";
    req << "]}";
    files += " '" + r.dir + "/request.json'";
  }
  const std::string cmd = std::string(VEYRA_PYTHON " ") + VEYRA_MODELS_TEST_DIR + "/nanodet_reference.py" + files +
                          " > '" + requests[0].dir + "/log' 2>&1";
  const int rc = std::system(cmd.c_str());
  if (rc != 0) std::fprintf(stderr, "%s failed (%d)\n", cmd.c_str(), rc);
  return rc;
}

// A fresh folder under /tmp, removed with what it holds.
class TempFolder {
 public:
  TempFolder() {
    char templ[] = "/tmp/veyra-detmodels-XXXXXX";
    path_ = mkdtemp(templ) ? templ : "";  // no folder: nothing is written or removed
  }
  ~TempFolder() {
    if (path_.empty()) return;
    if (std::system(("rm -rf '" + path_ + "'").c_str()) != 0) std::fprintf(stderr, "could not remove %s\n", path_.c_str());
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// The runtime's references of every test of the program, from one run:
// starting the runtime and loading the network take seconds. A test
// registers its requests at namespace scope (their folders left empty) with
// AddNanodetReferences, and asks for them with SharedNanodetReferences; the
// first test that asks runs every registered request.
using NanodetReferenceMaker = std::function<std::vector<NanodetReference>()>;

inline std::vector<NanodetReferenceMaker>& NanodetReferenceMakers() {
  static std::vector<NanodetReferenceMaker> makers;
  return makers;
}

// The number SharedNanodetReferences takes for the requests `make` gives.
inline size_t AddNanodetReferences(NanodetReferenceMaker make) {
  NanodetReferenceMakers().push_back(std::move(make));
  return NanodetReferenceMakers().size() - 1;
}

// The requests registered as `set`, each with the folder its references
// are in; empty when the runtime failed (its status is printed).
inline std::vector<NanodetReference> SharedNanodetReferences(size_t set) {
  struct Run {
    std::vector<std::unique_ptr<TempFolder>> folders;
    std::vector<std::vector<NanodetReference>> sets;
    int rc = -1;
  };
  static const Run run = [] {
    Run r;
    std::vector<NanodetReference> all;
    for (const NanodetReferenceMaker& make : NanodetReferenceMakers()) {
      r.sets.push_back(make());
      for (NanodetReference& request : r.sets.back()) {
        r.folders.push_back(std::make_unique<TempFolder>());
        request.dir = r.folders.back()->path();
        all.push_back(request);
      }
    }
    r.rc = RunNanodetReferences(all);
    return r;
  }();
  if (run.rc != 0 || set >= run.sets.size()) return {};
  return run.sets[set];
}

}  // namespace veyra_models_test
