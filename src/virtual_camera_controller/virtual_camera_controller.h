#pragma once

// The virtual camera's effect settings for the active camera: every effect
// setting as a QML property, each change saved to the camera's record in
// "virtual_camera_params.json" and sent to the camera extension as control
// messages; the view models of the effect screens; pause and resume of
// effects; the virtual-camera part of preset scenes.

#include <QtCore/QList>
#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QSortFilterProxyModel>
#include <QtCore/QString>
#include <QtCore/QUrl>
#include <QtGui/QColor>

#include <memory>

#include "utilities/helper/color_picker.h"
#include "virtual_camera_controller/camera_business_background.h"
#include "utilities/helper/preset_records.h"

class CameraControl;

namespace Rureva {

class BackgroundBlurViewModel;
class BackgroundTemplateManager;
class BackgroundTemplateProxyModel;
class BeautyInfoRoleViewModel;
class BeautyTemplateInfoRoleViewModel;
class CameraCorv;
class CameraPreviewer;
class OverlayController;
class VirtualCamInstallController;
class VirtualCamParam;

class VirtualCameraController : public QObject, public ColorPickerHost {
  Q_OBJECT
  Q_PROPERTY(bool supportSupperBokeh READ supportSupperBokeh WRITE enableSupportSupperBokeh NOTIFY
                 supportSupperBokehChanged)
  Q_PROPERTY(bool supportChromaKey READ supportChromaKey WRITE enableSupportChromaKey NOTIFY supportChromaKeyChanged)
  Q_PROPERTY(bool supportBeauty READ supportBeauty WRITE enableSupportBeauty NOTIFY supportBeautyChanged)
  Q_PROPERTY(bool isBackReplace READ isBackReplace WRITE setIsBackReplace NOTIFY isBackReplaceChanged)
  Q_PROPERTY(bool pauseBackRed READ pauseBackRed WRITE setPauseBackRed NOTIFY pauseBackRedChanged)
  Q_PROPERTY(bool noUseBackTimeLine READ noUseBackTimeLine WRITE setNoUseBackTimeLine NOTIFY noUseBackTimeLineChanged)
  Q_PROPERTY(bool useVirtualParam READ useVirtualParam WRITE setUseVirtualParam NOTIFY useVirtualParamChanged)
  Q_PROPERTY(bool isBlurred READ isBlurred WRITE setIsBlurred NOTIFY isBlurredChanged)
  Q_PROPERTY(int blurRadius READ blurRadius WRITE setBlurRadius NOTIFY blurRadiusChanged)
  Q_PROPERTY(int blurRadiusPro READ blurRadiusPro WRITE setBlurRadiusPro NOTIFY blurRadiusProChanged)
  Q_PROPERTY(int blurRadiusGPU READ blurRadiusGPU WRITE setBlurRadiusGPU NOTIFY blurRadiusGPUChanged)
  Q_PROPERTY(bool useSpot READ useSpot WRITE setUseSpot NOTIFY spotTypeChanged)
  Q_PROPERTY(bool pauseBlurred READ pauseBlurred WRITE setPauseBlurred NOTIFY pauseBlurredChanged)
  Q_PROPERTY(bool noUseBlurTimeLine READ noUseBlurTimeLine WRITE setNoUseBlurTimeLine NOTIFY noUseBlurTimeLineChanged)
  Q_PROPERTY(bool showBlurredPop READ showBlurredPop WRITE setShowBlurredPop NOTIFY showBlurredPopChanged)
  Q_PROPERTY(int blurredMode READ blurredMode WRITE setBlurredMode NOTIFY blurredModeChanged)
  Q_PROPERTY(bool chromaKeyEnabled READ chromaKeyEnabled WRITE setChromaKeyEnabled NOTIFY chromaKeyEnabledChanged)
  Q_PROPERTY(int similarity READ similarity WRITE setSimilarityProperty NOTIFY similarityChanged)
  Q_PROPERTY(int smoothness READ smoothness WRITE setSmoothnessProperty NOTIFY smoothnessChanged)
  Q_PROPERTY(int spill READ spill WRITE setSpillProperty NOTIFY spillChanged)
  Q_PROPERTY(int edgeEnhancement READ edgeEnhancement WRITE setEdgeEnhancementProperty NOTIFY edgeEnhancementChanged)
  Q_PROPERTY(bool enableManualColorPicking READ enableManualColorPicking WRITE setEnableManualColorPicking NOTIFY
                 enableManualColorPickingChanged)
  Q_PROPERTY(ColorPickPurpose colorPickPurpose READ colorPickPurposeValue WRITE setColorPickPurpose NOTIFY
                 colorPickPurposeChanged)
  Q_PROPERTY(bool computerSupportChromeKey READ computerSupportChromeKey CONSTANT)
  Q_PROPERTY(QColor keyColor READ keyColor WRITE setKeyColor NOTIFY keyColorChanged)
  Q_PROPERTY(QString backgroundImage READ backgroundImage WRITE setBackgroundImage NOTIFY backgroundImageChanged)
  Q_PROPERTY(int imageBackgroundCount READ imageBackgroundCount NOTIFY imageBackgroundCountChanged)
  Q_PROPERTY(bool openMorePictureColor READ openMorePictureColor WRITE setOpenMorePictureColor NOTIFY
                 openMorePictureColorChanged)

 public:
  enum ColorPickPurpose { KeyColor = 0, Overlay = 1 };
  Q_ENUM(ColorPickPurpose)

  // The preview's state as the controller reads it; the previewer's own
  // answers when not given.
  struct PreviewQueries {
    std::function<bool()> is4k;
    std::function<bool()> is_virtual;
    std::function<bool()> is_vertical_resolution;
    std::function<void(bool on, bool keep_preset)> set_virtual;
  };

  explicit VirtualCameraController(QObject* parent = nullptr, CameraPreviewer* previewer = nullptr);
  ~VirtualCameraController() override;

  // The QML singletons of module "Rureva" 1.0 that belong to the effect
  // screens, this controller ("VirtualController") included.
  void RegisterQmlSingletons();
  void SetPreviewQueries(PreviewQueries queries) { preview_ = std::move(queries); }
  // Tests only: the computer's GPU keying abilities in place of the ones read
  // from the system at construction (below 4K, at 4K).
  void SetChromaKeyGpuSupportForTest(bool supported, bool supported_4k) {
    chroma_key_gpu_supported_ = supported;
    chroma_key_4k_gpu_supported_ = supported_4k;
  }

  // --- state and camera binding
  void setCamera(std::shared_ptr<CameraCorv> camera);
  void SetUseVirtualCamera(bool on);
  bool UseVirtualCamera();
  bool SyncHasVirtualCamera();
  void SetFormatId(const QString& format);
  QString GetFormatId() const;
  void SetUsePreview(bool on);
  bool UsePreview() const;
  void resetAllParams();
  void emitAllChanged();
  void UpdateVirtualCameraParam();
  std::shared_ptr<VirtualCamParam> params() const { return params_; }

  VirtualCamInstallController* installController() const { return install_controller_; }
  BeautyInfoRoleViewModel* imageBeautySingleton() const { return image_beauty_; }
  BeautyTemplateInfoRoleViewModel* beautyTemplateSingleton() const { return beauty_template_; }
  BackgroundBlurViewModel* backgroundBlur() const { return background_blur_; }
  ColorPicker* colorPicker() const { return color_picker_; }
  OverlayController* overlayController() const { return overlay_controller_; }
  Q_INVOKABLE Rureva::BackgroundTemplateManager* backgroundSingleton() const { return background_; }
  Q_INVOKABLE QSortFilterProxyModel* backgroundSortListSingleton() const;

  // --- QML properties
  bool supportSupperBokeh() const { return support_supper_bokeh_; }
  void enableSupportSupperBokeh(bool on);
  bool supportChromaKey() const;
  void enableSupportChromaKey(bool on);
  bool supportBeauty() const { return support_beauty_; }
  void enableSupportBeauty(bool on);
  bool isBackReplace() const;
  void setIsBackReplace(bool on);
  bool pauseBackRed() const { return pause_back_red_; }
  void setPauseBackRed(bool on);
  bool noUseBackTimeLine() const { return no_use_back_time_line_; }
  void setNoUseBackTimeLine(bool on);
  bool useVirtualParam() const;
  void setUseVirtualParam(bool on);
  bool isBlurred() const;
  void setIsBlurred(bool on);
  int blurRadius() const;
  void setBlurRadius(int radius) { setBlurRadiusImp(radius, false); }
  int blurRadiusPro() const;
  void setBlurRadiusPro(int radius) { setBlurRadiusProImp(radius, false); }
  int blurRadiusGPU() const;
  void setBlurRadiusGPU(int radius);
  bool useSpot() const;
  void setUseSpot(bool on);
  bool pauseBlurred() const { return pause_blurred_; }
  void setPauseBlurred(bool on);
  bool noUseBlurTimeLine() const { return no_use_blur_time_line_; }
  void setNoUseBlurTimeLine(bool on);
  bool showBlurredPop() const { return show_blurred_pop_; }
  void setShowBlurredPop(bool on);
  int blurredMode() const;
  void setBlurredMode(int mode) { setBlurredModeImp(mode, false); }
  bool chromaKeyEnabled() const;
  void setChromaKeyEnabled(bool on);
  int similarity() const;
  int smoothness() const;
  int spill() const;
  int edgeEnhancement() const;
  void setSimilarityProperty(int value) { setSimilarity(value, false); }
  void setSmoothnessProperty(int value) { setSmoothness(value, false); }
  void setSpillProperty(int value) { setSpill(value, false); }
  void setEdgeEnhancementProperty(int value) { setEdgeEnhancement(value, false); }
  bool enableManualColorPicking() const { return enable_manual_color_picking_; }
  void setEnableManualColorPicking(bool on) override;
  ColorPickPurpose colorPickPurposeValue() const { return color_pick_purpose_; }
  int colorPickPurpose() const override { return color_pick_purpose_; }
  void setColorPickPurpose(ColorPickPurpose purpose);
  bool computerSupportChromeKey() const { return chroma_key_gpu_supported_; }
  QColor keyColor() const override;
  void setKeyColor(const QColor& color) override { setKeyColorImp(color, false); }
  QString backgroundImage() const;
  void setBackgroundImage(const QString& path) { setBackgroundImageImp(path, false); }
  int imageBackgroundCount() const;
  bool openMorePictureColor() const { return open_more_picture_color_; }
  void setOpenMorePictureColor(bool on);

  // --- effect messages, pause and resume
  void PauseApplyEffect() override;
  void VirtualRepPause();
  void VirtualRepRestore();

  // --- blur and replacement
  Q_INVOKABLE void reportAddBackground();
  Q_INVOKABLE void backgroundReplace(bool is_back_rep, int id = -1, QString url = QString());
  Q_INVOKABLE void setEnableBlurred(bool is_blurred) { setEnableBlurredImp(is_blurred, false); }
  Q_INVOKABLE void enableSpot(bool enable);
  Q_INVOKABLE void appendFiles(QList<QUrl> urls);
  Q_INVOKABLE void removeCustomReplace(int id);
  void setEnableBlurredImp(bool on, bool keepPreset);
  void setBlurredModeImp(int mode, bool keepPreset);
  void setBlurRadiusImp(int radius, bool keepPreset);
  void setBlurRadiusProImp(int radius, bool keepPreset);
  void backgroundReplaceImp(bool on, int id, const QString& path, bool report, bool keepPreset);
  QString ResolveMediaPath(const QString& path) const;

  // --- chroma key and colour picking
  Q_INVOKABLE void resetParamsToCurrentColorDefault();
  Q_INVOKABLE void applyCurrentColorParams() override;
  Q_INVOKABLE void saveCurrentFormatWithVertical();
  void setChromaKeyEnabledImp(bool on, bool keepPreset);
  void setBackgroundImageImp(const QString& path, bool keepPreset);
  void updateBackgroundImage(const QString& path);
  void setSimilarity(int value, bool is_reset) override;
  void setSmoothness(int value, bool is_reset) override;
  void setSpill(int value, bool is_reset) override;
  void setEdgeEnhancement(int value, bool is_reset) override;
  void setSimilarityImp(int value, bool keepPreset);
  void setSmoothnessImp(int value, bool keepPreset);
  void setSpillImp(int value, bool keepPreset);
  void setEdgeEnhancementImp(int value, bool keepPreset);
  void setKeyColorImp(const QColor& color, bool keepPreset);
  void resetAllChromaKeyParamsToDefault();
  bool ChromaKeyInUse() const override;

  // --- beauty, makeup and presets
  void setMakeup(int id);
  void setMakeup(int id, int strength);
  void setBeautyParam(int id);
  void setBeautyParam(int id, int whitening, int smooth, int clear);
  void updateBeautyInfo(bool virtualShown);
  void UseVirtualCameraInfo(const VirtualCameraInfo& info, bool deskView);
  // The virtual-camera part of a preset scene taken from a camera's record.
  static VirtualCameraInfo CaptureVirtualCameraInfo(const VirtualCamParam& param, bool virtual_shown);
  // The reset of a camera's record that a camera reset makes.
  static void ResetVirtualCameraRecord(VirtualCamParam& param);

 public slots:
  void onPauseApplyEffect() { VirtualRepPause(); }
  void onResumeApplyEffect() { VirtualRepRestore(); }
  void onEnableChromakeyChanged();
  void on4kChanged();
  void onVerticalResolutionChanged();

 signals:
  void isBlurredChanged();
  void pauseBlurredChanged();
  void pauseBackRedChanged();
  void noUseBlurTimeLineChanged();
  void noUseBackTimeLineChanged();
  void showBlurredPopChanged();
  void blurredModeChanged();
  void isBackReplaceChanged();
  void useVirtualParamChanged();
  void blurRadiusChanged();
  void blurRadiusProChanged();
  void blurRadiusGPUChanged();
  void spotTypeChanged();
  void similarityChanged();
  void smoothnessChanged();
  void spillChanged();
  void edgeEnhancementChanged();
  void keyColorChanged();
  void backgroundImageChanged();
  void chromaKeyEnabledChanged();
  void enableManualColorPickingChanged();
  void colorPickPurposeChanged();
  void noticeBlurredTimeLine();
  void noticeBackgroudTimeLine();
  void backgroundTemplateChanged();
  void supportSupperBokehChanged();
  void supportChromaKeyChanged();
  void supportBeautyChanged();
  void addBackGroundTemplateFailedToast(int err, bool isVideo);
  void presetSceneCancelSelected();
  void enableChromakeyChanged();
  void imageBackgroundCountChanged();
  void openMorePictureColorChanged();
  void showToast(QString toast);
  void showMainWindow();

 private:
  bool PreviewIs4k() const;
  bool PreviewIsVirtual() const;
  bool PreviewIsVertical() const;
  std::shared_ptr<CameraCorv> LiveCamera() const { return bound_camera_.lock(); }
  void Save();
  bool Send(int type, int param_type, const QString& param = QString(), const QString& reserved = QString());
  void CancelPresetScene(bool keepPreset);
  // The "finish_background" usage event with its kind: empty for a blur or
  // replacement choice, "add" or "delete" for the user's own backgrounds.
  void ReportFinishBackground(const QString& current_type);
  void EndManualColorPicking();
  bool SetChromaValueImp(int value, int param_type, const char* name, int VirtualCamParam::*field,
                         int VirtualCamParam::*green, int VirtualCamParam::*blue);
  void ConnectPreview(CameraPreviewer* previewer);

  std::weak_ptr<CameraCorv> bound_camera_;
  bool pause_blurred_ = false;
  bool pause_back_red_ = false;
  bool show_blurred_pop_ = false;
  bool enable_manual_color_picking_ = false;
  ColorPickPurpose color_pick_purpose_ = KeyColor;
  int paused_replace_index_ = -1;
  int pause_notice_count_ = 0;
  QString paused_replace_source_;
  bool no_use_blur_time_line_ = false;
  bool no_use_back_time_line_ = false;
  bool support_supper_bokeh_ = true;
  bool chroma_key_camera_supported_ = true;
  bool support_beauty_ = false;
  bool chroma_key_gpu_supported_ = false;
  bool chroma_key_4k_gpu_supported_ = false;
  bool open_more_picture_color_ = true;
  VirtualCamInstallController* install_controller_ = nullptr;
  BeautyTemplateInfoRoleViewModel* beauty_template_ = nullptr;
  BeautyInfoRoleViewModel* image_beauty_ = nullptr;
  ColorPicker* color_picker_ = nullptr;
  BackgroundTemplateManager* background_ = nullptr;
  BackgroundTemplateProxyModel* background_sort_ = nullptr;
  BackgroundBlurViewModel* background_blur_ = nullptr;
  OverlayController* overlay_controller_ = nullptr;
  std::shared_ptr<VirtualCamParam> params_;
  QPointer<CameraPreviewer> previewer_;
  PreviewQueries preview_;
};

}  // namespace Rureva
