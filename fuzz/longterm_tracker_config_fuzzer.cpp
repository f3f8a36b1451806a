// The long-term trackers' configuration file, which the trackers read from
// disk: the input is the file's bytes, handed to SetParameter of the base
// and of the CF and face trackers with a model folder that holds a link to
// a folder outside it. Besides not crashing, an accepted file keeps the tracker's
// promises: model paths that begin with the model folder as it was given
// (engine numbers are any integer: the
// models refuse the ones they do not know), a
// face recovery time of at least 1 (the face tracker divides by it), a
// finite threshold, and parameters reach the algorithm only from a wholly
// accepted file. The re-identification task is kept as written: the
// recovery refuses one it does not know when it starts.

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "fuzz_support.h"
#include "trackerv2/algorithm_param.h"
#include "trackerv2/controller/longtermtracker/longterm_cf_tracker.h"
#include "trackerv2/controller/longtermtracker/longterm_face_tracker.h"
#include "trackerv2/controller/longtermtracker/longterm_tracker.h"
#include "trackerv2/tracker_algorithm.h"

namespace {

void LtConfigFault(const char* what, const std::string& detail) {
  std::fprintf(stderr, "longterm_tracker_config: %s: %s\n", what, detail.c_str());
  std::abort();
}

class LtFuzzAlgorithm : public vxa::TrackerAlgorithm {
 public:
  int Init(const cv::Mat&, const cv::Rect_<double>&) override { return 0; }
  int Update(const cv::Mat&, const cv::Rect_<double>& box, cv::Rect_<double>& result, float& score) override {
    result = box;
    score = 1.0f;
    return 0;
  }
  int ReadParam(const vxt::AlgorithmParam& p) override {
    param = p;
    ++reads;
    return 0;
  }
  vxt::AlgorithmParam param;
  int reads = 0;
};

template <typename Base>
class LtFuzzTracker : public Base {
 public:
  using Base::Base;
  using Base::detector_model_;
  using Base::recovery_param_;
  using Base::valid_conf_;
  void Check(const std::string& root) const {
    const auto inside = [&](const std::string& path) {
      if (path.compare(0, root.size(), root) != 0) LtConfigFault("a model path without the folder", path);
    };
    inside(detector_model_);
    inside(recovery_param_.roi_reid);
    if (!std::isfinite(recovery_param_.valid_recover_thr) || !std::isfinite(valid_conf_)) {
      LtConfigFault("a threshold of no number", "");
    }
  }
};

// The face tracker keeps each value as it reads it, in the file's order,
// and stops at the first it refuses; it then tries to open its models,
// which the folder does not hold. A model name is never empty once read, so
// an empty one means nothing from it on was read.
void LtCheckFaceTracker(const std::string& path, const std::string& models, const std::string& root) {
  vxa::LongTermFaceTracker face(nullptr);
  face.SetParameter(path, models + "/");
  const bool unread[] = {face.detector_model().empty(), face.feat_model().empty(), face.landmark_model().empty()};
  const bool later_read = face.detector_engine() != 0 || face.max_lost_recover_ms() != 3000 ||
                          face.detect_interval() != 10 || face.occlusion_check();
  for (size_t i = 0; i < 3; ++i) {
    const bool after_read = (i + 1 < 3 && !unread[i + 1]) || later_read;
    if (unread[i] && after_read) LtConfigFault("a face setting was kept after a refused model", "");
  }
  for (const std::string* p : {&face.detector_model(), &face.feat_model(), &face.landmark_model()}) {
    if (p->empty()) continue;
    if (p->compare(0, root.size(), root) != 0) LtConfigFault("a face model without the folder", *p);
  }
}

const std::string& LtModelFolder() { return veyra_fuzz::ModelFolderWithLinks(); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  veyra_fuzz::QuietLog();
  const std::string& models = LtModelFolder();
  const std::string path = veyra_fuzz::PrivateDir() + "/longterm.json";
  veyra_fuzz::WriteInputFile(path, data, size);
  auto algorithm = std::make_shared<LtFuzzAlgorithm>();
  // Model names follow the folder, given with its separator.
  const std::string root = models + "/";
  // The CF tracker reads its own sections of the same kind of file and
  // never hands the algorithm anything.
  {
    auto cf_algorithm = std::make_shared<LtFuzzAlgorithm>();
    LtFuzzTracker<vxa::LongTermCFTracker> cf(cf_algorithm);
    if (cf.SetParameter(path, models + "/") == 0) cf.Check(root);
    if (cf_algorithm->reads != 0) LtConfigFault("the CF tracker handed the algorithm parameters", "");
  }
  LtCheckFaceTracker(path, models, root);
  LtFuzzTracker<vxa::LongTermTracker> tracker(algorithm);
  const int rc = tracker.SetParameter(path, models + "/");
  if (rc != 0) {
    if (algorithm->reads != 0) LtConfigFault("a refused file reached the algorithm", std::to_string(rc));
    return 0;
  }
  if (algorithm->reads != 1) LtConfigFault("an accepted file did not reach the algorithm", "");
  tracker.Check(root);
  for (const std::string* p : {&algorithm->param.siamrpn_template, &algorithm->param.fairsot,
                               &algorithm->param.siammask_head, &algorithm->param.siamrpn_head_onnx}) {
    if (p->empty()) continue;
    if (p->compare(0, root.size(), root) != 0) LtConfigFault("an algorithm model without the folder", *p);
  }
  for (const std::string* e :
       {&algorithm->param.siamrpn_model_engine, &algorithm->param.siammask_model_engine, &algorithm->param.fairsot_model_engine}) {
    if (*e != "coreml" && *e != "mnn" && *e != "tensorrt") LtConfigFault("an engine name outside the table", *e);
  }
  return 0;
}
