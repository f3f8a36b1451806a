// The effect controller's change signals as the remote-control bridge hears
// them once the application installs the adapter: each notification of the
// phone follows the one signal that stands for its value, as Qt's own
// connection table reports, and the 4K bokeh support's announcement by the
// blur view model is followed by the bridge's slot.
#include <QtCore/QFile>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

#include "llog/llog.h"
#include "modules/network/websocket/remote_control_bridge.h"
#include "vcc_test_env.h"
#include "virtual_camera_controller/background_blur_view_model.h"
#include "virtual_camera_controller/camera_beauty_info.h"
#include "virtual_camera_controller/camera_beauty_template_info.h"
#include "virtual_camera_controller/remote_effects_adapter.h"
#include "virtual_camera_controller/virtual_camera_controller.h"

namespace {

using Rureva::RemoteControlBridge;
using Rureva::VirtualCameraController;

class RemoteEffectsAdapterTest : public vcctest::SimCameraFixture {};

TEST_F(RemoteEffectsAdapterTest, EachPhoneNotificationFollowsItsOneSignal) {
  VirtualCameraController effects;
  RemoteControlBridge bridge(nullptr);
  const QString log_path = QString::fromStdString(vcctest::VccTestRoot()) + "/remote_effects.log";
  crv::LLog::Instance().DupLogToFile(log_path.toStdString(), false);
  bridge.SetEffects(std::make_shared<Rureva::RemoteEffectsAdapter>(&effects));

  // The view model's announcement reaches the bridge (the connection is
  // checked below); with no camera in use its slot stops before the value
  // is read, so nothing is logged.
  emit effects.backgroundBlur()->support4KBokehChanged();
  crv::LLog::Instance().DupLogToFile("/dev/null", false);
  QFile log(log_path);
  ASSERT_TRUE(log.open(QIODevice::ReadOnly));
  const QByteArray text = log.readAll();
  EXPECT_FALSE(text.contains("on support 4k super bokeh changed: ")) << text.toStdString();

  using V = VirtualCameraController;
  using B = RemoteControlBridge;
  using T = Rureva::BeautyTemplateInfoRoleViewModel;
  using M = Rureva::BeautyInfoRoleViewModel;
  T* templates = effects.beautyTemplateSingleton();
  M* beauty = effects.imageBeautySingleton();
  // disconnect() answers whether that very connection was there.
  struct Case {
    const char* what;
    std::function<bool()> disconnect;
    bool connected;
  };
  const std::vector<Case> cases = {
      {"4K bokeh support",
       [&] { return QObject::disconnect(effects.backgroundBlur(), &Rureva::BackgroundBlurViewModel::support4KBokehChanged,
                                        &bridge, &B::onSupport4KSuperBokehChanged); },
       true},
      {"green-screen support follows the applied chroma-key state",
       [&] { return QObject::disconnect(&effects, &V::enableChromakeyChanged, &bridge, &B::onSupportGreenScreenChanged); },
       true},
      {"not the support flag itself",
       [&] { return QObject::disconnect(&effects, &V::supportChromaKeyChanged, &bridge, &B::onSupportGreenScreenChanged); },
       false},
      {"green-screen parameters follow the chroma key's switch",
       [&] { return QObject::disconnect(&effects, &V::chromaKeyEnabledChanged, &bridge, &B::onGreenScreenParamChanged); },
       true},
      {"not the key colour",
       [&] { return QObject::disconnect(&effects, &V::keyColorChanged, &bridge, &B::onGreenScreenParamChanged); },
       false},
      {"not the similarity",
       [&] { return QObject::disconnect(&effects, &V::similarityChanged, &bridge, &B::onGreenScreenParamChanged); },
       false},
      {"blur radius",
       [&] { return QObject::disconnect(&effects, &V::blurRadiusChanged, &bridge, &B::onBlurRadiusChanged); }, true},
      {"not the second blur radius",
       [&] { return QObject::disconnect(&effects, &V::blurRadiusProChanged, &bridge, &B::onBlurRadiusChanged); },
       false},
      {"beauty template selection",
       [&] { return QObject::disconnect(templates, &T::selectIdChanged, &bridge, &B::onBeautyParamChanged); }, true},
      {"not the whitening level",
       [&] { return QObject::disconnect(templates, &T::selectIdWhiteningChanged, &bridge, &B::onBeautyParamChanged); },
       false},
      {"beauty effect selection",
       [&] { return QObject::disconnect(beauty, &M::selectIdChanged, &bridge, &B::onMakeupParamChanged); }, true},
      {"not the effect strength",
       [&] { return QObject::disconnect(beauty, &M::selectIdStrengthChanged, &bridge, &B::onMakeupParamChanged); },
       false},
      {"toasts come from the camera, not the effects",
       [&] { return QObject::disconnect(&effects, &V::showToast, &bridge, &B::onShowToast); }, false},
  };
  for (const Case& c : cases) EXPECT_EQ(c.disconnect(), c.connected) << c.what;
}

}  // namespace
