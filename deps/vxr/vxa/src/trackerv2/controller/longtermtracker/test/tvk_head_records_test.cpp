// The head trackers' shared records: proposals built from the label table,
// their copies, and the memory of followed track ids.

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "trackerv2/controller/longtermtracker/tvk_head_records.h"

namespace {

using Record = vxa::Tvk2TrackIdManager::TrackIdRecord;

std::vector<std::pair<int, int>> IdsAndFrames(const vxa::Tvk2TrackIdManager& m) {
  std::vector<std::pair<int, int>> out;
  for (const Record& r : m.records_) out.emplace_back(r.track_id, r.frames);
  return out;
}

TEST(TrackIdManager, KeepsTheCurrentAndThePreviousTrack) {
  vxa::Tvk2TrackIdManager m;
  const std::vector<std::pair<int, std::vector<std::pair<int, int>>>> steps = {
      {5, {{5, 1}}},
      {5, {{5, 2}}},
      {7, {{5, 2}, {7, 1}}},
      {7, {{5, 2}, {7, 2}}},
      {9, {{7, 2}, {9, 1}}},
  };
  int64_t ts = 1000;
  for (const auto& s : steps) {
    m.UpdateTrackId(s.first, ts);
    EXPECT_EQ(IdsAndFrames(m), s.second) << "after id " << s.first;
    EXPECT_EQ(m.records_.back().timestamp, ts);
    ts += 33;
  }
}

TEST(TrackIdManager, ScoresBelongToTheNewestRecordAndLeaveWithIt) {
  vxa::Tvk2TrackIdManager m;
  m.UpdateReIDScore({0.5f, 0.1f, 2.0f, 1.7f});  // no record yet: dropped
  EXPECT_TRUE(m.records_.empty());

  m.UpdateTrackId(5, 0);
  m.UpdateReIDScore({0.5f, 0.1f, 2.0f, 1.7f});
  m.UpdateTrackId(7, 1);
  m.UpdateReIDScore({-1, -1, -1, -1});
  m.UpdateReIDScore({0.9f, 0.2f, 3.0f, 2.5f});
  ASSERT_EQ(m.records_.size(), 2u);
  EXPECT_EQ(m.records_[0].reid_scores.size(), 1u);
  ASSERT_EQ(m.records_[1].reid_scores.size(), 2u);
  EXPECT_FLOAT_EQ(m.records_[1].reid_scores[1].dist_ratio, 2.5f);

  m.UpdateTrackId(-1, 2);  // track 5 and its score go
  EXPECT_EQ(m.records_[0].track_id, 7);
  EXPECT_EQ(m.records_[0].reid_scores.size(), 2u);
  EXPECT_TRUE(m.records_[1].reid_scores.empty());
}

TEST(TrackIdManager, StepCountsFramesByTheLightInterval) {
  vxa::Tvk2TrackIdManager m;
  m.SetStep(3);
  m.UpdateTrackId(4, 0);
  m.UpdateTrackId(4, 100);
  EXPECT_EQ(m.records_.back().frames, 6);

  // A negative interval is a step like any other: each update adds it.
  m.SetStep(-2);
  EXPECT_EQ(m.step(), -2);
  m.UpdateTrackId(4, 150);
  EXPECT_EQ(m.records_.back().frames, 4);
  m.UpdateTrackId(8, 160);
  EXPECT_EQ(m.records_.back().frames, -2);
  // Back to one frame an update once the light strategy is off.
  m.SetStep(1);
  m.UpdateTrackId(8, 200);
  EXPECT_EQ(m.records_.back().frames, -1);
}

// A record keeps every score of its track, in the order they came, for as
// long as the track is followed: the clean-sample check reads the newest
// ones, and nothing drops the oldest while the record lives.
TEST(TrackIdManager, ALongTrackKeepsEveryScoreInOrder) {
  vxa::Tvk2TrackIdManager m;
  m.UpdateTrackId(1, 0);
  const int n = 5000;
  for (int i = 0; i < n; ++i) {
    m.UpdateReIDScore({static_cast<float>(i), 0, 0, 0});
    m.UpdateTrackId(1, i);
  }
  const auto& scores = m.records_.back().reid_scores;
  ASSERT_EQ(scores.size(), static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) ASSERT_EQ(scores[static_cast<size_t>(i)].pos_score, static_cast<float>(i)) << i;
  EXPECT_EQ(m.records_.back().frames, n + 1);
}

TEST(TrackDetectionFeat, BuiltFromABoxNamesItsClass) {
  struct Case {
    int class_id;
    const char* name;
  };
  for (const Case c : {Case{0, "person"}, Case{4, "head"}, Case{6, "face"}, Case{-1, "unknown"}}) {
    const vxa::TrackDetectionFeat f(cv::Rect2d(10.5, 20, 30, 60.25), c.class_id, 3);
    EXPECT_EQ(f.detection.label, c.name);
    EXPECT_EQ(f.detection.class_id, c.class_id);
    EXPECT_EQ(f.detection.score, -1.0f);
    EXPECT_EQ(f.detection.box, cv::Rect2d(10.5, 20, 30, 60.25));
    EXPECT_EQ(f.detection.tag, 3);
    EXPECT_EQ(f.sample_label, 0);
    EXPECT_TRUE(f.feature.empty());
    EXPECT_EQ(f.track_id, -1);
  }
}

TEST(TrackDetectionFeat, ClassOutsideTheLabelTableIsAnOutOfRangeError) {
  for (int id : {12, -2, 80}) {
    try {
      vxa::TrackDetectionFeat f(cv::Rect2d(0, 0, 10, 10), id, 0);
      ADD_FAILURE() << "class " << id << " was accepted as " << f.detection.label;
    } catch (const std::out_of_range& e) {
      EXPECT_EQ(std::string(e.what()), "map::at:  key not found");
    }
  }
}

TEST(TrackDetectionFeat, CopiesOwnTheirFeature) {
  cv::Mat gallery = (cv::Mat_<float>(2, 3) << 1, 0, 0, 0, 1, 0);
  vxa::TrackDetectionFeat a(cv::Rect2d(0, 0, 10, 10), 0, 0);
  a.feature = gallery.row(0);
  a.track_id = 8;
  a.sample_label = -1;

  vxa::TrackDetectionFeat b(a);
  vxa::TrackDetectionFeat c;
  c.feature = gallery.row(1);  // assignment must not write through into the gallery
  c = a;
  b.feature.at<float>(0, 0) = 5;
  c.feature.at<float>(0, 0) = 7;
  EXPECT_EQ(gallery.at<float>(0, 0), 1.0f);
  EXPECT_EQ(gallery.at<float>(1, 0), 0.0f);
  EXPECT_EQ(gallery.at<float>(1, 1), 1.0f);
  EXPECT_EQ(c.track_id, 8);
  EXPECT_EQ(c.sample_label, -1);
  EXPECT_EQ(b.sample_label, -1);
  EXPECT_EQ(c.detection.label, "person");

  vxa::TrackDetectionFeat empty_source;
  c = empty_source;
  EXPECT_TRUE(c.feature.empty());
}

}  // namespace
