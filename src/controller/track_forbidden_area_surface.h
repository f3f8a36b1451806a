#pragma once

// The forbidden-area settings page: the areas the user draws (in the model),
// the camera's forbidden-area switch, the gimbal following the selection on
// the panorama strip, and the panorama itself, built by sweeping the gimbal
// and stitching preview frames on a worker thread.

#include <QtCore/QMutex>
#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QRect>
#include <QtCore/QString>
#include <QtCore/QUrl>
#include <QtMultimedia/QVideoFrame>
#include <QtMultimedia/QVideoSink>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "camera/camera_operation_queue.h"
#include "controller/track_forbidden_area_model.h"
#include "uvc_camera.h"

namespace cv {
class Mat;
}

namespace Rureva {

class CameraCorv;

class TrackForbiddenAreaSurface : public QObject {
  Q_OBJECT
  Q_PROPERTY(QVideoSink* videoSurface READ videoSurface WRITE setVideoSurface NOTIFY videoSurfaceChanged)
  Q_PROPERTY(bool enterSettingPage READ enterSettingPage WRITE setEnterSettingPage NOTIFY enterSettingPageChanged)
  Q_PROPERTY(bool enableForbiddenArea READ enableForbiddenArea WRITE setEnableForbiddenArea NOTIFY
                 enableForbiddenAreaChanged)
  Q_PROPERTY(PanoImageState panoImageState READ panoImageState WRITE setPanoImageState NOTIFY panoImageStateChanged)
  Q_PROPERTY(QString errInfo READ errInfo WRITE setErrInfo NOTIFY errInfoChanged)
  Q_PROPERTY(QUrl panoImageUrl READ panoImageUrl WRITE setPanoImageUrl NOTIFY panoImageUrlChanged)
  Q_PROPERTY(int trackForboddenCurCount READ trackForboddenCurCount NOTIFY trackForboddenCurCountChanged)
  Q_PROPERTY(int trackForboddenCurID READ trackForboddenCurID WRITE setTrackForboddenCurID NOTIFY
                 trackForboddenCurIDChanged)
  Q_PROPERTY(float moveSelectPanoImage READ moveSelectPanoImage WRITE setMoveSelectPanoImage NOTIFY
                 moveSelectPanoImageChanged)

 public:
  enum PanoImageState { None = 0, Start = 1, Scan = 2, Genernate = 3, Success = 4, Fail = 5 };
  Q_ENUM(PanoImageState)

  explicit TrackForbiddenAreaSurface(QObject* parent = nullptr);
  ~TrackForbiddenAreaSurface() override;

  QVideoSink* videoSurface() const { return video_sink_; }
  void setVideoSurface(QVideoSink* sink);
  bool enterSettingPage() const { return enter_setting_page_; }
  void setEnterSettingPage(bool enter);
  bool enableForbiddenArea() const { return enable_forbidden_area_; }
  void setEnableForbiddenArea(bool on);
  PanoImageState panoImageState() const { return pano_image_state_.load(); }
  void setPanoImageState(PanoImageState state);
  QString errInfo() const { return err_info_; }
  void setErrInfo(const QString& text);
  QUrl panoImageUrl() const;
  void setPanoImageUrl(const QUrl& url);
  int trackForboddenCurCount() const { return model_->GetCount(); }
  int trackForboddenCurID() const { return cur_id_; }
  void setTrackForboddenCurID(int id);
  float moveSelectPanoImage() const { return move_select_pano_image_x_; }
  void setMoveSelectPanoImage(float x);

  Q_INVOKABLE void clearAllForbiddenArea();
  Q_INVOKABLE void noSelectAllForbiddenArea();
  Q_INVOKABLE void deleteForbiddenArea(int id);
  Q_INVOKABLE void addForiddenArea(QRect rect);
  Q_INVOKABLE void addForiddenAreaIgnoreFailed(QRect rect);
  Q_INVOKABLE void updateForiddenArea(int id, QRect rect);
  Q_INVOKABLE void startPanoImageGenerate();
  Q_INVOKABLE void stopPanoImageGenerate();
  Q_INVOKABLE void delPanoImageGenerate();
  Q_INVOKABLE void selectedForiddenArea(int id);
  Q_INVOKABLE void useForiddenArea(int id, int enabled);
  Q_INVOKABLE Rureva::TrackFirboiddenAreaModel* trackFirboiddenSingleton() const { return model_; }
  Q_INVOKABLE void setDragActive(bool enable) { drag_active_ = enable; }

  void stop();
  // The camera requests of the page run on the camera's device worker: each
  // operation that needs the camera finishes when its answer is in, and
  // later operations wait for it.
  void UpdateModelData();
  void FinishExitSettingPage();
  // An operation is waiting for the camera, or for one before it.
  bool cameraBusy() const { return operations_.Busy(); }
  // The active camera's gimbal position, read or set on the calling thread
  // (which waits for the camera): not for the interface thread.
  bool GetCurrentPTZInfo(int& pan, int& tilt, int& zoom, short& fourth, VideoMode& mode);
  bool SetCurrentPTZInfo(int pan, int tilt, int zoom, short fourth, VideoMode mode);

  // Whether a panorama run's worker is under way.
  bool panoGenerateRunning() const { return pano_generate_running_.load(); }
  // The time the gimbal is given to settle at each sweep position (3000 ms).
  void SetSweepSettleMs(int ms) { sweep_settle_ms_ = ms; }
  // The pan, tilt and zoom last read from the camera.
  int lastPan() const { return pan_.load(); }
  int lastTilt() const { return tilt_.load(); }

 public slots:
  void onProcessVideoFrame(QVideoFrame frame);
  void onCameraChanged();
  void onPreviewResChanged();
  void onGetPTZFromCamera(int yaw, int pitch);
  void OnPanoGenerateThreadFinished(qulonglong generation_id);

 signals:
  void videoSurfaceChanged();
  void enterSettingPageChanged();
  void enableForbiddenAreaChanged();
  void panoImageStateChanged();
  void errInfoChanged();
  void panoImageUrlChanged();
  void trackForboddenCurCountChanged();
  void trackForboddenCurIDChanged();
  void moveSelectPanoImageChanged();
  void previewResChanged();
  void forbiddenAreaExeceed(QRect rect);

 private:
  // What a panorama run works with, fixed on the UI thread when it starts:
  // the run holds its own reference to the camera, so unplugging the
  // camera mid-sweep cannot leave it with a dangling one.
  struct PanoRun {
    std::shared_ptr<CameraCorv> camera;
    QString prefix;
    QSize format;
    int rotation = 0;
    bool mirror_flag = false;
    bool vertical_flag = false;
    bool mirror_frames = false;
    bool vertical_frames = false;
  };

  void EnterSettingPageOp(bool enter, const CameraOperationQueue::Done& done);
  // The steps of the operations, each calling `then` when it has finished.
  // Reads the gimbal position into pan_, tilt_, zoom_ and fourth_; `then`
  // learns whether it was read (a failure is logged) and the video mode.
  void ReadPositionThen(std::function<void(bool read, VideoMode mode)> then);
  void AdoptPosition(int pan, int tilt, int zoom, short fourth);
  // Reads the position and sends the gimbal to `pan` and `tilt` (the tilt
  // read when none is given) with the zoom and mode read.
  void MoveGimbalThen(int pan, std::optional<int> tilt, std::function<void(bool read, bool moved)> then);
  void UpdateModelDataThen(std::function<void()> then);
  void FinishExitThen(std::function<void()> then);
  void SetEnableForbiddenAreaThen(bool on, std::function<void()> then);
  void AddIgnoringFailureThen(QRect rect, std::function<void()> then);
  QString PanoImageName() const;
  static bool GetPTZOf(CameraCorv* camera, int& pan, int& tilt, int& zoom, short& fourth, VideoMode& mode);
  static bool SetPTZOf(CameraCorv* camera, int pan, int tilt, int zoom, short fourth, VideoMode mode);
  void StartPanoImageGenerate();
  void RunPanoImageGenerate(PanoRun& run);
  std::shared_ptr<vxc::elasticflow::ElasticBlender> CreateBlender(int width, int height, float pitch_offset);
  bool SavePanoImage(const PanoRun& run, const cv::Mat& pano);
  bool StopRequested() const { return stop_pano_generate_.load(); }
  void JoinWorker();

  QPointer<QVideoSink> video_sink_;
  int preview_width_ = -1;
  int preview_height_ = -1;
  std::atomic<int> pan_{0};
  std::atomic<int> tilt_{0};
  std::atomic<int> zoom_{0};
  std::atomic<short> fourth_{0};
  TrackFirboiddenAreaModel* model_ = nullptr;
  bool enter_setting_page_ = false;
  bool enable_forbidden_area_ = true;
  int cur_id_ = -1;
  float move_select_pano_image_x_ = 0.0f;
  std::thread pano_generate_thread_;
  std::atomic<bool> stop_pano_generate_{true};
  std::atomic<bool> pano_generate_running_{false};
  uint64_t pano_generation_id_ = 0;
  bool model_loaded_ = false;
  bool drag_active_ = false;
  std::atomic<PanoImageState> pano_image_state_{None};
  mutable QMutex pano_image_path_mutex_;
  QString pano_image_path_;
  QString err_info_;
  bool mirror_ = false;
  bool vertical_mirror_ = false;
  int rotation_ = 0;
  int sweep_settle_ms_ = 3000;
  CameraOperationQueue operations_;
};

}  // namespace Rureva
