#pragma once

// Chooses the key colour of the virtual camera's chroma key and tunes the
// keyer's similarity, smoothness, spill and edge enhancement for the
// current picture: a colour sampled at a point of the preview, a colour the
// user chose, or the backdrop colour found around the person.

#include <QtCore/QObject>
#include <QtGui/QColor>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace cv {
class Mat;
}

namespace corevideo {
class PixelBuffer;
}

namespace vxa {
class Segmentor;
}

namespace vxb {
namespace bokeh_blur {
class AutoColorPicker;
class AutoTune;
class ChromaKeyFilterWrapper;
}  // namespace bokeh_blur
}  // namespace vxb

namespace Rureva {

class CameraCorv;

// What the picker needs of the effect controller that owns it. Called on
// the controller's (main) thread only.
class ColorPickerHost {
 public:
  virtual ~ColorPickerHost() = default;
  // 0 key colour, 1 overlay.
  virtual int colorPickPurpose() const = 0;
  virtual void PauseApplyEffect() = 0;
  virtual void setEnableManualColorPicking(bool enable) = 0;
  virtual void setKeyColor(const QColor& color) = 0;
  virtual void applyCurrentColorParams() = 0;
  virtual QColor keyColor() const = 0;
  virtual void setSimilarity(int value, bool is_reset) = 0;
  virtual void setSmoothness(int value, bool is_reset) = 0;
  virtual void setSpill(int value, bool is_reset) = 0;
  virtual void setEdgeEnhancement(int value, bool is_reset) = 0;
  // Whether the bound camera's record has background replacement and
  // chroma key both switched on: only then do results reach the keyer.
  virtual bool ChromaKeyInUse() const = 0;
};

class ColorPicker : public QObject {
  Q_OBJECT

 public:
  // The newest preview frame, 8-bit BGR; left empty when there is none.
  using FrameSource = std::function<void(cv::Mat& frame)>;
  // Whether the camera sees a person.
  using PersonQuery = std::function<bool()>;
  // Where a matting model of `version` lies.
  using ModelLocator = std::function<std::string(const std::string& version)>;

  explicit ColorPicker(ColorPickerHost* host, QObject* parent = nullptr);
  // Waits for a running pick, whose results are then dropped.
  ~ColorPicker() override;

  Q_INVOKABLE void autoPickColor();
  Q_INVOKABLE void choosePickColor(QColor color, bool need_pause = true);
  Q_INVOKABLE void munalPickColor(int relativeX, int relativeY, int videoWidth, int videoHeight);

  void setCamera(std::shared_ptr<CameraCorv> camera);
  void destroyAll();
  void processColorPicking(const QColor& color, bool automatic, bool need_pause);

  // Defaults: the previewer's newest frame, the camera's tracked-object
  // list, the matting models shipped with the camera extension.
  void SetFrameSource(FrameSource source);
  void SetPersonQuery(PersonQuery query);
  void SetModelLocator(ModelLocator locator);
  // Milliseconds the worker waits for a paused effect to settle (500).
  void SetPauseSettleMs(int ms) { pause_settle_ms_ = ms; }
  // How the worker waits out one slice of that time; the default sleeps.
  using Sleeper = std::function<void(int ms)>;
  void SetSleeper(Sleeper sleeper);

  bool picking() const { return picking_.load(); }
  // Whether the matting model, picker, keyer and tuner exist.
  bool HasComponents() const;
  // The version of the matting model last opened, empty before the first.
  std::string LoadedModelVersion() const;

  static std::string DefaultModelPath(const std::string& version);

 signals:
  void mouseColorPicked(QColor color);
  void overlayColorPicked(QColor color);
  // A pick ended (the results it had were handed to the controller first).
  void pickFinished();

 private:
  struct Request {
    QColor color;
    bool automatic = false;
    bool pause = false;
  };

  void Work(Request request, std::shared_ptr<CameraCorv> camera, FrameSource frames, PersonQuery person,
            ModelLocator locator, Sleeper sleeper);
  std::shared_ptr<vxa::Segmentor> CreateSegmentor(bool vertical, const ModelLocator& locator);
  bool EnsureColorPickComponents(bool vertical, const ModelLocator& locator);
  bool FeedAutoTuneInput(const cv::Mat& bgra);
  void SaveDebugPickImage(const cv::Mat& image, const QString& tag, int r, int g, int b, float similarity,
                          float smoothness);
  void ReleaseComponentsLocked();
  // Runs `fn` on the owner's thread, if the picker still exists then.
  void PostToHost(std::function<void(ColorPickerHost*)> fn);
  void JoinWorker();

  ColorPickerHost* host_;
  std::weak_ptr<CameraCorv> camera_;
  std::shared_ptr<vxa::Segmentor> segmentor_;
  std::shared_ptr<vxb::bokeh_blur::AutoColorPicker> auto_color_picker_;
  std::shared_ptr<vxb::bokeh_blur::AutoTune> auto_tune_;
  std::shared_ptr<vxb::bokeh_blur::ChromaKeyFilterWrapper> chroma_key_filter_;
  std::atomic<bool> picking_{false};
  std::atomic<bool> destroy_pending_{false};
  std::atomic<bool> closing_{false};
  // Held by the worker while it uses the components, and by destroyAll.
  mutable std::mutex destroy_mutex_;
  bool segmentor_vertical_ = false;
  std::string model_version_;
  corevideo::PixelBuffer* tune_pixel_buffer_ = nullptr;
  std::thread worker_;
  int pause_settle_ms_ = 500;
  FrameSource frame_source_;
  PersonQuery person_query_;
  ModelLocator model_locator_;
  Sleeper sleeper_;
};

}  // namespace Rureva
