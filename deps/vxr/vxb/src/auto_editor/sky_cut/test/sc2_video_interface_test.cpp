// A program that links libcamfx alone drives the cloud mix editor's
// interface: the object is built without failing or throwing whatever
// models exist, every start resets the two front ends and gives them the
// video's whole range, the IMU data and bottom points handed over are kept
// until replaced, a finish forgets only the video's description, and the
// per-frame entry points change nothing.

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "sky_cut/cloud_mix_editor/sc2_video_interface.h"
#include "sky_cut/cloud_mix_editor/sc2_video_interface_impl.h"

namespace vxb {
namespace sky_cut_v2 {

// Reads the interface's state.
struct SC2VideoInterfaceTestPeer {
  // The interface befriends a struct of this name in the enclosing namespace, so the peer has to
  // stay outside the unnamed namespace below; inside it, it would be a different type without
  // access to the private members.
  static bool Started(const SC2VideoInterface& v) { return v.video_started_; }
  static bool ImuSet(const SC2VideoInterface& v) { return v.imu_data_set_; }
  static bool BottomSet(const SC2VideoInterface& v) { return v.bottom_point_set_; }
  // Returns a mutable reference, which lets a test dirty the result slots before a start. It is
  // valid only as long as the interface object lives.
  static SC2VideoInterface::SC2VideoInterfaceImpl& Impl(SC2VideoInterface& v) { return *v.impl_; }
};

namespace {

using Peer = SC2VideoInterfaceTestPeer;
using Imu = SC2VideoInterface::SC2ImuForWordDirectionItem;
using Bottom = SC2VideoInterface::SC2BottomPointItem;

size_t Sc2Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  // The search resumes one character after each hit, so overlapping matches count too: "aa" is
  // found twice in "aaa".
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// The rate and size are fixed and nonzero, so a later check for zeros can tell a forgotten
// description from one that was stored.
SC2VideoInterface::SC2VideoInfo Sc2Video(int frames, const std::string& name) {
  SC2VideoInterface::SC2VideoInfo info;
  info.fps = 29.97f;
  info.height = 1080;
  info.width = 1920;
  info.frame_count = frames;
  info.video_name = name;
  return info;
}

// Each pair gives a timestamp and one value v, expanded to the direction (v, -v, 0.5). For example
// {0.01, -0.5} becomes timestamp 0.01 with direction (-0.5, 0.5, 0.5).
Imu Sc2ImuOf(std::vector<std::pair<double, float>> samples) {
  Imu item;
  for (const auto& s : samples) item.imu_forward_direction_data.push_back({s.first, s.second, -s.second, 0.5f});
  return item;
}

// Each pair gives a frame index and x, with y set to twice x so that swapped coordinates would
// show: {45, 20} becomes (20, 40). If a frame is repeated, the last point wins.
Bottom Sc2BottomOf(std::vector<std::pair<int, float>> points) {
  Bottom item;
  for (const auto& p : points) item.bottom_points[p.first] = {p.second, 2.0f * p.second};
  return item;
}

void Sc2ExpectImu(const SC2VideoInterface::SC2VideoInterfaceImpl& impl, const Imu& want) {
  // The sizes must match before the loop indexes both vectors. A failed ASSERT leaves only this
  // helper, so the calling test carries on.
  ASSERT_EQ(impl.imu_forward_direction_data_.size(), want.imu_forward_direction_data.size());
  for (size_t i = 0; i < want.imu_forward_direction_data.size(); ++i) {
    EXPECT_EQ(impl.imu_forward_direction_data_[i].timestamp, want.imu_forward_direction_data[i].timestamp);
    EXPECT_EQ(impl.imu_forward_direction_data_[i].y, want.imu_forward_direction_data[i].y);
    EXPECT_EQ(impl.imu_forward_direction_data_[i].z, want.imu_forward_direction_data[i].z);
  }
}

void Sc2ExpectBottom(const SC2VideoInterface::SC2VideoInterfaceImpl& impl, const Bottom& want) {
  ASSERT_EQ(impl.bottom_points_.size(), want.bottom_points.size());
  for (const auto& [frame, point] : want.bottom_points) {
    // Checked before at(), which would throw for a missing frame and hide which index was absent;
    // the index is printed on failure.
    ASSERT_EQ(impl.bottom_points_.count(frame), 1u) << frame;
    EXPECT_EQ(impl.bottom_points_.at(frame).x, point.x);
    EXPECT_EQ(impl.bottom_points_.at(frame).y, point.y);
  }
}

// These are the default values of the description, so the check fits both an object that was never
// started and one that was finished.
void Sc2ExpectNoVideo(const SC2VideoInterface::SC2VideoInterfaceImpl& impl) {
  EXPECT_EQ(impl.video_info_.fps, 0.0f);
  EXPECT_EQ(impl.video_info_.height, 0);
  EXPECT_EQ(impl.video_info_.width, 0);
  EXPECT_EQ(impl.video_info_.frame_count, 0);
  EXPECT_TRUE(impl.video_info_.video_name.empty());
}

TEST(CloudMixInterface, BuildsItsFrontEndWithoutModelsAndWithoutFailing) {
  // Capturing has to begin before construction, because the lines to be inspected are written
  // while the front end is being built.
  testing::internal::CaptureStderr();
  // Declared outside the assertion so that the object outlives the assertion's own block and can
  // be examined afterwards.
  std::unique_ptr<SC2VideoInterface> video;
  ASSERT_NO_THROW(video = std::make_unique<SC2VideoInterface>("{\"anything\": 1}"));
  const std::string log = testing::internal::GetCapturedStderr();

  // Each front end says it cannot analyse; none of the interface's own
  // failure lines is written, for every check passed.
  EXPECT_EQ(Sc2Count(log, "FrontendImpl(const ModelInfo &model_info) is not supported"), 2u) << log;
  // The first text appears in the messages for both front ends, the second in the camera holder's
  // and the third in the one GetFrontEnd writes, so three searches cover all four failure lines.
  for (const char* line : {"open failed", "InitModule failed", "init frontend failed"}) {
    EXPECT_EQ(log.find(line), std::string::npos) << line << "\n" << log;
  }
  auto& impl = Peer::Impl(*video);
  EXPECT_EQ(impl.config_, "{\"anything\": 1}");
  // Has to hold before the next line binds a reference through the pointer.
  ASSERT_NE(impl.front_end_, nullptr);
  const SC2FrontEnd& front = *impl.front_end_;
  EXPECT_EQ(front.error_code_, 0);
  EXPECT_EQ(front.dynamic_ae_frontend_t0_.IsOpen(), 0);
  EXPECT_EQ(front.dynamic_ae_frontend_t0back_.IsOpen(), 0);
  EXPECT_EQ(impl.front_end_->dynamic_ae_frontend_t0_.GetDispatcher(), nullptr) << "no worker may start";
  // The module got an empty item; its pipeline is there and not loaded.
  EXPECT_TRUE(front.camera_holder_.model_item.model_path.empty());
  ASSERT_NE(front.camera_holder_.pipeline, nullptr);
  // Construction leaves the three result slots null; they are first allocated by a start.
  EXPECT_EQ(front.sampled_info_t0_, nullptr);
  EXPECT_EQ(front.sampled_info_t0back_, nullptr);
  EXPECT_EQ(front.frontend_result_, nullptr);
  EXPECT_FALSE(Peer::Started(*video));
  EXPECT_FALSE(Peer::ImuSet(*video));
  EXPECT_FALSE(Peer::BottomSet(*video));
  Sc2ExpectNoVideo(impl);
  EXPECT_TRUE(impl.imu_forward_direction_data_.empty());
  EXPECT_TRUE(impl.bottom_points_.empty());
}

TEST(CloudMixInterface, EveryStartResetsTheFrontEndAndSetsTheVideoRange) {
  testing::internal::CaptureStderr();
  SC2VideoInterface video("");
  // Ends the capture and drops the text, since this test does not judge the construction log and
  // googletest allows only one stderr capture at a time.
  testing::internal::GetCapturedStderr();
  auto& impl = Peer::Impl(video);
  SC2FrontEnd& front = *impl.front_end_;

  struct Case {
    int frames;
    std::string name;
  };
  // A second start without a finish starts over; an empty video gets (0, 0).
  for (const Case& c : std::vector<Case>{{300, "first_clip"}, {0, "empty"}, {1801, "third_clip_with_a_long_name"}}) {
    SCOPED_TRACE(c.name);
    // The slots are null in the first round, so there is something to dirty only from the second
    // round on.
    if (front.sampled_info_t0_) {
      // What the last video left in the slots must not reach the next.
      front.sampled_info_t0_->video_info.frame_count = 77;
      front.sampled_info_t0back_->relic.scores.push_back(1.0f);
      front.frontend_result_->relic.valid = true;
    }
    ASSERT_EQ(video.StartVideoProcess(Sc2Video(c.frames, c.name)), 0);
    // The frame count itself is the upper bound, not the count minus one: 300 frames give (0,
    // 300).
    EXPECT_EQ(front.dynamic_ae_frontend_t0_.GetInferArea(), std::make_pair(0, c.frames));
    EXPECT_EQ(front.dynamic_ae_frontend_t0back_.GetInferArea(), std::make_pair(0, c.frames));
    ASSERT_NE(front.sampled_info_t0_, nullptr);
    ASSERT_NE(front.sampled_info_t0back_, nullptr);
    ASSERT_NE(front.frontend_result_, nullptr);
    // Zero even for the 300 and 1801 frame videos, because a start puts the count in the
    // interface's own description and the range, not in the new slot. A leftover 77 would mean the
    // old slot survived.
    EXPECT_EQ(front.sampled_info_t0_->video_info.frame_count, 0);
    EXPECT_TRUE(front.sampled_info_t0back_->relic.scores.empty());
    EXPECT_FALSE(front.frontend_result_->relic.valid);
    EXPECT_TRUE(Peer::Started(video));
    EXPECT_EQ(impl.video_info_.fps, 29.97f);
    EXPECT_EQ(impl.video_info_.width, 1920);
    EXPECT_EQ(impl.video_info_.height, 1080);
    EXPECT_EQ(impl.video_info_.frame_count, c.frames);
    EXPECT_EQ(impl.video_info_.video_name, c.name);
  }

  ASSERT_EQ(video.FinishVideoProcess(), 0);
  EXPECT_FALSE(Peer::Started(video));
  Sc2ExpectNoVideo(impl);
  // The long name's memory is given back, not just emptied.
  EXPECT_LT(impl.video_info_.video_name.capacity(), std::string("third_clip_with_a_long_name").size());
  // The front end and its slots stay for the next video.
  EXPECT_NE(front.sampled_info_t0_, nullptr);
  EXPECT_NE(front.frontend_result_, nullptr);
  // A finish does not touch the front ends, so the range of the last start, 1801, is still there
  // until the next one.
  EXPECT_EQ(front.dynamic_ae_frontend_t0_.GetInferArea(), std::make_pair(0, 1801));
}

TEST(CloudMixInterface, ImuDataAndBottomPointsAreKeptUntilReplaced) {
  testing::internal::CaptureStderr();
  SC2VideoInterface video("");
  testing::internal::GetCapturedStderr();
  auto& impl = Peer::Impl(video);

  // A finish before any start has nothing to forget.
  ASSERT_EQ(video.FinishVideoProcess(), 0);
  Sc2ExpectNoVideo(impl);
  EXPECT_TRUE(impl.imu_forward_direction_data_.empty());
  EXPECT_TRUE(impl.bottom_points_.empty());

  ASSERT_EQ(video.StartVideoProcess(Sc2Video(90, "clip")), 0);
  Imu imu = Sc2ImuOf({{0.0, 0.25f}, {0.01, -0.5f}, {0.02, 1.0f}});
  Bottom bottom = Sc2BottomOf({{0, 10.0f}, {45, 20.0f}, {90, 30.0f}});
  ASSERT_EQ(video.SetImuForwardDirectionData(imu), 0);
  ASSERT_EQ(video.SetBottomPointData(bottom), 0);
  EXPECT_TRUE(Peer::ImuSet(video));
  EXPECT_TRUE(Peer::BottomSet(video));
  // The interface keeps its own copies.
  const Imu imu_given = imu;
  // These copies are taken before the originals are cleared, so they serve as the expected values
  // once the host's own containers are empty.
  const Bottom bottom_given = bottom;
  imu.imu_forward_direction_data.clear();
  bottom.bottom_points.clear();
  Sc2ExpectImu(impl, imu_given);
  Sc2ExpectBottom(impl, bottom_given);

  ASSERT_EQ(video.FinishVideoProcess(), 0);
  // The flags and the data part ways here: a finish lowers both flags while the samples and points
  // remain readable.
  EXPECT_FALSE(Peer::ImuSet(video));
  EXPECT_FALSE(Peer::BottomSet(video));
  Sc2ExpectImu(impl, imu_given);
  Sc2ExpectBottom(impl, bottom_given);

  // The next video's data replaces the last, even when there is none.
  ASSERT_EQ(video.StartVideoProcess(Sc2Video(30, "next")), 0);
  ASSERT_EQ(video.SetImuForwardDirectionData(Imu()), 0);
  // The flag records that the call was made, not that samples arrived, so it is raised even though
  // the kept vector is now empty.
  EXPECT_TRUE(Peer::ImuSet(video));
  EXPECT_TRUE(impl.imu_forward_direction_data_.empty());
  const Bottom fewer = Sc2BottomOf({{7, 1.5f}});
  ASSERT_EQ(video.SetBottomPointData(fewer), 0);
  // The size check inside tells replacing from merging: adding frame 7 to the kept frames 0, 45
  // and 90 would leave four points instead of one.
  Sc2ExpectBottom(impl, fewer);
}

TEST(CloudMixInterface, FrameEntryPointsChangeNothing) {
  testing::internal::CaptureStderr();
  SC2VideoInterface video("");
  testing::internal::GetCapturedStderr();
  auto& impl = Peer::Impl(video);
  ASSERT_EQ(video.StartVideoProcess(Sc2Video(120, "clip")), 0);
  const Imu imu = Sc2ImuOf({{0.5, 0.75f}});
  ASSERT_EQ(video.SetImuForwardDirectionData(imu), 0);
  const SC2FrontEnd& front = *impl.front_end_;
  // The raw address is remembered so that the end of the test can tell an untouched slot from one
  // that was rebuilt with equal contents.
  const auto* slot = front.sampled_info_t0_.get();

  // Three kinds of frame: a default one with id 0 and no image, one with id 5 and a 64 by 36
  // picture, and one with a negative id and no image. Each entry point accepts them all with 0.
  std::vector<SC2VideoInterface::SC2FrameItem> frames(3);
  frames[1].frame_id = 5;
  frames[1].image = cv::Mat(36, 64, CV_8UC3, cv::Scalar(10, 20, 30));
  frames[2].frame_id = -1;
  for (const auto& frame : frames) {
    EXPECT_EQ(video.ProcessInferenceT0Frame(frame), 0);
    EXPECT_EQ(video.ProcessInferenceT0BackFrame(frame), 0);
    EXPECT_EQ(video.ProcessInferenceFullFrame(frame), 0);
  }
  EXPECT_TRUE(Peer::Started(video));
  EXPECT_TRUE(Peer::ImuSet(video));
  // No bottom points were handed over in this test, so a raised flag could only have come from the
  // frame calls.
  EXPECT_FALSE(Peer::BottomSet(video));
  EXPECT_EQ(impl.video_info_.frame_count, 120);
  EXPECT_EQ(impl.video_info_.video_name, "clip");
  Sc2ExpectImu(impl, imu);
  EXPECT_TRUE(impl.bottom_points_.empty());
  EXPECT_EQ(front.sampled_info_t0_.get(), slot);
  EXPECT_TRUE(front.sampled_info_t0_->relic.frame_ids.empty());
  EXPECT_FALSE(front.frontend_result_->relic.valid);
  EXPECT_EQ(front.dynamic_ae_frontend_t0_.GetInferArea(), std::make_pair(0, 120));
}

}  // namespace
}  // namespace sky_cut_v2
}  // namespace vxb
