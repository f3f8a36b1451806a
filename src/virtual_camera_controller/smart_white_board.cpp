/*
 * Finds whiteboards in a camera frame and publishes each one as a row of the list model, an entry
 * in the corners file, a points message to the camera and an effect control naming that file.
 * DetectorWhiteBoard drives this: the aligner turns object boxes into corners, and a tag board is
 * added last unless an aligned box already covers it. InitModel has to run first, because it
 * creates the aligner and the detectors from makers kept process-wide under one mutex. While a
 * scan camera is set, its snapshot replaces live camera lookups and new rows are queued to the
 * model's own thread.
 */
#include "virtual_camera_controller/smart_white_board.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonParseError>
#include <QtCore/QPointer>
#include <QtCore/QSaveFile>

#include <opencv2/imgproc.hpp>

#include <cmath>
#include <mutex>

#include "VirtualCameraMessage.pb.h"
#include "application/aimeeting/whiteboard/boardalignment.h"
#include "camera/camera_corv.h"
#include "controller/camera_controller.h"
#include "llog/llog.h"
#include "util/model_dencrypt.h"
#include "utilities/helper/path_helper.h"
#include "virtual_camera_controller/effect_control_sender.h"
#include "utilities/helper/save_file.h"

namespace Rureva {

namespace {

// Serves both as the model's file name in WhiteboardModelPath and as the version handed to the
// maker, so one edit changes both.
constexpr const char* kSwbModelVersion = "ba4086f5";
constexpr int kSwbEngineMnn = 1;
constexpr float kSwbScoreThreshold = 0.5f;
constexpr float kSwbNmsThreshold = 0.2f;
// A frame with either side exactly this long is halved for tag detection: 3840 x 2160 becomes 1920
// x 1080, while 4096 x 2160 stays whole.
constexpr int kSwbHalfSizeEdge = 3840;
// A corners file is a few hundred bytes; the engine refuses one above this.
constexpr qint64 kSwbMaxCornersFileBytes = 1 << 20;

// Guards the makers and the camera source below. It is not recursive, so a hook is copied out and
// the lock released before the hook is called.
std::mutex& SwbHookMutex() {
  static std::mutex m;
  return m;
}
WhiteboardDetectorMakers& SwbMakers() {
  static WhiteboardDetectorMakers makers;
  return makers;
}
std::function<CameraCorv*()>& SwbCameraSource() {
  static std::function<CameraCorv*()> source;
  return source;
}

// Intersection over union of two boxes; the vision library's own checks.
double SwbIou(const cv::Rect2d& a, const cv::Rect2d& b) {
  const double iw = std::min(a.x + a.width, b.x + b.width) - std::max(a.x, b.x);
  const double ih = std::min(a.y + a.height, b.y + b.height) - std::max(a.y, b.y);
  // Both overlaps must be positive: for boxes apart on both axes iw and ih are both negative, and
  // their product would pass for a real area.
  const double inter = (iw > 0 && ih > 0) ? iw * ih : 0.0;
  const double uni = a.area() + b.area() - inter;
  // Two 100 x 100 boxes shifted by 50 along x give 5000 / 15000, about 0.33. Two empty boxes give
  // 0 / 0, a NaN that is logged and returned; the caller's "> 0.5" is false for it, so it counts
  // as no overlap.
  const double iou = inter / uni;
  if (std::isnan(inter) || std::isnan(uni) || std::isnan(iou)) {
    LLOGE << "Got NaN in calc IOU";
  } else if (inter < 0 || uni < 0 || iou < 0) {
    LLOGE << "Got negative in calc IOU";
  }
  return iou;
}

// The box spanned by two opposite corners of a board.
cv::Rect2d SwbDiagonalBox(const cv::Point2f& a, const cv::Point2f& b) {
  // Either corner may come first: (300, 50) and (100, 200) give a box at (100, 50), 200 wide and
  // 150 high.
  return cv::Rect2d(std::min(a.x, b.x), std::min(a.y, b.y), std::abs(static_cast<double>(a.x) - b.x),
                    std::abs(static_cast<double>(a.y) - b.y));
}

QList<QVariant> SwbPreviewPoints(const std::vector<cv::Point2f>& corners, int width, int height) {
  QList<QVariant> points;
  for (const cv::Point2f& p : corners) points.append(QVariant::fromValue(SmartWhiteBoard::ToPreviewSpace(p, width, height)));
  return points;
}

}  // namespace

SmartWhiteBoard::SmartWhiteBoard(QObject* parent) : QStandardItemModel(parent) {
  role_names_[SmartWhiteIdRole] = "smartWhiteId";
  role_names_[SmartWhitePointsRole] = "smartWhitePoints";
  role_names_[SmartWhiteSelectRole] = "smartWhiteSelect";
  // ListFound only emits addMember; this connection is what turns the signal into a row.
  connect(this, &SmartWhiteBoard::addMember, this, &SmartWhiteBoard::AddItem);
  // The whiteboard model is stored enciphered; the runtime deciphers it in
  // memory when it loads it.
  vxa::ModelDencrypt::GetInstance()->EnableToUseEncryptModel(true);
}

SmartWhiteBoard::~SmartWhiteBoard() = default;

QHash<int, QByteArray> SmartWhiteBoard::roleNames() const { return role_names_; }

void SmartWhiteBoard::SetDetectorMakers(WhiteboardDetectorMakers makers) {
  std::lock_guard<std::mutex> lock(SwbHookMutex());
  SwbMakers() = std::move(makers);
}

void SmartWhiteBoard::SetTagDetectorMaker(std::function<std::shared_ptr<WhiteboardTagDetector>(int)> maker) {
  std::lock_guard<std::mutex> lock(SwbHookMutex());
  SwbMakers().tag = std::move(maker);
}

// Tells only that a maker is installed, not that its detector can be created or opened.
bool SmartWhiteBoard::DetectionAvailable() {
  std::lock_guard<std::mutex> lock(SwbHookMutex());
  return SwbMakers().object || SwbMakers().tag;
}

void SmartWhiteBoard::SetObjectDetectorMaker(decltype(WhiteboardDetectorMakers::object) maker) {
  std::lock_guard<std::mutex> lock(SwbHookMutex());
  SwbMakers().object = std::move(maker);
}

// Relative to the executable's folder, as in a macOS bundle, where MacOS and Resources lie side by
// side. The path is built without checking that the file exists.
QString SmartWhiteBoard::WhiteboardModelPath() {
  return QCoreApplication::applicationDirPath() + "/../Resources/models/" + QString(kSwbModelVersion) + ".crv";
}

void SmartWhiteBoard::SetActiveCameraSource(std::function<CameraCorv*()> source) {
  std::lock_guard<std::mutex> lock(SwbHookMutex());
  SwbCameraSource() = std::move(source);
}

// The source runs after the lock is released, so one that calls a setter of this class does not
// deadlock. The result can be null, and callers have to test for it.
CameraCorv* SmartWhiteBoard::ActiveCamera() {
  std::function<CameraCorv*()> source;
  {
    std::lock_guard<std::mutex> lock(SwbHookMutex());
    source = SwbCameraSource();
  }
  if (source) return source();
  return CameraController::GetSingleton()->camera();
}

void SmartWhiteBoard::AddItem(QList<QVariant> points, int id) {
  LLOGI << "SmartWhiteBoardID: " << id;
  // The roles are filled before appendRow so that views see a complete row when it is inserted;
  // from then on the model owns the item.
  auto* item = new QStandardItem();
  item->setData(id, SmartWhiteIdRole);
  item->setData(points, SmartWhitePointsRole);
  item->setData(false, SmartWhiteSelectRole);
  appendRow(item);
  // Selects the board with id 0, not the one just added, in line with the "select" value 0 that
  // CreateJson writes.
  SetCurItem(0);
  LLOGI << "AddItem row Count: " << rowCount();
}

// Matches the stored id, not the row number. Each row's flag is rewritten, so one call also
// deselects the previous board, and an id that no row has clears the selection.
void SmartWhiteBoard::SetCurItem(int id) {
  for (int r = 0; r < rowCount(); ++r) {
    QStandardItem* it = item(r);
    it->setData(it->data(SmartWhiteIdRole).toInt() == id, SmartWhiteSelectRole);
  }
}

void SmartWhiteBoard::ClearItem() {
  while (rowCount() > 0) removeRow(0);
}

std::shared_ptr<WhiteboardObjectDetector> SmartWhiteBoard::CreateWboardModel(const std::string& model_path,
                                                                             const int& engine,
                                                                             const std::string& model_version) {
  WhiteboardDetectorMakers makers;
  {
    std::lock_guard<std::mutex> lock(SwbHookMutex());
    makers = SwbMakers();
  }
  if (!makers.object) return nullptr;
  return makers.object(model_path, engine, model_version, kSwbScoreThreshold, kSwbNmsThreshold);
}

// Either detector may end up null and DetectorWhiteBoard then works with the other. ModelLoaded
// looks at the aligner alone, so it is true after this call even when no detector was created.
void SmartWhiteBoard::InitModel() {
  aligner_ = std::make_shared<vxa::aimeeting::BoardAlignment>();
  object_detector_ = CreateWboardModel(WhiteboardModelPath().toStdString(), kSwbEngineMnn, kSwbModelVersion);
  if (!object_detector_) {
    LLOGW << "smart whiteboard detection is not available: no whiteboard detector is installed";
  } else if (const int status = object_detector_->IsOpen()) {
    LLOGI << "failed to create smart whiteboard, error code : " << status;
  }
  WhiteboardDetectorMakers makers;
  {
    std::lock_guard<std::mutex> lock(SwbHookMutex());
    makers = SwbMakers();
  }
  tag_detector_ = makers.tag ? makers.tag(4) : nullptr;
}

// From here until the next InitModel, DetectorWhiteBoard has nothing to search with and returns 0.
void SmartWhiteBoard::UnInitModel() {
  aligner_.reset();
  object_detector_.reset();
  tag_detector_.reset();
}

// Scales each axis on its own: in a 1920 x 1080 frame (960, 270) becomes (80, 22.5). A square
// frame takes the 90 x 160 branch. Width and height must not be zero.
QPointF SmartWhiteBoard::ToPreviewSpace(const cv::Point2f& p, int width, int height) {
  const double sx = width > height ? 160.0 : 90.0;
  const double sy = width > height ? 90.0 : 160.0;
  return QPointF(static_cast<double>(p.x) / width * sx, static_cast<double>(p.y) / height * sy);
}

// Returns the number of boards published. The running count is also the next id, so ids are 0, 1,
// 2 without gaps. A frame that is empty or not 8-bit with three channels returns 0 before anything
// is reset or sent.
int SmartWhiteBoard::DetectorWhiteBoard(cv::Mat frame) {
  if (frame.empty() || frame.type() != CV_8UC3) return 0;
  const int width = frame.cols;
  const int height = frame.rows;
  cv::Mat grey;
  cv::cvtColor(frame, grey, cv::COLOR_BGR2GRAY);
  bool halved = false;
  if (width == kSwbHalfSizeEdge || height == kSwbHalfSizeEdge) {
    // Only the tag detector gets the smaller image. The object detector and the aligner work on
    // the full frame, so only tag corners need scaling back.
    cv::resize(grey, grey, cv::Size(width / 2, height / 2), 0, 0, cv::INTER_LINEAR);
    halved = true;
  }

  bool have_tag = false;
  std::vector<cv::Point2f> tag;
  if (tag_detector_) {
    float ratio = 0;
    const bool ok = tag_detector_->Detect(grey, tag, &ratio);
    // Any other number of corners is ignored, even when the detector reports success.
    if (tag.size() == 4) {
      if (ok) {
        have_tag = true;
      } else {
        int present = 0, missing = -1;
        for (int k = 0; k < 4; ++k) {
          // A corner counts as missing only when both coordinates are negative; one slightly off a
          // single edge is still present.
          if (tag[k].x < 0 && tag[k].y < 0) {
            missing = k;
          } else {
            ++present;
          }
        }
        if (present == 3) {
          const cv::Point2f& a = tag[(missing + 1) % 4];
          const cv::Point2f& b = tag[(missing + 3) % 4];
          const cv::Point2f& c = tag[(missing + 2) % 4];
          // Completes a parallelogram: the two neighbours added, minus the opposite corner. With
          // corner 2 missing and 0, 1, 3 at (100, 100), (500, 100), (100, 400), the result is
          // (500, 400). Under strong perspective this is an estimate.
          tag[missing] = cv::Point2f(a.x + b.x - c.x, a.y + b.y - c.y);
          have_tag = true;
        }
      }
    }
    if (have_tag) {
      // Back to full-frame pixels, which the overlap test and the division by width and height
      // below rely on.
      if (halved) {
        for (cv::Point2f& p : tag) p *= 2.0f;
      }
      // The camera and the file take the tag corners in the order 0, 3, 2, 1.
      tag = {tag[0], tag[3], tag[2], tag[1]};
      for (int k = 0; k < 4; ++k) LLOGI << "tag Point[" << k << "]:  " << tag[k].x << ":" << tag[k].y;
      LLOGI << "success to tag detector";
    }
  }
  // The tag board's box for the overlap test runs between its diagonal
  // corners c0 and c2 (first and third in the reordered list).
  const cv::Rect2d tag_box = have_tag ? SwbDiagonalBox(tag[0], tag[2]) : cv::Rect2d();

  std::vector<cv::Rect2d> boxes;
  if (object_detector_) {
    // An error still leaves whatever boxes the detector found.
    if (const int ret = object_detector_->Detect(frame, boxes, true)) {
      LLOGI << "run detect failed, error code: %d" << ret;
    }
  }
  LLOGI << "detections size: " << boxes.size();

  // Cleared once per frame, then grown board by board; root is likewise shared by the CreateJson
  // calls, so the last write holds every board of this frame.
  rectangles_ = QJsonArray();
  QJsonObject root;
  int n = 0;
  for (size_t i = 0; i < boxes.size(); ++i) {
    LLOGI << "i: " << i;
    const cv::Rect2d& d = boxes[i];
    // Clips the box to the frame: x = -20 with width 100 becomes x0 = 0 and w = 80. A box wholly
    // outside gets a width or height that is not positive and stays the empty rectangle.
    const double x0 = std::max(0.0, d.x);
    const double y0 = std::max(0.0, d.y);
    const double w = std::min(static_cast<double>(width), d.x + d.width) - x0;
    const double h = std::min(static_cast<double>(height), d.y + d.height) - y0;
    cv::Rect box(0, 0, 0, 0);
    if (w > 0 && h > 0) {
      box = cv::Rect(static_cast<int>(std::nearbyint(x0)), static_cast<int>(std::nearbyint(y0)),
                     static_cast<int>(std::nearbyint(w)), static_cast<int>(std::nearbyint(h)));
    }
    std::vector<cv::Point2f> keypoints;
    if (!aligner_ || !aligner_->GetKeypoints(frame, box, keypoints, false) || keypoints.size() < 4) {
      LLOGI << "scan error";
      // Skips the increment of n as well, which keeps the ids contiguous.
      continue;
    }
    // A board seen by both detectors is reported once, with the aligner's corners. The test comes
    // after the alignment so that a box without usable corners cannot suppress the tag board.
    if (have_tag && SwbIou(cv::Rect2d(box), tag_box) > 0.5) have_tag = false;
    for (int k = 0; k < 4; ++k) LLOGI << "Point[" << k << "]:  " << keypoints[k].x << ":" << keypoints[k].y;
    ListFound(SwbPreviewPoints(keypoints, width, height), n);
    CreateJson(keypoints, root, rectangles_, width, height);
    ++n;
  }
  if (have_tag) {
    LLOGI << "use tag detector";
    ListFound(SwbPreviewPoints(tag, width, height), n);
    CreateJson(tag, root, rectangles_, width, height);
    ++n;
  }
  return n;
}

// Adds one board and publishes again: the file receives all boards gathered so far, the points
// message just this one.
void SmartWhiteBoard::CreateJson(const std::vector<cv::Point2f>& corners, QJsonObject& root, QJsonArray& rectangles,
                                 int width, int height) {
  const QString path = scan_camera_ ? scan_camera_->corners_path : GetJsonConfig();
  QJsonArray points;
  QList<QPointF> normalised;
  for (const cv::Point2f& p : corners) {
    const double x = static_cast<double>(p.x) / width;
    const double y = static_cast<double>(p.y) / height;
    // The trip through float gives the file the same single-precision values that SendPointsTo
    // sends. For example, (480, 270) in a 1920 x 1080 frame is stored as 0.25, 0.25.
    points.append(QJsonObject{{"x", static_cast<double>(static_cast<float>(x))},
                              {"y", static_cast<double>(static_cast<float>(y))}});
    normalised.append(QPointF(x, y));
  }
  rectangles.append(QJsonObject{{"points", points}});
  root["select"] = 0;
  // QJsonArray is a value type, so root holds its own copy and has to be assigned again after each
  // append.
  root["rectangles"] = rectangles;
  // An empty path, as when there is no camera, skips only the file; the control is still sent, and
  // BoardSent then reports false.
  if (!path.isEmpty()) WriteCornersDocument(path, root);
  if (scan_camera_) {
    SendPointsTo(scan_camera_->ext, true, normalised, false);
  } else {
    SendSmartPointsToCam(true, normalised, false);
  }
  // Comes after the write, so the control does not name the file before this board has been put
  // into it.
  StartSmartWhiteBoard(true, path);
}

void SmartWhiteBoard::StartSmartWhiteBoard(bool on, const QString& json_path) {
  {
    // A scan's thread may store the path while another thread asks BoardSent. The scope ends
    // before the control is sent, so the lock is not held meanwhile.
    std::lock_guard<std::mutex> lock(sent_mutex_);
    sent_corners_path_ = on ? json_path : QString();
  }
  auto control = std::make_shared<CameraControl>();
  if (on) {
    control->set_type(USE_SMART_WHITEBOARD);
    control->set_param_type(WHITEBOARD_JSON_PATH);
    control->set_param(json_path.toStdString());
  } else {
    control->set_type(USE_NORMAL);
  }
  if (!SendEffectControl(control)) LLOGE << "smart white board error!";
}

void SmartWhiteBoard::SendSmartPointsToCam(bool on, QList<QPointF>& corners, bool query) {
  CameraCorv* camera = ActiveCamera();
  if (camera == nullptr) return;
  SendPointsTo(camera->GetUVCExtCamera(), on, corners, query);
}

void SmartWhiteBoard::ListFound(const QList<QVariant>& points, int id) {
  if (!scan_camera_) {
    emit addMember(points, id);
    return;
  }
  // Taken now and compared when the queued call runs: if scan 6 has been set by then, a board from
  // scan 5 is dropped. The points and id are captured by value because the caller's list is gone
  // by that time.
  const int generation = scan_camera_->generation;
  QPointer<SmartWhiteBoard> self(this);
  // Queued to the thread this object lives in, since a Qt item model may be changed only there;
  // the row appears once that thread's event loop runs.
  QMetaObject::invokeMethod(
      this, [self, points, id, generation] {
        if (self && generation == self->scan_generation_) emit self->addMember(points, id);
      },
      Qt::QueuedConnection);
}

// Without a camera the defaults remain: not present, no extension controller, empty path. The
// generation is not filled in here, so the caller has to number the scan for ListFound to tell old
// from new.
SmartWhiteBoard::ScanCamera SmartWhiteBoard::SnapshotScanCamera() {
  ScanCamera scan;
  CameraCorv* camera = ActiveCamera();
  if (camera == nullptr) return scan;
  scan.present = true;
  scan.pre_video_mode = camera->GetPreVideoMode();
  scan.ext = camera->GetUVCExtCamera();
  scan.corners_path = GetJsonConfig();
  return scan;
}

void SmartWhiteBoard::SendPointsTo(const std::shared_ptr<uvc::UVCCameraExtendController>& ext, bool on,
                                   const QList<QPointF>& corners, bool query) {
  if (!ext) return;
  // Switching off wins over query, which only chooses between the two whiteboard modes.
  const VideoMode mode =
      !on ? kVideoModeNormal : (query ? kVideoModeSmartWhiteboardOption : kVideoModeSmartWhiteboard);
  VideoModeAuxiliaryData aux;
  // Corners A, B, C, D go out as A, D, C, B, each as x then y, eight floats in all. With any other
  // number of corners the mode is set without points.
  if (corners.size() == 4) {
    for (int k : {0, 3, 2, 1}) {
      aux.points.push_back(static_cast<float>(corners[k].x()));
      aux.points.push_back(static_cast<float>(corners[k].y()));
    }
  }
  ext->SetVideoMode(mode, aux);
}

QString SmartWhiteBoard::GetJsonConfig() {
  CameraCorv* camera = ActiveCamera();
  if (camera == nullptr) return QString();
  const QString folder = PathHelper::GetVirtualCameraDocumentPath();
  // Created here so that WriteCornersDocument finds a folder to write into.
  QDir().mkpath(folder);
  // The serial number comes from the device: it names one file in the folder
  // and nothing else.
  return folder + "/" + PathHelper::SafeFileComponent(camera->serialNum()) + "_rectangles.json";
}

// Linear and not clamped: from 0..10 to 0..100, 5 gives 50 and 15 gives 150. in_min and in_max
// must differ.
double SmartWhiteBoard::scaleValue(double value, double in_min, double in_max, double out_min, double out_max) {
  return (value - in_min) / (in_max - in_min) * (out_max - out_min) + out_min;
}

bool SmartWhiteBoard::ReadCornersDocument(const QString& path, QJsonObject* doc) {
  *doc = QJsonObject();
  QFile file(path);
  // A missing file is an ordinary false: nothing is logged or renamed, and doc has already been
  // emptied.
  if (!QFileInfo(path).isFile() || !file.open(QIODevice::ReadOnly)) return false;
  // Checked before readAll so that an oversized file is never loaded; one of exactly 1048576 bytes
  // is still read.
  if (file.size() > kSwbMaxCornersFileBytes) {
    LLOGE << "corners file too large, kept aside: " << path.toStdString();
    file.close();
    // QFile::rename does not overwrite, so an earlier kept file has to go first; only the latest
    // one survives.
    QFile::remove(path + ".damaged");
    QFile::rename(path, path + ".damaged");
    return false;
  }
  const QByteArray bytes = file.readAll();
  file.close();
  QJsonParseError error{};
  const QJsonDocument parsed = QJsonDocument::fromJson(bytes, &error);
  // Valid JSON with an array at the top level is also treated as damaged, since callers expect an
  // object.
  if (error.error != QJsonParseError::NoError || !parsed.isObject()) {
    LLOGE << "corners file damaged, kept aside: " << path.toStdString();
    QFile::remove(path + ".damaged");
    QFile::rename(path, path + ".damaged");
    return false;
  }
  *doc = parsed.object();
  return true;
}

bool SmartWhiteBoard::WriteCornersDocument(const QString& path, const QJsonObject& doc) {
  // QSaveFile leaves the existing file alone until the commit, and it remembers a failed write and
  // then refuses to commit, which is why the result of write is not tested here.
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly)) return false;
  file.write(QJsonDocument(doc).toJson(QJsonDocument::Indented));
  return CommitSaveFile(file);
}

}  // namespace Rureva
