// The hotkey manager with the real camera controller and simulated cameras:
// the list built for the active camera, the chords, flags and names in the
// settings file, conflicts, system registration (the in-memory registrar,
// and the X11 one on the test's Xvfb against another X client) and the
// actions a pressed chord runs on the camera.
#include <gtest/gtest.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QDateTime>

#include <QtCore/QProcess>
#include <QtCore/QSettings>
#include <QtCore/QTimer>
#include <QtTest/QSignalSpy>

#include <algorithm>
#include <map>
#include <utility>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "camera/camera_corv.h"
#include "carbon_hotkeys.h"
#include "controller/camera_controller.h"
#include "controller/controller_services.h"
#include "controller/preset_scense_managner.h"
#include "controller_test_env.h"
#include "llog/log_capture.h"
#include "modules/hotkey/hotkey_hooks.h"
#include "modules/hotkey/hotkey_manager.h"
#include "modules/hotkey/km_monitor.h"
#include "modules/network/client_upgrade_task.h"
#include "settings/app_settings.h"
#include "utilities/helper/helper.h"
#include "utilities/helper/version_info.h"
#include "utilities/shell_hooks.h"

namespace {

using Rureva::AppSettings;
using Rureva::CameraController;
using Rureva::Hotkey;
using Rureva::HotkeyManager;

// The camera's relative pan-tilt move: pan direction and speed, then tilt.
constexpr uint8_t kRelativeMove = 22;

// The zoom the simulated camera holds (its absolute zoom control).
int CameraZoom(const std::shared_ptr<sim::SimCamera>& camera) {
  const std::vector<uint8_t> bytes = camera->ControlBytes(sim::Unit::kTerminal, 0x0B);
  return bytes.size() < 2 ? -1 : bytes[0] | (bytes[1] << 8);
}

// The settings file as another reader sees it.
QVariant StoredValue(const QString& key) {
  QSettings ini(Rureva::InitFilePath(), QSettings::IniFormat);
  return ini.value(key);
}

void ClearHotkeySettings() {
  QSettings ini(Rureva::InitFilePath(), QSettings::IniFormat);
  for (const char* group : {"HotKey", "HotKeyEnabled", "HotKeyName", "enable_global_hotkey"}) ini.remove(group);
  ini.sync();
}

// The hotkey usage events as the application's services send them to the
// shell's event reporter: "chord|function|global flag".
QStringList* InstallHotkeyReports() {
  auto* reports = new QStringList();
  Rureva::InstallHotkeyActionServices();
  Rureva::ShellHooks::SetEventReporter([reports](const QString& operation, const QVariantList& args) {
    if (operation != QLatin1String("ReportHotKeyEvent") || args.size() != 3) return;
    reports->append(args[0].toString() + "|" + args[1].toString() + "|" + (args[2].toBool() ? "global" : "local"));
  });
  return reports;
}

// The update service's answer: a newer client, forced or not.
void AnswerClientUpdate(bool forced) {
  Rureva::VersionInfo info;
  info.success_ = true;
  info.forced_ = forced;
  info.new_version_ = QStringLiteral("99.0.0");
  Rureva::ClientUpgradeTask::Singleton()->CheckNewCallBack(info);
}

class HotkeyManagerTest : public SimCameraTest {
 protected:
  void SetUp() override {
    SimCameraTest::SetUp();
    ClearHotkeySettings();
    Rureva::ControllerServices::Reset();
    Rureva::HotkeyActionServices::Get() = Rureva::HotkeyActionServices();
    registrar_ = new carbon::MemoryHotKeyRegistrar();
    carbon::SetApplicationEventTarget(std::unique_ptr<carbon::HotKeyRegistrar>(registrar_));
    AppSettings::Singleton()->SetApplicationActive(false);
    first_ = AddCamera(0x4C01, "VY1A000001");
    second_ = AddCamera(0x4C04, "VY2A000002");
  }
  void TearDown() override {
    controller_.reset();
    carbon::SetApplicationEventTarget(nullptr);
    Rureva::HotkeyActionServices::Get() = Rureva::HotkeyActionServices();
    Rureva::ShellHooks::SetEventReporter(nullptr);
    Rureva::ControllerServices::Reset();
    SimCameraTest::TearDown();
  }

  // A controller with its manager, the camera `serial` active and the
  // hotkeys built for it.
  void Start(const QString& serial = "VY1A000001", int cameras = 2) {
    controller_ = std::make_unique<CameraController>();
    manager_ = new HotkeyManager(controller_.get());
    controller_->onRefreshingCameras();
    ASSERT_TRUE(
        WaitUntil([&] { return controller_->cameraSize() == cameras && !controller_->refreshingCameras(); }));
    controller_->setCameraIdx(controller_->GetCameraIndexBySn(serial));
    ASSERT_EQ(controller_->camera()->serialNum(), serial);
    manager_->Init();
  }
  // A new controller and manager on the same settings file, as after a
  // restart of the application.
  void Restart(const QString& serial = "VY1A000001") {
    controller_.reset();
    Start(serial);
  }

  int PositionOf(int type) const {
    const auto list = manager_->hotkeyGroup();
    for (size_t i = 0; i < list.size(); ++i) {
      if (list[i]->id() == type) return static_cast<int>(i);
    }
    return -1;
  }
  Hotkey* At(int type) const { return manager_->hotkeyGroup()[PositionOf(type)]; }

  void EnableAll() {
    for (int i = 0; i < manager_->hotkeySize(); ++i) manager_->setHotkeyEnabled(i, true);
  }
  // Started with every hotkey enabled and the application active; the
  // usage reports from here on.
  std::unique_ptr<QStringList> StartActiveWithAllEnabled() {
    Start();
    EnableAll();
    AppSettings::Singleton()->SetApplicationActive(true);
    return std::unique_ptr<QStringList>(InstallHotkeyReports());
  }

  carbon::MemoryHotKeyRegistrar* registrar_ = nullptr;
  std::shared_ptr<sim::SimCamera> first_, second_;
  std::unique_ptr<CameraController> controller_;
  HotkeyManager* manager_ = nullptr;
};

TEST_F(HotkeyManagerTest, TheListFollowsTheActiveCamerasAbilities) {
  Start();
  ASSERT_EQ(manager_->hotkeySize(), 26);
  ASSERT_EQ(manager_->hotkeyNames().size(), 26);
  for (int i = 0; i < 26; ++i) EXPECT_EQ(manager_->hotkeyGroup()[i]->id(), i);

  // A later model has no overhead hotkey: position 6 is the desk view.
  controller_->setCameraIdx(controller_->GetCameraIndexBySn("VY2A000002"));
  manager_->Init();
  ASSERT_EQ(manager_->hotkeySize(), 25);
  EXPECT_EQ(manager_->hotkeyGroup()[6]->id(), Hotkey::Deskview);
  EXPECT_EQ(manager_->hotkeyNames()[6], "moreset_key_smartAerial");
  EXPECT_EQ(manager_->hotkeyNames()[24], "moreset_key_toolbar");

  // Without PTZ drag the gimbal hotkeys and their names go; names stay
  // aligned with the hotkeys.
  controller_->camera()->enableSupportPTZDrag(false);
  manager_->Init();
  ASSERT_EQ(manager_->hotkeySize(), 20);
  ASSERT_EQ(manager_->hotkeyNames().size(), 20);
  EXPECT_EQ(manager_->hotkeyGroup()[7]->id(), Hotkey::ZoomIn);
  EXPECT_EQ(manager_->hotkeyNames()[7], "moreset_key_enlarge");
  EXPECT_EQ(manager_->hotkeyNames()[18], "moreset_key_preset 10");
  EXPECT_EQ(manager_->hotkeyGroup()[18]->id(), Hotkey::PresetPos0);

  // No camera: the names shrink to six, the list stays.
  controller_->setCamera(nullptr);
  manager_->Init();
  EXPECT_EQ(manager_->hotkeyNames().size(), 6);
  EXPECT_EQ(manager_->hotkeySize(), 20);
}

TEST_F(HotkeyManagerTest, StoredChordsAreReadInCanonicalFormAndBadOnesReplaced) {
  {
    QSettings ini(Rureva::InitFilePath(), QSettings::IniFormat);
    ini.setValue("HotKey/Tracking", "option + t");
    ini.setValue("HotKey/Whiteboard", "T");
    ini.setValue("HotKey/Overhead", "Escape");
    ini.setValue("HotKey/ZoomIn", "Alt + Shift + F1");
    ini.sync();
  }
  Start();
  EXPECT_EQ(At(Hotkey::AutoTracking)->key(), "Alt + T");
  EXPECT_EQ(At(Hotkey::Whiteboard)->key(), "Alt + W");
  EXPECT_EQ(At(Hotkey::Overhead)->key(), "Escape");
  EXPECT_EQ(At(Hotkey::ZoomIn)->key(), "Alt + +");
  EXPECT_EQ(At(Hotkey::Device1)->key(), "Ctrl + Alt + 1");
  EXPECT_EQ(StoredValue("HotKey/Tracking").toString(), "Alt + T");
  EXPECT_EQ(StoredValue("HotKey/Whiteboard").toString(), "Alt + W");
  EXPECT_EQ(StoredValue("HotKey/ZoomIn").toString(), "Alt + +");
  EXPECT_EQ(Rureva::AppSettings::Singleton()->HotkeyDevice1(), "Ctrl + Alt + 1");
  // Device chords in canonical form are not a change of their defaults.
  EXPECT_TRUE(manager_->hasHotkeyChanges());  // the overhead chord is Escape
  manager_->updateHotKey(PositionOf(Hotkey::Overhead), "Alt + O");
  EXPECT_FALSE(manager_->hasHotkeyChanges());
}

TEST_F(HotkeyManagerTest, EnableFlagsStartFromTheGlobalFlagAndGetTheirOwnKeys) {
  {
    QSettings ini(Rureva::InitFilePath(), QSettings::IniFormat);
    ini.setValue("enable_global_hotkey", true);
    ini.sync();
  }
  Start();
  for (int i = 0; i < manager_->hotkeySize(); ++i) EXPECT_TRUE(manager_->hotkeyEnabled(i));
  for (int type = 0; type < 26; ++type) EXPECT_TRUE(StoredValue("HotKeyEnabled/" + QString::number(type)).toBool());

  ClearHotkeySettings();
  Restart();
  for (int i = 0; i < manager_->hotkeySize(); ++i) EXPECT_FALSE(manager_->hotkeyEnabled(i));
  EXPECT_FALSE(manager_->hasHotkeyChanges());
}

TEST_F(HotkeyManagerTest, ChordsFlagsAndNamesSurviveARestart) {
  Start();
  manager_->updateHotKey(PositionOf(Hotkey::AutoTracking), "shift + alt + k");
  manager_->updateHotKey(PositionOf(Hotkey::ZoomOut), "");  // no chord
  manager_->setHotkeyEnabled(PositionOf(Hotkey::GimbalUp), true);
  ASSERT_TRUE(manager_->updateHotkeyName(1, "  Lectern  "));
  EXPECT_EQ(StoredValue("HotKey/Tracking").toString(), "Shift + Alt + K");
  EXPECT_EQ(StoredValue("HotKeyName/Device2").toString(), "Lectern");
  EXPECT_TRUE(StoredValue("enable_global_hotkey").toBool());

  Restart();
  EXPECT_EQ(At(Hotkey::AutoTracking)->key(), "Shift + Alt + K");
  EXPECT_EQ(At(Hotkey::ZoomOut)->key(), "");
  EXPECT_TRUE(At(Hotkey::GimbalUp)->enabled());
  EXPECT_FALSE(At(Hotkey::GimbalDown)->enabled());
  EXPECT_EQ(manager_->hotkeyNames()[1], "Lectern");
  EXPECT_TRUE(manager_->hasHotkeyChanges());
}

TEST_F(HotkeyManagerTest, InvalidAndConflictingChordsAreRefused) {
  Start();
  const int tracking = PositionOf(Hotkey::AutoTracking);
  const int whiteboard = PositionOf(Hotkey::Whiteboard);
  QSignalSpy group(manager_, &HotkeyManager::hotkeyGroupChanged);
  // An invalid chord keeps the current one.
  manager_->updateHotKey(tracking, "Fn + A");
  EXPECT_EQ(At(Hotkey::AutoTracking)->key(), "Alt + T");
  EXPECT_EQ(StoredValue("HotKey/Tracking").toString(), "Alt + T");
  // Out of range: nothing changes, no signal.
  const int before = group.count();
  manager_->updateHotKey(manager_->hotkeySize(), "Alt + K");
  EXPECT_EQ(group.count(), before);

  // Another hotkey's chord names that hotkey; one's own does not.
  EXPECT_EQ(manager_->getConflictHotkeyName(whiteboard, "Alt + T"), "moreset_key_autotrack");
  EXPECT_FALSE(manager_->hotkeyValid(whiteboard, "alt + T"));
  EXPECT_EQ(manager_->getConflictHotkeyName(tracking, "Alt + T"), "");
  EXPECT_TRUE(manager_->hotkeyValid(tracking, "Alt + T"));
  // The default device chord is written "Ctrl": it is the same chord.
  EXPECT_EQ(manager_->getConflictHotkeyName(whiteboard, "Ctrl + Alt + 1"), "moreset_key_switch 1");
  EXPECT_EQ(manager_->getConflictHotkeyName(99, "Alt + T"), "");

  // A device name another device has is refused; the list stays.
  ASSERT_TRUE(manager_->updateHotkeyName(0, "Desk"));
  EXPECT_FALSE(manager_->updateHotkeyName(1, "Desk"));
  EXPECT_FALSE(manager_->updateHotkeyName(1, "   "));
  EXPECT_FALSE(manager_->updateHotkeyName(4, "Tracking"));
  EXPECT_EQ(manager_->hotkeyNames()[1], "moreset_key_switch 2");
  EXPECT_FALSE(StoredValue("HotKeyName/Device2").isValid());
}

// Of two other hotkeys with the chord asked about, the first in the list is
// named, and the warning says which one it is; a stored chord's update
// logs what came in and what was kept.
TEST_F(HotkeyManagerTest, AConflictNamesTheFirstHotkeyWithTheChordAndLogsIt) {
  Start();
  const int tracking = PositionOf(Hotkey::AutoTracking);
  const int a = PositionOf(Hotkey::Overhead), b = PositionOf(Hotkey::ZoomOut);
  ASSERT_GE(a, 0);
  ASSERT_GE(b, 0);
  const int first = std::min(a, b), second = std::max(a, b);
  ASSERT_NE(manager_->hotkeyNames()[first], manager_->hotkeyNames()[second]);
  manager_->updateHotKey(second, "Shift + Alt + Q");
  crv::testing::LogCapture log;
  manager_->updateHotKey(first, "shift + alt + q");
  EXPECT_TRUE(log.Contains("update hotkey: " + std::to_string(first) + ", input=shift + alt + q, saved=Shift + Alt + Q"))
      << log.Text();
  EXPECT_EQ(manager_->getConflictHotkeyName(tracking, "alt + Shift + Q"), manager_->hotkeyNames()[first]);
  const std::string warning = "hotkeyValid false: index=" + std::to_string(tracking) +
                              " key=\"alt + Shift + Q\" normalized=\"shift + option + Q\" conflicts with hotkey at pos=" +
                              std::to_string(first) + " id=" + std::to_string(manager_->hotkeyGroup()[first]->id()) +
                              " key=\"Shift + Alt + Q\"";
  bool warned = false;
  std::istringstream lines(log.Text());
  for (std::string line; std::getline(lines, line);) {
    warned = warned || (line.find(" W ") != std::string::npos && line.find(warning) != std::string::npos);
  }
  EXPECT_TRUE(warned) << warning << "\n" << log.Text();
  // From the first of the two, the second is the conflict.
  EXPECT_EQ(manager_->getConflictHotkeyName(first, "Shift + Alt + Q"), manager_->hotkeyNames()[second]);
}

TEST_F(HotkeyManagerTest, ResetRestoresDefaultsAndClearsRefusals) {
  registrar_->HoldByOtherClient(carbon::vk::kANSI_W, carbon::optionKey);
  Start();
  manager_->updateHotKey(PositionOf(Hotkey::AutoTracking), "Alt + K");
  EnableAll();
  ASSERT_TRUE(manager_->updateHotkeyName(2, "Board"));
  ASSERT_TRUE(manager_->isHotkeyRegistrationFailed(PositionOf(Hotkey::Whiteboard)));
  QSignalSpy failed(manager_, &HotkeyManager::hotkeyRegistrationFailedIndicesChanged);
  manager_->reloadHotkey();
  for (int i = 0; i < manager_->hotkeySize(); ++i) {
    Hotkey* h = manager_->hotkeyGroup()[i];
    EXPECT_EQ(h->key(), HotkeyManager::getDefaultHotkeyValue(h->id()));
    EXPECT_FALSE(h->enabled());
  }
  EXPECT_EQ(manager_->hotkeyNames()[2], "moreset_key_switch 3");
  EXPECT_FALSE(StoredValue("HotKeyName/Device3").isValid());
  EXPECT_FALSE(manager_->hasHotkeyChanges());
  EXPECT_GE(failed.count(), 1);
  // The global flag stays on; registration runs again with the defaults,
  // and the chord another client holds is refused again.
  EXPECT_TRUE(AppSettings::Singleton()->enableGlobalHotkey());
  EXPECT_TRUE(registrar_->Grabbed(carbon::vk::kANSI_T, carbon::optionKey));
  EXPECT_TRUE(manager_->isHotkeyRegistrationFailed(PositionOf(Hotkey::Whiteboard)));
}

TEST_F(HotkeyManagerTest, RegistrationFollowsTheGlobalFlagAndChordEditing) {
  Start();
  // Off: nothing is registered.
  EXPECT_EQ(registrar_->RegisteredCount(), 0u);
  EXPECT_EQ(registrar_->HandlerCount(), 0u);
  manager_->setHotkeyEnabled(PositionOf(Hotkey::ZoomIn), true);  // turns the global flag on
  ASSERT_TRUE(AppSettings::Singleton()->enableGlobalHotkey());
  EXPECT_EQ(registrar_->HandlerCount(), 2u);
  // Every chord registers, enabled or not: digits and "+" twice.
  EXPECT_TRUE(registrar_->Grabbed(83, carbon::controlKey | carbon::optionKey));
  EXPECT_TRUE(registrar_->Grabbed(18, carbon::controlKey | carbon::optionKey));
  EXPECT_TRUE(registrar_->Grabbed(69, carbon::optionKey));
  EXPECT_TRUE(registrar_->Grabbed(24, carbon::optionKey));
  EXPECT_TRUE(registrar_->Grabbed(126, carbon::optionKey));
  // 4 devices and 10 presets with two keys each, plus two for each of
  // zoom in and out, plus the other 10 with one key.
  EXPECT_EQ(registrar_->RegisteredCount(), 14u * 2 + 2 * 2 + 10);

  // A chord with no key code (Escape) registers nothing.
  manager_->updateHotKey(PositionOf(Hotkey::UiModeSwitch), "Escape");
  EXPECT_EQ(registrar_->RegisteredCount(), 14u * 2 + 2 * 2 + 9);
  EXPECT_FALSE(registrar_->Grabbed(carbon::vk::kANSI_M, carbon::optionKey));

  // While a chord is recorded, the keys go to the editor.
  manager_->setHotkeyEditing(true);
  EXPECT_EQ(registrar_->RegisteredCount(), 0u);
  EXPECT_EQ(registrar_->HandlerCount(), 0u);
  manager_->updateHotKey(PositionOf(Hotkey::UiModeSwitch), "Shift + Alt + M");
  EXPECT_EQ(registrar_->RegisteredCount(), 0u);
  // The recording ends: every chord registers again at once, the one
  // changed meanwhile with its new keys.
  manager_->setHotkeyEditing(false);
  EXPECT_TRUE(registrar_->Grabbed(carbon::vk::kANSI_M, carbon::optionKey | carbon::shiftKey));
  EXPECT_EQ(registrar_->RegisteredCount(), 14u * 2 + 2 * 2 + 10);
  EXPECT_EQ(registrar_->HandlerCount(), 2u);
  // The focus moving from one chord field into another: the next recording
  // releases them again at once; telling the same state twice changes
  // nothing.
  manager_->setHotkeyEditing(true);
  EXPECT_EQ(registrar_->RegisteredCount(), 0u);
  EXPECT_EQ(registrar_->HandlerCount(), 0u);
  manager_->setHotkeyEditing(true);
  EXPECT_EQ(registrar_->RegisteredCount(), 0u);
  manager_->setHotkeyEditing(false);
  EXPECT_EQ(registrar_->RegisteredCount(), 14u * 2 + 2 * 2 + 10);
  manager_->setHotkeyEditing(false);
  EXPECT_EQ(registrar_->RegisteredCount(), 14u * 2 + 2 * 2 + 10);
  EXPECT_EQ(registrar_->HandlerCount(), 2u);
  // Ending a recording with the global flag off registers nothing.
  AppSettings::Singleton()->setGlobalHotkeyEnabled(false);
  manager_->setHotkeyEditing(true);
  manager_->setHotkeyEditing(false);
  EXPECT_EQ(registrar_->RegisteredCount(), 0u);
  EXPECT_EQ(registrar_->HandlerCount(), 0u);
  AppSettings::Singleton()->setGlobalHotkeyEnabled(true);
  manager_->EnableGlobalHotKey(true);

  // The global flag off releases everything.
  AppSettings::Singleton()->setGlobalHotkeyEnabled(false);
  manager_->EnableGlobalHotKey(false);
  EXPECT_EQ(registrar_->RegisteredCount(), 0u);
  EXPECT_EQ(registrar_->HandlerCount(), 0u);
}

// Setting a hotkey to the state it is in changes nothing: no group change
// is announced.
TEST_F(HotkeyManagerTest, AHotkeySetToItsOwnStateChangesNothing) {
  Start();
  const int up = PositionOf(Hotkey::GimbalUp);
  manager_->setHotkeyEnabled(up, true);
  QSignalSpy group(manager_, &HotkeyManager::hotkeyGroupChanged);
  manager_->setHotkeyEnabled(up, true);
  EXPECT_EQ(group.count(), 0);
  manager_->setHotkeyEnabled(up, false);
  EXPECT_EQ(group.count(), 1);
  EXPECT_FALSE(manager_->hotkeyEnabled(up));
  manager_->setHotkeyEnabled(up, false);
  EXPECT_EQ(group.count(), 1);
}

TEST_F(HotkeyManagerTest, AChordHeldElsewhereIsReportedNotLost) {
  registrar_->HoldByOtherClient(carbon::vk::kANSI_W, carbon::optionKey);
  Start();
  QSignalSpy failed(manager_, &HotkeyManager::hotkeyRegistrationFailedIndicesChanged);
  EnableAll();
  const int whiteboard = PositionOf(Hotkey::Whiteboard);
  EXPECT_TRUE(manager_->isHotkeyRegistrationFailed(whiteboard));
  EXPECT_FALSE(manager_->isHotkeyRegistrationFailed(PositionOf(Hotkey::AutoTracking)));
  EXPECT_GE(failed.count(), 1);
  // A new chord clears the mark and registers.
  manager_->updateHotKey(whiteboard, "Shift + Alt + W");
  EXPECT_FALSE(manager_->isHotkeyRegistrationFailed(whiteboard));
  EXPECT_TRUE(registrar_->Grabbed(carbon::vk::kANSI_W, carbon::optionKey | carbon::shiftKey));
}

TEST_F(HotkeyManagerTest, PressedChordsDriveTheCamera) {
  Start();
  EnableAll();
  std::unique_ptr<QStringList> reported(InstallHotkeyReports());
  const QStringList& reports = *reported;
  // The gimbal moves while the chord is held and stops at its release.
  ASSERT_TRUE(registrar_->Press(carbon::vk::kUpArrow, carbon::optionKey));
  ASSERT_TRUE(WaitUntil([&] { return !Sets(first_, sim::Unit::kXu1, kRelativeMove).empty(); }));
  const auto moving = Sets(first_, sim::Unit::kXu1, kRelativeMove).back();
  ASSERT_EQ(moving.size(), 4u);
  EXPECT_NE(moving[2], 0);  // tilt direction
  EXPECT_EQ(moving[0], 0);  // no pan
  ASSERT_TRUE(registrar_->Release(carbon::vk::kUpArrow));
  ASSERT_TRUE(WaitUntil([&] {
    const auto sets = Sets(first_, sim::Unit::kXu1, kRelativeMove);
    return sets.size() >= 2 && sets.back()[0] == 0 && sets.back()[2] == 0;
  }));
  // Zoom in repeats while held: the camera's zoom grows by more than one
  // step; the release stops the repeat.
  const int zoom_before = CameraZoom(first_);
  ASSERT_TRUE(registrar_->Press(carbon::vk::kANSI_Equal, carbon::optionKey));
  ASSERT_TRUE(WaitUntil([&] { return CameraZoom(first_) >= zoom_before + 20; }));
  ASSERT_TRUE(registrar_->Release(carbon::vk::kANSI_Equal));
  const QList<QTimer*> repeat = manager_->monitor()->findChildren<QTimer*>();
  ASSERT_EQ(repeat.size(), 1);
  EXPECT_FALSE(repeat[0]->isActive());
  EXPECT_EQ(repeat[0]->interval(), 100);  // ten zoom steps a second while held
  // Device 2 makes the second camera the active one.
  ASSERT_TRUE(registrar_->Press(18, carbon::controlKey | carbon::optionKey));
  ASSERT_TRUE(registrar_->Release(18));
  EXPECT_EQ(controller_->camera()->serialNum(), controller_->cameraList()[0]->serialNum());
  const int second_index = controller_->GetCameraIndexBySn("VY2A000002");
  ASSERT_TRUE(registrar_->Press(second_index == 0 ? 83 : 84, carbon::controlKey | carbon::optionKey));
  EXPECT_EQ(controller_->camera()->serialNum(), "VY2A000002");
  const QString flag = AppSettings::Singleton()->enableGlobalHotkey() ? "|global" : "|local";
  EXPECT_TRUE(reports.contains("Alt + Up|Gimbal Up" + flag)) << reports.join("\n").toStdString();
  EXPECT_TRUE(reports.contains("Alt + +|Zoom In" + flag)) << reports.join("\n").toStdString();
}

// The overhead hotkey turns the overhead shot of a Veyra camera on, and is
// reported with its function.
TEST_F(HotkeyManagerTest, TheOverheadHotkeyTurnsTheOverheadShotOn) {
  Start();
  manager_->setHotkeyEnabled(PositionOf(Hotkey::Overhead), true);
  AppSettings::Singleton()->SetApplicationActive(true);
  std::unique_ptr<QStringList> reported(InstallHotkeyReports());
  ASSERT_TRUE(controller_->camera()->isVeyra());
  ASSERT_FALSE(controller_->camera()->overheadShotMode());
  manager_->onHotkeyTriggered(Hotkey::Overhead);
  ASSERT_EQ(reported->size(), 1);
  EXPECT_EQ(reported->last().section('|', 1, 1), "Overhead") << reported->last().toStdString();
  EXPECT_TRUE(WaitUntil([&] { return controller_->camera()->overheadShotMode(); }));
}

TEST_F(HotkeyManagerTest, GatesKeepPressesFromActing) {
  Start();
  const int up = PositionOf(Hotkey::GimbalUp);
  manager_->setHotkeyEnabled(up, true);
  std::unique_ptr<QStringList> reported(InstallHotkeyReports());
  const QStringList& reports = *reported;
  // A disabled hotkey does nothing.
  manager_->onHotkeyTriggered(Hotkey::ZoomIn);
  // Global flag off and the application inactive: nothing.
  AppSettings::Singleton()->setGlobalHotkeyEnabled(false);
  manager_->onHotkeyTriggered(Hotkey::GimbalUp);
  EXPECT_TRUE(reports.isEmpty());
  // Active application: the press acts.
  AppSettings::Singleton()->SetApplicationActive(true);
  manager_->onHotkeyTriggered(Hotkey::GimbalUp);
  EXPECT_EQ(reports, QStringList{"Alt + Up|Gimbal Up|local"});
  ASSERT_TRUE(WaitUntil([&] { return !Sets(first_, sim::Unit::kXu1, kRelativeMove).empty(); }));
  const uint8_t up_direction = Sets(first_, sim::Unit::kXu1, kRelativeMove).back()[2];
  // An area settings page open (the previewer's page, which this test has
  // no previewer for): reported with no function, nothing moves.
  first_->ClearTranscript();
  bool page_open = true;
  Rureva::HotkeyActionServices::Get().forbidden_area_page_open = [&page_open] { return page_open; };
  manager_->onHotkeyTriggered(Hotkey::GimbalUp);
  EXPECT_EQ(reports.last(), "Alt + Up||local");
  // The page closes and the down chord follows: the camera's moves arrive
  // in order, so the down move is the only one it got.
  page_open = false;
  manager_->setHotkeyEnabled(PositionOf(Hotkey::GimbalDown), true);
  manager_->onHotkeyTriggered(Hotkey::GimbalDown);
  ASSERT_TRUE(WaitUntil([&] { return !Sets(first_, sim::Unit::kXu1, kRelativeMove).empty(); }));
  const auto moves = Sets(first_, sim::Unit::kXu1, kRelativeMove);
  ASSERT_EQ(moves.size(), 1u);
  EXPECT_NE(moves[0][2], up_direction);
  EXPECT_NE(moves[0][2], 0);
  // The update service answers with a forced update: nothing at all, until
  // a later answer no longer forces it.
  first_->ClearTranscript();
  AnswerClientUpdate(true);
  ASSERT_TRUE(Rureva::ClientUpgradeTask::Singleton()->forceUpdate());
  manager_->onHotkeyTriggered(Hotkey::GimbalUp);
  EXPECT_EQ(reports.size(), 3);
  AnswerClientUpdate(false);
  manager_->onHotkeyTriggered(Hotkey::GimbalUp);
  EXPECT_EQ(reports.size(), 4);
  ASSERT_TRUE(WaitUntil([&] { return !Sets(first_, sim::Unit::kXu1, kRelativeMove).empty(); }));
  EXPECT_EQ(Sets(first_, sim::Unit::kXu1, kRelativeMove).size(), 1u) << "only the press after the forced update moved";
}

// The last relative pan-tilt move the first camera got: pan direction byte,
// then tilt direction byte.
std::pair<int, int> LastMove(const std::shared_ptr<sim::SimCamera>& camera) {
  const auto sets = simtest::SuccessfulSets(camera, sim::Unit::kXu1, kRelativeMove);
  if (sets.empty() || sets.back().size() < 4) return {-1, -1};
  return {sets.back()[0], sets.back()[2]};
}

// What each action does, and where the camera's video mode blocks it: a
// blocked action logs "assert failed!", is not reported and does nothing; a
// press outside a preset leaves privacy mode first, even when it is then
// blocked; a preset press does not.
TEST_F(HotkeyManagerTest, ActionsFollowTheirModeGatesAndLeavePrivacyFirst) {
  std::unique_ptr<QStringList> reported = StartActiveWithAllEnabled();
  const QStringList& reports = *reported;
  Rureva::CameraCorv* camera = controller_->camera();
  const QString flag = AppSettings::Singleton()->enableGlobalHotkey() ? "|global" : "|local";

  // The four gimbal moves: up and down tilt only, left and right pan only,
  // each pair in opposite directions.
  std::map<int, std::pair<int, int>> moves;
  for (const int type : {Hotkey::GimbalUp, Hotkey::GimbalDown, Hotkey::GimbalLeft, Hotkey::GimbalRight}) {
    first_->ClearTranscript();
    manager_->onHotkeyTriggered(type);
    ASSERT_TRUE(WaitUntil([&] { return LastMove(first_).first >= 0; })) << type;
    moves[type] = LastMove(first_);
    manager_->onHotkeyReleased(QString::number(type));
    ASSERT_TRUE(WaitUntil([&] { return LastMove(first_) == std::make_pair(0, 0); })) << "release of " << type;
  }
  EXPECT_EQ(moves[Hotkey::GimbalUp].first, 0);
  EXPECT_EQ(moves[Hotkey::GimbalDown].first, 0);
  EXPECT_NE(moves[Hotkey::GimbalUp].second, 0);
  EXPECT_NE(moves[Hotkey::GimbalDown].second, 0);
  EXPECT_NE(moves[Hotkey::GimbalUp].second, moves[Hotkey::GimbalDown].second);
  EXPECT_EQ(moves[Hotkey::GimbalLeft].second, 0);
  EXPECT_EQ(moves[Hotkey::GimbalRight].second, 0);
  EXPECT_NE(moves[Hotkey::GimbalLeft].first, 0);
  EXPECT_NE(moves[Hotkey::GimbalRight].first, 0);
  EXPECT_NE(moves[Hotkey::GimbalLeft].first, moves[Hotkey::GimbalRight].first);
  EXPECT_TRUE(reports.contains("Alt + Right|Gimbal Right" + flag)) << reports.join("\n").toStdString();

  // Tracking follows the camera's default track mode.
  {
    crv::testing::LogCapture log;
    camera->setDefaultTrackMode(1);
    ASSERT_TRUE(WaitUntil([&] { return camera->defaultTrackMode() == 1; }));
    manager_->onHotkeyTriggered(Hotkey::AutoTracking);
    EXPECT_TRUE(log.Contains("auto framing btn clicked"));
    EXPECT_FALSE(log.Contains("auto track clicked"));
  }
  ASSERT_TRUE(WaitUntil([&] { return camera->autoFramingMode(); }));
  {
    crv::testing::LogCapture log;
    camera->setDefaultTrackMode(0);
    ASSERT_TRUE(WaitUntil([&] { return camera->defaultTrackMode() == 0; }));
    manager_->onHotkeyTriggered(Hotkey::AutoTracking);
    EXPECT_TRUE(log.Contains("auto track clicked"));
    EXPECT_FALSE(log.Contains("auto framing btn clicked"));
  }

  struct Case {
    int type;
    bool blocked_in_whiteboard;
    bool blocked_in_overhead;
  };
  const Case cases[] = {
      {Hotkey::AutoTracking, true, true}, {Hotkey::Whiteboard, false, true}, {Hotkey::Overhead, true, false},
      {Hotkey::Deskview, true, true},     {Hotkey::GimbalUp, true, true},    {Hotkey::GimbalRight, true, true},
      {Hotkey::GimbalReset, true, false}, {Hotkey::ZoomIn, false, false},
  };
  for (const bool whiteboard : {true, false}) {
    SCOPED_TRACE(whiteboard ? "whiteboard mode" : "overhead mode");
    if (whiteboard) {
      camera->whiteBoardClicked(Rureva::CameraCorv::Hotkey);
      ASSERT_TRUE(WaitUntil([&] { return camera->whiteBoardMode(); }));
    } else {
      camera->overheadShotClicked(Rureva::CameraCorv::Hotkey);
      ASSERT_TRUE(WaitUntil([&] { return camera->overheadShotMode(); }));
    }
    for (const Case& c : cases) {
      const bool blocked = whiteboard ? c.blocked_in_whiteboard : c.blocked_in_overhead;
      if (!blocked) continue;
      SCOPED_TRACE(c.type);
      crv::testing::LogCapture log;
      const int before = reports.size();
      camera->setPrivacyModeChecked(true);
      ASSERT_TRUE(WaitUntil([&] { return camera->privacyModeChecked(); }));
      manager_->onHotkeyTriggered(c.type);
      EXPECT_TRUE(log.Contains("assert failed!"));
      EXPECT_TRUE(log.Contains("Exiting privacy mode before hotkey execution"));
      EXPECT_FALSE(log.Contains("function: "));
      EXPECT_EQ(reports.size(), before) << reports.join("\n").toStdString();
      EXPECT_FALSE(camera->privacyModeChecked());
      EXPECT_EQ(whiteboard, camera->whiteBoardMode());
      EXPECT_EQ(!whiteboard, camera->overheadShotMode());
    }
    // What the mode does not block acts and is reported.
    crv::testing::LogCapture log;
    manager_->onHotkeyTriggered(whiteboard ? Hotkey::ZoomIn : Hotkey::GimbalReset);
    EXPECT_FALSE(log.Contains("assert failed!"));
    EXPECT_EQ(reports.last(), whiteboard ? "Alt + +|Zoom In" + flag : "Alt + R|Gimbal Reset" + flag);
    // Leave the mode by its own chord in whiteboard mode.
    if (whiteboard) {
      manager_->onHotkeyTriggered(Hotkey::Whiteboard);
      EXPECT_EQ(reports.last(), "Alt + W|Whiteboard" + flag);
      ASSERT_TRUE(WaitUntil([&] { return !camera->whiteBoardMode(); }));
    }
  }

  // A preset press keeps privacy mode (the preset asks the user itself).
  camera->setPrivacyModeChecked(true);
  ASSERT_TRUE(WaitUntil([&] { return camera->privacyModeChecked(); }));
  {
    crv::testing::LogCapture log;
    manager_->onHotkeyTriggered(Hotkey::PresetPos1);
    EXPECT_FALSE(log.Contains("Exiting privacy mode"));
    EXPECT_TRUE(camera->privacyModeChecked());
    EXPECT_EQ(reports.last(), "Alt + 1|Preset Position 1" + flag);
  }
  // Device 1 is a type of its own (value 0).
  manager_->onHotkeyTriggered(Hotkey::Device1);
  EXPECT_EQ(reports.last(), "Ctrl + Alt + 1|Device 1" + flag) << reports.join("\n").toStdString();
}

// Releases: a gimbal chord's release stops the gimbal, others only log; a
// disabled hotkey's release, an unknown type and an inactive application do
// nothing; an empty text stops the gimbal. The hovered chord acts as its
// hotkey's press.
TEST_F(HotkeyManagerTest, ReleasesStopOnlyTheGimbalAndAHoveredChordPresses) {
  std::unique_ptr<QStringList> reported = StartActiveWithAllEnabled();
  const QStringList& reports = *reported;
  auto stops = [&] {
    int n = 0;
    for (const auto& m : simtest::SuccessfulSets(first_, sim::Unit::kXu1, kRelativeMove)) n += m[0] == 0 && m[2] == 0;
    return n;
  };
  // Each gimbal release stops; the last one marks the end of this stage.
  first_->ClearTranscript();
  for (const int type : {Hotkey::GimbalUp, Hotkey::GimbalDown, Hotkey::GimbalLeft, Hotkey::GimbalRight}) {
    manager_->onHotkeyReleased(QString::number(type));
  }
  ASSERT_TRUE(WaitUntil([&] { return stops() == 4; })) << stops();
  // Releases that do not stop: zoom, an unknown type, a disabled gimbal
  // hotkey; then an empty text, which stops.
  first_->ClearTranscript();
  manager_->onHotkeyReleased(QString::number(Hotkey::ZoomIn));
  manager_->onHotkeyReleased("99");
  manager_->setHotkeyEnabled(PositionOf(Hotkey::GimbalUp), false);
  manager_->onHotkeyReleased(QString::number(Hotkey::GimbalUp));
  manager_->onHotkeyReleased(QString());
  ASSERT_TRUE(WaitUntil([&] { return stops() >= 1; }));
  for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
  EXPECT_EQ(simtest::SuccessfulSets(first_, sim::Unit::kXu1, kRelativeMove).size(), 1u);
  manager_->setHotkeyEnabled(PositionOf(Hotkey::GimbalUp), true);

  // Hovered chords: matched in their normal form, only when enabled and the
  // application may act.
  manager_->onHotkeyPressAndHovered("option + R");
  ASSERT_FALSE(reports.isEmpty());
  EXPECT_TRUE(reports.last().startsWith("Alt + R|Gimbal Reset|")) << reports.join("\n").toStdString();
  const int after_reset = reports.size();
  manager_->setHotkeyEnabled(PositionOf(Hotkey::ZoomIn), false);
  manager_->onHotkeyPressAndHovered("Alt + +");
  EXPECT_EQ(reports.size(), after_reset);
  manager_->onHotkeyPressAndHovered("Alt + Q");
  EXPECT_EQ(reports.size(), after_reset);
  AppSettings::Singleton()->SetApplicationActive(false);
  AppSettings::Singleton()->setGlobalHotkeyEnabled(false);
  manager_->onHotkeyPressAndHovered("Alt + R");
  EXPECT_EQ(reports.size(), after_reset);
  // Nor any release: the gimbal gets no stop.
  first_->ClearTranscript();
  manager_->onHotkeyReleased(QString::number(Hotkey::GimbalDown));
  for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
  EXPECT_TRUE(simtest::SuccessfulSets(first_, sim::Unit::kXu1, kRelativeMove).empty());
}

// With the cameras gone the list of the last camera stays, but nothing acts:
// no press, no release, no hovered chord.
TEST_F(HotkeyManagerTest, WithoutACameraNoHotkeyActs) {
  std::unique_ptr<QStringList> reported = StartActiveWithAllEnabled();
  bus_->Detach(first_);
  bus_->Detach(second_);
  controller_->onRefreshingCameras();
  ASSERT_TRUE(WaitUntil([&] { return controller_->camera() == nullptr && !controller_->refreshingCameras(); }));
  ASSERT_GT(manager_->hotkeySize(), 0);
  for (int type = 0; type < Hotkey::kTypeCount; ++type) manager_->onHotkeyTriggered(type);
  manager_->onHotkeyReleased(QString::number(Hotkey::GimbalUp));
  manager_->onHotkeyReleased(QString());
  manager_->onHotkeyPressAndHovered("Alt + M");
  EXPECT_TRUE(reported->isEmpty()) << reported->join("\n").toStdString();
}

// Device names and positions at the ends of their ranges: the first and the
// fourth device hotkey, a name that only a non-device entry holds,
// positions outside the list, and the cameras told of a reset.
TEST_F(HotkeyManagerTest, DeviceNamesAndPositionsAtTheEndsOfTheirRanges) {
  Start();
  ASSERT_FALSE(manager_->hasHotkeyChanges());
  // Only the first device's name differs from its default: a change.
  ASSERT_TRUE(manager_->updateHotkeyName(0, "Desk"));
  EXPECT_TRUE(manager_->hasHotkeyChanges());
  // The fourth device is renamed like the others.
  EXPECT_TRUE(manager_->updateHotkeyName(3, "Door"));
  EXPECT_EQ(manager_->hotkeyNames()[3], "Door");
  EXPECT_FALSE(manager_->updateHotkeyName(4, "Door 2"));
  // A device may take the text a non-device entry shows (the tracking name
  // at position 4): only the four device names must differ.
  const QString tracking = manager_->hotkeyNames()[4];
  EXPECT_TRUE(manager_->updateHotkeyName(1, tracking));
  // Positions outside the list do nothing and answer false.
  const int size = manager_->hotkeySize();
  for (const int position : {-1, size, size + 7}) {
    manager_->setHotkeyEnabled(position, true);
    EXPECT_FALSE(manager_->hotkeyEnabled(position));
    EXPECT_FALSE(manager_->isHotkeyRegistrationFailed(position));
  }
  EXPECT_FALSE(AppSettings::Singleton()->enableGlobalHotkey());
  // The reset restores the first device's default name and tells each
  // connected camera, the two of this test, to refresh its display name.
  QSignalSpy told(controller_.get(), &CameraController::toUpdateCameraDisplayName);
  manager_->reloadHotkey();
  EXPECT_EQ(manager_->hotkeyNames()[0], "moreset_key_switch 1");
  EXPECT_EQ(manager_->hotkeyNames()[3], "moreset_key_switch 4");
  QList<int> indices;
  for (const QList<QVariant>& call : told) indices << call[0].toInt();
  EXPECT_EQ(indices, QList<int>({0, 1}));
  EXPECT_FALSE(manager_->hasHotkeyChanges());
}

// With more cameras than device hotkeys a reset tells only the first four to
// refresh their display names.
TEST_F(HotkeyManagerTest, AResetTellsAtMostFourCameras) {
  AddCamera(0x4C01, "VY1A000003");
  AddCamera(0x4C01, "VY1A000004");
  AddCamera(0x4C04, "VY2A000005");
  Start("VY1A000001", 5);
  QSignalSpy told(controller_.get(), &CameraController::toUpdateCameraDisplayName);
  manager_->reloadHotkey();
  QList<int> indices;
  for (const QList<QVariant>& call : told) indices << call[0].toInt();
  EXPECT_EQ(indices, QList<int>({0, 1, 2, 3}));
}

// The second day: hotkeys enabled before a quit register at the next start,
// before anything is touched.
TEST_F(HotkeyManagerTest, EnabledHotkeysRegisterAtTheNextStart) {
  Start();
  manager_->setHotkeyEnabled(PositionOf(Hotkey::GimbalReset), true);
  ASSERT_TRUE(registrar_->Grabbed(carbon::vk::kANSI_R, carbon::optionKey));
  Restart();
  EXPECT_TRUE(AppSettings::Singleton()->enableGlobalHotkey());
  EXPECT_TRUE(manager_->hotkeyEnabled(PositionOf(Hotkey::GimbalReset)));
  EXPECT_TRUE(registrar_->Grabbed(carbon::vk::kANSI_R, carbon::optionKey));
  EXPECT_EQ(registrar_->HandlerCount(), 2u);
}

// ------------------------------------------------------------------ X11

// The real registrar on the test's X server: another X client holds
// Alt + W before the hotkeys register, and xdotool presses a chord while
// that client's window has the focus.
TEST_F(HotkeyManagerTest, X11GrabsReportHeldChordsAndDeliverPresses) {
  ASSERT_TRUE(ControllerTestsUseXvfb()) << "Xvfb did not start";
  carbon::SetApplicationEventTarget(nullptr);
  registrar_ = nullptr;
  QProcess holder;
  holder.start(CARBON_XCB_GRABBER, {"77", "8"});  // w with Mod1 (Alt)
  ASSERT_TRUE(holder.waitForReadyRead(30000));
  ASSERT_EQ(holder.readAll().trimmed(), QByteArray("grabbed"));
  QProcess focus;
  focus.start(CARBON_XCB_GRABBER, {"focus"});
  ASSERT_TRUE(focus.waitForReadyRead(30000));
  ASSERT_TRUE(focus.readAll().startsWith("focused"));
  Start();
  ASSERT_TRUE(manager_->systemWide());
  EnableAll();
  EXPECT_TRUE(manager_->isHotkeyRegistrationFailed(PositionOf(Hotkey::Whiteboard)));
  EXPECT_FALSE(manager_->isHotkeyRegistrationFailed(PositionOf(Hotkey::AutoTracking)));
  // Held: the camera moves (the first move of a process waits out the
  // joystick throttle, and a release inside it would cancel the move, so
  // the chord stays down until the move arrives).
  ASSERT_EQ(QProcess::execute("xdotool", {"keydown", "alt+Down"}), 0);
  ASSERT_TRUE(WaitUntil([&] { return !Sets(first_, sim::Unit::kXu1, kRelativeMove).empty(); }, 30000));
  EXPECT_NE(Sets(first_, sim::Unit::kXu1, kRelativeMove).front()[2], 0) << "the press did not move the camera";
  // Released: it stops.
  ASSERT_EQ(QProcess::execute("xdotool", {"keyup", "alt+Down"}), 0);
  ASSERT_TRUE(WaitUntil([&] {
    const auto sets = Sets(first_, sim::Unit::kXu1, kRelativeMove);
    return sets.size() >= 2 && sets.back()[2] == 0;
  }, 30000)) << "the release did not stop the camera";
  holder.closeWriteChannel();
  focus.closeWriteChannel();
  EXPECT_TRUE(holder.waitForFinished(30000));
  EXPECT_TRUE(focus.waitForFinished(30000));
}

}  // namespace

namespace {

// Preset keys 1 to 9 pick the presets in the order they were made; key 0
// picks the tenth.
TEST_F(HotkeyManagerTest, PresetKeysPickPresetsInTheOrderTheyWereMade) {
  std::unique_ptr<QStringList> reported = StartActiveWithAllEnabled();
  Rureva::CameraCorv* camera = controller_->camera();
  Rureva::PresetSceneManager* pm = controller_->presetSceneManager();
  std::vector<int> made;  // ids, oldest first
  for (int i = 0; i < 10; ++i) {
    const qint64 before = QDateTime::currentMSecsSinceEpoch();
    ASSERT_TRUE(WaitUntil([&] { return QDateTime::currentMSecsSinceEpoch() > before; }));
    std::vector<int> ids;
    for (int row = 0; row < pm->rowCount(); ++row) {
      ids.push_back(pm->data(pm->index(row), Rureva::PresetSceneManager::IdRole).toInt());
    }
    pm->add();
    ASSERT_TRUE(WaitUntil([&] { return pm->cameraRequestsPending() == 0 && pm->rowCount() == i + 1; })) << i;
    for (int row = 0; row < pm->rowCount(); ++row) {
      const int id = pm->data(pm->index(row), Rureva::PresetSceneManager::IdRole).toInt();
      if (std::find(ids.begin(), ids.end(), id) == ids.end()) made.push_back(id);
    }
    ASSERT_EQ(made.size(), size_t(i + 1));
  }
  // In privacy mode a preset key only asks to leave it, naming the preset.
  camera->setPrivacyModeChecked(true);
  ASSERT_TRUE(WaitUntil([&] { return camera->privacyModeChecked(); }));
  QSignalSpy popup(camera, &Rureva::CameraCorv::popupPrivacyConfirmation);
  const std::pair<int, int> cases[] = {
      {Hotkey::PresetPos1, 0}, {Hotkey::PresetPos2, 1}, {Hotkey::PresetPos9, 8}, {Hotkey::PresetPos0, 9}};
  for (const auto& [type, index] : cases) {
    popup.clear();
    manager_->onHotkeyTriggered(type);
    ASSERT_EQ(popup.count(), 1) << type;
    EXPECT_EQ(popup.at(0).at(0).toInt(), made[size_t(index)]) << type;
  }
}

// Held, a zoom chord fires at once and then every 100 ms until released;
// any other chord fires once however long it is held.
TEST(KMMonitorRepeat, OnlyZoomChordsRepeatWhileHeld) {
  const struct {
    Hotkey::Type type;
    bool repeats;
  } cases[] = {{Hotkey::ZoomIn, true}, {Hotkey::ZoomOut, true}, {Hotkey::GimbalUp, false}, {Hotkey::Whiteboard, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.type));
    Rureva::KMMonitor monitor({});
    QSignalSpy fired(&monitor, &Rureva::KMMonitor::hotkeyTriggered);
    QSignalSpy released(&monitor, &Rureva::KMMonitor::hotkeyReleased);
    const QString id = QString::number(c.type);
    monitor.onKeyPressed(id);
    ASSERT_EQ(fired.count(), 1);
    EXPECT_EQ(fired[0][0].toInt(), static_cast<int>(c.type));
    const QList<QTimer*> timers = monitor.findChildren<QTimer*>();
    ASSERT_EQ(timers.size(), 1);
    ASSERT_EQ(timers[0]->isActive(), c.repeats);
    if (c.repeats) {
      EXPECT_EQ(timers[0]->interval(), 100);
      for (int i = 0; i < 3 && fired.count() < 4; ++i) fired.wait(5000);
      ASSERT_GE(fired.count(), 4);
      for (const QList<QVariant>& args : fired) EXPECT_EQ(args[0].toInt(), static_cast<int>(c.type));
    }
    monitor.onKeyReleased(id);
    EXPECT_FALSE(timers[0]->isActive());
    ASSERT_EQ(released.count(), 1);
    EXPECT_EQ(released[0][0].toString(), id);
  }
}

}  // namespace
