#pragma once

// The boards found in one camera frame: the list model of the whiteboard
// picker, the detectors that find the boards, and the writer of the corners
// file that the virtual camera's effect engine straightens a board from.

#include <QtCore/QHash>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonObject>
#include <QtCore/QList>
#include <QtCore/QPointF>
#include <QtCore/QVariant>
#include <QtGui/QStandardItemModel>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

namespace vxa {
namespace aimeeting {
class BoardAlignment;
}  // namespace aimeeting
}  // namespace vxa

namespace uvc {
class UVCCameraExtendController;
}  // namespace uvc

namespace Rureva {

class CameraCorv;

// The whiteboard object detector: boxes round each whiteboard of a BGR
// frame, in frame pixels.
class WhiteboardObjectDetector {
 public:
  virtual ~WhiteboardObjectDetector() = default;
  // 0 when the detector is ready, otherwise its status.
  virtual int IsOpen() const = 0;
  // 0 on success, a non-zero status otherwise.
  virtual int Detect(const cv::Mat& frame, std::vector<cv::Rect2d>& boxes, bool flag) = 0;
};

// The fiducial-tag detector of a board's four corners, on an 8-bit grey
// image. Given an empty vector it returns four corners, (-1, -1) for one it
// did not find; true only for a complete, well-formed board.
class WhiteboardTagDetector {
 public:
  virtual ~WhiteboardTagDetector() = default;
  virtual bool Detect(const cv::Mat& grey, std::vector<cv::Point2f>& corners, float* ratio) = 0;
};

// Where the detectors come from. The application installs them once the
// detection models exist; while both makers are missing, detection is not
// available and no scan reports a board. Either alone finds its own boards.
struct WhiteboardDetectorMakers {
  std::function<std::shared_ptr<WhiteboardObjectDetector>(const std::string& model_path, int engine,
                                                          const std::string& model_version, float score_threshold,
                                                          float nms_threshold)>
      object;
  std::function<std::shared_ptr<WhiteboardTagDetector>(int)> tag;
};

class SmartWhiteBoard : public QStandardItemModel {
  Q_OBJECT

 public:
  enum Roles { SmartWhiteIdRole = Qt::UserRole, SmartWhitePointsRole, SmartWhiteSelectRole };

  explicit SmartWhiteBoard(QObject* parent = nullptr);
  ~SmartWhiteBoard() override;

  QHash<int, QByteArray> roleNames() const override;

  // The detector makers every later InitModel uses; empty makers take the
  // detectors away.
  static void SetDetectorMakers(WhiteboardDetectorMakers makers);
  // Replaces only the tag board detector's maker.
  static void SetTagDetectorMaker(std::function<std::shared_ptr<WhiteboardTagDetector>(int)> maker);
  // Replaces only the object detector's maker.
  static void SetObjectDetectorMaker(decltype(WhiteboardDetectorMakers::object) maker);
  static bool DetectionAvailable();
  // The whiteboard model file in the application's resource folder.
  static QString WhiteboardModelPath();
  // Where the active camera comes from (the camera controller's, unless
  // replaced); an empty function restores that.
  static void SetActiveCameraSource(std::function<CameraCorv*()> source);
  static CameraCorv* ActiveCamera();

  // What a scan on its own thread needs of the active camera, read on the
  // interface thread before the scan starts: the scan thread never asks for
  // the camera object, which the interface thread may let go of (a camera
  // unplugged) while the scan runs.
  struct ScanCamera {
    bool present = false;
    int pre_video_mode = 0;
    std::shared_ptr<uvc::UVCCameraExtendController> ext;
    QString corners_path;
    // The scan's number: boards a scan found after a newer one started are
    // not listed.
    int generation = 0;
  };
  static ScanCamera SnapshotScanCamera();
  // The camera that the boards DetectorWhiteBoard finds are sent to; set on
  // the interface thread while no scan runs. Without one they go to the
  // active camera.
  void SetScanCamera(std::shared_ptr<const ScanCamera> camera) {
    if (camera) scan_generation_ = camera->generation;
    scan_camera_ = std::move(camera);
  }

  void AddItem(QList<QVariant> points, int id);
  void SetCurItem(int id);
  void ClearItem();

  void InitModel();
  void UnInitModel();
  bool ModelLoaded() const { return aligner_ != nullptr; }
  std::shared_ptr<WhiteboardObjectDetector> CreateWboardModel(const std::string& model_path, const int& engine,
                                                              const std::string& model_version);

  int DetectorWhiteBoard(cv::Mat frame);
  void CreateJson(const std::vector<cv::Point2f>& corners, QJsonObject& root, QJsonArray& rectangles, int width,
                  int height);

  void StartSmartWhiteBoard(bool on, const QString& json_path);
  // Whether the virtual camera was last told to show a board.
  bool BoardSent() {
    std::lock_guard<std::mutex> lock(sent_mutex_);
    return !sent_corners_path_.isEmpty();
  }
  void SendSmartPointsToCam(bool on, QList<QPointF>& corners, bool query);

  static QString GetJsonConfig();
  static double scaleValue(double value, double in_min, double in_max, double out_min, double out_max);
  // A corner in the picker's preview space (160 x 90 landscape, 90 x 160
  // otherwise).
  static QPointF ToPreviewSpace(const cv::Point2f& p, int width, int height);
  // The corners file's document, or null when the file is missing, cannot
  // be read, is too large, or does not hold a JSON object; a damaged file is
  // then kept aside under a ".damaged" name.
  static bool ReadCornersDocument(const QString& path, QJsonObject* doc);
  // Writes the document through a temporary file renamed into place.
  static bool WriteCornersDocument(const QString& path, const QJsonObject& doc);

 signals:
  void addMember(QList<QVariant> points, int id);

 private:
  static void SendPointsTo(const std::shared_ptr<uvc::UVCCameraExtendController>& ext, bool on,
                           const QList<QPointF>& corners, bool query);

  // A board found: listed now on the interface thread, or from a scan's
  // thread once there, unless a newer scan has started by then.
  void ListFound(const QList<QVariant>& points, int id);

  std::shared_ptr<const ScanCamera> scan_camera_;
  // The corners file of the board the view shows, empty while it is off;
  // written by the scan's thread as well.
  std::mutex sent_mutex_;
  QString sent_corners_path_;
  int scan_generation_ = 0;  // the newest scan's; read and written on the interface thread
  std::shared_ptr<vxa::aimeeting::BoardAlignment> aligner_;
  std::shared_ptr<WhiteboardObjectDetector> object_detector_;
  std::shared_ptr<WhiteboardTagDetector> tag_detector_;
  QHash<int, QByteArray> role_names_;
  QJsonArray rectangles_;
};

}  // namespace Rureva
