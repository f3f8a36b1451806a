#pragma once

// Field-by-field conversions between the front-end records and the
// analysis-data messages, in both directions. Each takes its source by const
// reference, fills its destination and returns 0. A reader expects a freshly
// constructed destination; a sub-message missing from a message reads as an
// empty one.

#include <opencv2/core/types.hpp>

#include "application/dynamic_ae/dynamic_ae_impl/dynamic_ae_types.h"
#include "proto_datas.pb.h"

namespace vxa {
namespace dynamic_ae {

int Rect2d2PbMsgRect2d(const cv::Rect2d& rect, PbMsg_Rect2d& msg);
int PbMsgRect2d2Rect2d(const PbMsg_Rect2d& msg, cv::Rect2d& rect);

int DetResult2PbMsgDetResult(const DetResult& det, PbMsg_DetResult& msg);
int PbMsgDetResult2DetResult(const PbMsg_DetResult& msg, DetResult& det);

int SampledMergedDetItem2PbMsgSampledMergedDetItem(const SampledMergedDetItem& item, PbMsg_SampledMergedDetItem& msg);
int PbMsgSampledMergedDetItem2SampledMergedDetItem(const PbMsg_SampledMergedDetItem& msg, SampledMergedDetItem& item);

int SampledSceneryDetItem2PbMsgSampledSceneryDetItem(const SampledSceneryDetItem& item,
                                                     PbMsg_SampledSceneryDetItem& msg);
int PbMsgSampledSceneryDetItem2SampledSceneryDetItem(const PbMsg_SampledSceneryDetItem& msg,
                                                     SampledSceneryDetItem& item);

int SampledModuleItem2PbMsgSampledModuleItem(const SampledModuleItem& item, PbMsg_SampledModuleItem& msg);
int PbMsgSampledModuleItem2SampledModuleItem(const PbMsg_SampledModuleItem& msg, SampledModuleItem& item);

int SampledDedupFeat2PbMsgSampledDedupFeat(const SampledDedupFeat& feat, PbMsg_SampledDedupFeat& msg);
int PbMsgSampledDedupFeat2SampledDedupFeat(const PbMsg_SampledDedupFeat& msg, SampledDedupFeat& feat);

int SampledSceneItem2PbMsgSampledSceneItem(const SampledSceneItem& item, PbMsg_SampledSceneItem& msg);
int PbMsgSampledSceneItem2SampledSceneItem(const PbMsg_SampledSceneItem& msg, SampledSceneItem& item);

// Only the description members travel; a capture mode outside 1..11 is
// carried as kNone both ways, and the reader leaves the other members alone.
int VideoInfo2PbMsgVideoInfo(const VideoInfo& info, PbMsg_VideoInfo& msg);
int PbMsgVideoInfo2VideoInfo(const PbMsg_VideoInfo& msg, VideoInfo& info);

int SampledModuleInfo2PbMsgSampledModuleInfo(const SampledModuleInfo& info, PbMsg_SampledModuleInfo& msg);
int PbMsgSampledModuleInfo2SampledModuleInfo(const PbMsg_SampledModuleInfo& msg, SampledModuleInfo& info);

// Frame ranges travel as flat lists, first then second; a trailing odd value
// makes no range.
int PlaneFrontResult2PbMsgPlaneFrontResult(const PlaneFrontResult& result, PbMsg_PlaneFrontResult& msg);
int PbMsgPlaneFrontResult2PlaneFrontResult(const PbMsg_PlaneFrontResult& msg, PlaneFrontResult& result);

int SpecialFrontResult2PbMsgSpecialFrontResult(const SpecialFrontResult& result, PbMsg_SpecialFrontResult& msg);
int PbMsgSpecialFrontResult2SpecialFrontResult(const PbMsg_SpecialFrontResult& msg, SpecialFrontResult& result);

// The map key is not written: a track comes back under the section id it
// carries, and of two tracks with one id the first is kept.
int PanoFrontResult2PbMsgPanoFrontResult(const PanoFrontResult& result, PbMsg_PanoFrontResult& msg);
int PbMsgPanoFrontResult2PanoFrontResult(const PbMsg_PanoFrontResult& msg, PanoFrontResult& result);

int SaveFrontendInfo2PbMsgSaveFrontendInfo(const SaveFrontendInfo& info, PbMsg_SaveFrontendInfo& msg);
int PbMsgSaveFrontendInfo2SaveFrontendInfo(const PbMsg_SaveFrontendInfo& msg, SaveFrontendInfo& info);

}  // namespace dynamic_ae
}  // namespace vxa
