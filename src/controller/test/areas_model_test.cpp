#include <QtCore/QRect>
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "areas_test_env.h"
#include "controller/track_forbidden_area_model.h"
#include "llog/log_capture.h"

namespace {

using Rureva::TrackFirboiddenAreaModel;

class AreasModelTest : public AreasSimTest {
 protected:
  std::vector<int> RowIds() {
    std::vector<int> ids;
    for (int row = 0; row < model_.rowCount(); ++row) {
      ids.push_back(model_.index(row, 0).data(TrackFirboiddenAreaModel::IdRole).toInt());
    }
    return ids;
  }
  QRect RowRect(int row, int role) { return model_.index(row, 0).data(role).toRect(); }
  TrackFirboiddenAreaModel model_;
};

TEST_F(AreasModelTest, RolesAreNumberedFromUserRoleUpward) {
  const auto roles = model_.roleNames();
  EXPECT_EQ(roles.value(256), QByteArray("id"));
  EXPECT_EQ(roles.value(257), QByteArray("previewRect"));
  EXPECT_EQ(roles.value(258), QByteArray("previewRectSecond"));
  EXPECT_EQ(roles.value(259), QByteArray("panoRect"));
  EXPECT_EQ(roles.value(260), QByteArray("working"));
  EXPECT_EQ(roles.value(261), QByteArray("selected"));
  EXPECT_EQ(roles.value(262), QByteArray("panoVisible"));
}

TEST_F(AreasModelTest, AddsUpToSixAreasReusingTheLowestFreeId) {
  for (int i = 0; i < 3; ++i) model_.AddForiddenArea(QRect(10 * i, 10, 50, 40), 0, 0);
  EXPECT_EQ(RowIds(), (std::vector<int>{1, 2, 3}));
  model_.DeleteForbiddenArea(2);
  EXPECT_EQ(RowIds(), (std::vector<int>{1, 3}));
  model_.AddForiddenArea(QRect(100, 100, 40, 40), 50, 20);
  EXPECT_EQ(RowIds(), (std::vector<int>{1, 3, 2}));
  EXPECT_EQ(model_.GetCurEditingID(), 2);
  const QModelIndex added = model_.index(2, 0);
  EXPECT_TRUE(added.data(TrackFirboiddenAreaModel::WorkingRole).toBool());
  EXPECT_TRUE(added.data(TrackFirboiddenAreaModel::SelectedRole).toBool());
  EXPECT_TRUE(added.data(TrackFirboiddenAreaModel::PanoVisibleRole).toBool());

  for (int i = 0; i < 3; ++i) model_.AddForiddenArea(QRect(0, 0, 20, 20), 0, 0);
  ASSERT_EQ(model_.GetCount(), 6);
  EXPECT_EQ(model_.GetCurEditingID(), 6);
  model_.AddForiddenArea(QRect(0, 0, 20, 20), 0, 0);  // a seventh is ignored
  EXPECT_EQ(model_.GetCount(), 6);
  EXPECT_EQ(model_.rowCount(), 6);
  EXPECT_EQ(model_.GetCurEditingID(), 6);
}

TEST_F(AreasModelTest, UnknownIdsChangeNothing) {
  model_.AddForiddenArea(QRect(10, 20, 100, 50), 30, 40);
  const auto before = model_.GetForbiddenAreaInfos();
  int yaw = 777;
  int pitch = 888;
  for (int id : {0, 2, 7, -1}) {
    model_.UpdateForiddenArea(id, QRect(0, 0, 5, 5), 1, 1);
    model_.SelectedForiddenArea(id, yaw, pitch);
    model_.UseForiddenArea(id, false);
    model_.DeleteForbiddenArea(id);
    model_.MoveToUpdateForiddenArea(id, QRect(1, 1, 1, 1));
  }
  EXPECT_EQ(yaw, 777);
  EXPECT_EQ(pitch, 888);
  ASSERT_EQ(model_.GetCount(), 1);
  const auto after = model_.GetForbiddenAreaInfos();
  ASSERT_EQ(after.size(), 1u);
  EXPECT_EQ(std::memcmp(&before[0], &after[0], sizeof(ForbiddenAreaInfo_s)), 0);
  EXPECT_EQ(RowRect(0, TrackFirboiddenAreaModel::PreviewRectSecondRole), QRect(10, 20, 100, 50));
}

TEST_F(AreasModelTest, EditsReachTheRecords) {
  model_.AddForiddenArea(QRect(QPoint(10, 20), QPoint(109, 69)), 30, -40);
  model_.AddForiddenArea(QRect(QPoint(0, 0), QPoint(52, 29)), 0, 0);
  model_.UpdateForiddenArea(2, QRect(QPoint(265, 149), QPoint(529, 297)), -200, 100);
  model_.UseForiddenArea(1, false);
  int yaw = 0;
  int pitch = 0;
  model_.NoSelectAllForbiddenArea();
  model_.SelectedForiddenArea(2, yaw, pitch);
  EXPECT_EQ(yaw, -200);
  EXPECT_EQ(pitch, 100);
  EXPECT_FALSE(model_.index(0, 0).data(TrackFirboiddenAreaModel::SelectedRole).toBool());
  EXPECT_TRUE(model_.index(1, 0).data(TrackFirboiddenAreaModel::SelectedRole).toBool());
  EXPECT_FALSE(model_.viewDatas()[0].selected);
  EXPECT_TRUE(model_.viewDatas()[1].selected);
  // The switched-off area's row says so too; the other stays in force.
  EXPECT_FALSE(model_.index(0, 0).data(TrackFirboiddenAreaModel::WorkingRole).toBool());
  EXPECT_TRUE(model_.index(1, 0).data(TrackFirboiddenAreaModel::WorkingRole).toBool());
  // The edited box is shown where it was drawn, at both poses.
  const QRect edited(QPoint(265, 149), QPoint(529, 297));
  EXPECT_EQ(RowRect(1, TrackFirboiddenAreaModel::PreviewRectRole), edited);
  EXPECT_EQ(RowRect(1, TrackFirboiddenAreaModel::PreviewRectSecondRole), edited);
  // Without maps both boxes reach the strip by the fixed rule, through their
  // share of the window.
  EXPECT_EQ(RowRect(0, TrackFirboiddenAreaModel::PanoRectRole), QRect(QPoint(217, 0), QPoint(236, 9)));
  EXPECT_EQ(RowRect(1, TrackFirboiddenAreaModel::PanoRectRole), QRect(QPoint(226, 25), QPoint(280, 55)));

  const auto records = model_.GetForbiddenAreaInfos();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].id_flag, 0x01);  // not working
  EXPECT_EQ(records[0].value, 100);
  EXPECT_EQ(static_cast<int16_t>(records[0].view_width), 30);
  EXPECT_EQ(static_cast<int16_t>(records[0].view_height), -40);
  EXPECT_EQ(records[0].left, 188);
  EXPECT_EQ(records[0].top, 671);
  EXPECT_EQ(records[0].width, 1886);
  EXPECT_EQ(records[0].height, 1677);
  EXPECT_EQ(records[1].id_flag, 0x82);
  EXPECT_EQ(static_cast<int16_t>(records[1].view_width), -200);
  EXPECT_EQ(records[1].left, 5000);
  EXPECT_EQ(records[1].top, 5000);
  EXPECT_EQ(records[1].width, 5000);
  EXPECT_EQ(records[1].height, 5000);

  model_.ClearAllForbiddenArea();
  EXPECT_TRUE(model_.GetForbiddenAreaInfos().empty());
  EXPECT_EQ(model_.rowCount(), 0);
}

TEST_F(AreasModelTest, RectanglesAreClippedToTheWindowOrLeftOut) {
  model_.AddForiddenArea(QRect(QPoint(-20, 250), QPoint(49, 320)), 0, 0);
  model_.AddForiddenArea(QRect(QPoint(600, 10), QPoint(700, 50)), 0, 0);
  // A single pixel inside the window is still an area.
  model_.AddForiddenArea(QRect(QPoint(10, 20), QPoint(10, 20)), 0, 0);
  const crv::testing::LogCapture log;
  const auto records = model_.GetForbiddenAreaInfos();
  EXPECT_TRUE(log.ContainsError("skip invalid forbidden area, id: 2, rect: 600, 10, 101, 41")) << log.Text();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].left, 0);
  EXPECT_EQ(records[0].top, 8389);
  EXPECT_EQ(records[0].width, 943);
  EXPECT_EQ(records[0].height, 1610);
  EXPECT_EQ(records[1].id_flag, 0x83);
  EXPECT_EQ(records[1].left, 188);
  EXPECT_EQ(records[1].top, 671);
  EXPECT_EQ(records[1].width, 18);
  EXPECT_EQ(records[1].height, 33);
  EXPECT_EQ(model_.GetCount(), 3);  // the one outside stays listed
}

TEST_F(AreasModelTest, CameraRecordsBecomeEntries) {
  const std::vector<ForbiddenAreaInfo_s> records = {
      Record(0x81, 0, 0, 188, 671, 1886, 1677),
      Record(0x00, 0, 0, 100, 100, 2000, 2000),  // id 0: empty slot
      Record(0x07, 0, 0, 100, 100, 2000, 2000),  // id 7: not an area
      Record(0x03, 0, 0, 100, 100, 18, 2000),    // 18/10000 of 530 px: nothing
      Record(0x04, -300, 100, 0, 0, 10000, 10000),
  };
  model_.UpdateModelData(records, 0, 0, false, false, 0);
  EXPECT_EQ(RowIds(), (std::vector<int>{1, 4}));
  EXPECT_EQ(RowRect(0, TrackFirboiddenAreaModel::PreviewRectRole), QRect(QPoint(9, 19), QPoint(107, 67)));
  EXPECT_TRUE(model_.index(0, 0).data(TrackFirboiddenAreaModel::WorkingRole).toBool());
  EXPECT_FALSE(model_.index(1, 0).data(TrackFirboiddenAreaModel::WorkingRole).toBool());
  EXPECT_EQ(RowRect(1, TrackFirboiddenAreaModel::PreviewRectRole), QRect(QPoint(0, 0), QPoint(529, 297)));

  // At a pose past half a turn the boxes are shown where they were drawn.
  model_.UpdateModelData(records, 2000, 0, false, false, 0);
  ASSERT_EQ(RowIds(), (std::vector<int>{1, 4}));
  EXPECT_EQ(RowRect(0, TrackFirboiddenAreaModel::PreviewRectSecondRole), QRect(QPoint(9, 19), QPoint(107, 67)));

  // A portrait preview narrows the window.
  SetFormat(QSize(1080, 1920));
  model_.UpdateModelData(records, 0, 0, false, false, 0);
  EXPECT_EQ(model_.GetSettingWindowWidth(), 168);
  EXPECT_EQ(model_.GetSettingWindowHeight(), 298);
}

// The pose a camera record carries (yaw and pitch, signed) comes back from
// the model unchanged, both in the records written back and for a
// selected area.
TEST_F(AreasModelTest, ARecordsPoseComesBackSigned) {
  model_.UpdateModelData({Record(0x82, 250, -120, 3000, 3000, 2000, 2000)}, 250, -120, false, false, 0);
  ASSERT_EQ(RowIds(), (std::vector<int>{2}));
  const std::vector<ForbiddenAreaInfo_s> records = model_.GetForbiddenAreaInfos();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(static_cast<int16_t>(records[0].view_width), 250);
  EXPECT_EQ(static_cast<int16_t>(records[0].view_height), -120);
  int yaw = 0, pitch = 0;
  model_.SelectedForiddenArea(2, yaw, pitch);
  EXPECT_EQ(yaw, 250);
  EXPECT_EQ(pitch, -120);
}

struct ShiftCase {
  int yaw, pitch;
  bool mirror;
  int rotate;
  QRect expected;
};

TEST_F(AreasModelTest, PreviewBoxFollowsThePose) {
  const QRect drawn(QPoint(200, 100), QPoint(299, 199));
  const ShiftCase cases[] = {
      {0, 0, false, 0, QRect(QPoint(200, 100), QPoint(300, 200))},
      {100, 0, false, 0, QRect(QPoint(121, 100), QPoint(221, 200))},
      {100, 0, true, 0, QRect(QPoint(308, 100), QPoint(408, 200))},
      {0, 50, false, 0, QRect(QPoint(200, 137), QPoint(300, 237))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "yaw " << c.yaw << " pitch " << c.pitch << " mirror " << c.mirror);
    model_.UpdateModelData({}, 0, 0, c.mirror, false, c.rotate);
    model_.AddForiddenArea(drawn, 0, 0);
    model_.UpdatePreviewRect(c.yaw, c.pitch);
    EXPECT_EQ(RowRect(0, TrackFirboiddenAreaModel::PreviewRectSecondRole), c.expected);
    EXPECT_EQ(model_.viewDatas()[0].previewRectSecond, c.expected);
  }
  // Poses beyond half a turn leave the box where it was.
  model_.UpdatePreviewRect(2000, 0);
  EXPECT_EQ(RowRect(0, TrackFirboiddenAreaModel::PreviewRectSecondRole), QRect(QPoint(200, 137), QPoint(300, 237)));

  // Half a turn itself still follows the rule (forbidden_shift_oracle.py's
  // shift); one tenth of a degree further keeps the box.
  const struct {
    int yaw, pitch, beyond_yaw, beyond_pitch;
    QRect expected;
  } edges[] = {
      {1800, 0, 1801, 0, QRect(QPoint(-1211, 100), QPoint(-1111, 200))},
      {-1800, 0, -1801, 0, QRect(QPoint(1516, 100), QPoint(1616, 200))},
      {0, 1800, 0, 1801, QRect(QPoint(200, 1467), QPoint(300, 1567))},
      {0, -1800, 0, -1801, QRect(QPoint(200, -1428), QPoint(300, -1328))},
  };
  for (const auto& e : edges) {
    SCOPED_TRACE(testing::Message() << "yaw " << e.yaw << " pitch " << e.pitch);
    model_.UpdatePreviewRect(e.yaw, e.pitch);
    EXPECT_EQ(RowRect(0, TrackFirboiddenAreaModel::PreviewRectSecondRole), e.expected);
    model_.UpdatePreviewRect(e.beyond_yaw, e.beyond_pitch);
    EXPECT_EQ(RowRect(0, TrackFirboiddenAreaModel::PreviewRectSecondRole), e.expected);
  }
}

struct ShiftRow {
  int yaw, pitch, rotate;
  bool mirror, vertical_mirror;
  QRect expected;
};

TEST_F(AreasModelTest, PreviewShiftEveryBandRotationAndMirror) {
  // Expected boxes from a single-precision numpy model of the shift
  // (forbidden_shift_oracle.py). The area is drawn at yaw 100, pitch -20;
  // each rotation is seen from poses whose yaw difference falls in every
  // horizontal band (both inclusive edges, -216 and -171, among them) and
  // whose pitch difference falls in every vertical band (-47 and -46, 1,
  // 70 and 71 on the edges); then mirroring and flipping on top.
  const QRect drawn(QPoint(200, 100), QPoint(299, 199));
  const ShiftRow rows[] = {
      {-200, 40, 0, false, false, QRect(QPoint(419, 145), QPoint(519, 245))},
      {-116, 27, 0, false, false, QRect(QPoint(346, 135), QPoint(446, 235))},
      {-100, 26, 0, false, false, QRect(QPoint(335, 139), QPoint(435, 239))},
      {-71, -21, 0, false, false, QRect(QPoint(316, 99), QPoint(416, 199))},
      {-70, -90, 0, false, false, QRect(QPoint(312, 46), QPoint(412, 146))},
      {50, -91, 0, false, false, QRect(QPoint(233, 39), QPoint(333, 139))},
      {100, -20, 0, false, false, QRect(QPoint(200, 100), QPoint(300, 200))},
      {220, -10, 0, false, false, QRect(QPoint(105, 108), QPoint(205, 208))},
      {-200, -80, 1, false, false, QRect(QPoint(55, -23), QPoint(155, 76))},
      {-116, -67, 1, false, false, QRect(QPoint(87, 17), QPoint(187, 117))},
      {-100, -66, 1, false, false, QRect(QPoint(76, 23), QPoint(176, 123))},
      {-71, -19, 1, false, false, QRect(QPoint(202, 34), QPoint(302, 134))},
      {-70, 50, 1, false, false, QRect(QPoint(368, 36), QPoint(468, 136))},
      {50, 51, 1, false, false, QRect(QPoint(390, 81), QPoint(490, 181))},
      {100, -20, 1, false, false, QRect(QPoint(200, 100), QPoint(300, 200))},
      {220, -30, 1, false, false, QRect(QPoint(173, 152), QPoint(273, 252))},
      {-200, 40, 2, false, false, QRect(QPoint(-19, 54), QPoint(80, 154))},
      {-116, 27, 2, false, false, QRect(QPoint(53, 64), QPoint(153, 164))},
      {-100, 26, 2, false, false, QRect(QPoint(64, 60), QPoint(164, 160))},
      {-71, -21, 2, false, false, QRect(QPoint(83, 100), QPoint(183, 200))},
      {-70, -90, 2, false, false, QRect(QPoint(87, 153), QPoint(187, 253))},
      {50, -91, 2, false, false, QRect(QPoint(166, 160), QPoint(266, 260))},
      {100, -20, 2, false, false, QRect(QPoint(200, 100), QPoint(300, 200))},
      {220, -10, 2, false, false, QRect(QPoint(294, 91), QPoint(394, 191))},
      {-200, -80, 3, false, false, QRect(QPoint(344, 223), QPoint(444, 323))},
      {-116, -67, 3, false, false, QRect(QPoint(312, 182), QPoint(412, 282))},
      {-100, -66, 3, false, false, QRect(QPoint(323, 176), QPoint(423, 276))},
      {-71, -19, 3, false, false, QRect(QPoint(197, 165), QPoint(297, 265))},
      {-70, 50, 3, false, false, QRect(QPoint(31, 163), QPoint(131, 263))},
      {50, 51, 3, false, false, QRect(QPoint(9, 118), QPoint(109, 218))},
      {100, -20, 3, false, false, QRect(QPoint(200, 100), QPoint(300, 200))},
      {220, -30, 3, false, false, QRect(QPoint(226, 47), QPoint(326, 147))},
      {-100, -50, 1, true, false, QRect(QPoint(310, 23), QPoint(410, 123))},
      {180, 30, 2, false, true, QRect(QPoint(262, 135), QPoint(362, 235))},
      {-150, 70, 3, true, true, QRect(QPoint(471, -5), QPoint(570, 95))},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(testing::Message() << "yaw " << r.yaw << " pitch " << r.pitch << " rotate " << r.rotate
                                    << " mirror " << r.mirror << " flip " << r.vertical_mirror);
    model_.UpdateModelData({}, 0, 0, r.mirror, r.vertical_mirror, r.rotate);
    model_.AddForiddenArea(drawn, 100, -20);
    model_.UpdatePreviewRect(r.yaw, r.pitch);
    EXPECT_EQ(RowRect(0, TrackFirboiddenAreaModel::PreviewRectSecondRole), r.expected);
  }
}

struct PanoCase {
  ForbiddenAreaInfo_s record;
  QRect expected;
};

TEST_F(AreasModelTest, PanoramaRectWithoutMapsFollowsTheFixedStrip) {
  const PanoCase cases[] = {
      {Record(0x81, 0, 0, 4000, 3000, 2000, 4000), QRect(QPoint(254, 7), QPoint(275, 30))},
      {Record(0x81, 1370, 900, 0, 0, 10000, 10000), QRect(QPoint(475, 31), QPoint(529, 61))},
      {Record(0x81, -1370, -450, 0, 0, 10000, 10000), QRect(QPoint(0, 0), QPoint(109, 61))},
      // Offsets that divide exactly: 62 * 5000 / 10000 and 1000 * 110 / 10000.
      {Record(0x81, 300, -200, 1000, 5000, 3000, 5000), QRect(QPoint(279, 11), QPoint(311, 41))},
      // The strip's top row lands on 32 exactly: kept, one row below the top.
      {Record(0x81, 0, 0, 4000, 2000, 2000, 4000), QRect(QPoint(254, 1), QPoint(275, 24))},
  };
  for (const auto& c : cases) {
    model_.UpdateModelData({c.record}, 0, 0, false, false, 0);
    ASSERT_EQ(model_.rowCount(), 1);
    EXPECT_EQ(RowRect(0, TrackFirboiddenAreaModel::PanoRectRole), c.expected);
  }
  // A drawn box goes through its share of the window first: one dragged far
  // below the window (y 20805 ten-thousandths) lands 128 strip rows down,
  // past the strip's clamp at the bottom.
  model_.ClearAllForbiddenArea();
  model_.AddForiddenArea(QRect(QPoint(0, 620), QPoint(99, 639)), 0, 0);
  EXPECT_EQ(RowRect(0, TrackFirboiddenAreaModel::PanoRectRole), QRect(QPoint(210, 117), QPoint(229, 61)));
}

TEST_F(AreasModelTest, PanoramaRectUsesTheMapsWhenLoaded) {
  auto log = std::make_shared<FakeElasticBlender::Log>();
  vxc::elasticflow::SetElasticBlenderFactory([log] { return std::make_shared<FakeElasticBlender>(log); });
  OpenCamera();
  // Maps of a 1060 x 124 panorama made for 1920 x 1080 frames.
  cv::Mat yaw(124, 1060, CV_32FC1, cv::Scalar(0));
  cv::Mat pitch(124, 1060, CV_32FC1, cv::Scalar(0));
  model_.UpdateBlenderInfo(1920, 1080, yaw, pitch);
  ASSERT_TRUE(model_.HasPanoBlender());
  // x 1000, w 1000 of 1920 px at yaw 0: the fake maps (192, 0)-(384, 108)
  // shifted by half the map, then scaled to the 530 x 62 strip.
  model_.UpdateModelData({Record(0x81, 0, 0, 1000, 0, 1000, 10000)}, 0, 0, false, false, 0);
  ASSERT_EQ(model_.rowCount(), 1);
  EXPECT_EQ(RowRect(0, TrackFirboiddenAreaModel::PanoRectRole),
            QRect(QPoint((192 + 530) * 530 / 1060, 0), QPoint((384 + 530) * 530 / 1060, 1080 * 62 / 124)));
  EXPECT_TRUE(model_.index(0, 0).data(TrackFirboiddenAreaModel::PanoVisibleRole).toBool());
}

class AreasShearingBlender : public FakeElasticBlender {
 public:
  using FakeElasticBlender::FakeElasticBlender;
  std::vector<cv::Point> ImgPoints2PanoPoints(const std::vector<cv::Point>& points, float, float, float, float,
                                              const cv::Mat&, const cv::Mat&) override {
    std::vector<cv::Point> out;
    for (const auto& p : points) out.emplace_back(p.x + p.y, p.y + p.x / 10);
    return out;
  }
};

// The shearing stand-in that hands back only the first `keep` corners.
class AreasFewCornersBlender : public AreasShearingBlender {
 public:
  AreasFewCornersBlender(std::shared_ptr<Log> log, size_t keep) : AreasShearingBlender(std::move(log)), keep_(keep) {}
  std::vector<cv::Point> ImgPoints2PanoPoints(const std::vector<cv::Point>& points, float yaw, float pitch, float roll,
                                              float fov, const cv::Mat& yaw_map, const cv::Mat& pitch_map) override {
    auto out = AreasShearingBlender::ImgPoints2PanoPoints(points, yaw, pitch, roll, fov, yaw_map, pitch_map);
    out.resize(std::min(out.size(), keep_));
    return out;
  }

 private:
  size_t keep_;
};

struct MapRow {
  const char* name;
  bool mirror, vertical_mirror;
  ForbiddenAreaInfo_s record;
  QRect expected;
  bool visible;
};

// The stand-in blender maps a corner (x, y) to (x + shift, y), the shift
// being 0 at yaw -137 degrees. With maps of the strip's own size (530 x 62)
// and frames of 500 x 60, a record's corners land on the strip unscaled:
// x 1000, w 3000 gives columns 50 to 200; y 2000, h 5000 rows 12 to 42.
TEST_F(AreasModelTest, MapPathMirrorsFlipsAndHidesDegenerateAreas) {
  auto log = std::make_shared<FakeElasticBlender::Log>();
  vxc::elasticflow::SetElasticBlenderFactory([log] { return std::make_shared<FakeElasticBlender>(log); });
  OpenCamera();
  model_.UpdateBlenderInfo(500, 60, cv::Mat(62, 530, CV_32FC1, cv::Scalar(0)), cv::Mat(62, 530, CV_32FC1, cv::Scalar(0)));
  ASSERT_TRUE(model_.HasPanoBlender());
  const MapRow rows[] = {
      {"plain", false, false, Record(0x81, -1370, 0, 1000, 2000, 3000, 5000), QRect(QPoint(50, 12), QPoint(200, 42)),
       true},
      // Mirrored in the frame (x 300 to 450), then on the strip (529 - x).
      {"mirror", true, false, Record(0x81, -1370, 0, 1000, 2000, 3000, 5000), QRect(QPoint(79, 12), QPoint(229, 42)),
       true},
      // Flipped in the frame (rows 18 to 48), then on the strip (61 - y).
      {"flip", false, true, Record(0x81, -1370, 0, 1000, 2000, 3000, 5000), QRect(QPoint(50, 13), QPoint(200, 43)),
       true},
      {"both", true, true, Record(0x81, -1370, 0, 1000, 2000, 3000, 5000), QRect(QPoint(79, 13), QPoint(229, 43)),
       true},
      // h 100 is no row of a 60-row frame: top and bottom meet, the area is
      // not shown and its top is -1.
      {"flat", false, false, Record(0x81, -1370, 0, 1000, 2000, 3000, 100), QRect(QPoint(50, -1), QPoint(200, 12)),
       false},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    model_.UpdateModelData({r.record}, -1370, 0, r.mirror, r.vertical_mirror, 0);
    ASSERT_EQ(model_.rowCount(), 1);
    EXPECT_EQ(RowRect(0, TrackFirboiddenAreaModel::PanoRectRole), r.expected);
    EXPECT_EQ(model_.index(0, 0).data(TrackFirboiddenAreaModel::PanoVisibleRole).toBool(), r.visible);
  }

  // Drawn boxes go through the window's scale first: (53, 60)-(211, 148) of
  // 530 x 298 is x 50, width 150, rows 12 to 29 of the frame.
  model_.UpdateModelData({}, 0, 0, false, false, 0);
  model_.AddForiddenArea(QRect(QPoint(53, 60), QPoint(211, 148)), -1370, 0);
  EXPECT_EQ(RowRect(0, TrackFirboiddenAreaModel::PanoRectRole), QRect(QPoint(50, 12), QPoint(200, 29)));
  model_.UpdateModelData({}, 0, 0, true, false, 0);
  model_.AddForiddenArea(QRect(QPoint(53, 60), QPoint(211, 148)), -1370, 0);
  EXPECT_EQ(RowRect(0, TrackFirboiddenAreaModel::PanoRectRole), QRect(QPoint(79, 12), QPoint(229, 29)));

  // A drawn box is hidden only when both its rows are 0. A new box is shown
  // whatever the mapping says; an edited one takes the mapping's word.
  model_.UpdateModelData({}, 0, 0, false, false, 0);
  model_.AddForiddenArea(QRect(QPoint(53, 0), QPoint(211, 3)), -1370, 0);
  EXPECT_TRUE(model_.index(0, 0).data(TrackFirboiddenAreaModel::PanoVisibleRole).toBool());
  EXPECT_EQ(RowRect(0, TrackFirboiddenAreaModel::PanoRectRole), QRect(QPoint(50, -1), QPoint(200, 0)));
  model_.UpdateForiddenArea(1, QRect(QPoint(53, 0), QPoint(211, 3)), -1370, 0);
  EXPECT_FALSE(model_.index(0, 0).data(TrackFirboiddenAreaModel::PanoVisibleRole).toBool());
  // Rows 20 and 20: flat, but not at the top, so still shown.
  model_.UpdateForiddenArea(1, QRect(QPoint(53, 100), QPoint(211, 101)), -1370, 0);
  EXPECT_TRUE(model_.index(0, 0).data(TrackFirboiddenAreaModel::PanoVisibleRole).toBool());
  EXPECT_EQ(RowRect(0, TrackFirboiddenAreaModel::PanoRectRole), QRect(QPoint(50, 20), QPoint(200, 20)));
  // Starting on row 0 but reaching row 30: shown.
  model_.UpdateForiddenArea(1, QRect(QPoint(53, 0), QPoint(211, 148)), -1370, 0);
  EXPECT_TRUE(model_.index(0, 0).data(TrackFirboiddenAreaModel::PanoVisibleRole).toBool());
  EXPECT_EQ(RowRect(0, TrackFirboiddenAreaModel::PanoRectRole), QRect(QPoint(50, 0), QPoint(200, 30)));

  // The strip's corners are the first and the third mapped corner. A
  // panorama bends a frame's edges; this stand-in shears them, (x, y) to
  // (x + y, y + x / 10), so no two corners share a coordinate: (50, 12)
  // lands on (62, 17) and (200, 42) on (242, 62).
  vxc::elasticflow::SetElasticBlenderFactory([log] { return std::make_shared<AreasShearingBlender>(log); });
  model_.UpdateBlenderInfo(500, 60, cv::Mat(62, 530, CV_32FC1, cv::Scalar(0)), cv::Mat(62, 530, CV_32FC1, cv::Scalar(0)));
  model_.UpdateModelData({Record(0x81, -1370, 0, 1000, 2000, 3000, 5000)}, -1370, 0, false, false, 0);
  ASSERT_EQ(model_.rowCount(), 1);
  EXPECT_EQ(RowRect(0, TrackFirboiddenAreaModel::PanoRectRole), QRect(QPoint(62, 17), QPoint(242, 62)));

  // Three mapped corners are enough (the first and the third are used);
  // with two the fixed strip stands in: yaw -137 degrees puts the box at
  // the strip's left end, rows 1 to 31.
  const struct {
    size_t keep;
    QRect expected;
  } few[] = {{3, QRect(QPoint(62, 17), QPoint(242, 62))}, {2, QRect(QPoint(0, 1), QPoint(32, 31))}};
  for (const auto& f : few) {
    SCOPED_TRACE(f.keep);
    const size_t keep = f.keep;
    vxc::elasticflow::SetElasticBlenderFactory(
        [log, keep] { return std::make_shared<AreasFewCornersBlender>(log, keep); });
    model_.UpdateBlenderInfo(500, 60, cv::Mat(62, 530, CV_32FC1, cv::Scalar(0)),
                             cv::Mat(62, 530, CV_32FC1, cv::Scalar(0)));
    model_.UpdateModelData({Record(0x81, -1370, 0, 1000, 2000, 3000, 5000)}, -1370, 0, false, false, 0);
    ASSERT_EQ(model_.rowCount(), 1);
    EXPECT_EQ(RowRect(0, TrackFirboiddenAreaModel::PanoRectRole), f.expected);
  }

  // A blender with only one of its two maps: the fixed strip, for records
  // and for drawn boxes alike.
  vxc::elasticflow::SetElasticBlenderFactory([log] { return std::make_shared<AreasShearingBlender>(log); });
  for (const bool yaw_missing : {true, false}) {
    SCOPED_TRACE(yaw_missing ? "no yaw map" : "no pitch map");
    const cv::Mat map(62, 530, CV_32FC1, cv::Scalar(0));
    model_.UpdateBlenderInfo(500, 60, yaw_missing ? cv::Mat() : map, yaw_missing ? map : cv::Mat());
    model_.UpdateModelData({Record(0x81, -1370, 0, 1000, 2000, 3000, 5000)}, -1370, 0, false, false, 0);
    ASSERT_EQ(model_.rowCount(), 1);
    EXPECT_EQ(RowRect(0, TrackFirboiddenAreaModel::PanoRectRole), QRect(QPoint(0, 1), QPoint(32, 31)));
    model_.UpdateForiddenArea(1, QRect(QPoint(53, 60), QPoint(211, 148)), -1370, 0);
    EXPECT_EQ(RowRect(0, TrackFirboiddenAreaModel::PanoRectRole), QRect(QPoint(0, 1), QPoint(32, 18)));
  }
}

}  // namespace
