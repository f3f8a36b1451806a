/*
 * Passes calls straight to the effect controller and stores no effect state itself. Once the
 * controller is destroyed the guarded pointer reads as null: setters then do nothing and getters
 * return fixed fallbacks, so a caller needs no check of its own. The test and the call are
 * separate steps, so calls belong on the thread that destroys the controller.
 */
#pragma once

// The effect controller as the remote-control page reads and changes it.

#include <QtCore/QPointer>

#include "modules/network/websocket/remote_effects.h"
#include "virtual_camera_controller/virtual_camera_controller.h"

namespace Rureva {

class RemoteEffectsAdapter : public RemoteEffects {
 public:
  explicit RemoteEffectsAdapter(VirtualCameraController* controller) : c_(controller) {}

  void ConnectChanges(RemoteControlBridge* bridge) override;
  bool hasVirtualCamera() override;
  // Without a controller the answer is false, and the short circuit keeps the null pointer from
  // being followed.
  bool isBlurred() override { return c_ && c_->isBlurred(); }
  void setIsBlurred(bool on) override {
    if (c_) c_->setIsBlurred(on);
  }
  bool isBackReplace() override { return c_ && c_->isBackReplace(); }
  void setIsBackReplace(bool on) override {
    if (c_) c_->setIsBackReplace(on);
  }
  void setEnableBlurred(bool on) override {
    if (c_) c_->setEnableBlurred(on);
  }
  int blurredMode() override { return c_ ? c_->blurredMode() : 0; }
  void setBlurredMode(int mode) override {
    if (c_) c_->setBlurredMode(mode);
  }
  // Both radii fall back to 60. A radius set without a controller is dropped, not remembered, and
  // reads as 60 again.
  int blurRadius() override { return c_ ? c_->blurRadius() : 60; }
  int blurRadiusPro() override { return c_ ? c_->blurRadiusPro() : 60; }
  void setBlurRadius(int radius) override {
    if (c_) c_->setBlurRadius(radius);
  }
  void setBlurRadiusPro(int radius) override {
    if (c_) c_->setBlurRadiusPro(radius);
  }
  void backgroundReplace(bool on, int index, const QString& path) override {
    if (c_) c_->backgroundReplace(on, index, path);
  }
  // The one flag that falls back to true: with no controller, !c_ already decides the result.
  bool useVirtualParam() override { return !c_ || c_->useVirtualParam(); }
  void setUseVirtualParam(bool use) override {
    if (c_) c_->setUseVirtualParam(use);
  }
  bool supportSupperBokeh() override { return c_ && c_->supportSupperBokeh(); }
  std::optional<bool> support4KBokeh() override;
  QAbstractItemModel* backgroundModel() override;
  int backgroundSelectIndex() override;
  int backgroundCount() override { return c_ ? c_->imageBackgroundCount() : 0; }
  void deleteBackground(int index) override {
    if (c_) c_->removeCustomReplace(index);
  }
  bool supportChromaKey() override { return c_ && c_->supportChromaKey(); }
  bool chromaKeyEnabled() override { return c_ && c_->chromaKeyEnabled(); }
  void setChromaKeyEnabled(bool on) override {
    if (c_) c_->setChromaKeyEnabled(on);
  }
  QColor keyColor() override { return c_ ? c_->keyColor() : QColor(0, 255, 0); }
  void setKeyColor(const QColor& color) override {
    if (c_) c_->setKeyColor(color);
  }
  void applyCurrentColorParams() override {
    if (c_) c_->applyCurrentColorParams();
  }
  // These four fall back to 40, 8, 10 and 50. The numbers are only reported to the caller; without
  // a controller the matching setters pass nothing on.
  int similarity() override { return c_ ? c_->similarity() : 40; }
  int smoothness() override { return c_ ? c_->smoothness() : 8; }
  int spill() override { return c_ ? c_->spill() : 10; }
  int edgeEnhancement() override { return c_ ? c_->edgeEnhancement() : 50; }
  void setSimilarity(int value, bool flag) override {
    if (c_) c_->setSimilarity(value, flag);
  }
  void setSmoothness(int value, bool flag) override {
    if (c_) c_->setSmoothness(value, flag);
  }
  void setSpill(int value, bool flag) override {
    if (c_) c_->setSpill(value, flag);
  }
  void setEdgeEnhancement(int value, bool flag) override {
    if (c_) c_->setEdgeEnhancement(value, flag);
  }
  bool autoPickColor() override;
  std::optional<BeautyTemplate> beautyTemplate() override;
  std::optional<BeautyEffect> beautyEffect() override;
  // This overload names only a template, while the one below also carries three strengths. Each
  // goes to the controller overload of the same shape, and no default strengths are filled in
  // here.
  void setBeautyParam(int template_index) override {
    if (c_) c_->setBeautyParam(template_index);
  }
  void setBeautyParam(int template_index, int whitening, int smooth, int clear) override {
    if (c_) c_->setBeautyParam(template_index, whitening, smooth, clear);
  }
  void setMakeup(int index) override {
    if (c_) c_->setMakeup(index);
  }
  void setMakeup(int index, int strength) override {
    if (c_) c_->setMakeup(index, strength);
  }

 private:
  // Ownership stays with whoever created the controller; this pointer does not keep it alive.
  QPointer<VirtualCameraController> c_;
};

}  // namespace Rureva
