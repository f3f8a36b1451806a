/*
 * Declares an object that lives through many rounds of sampling, with the range lists and the
 * seconds budget as the state its calls share. GetSampledAreas must come first, since StartArea
 * and UpdateFinishedAera accept only windows it has entered. The static functions work on their
 * arguments alone and need no object. No method takes a lock, so calls on one object must not
 * overlap.
 */
#pragma once

// The front-end state of one flat video: plans the sampling windows within a
// time budget, brackets the front end's run over each window and merges the
// windows' results into the video's record.

#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "application/dynamic_ae/dynamic_ae_impl/dynamic_ae_types.h"
#include "application/dynamic_ae/frontend/dispatcher.h"

namespace vxa {
namespace dynamic_ae {

std::vector<FrameRange> UpdateAreaByTrim(const std::vector<FrameRange>& areas,
                                         const std::vector<FrameRange>& trims);

class DynamicAEVideo {
 public:
  // Three views of one window. area is the planned half-open range, infer_range holds the first
  // and last sampled id, and feed_range the first and last id fed, margins included.
  struct SampledAreas {
    FrameRange area;
    FrameRange infer_range;
    FrameRange feed_range;
  };

  DynamicAEVideo(const VideoInfo& info, const ModuleConfig& module_config, const SampledAreaConfig& config,
                 std::shared_ptr<FrontendImpl> frontend);

  // A return of 0 can come with an empty result.areas, when none of the windows held a sampled id.
  int GetSampledAreas(const std::vector<int>& frame_ids, SampledAreaResult& result);
  int StartArea(int first, int second);
  int Run(int frame_id, const cv::Mat& image);
  int UpdateFinishedAera(int first, int second);
  SaveFrontendInfo GetFrontendSaveInfo() const;
  int GetSingleSampledVideoResult(bool unused, bool& finished, SampledAreaResult& result);

  static void GetNextSamplePositionByAdditionalInfo(float fps, const AdditionalInfo& info,
                                                    std::vector<FrameRange>& pending,
                                                    std::vector<float>& positions, bool& found);
  static void GetNextSamplePositionBySampledScore(const std::vector<FrameRange>& finished,
                                                  const std::vector<int>& frame_ids, float fps, int limit_seconds,
                                                  std::vector<FrameRange>& pending,
                                                  std::vector<float>& positions);
  static int GetSampledSectionInfo(const SampledModuleInfo& info, float occlusion_threshold,
                                   const std::unordered_map<std::string, float>& thresholds,
                                   std::vector<int>& frame_ids);

  // Observers.
  const std::vector<FrameRange>& FinishedAreas() const { return finished_areas_; }
  const std::vector<FrameRange>& PendingAreas() const { return pending_areas_; }
  const std::vector<FrameRange>& OngoingAreas() const { return ongoing_areas_; }
  // The reference follows the object, so closing a window changes the record behind it.
  const SampledModuleInfo& SampledInfo() const { return sampled_info_; }
  const std::vector<int>& SampleIds() const { return sample_ids_; }
  int SampleStep() const { return sample_step_; }
  int MarginBefore() const { return margin_before_; }
  int MarginAfter() const { return margin_after_; }
  float RemainingSeconds() const { return remaining_seconds_; }

 private:
  void PlanAreas(const std::vector<int>& frame_ids);
  void RebuildSampledInfo();

  std::vector<FrameRange> finished_areas_;
  SampledModuleInfo sampled_info_;
  // Results a resumed video brought from its cache.
  SampledModuleInfo cached_info_;
  float remaining_seconds_ = 0.f;
  // A budget at or below this many seconds counts as used up.
  int32_t min_seconds_ = 1;
  float center_ratio_ = 0.5f;
  float window_seconds_ = 8.0f;
  int32_t adjacent_limit_seconds_ = 15;
  // Zero or negative, as it is added to a window's start.
  int32_t margin_before_ = 0;
  int32_t margin_after_ = 0;
  int32_t sample_step_ = 1;
  std::string video_name_;
  bool dynamic_sample_ = true;
  bool single_area_ = false;
  VideoInfo video_info_;
  AdditionalInfo additional_info_;
  std::vector<FrameRange> pending_areas_;
  std::vector<FrameRange> ongoing_areas_;
  std::vector<int> sample_ids_;
  // Filled by GetSampledAreas under the "first_last" key of the fed frames.
  std::unordered_map<std::string, SampledAreas> sampled_areas_;
  // Ordered by first fed frame, which is also the order in which RebuildSampledInfo merges the
  // windows.
  std::map<int32_t, SampledModuleInfo> area_results_;
  // Shared with whoever passed it in. It may be null, in which case StartArea and Run return
  // kAeMissingPart.
  std::shared_ptr<FrontendImpl> frontend_impl_;
};

// Sorts a sorted-merge of areas: touching or overlapping areas become one.
void MergeAreas(std::vector<FrameRange>& areas);

}  // namespace dynamic_ae
}  // namespace vxa
