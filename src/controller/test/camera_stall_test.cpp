// The simulated camera's host stops answering (as a hung device would) while
// the interface asks the camera something: the interface thread keeps
// running while the request waits, and once the host answers again the
// request completes with its effect on the camera.

#include <QtCore/QTemporaryDir>
#include <QtCore/QTimer>
#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "camera/camera_corv.h"
#include "controller/camera_filter_info.h"
#include "controller/controller_develop.h"
#include "controller/elastic_blender_interface.h"
#include "controller/image_param_controller.h"
#include "controller/preset_scense_managner.h"
#include "controller/ptz_controller.h"
#include "controller/track_area_services.h"
#include "controller/track_area_surface.h"
#include "controller/track_forbidden_area_surface.h"
#include "controller_test_env.h"
#include "iokit/kernel_seam.h"
#include "modules/develop/develop_model.h"
#include "modules/spline/spline_manager.h"
#include "settings/app_settings.h"
#include "sim/sim_client.h"
#include "testing/sim_host_process.h"
#include "utilities/shell_hooks.h"
#include "testing/stalled_host.h"

namespace {

using Rureva::CameraCorv;

class CameraStallTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(host_.Start(VEYRA_SIMULATOR_PROGRAM, {"--camera", HostCamera()}));
    kernel_ = std::make_shared<simtest::CountingKernel>(std::make_shared<sim::RemoteKernel>(host_.path(), 30000));
    iokit::SetKernelSeam(iokit::MakeSimulatedKernelSeam(kernel_));
    std::vector<UVCCameraInfo> list;
    bool has_virtual = false;
    uvc::GetUVCCameraList(list, has_virtual);
    ASSERT_EQ(list.size(), 1u);
    camera_ = std::make_shared<CameraCorv>(list[0]);
    camera_->Init();
    ASSERT_TRUE(camera_->InitSucceed());
    // The test's own view of the camera, independent of the objects tested.
    probe_ = std::make_unique<uvc::UVCCameraExtendController>(list[0]);
    standard_probe_ = std::make_unique<uvc::UVCCameraController>(list[0]);
    active_ = camera_;
    Rureva::TrackAreaServices::Get().active_camera = [this] { return active_; };
    Rureva::SplineManager::SetActiveCameraSource([this]() -> Rureva::CurveCamera* { return camera_.get(); });
  }
  void TearDown() override {
    host_.Resume();
    Rureva::ShellHooks::SetPreviewState(nullptr);
    vxc::elasticflow::SetElasticBlenderFactory({});
    Rureva::Develop::SetServices(Rureva::DevelopServices());
    Rureva::SplineManager::SetActiveCameraSource(nullptr);
    Rureva::TrackAreaServices::Reset();
    active_.reset();
    standard_probe_.reset();
    probe_.reset();
    camera_.reset();
    iokit::SetKernelSeam(nullptr);
    host_.Stop();
  }

  // The simulated camera: product id and firmware.
  virtual std::string HostCamera() const { return "4c06,v0.3.5.8_build1"; }

  // Every request of the camera is answered, and the camera's own polls
  // are under way, before the host is paused.
  bool Settled() { return WaitUntil([this] { return camera_->DeviceRequestsPending() == 0; }); }

  void RunStalled(const std::function<void()>& trigger, const std::function<bool()>& waiting) {
    simtest::RunWhileHostStalled(host_, *kernel_, trigger, waiting);
  }

  simtest::SimHostProcess host_;
  std::shared_ptr<simtest::CountingKernel> kernel_;
  std::shared_ptr<CameraCorv> camera_;
  std::shared_ptr<CameraCorv> active_;
  std::unique_ptr<uvc::UVCCameraExtendController> probe_;
  std::unique_ptr<uvc::UVCCameraController> standard_probe_;
};

std::vector<uint16_t> IdentityCurve() {
  std::vector<uint16_t> curve;
  for (int e = 0; e < 256; ++e) curve.push_back(static_cast<uint16_t>(e * 4));
  curve.back() = 1023;
  return curve;
}

bool ExtendFunctionOn(uvc::UVCCameraExtendController& ext, ExtendFuction function) {
  std::map<ExtendFuction, bool> status;
  if (!ext.GetExtendFuncStatus(status)) return false;
  const auto it = status.find(function);
  return it != status.end() && it->second;
}

bool ForbiddenAreaOn(uvc::UVCCameraExtendController& ext) { return ExtendFunctionOn(ext, kExtendTrackForbiddenArea); }

// Whether the camera reports its gimbal at `yaw` and `pitch` (tenths of a degree).
bool GimbalAt(uvc::UVCCameraExtendController& ext, int32_t yaw, int32_t pitch) {
  VideoMode mode = kVideoModeNone;
  VideoModeAuxiliaryData aux;
  return ext.GetVideoMode(mode, aux) && aux.tilt == yaw && aux.pan == pitch;
}

// Each path that asks the camera from a timer, a slot or a QML call of the
// controller's objects.
TEST_F(CameraStallTest, InterfaceKeepsRunningWhileEachRequestWaits) {
  Rureva::ImageParamController image;
  image.setCamera(camera_);
  Rureva::PtzController ptz;
  ptz.setCamera(camera_);
  Rureva::PresetSceneManager presets;
  presets.setImageParamController(&image);
  presets.setPtzController(&ptz);
  presets.setCamera(camera_);
  Rureva::TrackAreaSurface track;
  Rureva::TrackForbiddenAreaSurface forbidden;
  Rureva::Develop develop;
  Rureva::DevelopServices develop_services;
  develop_services.activeCamera = [this]() -> std::shared_ptr<Rureva::DevelopCamera> {
    return Rureva::MakeDevelopCamera(camera_);
  };
  Rureva::Develop::SetServices(develop_services);

  struct Case {
    const char* name;
    // With the host running: what the path needs first.
    std::function<void()> prepare;
    // With the host paused: starts the request.
    std::function<void()> trigger;
    std::function<bool()> waiting;
    // With the host running again: the request's effect.
    std::function<void()> check;
  };
  bool track_on = false;
  bool forbidden_on = false;
  bool mirror_on = false;
  bool flip_on = false;
  double brightness_target = 0;
  short brightness_raw = 0;
  // The read of the imaging properties followed by a change made here.
  bool imaging_read = false;
  double contrast_target = 0;
  unsigned short saturation_raw = 0;
  double saturation_target = 0;
  // The scene recalled while the camera stalls.
  int recalled_scene = -1;
  const int scene_composition = 2;
  const int scene_audio_direction = 1;
  // A scene added while the camera stalls.
  int added_scene = -1;
  int added_answers = 0;
  bool added_ok = false;
  VideoModeAuxiliaryData position_at_add;
  // The camera's video mode as the test reads it.
  auto camera_mode = [&] {
    VideoMode mode = kVideoModeNone;
    VideoModeAuxiliaryData aux;
    return probe_->GetVideoMode(mode, aux) ? mode : kVideoModeNone;
  };
  int default_track_target = 0;
  bool palm_target = false;
  bool all_gestures_target = false;
  int tracking_speed_target = 0;
  int anti_flash_target = 0;
  bool denoise_target = false;
  bool extreme_privacy_target = false;
  // A scene recalled with its gimbal position while the camera stalls.
  int positioned_scene = -1;
  // The gimbal's yaw and pitch in tenths of a degree, as the video-mode
  // record carries them (yaw in `tilt`, pitch in `pan`).
  const int32_t scene_yaw = 120;
  const int32_t scene_pitch = -70;
  auto aim = [&](int32_t yaw, int32_t pitch) {
    VideoModeAuxiliaryData aux;
    aux.tilt = yaw;
    aux.pan = pitch;
    ASSERT_TRUE(probe_->SetVideoMode(kVideoModeNormal, aux));
    ASSERT_TRUE(WaitUntil([&] { return GimbalAt(*probe_, yaw, pitch); }, 30000));
  };
  int slot_names_told = 0;
  QObject::connect(&image, &Rureva::ImageParamController::imageTemplateInfoChanged, [&] { ++slot_names_told; });
  // What the camera reported before the privacy switch: a report read
  // before the camera took the switch, which reaches the object after it.
  VideoMode report_mode = kVideoModeNone;
  VideoModeAuxiliaryData stale_report;
  auto camera_privacy = [&] {
    VideoMode mode = kVideoModeNone;
    VideoModeAuxiliaryData aux;
    return probe_->GetVideoMode(mode, aux) && aux.privacy;
  };
  bool startup_target = false;
  bool volume_target = false;
  bool correction_target = false;
  int filter_target = 0;
  int direction_chosen = 0;
  // Whether a person is in view, asked from another thread as the colour
  // picker does, and the same question of the interface thread.
  std::atomic<bool> picker_done{false};
  std::atomic<bool> picker_answer{false};
  std::atomic<bool> picker_stop{false};
  std::thread picker;
  struct JoinPicker {
    std::thread& thread;
    std::atomic<bool>& stop;
    ~JoinPicker() {
      stop = true;
      if (thread.joinable()) thread.join();
    }
  } join_picker{picker, picker_stop};
  // The gimbal's controls from the pad, the phone and the tracking-area page.
  double pitch_target = 0;
  VideoModeAuxiliaryData pitch_report;
  VideoMode pitch_report_mode = kVideoModeNone;
  int32_t yaw_before_step = 0;
  auto camera_yaw = [&] {
    VideoMode mode = kVideoModeNone;
    VideoModeAuxiliaryData aux;
    return probe_->GetVideoMode(mode, aux) ? aux.tilt : INT32_MIN;
  };
  auto camera_host_pitch = [&] {
    VideoMode mode = kVideoModeNone;
    VideoModeAuxiliaryData aux;
    return probe_->GetVideoMode(mode, aux) ? static_cast<int>(aux.hostpitch) : INT32_MIN;
  };
  QTemporaryDir upgrade_dir;
  const Case cases[] = {
      {"image settings of a scene: the exposure curve 1.1 s later",
       [&] {
         ExpouseCurve flat;
         flat.flag_a = 1;
         flat.curve.assign(256, 7);
         ASSERT_TRUE(probe_->SetExpouseCurve(flat));
         ImageInfo info;
         info.enable_auto_focus = true;
         info.exposure_curve = {QPointF(0, 1), QPointF(1, 0)};
         // Its immediate steps go before the pause; the curve follows later.
         image.useImageInfo(info);
       },
       [] {}, [&] { return camera_->DeviceRequestsPending() > 0; },
       [&] {
         // The stalled request may have been one of the immediate steps:
         // the curve then comes on its own timer, after the stall.
         ExpouseCurve read;
         EXPECT_TRUE(WaitUntil([&] { return probe_->GetExpouseCurve(read) && read.curve == IdentityCurve(); }));
         ASSERT_TRUE(probe_->GetExpouseCurve(read));
         EXPECT_EQ(read.curve, IdentityCurve());
       }},
      {"tracking-area switch",
       [&] {
         track.onCameraChanged();
         ASSERT_TRUE(WaitUntil([&] { return !track.cameraBusy(); }));
         track_on = !track.enableTrackArea();
       },
       [&] { track.setEnableTrackArea(track_on); }, [&] { return track.cameraBusy(); },
       [&] {
         EXPECT_EQ(track.enableTrackArea(), track_on);
         TrackAreaInfo read;
         ASSERT_TRUE(probe_->GetTrackAreaInfo(read));
         EXPECT_EQ(read.enable, track_on);
       }},
      {"tracking-area reset", [] {}, [&] { track.resetTrackArea(); }, [&] { return track.cameraBusy(); },
       [&] {
         TrackAreaInfo read;
         ASSERT_TRUE(probe_->GetTrackAreaInfo(read));
         const int16_t reset[8] = {-1000, 1000, 300, -300, -450, 450, 300, -300};
         for (int i = 0; i < 8; ++i) EXPECT_EQ(read.limits[i], reset[i]) << i;
         EXPECT_FLOAT_EQ(track.leftMargin(), -100.0f);
       }},
      {"forbidden-area switch",
       [&] {
         forbidden_on = !ForbiddenAreaOn(*probe_);
         // The surface starts out showing the switch as the camera has it.
         forbidden.setEnableForbiddenArea(!forbidden_on);
         ASSERT_TRUE(WaitUntil([&] { return !forbidden.cameraBusy(); }));
         ASSERT_EQ(forbidden.enableForbiddenArea(), !forbidden_on);
       },
       [&] { forbidden.setEnableForbiddenArea(forbidden_on); }, [&] { return forbidden.cameraBusy(); },
       [&] {
         EXPECT_EQ(forbidden.enableForbiddenArea(), forbidden_on);
         EXPECT_EQ(ForbiddenAreaOn(*probe_), forbidden_on);
       }},
      {"developer options: boxes drawn by the application", [] {},
       [&] { develop.setShowTrackingRectInApp(true); }, [&] { return develop.cameraRequestsPending() > 0; },
       [&] {
         EXPECT_TRUE(develop.showTrackingRectInApp());
         DrawBoxType type = kDrawBoxNone;
         std::vector<DrawBoxInfo> boxes;
         ASSERT_TRUE(probe_->GetDrawBoxStatus(type, boxes));
         EXPECT_EQ(type, kDrawBoxReported);
       }},
      {"scene recall: the filter 2.5 s later",
       [&] {
         ASSERT_TRUE(camera_->setFilterMode(5, true));
         presets.add();
         // The scene is listed once the camera has read its parts.
         ASSERT_TRUE(WaitUntil([&] { return presets.cameraRequestsPending() == 0; }));
         presets.setCurItem(-1);
         ASSERT_TRUE(camera_->setFilterMode(3, true));
         presets.use(0, false);
         ASSERT_TRUE(WaitUntil([&] { return camera_->DeviceRequestsPending() == 0; }, 5000));
       },
       [&] {
         auto* timer = presets.findChild<QTimer*>("filter_timer");
         ASSERT_TRUE(timer != nullptr && timer->isActive());
         timer->start(0);
       },
       [&] { return image.imageFilter()->cameraRequestsPending() > 0; },
       [&] {
         EXPECT_EQ(camera_->filterMode(), 5);
         FilterMode read{};
         ASSERT_TRUE(probe_->GetFilter(read));
         EXPECT_EQ(read, 5);
       }},
      // The camera object's own setters, as the interface calls them: the
      // new value shows while the camera has not answered yet.
      {"mirror switch (property write)",
       [&] { mirror_on = !ExtendFunctionOn(*probe_, kExtendMirror); },
       [&] {
         camera_->setProperty("mirrorChecked", mirror_on);
         EXPECT_EQ(camera_->mirrorChecked(), mirror_on);
       },
       [&] { return camera_->DeviceRequestsPending() > 0; },
       [&] {
         EXPECT_EQ(camera_->mirrorChecked(), mirror_on);
         EXPECT_EQ(ExtendFunctionOn(*probe_, kExtendMirror), mirror_on);
       }},
      {"vertical flip switch (property write)",
       [&] { flip_on = !ExtendFunctionOn(*probe_, kExtendVerticalMirror); },
       [&] {
         camera_->setProperty("verticallyMirrorChecked", flip_on);
         EXPECT_EQ(camera_->verticallyMirrorChecked(), flip_on);
       },
       [&] { return camera_->DeviceRequestsPending() > 0; },
       [&] {
         EXPECT_EQ(camera_->verticallyMirrorChecked(), flip_on);
         EXPECT_EQ(ExtendFunctionOn(*probe_, kExtendVerticalMirror), flip_on);
       }},
      {"brightness from the image panel",
       [&] {
         // No change is made here: a picture change the camera reports back
         // would be read while the host is paused.
         CameraControlInfo range;
         ASSERT_TRUE(standard_probe_->GetBrightnessRange(range));
         ASSERT_LT(range.min_value, range.max_value);
         // An end of the range: the panel's full-scale positions.
         brightness_target = camera_->brightness() >= 0.5 ? 0.0 : 1.0;
         brightness_raw = static_cast<short>(brightness_target == 0.0 ? range.min_value : range.max_value);
       },
       [&] {
         image.setBrightness(brightness_target);
         EXPECT_DOUBLE_EQ(image.brightness(), brightness_target);
       },
       [&] { return camera_->DeviceRequestsPending() > 0; },
       [&] {
         EXPECT_DOUBLE_EQ(camera_->brightness(), brightness_target);
         short read = 0;
         ASSERT_TRUE(standard_probe_->GetBrightnessValue(read));
         EXPECT_EQ(read, brightness_raw);
       }},
      {"automatic exposure switched off",
       [&] {
         camera_->setAutoExposure(true, false, false);
         ASSERT_TRUE(Settled());
         ASSERT_TRUE(camera_->autoExposure());
       },
       [&] {
         camera_->setAutoExposure(false, false, false);
         EXPECT_FALSE(camera_->autoExposure());
       },
       [&] { return camera_->DeviceRequestsPending() > 0; },
       [&] {
         EXPECT_FALSE(camera_->autoExposure());
         bool on = true;
         ASSERT_TRUE(probe_->GetAutoExposureStatus(on));
         EXPECT_FALSE(on);
       }},
      {"white balance temperature", [] {},
       [&] {
         camera_->setWhiteBalance(4500, false, false);
         EXPECT_EQ(camera_->whiteBalance(), 4500);
       },
       [&] { return camera_->DeviceRequestsPending() > 0; },
       [&] {
         EXPECT_EQ(camera_->whiteBalance(), 4500);
         unsigned short read = 0;
         ASSERT_TRUE(standard_probe_->GetWhitebalanceTemperatureValue(read));
         EXPECT_EQ(read, 4500);
       }},
      {"white balance changed on the camera itself, read back from its change report",
       [&] {
         // The first report after opening only marks the start.
         const bool none[31] = {};
         camera_->HandleDataChanged(none);
         ASSERT_TRUE(standard_probe_->SetWhitebalanceTemperatureValue(6100));
         ASSERT_NE(camera_->whiteBalance(), 6100);
       },
       [&] {
         bool white_balance[31] = {};
         white_balance[0] = true;
         camera_->HandleDataChanged(white_balance);
       },
       [&] { return camera_->DeviceRequestsPending() > 0; },
       [&] {
         ASSERT_TRUE(WaitUntil([&] { return camera_->whiteBalance() == 6100; }));
         unsigned short read = 0;
         ASSERT_TRUE(standard_probe_->GetWhitebalanceTemperatureValue(read));
         EXPECT_EQ(read, 6100);
       }},
      {"tracking-area page opened: the camera back to its normal mode",
       [&] {
         camera_->setVideoModeToCamera(kVideoModeOverhead);
         ASSERT_EQ(camera_->videoMode(), kVideoModeOverhead);
         ASSERT_FALSE(track.enterSettingPage());
       },
       [&] { track.setEnterSettingPage(true); }, [&] { return track.cameraBusy(); },
       [&] {
         EXPECT_TRUE(track.enterSettingPage());
         EXPECT_EQ(camera_->videoMode(), kVideoModeNormal);
         VideoMode read = kVideoModeNone;
         VideoModeAuxiliaryData aux;
         ASSERT_TRUE(probe_->GetVideoMode(read, aux));
         EXPECT_EQ(read, kVideoModeNormal);
         track.setEnterSettingPage(false);
         ASSERT_TRUE(WaitUntil([&] { return !track.cameraBusy(); }));
       }},
      {"panorama sweep started while it waits for the camera",
       [&] {
         // A stitcher is offered, so the sweep asks the camera for its position.
         vxc::elasticflow::SetElasticBlenderFactory(
             [] { return std::shared_ptr<vxc::elasticflow::ElasticBlender>(); });
         forbidden.SetSweepSettleMs(0);
         ASSERT_FALSE(forbidden.panoGenerateRunning());
       },
       [&] {
         forbidden.startPanoImageGenerate();
         ASSERT_TRUE(forbidden.panoGenerateRunning());
       },
       [&] { return forbidden.panoGenerateRunning(); },
       [&] {
         // No preview frame to take: the run ends at its first position.
         ASSERT_TRUE(WaitUntil(
             [&] { return forbidden.panoImageState() == Rureva::TrackForbiddenAreaSurface::None; }));
         forbidden.stopPanoImageGenerate();
         EXPECT_EQ(forbidden.panoImageState(), Rureva::TrackForbiddenAreaSurface::None);
       }},
      {"imaging properties read, then a picture level changed here",
       [&] {
         // The saturation is changed on the camera itself, for the read to find.
         CameraControlInfo range;
         ASSERT_TRUE(standard_probe_->GetSaturationRange(range));
         ASSERT_LT(range.min_value, range.max_value);
         saturation_target = camera_->saturation() >= 0.5 ? 0.0 : 1.0;
         saturation_raw = static_cast<unsigned short>(saturation_target == 0.0 ? range.min_value : range.max_value);
         ASSERT_TRUE(standard_probe_->SetSaturationValue(saturation_raw));
         contrast_target = camera_->contrast() >= 0.5 ? 0.0 : 1.0;
         imaging_read = false;
       },
       [&] {
         camera_->GetImagingProperties([&] { imaging_read = true; });
         // Asked after the read: the read must not put the older value back.
         camera_->setContrast(contrast_target, false, false);
         EXPECT_DOUBLE_EQ(camera_->contrast(), contrast_target);
         EXPECT_FALSE(imaging_read);
       },
       [&] { return camera_->DeviceRequestsPending() > 0; },
       [&] {
         EXPECT_TRUE(imaging_read);
         EXPECT_DOUBLE_EQ(camera_->saturation(), saturation_target);
         EXPECT_DOUBLE_EQ(camera_->contrast(), contrast_target);
         CameraControlInfo contrast;
         ASSERT_TRUE(standard_probe_->GetContrastRange(contrast));
         EXPECT_EQ(contrast.current_value, contrast_target == 0.0 ? contrast.min_value : contrast.max_value);
       }},
      {"scene recall: image slot, its read-back, AI zoom, composition and audio direction",
       [&] {
         ASSERT_TRUE(camera_->supportImageTemplate());
         camera_->setCompositionTypeImp(scene_composition, false);
         camera_->setAiZoomChecked(true);
         camera_->setAudioDirectionMode(scene_audio_direction, false);
         ASSERT_TRUE(Settled());
         presets.add();
         ASSERT_TRUE(WaitUntil([&] { return presets.cameraRequestsPending() == 0; }));
         recalled_scene = presets.curItem();
         ASSERT_GE(recalled_scene, 0);
         presets.setCurItem(-1);
         // The camera away from the scene.
         camera_->setAiZoomChecked(false);
         camera_->setCompositionTypeImp(0, false);
         camera_->setAudioDirectionMode(0, false);
         ASSERT_TRUE(Settled());
         ASSERT_FALSE(ExtendFunctionOn(*probe_, kExtendAIZoom));
         ImageTemplateInfo table;
         ASSERT_TRUE(probe_->GetImageTemplateInfo(table));
         ASSERT_NE(static_cast<signed char>(table.index), recalled_scene);
         // A picture level the camera has and the object does not show yet:
         // the read-back after the slot brings it.
         CameraControlInfo range;
         ASSERT_TRUE(standard_probe_->GetBrightnessRange(range));
         brightness_target = camera_->brightness() >= 0.5 ? 0.0 : 1.0;
         brightness_raw = static_cast<short>(brightness_target == 0.0 ? range.min_value : range.max_value);
         ASSERT_TRUE(standard_probe_->SetBrightnessValue(brightness_raw));
       },
       [&] {
         presets.use(recalled_scene, false);
         EXPECT_EQ(presets.curItem(), recalled_scene);
         // What the scene sets shows at once.
         EXPECT_TRUE(camera_->aiZoomChecked());
         EXPECT_EQ(camera_->audioDirectionMode(), scene_audio_direction);
       },
       [&] { return camera_->DeviceRequestsPending() > 0; },
       [&] {
         ImageTemplateInfo table;
         ASSERT_TRUE(probe_->GetImageTemplateInfo(table));
         EXPECT_EQ(static_cast<signed char>(table.index), recalled_scene);
         EXPECT_EQ(camera_->GetCurTemplateId(), recalled_scene);
         EXPECT_TRUE(camera_->aiZoomChecked());
         EXPECT_TRUE(ExtendFunctionOn(*probe_, kExtendAIZoom));
         CompositionStyle style{};
         ASSERT_TRUE(probe_->GetCompositionStyle(style));
         EXPECT_EQ(static_cast<int>(style), scene_composition);
         EXPECT_EQ(camera_->compositionType(), scene_composition);
         AudioDirectionMode direction{};
         ASSERT_TRUE(probe_->GetAudioDirectionMode(direction));
         EXPECT_EQ(static_cast<int>(direction), scene_audio_direction);
         EXPECT_EQ(camera_->audioDirectionMode(), scene_audio_direction);
         ASSERT_TRUE(WaitUntil([&] { return camera_->brightness() == brightness_target; }))
             << "the picture levels were not read back after the slot";
         // The recall's later steps settle before the next case.
         ASSERT_TRUE(WaitUntil([&] {
           auto* filter = presets.findChild<QTimer*>("filter_timer");
           return filter != nullptr && !filter->isActive() && camera_->DeviceRequestsPending() == 0;
         }));
       }},
      {"scene added: the gimbal position read and the image slot saved",
       [&] {
         VideoMode mode = kVideoModeNone;
         ASSERT_TRUE(probe_->GetVideoMode(mode, position_at_add));
         added_answers = 0;
       },
       [&] {
         const int before = presets.presetSceneCount();
         presets.Add(false, [&](bool ok) {
           added_ok = ok;
           ++added_answers;
         });
         // Listed once the camera has answered.
         EXPECT_EQ(presets.presetSceneCount(), before);
         EXPECT_EQ(added_answers, 0);
       },
       [&] { return presets.cameraRequestsPending() > 0; },
       [&] {
         ASSERT_EQ(added_answers, 1);
         EXPECT_TRUE(added_ok);
         added_scene = presets.curItem();
         ASSERT_GE(added_scene, 0);
         const PresetSceneInfo& scene = presets.Item(added_scene);
         EXPECT_EQ(scene.ptz_info.pitch, position_at_add.pan);
         EXPECT_EQ(scene.ptz_info.roll, position_at_add.roll);
         EXPECT_EQ(scene.image_info.image_template_id, added_scene);
         ImageTemplateInfo table;
         ASSERT_TRUE(probe_->GetImageTemplateInfo(table));
         EXPECT_TRUE((table.slot_mask >> added_scene) & 1u);
       }},
      // Video modes and the tracking settings: the new value shows at once.
      {"mode button: overhead shot",
       [&] {
         camera_->exitAllMode();
         ASSERT_TRUE(Settled());
         ASSERT_EQ(camera_->videoMode(), kVideoModeNormal);
         ASSERT_EQ(camera_mode(), kVideoModeNormal);
       },
       [&] {
         camera_->overheadShotClicked(CameraCorv::App);
         EXPECT_TRUE(camera_->overheadShotMode());
       },
       [&] { return camera_->DeviceRequestsPending() > 0; },
       [&] {
         EXPECT_TRUE(camera_->overheadShotMode());
         EXPECT_EQ(camera_mode(), kVideoModeOverhead);
       }},
      {"the same mode button again: back to the normal mode", [] {},
       [&] {
         camera_->overheadShotClicked(CameraCorv::App);
         EXPECT_EQ(camera_->videoMode(), kVideoModeNormal);
       },
       [&] { return camera_->DeviceRequestsPending() > 0; },
       [&] {
         EXPECT_EQ(camera_->videoMode(), kVideoModeNormal);
         EXPECT_EQ(camera_mode(), kVideoModeNormal);
       }},
      {"auto tracking: the camera's status read, then the person in view tracked",
       [&] {
         // A tracking area switched off limits no target.
         TrackAreaInfo area;
         ASSERT_TRUE(probe_->GetTrackAreaInfo(area));
         area.enable = false;
         ASSERT_TRUE(probe_->SetTrackAreaInfo(area));
         Rureva::ShellHooks::SetPreviewState([] { return 4; });
       },
       [&] {
         camera_->autoTrackClicked(CameraCorv::App);
         EXPECT_EQ(camera_->GetNextVideoMode(), kVideoModeTracking);
       },
       [&] { return camera_->DeviceRequestsPending() > 0; },
       [&] {
         EXPECT_TRUE(WaitUntil([&] { return camera_->autoTrackingMode(); }, 30000));
         EXPECT_TRUE(WaitUntil([&] { return camera_mode() == kVideoModeTracking; }, 30000));
         camera_->exitTrackingMode();
         EXPECT_EQ(camera_->videoMode(), kVideoModeNormal);
         ASSERT_TRUE(Settled());
         EXPECT_EQ(camera_mode(), kVideoModeNormal);
         Rureva::ShellHooks::SetPreviewState(nullptr);
       }},
      {"default tracking mode",
       [&] { default_track_target = camera_->defaultTrackMode() == 0 ? 1 : 0; },
       [&] {
         camera_->setDefaultTrackMode(default_track_target);
         EXPECT_EQ(camera_->defaultTrackMode(), default_track_target);
       },
       [&] { return camera_->DeviceRequestsPending() > 0; },
       [&] {
         EXPECT_EQ(camera_->defaultTrackMode(), default_track_target);
         int read = -1;
         ASSERT_TRUE(probe_->GetDefaultTrackMode(read));
         EXPECT_EQ(read, default_track_target);
       }},
      {"palm gesture switch", [&] { palm_target = !camera_->useGesturePalm(); },
       [&] {
         camera_->setUseGesturePalm(palm_target);
         EXPECT_EQ(camera_->useGesturePalm(), palm_target);
       },
       [&] { return camera_->DeviceRequestsPending() > 0; },
       [&] {
         EXPECT_EQ(camera_->useGesturePalm(), palm_target);
         std::map<::Gesture, bool> read;
         ASSERT_TRUE(probe_->GetGestureStatus(read));
         EXPECT_EQ(read[kGesturePalm], palm_target);
       }},
      {"all gestures switch", [&] { all_gestures_target = !camera_->enableAllGestures(); },
       [&] {
         camera_->setEnableAllGestures(all_gestures_target);
         EXPECT_EQ(camera_->enableAllGestures(), all_gestures_target);
       },
       [&] { return camera_->DeviceRequestsPending() > 0; },
       [&] {
         EXPECT_EQ(camera_->enableAllGestures(), all_gestures_target);
         EXPECT_EQ(ExtendFunctionOn(*probe_, kExtendAllGesture), all_gestures_target);
       }},
      {"tracking speed", [&] { tracking_speed_target = camera_->trackingSpeed() == 2 ? 1 : 2; },
       [&] {
         camera_->setTrackingSpeed(tracking_speed_target);
         EXPECT_EQ(camera_->trackingSpeed(), tracking_speed_target);
       },
       [&] { return camera_->DeviceRequestsPending() > 0; },
       [&] {
         EXPECT_EQ(camera_->trackingSpeed(), tracking_speed_target);
         TrackSpeed read{};
         ASSERT_TRUE(probe_->GetTrackSpeed(read));
         EXPECT_EQ(static_cast<int>(read), tracking_speed_target);
       }},
      {"anti-flicker", [&] { anti_flash_target = camera_->antiFlash() == 2 ? 1 : 2; },
       [&] {
         camera_->setAntiFlash(anti_flash_target);
         EXPECT_EQ(camera_->antiFlash(), anti_flash_target);
       },
       [&] { return camera_->DeviceRequestsPending() > 0; },
       [&] {
         EXPECT_EQ(camera_->antiFlash(), anti_flash_target);
         PowerLineFrequency read = kPowerLineFrequencyDisabled;
         ASSERT_TRUE(standard_probe_->GetPowerLineFrequency(read));
         EXPECT_EQ(static_cast<int>(read), anti_flash_target);
       }},
      {"audio noise reduction", [&] { denoise_target = !camera_->audioDenoise(); },
       [&] {
         camera_->setAudioDenoise(denoise_target);
         EXPECT_EQ(camera_->audioDenoise(), denoise_target);
       },
       [&] { return camera_->DeviceRequestsPending() > 0; },
       [&] {
         EXPECT_EQ(camera_->audioDenoise(), denoise_target);
         bool read = !denoise_target;
         ASSERT_TRUE(probe_->GetAudioNoiseStatus(read));
         EXPECT_EQ(read, denoise_target);
       }},
      {"extreme privacy switch", [&] { extreme_privacy_target = !camera_->ultiPrivacyModeChecked(); },
       [&] {
         camera_->setUltiPrivacyModeChecked(extreme_privacy_target);
         EXPECT_EQ(camera_->ultiPrivacyModeChecked(), extreme_privacy_target);
       },
       [&] { return camera_->DeviceRequestsPending() > 0; },
       [&] {
         EXPECT_EQ(camera_->ultiPrivacyModeChecked(), extreme_privacy_target);
         EXPECT_EQ(ExtendFunctionOn(*probe_, kExtendPrivacy), extreme_privacy_target);
       }},
      {"scene recalled with its position: video mode and gimbal, then the firmware slot",
       [&] {
         aim(scene_yaw, scene_pitch);
         presets.add();
         ASSERT_TRUE(WaitUntil([&] { return presets.cameraRequestsPending() == 0; }));
         positioned_scene = presets.curItem();
         ASSERT_GE(positioned_scene, 0);
         presets.setCurItem(-1);
         // The gimbal turned away from the scene.
         aim(-50, 30);
         if (camera_->SupportFirmwarePreset()) {
           ASSERT_TRUE(probe_->SetCurrentPresetId(255));
         }
       },
       [&] {
         presets.use(positioned_scene, true);
         EXPECT_EQ(presets.curItem(), positioned_scene);
       },
       [&] { return camera_->DeviceRequestsPending() > 0; },
       [&] {
         EXPECT_TRUE(WaitUntil([&] { return GimbalAt(*probe_, scene_yaw, scene_pitch); }, 30000))
             << "the gimbal did not turn back to the scene";
         VideoMode mode = kVideoModeNone;
         VideoModeAuxiliaryData aux;
         ASSERT_TRUE(probe_->GetVideoMode(mode, aux));
         EXPECT_EQ(mode, kVideoModeNormal);
         if (camera_->SupportFirmwarePreset()) {
           int slot = -1;
           ASSERT_TRUE(probe_->GetCurrentPresetId(slot));
           EXPECT_EQ(slot, positioned_scene);
         }
         ASSERT_TRUE(WaitUntil([&] {
           auto* filter = presets.findChild<QTimer*>("filter_timer");
           return filter != nullptr && !filter->isActive() && camera_->DeviceRequestsPending() == 0;
         }));
       }},
      {"framing scene through the PTZ controller: the default tracking mode follows the scene",
       [&] {
         if (camera_->defaultTrackMode() != 0) camera_->setDefaultTrackMode(0);
         ASSERT_TRUE(Settled());
         int read = -1;
         ASSERT_TRUE(probe_->GetDefaultTrackMode(read));
         ASSERT_EQ(read, 0);
       },
       [&] {
         PTZInfo framing = presets.Item(positioned_scene).ptz_info;
         framing.video_mode = kVideoModeAutoFraming;
         ptz.usePTZInfo(framing, false);
       },
       [&] { return camera_->DeviceRequestsPending() > 0; },
       [&] {
         EXPECT_EQ(camera_->defaultTrackMode(), 1);
         int read = -1;
         ASSERT_TRUE(probe_->GetDefaultTrackMode(read));
         EXPECT_EQ(read, 1);
         VideoMode mode = kVideoModeNone;
         VideoModeAuxiliaryData aux;
         ASSERT_TRUE(probe_->GetVideoMode(mode, aux));
         EXPECT_EQ(mode, kVideoModeAutoFraming);
       }},
      {"scene deleted: its firmware slot and image slot freed on the camera",
       [&] {
         ImageTemplateInfo table;
         ASSERT_TRUE(probe_->GetImageTemplateInfo(table));
         ASSERT_TRUE((table.slot_mask >> positioned_scene) & 1u);
         ASSERT_EQ(camera_->GetTemplateInfos().count(positioned_scene), 1u);
         slot_names_told = 0;
       },
       [&] {
         const int before = presets.presetSceneCount();
         presets.del(positioned_scene);
         // The list drops it at once; the slot names follow the camera.
         EXPECT_EQ(presets.presetSceneCount(), before - 1);
         EXPECT_EQ(presets.Item(positioned_scene).id, PresetSceneInfo().id);
         EXPECT_EQ(slot_names_told, 0);
       },
       [&] { return camera_->DeviceRequestsPending() > 0; },
       [&] {
         EXPECT_EQ(slot_names_told, 1);
         EXPECT_EQ(camera_->GetTemplateInfos().count(positioned_scene), 0u);
         ImageTemplateInfo table;
         ASSERT_TRUE(probe_->GetImageTemplateInfo(table));
         EXPECT_FALSE((table.slot_mask >> positioned_scene) & 1u);
       }},
      {"privacy switch, with a report the camera made before it took the switch",
       [&] {
         ASSERT_FALSE(camera_->privacyModeChecked());
         ASSERT_FALSE(camera_privacy());
         ASSERT_TRUE(probe_->GetVideoMode(report_mode, stale_report));
         ASSERT_FALSE(stale_report.privacy);
       },
       [&] {
         camera_->setPrivacyModeChecked(true);
         EXPECT_TRUE(camera_->privacyModeChecked());
         camera_->CameraVideoModeChanged(static_cast<VideoMode>(camera_->videoMode()), stale_report, false, true);
         EXPECT_TRUE(camera_->privacyModeChecked()) << "a report older than the switch turned it back";
       },
       [&] { return camera_->DeviceRequestsPending() > 0; },
       [&] {
         EXPECT_TRUE(camera_->privacyModeChecked());
         EXPECT_TRUE(camera_privacy());
         // The camera's own reports, read after it took the switch, keep it.
         ASSERT_TRUE(Settled());
         EXPECT_TRUE(camera_->privacyModeChecked());
         camera_->setPrivacyModeChecked(false);
         ASSERT_TRUE(Settled());
         EXPECT_FALSE(camera_privacy());
       }},
      {"HDR switched off: the exposure the camera falls back to read after the switch",
       [&] {
         camera_->setAutoExposure(true, false, false);
         camera_->setHdrChecked(true);
         ASSERT_TRUE(Settled());
         ASSERT_TRUE(ExtendFunctionOn(*probe_, kExtendHDR));
       },
       [&] {
         camera_->setHdrChecked(false);
         EXPECT_FALSE(camera_->hdrChecked());
       },
       [&] { return camera_->DeviceRequestsPending() > 0; },
       [&] {
         EXPECT_FALSE(camera_->hdrChecked());
         EXPECT_FALSE(ExtendFunctionOn(*probe_, kExtendHDR));
         bool on = false;
         ASSERT_TRUE(probe_->GetAutoExposureStatus(on));
         EXPECT_EQ(camera_->autoExposure(), on);
         float read = 0;
         ASSERT_TRUE(probe_->GetExposureCompensation(read));
         EXPECT_NEAR(camera_->compensation(), read, 0.05);
       }},
      {"horizontal correction switch",
       [&] {
         ASSERT_TRUE(camera_->supportHorizontalCorrection());
         bool on = false;
         ASSERT_TRUE(probe_->GetEnableHorizontalCorrection(on));
         ASSERT_EQ(camera_->horizontalCorrectionChecked(), on);
         correction_target = !on;
       },
       [&] {
         camera_->setHorizontalCorrectionChecked(correction_target);
         EXPECT_EQ(camera_->horizontalCorrectionChecked(), correction_target);
       },
       [&] { return camera_->DeviceRequestsPending() > 0; },
       [&] {
         EXPECT_EQ(camera_->horizontalCorrectionChecked(), correction_target);
         bool on = !correction_target;
         ASSERT_TRUE(probe_->GetEnableHorizontalCorrection(on));
         EXPECT_EQ(on, correction_target);
       }},
      {"filter chosen on the camera object", [&] { filter_target = camera_->filterMode() == 2 ? 4 : 2; },
       [&] {
         EXPECT_TRUE(camera_->setFilterMode(filter_target, false));
         EXPECT_EQ(camera_->filterMode(), filter_target);
       },
       [&] { return camera_->DeviceRequestsPending() > 0; },
       [&] {
         EXPECT_EQ(camera_->filterMode(), filter_target);
         FilterMode read{};
         ASSERT_TRUE(probe_->GetFilter(read));
         EXPECT_EQ(static_cast<int>(read), filter_target);
       }},
      {"audio direction read again, then chosen here before the camera answered",
       [&] { direction_chosen = camera_->audioDirectionMode() == 2 ? 1 : 2; },
       [&] {
         camera_->UpdateAudioDirectionMode();
         camera_->setAudioDirectionMode(direction_chosen, false);
         EXPECT_EQ(camera_->audioDirectionMode(), direction_chosen);
       },
       [&] { return camera_->DeviceRequestsPending() > 0; },
       [&] {
         EXPECT_EQ(camera_->audioDirectionMode(), direction_chosen);
         AudioDirectionMode read{};
         ASSERT_TRUE(probe_->GetAudioDirectionMode(read));
         EXPECT_EQ(static_cast<int>(read), direction_chosen);
       }},
      {"person in view, asked by the colour picker's thread and by the interface",
       [&] { picker_done = false; },
       [&] {
         picker = std::thread([&] {
           picker_answer = camera_->HasTrackObj([&] { return picker_stop.load(); });
           picker_done = true;
         });
         // The interface gets an answer without waiting for the camera.
         camera_->HasTrackObj();
       },
       [&] { return !picker_done.load(); },
       [&] {
         picker.join();
         std::vector<UVCRect> objects;
         const bool read = probe_->GetNewTrackObjLists(objects);
         EXPECT_EQ(picker_answer.load(), !read || !objects.empty());
         ASSERT_TRUE(Settled());
         EXPECT_EQ(camera_->HasTrackObj(), picker_answer.load()) << "the interface's answer is the last read";
       }},
      {"start-up parameters switch",
       [&] { startup_target = !ExtendFunctionOn(*probe_, kExtendStartupParams); },
       [&] {
         camera_->setStartupParamsEnabled(startup_target);
         EXPECT_EQ(camera_->enableStartupParams(), startup_target);
       },
       [&] { return camera_->DeviceRequestsPending() > 0; },
       [&] {
         EXPECT_EQ(camera_->enableStartupParams(), startup_target);
         EXPECT_EQ(ExtendFunctionOn(*probe_, kExtendStartupParams), startup_target);
       }},
      {"microphone volume left to the computer, from the settings",
       [&] {
         volume_target = !ExtendFunctionOn(*probe_, kExtendAudioSystemVolume);
         Rureva::AppSettings::Singleton()->setEnableHostAdjustMicrophoneVolume(volume_target);
       },
       [&] { camera_->UpdateAudioVolumeSetting(); }, [&] { return camera_->DeviceRequestsPending() > 0; },
       [&] { EXPECT_EQ(ExtendFunctionOn(*probe_, kExtendAudioSystemVolume), volume_target); }},
      {"every image slot cleared, as the camera reset does",
       [&] {
         ImageTemplateInfo table;
         ASSERT_TRUE(probe_->GetImageTemplateInfo(table));
         ASSERT_NE(table.slot_mask & 0xFEu, 0u) << "the scenes added above left no slot in use";
         ASSERT_FALSE(camera_->GetTemplateInfos().empty());
       },
       [&] { camera_->ClearTemplate(); }, [&] { return camera_->DeviceRequestsPending() > 0; },
       [&] {
         EXPECT_TRUE(camera_->GetTemplateInfos().empty());
         ImageTemplateInfo table;
         ASSERT_TRUE(probe_->GetImageTemplateInfo(table));
         EXPECT_EQ(table.slot_mask & 0xFEu, 0u);
       }},
      {"desk-view pitch from its slider, with a report the camera made before it took the pitch",
       [&] {
         ASSERT_TRUE(camera_->SupportFirmwarePreset());
         camera_->setVideoModeToCamera(kVideoModeDeskView);
         // The desk view shows once the camera reports it.
         ASSERT_TRUE(WaitUntil([&] { return camera_->videoMode() == kVideoModeDeskView; }, 30000));
         ASSERT_TRUE(Settled());
         pitch_target = camera_->pitch() == 60 ? 30 : 60;
         ASSERT_TRUE(probe_->GetVideoMode(pitch_report_mode, pitch_report));
         ASSERT_EQ(pitch_report_mode, kVideoModeDeskView);
       },
       [&] {
         ptz.setPitch(pitch_target);
         EXPECT_EQ(camera_->pitch(), pitch_target);
         camera_->CameraVideoModeChanged(kVideoModeDeskView, pitch_report, false, true);
         EXPECT_EQ(camera_->pitch(), pitch_target) << "a report older than the pitch turned it back";
       },
       [&] { return camera_->DeviceRequestsPending() > 0; },
       [&] {
         EXPECT_EQ(camera_->pitch(), pitch_target);
         // 10..80 degrees on the slider are -800..-100 tenths on the camera.
         EXPECT_EQ(camera_host_pitch(), pitch_target == 60 ? -300 : -600);
         EXPECT_EQ(camera_mode(), kVideoModeDeskView);
       }},
      {"gimbal reset in the desk view",
       [&] {
         ASSERT_EQ(camera_->videoMode(), kVideoModeDeskView);
         VideoModeAuxiliaryData aux;
         aux.tilt = 150;
         aux.pan = -200;
         aux.hostpitch = static_cast<int16_t>(camera_host_pitch());
         ASSERT_TRUE(probe_->SetVideoMode(kVideoModeDeskView, aux));
         ASSERT_TRUE(WaitUntil([&] { return GimbalAt(*probe_, 150, -200); }, 30000));
       },
       [&] { ptz.resetPTZ(false); }, [&] { return camera_->DeviceRequestsPending() > 0; },
       [&] {
         EXPECT_TRUE(WaitUntil([&] { return GimbalAt(*probe_, 0, -450); }, 30000));
         EXPECT_EQ(camera_mode(), kVideoModeDeskView);
       }},
      {"gimbal reset while tracking: the framing back to the middle",
       [&] {
         camera_->setVideoModeToCamera(kVideoModeTracking);
         ASSERT_TRUE(WaitUntil([&] { return camera_->videoMode() == kVideoModeTracking; }, 30000));
         ASSERT_TRUE(Settled());
         ASSERT_TRUE(probe_->SetCompositionBias(100, -100));
       },
       [&] { ptz.resetPTZ(false); }, [&] { return camera_->DeviceRequestsPending() > 0; },
       [&] {
         short x = 0;
         short y = 0;
         ASSERT_TRUE(probe_->GetCompositionBias(x, y));
         EXPECT_EQ(x, 32767);
         EXPECT_EQ(y, 32767);
       }},
      {"absolute pan and tilt from the tracking-area page", [&] { aim(0, 0); },
       [&] { ptz.setPanTilt(12L, -7L); }, [&] { return camera_->DeviceRequestsPending() > 0; },
       [&] { EXPECT_TRUE(WaitUntil([&] { return GimbalAt(*probe_, 120, -70); }, 30000)); }},
      {"pan step from the phone, to the right",
       [&] {
         aim(0, 0);
         yaw_before_step = camera_yaw();
       },
       [&] { ptz.addPanTilt(0.5, 0, true); }, [&] { return camera_->DeviceRequestsPending() > 0; },
       [&] {
         EXPECT_TRUE(WaitUntil([&] { return camera_yaw() > yaw_before_step; }, 30000)) << camera_yaw();
       }},
      {"firmware upgrade asked on the developer page: the camera's state read first",
       [&] { ASSERT_TRUE(upgrade_dir.isValid()); },
       [&] {
         develop.startUpgrade(upgrade_dir.filePath(QStringLiteral("missing.bin")));
         EXPECT_EQ(develop.upgradeState(), Rureva::Develop::NoState);
       },
       [&] { return camera_->DeviceRequestsPending() > 0; },
       [&] {
         // Not upgrading: the upgrade went on, and found no file.
         EXPECT_EQ(develop.upgradeState(), Rureva::Develop::UpgradeFailed);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.prepare();
    if (::testing::Test::HasFatalFailure()) return;
    ASSERT_TRUE(Settled());
    RunStalled(c.trigger, c.waiting);
    if (::testing::Test::HasFatalFailure()) return;
    c.check();
  }
  ASSERT_TRUE(Settled());
}

// An answer that comes after the active camera changed is not shown for the
// camera active by then; the camera asked still took the request.
TEST_F(CameraStallTest, AnswersForACameraNoLongerActiveAreDropped) {
  Rureva::TrackAreaSurface track;
  track.onCameraChanged();
  ASSERT_TRUE(WaitUntil([&] { return !track.cameraBusy(); }));
  const bool before = track.enableTrackArea();
  ASSERT_TRUE(Settled());
  RunStalled(
      [&] {
        track.setEnableTrackArea(!before);
        active_.reset();
      },
      [&] { return track.cameraBusy(); });
  EXPECT_EQ(track.enableTrackArea(), before);
  TrackAreaInfo read;
  ASSERT_TRUE(probe_->GetTrackAreaInfo(read));
  EXPECT_EQ(read.enable, !before);
}

// A thread asking whether a person is in view (the colour picker's) stops
// waiting for a stalled camera once it gives up, as when the picker closes:
// its owner, which joins the thread, is not held by the camera.
TEST_F(CameraStallTest, PersonQueryOfAnotherThreadEndsWhenItGivesUp) {
  ASSERT_TRUE(Settled());
  std::atomic<bool> stop{false};
  std::atomic<bool> done{false};
  std::atomic<bool> answer{false};
  host_.Pause();
  std::thread picker([&] {
    answer = camera_->HasTrackObj([&] { return stop.load(); });
    done = true;
  });
  const bool waiting = simtest::ProcessEventsUntil(
      [&] { return camera_->DeviceRequestsPending() > 0 && kernel_->Ended() < kernel_->Begun(); }, 20000);
  const bool done_while_stalled = done.load();
  stop = true;
  const bool ended = simtest::ProcessEventsUntil([&] { return done.load(); }, 20000);
  host_.Resume();
  picker.join();
  EXPECT_TRUE(waiting) << "the read never reached the camera";
  EXPECT_FALSE(done_while_stalled) << "answered while the camera was stalled";
  EXPECT_TRUE(ended) << "the thread kept waiting for the camera after it gave up";
  EXPECT_TRUE(answer.load()) << "an unanswered read counts as a person in view";
  ASSERT_TRUE(Settled());
}

// First-generation firmware leaves the overhead mode, and waits, before the
// gimbal moves to a scene's position: the wait is not the interface's.
class OldFirmwareStallTest : public CameraStallTest {
 protected:
  std::string HostCamera() const override { return "4c01,v0.2.19.0_build1"; }
};

TEST_F(OldFirmwareStallTest, SceneRecalledFromOverheadKeepsTheInterfaceRunning) {
  ASSERT_FALSE(camera_->SupportFirmwarePreset());
  Rureva::PtzController ptz;
  ptz.setCamera(camera_);
  // The camera and the object in the overhead mode.
  VideoModeAuxiliaryData aux;
  ASSERT_TRUE(probe_->SetVideoMode(kVideoModeOverhead, aux));
  camera_->CameraVideoModeChanged(kVideoModeOverhead, aux, false, false);
  ASSERT_EQ(camera_->videoMode(), kVideoModeOverhead);
  ASSERT_TRUE(Settled());
  // Pan and tilt in the scene's units (1/360 of the camera's absolute ones).
  PTZInfo scene;
  scene.video_mode = kVideoModeNormal;
  scene.pitch = 20;
  scene.yaw = -10;
  scene.zoom = 200;
  RunStalled([&] { ptz.usePTZInfo(scene, false); }, [&] { return camera_->DeviceRequestsPending() > 0; });
  if (HasFatalFailure()) return;
  VideoMode mode = kVideoModeNone;
  ASSERT_TRUE(probe_->GetVideoMode(mode, aux));
  EXPECT_EQ(mode, kVideoModeNormal);
  EXPECT_EQ(camera_->videoMode(), kVideoModeNormal);
  int first = 0;
  int second = 0;
  EXPECT_TRUE(WaitUntil([&] {
    return probe_->GetPanTiltAbsoluteValue(first, second) && first == 7200 && second == -3600;
  }, 30000)) << first << ", " << second;
  long zoom = 0;
  EXPECT_TRUE(WaitUntil([&] { return standard_probe_->GetZoomAbsolute(zoom) && zoom == 200; }, 30000)) << zoom;
}

// Second-generation firmware older than the factory-default command resets
// each setting in turn, the gimbal and the desk-view pitch among them: none
// of it waits on the interface thread.
class OldSecondGenerationStallTest : public CameraStallTest {
 protected:
  std::string HostCamera() const override { return "4c04,v2.5.0.0_build1"; }
};

TEST_F(OldSecondGenerationStallTest, CameraResetKeepsTheInterfaceRunning) {
  camera_->setMirrorChecked(true);
  ASSERT_TRUE(Settled());
  ASSERT_TRUE(ExtendFunctionOn(*probe_, kExtendMirror));
  RunStalled([&] { camera_->resetCameraSettings(); }, [&] { return camera_->DeviceRequestsPending() > 0; });
  if (HasFatalFailure()) return;
  ASSERT_TRUE(Settled());
  EXPECT_FALSE(camera_->mirrorChecked());
  EXPECT_FALSE(ExtendFunctionOn(*probe_, kExtendMirror));
  EXPECT_EQ(camera_->pitch(), 45);
  VideoMode mode = kVideoModeNone;
  VideoModeAuxiliaryData aux;
  ASSERT_TRUE(probe_->GetVideoMode(mode, aux));
  EXPECT_EQ(mode, kVideoModeTracking);
  EXPECT_EQ(camera_->videoMode(), kVideoModeTracking);
}

// A QTR2 camera that keeps its scenes in firmware is asked its device
// status at every status report while a default scene waits to be applied
// again: the question waits on the camera's worker, never on the interface,
// and a report that comes while it waits asks nothing more.
class Qtr2FirmwarePresetStallTest : public CameraStallTest {
 protected:
  std::string HostCamera() const override { return "4c04,v3.3.0.8_build1"; }
};

TEST_F(Qtr2FirmwarePresetStallTest, AStatusReportKeepsTheInterfaceRunning) {
  ASSERT_TRUE(camera_->SupportFirmwarePreset());
  Rureva::PresetSceneManager presets;
  presets.setCamera(camera_);
  ASSERT_TRUE(WaitUntil([&] { return presets.cameraRequestsPending() == 0; }));
  ASSERT_TRUE(Settled());
  VideoModeAuxiliaryData aux;
  RunStalled([&] { presets.onVideoModeChanged(kVideoModeNormal, aux); },
             [&] { return presets.cameraRequestsPending() > 0; });
  if (HasFatalFailure()) return;
  EXPECT_TRUE(WaitUntil([&] { return presets.cameraRequestsPending() == 0; }, 30000));
}

}  // namespace
