/*
 * Keeps forbidden rectangles with ids 1 to 6, each as an entry in view_datas_ and as a row of the
 * item model, so an edit has to reach both. Camera records, in ten-thousandths of the picture,
 * become boxes in a fixed-size preview window and are converted back on request. An entry holds
 * its box at the gimbal pose it was drawn at, the same box shifted to the present pose, and its
 * place on a small panorama strip. That place comes from yaw and pitch maps if they are loaded,
 * otherwise from a linear rule. One mutex guards the maps, their blender and their preview size,
 * which are also cached on disk.
 */
#include "controller/track_forbidden_area_model.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QMutexLocker>

#include <algorithm>
#include <cstring>
#include <exception>
#include <string>

#include <opencv2/core.hpp>
#include <opencv2/core/persistence.hpp>

#include "camera/camera_corv.h"
#include "controller/elastic_blender_interface.h"
#include "controller/track_area_services.h"
#include "llog/llog.h"

namespace Rureva {

namespace {

// Size of the panorama strip. Its pixels run from 0 to 529 and from 0 to 61, which is why
// mirroring on the strip subtracts from 529 and 61.
constexpr int kForbiddenAreaPanoWidth = 530;
constexpr int kForbiddenAreaPanoHeight = 62;
constexpr float kForbiddenAreaFov = 67.3f;

// The yaw and pitch fields of a camera record are signed on the wire.
int16_t AreaRecordYaw(const ForbiddenAreaInfo_s& r) { return static_cast<int16_t>(r.view_width); }
// The stored field is unsigned, so -100 arrives as 65436 and the cast turns it back.
int16_t AreaRecordPitch(const ForbiddenAreaInfo_s& r) { return static_cast<int16_t>(r.view_height); }

bool AreaMatEmpty(const cv::Mat& m) { return m.data == nullptr || m.dims == 0 || m.total() == 0; }

// FileStorage takes a narrow string. Paths written in this encoding must be read back with
// fromLocal8Bit, as UpdatePanoMap does.
std::string AreaLocal8(const QString& path) { return path.toLocal8Bit().toStdString(); }

bool ReplaceFileWithTemp(const QString& temp, const QString& target) {
  // QFile::rename does not overwrite, so the target has to go first. Both failure paths delete the
  // temp file, so none is left behind.
  if (QFile::exists(target) && !QFile::remove(target)) {
    LLOGE << "Failed to remove existing file: " << target.toStdString();
    QFile::remove(temp);
    return false;
  }
  if (!QFile::rename(temp, target)) {
    LLOGE << "Failed to rename temp file from " << temp.toStdString() << " to " << target.toStdString();
    QFile::remove(temp);
    return false;
  }
  return true;
}

bool WriteMatAtomically(const QString& path, const cv::Mat& m) {
  if (path.isEmpty() || AreaMatEmpty(m)) {
    LLOGE << "Failed to write pano map: empty path or mat";
    return false;
  }
  // The write below sends one flat block, so a Mat with gaps between its rows is first cloned into
  // a gapless one.
  const cv::Mat data = m.isContinuous() ? m : m.clone();
  const qint64 bytes = static_cast<qint64>(data.total() * data.elemSize());
  const QString temp = path + QStringLiteral(".tmp");
  QFile file(temp);
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
    LLOGE << "Failed to open temp pano map file for write: " << temp.toStdString();
    return false;
  }
  const qint64 written = file.write(reinterpret_cast<const char*>(data.data), bytes);
  // The flush pushes buffered bytes out now, so a full disk shows up before the old file is
  // replaced.
  if (written != bytes || !file.flush()) {
    LLOGE << "Failed to fully write temp pano map file: " << temp.toStdString();
    file.close();
    QFile::remove(temp);
    return false;
  }
  file.close();
  return ReplaceFileWithTemp(temp, path);
}

bool LoadFloatMat(const QString& path, int rows, int cols, cv::Mat& out) {
  if (cols <= 0 || rows <= 0 || path.isEmpty()) {
    LLOGE << "Invalid pano map metadata, path=" << path.toStdString() << ", rows=" << rows << ", cols=" << cols;
    return false;
  }
  const QFileInfo info(path);
  if (!info.exists() || !info.isReadable()) {
    LLOGE << "Pano map file missing or unreadable: " << path.toStdString();
    return false;
  }
  // The description names the map files: only a regular file of exactly
  // the map's size is read (never a device, a pipe or an oversized file).
  const int64_t expected = static_cast<int64_t>(cols) * static_cast<int64_t>(rows) * 4;
  // A cell is a four-byte float, so a map of 50 rows and 100 columns must have exactly 20000
  // bytes. The product is taken in 64 bits, because large dimensions in a damaged description
  // could overflow an int.
  if (!info.isFile() || info.size() != expected) {
    LLOGE << "Unexpected pano map file size, path=" << path.toStdString() << ", expected=" << expected
          << ", actual=" << info.size();
    return false;
  }
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) {
    LLOGE << "Failed to open pano map file: " << path.toStdString();
    return false;
  }
  const QByteArray bytes = file.read(expected);
  // Checked again on the bytes really read, since the file may have shrunk after the size test.
  if (static_cast<int64_t>(bytes.size()) != expected) {
    LLOGE << "Unexpected pano map file size, path=" << path.toStdString() << ", expected=" << expected
          << ", actual=" << bytes.size();
    return false;
  }
  cv::Mat view(rows, cols, CV_32FC1, const_cast<char*>(bytes.constData()));
  // The view only borrows the byte array, which dies on return; the clone owns its pixels.
  out = view.clone();
  return true;
}

// Names are built from the prefix and not taken from the description, so a damaged description
// cannot steer the delete to other files.
void RemovePanoMapFiles(const QString& prefix) {
  if (prefix.isEmpty()) return;
  for (const char* suffix : {"yaw_pich.yml", "yaw_map.bin", "pitch_map.bin"}) {
    const QString path = prefix + QLatin1String(suffix);
    QFile::remove(path);
    QFile::remove(path + QStringLiteral(".tmp"));
  }
}

}  // namespace

TrackFirboiddenAreaModel::TrackFirboiddenAreaModel(QObject* parent) : QStandardItemModel(parent) {
  // QML delegates refer to the fields by these strings, so renaming one breaks the binding without
  // a compile error.
  role_names_[IdRole] = "id";
  role_names_[PreviewRectRole] = "previewRect";
  role_names_[PreviewRectSecondRole] = "previewRectSecond";
  role_names_[PanoRectRole] = "panoRect";
  role_names_[WorkingRole] = "working";
  role_names_[SelectedRole] = "selected";
  role_names_[PanoVisibleRole] = "panoVisible";
}

TrackFirboiddenAreaModel::~TrackFirboiddenAreaModel() = default;

QHash<int, QByteArray> TrackFirboiddenAreaModel::roleNames() const { return role_names_; }

// The caller has to pass the item to appendRow, which makes the model its owner.
QStandardItem* TrackFirboiddenAreaModel::MakeRow(const ViewData& entry) const {
  auto* item = new QStandardItem();
  item->setData(static_cast<int>(entry.id), IdRole);
  item->setData(entry.working, WorkingRole);
  item->setData(entry.selected, SelectedRole);
  item->setData(entry.panoRect, PanoRectRole);
  item->setData(entry.previewRect, PreviewRectRole);
  item->setData(entry.previewRectSecond, PreviewRectSecondRole);
  item->setData(entry.panoVisible, PanoVisibleRole);
  return item;
}

// A row number is not an id: after a delete the later rows move up, so the row is looked up each
// time.
int TrackFirboiddenAreaModel::RowOfId(int id) const {
  for (int row = 0; row < rowCount(); ++row) {
    if (index(row, 0).data(IdRole).toInt() == id) return row;
  }
  return -1;
}

// The pointer goes into the vector and is valid only until an entry is added or erased.
TrackFirboiddenAreaModel::ViewData* TrackFirboiddenAreaModel::EntryOfId(int id) {
  for (auto& entry : view_datas_) {
    if (entry.id == id) return &entry;
  }
  return nullptr;
}

void TrackFirboiddenAreaModel::UpdateModelData(const std::vector<ForbiddenAreaInfo_s>& records, int yaw, int pitch,
                                               bool mirror, bool vertical_mirror, int rotate) {
  const QSize format = TrackAreaServices::CurrentFormat();
  // An invalid format has -1 on both sides and so takes the landscape size.
  if (format.width() < format.height()) {
    setting_window_width_ = 168;
    setting_window_height_ = 298;
  } else {
    setting_window_width_ = 530;
    setting_window_height_ = 298;
  }
  mirror_ = mirror;
  vertical_mirror_ = vertical_mirror;
  camera_rotate_ = rotate;
  forbidden_area_infos_ = records;
  cur_yaw_ = yaw;
  cur_pitch_ = pitch;
  while (rowCount() > 0) removeRow(0);
  view_datas_.clear();
  // Window size, mirrors, rotation and pose must be set before this call, because the conversion
  // reads all of them.
  CameraDataToViewData();
  for (const auto& entry : view_datas_) appendRow(MakeRow(entry));
}

void TrackFirboiddenAreaModel::CameraDataToViewData() {
  const int ws = setting_window_width_;
  const int hs = setting_window_height_;
  for (const auto& record : forbidden_area_infos_) {
    // The low seven bits are the id and the top bit is the enabled flag: 0x83 is area 3, switched
    // on. Records with an id outside 1 to 6 are skipped.
    const int id = record.id_flag & 0x7F;
    if (id < 1 || id > 6) continue;
    ViewData entry;
    entry.id = static_cast<uint8_t>(id);
    entry.working = (record.id_flag & 0x80) != 0;
    entry.selected = true;
    entry.yaw = AreaRecordYaw(record);
    entry.pitch = AreaRecordPitch(record);
    entry.panoVisible = true;
    const int left = record.left * ws / 10000;
    const int top = record.top * hs / 10000;
    const int pw = record.width * ws / 10000;
    const int ph = record.height * hs / 10000;
    // Integer division can shrink a narrow area to nothing: a width of 10 gives 10 * 530 / 10000 =
    // 0, and the record gets no entry.
    if (pw == 0 || ph == 0) continue;
    // QRect takes inclusive corners, hence the -1: a box at 132 that is 53 wide ends at 184.
    entry.previewRect = QRect(QPoint(left, top), QPoint(left + pw - 1, top + ph - 1));
    entry.previewRectSecond = entry.previewRect;
    // previewRectSecond is filled just before, because this call leaves it alone when the pose is
    // out of range.
    CameraRectToCurrentPreviewCurrent(static_cast<short>(cur_yaw_), static_cast<short>(cur_pitch_), entry);
    entry.panoRect = CameraRectToPanoRect(record, entry);
    view_datas_.push_back(entry);
  }
}

void TrackFirboiddenAreaModel::ViewDataToCameraData() {
  forbidden_area_infos_.clear();
  const int ws = setting_window_width_;
  const int hs = setting_window_height_;
  const QRect window(QPoint(0, 0), QPoint(ws - 1, hs - 1));
  for (const auto& entry : view_datas_) {
    // Clipping keeps the unsigned fields from wrapping on a negative edge. In a window 530 wide, a
    // box from -20 to 79 becomes 0 to 79 and is stored with width 80 * 10000 / 530 = 1509. A box
    // wholly outside is skipped.
    const QRect r = entry.previewRect.intersected(window);
    const int rw = r.right() - r.left() + 1;
    const int rh = r.bottom() - r.top() + 1;
    if (r.isEmpty() || rw <= 0 || rh <= 0) {
      const QRect& p = entry.previewRect;
      LLOGE << "skip invalid forbidden area, id: " << static_cast<int>(entry.id) << ", rect: " << p.left() << ", "
            << p.top() << ", " << (p.right() - p.left() + 1) << ", " << (p.bottom() - p.top() + 1);
      continue;
    }
    ForbiddenAreaInfo_s record;
    record.id_flag = static_cast<uint8_t>(((entry.working ? 1 : 0) << 7) | (entry.id & 0x7F));
    record.value = 100;
    record.view_width = static_cast<uint16_t>(entry.yaw);
    record.view_height = static_cast<uint16_t>(entry.pitch);
    record.left = static_cast<uint16_t>(r.left() * 10000 / ws);
    record.top = static_cast<uint16_t>(r.top() * 10000 / hs);
    record.width = static_cast<uint16_t>(rw * 10000 / ws);
    record.height = static_cast<uint16_t>(rh * 10000 / hs);
    forbidden_area_infos_.push_back(record);
  }
}

std::vector<ForbiddenAreaInfo_s> TrackFirboiddenAreaModel::GetForbiddenAreaInfos() {
  // The records are rebuilt from the entries on each call, so edits made since the last update are
  // included.
  ViewDataToCameraData();
  return forbidden_area_infos_;
}

void TrackFirboiddenAreaModel::AddForiddenArea(QRect rect, int yaw, int pitch) {
  bool used[7] = {};
  for (const auto& entry : view_datas_) {
    if (entry.id >= 1 && entry.id <= 6) used[entry.id] = true;
  }
  int id = 0;
  // The lowest free id is used again: with 1, 2 and 4 taken the new area gets 3. With all six
  // taken nothing is added and the id being edited stays as it was.
  for (int candidate = 1; candidate <= 6; ++candidate) {
    if (!used[candidate]) {
      id = candidate;
      break;
    }
  }
  if (id == 0) return;
  cur_editing_id_ = id;
  ViewData entry;
  entry.id = static_cast<uint8_t>(id);
  entry.working = true;
  entry.selected = true;
  entry.yaw = static_cast<int16_t>(yaw);
  entry.pitch = static_cast<int16_t>(pitch);
  entry.previewRect = rect;
  entry.previewRectSecond = rect;
  entry.panoRect = PreviewRectToPano(entry);
  entry.panoVisible = true;
  view_datas_.push_back(entry);
  appendRow(MakeRow(entry));
}

void TrackFirboiddenAreaModel::UpdateForiddenArea(int id, QRect rect, int yaw, int pitch) {
  ViewData* entry = EntryOfId(id);
  if (entry == nullptr) return;
  // Both boxes start equal because the rectangle was drawn at the pose given here, where the shift
  // is zero. The pose has to be stored with it, since later shifts are measured from it.
  entry->previewRect = rect;
  entry->previewRectSecond = rect;
  entry->yaw = static_cast<int16_t>(yaw);
  entry->pitch = static_cast<int16_t>(pitch);
  entry->panoRect = PreviewRectToPano(*entry);
  // The row is updated in place rather than rebuilt, so its id, working and selected roles keep
  // their values.
  const int row = RowOfId(id);
  if (row < 0) return;
  const QModelIndex at = index(row, 0);
  setData(at, entry->previewRect, PreviewRectRole);
  setData(at, entry->previewRectSecond, PreviewRectSecondRole);
  setData(at, entry->panoRect, PanoRectRole);
  setData(at, entry->panoVisible, PanoVisibleRole);
}

void TrackFirboiddenAreaModel::SelectedForiddenArea(int id, int& yaw, int& pitch) {
  ViewData* entry = EntryOfId(id);
  // An unknown id leaves yaw and pitch as the caller set them. Other areas stay selected;
  // NoSelectAllForbiddenArea is what clears them.
  if (entry == nullptr) return;
  entry->selected = true;
  yaw = entry->yaw;
  pitch = entry->pitch;
  for (int row = 0; row < rowCount(); ++row) {
    const QModelIndex at = index(row, 0);
    if (at.data(IdRole).toInt() == id) setData(at, true, SelectedRole);
  }
}

void TrackFirboiddenAreaModel::NoSelectAllForbiddenArea() {
  for (auto& entry : view_datas_) entry.selected = false;
  for (int row = 0; row < rowCount(); ++row) setData(index(row, 0), false, SelectedRole);
}

void TrackFirboiddenAreaModel::UseForiddenArea(int id, bool enabled) {
  ViewData* entry = EntryOfId(id);
  if (entry == nullptr) return;
  entry->working = enabled;
  const int row = RowOfId(id);
  if (row >= 0) setData(index(row, 0), enabled, WorkingRole);
}

void TrackFirboiddenAreaModel::DeleteForbiddenArea(int id) {
  if (EntryOfId(id) == nullptr) return;
  const int row = RowOfId(id);
  // The row and the entry live in separate lists and both have to go; the ids of the others do not
  // change.
  if (row >= 0) removeRow(row);
  for (auto it = view_datas_.begin(); it != view_datas_.end(); ++it) {
    if (it->id == id) {
      view_datas_.erase(it);
      break;
    }
  }
}

void TrackFirboiddenAreaModel::ClearAllForbiddenArea() {
  while (rowCount() > 0) removeRow(0);
  view_datas_.clear();
}

void TrackFirboiddenAreaModel::UpdatePreviewRect(int yaw, int pitch) {
  for (auto& entry : view_datas_) {
    // Only the shifted box follows the gimbal. previewRect stays as drawn, because it is what goes
    // back into the camera record.
    CameraRectToCurrentPreviewCurrent(static_cast<short>(yaw), static_cast<short>(pitch), entry);
    MoveToUpdateForiddenArea(entry.id, entry.previewRectSecond);
  }
}

void TrackFirboiddenAreaModel::MoveToUpdateForiddenArea(int id, QRect rect) {
  const int row = RowOfId(id);
  if (row >= 0) setData(index(row, 0), rect, PreviewRectSecondRole);
}

void TrackFirboiddenAreaModel::CameraRectToCurrentPreviewCurrent(short yaw, short pitch, ViewData& entry) {
  // Outside a half turn either way the linear rule means nothing; the box
  // keeps where it was.
  if (yaw < -1800 || yaw > 1800 || pitch < -1800 || pitch > 1800) return;
  const int ws = setting_window_width_;
  const int hs = setting_window_height_;
  const bool portrait = camera_rotate_ == 1 || camera_rotate_ == 3;
  const int dyaw = static_cast<int16_t>(yaw - entry.yaw);
  const int dp = portrait ? static_cast<int16_t>(pitch - entry.pitch) : static_cast<int16_t>(entry.pitch - pitch);
  // Share of the window width that the picture moves per degree of yaw; the tests run from the
  // most negative band upwards and a positive difference keeps this value. For example, 100 tenths
  // give 0.0148 * 100 / 10 = 0.148, which at rotation 0 moves the box about 78 of 530 pixels to
  // the left.
  float kx = 0.0148f;
  if (dyaw < -216) {
    kx = 0.0138f;
  } else if (dyaw <= -171) {
    kx = 0.0128f;
  } else if (dyaw <= 0) {
    kx = 0.0125f;
  }
  float ky = 0.0285f;
  if (dp < -46) {
    ky = 0.0255f;
  } else if (dp <= 0) {
    ky = 0.0285f;
  } else if (dp <= 70) {
    ky = 0.0255f;
  }
  // In portrait the pitch shift ends up in dx, a share of the narrow side of the window, so the
  // factor is larger.
  if (portrait) ky = static_cast<float>(static_cast<double>(ky) * 1.777);
  const float sx = kx * static_cast<float>(dyaw) / 10.0f;
  const float sy = ky * static_cast<float>(dp) / 10.0f;
  float dx = 0;
  float dy = 0;
  // Turns the yaw and pitch shares into screen directions. In portrait the two axes trade places,
  // and an unknown rotation gives no shift.
  switch (camera_rotate_) {
    case 0: dx = -sx; dy = -sy; break;
    case 1: dx = sy; dy = sx; break;
    case 2: dx = sx; dy = sy; break;
    case 3: dx = -sy; dy = -sx; break;
    default: break;
  }
  const QRect& p = entry.previewRect;
  const float x1 = static_cast<float>(static_cast<double>(p.left()) / ws);
  const float y1 = static_cast<float>(static_cast<double>(p.top()) / hs);
  const float wf = static_cast<float>(static_cast<double>(p.right() - p.left() + 1) / ws);
  const float hf = static_cast<float>(static_cast<double>(p.bottom() - p.top() + 1) / hs);
  const float fl = x1 + dx;
  const float ft = y1 + dy;
  const float fr = (x1 + wf) + dx;
  const float fb = (y1 + hf) + dy;
  int l = static_cast<int>(fl * static_cast<float>(ws));
  int t = static_cast<int>(ft * static_cast<float>(hs));
  int r = static_cast<int>(fr * static_cast<float>(ws));
  int b = static_cast<int>(fb * static_cast<float>(hs));
  // Flipping swaps the edges, so the new left is taken from the old right before that is
  // overwritten. In a window 530 wide, 100 to 200 becomes 329 to 429.
  if (mirror_) {
    const int nl = ws - r - 1;
    r = ws - l - 1;
    l = nl;
  }
  if (vertical_mirror_) {
    const int nt = hs - b - 1;
    b = hs - t - 1;
    t = nt;
  }
  entry.previewRectSecond = QRect(QPoint(l, t), QPoint(r, b));
}

TrackFirboiddenAreaModel::MapSnapshot TrackFirboiddenAreaModel::TakeMapSnapshot() const {
  MapSnapshot snap;
  // The lock covers only the copying, so the projection does not hold up other users. The Mats
  // copied here share their pixels with the members, which works because updates replace those
  // Mats and do not write into them.
  QMutexLocker lock(&pano_map_mutex_);
  snap.blender = pano_blender_;
  snap.yaw = yaw_map_;
  snap.pitch = pitch_map_;
  snap.width = map_preview_width_;
  snap.height = map_preview_height_;
  return snap;
}

QRect TrackFirboiddenAreaModel::FixedPanoRect(int x, int y, int w, int h, int yaw, int pitch) const {
  // Width of the whole preview on the strip at equal height: 530 * 62 / 298 = 110 pixels in
  // landscape and 168 * 62 / 298 = 34 in portrait.
  const int vw = setting_window_width_ * kForbiddenAreaPanoHeight / setting_window_height_;
  // Yaw from -1370 to 1370 is spread over the 530 columns and pitch from -450 to 900 over the 62
  // rows, so yaw 0 falls on column 265. A landscape box with x 2500 and w 5000 then starts at 265
  // - 55 + 27 = 237 and ends at 237 + 55 - 1 = 291.
  const int px = static_cast<int>((static_cast<float>(yaw) + 1370.0f) / 2740.0f * 530.0f);
  const int py = static_cast<int>((static_cast<float>(pitch) + 450.0f) / 1350.0f * 62.0f);
  int left = px - vw / 2 + x * vw / 10000;
  if (left <= 0) left = 0;
  int t = py + 62 * y / 10000;
  // Rows are computed 31 too high and shifted back in the result, so this clamp means row 0. At
  // pitch 0, y 5000 and h 2000 give t = 20 + 31 = 51, hence rows 20 to 31.
  if (t < 32) t = 31;
  const int right = std::min(left + w * vw / 10000, kForbiddenAreaPanoWidth) - 1;
  const int bottom = std::min(t + 62 * h / 10000, 93) - 32;
  return QRect(QPoint(left, t - 31), QPoint(right, bottom));
}

bool TrackFirboiddenAreaModel::MapPanoRect(const MapSnapshot& snap, int X1, int Y1, int Wd, int Y2, int yaw,
                                           int pitch, bool preview_rule, ViewData& entry, QRect& out) const {
  // The maps describe the unmirrored picture, so a mirrored box is flipped back before the
  // projection and the result is flipped again on the strip.
  if (mirror_) X1 = snap.width - X1 - Wd;
  const int X2 = X1 + Wd;
  if (vertical_mirror_) {
    const int top = snap.height - Y2;
    const int bottom = snap.height - Y1;
    Y1 = top;
    Y2 = bottom;
  }
  // Clockwise from the top left, so points 0 and 2 are opposite corners and are enough to form the
  // strip box.
  const std::vector<cv::Point> corners = {{X1, Y1}, {X2, Y1}, {X2, Y2}, {X1, Y2}};
  const std::vector<cv::Point> mapped =
      snap.blender->ImgPoints2PanoPoints(corners, static_cast<float>(yaw) / 10.0f, static_cast<float>(pitch) / 10.0f,
                                         0.0f, kForbiddenAreaFov, snap.yaw, snap.pitch);
  // Too few points make the caller fall back to the linear rule. Both callers have checked that
  // the blender and the maps exist.
  if (mapped.size() < 3) return false;
  const int cols = snap.yaw.cols;
  const int rows = snap.yaw.rows;
  // From map cells to strip pixels: in a map 1060 columns wide, column 500 becomes 250.
  const int ax0 = mapped[0].x * kForbiddenAreaPanoWidth / cols;
  const int ay0 = mapped[0].y * kForbiddenAreaPanoHeight / rows;
  const int ax2 = mapped[2].x * kForbiddenAreaPanoWidth / cols;
  const int ay2 = mapped[2].y * kForbiddenAreaPanoHeight / rows;
  int left = mirror_ ? 529 - ax2 : ax0;
  int right = mirror_ ? 529 - ax0 : ax2;
  int top = vertical_mirror_ ? 61 - ay2 : ay0;
  const int bottom = vertical_mirror_ ? 61 - ay0 : ay2;
  // A box drawn in the preview counts as hidden only if both corners fall on row 0, while one from
  // a camera record is hidden if both fall on the same row. A hidden box gets top -1.
  entry.panoVisible = preview_rule ? (ay0 != 0 || ay2 != 0) : (ay0 != ay2);
  if (!entry.panoVisible) top = -1;
  out = QRect(QPoint(left, top), QPoint(right, bottom));
  return true;
}

QRect TrackFirboiddenAreaModel::CameraRectToPanoRect(const ForbiddenAreaInfo_s& record, ViewData& entry) {
  const MapSnapshot snap = TakeMapSnapshot();
  const int yaw = AreaRecordYaw(record);
  const int pitch = AreaRecordPitch(record);
  QRect result;
  // Needs the blender and both maps; without any one of them the linear rule places the box and
  // panoVisible stays as the caller set it.
  if (snap.blender && !AreaMatEmpty(snap.yaw) && !AreaMatEmpty(snap.pitch)) {
    const int X1 = record.left * snap.width / 10000;
    const int Wd = record.width * snap.width / 10000;
    const int Y1 = record.top * snap.height / 10000;
    const int Y2 = Y1 + record.height * snap.height / 10000;
    if (MapPanoRect(snap, X1, Y1, Wd, Y2, yaw, pitch, false, entry, result)) {
      entry.panoRect = result;
      return result;
    }
  }
  result = FixedPanoRect(record.left, record.top, record.width, record.height, yaw, pitch);
  entry.panoRect = result;
  return result;
}

QRect TrackFirboiddenAreaModel::PreviewRectToPano(ViewData& entry) {
  const MapSnapshot snap = TakeMapSnapshot();
  const QRect& p = entry.previewRect;
  const int ws = setting_window_width_;
  const int hs = setting_window_height_;
  const int pw = p.right() - p.left() + 1;
  const int ph = p.bottom() - p.top() + 1;
  QRect result;
  if (snap.blender && !AreaMatEmpty(snap.yaw) && !AreaMatEmpty(snap.pitch)) {
    // Scales from the setting window to the preview size the maps were made for: with a width of
    // 1060, x 100 of 530 becomes 200.
    const int X1 = p.left() * snap.width / ws;
    const int Wd = pw * snap.width / ws;
    const int Y1 = p.top() * snap.height / hs;
    const int Y2 = Y1 + ph * snap.height / hs;
    if (MapPanoRect(snap, X1, Y1, Wd, Y2, entry.yaw, entry.pitch, true, entry, result)) return result;
  }
  // The linear rule expects ten-thousandths, as in a camera record, so window pixels are converted
  // first.
  return FixedPanoRect(p.left() * 10000 / ws, p.top() * 10000 / hs, pw * 10000 / ws, ph * 10000 / hs, entry.yaw,
                       entry.pitch);
}

// --- panorama maps

QString TrackFirboiddenAreaModel::AspectKey(QSize format) {
  const int w = format.width();
  const int h = format.height();
  // The listed sizes are portrait formats that miss the exact ratio: 16 * 1088 is 17408 but 9 *
  // 1920 is 17280. Whatever matches no test, an invalid size included, counts as 16_9.
  if (16 * w == 9 * h || (w == 1088 && h == 1920) || (w == 736 && h == 1280) || (w == 2176 && h == 3840)) {
    return QStringLiteral("9_16");
  }
  if (3 * w == 4 * h) return QStringLiteral("4_3");
  if (4 * w == 3 * h) return QStringLiteral("3_4");
  return QStringLiteral("16_9");
}

QString TrackFirboiddenAreaModel::PanoPathPrefix(const QString& documents, const QString& serial, QSize format) {
  const QString folder = documents + QStringLiteral("/Corvana/Rozeza-devared/");
  if (!QDir(folder).exists()) QDir().mkpath(folder);
  // The result is a file name stem, not a folder; suffixes such as yaw_map.bin are appended
  // directly. Serial and aspect in it keep the maps of different cameras and picture shapes apart.
  return QStringLiteral("%1%2_%3_pano").arg(folder, serial, AspectKey(format));
}

QString TrackFirboiddenAreaModel::GetPanoImagePath() {
  const auto camera = TrackAreaServices::ActiveCamera();
  if (!camera) return QString();
  return PanoPathPrefix(TrackAreaServices::DocumentsLocation(), camera->serialNum(),
                        TrackAreaServices::CurrentFormat());
}

// Null on failure, which callers store as it is; the strip boxes then use the linear rule.
std::shared_ptr<vxc::elasticflow::ElasticBlender> TrackFirboiddenAreaModel::CreateBlender(int width, int height) {
  auto blender = vxc::elasticflow::CreateElasticBlender();
  if (!blender) {
    LLOGE << "failed to open blender: panorama stitching is not available";
    return nullptr;
  }
  const vxc::aError err = blender->Open(width, height, static_cast<vxc::elasticflow::InputMode>(1207), 3.0f,
                                        vxc::eComputeType::CPU);
  if (err.code_ != vxc::kOk) {
    LLOGE << "failed to open blender";
    return nullptr;
  }
  return blender;
}

void TrackFirboiddenAreaModel::UpdateBlenderInfo(int cur_width, int cur_height, cv::Mat yaw_map, cv::Mat pitch_map) {
  UpdateBlenderInfo(GetPanoImagePath(), cur_width, cur_height, std::move(yaw_map), std::move(pitch_map));
}

void TrackFirboiddenAreaModel::UpdateBlenderInfo(const QString& prefix, int cur_width, int cur_height,
                                                 cv::Mat yaw_map, cv::Mat pitch_map) {
  if (prefix.isEmpty()) return;
  const QString desc = prefix + QStringLiteral("yaw_pich.yml");
  const QString yaw_path = prefix + QStringLiteral("yaw_map.bin");
  const QString pitch_path = prefix + QStringLiteral("pitch_map.bin");
  const QString temp = desc + QStringLiteral(".tmp");
  // Held through the disk writes as well, so another user of the maps waits until memory and files
  // are both done.
  QMutexLocker lock(&pano_map_mutex_);
  map_preview_width_ = cur_width;
  map_preview_height_ = cur_height;
  // Cloned so that later changes to the caller's pixels cannot reach the stored maps. Memory is
  // updated before any file, so a failed write costs the cache but not the running session.
  yaw_map_ = yaw_map.clone();
  pitch_map_ = pitch_map.clone();
  pano_blender_ = CreateBlender(cur_width, cur_height);

  // The maps go to disk before the description that names them, and the
  // old description goes first, so a crash mid-write never leaves a
  // description over maps of another sweep.
  if (QFile::exists(desc) && !QFile::remove(desc)) {
    LLOGE << "Failed to remove existing file: " << desc.toStdString();
    return;
  }
  if (!WriteMatAtomically(yaw_path, yaw_map_) || !WriteMatAtomically(pitch_path, pitch_map_)) return;
  try {
    cv::FileStorage out(AreaLocal8(temp), cv::FileStorage::WRITE | cv::FileStorage::FORMAT_YAML);
    if (!out.isOpened()) {
      LLOGE << "Failed to open pano map temp yml for write: " << temp.toStdString();
      return;
    }
    out << "yaw_map" << AreaLocal8(yaw_path);
    out << "pitch_map" << AreaLocal8(pitch_path);
    out << "cur_width" << cur_width;
    // This spelling is part of the file format: the check below and UpdatePanoMap look for the
    // same key, and existing files contain it.
    out << "cur_hegiht" << cur_height;
    out << "pano_width" << pitch_map_.cols;
    out << "pano_height" << pitch_map_.rows;
    out.release();
    // The temp file is read back with the same type tests that loading applies, so a description
    // that could not be loaded is not moved into place.
    cv::FileStorage check(AreaLocal8(temp), cv::FileStorage::READ);
    const bool ok = check.isOpened() && check["yaw_map"].isString() && check["pitch_map"].isString() &&
                    check["cur_width"].isInt() && check["cur_hegiht"].isInt() && check["pano_width"].isInt() &&
                    check["pano_height"].isInt();
    check.release();
    if (!ok) {
      LLOGE << "pano map temp yml verify failed: " << temp.toStdString();
      QFile::remove(temp);
      return;
    }
  } catch (const cv::Exception& e) {
    LLOGE << "cv exception while writing pano map yml: " << temp.toStdString() << ", error: " << e.what();
    QFile::remove(temp);
    return;
  } catch (const std::exception& e) {
    LLOGE << "exception while writing pano map yml: " << temp.toStdString() << ", error: " << e.what();
    QFile::remove(temp);
    return;
  }
  ReplaceFileWithTemp(temp, desc);
}

void TrackFirboiddenAreaModel::UpdatePanoMap() {
  const QString prefix = GetPanoImagePath();
  if (prefix.isEmpty()) return;
  const QString desc = prefix + QStringLiteral("yaw_pich.yml");
  const QFileInfo info(desc);
  if (!info.exists()) return;
  QMutexLocker lock(&pano_map_mutex_);
  if (!info.isReadable()) return;
  // From here on a damaged description or map removes the whole cached set, so it is not tried
  // again at the next load. Maps already in memory stay as they are.
  if (info.size() == 0) {
    LLOGE << "pano map yml is empty, drop it: " << desc.toStdString();
    RemovePanoMapFiles(prefix);
    return;
  }
  QString yaw_path;
  QString pitch_path;
  int pano_width = 0;
  int pano_height = 0;
  int cur_width = 0;
  int cur_height = 0;
  try {
    cv::FileStorage in(AreaLocal8(desc), cv::FileStorage::READ);
    if (!in.isOpened()) {
      LLOGE << "Failed to open pano map yml for read: " << desc.toStdString();
      RemovePanoMapFiles(prefix);
      return;
    }
    if (!in["yaw_map"].isString() || !in["pitch_map"].isString() || !in["pano_width"].isInt() ||
        !in["pano_height"].isInt() || !in["cur_width"].isInt() || !in["cur_hegiht"].isInt()) {
      LLOGE << "Incomplete or malformed pano map yml: " << desc.toStdString();
      RemovePanoMapFiles(prefix);
      return;
    }
    yaw_path = QString::fromLocal8Bit(static_cast<std::string>(in["yaw_map"]).c_str());
    pitch_path = QString::fromLocal8Bit(static_cast<std::string>(in["pitch_map"]).c_str());
    pano_width = static_cast<int>(in["pano_width"]);
    pano_height = static_cast<int>(in["pano_height"]);
    cur_width = static_cast<int>(in["cur_width"]);
    cur_height = static_cast<int>(in["cur_hegiht"]);
  } catch (const cv::Exception& e) {
    LLOGE << "cv exception while reading pano map yml: " << desc.toStdString() << ", error: " << e.what();
    RemovePanoMapFiles(prefix);
    return;
  } catch (const std::exception& e) {
    LLOGE << "exception while reading pano map yml: " << desc.toStdString() << ", error: " << e.what();
    RemovePanoMapFiles(prefix);
    return;
  }
  // The strip projection scales by these sizes and the blender is opened with them, so zero or
  // negative values are rejected.
  if (cur_width < 1 || cur_height < 1) {
    LLOGE << "invalid pano map preview size: " << cur_width << "x" << cur_height;
    RemovePanoMapFiles(prefix);
    return;
  }
  // Both maps are loaded into locals first, so a failure on the second cannot leave a new yaw map
  // beside an old pitch map.
  cv::Mat yaw;
  cv::Mat pitch;
  if (!LoadFloatMat(yaw_path, pano_height, pano_width, yaw) || !LoadFloatMat(pitch_path, pano_height, pano_width, pitch)) {
    RemovePanoMapFiles(prefix);
    return;
  }
  yaw_map_ = yaw;
  pitch_map_ = pitch;
  map_preview_width_ = cur_width;
  map_preview_height_ = cur_height;
  pano_blender_ = CreateBlender(cur_width, cur_height);
}

void TrackFirboiddenAreaModel::DeletePanoCacheFiles() {
  const QString prefix = GetPanoImagePath();
  if (prefix.isEmpty()) return;
  QMutexLocker lock(&pano_map_mutex_);
  // Files and memory are cleared under one lock, after which strip boxes come from the linear
  // rule. Without an active camera the prefix is empty and neither is touched.
  RemovePanoMapFiles(prefix);
  yaw_map_.release();
  pitch_map_.release();
  pano_blender_.reset();
  map_preview_width_ = 0;
  map_preview_height_ = 0;
}

void TrackFirboiddenAreaModel::GetPanoMaps(cv::Mat& yaw, cv::Mat& pitch, QSize& preview) const {
  QMutexLocker lock(&pano_map_mutex_);
  // Clones, so the caller can work on the pixels without the lock and without changing the stored
  // maps.
  yaw = yaw_map_.clone();
  pitch = pitch_map_.clone();
  preview = QSize(map_preview_width_, map_preview_height_);
}

bool TrackFirboiddenAreaModel::HasPanoBlender() const {
  QMutexLocker lock(&pano_map_mutex_);
  return static_cast<bool>(pano_blender_);
}

}  // namespace Rureva
