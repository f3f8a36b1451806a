#include <QtTest/QSignalSpy>
#include <gtest/gtest.h>

#include "camera/camera_corv.h"
#include "controller/camera_controller.h"
#include "controller/preset_scense_managner.h"
#include "controller/ptz_controller.h"
#include "controller_test_env.h"

namespace {

using Rureva::CameraController;
using Rureva::PresetSceneManager;

class PresetSceneTest : public SimCameraTest {
 protected:
  void SetUp() override {
    SimCameraTest::SetUp();
    // Each test has its own camera, so no test reads another's scene file.
    static int next_serial = 0;
    cam_ = AddCamera(0x4C04, "VY2P00000" + std::to_string(++next_serial));
  }
  std::unique_ptr<CameraController> Start() {
    auto controller = std::make_unique<CameraController>();
    controller->onRefreshingCameras();
    EXPECT_TRUE(WaitUntil([&] { return controller->cameraSize() == 1 && !controller->refreshingCameras(); }));
    return controller;
  }
  static QStringList Names(PresetSceneManager* pm) {
    QStringList out;
    for (int r = 0; r < pm->rowCount(); ++r) out << pm->data(pm->index(r), PresetSceneManager::NameRole).toString();
    return out;
  }
  std::shared_ptr<sim::SimCamera> cam_;
};

TEST_F(PresetSceneTest, ScenesAreSavedRecalledAndRestoredAfterARestart) {
  int first = -1;
  int second = -1;
  std::vector<PTZInfo> before;
  {
    auto controller = Start();
    PresetSceneManager* pm = controller->presetSceneManager();
    pm->add();
    first = pm->curItem();
    controller->ptzController()->setZoom(2.0);
    ASSERT_TRUE(WaitUntil([&] { return controller->ptzController()->zoom() > 1.99; }));
    pm->add();
    second = pm->curItem();
    EXPECT_EQ(first, 0);
    EXPECT_EQ(second, 1);
    EXPECT_EQ(pm->presetSceneCount(), 2);
    EXPECT_EQ(Names(pm), (QStringList{"01", "02"}));
    before = {pm->Item(first).ptz_info, pm->Item(second).ptz_info};

    // Recalling the first scene selects it and sends its position.
    cam_->ClearTranscript();
    QSignalSpy cur(pm, &PresetSceneManager::curItemChanged);
    pm->use(first);
    EXPECT_EQ(pm->curItem(), first);
    ASSERT_GE(cur.count(), 1);
    EXPECT_EQ(cur.last().at(0).toInt(), first);
    EXPECT_GT(SetCount(cam_), 0);
    pm->use(first);  // already selected: nothing happens
    EXPECT_EQ(cur.count(), 1);
    pm->setDefault(second);
    pm->rename(second, "Desk");
  }
  // A new run reads the scenes back from the camera's file.
  auto controller = Start();
  PresetSceneManager* pm = controller->presetSceneManager();
  ASSERT_EQ(pm->presetSceneCount(), 2);
  EXPECT_EQ(pm->Item(first).name, "01");
  EXPECT_EQ(pm->Item(second).name, "Desk");
  EXPECT_TRUE(pm->Item(second).is_default);
  for (int i = 0; i < 2; ++i) {
    const auto& stored = pm->Item(i == 0 ? first : second).ptz_info;
    EXPECT_EQ(stored.video_mode, before[i].video_mode) << i;
    EXPECT_EQ(stored.yaw, before[i].yaw) << i;
    EXPECT_EQ(stored.pitch, before[i].pitch) << i;
    EXPECT_EQ(stored.zoom, before[i].zoom) << i;
  }
  EXPECT_EQ(pm->GetUsePTZId(), (QList<int>{0, 1}));
}

TEST_F(PresetSceneTest, SlotsNamesAndTheTenSceneLimit) {
  auto controller = Start();
  PresetSceneManager* pm = controller->presetSceneManager();
  for (int i = 0; i < 6; ++i) pm->add();
  pm->del(3);
  EXPECT_EQ(pm->presetSceneCount(), 5);
  pm->add();  // the freed slot is taken again
  EXPECT_EQ(pm->curItem(), 3);
  EXPECT_EQ(pm->Item(3).name, "04");

  struct Case {
    QStringList names;
    QString next;
  };
  const std::vector<Case> cases = {
      {{"01", "02", "04", "05", "06", "07"}, "03"},
      {{"02", "03", "04", "05", "06", "07"}, "01"},
      {{"Position 1", "Position 2", "03", "04", "05", "06"}, "07"},
  };
  for (const auto& c : cases) {
    const QList<int> ids = pm->GetUsePTZId();
    ASSERT_EQ(ids.size(), c.names.size());
    for (int i = 0; i < ids.size(); ++i) pm->rename(ids[i], c.names[i]);
    EXPECT_EQ(pm->NewName(), c.next) << c.names.join(',').toStdString();
  }

  QSignalSpy toast(controller->camera(), SIGNAL(showToast(QString)));
  for (int i = 0; i < 4; ++i) pm->add();
  EXPECT_EQ(pm->presetSceneCount(), 10);
  if (toast.isValid()) {
    EXPECT_EQ(toast.count(), 0);
  }
  pm->add();
  EXPECT_EQ(pm->presetSceneCount(), 10);
  if (toast.isValid()) {
    ASSERT_EQ(toast.count(), 1);
    EXPECT_EQ(toast.at(0).at(0).toString(), "preset_scene_limit");
  }
}

TEST_F(PresetSceneTest, ProxyListsNewestFirstAndAManualChangeDropsTheSelection) {
  auto controller = Start();
  PresetSceneManager* pm = controller->presetSceneManager();
  pm->add();
  QTest::qWait(2);  // distinct creation times
  pm->add();
  auto* proxy = qobject_cast<QAbstractItemModel*>(controller->presetSceneProxyModel());
  ASSERT_NE(proxy, nullptr);
  EXPECT_EQ(proxy->data(proxy->index(0, 0), PresetSceneManager::IdRole).toInt(), 1);
  EXPECT_EQ(pm->FindPresetSceneIDByDisplayIndex(0), 0);
  EXPECT_EQ(pm->curItem(), 1);
  // A manual brightness change leaves the selected scene.
  cam_->ClearTranscript();
  controller->camera()->setBrightness(0.9, false, false);
  EXPECT_EQ(pm->curItem(), -1);
  const auto ids = Sets(cam_, sim::Unit::kXu3, 27);
  ASSERT_FALSE(ids.empty());
  EXPECT_EQ(ids.back(), (std::vector<uint8_t>{255}));
}

}  // namespace
