/*
 * Turns the detections of one frame into five results and spreads the sampled results over all
 * frames of a video. The sampled RunModule wraps its image in a one-frame task, calls the
 * frame-task variant and appends the record to parallel lists, from which GetFullModuleInfo builds
 * the per-frame series. last_adults_ and last_face_res_ carry over between frames and change only
 * after a successful detection, so frames have to arrive in order, with Reset between unrelated
 * sequences. The free functions keep no state of their own.
 */
#include "application/dynamic_ae/modules/merged_det.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "application/autoeditor_v3.5/cvflow/frontend/utils/frame_scores.h"
#include "application/autoeditor_v3.5/cvflow/frontend/utils/score_utils.h"
#include "application/dynamic_ae/dynamic_ae_impl/full_module_info.h"
#include "application/dynamic_ae/utils/module_util.h"
#include "application/dynamic_ae/modules/yolov8_settings.h"
#include "detector/yolov8_detector/camera/detector_config.h"
#include "detector/yolov8_detector/camera/yolov8_detector_context.h"
#include "util/vxa_log.h"

namespace vxa {
namespace dynamic_ae {

namespace {

// Intersection over union. Boxes that only touch or lie apart give 0; two boxes without any area
// give 0/0, a NaN, which fails every "greater than" test and so counts as no overlap. Two 10 by 10
// boxes shifted by 5 in x share 50 of 150, about 0.33.
double Iou(const cv::Rect2d& a, const cv::Rect2d& b) {
  const double w = std::min(a.x + a.width, b.x + b.width) - std::max(a.x, b.x);
  const double h = std::min(a.y + a.height, b.y + b.height) - std::max(a.y, b.y);
  const double inter = (w > 0 && h > 0) ? w * h : 0.0;
  return inter / (a.area() + b.area() - inter);
}

constexpr size_t kMergedDetModelItem = 0;

// Both series of a detection item from its sampled scores, the samples
// median-smoothed over `seconds` before they are spread over the frames.
void GetDetScore(FullDetItem& out, const std::vector<int>& frame_ids, const std::vector<float>& scores,
                 int frame_count, float seconds, float rate, bool remove_isolated) {
  std::vector<float> s = scores;
  if (remove_isolated) s = RemoveIsolatedTens(s);
  out.ori_score = LinearInterp<float>(0, frame_count, frame_ids, s);
  out.pps_score = LinearInterp<float>(0, frame_count, frame_ids, MedianSmooth(s, seconds, rate));
}

// Keeps confidences and boxes at matching indices; the labels, the score and the valid flag are
// not carried over.
DetResult ToDetResult(const cvflow::AutoEditorDetResult& r) {
  DetResult out;
  for (const auto& d : r.dets) {
    out.confs.push_back(d.conf);
    out.bbox.push_back(d.bbox);
  }
  return out;
}

// Zero counts as well, with a tolerance of 1e-6 on either side; clearly negative values and NaN do
// not.
bool ConfidenceCounts(float c) { return c > 0.f || std::fabs(c) < 1e-6f; }

// Appends without clearing, so a caller can collect several lists in one result and has to start
// with an empty one.
void ListDetections(const std::vector<ObjectDetection>& dets, DetResult& res) {
  for (const auto& d : dets) {
    res.confs.push_back(d.score);
    res.bbox.push_back(d.box);
  }
}

}  // namespace

// The middle is rounded down to whole pixels. For 1920 by 1080 and a ratio of 0.6 the centre may
// lie 576 pixels from x = 960 and 324 from y = 540, so x from 384 to 1536 and y from 216 to 864
// pass.
bool IsFaceCenterInImageCenter(cv::Rect2d box, int width, int height, float ratio) {
  const float cx = static_cast<float>(box.x + 0.5 * box.width);
  const float cy = static_cast<float>(box.y + 0.5 * box.height);
  const float mx = static_cast<float>(width / 2);
  const float my = static_cast<float>(height / 2);
  const float ex = ratio * static_cast<float>(width) * 0.5f;
  const float ey = ratio * static_cast<float>(height) * 0.5f;
  return mx - ex <= cx && cx <= mx + ex && my - ey <= cy && cy <= my + ey;
}

void GetFaceDistortionResult(const cv::Size& size, const std::vector<ObjectDetection>& faces,
                             cvflow::AutoEditorDetResult& out) {
  out.valid = true;
  out.dets.clear();
  cv::Rect2d largest;  // empty until a face with an area is met
  double largest_area = 0.0;
  for (const auto& f : faces) {
    if (f.label != "face") continue;
    out.dets.emplace_back(f.label, f.score, f.box);
    const double area = f.box.width * f.box.height;
    if (area > largest_area) {
      largest = f.box;
      largest_area = area;
    }
  }
  // The centred face gets the higher limit. In a 1920 by 1080 frame a face with a long side of 420
  // covers 176400 of 2073600 pixels, about 8.5 %: centred it scores 10, off the centre 0. Without
  // any face the box stays empty, the share is 0 and the score is 10.
  const float limit = IsFaceCenterInImageCenter(largest, size.width, size.height, 0.6f) ? 9.0f : 7.0f;
  const double side = std::max(largest.width, largest.height);
  const double share = side * side / static_cast<double>(size.width * size.height) * 100.0;
  out.score = static_cast<double>(limit) > share ? 10.0f : 0.0f;
}

// Adults and children are listed in that order, also those that do not count. One box from either
// list that passes both the confidence and the box test is enough for a score of 1; two empty
// lists give 0.
void GetPcdScoreAndBox(const cv::Size& size, const std::vector<ObjectDetection>& adults,
                       const std::vector<ObjectDetection>& children, float& score, DetResult& res) {
  int count = 0;
  for (const auto* list : {&adults, &children}) {
    ListDetections(*list, res);
    for (const auto& d : *list) count += ConfidenceCounts(d.score) && IsBoxAvailable(d.box, size, 0.06f);
  }
  score = count > 0 ? 1.0f : 0.0f;
}

void GetBabyScoreAndBox(const cv::Size& size, const std::vector<ObjectDetection>& dets, float& score,
                        DetResult& res) {
  ListDetections(dets, res);
  int count = 0;
  for (const auto& d : dets) count += ConfidenceCounts(d.score) && IsBoxAvailable(d.box, size, 0.06f);
  score = count > 0 ? 1.0f : 0.0f;
}

// Unlike the people and baby scores, this one ignores the confidence and relies on the box test
// alone.
void GetAnimalScoreAndBox(const cv::Size& size, const std::vector<ObjectDetection>& dets, float& score,
                          DetResult& res) {
  ListDetections(dets, res);
  int count = 0;
  for (const auto& d : dets) count += IsBoxAvailable(d.box, size, 0.06f);
  score = count > 0 ? 1.0f : 0.0f;
}

// A face has to pass the border test as well as the box test; its confidence is listed but not
// checked.
void GetFaceScoreAndBox(const cv::Size& size, const std::vector<ObjectDetection>& dets, float& score,
                        DetResult& res) {
  ListDetections(dets, res);
  int count = 0;
  for (const auto& d : dets) count += IsBoxAvailable(d.box, size, 0.06f) && FilterBorder(d.box, size, 0.05f);
  score = count > 0 ? 1.0f : 0.0f;
}

void UpdateChildren2AdultsOverFrames2(float iou_threshold, std::vector<ObjectDetection>& adults,
                                      std::vector<ObjectDetection>& new_adults,
                                      std::vector<ObjectDetection>& children) {
  size_t i = 0;
  while (i < children.size()) {
    bool moved = false;
    for (const auto& adult : adults) {
      if (Iou(children[i].box, adult.box) > static_cast<double>(iou_threshold)) {
        // The label and class are copied before the push_back, because the two adult lists may be
        // the same vector and growing it can invalidate `adult`. The break below leaves the loop
        // for the same reason.
        children[i].label = adult.label;
        children[i].class_id = adult.class_id;
        new_adults.push_back(children[i]);
        children.erase(children.begin() + static_cast<std::ptrdiff_t>(i));
        moved = true;
        break;
      }
    }
    // After an erase the next child has already slid into position i, so the index advances only
    // when nothing was removed.
    if (!moved) ++i;
    if (&adults != &new_adults) adults = new_adults;
  }
}

MergedDetect::MergedDetect() = default;

MergedDetect::~MergedDetect() {
  last_adults_.clear();
  last_face_res_.dets.clear();
  det_config_.reset();
  detector_.reset();
}

// The engine of the model item picks the task and the version string as a pair; engines other than
// the two tested keep the initial pair.
int MergedDetect::InitModule(std::vector<MNNParams*>& params, const ModelInfo& info) {
  const ModelInfoItem& item = info.items[kMergedDetModelItem];
  camera::Yolov8DetectionTask task = static_cast<camera::Yolov8DetectionTask>(8);
  std::string version = "58f76a62";
  if (item.engine == 0) {
    task = static_cast<camera::Yolov8DetectionTask>(5);
    version = "934f8fcd";
  } else if (static_cast<int>(item.engine) == 4) {
    task = static_cast<camera::Yolov8DetectionTask>(6);
    version = "6bbb1b3d";
  }
  det_config_ = std::make_shared<camera::Yolov8DetectionConfig>(task, version);
  CopyRunSettings(item, *det_config_);
  // Every candidate comes back; the class selection applies its own limits.
  det_config_->score_threshold = 0.f;
  // The caller's list gets a pointer into the object held by det_config_, valid only as long as
  // that object lives.
  if (item.engine == kAIEngineMNN) params.push_back(&det_config_->mnn_params);
  detector_ = std::make_unique<camera::Yolov8DetectorContext>(item.model_path, *det_config_, item.engine);
  if (!detector_) {
    VXA_LOGE("DynamicAE: create merge detector fail");
    return 702;
  }
  return detector_->IsOpen();
}

int MergedDetect::RunModule(const FrontendInputInfo& input) {
  SampledModuleInfo scratch;
  return RunModule(input, scratch);
}

int MergedDetect::RunModule(const FrontendInputInfo& input, SampledModuleInfo& info) {
  std::vector<FrameItem> frames(1);
  frames[0].frame_id = input.frame_id;
  frames[0].image = input.image;
  cvflow::AutoEditorFrontendResult record;
  const int code = RunModule(input.frame_id, frames, record);
  // Leaving before the first push_back keeps all lists of the item equally long, so that index i
  // means the same sample in each of them.
  if (code != 0) return code;
  SampledMergedDetItem& m = info.merged_det;
  m.frame_ids.push_back(input.frame_id);
  m.animal_scores.push_back(record.animal.score);
  m.animal_res.push_back(ToDetResult(record.animal));
  m.baby_scores.push_back(record.baby.score);
  m.baby_res.push_back(ToDetResult(record.baby));
  m.pcd_scores.push_back(record.pcd.score);
  m.pcd_res.push_back(ToDetResult(record.pcd));
  m.face_scores.push_back(record.face.score);
  m.face_res.push_back(ToDetResult(record.face));
  m.face_distort_scores.push_back(record.face_distort.score);
  m.face_distort_res.push_back(ToDetResult(record.face_distort));
  return 0;
}

// Takes exactly one frame (700 otherwise) and returns 702 when there is no detector. On any error
// the record and the state kept for the next frame stay untouched.
int MergedDetect::RunModule(int frame_id, const std::vector<FrameItem>& frames,
                            cvflow::AutoEditorFrontendResult& record) {
  if (frames.size() != 1) {
    VXA_LOGE("DynamicAE: frames size is not 1");
    return 700;
  }
  const cv::Size size(frames[0].image.cols, frames[0].image.rows);
  const auto start = std::chrono::steady_clock::now();
  std::vector<ObjectDetection> detections;
  const int code = detector_ ? detector_->Detect(frames[0].image, detections, false) : 702;
  if (code != 0) {
    VXA_LOGE("Detect failed, error_code: %d", code);
    return code;
  }
  const auto detected = std::chrono::steady_clock::now();
  std::vector<ObjectDetection> selected;
  cvflow::SelectObjects(0.6f, detections, selected);
  std::vector<int32_t> keep;
  cvflow::CustomNms(selected, 0.5f, 0.6f, keep);
  VXA_LOGD("merged det infer and custom nms time: %.3f ms",
           std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start).count() /
               1000.0);
  std::vector<ObjectDetection> adults, children, faces, animals;
  // `keep` holds indices into `selected`, not into `detections`; the ones out of range are
  // skipped. Class ids other than 0 to 3 are dropped.
  for (int32_t k : keep) {
    if (k < 0 || static_cast<size_t>(k) >= selected.size()) continue;
    const ObjectDetection& d = selected[static_cast<size_t>(k)];
    switch (d.class_id) {
      case 0: adults.push_back(d); break;
      case 1: children.push_back(d); break;
      case 2: faces.push_back(d); break;
      case 3: animals.push_back(d); break;
      default: break;
    }
  }
  for (auto* list : {&adults, &children, &faces, &animals}) cvflow::SortAndClipDetectObjects(*list);

  cvflow::AutoEditorDetResult animal, pcd, baby, face, face_distortion;
  cvflow::GetAnimalResult(size, animals, animal);
  // People are scored before the children are compared with the previous adults, so this result
  // uses the children as detected, while the baby result below sees the list after that step.
  cvflow::GetPcdResult(size, adults, children, pcd);
  cvflow::UpdateChildrenToAdult(last_adults_, children);
  cvflow::GetBabyResult(size, children, baby);
  cvflow::GetFaceResult(size, faces, face);
  GetFaceDistortionResult(size, faces, face_distortion);
  // Replaced only now, since UpdateChildrenToAdult above needs the adults of the previous frame.
  // The face fields are copied here too, before `face` is moved into the record.
  last_adults_ = adults;
  last_face_res_.score = face.score;
  last_face_res_.dets = face.dets;
  last_face_res_.valid = face.valid;

  for (auto* r : {&animal, &baby, &pcd, &face, &face_distortion}) r->frame_id = frame_id;
  record.animal = std::move(animal);
  record.baby = std::move(baby);
  record.pcd = std::move(pcd);
  record.face = std::move(face);
  record.face_distort = std::move(face_distortion);
  ++run_count;
  // Adds the detector call alone; selection, suppression and scoring are left out, whereas the
  // logged time includes the first two.
  run_ms += std::chrono::duration_cast<std::chrono::microseconds>(detected - start).count() / 1000.0;
  return 0;
}

int MergedDetect::GetFullModuleInfo(const SampledModuleInfo& info, FullModuleInfo& full) {
  // Samples per second, with the interval held at 1 or more to avoid a division by zero. At 5
  // frames per second and an interval of 2 this is 2.5, and the distortion window below becomes
  // int(7.5) = 7 samples.
  const float rate = sample_fps / static_cast<float>(std::max(1, module_config_.merge_det_interval));
  const int n = info.video_info.frame_count;
  const SampledMergedDetItem& m = info.merged_det;
  const std::vector<int>& ids = m.frame_ids;

  GetDetScore(full.animal, ids, m.animal_scores, n, 2.0f, rate, false);
  GetDetScore(full.baby, ids, m.baby_scores, n, 2.0f, rate, true);
  GetDetScore(full.face, ids, m.face_scores, n, 1.0f, rate, false);
  full.face_distortion.ori_score = LinearInterp<float>(0, n, ids, m.face_distort_scores);
  full.face_distortion.pps_score =
      LinearInterp<float>(0, n, ids, MinSmooth(m.face_distort_scores, static_cast<int>(rate * 3.0f)));
  // People scores are spread without smoothing, and their original series is all zeros of the same
  // length.
  full.pcd.pps_score = LinearInterp<float>(0, n, ids, m.pcd_scores);
  full.pcd.ori_score.assign(full.pcd.pps_score.size(), 0.f);
  // Face distortion is not in this list, so its borders stay as interpolated.
  for (FullDetItem* item : {&full.animal, &full.baby, &full.face, &full.pcd}) {
    HandleBorder(item->ori_score, item->pps_score, ids, n);
  }
  const std::pair<FullDetItem*, const std::vector<DetResult>*> lists[] = {
      {&full.animal, &m.animal_res}, {&full.baby, &m.baby_res}, {&full.face, &m.face_res},
      {&full.face_distortion, &m.face_distort_res}, {&full.pcd, &m.pcd_res}};
  for (const auto& entry : lists) {
    // Each item gets its own copy of the ids, because the filter works on ids and results together
    // and separately for each item.
    entry.first->frame_ids = ids;
    entry.first->det_res = *entry.second;
    FilterEmptyDetResult(entry.first->frame_ids, entry.first->det_res);
  }
  return 0;
}

// Drops what was remembered of the last frame, so that children of a new sequence are not compared
// with adults of the old one. The detector and the run counters stay.
void MergedDetect::Reset() {
  last_face_res_.dets.clear();
  last_adults_.clear();
}

}  // namespace dynamic_ae
}  // namespace vxa
