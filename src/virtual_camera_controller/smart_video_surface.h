#pragma once

// The smart-whiteboard view: shows the live preview, puts the camera into
// its smart-whiteboard modes, scans preview frames for whiteboards on a
// thread of its own, and keeps the board the user picked or whose corners
// the user set by hand in the corners file, the camera and the virtual
// camera.

#include <QtCore/QList>
#include <QtCore/QObject>
#include <QtCore/QPoint>
#include <QtCore/QPointF>
#include <QtCore/QTimer>
#include <QtCore/QUrl>
#include <QtMultimedia/QVideoFrame>
#include <QtMultimedia/QVideoSink>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include <opencv2/core.hpp>

#include "previewer/preview_services.h"
#include "virtual_camera_controller/smart_white_board.h"

namespace Rureva {

// What the view uses of the camera previewer; the application's connected
// previewer unless replaced.
struct SmartWhiteboardPreview {
  std::function<void(cv::Mat&)> frame;     // the latest preview frame, BGR; left empty without one
  std::function<bool()> virtual_opened;    // the virtual camera is open
  std::function<int()> state;              // the preview state number
  std::function<void()> start_preview;
  std::function<void(bool)> set_virtual;   // selects the virtual camera as the preview source
  std::function<void(int)> pause;          // the scan's settling pauses, in ms; a sleep unless set
};

class SmartWhiteboardSurface : public QObject, public PreviewSmartWhiteboard {
  Q_OBJECT
  Q_PROPERTY(QVideoSink* videoSurface READ videoSurface WRITE setVideoSurface NOTIFY videoSurfaceChanged)
  Q_PROPERTY(bool isSmartboard READ isSmartboard WRITE setSmartboard NOTIFY isSmartboardChanged)
  Q_PROPERTY(bool startScan READ startScan WRITE setStartScan NOTIFY startScanChanged)
  Q_PROPERTY(int smartWhiteCount READ smartWhiteCount WRITE setSmartWhiteCount NOTIFY smartWhiteCountChanged)
  Q_PROPERTY(bool smartWhiteAutobox READ smartWhiteAutobox WRITE setSmartWhiteAutobox NOTIFY smartWhiteAutoboxChanged)
  Q_PROPERTY(bool adjustSmartWhite READ adjustSmartWhite WRITE setAdjustSmartWhite NOTIFY adjustSmartWhiteChanged)
  Q_PROPERTY(bool completeSmartWhite READ completeSmartWhite WRITE setCompleteSmartWhite NOTIFY completeSmartWhiteChanged)
  Q_PROPERTY(bool showZoom READ showZoom WRITE setShowZoom NOTIFY showZoomChanged)
  Q_PROPERTY(bool landScreen READ landScreen WRITE setLandScreen NOTIFY landScreenChanged)
  Q_PROPERTY(QUrl previewerFrameUrl READ previewerFrameUrl WRITE setPreviewerFrameUrl NOTIFY previewerFrameUrlChanged)
  Q_PROPERTY(int curUseID READ curUseID WRITE setCurUseID NOTIFY curUseIDChanged)
  Q_PROPERTY(int enableScanLine READ enableScanLine WRITE setScanLine NOTIFY enableScanLineChanged)
  Q_PROPERTY(bool displayShowSmartBoard READ displayShowSmartBoard NOTIFY displayShowSmartBoardChanged)
  Q_PROPERTY(bool detectionAvailable READ detectionAvailable CONSTANT)

 public:
  explicit SmartWhiteboardSurface(QObject* parent = nullptr);
  ~SmartWhiteboardSurface() override;

  static void SetPreview(SmartWhiteboardPreview preview);

  QVideoSink* videoSurface() const { return video_surface_; }
  void setVideoSurface(QVideoSink* sink);
  bool isSmartboard() const { return is_smartboard_; }
  void setSmartboard(bool on) override;
  bool startScan() const { return start_scan_; }
  void setStartScan(bool on);
  int smartWhiteCount() const { return smart_white_count_; }
  void setSmartWhiteCount(int count);
  bool smartWhiteAutobox() const { return smart_white_autobox_; }
  void setSmartWhiteAutobox(bool on);
  bool adjustSmartWhite() const { return adjust_smart_white_; }
  void setAdjustSmartWhite(bool on);
  bool completeSmartWhite() const { return complete_smart_white_; }
  void setCompleteSmartWhite(bool on);
  bool showZoom() const { return show_zoom_; }
  void setShowZoom(bool on);
  bool landScreen() const { return land_screen_; }
  void setLandScreen(bool on) override;
  QUrl previewerFrameUrl() const { return previewer_frame_url_; }
  void setPreviewerFrameUrl(const QUrl& url);
  int curUseID() const { return cur_use_id_; }
  void setCurUseID(int id);
  int enableScanLine() const { return enable_scan_line_ ? 1 : 0; }
  void setScanLine(int on);
  bool displayShowSmartBoard() const { return display_show_smart_board_; }
  // Whether the whiteboard detectors are installed; without them a scan
  // reports no board and corners are set by hand.
  bool detectionAvailable() const;

  Q_INVOKABLE Rureva::SmartWhiteBoard* smartWhiteBoardSingleton() const { return smart_white_board_; }
  Q_INVOKABLE void selectSmartWhiteBoardTemplate(int i);
  Q_INVOKABLE void sendAndConvert(int i, QList<QPointF> points, int width, int height);
  Q_INVOKABLE QList<QPoint> getCurSmartWhitePoints(int i, int width, int height);
  Q_INVOKABLE void closeVirtualSmartWhite();
  Q_INVOKABLE void resetZoom();
  Q_INVOKABLE void reportUseEvent();
  Q_INVOKABLE void reportCustomSetEvent();
  Q_INVOKABLE void smartWhiteBoardClicked(bool enable, bool apply_preset = false) override;

  void stop() override;
  void ClearAll() override;
  void CloseSmartWhiteboard() override;
  void UpdateBlackFrame();
  void StartScanThread();
  void StopScanThread();
  bool GetScanResult(cv::Mat frame);
  QList<QPointF> GetCurrentSelectedArea(int i);
  void ForceSetSmartWhiteMode(int mode);
  // The snapshot of the frame in which boards were last found.
  static QString SnapshotPath();

 public slots:
  void onProcessVideoFrame(const QVideoFrame& frame) override;
  void rescanWhiteBoard();
  void SmartWhiteBoardPoints(int i, const QList<QPointF>& points);
  void onSmartWhiteBoardChanged(bool enable);

 signals:
  void videoSurfaceChanged();
  void isSmartboardChanged();
  void startScanChanged();
  void smartWhiteCountChanged();
  void smartWhiteAutoboxChanged();
  void adjustSmartWhiteChanged();
  void landScreenChanged();
  void completeSmartWhiteChanged();
  void showZoomChanged();
  void previewerFrameUrlChanged();
  void curUseIDChanged();
  void enableScanLineChanged();
  void displayShowSmartBoardChanged();

 private:
  void ScanBody(const SmartWhiteBoard::ScanCamera& camera);
  void OnRescanTick();
  void ReportButton(const char* name);
  // Runs `fn` on the GUI thread: at once there, queued from the scan thread.
  void OnGui(std::function<void()> fn);
  bool SleepWhileRunning(int ms);

  QVideoSink* video_surface_ = nullptr;
  int frame_width_ = 0;
  int frame_height_ = 0;
  bool is_smartboard_ = false;
  bool start_scan_ = false;
  bool smart_white_autobox_ = false;
  bool adjust_smart_white_ = false;
  bool land_screen_ = true;
  bool points_edited_ = false;
  int smart_white_count_ = -1;
  bool complete_smart_white_ = false;
  int cur_use_id_ = 0;
  std::atomic<bool> scan_running_{false};
  // The newest scan's number, written on the interface thread before its
  // thread starts; what a scan posts to the interface thread carries its own.
  std::atomic<int> scan_generation_{0};
  bool show_zoom_ = true;
  QUrl previewer_frame_url_;
  bool virtual_notify_smart_whiteBoard_status_ = false;
  bool display_show_smart_board_ = false;
  bool enable_scan_line_ = false;
  std::mutex scan_mutex_;
  std::mutex wait_mutex_;
  std::condition_variable wait_cond_;
  SmartWhiteBoard* smart_white_board_ = nullptr;
  QTimer* rescan_timer_ = nullptr;
  std::thread scan_thread_;
  QList<QPointF> smart_white_points_;
};

}  // namespace Rureva
