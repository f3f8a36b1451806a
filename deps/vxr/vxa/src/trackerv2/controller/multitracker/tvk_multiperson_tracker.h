#pragma once

#include <memory>
#include <opencv2/core/types.hpp>
#include <string>
#include <vector>

#include "trackerv2/controller/multitracker/tvk_multiplane_tracker.h"

namespace vxa {

class HeadTrackSequence;
class TvkLeadMultiPersonTracker;
class TvkNoLeadMultiPersonTracker;

namespace mot_frame {
struct MOTFrameCfg;
}  // namespace mot_frame
namespace mmdet {
class MMDetectionConfig;
}  // namespace mmdet

// The multi-person tracker of the registry. From one configuration it opens
// the head, light head and person detectors and the re-identification
// model on one shared runtime, builds the person and head multi-object
// trackers, and hands those, the smoothing filter, the target-id set and
// the head records to the two trackers it owns: the no-lead tracker, which
// frames everyone in view, and the lead tracker, which frames a group
// around a chosen person. Init, Update and the detection accessors go to
// one of them; after each Init and Update the facade keeps that tracker's
// target position and tracked boxes and the collective box of the targets'
// heads.
//
// The no-lead tracker serves until a caller asks for the lead mode; the
// mode asked for takes effect at the next Init, so that Update never goes
// to a tracker that was not started. Both trackers work on the same shared
// objects, so switching keeps the person tracks, the target ids and the
// head records.
class TvkMultiPersonTracker : public TvkMultiPlaneTracker {
 public:
  // SetParameterFromObject: the record is not this family's (its class,
  // whatever id it answers); the record names an engine or a
  // re-identification task outside the library's tables. Nothing changes
  // and no model is opened.
  static constexpr int kWrongConfigClass = 295;
  static constexpr int kInvalidConfig = 296;
  // Landmarks 0 to 6 (nose, eyes, ears, shoulders) make the heads of the
  // person step.
  static constexpr int kLandmarksUsed = 7;

  TvkMultiPersonTracker();
  ~TvkMultiPersonTracker() override;

  // Opens the models and builds the shared objects, then hands them to both
  // trackers: 0, kWrongConfigClass, kInvalidConfig, or the code of the
  // shared runtime, of the first model that did not open, or of the person
  // tracker's set-up. A later failure leaves the models opened so far here,
  // and the trackers with what they held before.
  int SetParameterFromObject(const TrackerConfig& config) override;
  // Starts the tracker of the mode asked for. In the lead mode `box` is the
  // lead's head; when no person track holds it yet, the person tracker
  // first sees this frame once and the head is looked for again. A refused
  // Init (1) of the other mode's tracker leaves the running one serving.
  int Init(const cv::Mat& img, long long timestamp, const cv::Rect_<double>& box, std::string label) override;
  int Update(const cv::Mat& img, long long timestamp, const cv::Rect_<double>& box) override;
  // The serving tracker's target position after the last Init or Update.
  cv::Rect_<double> GetTargetPosition() override;
  bool GetPersonDetection(const cv::Mat& img, std::vector<ObjectDetection>& out, bool detect) override;
  bool GetHeadDetection(const cv::Mat& img, std::vector<ObjectDetection>& out, bool detect) override;

  // The tracker the next Init starts: the lead tracker when true.
  void SetLeadMode(bool lead) { requested_lead_mode_ = lead; }
  // Whether the lead tracker serves the calls.
  bool LeadMode() const { return lead_mode_; }

  // The union of the targets' head boxes when it is at least one pixel wide
  // and high, otherwise the whole frame of `frame` (about its integer
  // middle).
  void UpdateCollectiveBox(const cv::Size& frame);
  // The head boxes of the tracked-box entries that are targets, in order.
  std::vector<cv::Rect2d> GetRangeValidBox() const;

  // Gives both trackers the facade's configuration, detectors, multi-object
  // trackers, smoothing filter, target-id set and head records.
  void ShareWithTrackers();

  // The head tracker's hook: a head track fed a detection made from pose
  // landmarks keeps the measured box of its previous frame (with a positive
  // width and height), so such a head keeps its track alive without moving
  // it.
  static void KeepMeasuredBoxOnVirtual(HeadTrackSequence* track);
  // The frame tracker settings of the person multi-object tracker.
  static mot_frame::MOTFrameCfg PersonMotConfig();
  // The landmarks the person detector of `config` gives each person.
  static int PersonLandmarks(const mmdet::MMDetectionConfig& config);

  std::shared_ptr<TvkNoLeadMultiPersonTracker> no_lead_tracker_;
  std::shared_ptr<TvkLeadMultiPersonTracker> lead_tracker_;
  cv::Rect2d collective_box_;

 private:
  PlaneTracker& Serving();
  // Keeps the serving tracker's output and the collective box.
  void TakeResults(const cv::Mat& img);

  bool lead_mode_ = false;
  bool requested_lead_mode_ = false;
};

}  // namespace vxa
