/*
 * Links the effect controller to the remote-control bridge and answers the requests that need one
 * of the controller's sub-models. ConnectChanges turns controller signals into bridge
 * notifications; the other methods go to the sub-models afresh on each call and keep no copy. The
 * guarded pointer can turn null when the controller goes away, so each method tests it first and
 * has an answer for that case.
 */
#include "virtual_camera_controller/remote_effects_adapter.h"

#include "modules/network/websocket/remote_control_bridge.h"
#include "virtual_camera_controller/background_blur_view_model.h"
#include "virtual_camera_controller/camera_beauty_info.h"
#include "virtual_camera_controller/camera_beauty_template_info.h"
#include "virtualcameraclient/virtual_cam_install_controller.h"

namespace Rureva {

// With either side null nothing is connected. Calling this twice for the same bridge would deliver
// each notification twice, since the connections are not unique ones. Qt drops them when the
// sender or the bridge is destroyed.
void RemoteEffectsAdapter::ConnectChanges(RemoteControlBridge* b) {
  VirtualCameraController* c = c_.data();
  if (c == nullptr || b == nullptr) return;
  using V = VirtualCameraController;
  using B = RemoteControlBridge;
  // One signal for each of the phone's notifications: the value is read
  // again when it is sent.
  QObject::connect(c, &V::isBlurredChanged, b, &B::onEnableBlurChanged);
  QObject::connect(c, &V::isBackReplaceChanged, b, &B::onEnableBackgroundReplaceChanged);
  QObject::connect(c, &V::blurRadiusChanged, b, &B::onBlurRadiusChanged);
  QObject::connect(c, &V::blurredModeChanged, b, &B::onBlurModeChanged);
  QObject::connect(c, &V::backgroundTemplateChanged, b, &B::onBackgroundTemplateIndexChanged);
  QObject::connect(c, &V::imageBackgroundCountChanged, b, &B::onBackgroundTemplatesChanged);
  QObject::connect(c, &V::supportSupperBokehChanged, b, &B::onSupportSuperBokehChanged);
  QObject::connect(c, &V::enableChromakeyChanged, b, &B::onSupportGreenScreenChanged);
  QObject::connect(c, &V::useVirtualParamChanged, b, &B::onUseVirtualParamChanged);
  QObject::connect(c, &V::chromaKeyEnabledChanged, b, &B::onGreenScreenParamChanged);
  // The last three senders are sub-models, so these connections follow the objects returned at
  // this moment.
  QObject::connect(c->backgroundBlur(), &BackgroundBlurViewModel::support4KBokehChanged, b,
                   &B::onSupport4KSuperBokehChanged);
  QObject::connect(c->beautyTemplateSingleton(), &BeautyTemplateInfoRoleViewModel::selectIdChanged, b,
                   &B::onBeautyParamChanged);
  QObject::connect(c->imageBeautySingleton(), &BeautyInfoRoleViewModel::selectIdChanged, b,
                   &B::onMakeupParamChanged);
}

bool RemoteEffectsAdapter::hasVirtualCamera() { return c_ && c_->installController()->hasVirtualCamera(); }

// Empty means there is no controller to ask, which a caller can tell apart from a plain false.
std::optional<bool> RemoteEffectsAdapter::support4KBokeh() {
  if (!c_) return std::nullopt;
  return c_->backgroundBlur()->support4KBokeh();
}

QAbstractItemModel* RemoteEffectsAdapter::backgroundModel() { return c_ ? c_->backgroundSingleton() : nullptr; }

int RemoteEffectsAdapter::backgroundSelectIndex() { return c_ ? c_->backgroundSingleton()->GetSelectIndex() : -1; }

// True only says the request reached the colour picker, not that a colour was found.
bool RemoteEffectsAdapter::autoPickColor() {
  if (!c_) return false;
  c_->colorPicker()->autoPickColor();
  return true;
}

std::optional<RemoteEffects::BeautyTemplate> RemoteEffectsAdapter::beautyTemplate() {
  if (!c_) return std::nullopt;
  const BeautyTemplateInfoRoleViewModel* t = c_->beautyTemplateSingleton();
  // The values are passed by position, so they must stay in the order BeautyTemplate expects.
  return BeautyTemplate{t->selectIndex(), t->selectIdWhitening(), t->selectIdSmooth(), t->selectIdClear(),
                        t->enable()};
}

std::optional<RemoteEffects::BeautyEffect> RemoteEffectsAdapter::beautyEffect() {
  if (!c_) return std::nullopt;
  const BeautyInfoRoleViewModel* m = c_->imageBeautySingleton();
  return BeautyEffect{m->selectIndex(), m->selectIdStrength(), m->enable()};
}

}  // namespace Rureva
