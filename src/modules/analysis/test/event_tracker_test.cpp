/*
 * Drives the process-wide tracker from Init to the spool file and checks what it wrote. A test
 * starts the tracker with a host, reports events, then parses the spool back and compares names
 * and properties. Because all tests share one tracker object, SetUp installs the consent callback
 * and camera anew and TearDown takes both away again.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <tuple>
#include <vector>

#include <nlohmann/json.hpp>

#include "modules/analysis/event_tracker.h"

namespace {

// A private spool folder; the collection host is a loopback port nobody
// listens on, so every event stays spooled where the test reads it.
class EventTrackerTest : public ::testing::Test {
 protected:
  // The consent callback captures the fixture and reads allowed_ when it is called, so a test can
  // withdraw consent after Init.
  void SetUp() override {
    // mkdtemp replaces the six X characters in place, so the template has to be a writable array.
    char tmpl[] = "/tmp/event_tracker_test_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    tracker_ = Rureva::EventTracker::getInstance();
    tracker_->SetReportingAllowed([this] { return allowed_; });
    Rureva::AnalyticsCamera camera;
    camera.present = true;
    camera.serial_number = "VY2A000001";
    camera.model = "veyra2_gimbal";
    camera.firmware_version = "v3.3.0.8_build1";
    tracker_->SetCamera(camera);
  }
  void TearDown() override {
    // Recording stops before the spool folder is deleted below.
    tracker_->Terminate();
    // The callback points into this fixture, which is destroyed after the test, while the tracker
    // lives on.
    tracker_->SetReportingAllowed(nullptr);
    tracker_->SetCamera({});
    // With an error_code, a failed removal is ignored instead of throwing.
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
  applog::Config Config(const std::string& host) const {
    applog::Config c;
    c.host = host;
    // Nothing here creates this subfolder, so its existence shows that the tracker wrote
    // something.
    c.spool_dir = dir_ + "/spool";
    c.timeout_s = 2;
    return c;
  }
  // Returns one JSON value per spooled line, in file order. A missing file gives an empty vector,
  // since getline fails at once; a malformed line throws and fails the test.
  std::vector<nlohmann::json> Spooled() const {
    std::vector<nlohmann::json> out;
    std::ifstream in(dir_ + "/spool/events.jsonl");
    std::string line;
    while (std::getline(in, line)) out.push_back(nlohmann::json::parse(line));
    return out;
  }

  std::string dir_;
  bool allowed_ = true;
  Rureva::EventTracker* tracker_ = nullptr;
};

TEST_F(EventTrackerTest, NothingIsRecordedWithoutAHostOrWithoutConsent) {
  tracker_->Init(Config(""));
  EXPECT_FALSE(tracker_->enabled());
  tracker_->ReportOpenApp(false);
  EXPECT_FALSE(std::filesystem::exists(dir_ + "/spool"));
  // The second Init turns on the same tracker that the empty host left off, so from here only
  // consent can hold events back.
  tracker_->Init(Config("127.0.0.1:1"));
  EXPECT_TRUE(tracker_->enabled());
  allowed_ = false;
  tracker_->ReportOpenApp(false);
  tracker_->ReportCloseAppEvent("quit");
  EXPECT_TRUE(Spooled().empty());
}

TEST_F(EventTrackerTest, EventsCarryTheirNamesAndTheCameraProperties) {
  tracker_->Init(Config("127.0.0.1:1"));
  tracker_->ReportOpenApp(true);
  tracker_->ReportFinishUpdateFwEvent(true, 42000, 90000, "v3.3.0.8_build1", "v3.3.0.9_build1", "");
  tracker_->ReportCloseAppEvent("tray");
  tracker_->SetCamera({});
  tracker_->ReportCloseAppEvent("tray");  // no camera connected: not sent
  const auto events = Spooled();
  // Four reports are made but the last has no camera, which leaves three. The assertion also
  // guards the indexing below.
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0]["event"], "open_app");
  EXPECT_EQ(events[0]["properties"]["camera_opened"], true);
  EXPECT_EQ(events[1]["event"], "finish_update_firmware");
  const auto& fw = events[1]["properties"];
  EXPECT_EQ(fw["camera_serial_number"], "VY2A000001");
  EXPECT_EQ(fw["camera_model"], "veyra2_gimbal");
  EXPECT_EQ(fw["old_firmware_version"], "v3.3.0.8_build1");
  EXPECT_EQ(fw["new_firmware_version"], "v3.3.0.9_build1");
  EXPECT_EQ(fw["upload_duration"], 42000);
  EXPECT_EQ(fw["update_duration"], 90000);
  EXPECT_EQ(fw["success"], true);
  EXPECT_EQ(events[2]["event"], "close_app");
  EXPECT_EQ(events[2]["properties"]["close_method"], "tray");
}

// The overlay editor's events: one value each, with the camera's.
TEST_F(EventTrackerTest, OverlayEditorEventsCarryTheirOneValue) {
  tracker_->Init(Config("127.0.0.1:1"));
  tracker_->ReportClickAddPatch("image");
  tracker_->ReportStickerMaterialManagement("rename");
  tracker_->ReportImagePreviewManagement("flip_horizontal");
  tracker_->ReportVideoPreviewManagement("pause");
  tracker_->ReportTextPreviewManagement("font_size");
  // Rows are event name, property key and value, in the order of the reports above, because row i
  // is compared with spooled event i.
  const std::vector<std::tuple<std::string, std::string, std::string>> want = {
      {"click_add_patch", "sticker_type", "image"},
      {"sticker_material_management", "action_type", "rename"},
      {"image_preview_management", "action_type", "flip_horizontal"},
      {"video_preview_management", "action_type", "pause"},
      {"text_preview_management", "action_type", "font_size"},
  };
  const auto events = Spooled();
  // Stops here on a count mismatch, so the loop can't index past the spooled events.
  ASSERT_EQ(events.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(events[i]["event"], std::get<0>(want[i]));
    EXPECT_EQ(events[i]["properties"][std::get<1>(want[i])], std::get<2>(want[i]));
    EXPECT_EQ(events[i]["properties"]["camera_serial_number"], "VY2A000001");
  }
}

}  // namespace
