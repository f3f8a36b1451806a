/*
 * Runs the whiteboard view from switching it on to storing the board's corners.
 * smartWhiteBoardClicked prepares the camera and starts a scan; setStartScan hands a camera
 * snapshot to a worker thread, where ScanBody waits for the zoom to settle and tries frames until
 * GetScanResult finds a board. Results return to the object's own thread through OnGui, tagged
 * with the scan's number. The board then chosen, or the corners drawn by hand, go to the corners
 * file and on to the board object. A new scan starts only after the old thread is joined, so one
 * scan runs at a time.
 */
#include "virtual_camera_controller/smart_video_surface.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QPointer>
#include <QtCore/QThread>

#include <opencv2/imgcodecs.hpp>

#include <chrono>
#include <cmath>

#include "camera/camera_corv.h"
#include "controller/controller_previewer.h"
#include "llog/llog.h"
#include "previewer/camera_previewer.h"
#include "utilities/helper/path_helper.h"
#include "utilities/shell_hooks.h"
#include "uvc_camera.h"
#include "virtual_camera_controller/smart_white_board.h"

namespace Rureva {

namespace {

std::mutex& SvsPreviewMutex() {
  static std::mutex m;
  return m;
}
SmartWhiteboardPreview& SvsPreviewHooks() {
  static SmartWhiteboardPreview hooks;
  return hooks;
}
// Returns a copy made under the lock, so the hooks are called with the mutex free and may
// themselves call SetPreview. A running scan keeps the copy it took at its start; a replacement
// reaches the next scan.
SmartWhiteboardPreview SvsPreview() {
  std::lock_guard<std::mutex> lock(SvsPreviewMutex());
  return SvsPreviewHooks();
}

constexpr int kSvsPreviewClosed = 1;

}  // namespace

SmartWhiteboardSurface::SmartWhiteboardSurface(QObject* parent) : QObject(parent) {
  smart_white_board_ = new SmartWhiteBoard(this);
  rescan_timer_ = new QTimer(this);
  rescan_timer_->setInterval(1000);
  rescan_timer_->setSingleShot(false);
  connect(rescan_timer_, &QTimer::timeout, this, &SmartWhiteboardSurface::OnRescanTick);
}

SmartWhiteboardSurface::~SmartWhiteboardSurface() {
  start_scan_ = false;
  {
    // The flag changes under the mutex the scan waits with. Otherwise the scan could test it, miss
    // the notification and sleep out its full second.
    std::lock_guard<std::mutex> lock(wait_mutex_);
    scan_running_ = false;
    wait_cond_.notify_all();
  }
  // The thread uses the board object, which the QObject base deletes after this body, so it has to
  // be joined here. A std::thread destroyed while joinable would also end the program.
  if (scan_thread_.joinable()) scan_thread_.join();
}

void SmartWhiteboardSurface::SetPreview(SmartWhiteboardPreview preview) {
  std::lock_guard<std::mutex> lock(SvsPreviewMutex());
  SvsPreviewHooks() = std::move(preview);
}

// ---- properties ----

void SmartWhiteboardSurface::setVideoSurface(QVideoSink* sink) {
  if (video_surface_ != sink) video_surface_ = sink;
}

// Signals even when the count is unchanged, so a repeated scan with the same result is still
// announced. -1 is set while no result is known; 0 means the scan found nothing.
void SmartWhiteboardSurface::setSmartWhiteCount(int count) {
  smart_white_count_ = count;
  emit smartWhiteCountChanged();
}

void SmartWhiteboardSurface::setSmartWhiteAutobox(bool on) {
  if (smart_white_autobox_ == on) return;
  smart_white_autobox_ = on;
  emit smartWhiteAutoboxChanged();
}

void SmartWhiteboardSurface::setCompleteSmartWhite(bool on) {
  if (complete_smart_white_ == on) return;
  complete_smart_white_ = on;
  emit completeSmartWhiteChanged();
}

void SmartWhiteboardSurface::setShowZoom(bool on) {
  if (show_zoom_ == on) return;
  show_zoom_ = on;
  emit showZoomChanged();
}

void SmartWhiteboardSurface::setLandScreen(bool on) {
  if (land_screen_ == on) return;
  land_screen_ = on;
  emit landScreenChanged();
}

void SmartWhiteboardSurface::setPreviewerFrameUrl(const QUrl& url) {
  if (previewer_frame_url_ == url) return;
  previewer_frame_url_ = url;
  emit previewerFrameUrlChanged();
}

void SmartWhiteboardSurface::setCurUseID(int id) {
  if (cur_use_id_ == id) return;
  cur_use_id_ = id;
  emit curUseIDChanged();
}

void SmartWhiteboardSurface::setScanLine(int on) {
  const bool value = on != 0;
  if (enable_scan_line_ == value) return;
  enable_scan_line_ = value;
  emit enableScanLineChanged();
}

bool SmartWhiteboardSurface::detectionAvailable() const { return SmartWhiteBoard::DetectionAvailable(); }

// ---- frames ----

void SmartWhiteboardSurface::onProcessVideoFrame(const QVideoFrame& frame) {
  if (video_surface_ == nullptr) return;
  if (!is_smartboard_) {
    // The size is forgotten and an empty frame replaces the last picture. UpdateBlackFrame then
    // has no size to work with and does nothing until the view is on again and a real frame
    // arrives.
    frame_width_ = 0;
    frame_height_ = 0;
    video_surface_->setVideoFrame(QVideoFrame());
    return;
  }
  if (frame.width() != frame_width_ || frame.height() != frame_height_) {
    frame_width_ = frame.width();
    frame_height_ = frame.height();
  }
  video_surface_->setVideoFrame(frame);
}

void SmartWhiteboardSurface::stop() {
  if (video_surface_ != nullptr) video_surface_->setVideoFrame(QVideoFrame());
  frame_width_ = 0;
  frame_height_ = 0;
}

// Builds a frame of the last known size with its bytes set to zero, which is black in an RGB
// format, and sends it down the normal path. With the view off, onProcessVideoFrame shows an empty
// frame instead.
void SmartWhiteboardSurface::UpdateBlackFrame() {
  if (frame_width_ <= 0 || frame_height_ <= 0) return;
  QVideoFrame frame(QVideoFrameFormat(QSize(frame_width_, frame_height_), QVideoFrameFormat::Format_RGBX8888));
  if (frame.map(QVideoFrame::WriteOnly)) {
    for (int p = 0; p < frame.planeCount(); ++p) {
      std::memset(frame.bits(p), 0, static_cast<size_t>(frame.mappedBytes(p)));
    }
    frame.unmap();
  }
  onProcessVideoFrame(frame);
}

// ---- on and off ----

void SmartWhiteboardSurface::setSmartboard(bool on) {
  if (on == is_smartboard_) return;
  if (CameraCorv* camera = SmartWhiteBoard::ActiveCamera()) emit camera->presetSceneCancelSelected();
  if (on) {
    ForceSetSmartWhiteMode(10);
    if (const auto set_virtual = SvsPreview().set_virtual) {
      set_virtual(true);
    } else if (CameraPreviewer* previewer = ConnectedPreviewer()) {
      previewer->setVirtual(true);
    }
    display_show_smart_board_ = false;
    emit displayShowSmartBoardChanged();
  } else {
    if (adjust_smart_white_) {
      adjust_smart_white_ = false;
      emit adjustSmartWhiteChanged();
    }
    setSmartWhiteAutobox(false);
    setScanLine(false);
    // Joins the scan thread, so no detection is running when ClearItem is called below.
    setStartScan(false);
    setSmartWhiteCount(-1);
    smart_white_board_->ClearItem();
  }
  is_smartboard_ = on;
  emit isSmartboardChanged();
}

void SmartWhiteboardSurface::ForceSetSmartWhiteMode(int mode) {
  CameraCorv* camera = SmartWhiteBoard::ActiveCamera();
  if (camera == nullptr) return;
  std::shared_ptr<uvc::UVCCameraExtendController> ext = camera->GetUVCExtCamera();
  if (!ext) return;
  if (!ext->ForceSetSmatrWhiteBoard(mode)) LLOGE << "failed to ForceSetSmartWhiteBoard";
}

void SmartWhiteboardSurface::smartWhiteBoardClicked(bool enable, bool apply_preset) {
  CameraCorv* camera = SmartWhiteBoard::ActiveCamera();
  if (camera == nullptr) return;
  camera->SavePreVideoMode();
  if (enable) {
    if (camera->autoFramingMode() || camera->GetNextVideoMode() == kVideoModeTracking) {
      camera->exitTrackingMode();
    }
    const SmartWhiteboardPreview preview = SvsPreview();
    CameraPreviewer* previewer = ConnectedPreviewer();
    // The hook's answer wins over the previewer's. With neither, the state is -1, which does not
    // equal the closed number, so no preview is started.
    const int state = preview.state ? preview.state() : (previewer ? static_cast<int>(previewer->state()) : -1);
    if (state == kSvsPreviewClosed) {
      if (preview.start_preview) {
        preview.start_preview();
      } else if (previewer) {
        previewer->startPreview();
      }
    }
    const int pre = camera->GetPreVideoMode();
    // The zoom to return to is stored before setZoom(1.0) changes it, in hundredths: a current
    // value of 150 is kept as 150 and comes back as 1.5 when the view is closed. Previous modes 4,
    // 5 and 6 store 100 instead, so they return to 1.0.
    camera->setDefaultZoom(pre == 4 || pre == 5 || pre == 6 ? 100 : static_cast<long>(camera->GetZoomInfo().current_value));
    camera->setZoom(1.0);
    setScanLine(true);
    setStartScan(true);
    if (adjust_smart_white_) {
      adjust_smart_white_ = false;
      emit adjustSmartWhiteChanged();
    }
    camera->setVideoModeToCamera(kVideoModeSmartWhiteboardOption);
  } else {
    // The virtual camera shows the board until it is told otherwise: when
    // the view came on before the virtual camera ran, the camera's return
    // to its plain mode does not tell it.
    if (smart_white_board_->BoardSent()) smart_white_board_->StartSmartWhiteBoard(false, QString());
    if (camera->smartWhiteMode()) {
      camera->setVideoModeToCamera(kVideoModeNormal);
      camera->setZoom(static_cast<double>(camera->defaultZoom()) / 100.0);
    }
    UpdateBlackFrame();
    ReportButton("exit");
  }
  if (!apply_preset) emit camera->presetSceneCancelSelected();
}

void SmartWhiteboardSurface::closeVirtualSmartWhite() {
  LLOGI << "close virtual the smart whiteboard screen ";
  smart_white_board_->StartSmartWhiteBoard(false, QString());
}

void SmartWhiteboardSurface::CloseSmartWhiteboard() { smart_white_board_->StartSmartWhiteBoard(false, QString()); }

void SmartWhiteboardSurface::ClearAll() { smart_white_board_->ClearItem(); }

void SmartWhiteboardSurface::resetZoom() {
  if (CameraCorv* camera = SmartWhiteBoard::ActiveCamera()) camera->setZoom(1.0);
}

void SmartWhiteboardSurface::ReportButton(const char* name) {
  ShellHooks::ReportEvent(QStringLiteral("ReportClickWhiteboardButtonEvent"), {QString::fromLatin1(name)});
}

void SmartWhiteboardSurface::reportUseEvent() { ReportButton("use"); }
void SmartWhiteboardSurface::reportCustomSetEvent() { ReportButton("frame"); }

void SmartWhiteboardSurface::onSmartWhiteBoardChanged(bool enable) {
  if (enable == virtual_notify_smart_whiteBoard_status_) return;
  LLOGI << "virtual_notify_smart_whiteBoard_status_: " << (virtual_notify_smart_whiteBoard_status_ ? 1 : 0);
  virtual_notify_smart_whiteBoard_status_ = enable;
}

// ---- the scan ----

void SmartWhiteboardSurface::setStartScan(bool on) {
  // A repeated true is not ignored: where detection is available, it ends the running scan and
  // starts a new one.
  std::lock_guard<std::mutex> lock(scan_mutex_);
  start_scan_ = on;
  if (on) {
    smart_white_board_->ClearItem();
    LLOGI << "start Scan";
    smart_white_board_->SendSmartPointsToCam(true, smart_white_points_, true);
    if (SmartWhiteBoard::DetectionAvailable()) {
      StartScanThread();
    } else {
      // Without detectors a scan could never end: it ends at once with no
      // board, and the corners are set by hand.
      LLOGW << "smart whiteboard detection is not available";
      StopScanThread();
      start_scan_ = false;
      setSmartWhiteCount(0);
      setScanLine(false);
    }
  } else {
    LLOGI << "Scan over";
    StopScanThread();
  }
  emit startScanChanged();
}

void SmartWhiteboardSurface::StartScanThread() {
  // Assigning to a std::thread that is still joinable would end the program, and the scan number
  // may rise only once the old scan can no longer read it.
  StopScanThread();
  // What the stopped scan posted and has not been applied yet is its own:
  // the new number turns it away.
  SmartWhiteBoard::ScanCamera snapshot = SmartWhiteBoard::SnapshotScanCamera();
  snapshot.generation = ++scan_generation_;
  auto camera = std::make_shared<const SmartWhiteBoard::ScanCamera>(std::move(snapshot));
  smart_white_board_->SetScanCamera(camera);
  scan_running_ = true;
  scan_thread_ = std::thread([this, camera] { ScanBody(*camera); });
}

void SmartWhiteboardSurface::StopScanThread() {
  {
    std::lock_guard<std::mutex> lock(wait_mutex_);
    scan_running_ = false;
    wait_cond_.notify_all();
  }
  if (scan_thread_.joinable()) {
    LLOGI << "Enter Joinable";
    scan_thread_.join();
  }
  // Cleared only after the join, since the scan may use the camera until its thread ends.
  smart_white_board_->SetScanCamera(nullptr);
  LLOGI << "Exit Joinable";
}

void SmartWhiteboardSurface::OnGui(std::function<void()> fn) {
  if (QThread::currentThread() == thread()) {
    fn();
  } else {
    // Queued calls run in the order they were posted, and are dropped if this object is destroyed
    // first.
    QMetaObject::invokeMethod(this, std::move(fn), Qt::QueuedConnection);
  }
}

bool SmartWhiteboardSurface::SleepWhileRunning(int ms) {
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  return scan_running_;
}

void SmartWhiteboardSurface::ScanBody(const SmartWhiteBoard::ScanCamera& camera) {
  const SmartWhiteboardPreview preview = SvsPreview();
  auto pause = [&preview](int ms) {
    if (preview.pause) {
      preview.pause(ms);
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    }
  };
  if (camera.present && (camera.pre_video_mode == 4 || camera.pre_video_mode == 6)) pause(2000);
  const auto t0 = std::chrono::steady_clock::now();
  bool moved = false;
  const std::shared_ptr<uvc::UVCCameraExtendController>& ext = camera.ext;
  if (ext && scan_running_) {
    unsigned short zoom = 0;
    // A zoom other than 0 or 100 is taken as still changing. For example, 150 sets moved and is
    // polled every 100 ms until it reads 100, followed by pauses of 500 ms and 3000 ms; a first
    // reading of 100 leaves only the 500 ms. A failed reading or a 0 ends the wait as well.
    if (ext->GetRealZoomValue(zoom) && zoom != 0 && zoom != 100) {
      moved = true;
      pause(100);
      while (scan_running_) {
        if (!ext->GetRealZoomValue(zoom) || zoom == 0 || zoom == 100) break;
        pause(100);
      }
    }
  }
  pause(500);
  if (moved && scan_running_) pause(3000);
  smart_white_board_->InitModel();
  LLOGI << "zoom changed 100 cost : "
        << std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
  while (scan_running_) {
    cv::Mat frame;
    if (preview.frame) {
      preview.frame(frame);
    } else if (CameraPreviewer* previewer = ConnectedPreviewer()) {
      previewer->GetRecordWhiteFrame(frame);
    }
    if (frame.empty()) {
      // No frame yet: ask again, without letting a stop wait for a frame.
      std::this_thread::yield();
      continue;
    }
    if (!scan_running_) break;
    bool opened = false;
    if (preview.virtual_opened) {
      opened = preview.virtual_opened();
    } else if (CameraPreviewer* previewer = ConnectedPreviewer()) {
      opened = *previewer->virtualCameraOpened();
    }
    LLOGI << "virtual_camera_opened_: " << (opened ? 1 : 0);
    if (GetScanResult(frame)) {
      const QString folder = PathHelper::GetDocumentsLocation() + "/Corvana/Rozeza-devared/Thumbnail/";
      QDir().mkpath(folder);
      const QString path = folder + "SmartWhiteBoard.jpg";
      try {
        cv::imwrite(path.toLocal8Bit().toStdString(), frame);
      } catch (const cv::Exception&) {
        LLOGW << "could not write the whiteboard snapshot";
      }
      scan_running_ = false;
      // This runs after the count that GetScanResult posted, so the count is set before startScan
      // turns false. The finished thread stays joinable and is left for the next StopScanThread to
      // join.
      OnGui([this, path, generation = camera.generation] {
        if (generation != scan_generation_) return;
        setPreviewerFrameUrl(QUrl::fromLocalFile(path));
        start_scan_ = false;
        emit startScanChanged();
        setScanLine(false);
      });
      break;
    }
    std::unique_lock<std::mutex> lock(wait_mutex_);
    wait_cond_.wait_for(lock, std::chrono::seconds(1), [this] { return !scan_running_; });
  }
  smart_white_board_->UnInitModel();
}

bool SmartWhiteboardSurface::GetScanResult(cv::Mat frame) {
  const int n = smart_white_board_->DetectorWhiteBoard(frame);
  LLOGI << "SmartWhiteCount:" << n;
  // The current number is this scan's own, since StartScanThread raises it only after joining the
  // old thread. The comparison is made later, when the call runs, and drops a count overtaken by a
  // new scan.
  OnGui([this, n, generation = scan_generation_.load()] {
    if (generation != scan_generation_) return;
    setCurUseID(0);
    setSmartWhiteCount(n);
  });
  return n > 0;
}

void SmartWhiteboardSurface::rescanWhiteBoard() {
  closeVirtualSmartWhite();
  setScanLine(true);
  rescan_timer_->start();
  setSmartWhiteCount(-1);
  // The snapshot path is fixed and setPreviewerFrameUrl ignores an equal URL, so it is cleared
  // here for the next result to count as a change.
  setPreviewerFrameUrl(QUrl::fromLocalFile(QString()));
  ReportButton("rescan");
}

// Ticks every second while the stored virtual camera status is on, then tries once. The timer
// stops even when no scan is started because the view is off or corners are being set by hand.
void SmartWhiteboardSurface::OnRescanTick() {
  if (virtual_notify_smart_whiteBoard_status_) return;
  if (is_smartboard_ && !adjust_smart_white_) setStartScan(true);
  rescan_timer_->stop();
}

// ---- picking a board and hand-set corners ----

void SmartWhiteboardSurface::selectSmartWhiteBoardTemplate(int i) {
  smart_white_board_->SetCurItem(i);
  LLOGI << "selectSmartWhiteBoardTemplateID: " << i;
  const QString path = SmartWhiteBoard::GetJsonConfig();
  QList<QPointF> corners;
  QJsonObject doc;
  const bool exists = !path.isEmpty() && QFileInfo(path).isFile();
  if (exists) {
    // A damaged file is kept aside; what is written back then holds only
    // the selection.
    SmartWhiteBoard::ReadCornersDocument(path, &doc);
    doc["select"] = i;
    SmartWhiteBoard::WriteCornersDocument(path, doc);
    // Reads the file again, after the write. If it was damaged it now has no rectangles, so the
    // corners come back empty, and the board is still started below.
    corners = GetCurrentSelectedArea(i);
  }
  smart_white_points_ = corners;
  smart_white_board_->StartSmartWhiteBoard(true, path);
}

QList<QPointF> SmartWhiteboardSurface::GetCurrentSelectedArea(int i) {
  const QString path = SmartWhiteBoard::GetJsonConfig();
  QJsonObject doc;
  if (path.isEmpty() || !SmartWhiteBoard::ReadCornersDocument(path, &doc)) return {};
  // Missing or wrongly typed JSON values read as empty arrays or 0 rather than failing, so the
  // range and size checks are what turn away an unusable board. Corners beyond the fourth are
  // ignored.
  const QJsonArray rectangles = doc.value("rectangles").toArray();
  if (i < 0 || i >= rectangles.size()) return {};
  const QJsonArray points = rectangles.at(i).toObject().value("points").toArray();
  // A board of fewer than four corners is not one the view can show.
  if (points.size() < 4) return {};
  QList<QPointF> result;
  for (int k = 0; k < 4; ++k) {
    const QJsonObject p = points.at(k).toObject();
    result.append(QPointF(p.value("x").toDouble(), p.value("y").toDouble()));
  }
  return result;
}

void SmartWhiteboardSurface::setAdjustSmartWhite(bool on) {
  if (on) {
    setScanLine(false);
    // Set before the equality test, so a repeated true arms saving again after an earlier save
    // cleared it. Turning adjustment off leaves it set, so corners sent afterwards are still
    // saved.
    points_edited_ = true;
  }
  if (adjust_smart_white_ == on) return;
  adjust_smart_white_ = on;
  emit adjustSmartWhiteChanged();
}

QList<QPoint> SmartWhiteboardSurface::getCurSmartWhitePoints(int i, int width, int height) {
  LLOGI << "getCurSmartWhitePointsID: " << i;
  // Corners are stored as fractions of the picture. A stored (0.25, 0.5) in an area of 640 by 360
  // gives (160, 180), with fractions of a pixel cut off. An index of -1 asks for the first board.
  const QList<QPointF> corners = GetCurrentSelectedArea(i == -1 ? 0 : i);
  QList<QPoint> result;
  for (const QPointF& c : corners) {
    result.append(QPoint(static_cast<int>(c.x() * width), static_cast<int>(c.y() * height)));
  }
  return result;
}

void SmartWhiteboardSurface::sendAndConvert(int i, QList<QPointF> points, int width, int height) {
  // Only edited corners arrive in drawing-area units and are scaled to 0..1; others are taken as
  // fractions already. A refusal here leaves points_edited_ set, so a later call with a valid size
  // can still save.
  if (points_edited_) {
    if (width <= 0 || height <= 0) {
      LLOGE << "hand-set corners refused: the drawing area has no size";
      return;
    }
    for (QPointF& p : points) {
      p = QPointF(SmartWhiteBoard::scaleValue(p.x(), 0, width, 0, 1), SmartWhiteBoard::scaleValue(p.y(), 0, height, 0, 1));
    }
  }
  SmartWhiteBoardPoints(i, points);
}

void SmartWhiteboardSurface::SmartWhiteBoardPoints(int i, const QList<QPointF>& points) {
  const QString path = SmartWhiteBoard::GetJsonConfig();
  if (points_edited_) {
    // Cleared before the checks: one edit gives one attempt, and after a refusal below
    // setAdjustSmartWhite(true) is needed before corners are saved again.
    points_edited_ = false;
    // A corner of no number would be stored as 0 and straighten a board
    // nobody drew: such corners are refused whole.
    bool finite = true;
    for (const QPointF& p : points) finite = finite && std::isfinite(p.x()) && std::isfinite(p.y());
    if (!finite) {
      LLOGE << "hand-set corners refused: " << points.size() << " corners, or one is not a number";
      return;
    }
    if (!path.isEmpty()) {
      QJsonObject doc;
      const bool exists = QFileInfo(path).isFile();
      // A file that exists but cannot be opened must not be taken for a missing one, or the
      // new-file branch could write over its boards.
      if (exists && !QFile(path).open(QIODevice::ReadOnly)) return;
      const bool usable_file = exists && SmartWhiteBoard::ReadCornersDocument(path, &doc);
      if (usable_file) {
        // A board of the file takes exactly four new corners.
        if (points.size() < 4) {
          LLOGE << "hand-set corners refused: " << points.size() << " corners for a board of four";
          return;
        }
        QJsonArray rectangles = doc.value("rectangles").toArray();
        const int b = i >= 0 ? i : 0;
        if (b >= rectangles.size() || rectangles.at(b).toObject().value("points").toArray().size() < 4) {
          LLOGE << "hand-set corners refused: the corners file holds no board " << b;
          return;
        }
        QJsonObject rectangle = rectangles.at(b).toObject();
        QJsonArray array = rectangle.value("points").toArray();
        // Qt's JSON containers are values, so each changed level has to be put back into its
        // parent: array, rectangle, rectangles, document. Corners after the fourth stay as they
        // were.
        for (int k = 0; k < 4; ++k) array[k] = QJsonObject{{"x", points[k].x()}, {"y", points[k].y()}};
        rectangle["points"] = array;
        rectangles[b] = rectangle;
        doc["rectangles"] = rectangles;
        doc["select"] = b;
        SmartWhiteBoard::WriteCornersDocument(path, doc);
      } else {
        // Missing, or damaged and kept aside: a new file with these corners.
        QJsonArray array;
        for (const QPointF& p : points) {
          array.append(QJsonObject{{"x", static_cast<double>(static_cast<float>(p.x()))},
                                   {"y", static_cast<double>(static_cast<float>(p.y()))}});
        }
        // A new file holds one board, so select is 0 whatever i was.
        doc = QJsonObject{{"rectangles", QJsonArray{QJsonObject{{"points", array}}}}, {"select", 0}};
        SmartWhiteBoard::WriteCornersDocument(path, doc);
      }
    }
  }
  // Not reached after a refusal, so the camera and the virtual camera then keep the former
  // corners. Without a path nothing is saved, but the corners are still sent.
  smart_white_points_ = points;
  smart_white_board_->SendSmartPointsToCam(true, smart_white_points_, false);
  smart_white_board_->StartSmartWhiteBoard(true, path);
}

QString SmartWhiteboardSurface::SnapshotPath() {
  // Has to stay equal to the path ScanBody writes, which is spelled out there separately.
  return PathHelper::GetDocumentsLocation() + "/Corvana/Rozeza-devared/Thumbnail/SmartWhiteBoard.jpg";
}

}  // namespace Rureva
