/*
 * Checks a filter list model without a camera, then bound to simulated ones, where a pick is a
 * request the camera answers later. The simulator tests start a pick, wait until
 * cameraRequestsPending() is zero again, and then compare the camera's filter mode with the rows
 * marked as selected. They also rebind the list while a pick is unanswered, so that a late answer
 * cannot change a selection it does not belong to.
 */
#include <QtTest/QSignalSpy>
#include <gtest/gtest.h>

#include "camera/camera_corv.h"
#include "controller/camera_filter_info.h"
#include "controller_test_env.h"

namespace {

using Rureva::CameraCorv;
using Rureva::ImgFilterManager;

// Gathers the id of each selected row instead of stopping at the first, so a comparison with a
// one-element list also fails when an old selection stays marked beside the new one.
std::vector<int> SelectedFilterIds(const ImgFilterManager& m) {
  std::vector<int> ids;
  for (int r = 0; r < m.rowCount(); ++r) {
    if (m.item(r)->data(ImgFilterManager::FilterSelectRole).toBool()) {
      ids.push_back(m.item(r)->data(ImgFilterManager::FilterIdRole).toInt());
    }
  }
  return ids;
}

TEST(ImgFilterManagerTest, NineFiltersOfWhichSixAreShownWithThumbnails) {
  ImgFilterManager m;
  ASSERT_EQ(m.rowCount(), 9);
  // Looking the role up by number and comparing the exact spelling makes both a renumbered role
  // and a renamed one fail here.
  EXPECT_EQ(m.roleNames().value(260), "filtervisble");
  for (int r = 0; r < 9; ++r) {
    const bool shown = m.item(r)->data(ImgFilterManager::FilterVisibleRole).toBool();
    const QUrl url = m.item(r)->data(ImgFilterManager::FilterSourceRole).toUrl();
    EXPECT_EQ(m.item(r)->data(ImgFilterManager::FilterIdRole).toInt(), r);
    EXPECT_EQ(shown, r >= 3) << r;
    EXPECT_EQ(url.isEmpty(), r < 3) << r;
    if (shown) {
      EXPECT_TRUE(url.toLocalFile().endsWith(".jpg")) << r;
    }
  }
  EXPECT_TRUE(m.item(8)->data(ImgFilterManager::FilterSourceRole).toUrl().toLocalFile().endsWith("/clear.jpg"));
  QSignalSpy spy(&m, &ImgFilterManager::filterModeChanged);
  EXPECT_FALSE(m.useFilter(5));  // no camera
  EXPECT_EQ(spy.count(), 0);
  EXPECT_TRUE(m.noUseFilterMode());
  EXPECT_EQ(m.addCurrentFilterMode(), 0);
}

class ImgFilterManagerSimTest : public SimCameraTest {};

TEST_F(ImgFilterManagerSimTest, PickingAFilterReachesTheCameraAndMovesTheSelection) {
  auto cam = AddCamera(0x4C04, "VY2F000001");
  std::vector<UVCCameraInfo> list;
  bool has_virtual = false;
  uvc::GetUVCCameraList(list, has_virtual);
  ASSERT_EQ(list.size(), 1u);
  auto camera = std::make_shared<CameraCorv>(list[0]);
  camera->Init();
  ImgFilterManager m;
  m.setCamera(camera);
  ASSERT_TRUE(m.noUseFilterMode());
  cam->ClearTranscript();
  QSignalSpy no_filter(&m, &ImgFilterManager::noUseFilterModeChanged);
  auto answered = [&m] { return WaitUntil([&m] { return m.cameraRequestsPending() == 0; }); };
  EXPECT_TRUE(m.useFilter(5));
  // The camera answers on its device worker; the list follows then.
  EXPECT_EQ(SelectedFilterIds(m), std::vector<int>{});
  ASSERT_TRUE(answered());
  EXPECT_EQ(camera->filterMode(), 5);
  EXPECT_GT(SetCount(cam), 0);
  EXPECT_FALSE(m.noUseFilterMode());
  EXPECT_EQ(no_filter.count(), 1);
  EXPECT_EQ(SelectedFilterIds(m), std::vector<int>{5});
  EXPECT_EQ(m.addCurrentFilterMode(), 5);

  EXPECT_TRUE(m.useFilter(0));
  ASSERT_TRUE(answered());
  EXPECT_TRUE(m.noUseFilterMode());
  EXPECT_EQ(SelectedFilterIds(m), std::vector<int>{0});  // the hidden row only

  m.useFilter(7);
  ASSERT_TRUE(answered());
  // The pick of filter 7 has been answered by now; clearing its traffic lets the zero writes
  // expected below stand for the list-only change alone.
  cam->ClearTranscript();
  m.setNoUseFilterMode(true);  // the list only; the camera is not told
  EXPECT_TRUE(SelectedFilterIds(m).empty());
  EXPECT_EQ(SetCount(cam), 0);

  // A camera that runs a filter selects it when it becomes active.
  ImgFilterManager other;
  // The camera still runs filter 7, because clearing the first list sent it nothing, so a fresh
  // list has to show 7 without any pick of its own.
  other.setCamera(camera);
  EXPECT_FALSE(other.noUseFilterMode());
  EXPECT_EQ(SelectedFilterIds(other), std::vector<int>{7});

  // An answer that comes after the list moved to another camera (none
  // here) leaves the list alone; the camera itself still takes the filter.
  m.useFilter(4);
  // There is no wait between the pick and this call, so the answer can still be outstanding when
  // the list changes its camera.
  m.setCamera(nullptr);
  ASSERT_TRUE(answered());
  EXPECT_TRUE(SelectedFilterIds(m).empty());
  EXPECT_EQ(camera->filterMode(), 4);
  // The camera left behind no longer reaches the list.
  QSignalSpy changed(&m, &ImgFilterManager::filterModeChanged);
  emit camera->filterModeChanged();
  EXPECT_EQ(changed.count(), 0);
}

TEST_F(ImgFilterManagerSimTest, AnAnswerOfTheCameraLeftBehindLeavesTheNewCamerasSelection) {
  AddCamera(0x4C04, "VY2F000011");
  AddCamera(0x4C04, "VY2F000012");
  std::vector<UVCCameraInfo> list;
  bool has_virtual = false;
  uvc::GetUVCCameraList(list, has_virtual);
  ASSERT_EQ(list.size(), 2u);
  auto first = std::make_shared<CameraCorv>(list[0]);
  auto second = std::make_shared<CameraCorv>(list[1]);
  first->Init();
  second->Init();
  ImgFilterManager m;
  m.setCamera(first);
  EXPECT_TRUE(m.useFilter(4));
  m.setCamera(second);  // before the first camera answers
  ASSERT_TRUE(WaitUntil([&m] { return m.cameraRequestsPending() == 0; }));
  EXPECT_EQ(first->filterMode(), 4);
  // The second camera was given no filter, so an answer wrongly taken over from the first would
  // show up here as row 4.
  EXPECT_TRUE(m.noUseFilterMode());
  EXPECT_TRUE(SelectedFilterIds(m).empty());
}

}  // namespace
