#pragma once

// The virtual-camera effects as the remote-control page reads and changes
// them: background blur and replacement with its templates, chroma key,
// beauty and makeup. The virtual-camera controller implements this when it
// joins the application and installs it with RemoteControlBridge::SetEffects;
// until then the bridge has none, leaves the effect fields out of what it
// sends and ignores effect changes from the page.

#include <QtGui/QColor>
#include <QtCore/QString>

#include <optional>

class QAbstractItemModel;

namespace Rureva {

class RemoteControlBridge;

class RemoteEffects {
 public:
  // The selected beauty template with its three levels, and the selected
  // beauty effect with its strength, as their view models hold them.
  struct BeautyTemplate {
    int select_index = 0;
    int whitening = 0;
    int smooth = 0;
    int clear = 0;
    bool enabled = false;
  };
  struct BeautyEffect {
    int select_index = 0;
    int strength = 0;
    bool enabled = false;
  };

  virtual ~RemoteEffects() = default;

  // Connects the change signals of the effect controller and its view
  // models to the bridge's change slots (onEnableBlurChanged and the rest).
  virtual void ConnectChanges(RemoteControlBridge* bridge) = 0;

  // Whether the virtual camera is installed (the install controller's
  // answer).
  virtual bool hasVirtualCamera() = 0;

  // Blur and background replacement.
  virtual bool isBlurred() = 0;
  virtual void setIsBlurred(bool on) = 0;
  virtual bool isBackReplace() = 0;
  virtual void setIsBackReplace(bool on) = 0;
  virtual void setEnableBlurred(bool on) = 0;
  virtual int blurredMode() = 0;
  virtual void setBlurredMode(int mode) = 0;
  virtual int blurRadius() = 0;
  virtual int blurRadiusPro() = 0;
  virtual void setBlurRadius(int radius) = 0;
  virtual void setBlurRadiusPro(int radius) = 0;
  virtual void backgroundReplace(bool on, int template_index, const QString& path) = 0;
  virtual bool useVirtualParam() = 0;
  virtual void setUseVirtualParam(bool use) = 0;
  virtual bool supportSupperBokeh() = 0;
  // The blur view model's 4K bokeh support; empty without that view model.
  virtual std::optional<bool> support4KBokeh() = 0;

  // Background templates: the template manager's item model (roles 256
  // backgroundId, 257 backgroundModelType, 258 backgroundModelVideo, 259
  // backgroundlocalSource, 261 backgroundSource, 263 creation time), null
  // without a manager; its selected index, row count and deletion.
  virtual QAbstractItemModel* backgroundModel() = 0;
  virtual int backgroundSelectIndex() = 0;
  virtual int backgroundCount() = 0;
  virtual void deleteBackground(int index) = 0;

  // Chroma key.
  virtual bool supportChromaKey() = 0;
  virtual bool chromaKeyEnabled() = 0;
  virtual void setChromaKeyEnabled(bool on) = 0;
  virtual QColor keyColor() = 0;
  virtual void setKeyColor(const QColor& color) = 0;
  virtual void applyCurrentColorParams() = 0;
  virtual int similarity() = 0;
  virtual int smoothness() = 0;
  virtual int spill() = 0;
  virtual int edgeEnhancement() = 0;
  virtual void setSimilarity(int value, bool flag) = 0;
  virtual void setSmoothness(int value, bool flag) = 0;
  virtual void setSpill(int value, bool flag) = 0;
  virtual void setEdgeEnhancement(int value, bool flag) = 0;
  // Picks the key colour from the background; false without a colour picker.
  virtual bool autoPickColor() = 0;

  // Beauty; empty without the view model.
  virtual std::optional<BeautyTemplate> beautyTemplate() = 0;
  virtual std::optional<BeautyEffect> beautyEffect() = 0;
  virtual void setBeautyParam(int template_index) = 0;
  virtual void setBeautyParam(int template_index, int whitening, int smooth, int clear) = 0;
  virtual void setMakeup(int index) = 0;
  virtual void setMakeup(int index, int strength) = 0;
};

}  // namespace Rureva
