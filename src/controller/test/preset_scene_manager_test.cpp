#include <QtCore/QCoreApplication>
#include <QtCore/QDateTime>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QSaveFile>
#include <QtCore/QSettings>
#include <QtCore/QTemporaryDir>
#include <QtCore/QTimer>
#include <QtGui/QImage>
#include <QtGui/QStandardItemModel>
#include <QtMultimedia/QVideoSink>
#include <QtTest/QSignalSpy>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "avfoundation/v4l2_io.h"
#include "camera/camera_corv.h"
#include "controller/camera_controller.h"
#include "controller/controller_previewer.h"
#include "controller/controller_services.h"
#include "controller/preset_scene_services.h"
#include "controller/preset_scense_managner.h"
#include "controller/ptz_controller.h"
#include "controller_test_env.h"
#include "llog/log_capture.h"
#include "previewer/camera_previewer.h"
#include "settings/app_settings.h"
#include "utilities/helper/path_helper.h"
#include "utilities/shell_hooks.h"

namespace {

using Rureva::CameraController;
using Rureva::CameraCorv;
using Rureva::PresetOverlayHooks;
using Rureva::PresetOverlayScene;
using Rureva::PresetSceneManager;
using Rureva::PresetVirtualCameraHooks;

// A scene is stored once the camera has read its position and saved its
// image slot on its worker.
void AddScene(PresetSceneManager* pm) {
  pm->add();
  EXPECT_TRUE(WaitUntil([pm] { return pm->cameraRequestsPending() == 0; })) << "the scene was never stored";
}
void UpdateScene(PresetSceneManager* pm, int index, bool web_control = false) {
  pm->update(index, web_control);
  EXPECT_TRUE(WaitUntil([pm] { return pm->cameraRequestsPending() == 0; })) << "the scene was never stored";
}

constexpr int kStatusPeriodMs = 40;
constexpr char kQtr2NewFirmware[] = "v3.3.0.8_build1";  // keeps presets in firmware

// An overlay editor that keeps its scene in memory and writes snapshot
// files as JSON: {"aspect": key, "items": [{"id": n}, ...]}.
struct FakeOverlayEditor {
  bool enabled = true;
  QList<int> items = {1, 2};
  QString aspect = QStringLiteral("16:9");
  bool save_fails = false;
  int hides = 0;
  QStringList applied;
  std::vector<PresetSceneManager*> attached;

  static bool Write(const QString& path, const QString& aspect, const QList<int>& ids) {
    QJsonArray array;
    for (int id : ids) array.append(QJsonObject{{"id", id}});
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) return false;
    file.write(QJsonDocument(QJsonObject{{"aspect", aspect}, {"items", array}}).toJson());
    return file.commit();
  }
  static bool Read(const QString& path, QString* aspect, QList<int>* ids) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return false;
    const QJsonObject root = QJsonDocument::fromJson(file.readAll()).object();
    if (aspect != nullptr) *aspect = root.value("aspect").toString();
    ids->clear();
    for (const QJsonValue& v : root.value("items").toArray()) ids->append(v.toObject().value("id").toInt());
    return true;
  }
  static QList<int> ItemsIn(const QString& path) {
    QList<int> ids;
    Read(path, nullptr, &ids);
    return ids;
  }

  std::shared_ptr<PresetOverlayHooks> Hooks() {
    auto h = std::make_shared<PresetOverlayHooks>();
    h->enabled = [this] { return enabled; };
    h->item_count = [this] { return static_cast<int>(items.size()); };
    h->aspect_ratio_key = [this] { return aspect; };
    h->hide_all_overlays = [this] { ++hides; };
    h->save_scene = [this](const QString& path) { return !save_fails && Write(path, aspect, items); };
    h->apply_preset_overlay_snapshot = [this](const QString& path) {
      applied << path;
      Read(path, nullptr, &items);
    };
    h->deserialize_from_file = [](const QString& path, PresetOverlayScene* scene) {
      QString aspect;
      QList<int> ids;
      if (!Read(path, &aspect, &ids)) return false;
      scene->payload = aspect;
      scene->items.clear();
      for (int id : ids) scene->items.append({id, QVariant()});
      return true;
    };
    h->serialize_to_file = [](const QString& path, const PresetOverlayScene& scene) {
      QList<int> ids;
      for (const auto& item : scene.items) ids << item.id;
      return Write(path, scene.payload.toString(), ids);
    };
    h->attach = [this](PresetSceneManager* manager) { attached.push_back(manager); };
    return h;
  }
};

class PresetSceneTest : public SimCameraTest {
 protected:
  void SetUp() override {
    SimCameraTest::SetUp();
    Rureva::ControllerServices::Reset();
    Rureva::ShellHooks::SetEventReporter(
        [this](const QString& op, const QVariantList& args) { events_.emplace_back(op, args); });
  }
  void TearDown() override {
    Rureva::ShellHooks::SetEventReporter(nullptr);
    Rureva::ControllerServices::Reset();
    SetStatusPeriod(kStatusPeriodMs);
    SimCameraTest::TearDown();
  }

  // Each test has its own camera, so no test reads another's scene file.
  std::shared_ptr<sim::SimCamera> AddTestCamera(uint16_t pid = 0x4C04, const std::string& firmware = "v3.1.0.9_build1") {
    static int next_serial = 0;
    serial_ = QStringLiteral("VYPS%1").arg(++next_serial, 6, 10, QLatin1Char('0'));
    cam_ = AddCamera(pid, serial_.toStdString(), firmware);
    return cam_;
  }
  std::unique_ptr<CameraController> Start() {
    auto controller = std::make_unique<CameraController>();
    controller->onRefreshingCameras();
    EXPECT_TRUE(WaitUntil([&] { return controller->cameraSize() == 1 && !controller->refreshingCameras(); }));
    return controller;
  }
  // The camera's own status reports go quiet (the poll period becomes an
  // hour), so a test delivers each report itself.
  static void SetStatusPeriod(int ms) {
    QSettings ini(Rureva::InitFilePath(), QSettings::IniFormat);
    ini.setValue("develop/camera_status_freq", ms);
    ini.sync();
    Rureva::AppSettings::Singleton()->Sync();
  }
  static void QuietStatusReports() {
    SetStatusPeriod(3600 * 1000);
    ASSERT_EQ(Rureva::AppSettings::Singleton()->CameraStatusFreqTimeMs(), 3600 * 1000);
  }
  static QStringList Names(PresetSceneManager* pm) {
    QStringList out;
    for (int r = 0; r < pm->rowCount(); ++r) out << pm->data(pm->index(r), PresetSceneManager::NameRole).toString();
    return out;
  }
  static QTimer* Timer(PresetSceneManager* pm, const char* name) { return pm->findChild<QTimer*>(name); }
  // Lets a running single-shot timer of the manager fire now.
  static bool FireNow(QTimer* timer) {
    if (timer == nullptr || !timer->isActive()) return false;
    timer->start(0);
    return WaitUntil([timer] { return !timer->isActive(); });
  }
  std::vector<QVariantList> Events(const QString& op) const {
    std::vector<QVariantList> out;
    for (const auto& e : events_) {
      if (e.first == op) out.push_back(e.second);
    }
    return out;
  }
  QString OverlayFile(int id) const { return Rureva::PathHelper::GetPresetOverlayFile(serial_, id); }
  // Writes the camera's preset-scene file with one scene per given video
  // mode, ids 0, 1, ..., before the camera is opened.
  void WriteSceneFile(const std::vector<int>& modes) const {
    QJsonArray scenes;
    for (size_t i = 0; i < modes.size(); ++i) {
      scenes.append(QJsonObject{
          {"id", static_cast<int>(i)},
          {"name", QStringLiteral("Scene %1").arg(i)},
          {"thumbnail_id", QString::number(i)},
          {"create_time", static_cast<qint64>(1000 + i)},
          {"selected", false},
          {"is_default", false},
          {"ptz_info", QJsonObject{{"video_mode", modes[i]}, {"zoom", 150}, {"yaw", 0}, {"pitch", 0}}},
          {"audio_direction_mode", -1},
          {"audio_capture_mode", -1},
      });
    }
    QFile file(Rureva::PathHelper::GetPresetScenseConfigFile(serial_));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QJsonDocument(QJsonObject{{"id", serial_}, {"preset_scence_info", scenes}}).toJson());
  }

  std::shared_ptr<sim::SimCamera> cam_;
  QString serial_;
  std::vector<std::pair<QString, QVariantList>> events_;
};

VideoModeAuxiliaryData Aux(bool bit15, bool bit13 = false, bool uac_streaming = false) {
  VideoModeAuxiliaryData aux;
  aux.status_bit15 = bit15;
  aux.status_bit13 = bit13;
  aux.uac_streaming = uac_streaming;
  return aux;
}

// The device-status reply of the simulated camera with the stream open or not.
void SetStreamOpen(const std::shared_ptr<sim::SimCamera>& cam, bool open) {
  std::vector<uint8_t> status = cam->ControlBytes(sim::Unit::kXu1, 11);
  ASSERT_GE(status.size(), 5u);
  status[3] = open ? 1 : 0;
  cam->SetControlBytes(sim::Unit::kXu1, 11, status);
}

// ------------------------------------------------------------------ list and storage

TEST_F(PresetSceneTest, ScenesAreSavedRecalledAndRestoredAfterARestart) {
  AddTestCamera();
  int first = -1;
  int second = -1;
  std::vector<PTZInfo> before;
  {
    auto controller = Start();
    PresetSceneManager* pm = controller->presetSceneManager();
    AddScene(pm);
    first = pm->curItem();
    controller->ptzController()->setZoom(2.0);
    ASSERT_TRUE(WaitUntil([&] { return controller->ptzController()->zoom() > 1.99; }));
    AddScene(pm);
    second = pm->curItem();
    EXPECT_EQ(first, 0);
    EXPECT_EQ(second, 1);
    EXPECT_EQ(pm->presetSceneCount(), 2);
    EXPECT_EQ(Names(pm), (QStringList{"01", "02"}));
    before = {pm->Item(first).ptz_info, pm->Item(second).ptz_info};

    // Recalling the first scene selects it and sends its position.
    cam_->ClearTranscript();
    QSignalSpy cur(pm, &PresetSceneManager::curItemChanged);
    pm->use(first);
    EXPECT_EQ(pm->curItem(), first);
    ASSERT_GE(cur.count(), 1);
    EXPECT_EQ(cur.last().at(0).toInt(), first);
    // The scene's commands go out on the camera's device worker.
    ASSERT_TRUE(WaitUntil([&] { return controller->camera()->DeviceRequestsPending() == 0; }));
    EXPECT_FALSE(Sets(cam_, sim::Unit::kXu1, 2).empty()) << "the scene's video mode and position went out";
    const int sets = SetCount(cam_);
    pm->use(first);  // already selected: nothing happens
    EXPECT_EQ(cur.count(), 1);
    EXPECT_EQ(SetCount(cam_), sets);
    pm->setDefault(second);
    pm->rename(second, "Desk");
  }
  // A new run reads the scenes back from the camera's file.
  auto controller = Start();
  PresetSceneManager* pm = controller->presetSceneManager();
  ASSERT_EQ(pm->presetSceneCount(), 2);
  EXPECT_EQ(pm->Item(first).name, "01");
  EXPECT_EQ(pm->Item(second).name, "Desk");
  EXPECT_TRUE(pm->Item(second).is_default);
  EXPECT_EQ(pm->curItem(), first);
  for (int i = 0; i < 2; ++i) {
    const auto& stored = pm->Item(i == 0 ? first : second).ptz_info;
    EXPECT_EQ(stored.video_mode, before[i].video_mode) << i;
    EXPECT_EQ(stored.yaw, before[i].yaw) << i;
    EXPECT_EQ(stored.pitch, before[i].pitch) << i;
    EXPECT_EQ(stored.zoom, before[i].zoom) << i;
  }
  EXPECT_EQ(pm->GetUsePTZId(), (QList<int>{0, 1}));
  // The restored scenes are recalled like new ones.
  pm->use(second);
  EXPECT_EQ(pm->curItem(), second);
  EXPECT_EQ(controller->camera()->GetZoomInfo().current_value, before[1].zoom);
}

TEST_F(PresetSceneTest, ScenesKeptInTheCameraFirmwareSurviveARestart) {
  AddTestCamera(0x4C04, kQtr2NewFirmware);
  {
    auto controller = Start();
    ASSERT_TRUE(controller->camera()->SupportFirmwarePreset());
    PresetSceneManager* pm = controller->presetSceneManager();
    AddScene(pm);
    controller->ptzController()->setZoom(3.0);
    ASSERT_TRUE(WaitUntil([&] { return controller->ptzController()->zoom() > 2.99; }));
    // The camera keeps these scenes itself, from its own position: the zoom
    // goes out from the monitor's thread after the object has taken it.
    ASSERT_TRUE(WaitUntil([&] {
      const auto zooms = Sets(cam_, sim::Unit::kTerminal, 0x0B);
      return !zooms.empty() && (zooms.back()[0] | (zooms.back()[1] << 8)) == 300;
    }));
    AddScene(pm);
    AddScene(pm);
    pm->del(1);
    // The camera forgets the deleted scene's slot too.
    ASSERT_TRUE(WaitUntil([&] {
      for (const auto& s : Sets(cam_, sim::Unit::kXu3, 28)) {
        if (s.at(0) == 1 && s.at(1) == 0) return true;
      }
      return false;
    }));
    pm->rename(2, "Board");
    pm->setDefault(2);
    EXPECT_EQ(pm->Item(2).ptz_info.firmware_preset_id, 2);
  }
  auto controller = Start();
  PresetSceneManager* pm = controller->presetSceneManager();
  EXPECT_EQ(pm->GetUsePTZId(), (QList<int>{0, 2}));
  EXPECT_EQ(pm->Item(0).name, "01");
  EXPECT_EQ(pm->Item(2).name, "Board");
  EXPECT_TRUE(pm->Item(2).is_default);
  EXPECT_EQ(pm->Item(2).ptz_info.zoom, 300);
  AddScene(pm);  // the freed slot
  EXPECT_EQ(pm->curItem(), 1);
}

TEST_F(PresetSceneTest, SlotsNamesAndTheTenSceneLimit) {
  AddTestCamera();
  auto controller = Start();
  PresetSceneManager* pm = controller->presetSceneManager();
  for (int i = 0; i < 6; ++i) AddScene(pm);
  pm->del(3);
  EXPECT_EQ(pm->presetSceneCount(), 5);
  AddScene(pm);  // the freed slot is taken again
  EXPECT_EQ(pm->curItem(), 3);
  EXPECT_EQ(pm->Item(3).name, "04");

  struct Case {
    QStringList names;
    QString next;
  };
  const std::vector<Case> cases = {
      {{"01", "02", "04", "05", "06", "07"}, "03"},
      {{"02", "03", "04", "05", "06", "07"}, "01"},
      {{"Position 1", "Position 2", "03", "04", "05", "06"}, "07"},
      // The number after the prefix counts, not the text before it.
      {{"Position 9", "01", "02", "03", "04", "05"}, "06"},
      // Not a number, or too large for an int, counts as 0.
      {{"Position 2", "x", "1", "5", "6", "7"}, "04"},
      {{"Position 2", "99999999999", "1", "5", "6", "7"}, "04"},
  };
  for (const auto& c : cases) {
    const QList<int> ids = pm->GetUsePTZId();
    ASSERT_EQ(ids.size(), c.names.size());
    for (int i = 0; i < ids.size(); ++i) pm->rename(ids[i], c.names[i]);
    EXPECT_EQ(pm->NewName(), c.next) << c.names.join(',').toStdString();
  }

  QSignalSpy toast(controller->camera(), &CameraCorv::showToast);
  for (int i = 0; i < 4; ++i) AddScene(pm);
  EXPECT_EQ(pm->presetSceneCount(), 10);
  EXPECT_EQ(toast.count(), 0);
  const auto stored = controller->camera()->GetPresetSceneInfos();
  AddScene(pm);
  EXPECT_EQ(pm->presetSceneCount(), 10);
  ASSERT_EQ(toast.count(), 1);
  EXPECT_EQ(toast.at(0).at(0).toString(), "preset_scene_limit");
  EXPECT_EQ(controller->camera()->GetPresetSceneInfos().size(), stored.size());
}

TEST_F(PresetSceneTest, ProxyListsNewestFirstAndAManualChangeDropsTheSelection) {
  AddTestCamera();
  auto controller = Start();
  PresetSceneManager* pm = controller->presetSceneManager();
  AddScene(pm);
  const qint64 first_time = pm->Item(0).create_time;
  ASSERT_TRUE(WaitUntil([&] { return QDateTime::currentMSecsSinceEpoch() > first_time; }));  // distinct creation times
  AddScene(pm);
  auto* proxy = qobject_cast<QAbstractItemModel*>(controller->presetSceneProxyModel());
  ASSERT_NE(proxy, nullptr);
  EXPECT_EQ(proxy->data(proxy->index(0, 0), PresetSceneManager::IdRole).toInt(), 1);
  EXPECT_EQ(pm->FindPresetSceneIDByDisplayIndex(0), 0);
  EXPECT_EQ(pm->FindPresetSceneIDByDisplayIndex(2), -1);
  EXPECT_EQ(pm->FindPresetSceneIDByDisplayIndex(-1), -1);
  EXPECT_EQ(pm->curItem(), 1);
  // A manual brightness change leaves the selected scene.
  cam_->ClearTranscript();
  QSignalSpy cur(pm, &PresetSceneManager::curItemChanged);
  controller->camera()->setBrightness(0.9, false, false);
  EXPECT_EQ(pm->curItem(), -1);
  ASSERT_EQ(cur.count(), 1);
  EXPECT_EQ(cur.at(0).at(0).toInt(), -1);
  // The camera hears of it from its worker.
  ASSERT_TRUE(WaitUntil([&] { return !Sets(cam_, sim::Unit::kXu3, 27).empty(); }));
  const auto ids = Sets(cam_, sim::Unit::kXu3, 27);
  EXPECT_EQ(ids.back(), (std::vector<uint8_t>{255}));
  // With nothing selected, a further change neither stores nor signals.
  controller->camera()->setBrightness(0.2, false, false);
  EXPECT_EQ(cur.count(), 1);
}

TEST_F(PresetSceneTest, RolesAndThumbnailUrls) {
  AddTestCamera();
  auto controller = Start();
  PresetSceneManager* pm = controller->presetSceneManager();
  AddScene(pm);
  const QModelIndex row = pm->index(0);
  EXPECT_EQ(pm->roleNames().value(256), "dataId");
  EXPECT_EQ(pm->roleNames().value(264), "dataDefault");
  EXPECT_FALSE(pm->roleNames().contains(263));
  EXPECT_EQ(pm->data(row, 256).toInt(), 0);
  EXPECT_EQ(pm->data(row, 257).toString(), "01");
  EXPECT_TRUE(pm->data(row, 258).toBool());
  EXPECT_TRUE(pm->data(row, 259).toBool());
  EXPECT_FALSE(pm->data(row, 260).toBool());
  EXPECT_TRUE(pm->data(row, 261).toBool());
  EXPECT_EQ(pm->data(row, 263).toLongLong(), pm->Item(0).create_time);
  EXPECT_FALSE(pm->data(row, 264).toBool());
  EXPECT_EQ(pm->data(row, 300).toString(), "01") << "other roles answer the name";
  EXPECT_EQ(pm->data(pm->index(1), 256).toInt(), -1);
  EXPECT_EQ(pm->data(QModelIndex(), 256).toInt(), -1);
  // No preview: no thumbnail, an empty file URL.
  EXPECT_TRUE(pm->Item(0).thumbnail.isEmpty());
  EXPECT_EQ(pm->data(row, 262).toUrl(), QUrl::fromLocalFile(QString()));
  EXPECT_EQ(pm->Item(7).id, -1);
  EXPECT_FALSE(pm->Item(7).valid);
  EXPECT_TRUE(pm->name(7).toString().isEmpty());
}

TEST_F(PresetSceneTest, ThumbnailsStayInTheirFolderWhateverTheSerialSays) {
  const QString folder = QDir(Rureva::PathHelper::GetDocumentsLocation() + "/Corvana/Rozeza-devared/Thumbnail/PTZ")
                             .absolutePath();
  const struct {
    const char* serial;
    const char* id;
    const char* file;
  } cases[] = {
      {"VY2A000001", "0", "VY2A0000010.jpg"},
      {"../../etc/x", "3", "_._.._etc_x3.jpg"},
      {"..", "", "__.jpg"},
      {"VY2", "/../1", "VY2_.._1.jpg"},
  };
  for (const auto& c : cases) {
    const QFileInfo path(PresetSceneManager::GetThumbnail(c.serial, c.id));
    EXPECT_EQ(path.absolutePath(), folder) << c.serial;
    EXPECT_EQ(path.fileName().toStdString(), c.file) << c.serial;
  }
}

// ------------------------------------------------------------------ thumbnails

TEST_F(PresetSceneTest, TheLivePictureBecomesThePresetThumbnail) {
  AddTestCamera();
  auto kernel = kernel_;
  Rureva::InstallPreviewerHooks([kernel](CameraController* controller) {
    return new Rureva::CameraPreviewer(std::make_shared<Rureva::ControllerPreviewServices>(controller), controller,
                                       avf::MakeSimulatedV4l2Io(kernel));
  });
  auto controller = Start();
  Rureva::CameraPreviewer* previewer = Rureva::ConnectedPreviewer();
  ASSERT_NE(previewer, nullptr);
  QVideoSink sink;
  previewer->setVideoSurface(&sink);
  const auto& generate = Rureva::ControllerServices::Get().generate_thumbnail;
  QTemporaryDir probe;
  ASSERT_TRUE(WaitUntil([&] { return !generate(probe.filePath("probe.jpg")).isEmpty(); }));

  PresetSceneManager* pm = controller->presetSceneManager();
  AddScene(pm);
  const QString expected = PresetSceneManager::GetThumbnail(serial_, "0");
  EXPECT_TRUE(expected.endsWith("/Corvana/Rozeza-devared/Thumbnail/PTZ/" + serial_ + "0.jpg"));
  EXPECT_EQ(pm->Item(0).thumbnail, expected);
  EXPECT_EQ(pm->Item(0).thumbnail_id, "0");
  EXPECT_FALSE(QImage(expected).isNull());
  EXPECT_EQ(pm->data(pm->index(0), PresetSceneManager::SourceRole).toUrl(), QUrl::fromLocalFile(expected));

  // An update rewrites the picture and keeps the preset's identity.
  const PresetSceneInfo before = pm->Item(0);
  ASSERT_TRUE(QFile::remove(expected));
  QSignalSpy toast(controller->camera(), &CameraCorv::showToast);
  UpdateScene(pm, 0);
  EXPECT_TRUE(QFile::exists(expected));
  EXPECT_EQ(pm->Item(0).name, before.name);
  EXPECT_EQ(pm->Item(0).create_time, before.create_time);
  EXPECT_TRUE(pm->Item(0).selected);
  ASSERT_EQ(toast.count(), 1);
  EXPECT_EQ(toast.at(0).at(0).toString(), "save_preset_%1name");
  ASSERT_EQ(Events("ReportUpdatePresetEvent").size(), 1u);
  UpdateScene(pm, 0, true);  // from the phone: no analytics
  EXPECT_EQ(Events("ReportUpdatePresetEvent").size(), 1u);

  // Deleting the selected preset removes its picture and sends no selection change.
  QSignalSpy cur(pm, &PresetSceneManager::curItemChanged);
  pm->del(0);
  EXPECT_FALSE(QFile::exists(expected));
  EXPECT_EQ(pm->curItem(), -1);
  EXPECT_EQ(cur.count(), 0);
  EXPECT_EQ(pm->presetSceneCount(), 0);
  previewer->setVideoSurface(nullptr);
}

TEST_F(PresetSceneTest, ARecalledPresetWithoutPictureGetsOneLater) {
  AddTestCamera();
  {
    auto controller = Start();
    AddScene(controller->presetSceneManager());
    AddScene(controller->presetSceneManager());
  }
  // Without a picture file the stored presets show the default thumbnail.
  auto controller = Start();
  PresetSceneManager* pm = controller->presetSceneManager();
  ASSERT_EQ(pm->Item(0).thumbnail, PresetSceneManager::kDefaultThumbnail);
  EXPECT_EQ(pm->data(pm->index(0), PresetSceneManager::SourceRole).toUrl(),
            QUrl(PresetSceneManager::kDefaultThumbnail));
  int pictures = 0;
  Rureva::ControllerServices::Get().generate_thumbnail = [&pictures](const QString& path) {
    QImage image(32, 18, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    ++pictures;
    return image.save(path, "JPEG") ? path : QString();
  };
  QTimer* timer = Timer(pm, "thumbnail_timer");
  ASSERT_NE(timer, nullptr);
  ASSERT_EQ(pm->curItem(), 1);
  pm->use(0);
  ASSERT_TRUE(timer->isActive());
  EXPECT_EQ(timer->interval(), 2500);
  EXPECT_EQ(pictures, 0);
  QSignalSpy changed(pm, &QAbstractItemModel::dataChanged);
  ASSERT_TRUE(FireNow(timer));
  const QString expected = PresetSceneManager::GetThumbnail(serial_, "0");
  EXPECT_EQ(pictures, 1);
  EXPECT_EQ(pm->Item(0).thumbnail, expected);
  ASSERT_EQ(changed.count(), 1);
  EXPECT_EQ(changed.at(0).at(0).toModelIndex().row(), 0);
  EXPECT_EQ(changed.at(0).at(2).value<QList<int>>(), QList<int>{PresetSceneManager::SourceRole});
  // The new picture reaches the file with the next store only.
  EXPECT_EQ(controller->camera()->GetPresetSceneInfos()[0].thumbnail, PresetSceneManager::kDefaultThumbnail);
  pm->setDefault(-1);
  EXPECT_EQ(controller->camera()->GetPresetSceneInfos()[0].thumbnail, expected);

  // A preset that has its picture starts no regeneration.
  pm->use(1);
  EXPECT_TRUE(timer->isActive());
  timer->stop();
  pm->use(0);
  EXPECT_FALSE(timer->isActive());
  pm->setCameraInvalid();
  EXPECT_FALSE(Timer(pm, "filter_timer")->isActive());
}

// ------------------------------------------------------------------ recall

TEST_F(PresetSceneTest, RecallAppliesEveryPartOfTheScene) {
  AddTestCamera(0x4C05);  // a QTR3 camera keeps its audio direction with a scene
  auto controller = Start();
  PresetSceneManager* pm = controller->presetSceneManager();
  CameraCorv* camera = controller->camera();
  std::vector<std::pair<VirtualCameraInfo, bool>> vc_calls;
  auto vc = std::make_shared<PresetVirtualCameraHooks>();
  vc->use_virtual_camera_info = [&](const VirtualCameraInfo& info, bool desk_view) {
    vc_calls.emplace_back(info, desk_view);
  };
  pm->setVirtualCameraController(vc);

  const int direction = camera->audioDirectionMode();
  const int filter = camera->filterMode();
  AddScene(pm);
  AddScene(pm);
  // The camera leaves the first scene in every part it stores.
  camera->setAudioDirectionMode(direction == 1 ? 2 : 1);
  ASSERT_NE(camera->audioDirectionMode(), direction);
  ASSERT_TRUE(camera->setFilterMode(filter == 3 ? 4 : 3, false));
  EXPECT_EQ(pm->curItem(), -1) << "a manual change drops the selection";

  events_.clear();
  cam_->ClearTranscript();
  QSignalSpy cancel(camera, &CameraCorv::presetSceneCancelSelected);
  pm->use(0, false);  // the camera switched presets itself: the gimbal stays
  EXPECT_EQ(pm->curItem(), 0);
  ASSERT_TRUE(WaitUntil([&] { return camera->DeviceRequestsPending() == 0; }));
  EXPECT_TRUE(Sets(cam_, sim::Unit::kXu1, 2).empty()) << "no video-mode move";
  EXPECT_EQ(camera->audioDirectionMode(), direction);
  ASSERT_EQ(vc_calls.size(), 1u);
  EXPECT_FALSE(vc_calls[0].second);
  ASSERT_EQ(Events("ReportPresetManagementEvent").size(), 1u);
  EXPECT_EQ(Events("ReportPresetManagementEvent")[0],
            (QVariantList{"switch", "01", 0, QString(), QString()}));
  // The filter follows 2.5 s later.
  QTimer* filter_timer = Timer(pm, "filter_timer");
  ASSERT_TRUE(filter_timer != nullptr && filter_timer->isActive());
  EXPECT_EQ(filter_timer->interval(), 2500);
  EXPECT_NE(camera->filterMode(), filter);
  ASSERT_TRUE(FireNow(filter_timer));
  // The filter goes out on the camera's device worker.
  ASSERT_TRUE(WaitUntil([&] { return camera->filterMode() == filter; }));
  EXPECT_EQ(pm->curItem(), 0) << "applying the scene keeps it selected";
  EXPECT_EQ(cancel.count(), 0);

  pm->use(1);
  EXPECT_TRUE(WaitUntil([&] { return !Sets(cam_, sim::Unit::kXu1, 2).empty(); }))
      << "the gimbal goes to the scene's position";
  EXPECT_TRUE(pm->isFilterEqual(0, 1));
  EXPECT_TRUE(pm->isFilterEqual(1, 0));
  EXPECT_FALSE(pm->isFilterEqual(0, 5));
  EXPECT_FALSE(pm->isFilterEqual(-1, 1));
  EXPECT_FALSE(pm->isFilterEqual(1, -1));
}

TEST_F(PresetSceneTest, ThePhonesPresetRequestRecallsTheSceneOnTheInterfaceThread) {
  AddTestCamera();
  QuietStatusReports();
  auto controller = Start();
  PresetSceneManager* pm = controller->presetSceneManager();
  CameraCorv* camera = controller->camera();
  AddScene(pm);
  AddScene(pm);
  ASSERT_TRUE(WaitUntil([&] { return camera->DeviceRequestsPending() == 0; }));
  pm->setCurItem(-1);
  cam_->ClearTranscript();
  std::thread server([&] { emit controller->toSetPresetPos(0); });
  server.join();
  EXPECT_EQ(pm->curItem(), -1) << "recalled on the server's thread";
  ASSERT_TRUE(WaitUntil([pm] { return pm->curItem() == 0; }));
  EXPECT_TRUE(WaitUntil([&] { return !Sets(cam_, sim::Unit::kXu1, 2).empty(); }))
      << "the gimbal goes to the scene's position";
}

TEST_F(PresetSceneTest, ChangesTheRecallItselfCausesKeepTheNewSelection) {
  AddTestCamera();
  QuietStatusReports();
  auto controller = Start();
  PresetSceneManager* pm = controller->presetSceneManager();
  CameraCorv* camera = controller->camera();
  AddScene(pm);
  AddScene(pm);
  const long far_zoom = static_cast<long>(pm->Item(0).ptz_info.zoom) + 50;
  emit camera->videoAuxdataChanged(kVideoModeNormal, Aux(true));
  pm->setCurItem(1);
  QTimer* zoom_timer = Timer(pm, "zoom_compare_timer");
  ASSERT_NE(zoom_timer, nullptr);
  zoom_timer->stop();
  // Midway through the recall the camera reports every kind of change.
  auto vc = std::make_shared<PresetVirtualCameraHooks>();
  vc->use_virtual_camera_info = [&](const VirtualCameraInfo&, bool) {
    emit camera->presetSceneCancelSelected();
    emit camera->appZoomChanged(far_zoom, kVideoModeNormal, false);
    emit camera->cameraZoomChanged(far_zoom, kVideoModeNormal, false, false, Aux(true));
    pm->onOverlayMutated();
  };
  pm->setVirtualCameraController(vc);
  pm->use(0);
  EXPECT_EQ(pm->curItem(), 0);
  EXPECT_FALSE(zoom_timer->isActive()) << "no zoom comparison for the recall's own move";
  // The same reports after the recall drop it.
  pm->setVirtualCameraController(nullptr);
  emit camera->presetSceneCancelSelected();
  EXPECT_EQ(pm->curItem(), -1);
}

// A QTR3 camera keeps its audio direction mode with a scene, the others
// (but the first generation) their audio capture mode, as added and as
// updated.
void CheckAudioModeRecall(CameraController* controller, bool direction) {
  PresetSceneManager* pm = controller->presetSceneManager();
  CameraCorv* camera = controller->camera();
  auto mode = [&] { return direction ? camera->audioDirectionMode() : camera->audioCaptureMode(); };
  auto set_mode = [&](int m) { direction ? camera->setAudioDirectionMode(m) : camera->setAudioCaptureMode(m); };
  const int stored = mode();
  AddScene(pm);
  set_mode(stored == 1 ? 2 : 1);
  ASSERT_NE(mode(), stored);
  EXPECT_EQ(pm->curItem(), -1);
  pm->use(0);
  EXPECT_EQ(mode(), stored);
  EXPECT_EQ(pm->curItem(), 0);
  // An update keeps the mode the camera has at that time.
  const int updated = stored == 1 ? 2 : 1;
  set_mode(updated);
  ASSERT_EQ(mode(), updated);
  pm->update(0, false);
  ASSERT_TRUE(WaitUntil([&] { return camera->DeviceRequestsPending() == 0 && pm->cameraRequestsPending() == 0; }));
  set_mode(stored);
  pm->use(0);
  EXPECT_EQ(mode(), updated);
}

TEST_F(PresetSceneTest, AudioDirectionOfARecalledSceneOnQtr3) {
  AddTestCamera(0x4C05);
  auto controller = Start();
  CheckAudioModeRecall(controller.get(), true);
}

TEST_F(PresetSceneTest, AudioCaptureModeOfARecalledSceneOnQtr2) {
  AddTestCamera(0x4C04);
  auto controller = Start();
  CheckAudioModeRecall(controller.get(), false);
}

// Two scenes added at once, the second before the camera has answered for
// the first, take two slots: both are listed.
TEST_F(PresetSceneTest, TwoScenesAddedAtOnceTakeTwoSlots) {
  AddTestCamera();
  auto controller = Start();
  PresetSceneManager* pm = controller->presetSceneManager();
  pm->add();
  ASSERT_GT(pm->cameraRequestsPending(), 0) << "the first scene was listed before the camera answered";
  pm->add();
  ASSERT_TRUE(WaitUntil([pm] { return pm->cameraRequestsPending() == 0; }));
  ASSERT_EQ(pm->presetSceneCount(), 2);
  EXPECT_EQ(pm->Item(0).id, 0);
  EXPECT_EQ(pm->Item(1).id, 1);
}

// An update whose camera is replaced before the camera has answered changes
// nothing: the scene of the camera now bound keeps what it had.
TEST_F(PresetSceneTest, AnUpdateOverTakenByACameraChangeChangesNothing) {
  AddTestCamera();
  auto controller = Start();
  PresetSceneManager* pm = controller->presetSceneManager();
  AddScene(pm);
  ASSERT_EQ(pm->presetSceneCount(), 1);
  auto other = std::make_shared<CameraCorv>(simtest::ListedInfoOf(cam_));
  other->Init();
  ASSERT_TRUE(other->InitSucceed());
  QSignalSpy toasts(other.get(), &CameraCorv::showToast);
  events_.clear();
  pm->update(0, false);
  ASSERT_GT(pm->cameraRequestsPending(), 0) << "the update ended before the camera answered";
  pm->setCamera(other);
  ASSERT_EQ(pm->presetSceneCount(), 1) << "the same camera's scenes were not listed again";
  ASSERT_TRUE(WaitUntil([pm] { return pm->cameraRequestsPending() == 0; }));
  QCoreApplication::processEvents();
  EXPECT_EQ(toasts.count(), 0);
  EXPECT_TRUE(Events("ReportUpdatePresetEvent").empty());
}

// A scene saved without an audio capture mode (-1, as on a camera that had
// none) leaves the camera's mode as it is when it is recalled.
TEST_F(PresetSceneTest, ASceneWithoutAnAudioModeLeavesTheCamerasMode) {
  AddTestCamera(0x4C04);
  WriteSceneFile({0});
  auto controller = Start();
  PresetSceneManager* pm = controller->presetSceneManager();
  CameraCorv* camera = controller->camera();
  camera->setAudioCaptureMode(2);
  ASSERT_TRUE(WaitUntil([&] { return camera->DeviceRequestsPending() == 0; }));
  ASSERT_EQ(camera->audioCaptureMode(), 2);
  ASSERT_EQ(pm->presetSceneCount(), 1);
  pm->use(0);
  ASSERT_TRUE(WaitUntil([&] { return camera->DeviceRequestsPending() == 0 && pm->cameraRequestsPending() == 0; }));
  QCoreApplication::processEvents();
  EXPECT_EQ(pm->curItem(), 0);
  EXPECT_EQ(camera->audioCaptureMode(), 2);
}

// A scene picked right after a manual HDR switch, before the camera has
// answered the switch, stays selected: the switch left the old scene as it
// was made, and its answer drops nothing.
TEST_F(PresetSceneTest, ASceneRecalledRightAfterAnHdrSwitchStaysSelected) {
  AddTestCamera();
  auto controller = Start();
  PresetSceneManager* pm = controller->presetSceneManager();
  CameraCorv* camera = controller->camera();
  AddScene(pm);
  AddScene(pm);
  ASSERT_EQ(pm->curItem(), 1);
  const bool hdr = camera->hdrChecked();
  camera->setHdrChecked(!hdr);
  EXPECT_EQ(pm->curItem(), -1);
  pm->use(0, false);
  EXPECT_EQ(pm->curItem(), 0);
  ASSERT_TRUE(WaitUntil([&] { return camera->DeviceRequestsPending() == 0 && pm->cameraRequestsPending() == 0; }));
  QCoreApplication::processEvents();
  EXPECT_EQ(camera->hdrChecked(), !hdr);
  EXPECT_EQ(pm->curItem(), 0) << "the switch's answer dropped the scene picked after it";
  // The same when the scene picked is the one the switch left.
  camera->setHdrChecked(hdr);
  pm->use(0, false);
  EXPECT_EQ(pm->curItem(), 0);
  ASSERT_TRUE(WaitUntil([&] { return camera->DeviceRequestsPending() == 0 && pm->cameraRequestsPending() == 0; }));
  QCoreApplication::processEvents();
  EXPECT_EQ(pm->curItem(), 0);
}

TEST_F(PresetSceneTest, PrivacyModeAsksTheUserFirst) {
  AddTestCamera();
  auto controller = Start();
  PresetSceneManager* pm = controller->presetSceneManager();
  CameraCorv* camera = controller->camera();
  AddScene(pm);
  const qint64 first_time = pm->Item(0).create_time;
  ASSERT_TRUE(WaitUntil([&] { return QDateTime::currentMSecsSinceEpoch() > first_time; }));
  AddScene(pm);
  AddScene(pm);
  pm->setCurItem(-1);
  camera->setPrivacyModeChecked(true);
  ASSERT_TRUE(camera->privacyModeChecked());
  // The switch itself has reached the camera before the count starts.
  ASSERT_TRUE(WaitUntil([&] { return camera->DeviceRequestsPending() == 0; }));
  QCoreApplication::processEvents();
  QSignalSpy popup(camera, &CameraCorv::popupPrivacyConfirmation);
  cam_->ClearTranscript();
  pm->use(2);
  pm->hotkeyUsePTZ(0);  // the oldest preset
  pm->hotkeyUsePTZ(5);  // none there: only logged
  ASSERT_EQ(popup.count(), 2);
  EXPECT_EQ(popup.at(0).at(0).toInt(), 2);
  EXPECT_EQ(popup.at(1).at(0).toInt(), 0);
  EXPECT_EQ(pm->curItem(), -1);
  EXPECT_EQ(SetCount(cam_), 0) << "nothing applied";
  // Without a default preset the selected one stands in for it, and asks too.
  pm->setCurItem(1);
  pm->UserDefaultPresetScene();
  ASSERT_EQ(popup.count(), 3);
  EXPECT_EQ(popup.at(2).at(0).toInt(), 1);

  camera->setPrivacyModeChecked(false);
  pm->hotkeyUsePTZ(0);
  EXPECT_EQ(pm->curItem(), 0);
  pm->hotkeyUsePTZ(9);
  EXPECT_EQ(pm->curItem(), 0);
}

TEST_F(PresetSceneTest, DefaultPresetEventsAndRenameThroughTheFirmware) {
  AddTestCamera(0x4C04, kQtr2NewFirmware);
  auto controller = Start();
  PresetSceneManager* pm = controller->presetSceneManager();
  ASSERT_TRUE(controller->camera()->SupportFirmwarePreset());
  pm->setDefault(-1);  // no default yet: stored, but no event
  EXPECT_TRUE(Events("ReportPresetManagementEvent").empty());
  AddScene(pm);
  AddScene(pm);
  events_.clear();
  pm->setDefault(1);
  pm->setDefault(-1);
  pm->setDefault(0);
  const auto events = Events("ReportPresetManagementEvent");
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0], (QVariantList{"set_default", "02", 1, QString(), QString()}));
  EXPECT_EQ(events[1], (QVariantList{"cancel_default", "02", 1, QString(), QString()}));
  EXPECT_EQ(events[2], (QVariantList{"set_default", "01", 0, QString(), QString()}));
  EXPECT_TRUE(controller->camera()->GetPresetSceneInfos()[0].is_default);
  // A default in the first row is the one the cancel names.
  pm->setDefault(-1);
  EXPECT_EQ(Events("ReportPresetManagementEvent").back(),
            (QVariantList{"cancel_default", "01", 0, QString(), QString()}));

  // The camera refuses the new name: it stays as it was.
  QSignalSpy renamed(pm, &PresetSceneManager::presetPosRenamed);
  sim::Fault refuse;
  refuse.unit = static_cast<int>(sim::Unit::kXu3);
  refuse.selector = 28;
  refuse.request = sim::kSetCur;
  cam_->InjectFault(refuse);
  auto answered = [pm] { return WaitUntil([pm] { return pm->cameraRequestsPending() == 0; }); };
  pm->rename(0, "Window");
  ASSERT_TRUE(answered());
  EXPECT_EQ(pm->Item(0).name, "01");
  EXPECT_EQ(renamed.count(), 0);
  cam_->ClearTranscript();
  pm->rename(0, "Window");
  EXPECT_EQ(pm->Item(0).name, "01") << "renamed before the camera took the name";
  ASSERT_TRUE(answered());
  EXPECT_EQ(pm->Item(0).name, "Window");
  EXPECT_EQ(renamed.count(), 1);
  const auto synced = Sets(cam_, sim::Unit::kXu3, 28);
  ASSERT_EQ(synced.size(), 1u);
  EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(synced[0].data()) + 2, 6), "Window");
  EXPECT_EQ(Events("ReportPresetManagementEvent").back(), (QVariantList{"rename", "01", 0, "01", "Window"}));
}

// ------------------------------------------------------------------ default preset

TEST_F(PresetSceneTest, DefaultPresetIsAppliedOnRequestAndAgainAfterTheCameraSlept) {
  AddTestCamera(0x4C04, kQtr2NewFirmware);
  QuietStatusReports();
  auto controller = Start();
  PresetSceneManager* pm = controller->presetSceneManager();
  CameraCorv* camera = controller->camera();
  int64_t now = 5000;
  pm->SetMonotonicClock([&now] { return now; });
  AddScene(pm);
  AddScene(pm);
  pm->setDefault(0);
  ASSERT_EQ(pm->curItem(), 1);
  // Each report's device-status question is answered before the next step.
  auto report = [&](bool bit15) {
    emit camera->videoAuxdataChanged(kVideoModeNormal, Aux(bit15));
    ASSERT_TRUE(WaitUntil([pm] { return pm->cameraRequestsPending() == 0; }));
  };

  report(false);
  EXPECT_EQ(pm->curItem(), 1) << "the camera did not ask";
  report(true);
  EXPECT_EQ(pm->curItem(), 0) << "the default preset is applied";
  pm->use(1);
  report(true);
  EXPECT_EQ(pm->curItem(), 1) << "once per binding";

  // Without a stream for less than 10 s: still applied.
  SetStreamOpen(cam_, false);
  report(false);
  now += 9999;
  report(false);
  SetStreamOpen(cam_, true);
  report(false);
  report(true);
  EXPECT_EQ(pm->curItem(), 1);

  // 10 s without a stream put the camera to sleep; when it streams again the
  // default preset is armed, and the next request applies it.
  SetStreamOpen(cam_, false);
  report(false);
  now += 10000;
  report(false);
  report(false);
  SetStreamOpen(cam_, true);
  report(false);
  EXPECT_EQ(pm->curItem(), 1);
  report(true);
  EXPECT_EQ(pm->curItem(), 0);

  // An unreadable device status leaves the sleep state alone.
  pm->use(1);
  SetStreamOpen(cam_, false);
  report(false);
  now += 20000;
  sim::Fault unreadable;
  unreadable.unit = static_cast<int>(sim::Unit::kXu1);
  unreadable.selector = 11;
  unreadable.request = sim::kGetCur;
  unreadable.count = -1;
  cam_->InjectFault(unreadable);
  report(false);
  cam_->ClearFaults();
  SetStreamOpen(cam_, true);
  report(false);
  report(true);
  EXPECT_EQ(pm->curItem(), 1) << "the camera never counted as asleep";

  // A new binding arms the default preset again; with no default the
  // selected preset stands in and nothing changes.
  pm->setCamera(controller->currentCamera());
  pm->setDefault(-1);
  cam_->ClearTranscript();
  report(true);
  EXPECT_EQ(pm->curItem(), 1);
  EXPECT_TRUE(Sets(cam_, sim::Unit::kXu1, 2).empty());
}

TEST_F(PresetSceneTest, AStreamThatStopsAtTheClocksZeroStillCountsTowardsSleep) {
  AddTestCamera(0x4C04, kQtr2NewFirmware);
  QuietStatusReports();
  auto controller = Start();
  PresetSceneManager* pm = controller->presetSceneManager();
  CameraCorv* camera = controller->camera();
  int64_t now = 0;
  pm->SetMonotonicClock([&now] { return now; });
  AddScene(pm);
  AddScene(pm);
  pm->setDefault(0);
  auto report = [&](bool bit15) {
    emit camera->videoAuxdataChanged(kVideoModeNormal, Aux(bit15));
    ASSERT_TRUE(WaitUntil([pm] { return pm->cameraRequestsPending() == 0; }));
  };
  report(true);
  ASSERT_EQ(pm->curItem(), 0);
  pm->use(1);
  SetStreamOpen(cam_, false);
  report(false);  // the stopwatch starts at 0 ms
  now = 10000;
  report(false);
  SetStreamOpen(cam_, true);
  report(false);
  report(true);
  EXPECT_EQ(pm->curItem(), 0) << "asleep after 10 s, the default preset is applied again";
}

// Audio streaming keeps a QTR3 camera awake with its video stream closed; a
// QTR2 camera's audio does not count, so it falls asleep and gets the default
// preset again when it wakes.
TEST_F(PresetSceneTest, OnlyAQtr3CamerasAudioStreamKeepsItAwake) {
  const struct {
    const char* name;
    uint16_t pid;
    int after_wake;
  } cases[] = {{"QTR3", 0x4C05, 1}, {"QTR2", 0x4C04, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto sim = AddTestCamera(c.pid, kQtr2NewFirmware);
    QuietStatusReports();
    auto controller = Start();
    PresetSceneManager* pm = controller->presetSceneManager();
    CameraCorv* camera = controller->camera();
    ASSERT_TRUE(camera->SupportFirmwarePreset());
    int64_t now = 0;
    pm->SetMonotonicClock([&now] { return now; });
    AddScene(pm);
    AddScene(pm);
    pm->setDefault(0);
    auto report = [&](bool bit15, bool audio) {
      emit camera->videoAuxdataChanged(kVideoModeNormal, Aux(bit15, false, audio));
      ASSERT_TRUE(WaitUntil([pm] { return pm->cameraRequestsPending() == 0; }));
    };
    report(true, false);
    ASSERT_EQ(pm->curItem(), 0);
    pm->use(1);
    SetStreamOpen(cam_, false);
    report(false, true);
    now = 60000;
    report(false, true);
    SetStreamOpen(cam_, true);
    report(false, true);
    report(true, true);
    EXPECT_EQ(pm->curItem(), c.after_wake);
    controller.reset();
    bus_->Detach(sim);
  }
}

TEST_F(PresetSceneTest, WithoutFirmwarePresetsTheDefaultPresetIsNeverAppliedByTheCamera) {
  AddTestCamera(0x4C04);  // older firmware: no presets in the camera
  QuietStatusReports();
  auto controller = Start();
  PresetSceneManager* pm = controller->presetSceneManager();
  ASSERT_FALSE(controller->camera()->SupportFirmwarePreset());
  AddScene(pm);
  AddScene(pm);
  pm->setDefault(0);
  cam_->ClearTranscript();
  emit controller->camera()->videoAuxdataChanged(kVideoModeNormal, Aux(true));
  EXPECT_EQ(pm->curItem(), 1);
  for (const auto& t : cam_->Transcript()) {
    EXPECT_FALSE(t.unit == sim::Unit::kXu1 && t.selector == 11) << "no device-status read";
  }
  // The interface may still apply it.
  pm->UserDefaultPresetScene();
  EXPECT_EQ(pm->curItem(), 0);
}

// ------------------------------------------------------------------ follow-ups that drop the selection

TEST_F(PresetSceneTest, AnotherVideoModeDropsTheSelection) {
  AddTestCamera();
  WriteSceneFile({0, 6, 8});
  QuietStatusReports();
  auto controller = Start();
  PresetSceneManager* pm = controller->presetSceneManager();
  CameraCorv* camera = controller->camera();
  ASSERT_EQ(pm->presetSceneCount(), 3);
  ASSERT_EQ(pm->Item(2).ptz_info.video_mode, 8);
  struct Case {
    int preset;
    VideoMode reported;
    bool bit13;
    bool keeps;
  };
  const Case cases[] = {
      {0, kVideoModeNormal, false, true},
      {0, kVideoModeTracking, false, false},
      {0, kVideoModeTracking, true, true},  // a resolution change, not a mode change
      {1, kVideoModeDeskView, false, true},
      {1, kVideoModeNormal, false, false},
      {2, kVideoModeNormal, false, true},  // a smart-whiteboard scene is kept as normal mode
      {2, kVideoModeSmartWhiteboard, false, false},
  };
  for (const Case& c : cases) {
    pm->setCurItem(c.preset);
    emit camera->videoAuxdataChanged(c.reported, Aux(false, c.bit13));
    EXPECT_EQ(pm->curItem(), c.keeps ? c.preset : -1) << c.preset << " reported " << c.reported;
  }
}

TEST_F(PresetSceneTest, VirtualCameraPartFollowsTheScenesVideoMode) {
  AddTestCamera();
  WriteSceneFile({0, 6});
  QuietStatusReports();
  auto controller = Start();
  PresetSceneManager* pm = controller->presetSceneManager();
  std::vector<bool> desk_view;
  auto vc = std::make_shared<PresetVirtualCameraHooks>();
  vc->use_virtual_camera_info = [&](const VirtualCameraInfo&, bool desk) { desk_view.push_back(desk); };
  pm->use(0, false);
  pm->setVirtualCameraController(vc);
  pm->use(1, false);
  pm->use(0, false);
  EXPECT_EQ(desk_view, (std::vector<bool>{true, false}));
  pm->setVirtualCameraController(std::make_shared<PresetVirtualCameraHooks>());  // nothing installed
  pm->use(1, false);
  EXPECT_EQ(pm->curItem(), 1);
}

TEST_F(PresetSceneTest, ZoomChangesAwayFromTheSceneDropTheSelection) {
  AddTestCamera();
  QuietStatusReports();
  auto controller = Start();
  PresetSceneManager* pm = controller->presetSceneManager();
  CameraCorv* camera = controller->camera();
  AddScene(pm);
  const long preset_zoom = static_cast<long>(pm->Item(0).ptz_info.zoom);
  QTimer* timer = Timer(pm, "zoom_compare_timer");
  ASSERT_NE(timer, nullptr);

  struct Case {
    VideoMode mode;
    long delta;
    bool ai_zoom;
    bool auto_framing;
    bool bit13;
    bool last_bit15;
    bool keeps;
  };
  const Case cases[] = {
      {kVideoModeNormal, 4, false, false, false, true, false},
      {kVideoModeNormal, -4, false, false, false, true, false},
      {kVideoModeNormal, 3, false, false, false, true, true},
      {kVideoModeWhiteboard, 50, false, false, false, true, true},
      {kVideoModeTracking, 50, true, false, false, true, true},
      {kVideoModeTracking, 50, false, false, false, true, false},
      {kVideoModeAutoFraming, 50, true, true, false, true, true},
      {kVideoModeAutoFraming, 50, false, true, false, true, false},
      {kVideoModeNormal, 50, false, false, true, true, true},
      {kVideoModeNormal, 50, false, false, false, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "mode " << c.mode << " delta " << c.delta << " ai " << c.ai_zoom << " bit13 "
                                    << c.bit13 << " last bit15 " << c.last_bit15);
    pm->setCurItem(0);
    emit camera->videoAuxdataChanged(kVideoModeNormal, Aux(c.last_bit15));
    // The camera's report of the same change, as the case has it, replaces
    // the comparison the zoom slot started.
    if (!c.bit13) camera->onZoomChangedFromCamera(preset_zoom + c.delta);
    emit camera->cameraZoomChanged(preset_zoom + c.delta, c.mode, c.ai_zoom, c.auto_framing, Aux(true, c.bit13));
    if (c.bit13 || !c.last_bit15) {
      EXPECT_FALSE(timer->isActive());
    } else {
      ASSERT_TRUE(timer->isActive());
      EXPECT_EQ(timer->interval(), 1000);
      EXPECT_EQ(pm->curItem(), 0) << "nothing before the zoom settled";
      ASSERT_TRUE(FireNow(timer));
    }
    EXPECT_EQ(pm->curItem(), c.keeps ? 0 : -1);
    camera->onZoomChangedFromCamera(preset_zoom);
    timer->stop();
  }

  // The zoom that counts is the camera's when the timer fires.
  pm->setCurItem(0);
  emit camera->videoAuxdataChanged(kVideoModeNormal, Aux(true));
  camera->onZoomChangedFromCamera(preset_zoom + 40);
  ASSERT_TRUE(timer->isActive());
  camera->onZoomChangedFromCamera(preset_zoom + 2);
  ASSERT_TRUE(FireNow(timer));
  EXPECT_EQ(pm->curItem(), 0);
}

TEST_F(PresetSceneTest, ApplicationZoomAwayFromTheSceneDropsTheSelection) {
  AddTestCamera();
  QuietStatusReports();
  auto controller = Start();
  PresetSceneManager* pm = controller->presetSceneManager();
  CameraCorv* camera = controller->camera();
  AddScene(pm);
  const long preset_zoom = static_cast<long>(pm->Item(0).ptz_info.zoom);
  struct Case {
    long zoom;
    VideoMode mode;
    bool ai_zoom;
    bool keeps;
  };
  const Case cases[] = {
      {preset_zoom, kVideoModeNormal, false, true},
      {preset_zoom + 10, kVideoModeNormal, false, false},
      {preset_zoom + 10, kVideoModeTracking, false, true},
      {preset_zoom + 10, kVideoModeWhiteboard, false, true},
      {preset_zoom + 10, kVideoModeAutoFraming, true, true},
      {preset_zoom + 10, kVideoModeAutoFraming, false, false},
  };
  for (const Case& c : cases) {
    pm->setCurItem(0);
    emit camera->appZoomChanged(c.zoom, c.mode, c.ai_zoom);
    EXPECT_EQ(pm->curItem(), c.keeps ? 0 : -1) << c.zoom << " mode " << c.mode;
  }
}

// ------------------------------------------------------------------ overlay snapshots

TEST_F(PresetSceneTest, OverlaySnapshotsAreSavedWithPresetsAndRecalled) {
  AddTestCamera();
  auto controller = Start();
  PresetSceneManager* pm = controller->presetSceneManager();
  FakeOverlayEditor editor;
  pm->setOverlayController(editor.Hooks());
  ASSERT_EQ(editor.attached, std::vector<PresetSceneManager*>{pm});

  AddScene(pm);  // 0: two items under 16:9
  EXPECT_EQ(pm->Item(0).overlay_aspect_key, "16:9");
  EXPECT_EQ(FakeOverlayEditor::ItemsIn(OverlayFile(0)), (QList<int>{1, 2}));
  editor.items = {3};
  editor.aspect = "4:3";
  AddScene(pm);  // 1: one item under 4:3
  EXPECT_EQ(pm->Item(1).overlay_aspect_key, "4:3");
  editor.enabled = false;
  AddScene(pm);  // 2: overlays off: no snapshot
  EXPECT_TRUE(pm->Item(2).overlay_aspect_key.isEmpty());
  EXPECT_FALSE(QFile::exists(OverlayFile(2)));
  editor.enabled = true;
  editor.save_fails = true;
  UpdateScene(pm, 1);  // the editor cannot write: the preset loses its snapshot key
  EXPECT_TRUE(pm->Item(1).overlay_aspect_key.isEmpty());
  editor.save_fails = false;
  UpdateScene(pm, 1);
  EXPECT_EQ(pm->Item(1).overlay_aspect_key, "4:3");
  editor.items.clear();
  UpdateScene(pm, 1);  // no items: the old snapshot goes
  EXPECT_TRUE(pm->Item(1).overlay_aspect_key.isEmpty());
  EXPECT_FALSE(QFile::exists(OverlayFile(1)));
  editor.items = {3};
  UpdateScene(pm, 1);
  ASSERT_TRUE(QFile::exists(OverlayFile(1)));

  // Recall under the same aspect ratio applies the snapshot.
  editor.aspect = "16:9";
  editor.items = {9};
  pm->use(0);
  EXPECT_EQ(editor.applied, QStringList{OverlayFile(0)});
  EXPECT_EQ(editor.items, (QList<int>{1, 2}));
  // Another aspect ratio: skipped and kept.
  const int hides = editor.hides;
  pm->use(1);
  EXPECT_EQ(editor.applied.size(), 1);
  EXPECT_EQ(editor.hides, hides);
  EXPECT_EQ(pm->Item(1).overlay_aspect_key, "4:3");
  // No snapshot: every overlay is hidden.
  pm->use(2);
  EXPECT_EQ(editor.hides, hides + 1);
  // A snapshot file that went missing: its key is cleared and stored.
  ASSERT_TRUE(QFile::remove(OverlayFile(0)));
  pm->use(0);
  EXPECT_EQ(editor.hides, hides + 2);
  EXPECT_TRUE(pm->Item(0).overlay_aspect_key.isEmpty());
  EXPECT_TRUE(controller->camera()->GetPresetSceneInfos()[0].overlay_aspect_key.isEmpty());
  EXPECT_EQ(editor.applied.size(), 1);

  // Deleting a preset deletes its snapshot.
  pm->del(1);
  EXPECT_FALSE(QFile::exists(OverlayFile(1)));
}

TEST_F(PresetSceneTest, ADeletedOverlayItemLeavesThePresetSnapshots) {
  AddTestCamera();
  auto controller = Start();
  PresetSceneManager* pm = controller->presetSceneManager();
  FakeOverlayEditor editor;
  pm->setOverlayController(editor.Hooks());
  editor.items = {1, 2, 5};
  AddScene(pm);  // 0
  editor.items = {2};
  AddScene(pm);  // 1
  editor.aspect = "9:16";
  AddScene(pm);  // 2: saved under another aspect ratio
  editor.aspect = "16:9";

  {
    const crv::testing::LogCapture log;
    pm->onOverlayItemRemoved(2);
    EXPECT_FALSE(log.Contains("rewrite overlay snapshot failed")) << "the snapshot was rewritten";
  }
  EXPECT_EQ(FakeOverlayEditor::ItemsIn(OverlayFile(0)), (QList<int>{1, 5}));
  EXPECT_FALSE(QFile::exists(OverlayFile(1)));
  EXPECT_TRUE(pm->Item(1).overlay_aspect_key.isEmpty());
  EXPECT_TRUE(controller->camera()->GetPresetSceneInfos()[1].overlay_aspect_key.isEmpty());
  EXPECT_EQ(FakeOverlayEditor::ItemsIn(OverlayFile(2)), (QList<int>{2}));
  EXPECT_EQ(pm->Item(2).overlay_aspect_key, "9:16");
  pm->onOverlayItemRemoved(7);  // in no snapshot
  EXPECT_EQ(FakeOverlayEditor::ItemsIn(OverlayFile(0)), (QList<int>{1, 5}));

  // Recalling the preset that lost its last item hides the overlays.
  const int hides = editor.hides;
  pm->use(1);
  EXPECT_EQ(editor.hides, hides + 1);

  // An edit of the overlay scene leaves the selected preset.
  pm->onOverlayMutated();
  EXPECT_EQ(pm->curItem(), -1);
}

// A scene whose camera parts come back after the manager has left its
// camera is not listed: not on the camera left, not on the next one.
TEST_F(PresetSceneTest, AnAddAnsweredAfterTheCameraLeftListsNothing) {
  AddTestCamera();
  auto controller = Start();
  PresetSceneManager* pm = controller->presetSceneManager();
  pm->add();
  pm->setCamera(nullptr);
  ASSERT_TRUE(WaitUntil([pm] { return pm->cameraRequestsPending() == 0; }));
  ASSERT_TRUE(WaitUntil([&] { return controller->camera()->DeviceRequestsPending() == 0; }));
  QCoreApplication::processEvents();
  EXPECT_EQ(pm->rowCount(), 0);
  pm->setCamera(controller->currentCamera());
  EXPECT_EQ(pm->presetSceneCount(), 0);
  EXPECT_EQ(pm->rowCount(), 0);
}

// The camera is unplugged and gone between its answer to a new scene and
// the delivery of that answer: neither the manager nor the answer has a
// camera left, and nothing is listed.
TEST_F(PresetSceneTest, AnAddAnsweredAfterItsCameraIsGoneListsNothing) {
  AddTestCamera();
  auto camera = OpenOnlyListedCamera();
  ASSERT_NE(camera, nullptr);
  ASSERT_TRUE(WaitUntil([&] { return camera->DeviceRequestsPending() == 0; }));
  Rureva::PtzController ptz;
  ptz.setCamera(camera);
  PresetSceneManager pm;
  pm.setPtzController(&ptz);
  pm.setCamera(camera);
  pm.add();
  // The camera's worker answers; the answer waits in this thread's queue.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (camera->DeviceRequestsPending() != 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_EQ(camera->DeviceRequestsPending(), 0);
  ASSERT_EQ(pm.cameraRequestsPending(), 1);
  std::weak_ptr<CameraCorv> gone = camera;
  ptz.setCamera(nullptr);
  camera.reset();
  ASSERT_TRUE(gone.expired());
  EXPECT_TRUE(WaitUntil([&] { return pm.cameraRequestsPending() == 0; }));
  EXPECT_EQ(pm.rowCount(), 0);
  EXPECT_EQ(pm.presetSceneCount(), 0);
}

TEST_F(PresetSceneTest, WithoutACameraNothingHappens) {
  AddTestCamera();
  auto controller = Start();
  PresetSceneManager* pm = controller->presetSceneManager();
  AddScene(pm);
  QSignalSpy count(pm, &PresetSceneManager::presetSceneCountChanged);
  pm->setCamera(nullptr);
  EXPECT_EQ(pm->rowCount(), 0);
  EXPECT_EQ(pm->presetSceneCount(), 0);
  EXPECT_EQ(count.count(), 1);
  AddScene(pm);
  pm->use(0);
  pm->setDefault(0);
  pm->hotkeyUsePTZ(0);
  EXPECT_EQ(pm->rowCount(), 0);
  EXPECT_TRUE(pm->SaveOverlaySnapshot(0).isEmpty());
  EXPECT_TRUE(pm->GetUsePTZId().isEmpty());
  // Back on the camera, its list is there again.
  pm->setCamera(controller->currentCamera());
  EXPECT_EQ(pm->presetSceneCount(), 1);
}

}  // namespace

namespace {

TEST_F(PresetSceneTest, AVirtualCameraInstallChangeReloadsBackgroundsAndRecallsTheSelectedScene) {
  AddTestCamera();
  int reloads = 0;
  Rureva::ControllerServices::Get().reload_background_templates = [&reloads] {
    ++reloads;
    return true;
  };
  auto controller = Start();
  PresetSceneManager* pm = controller->presetSceneManager();
  AddScene(pm);
  controller->ptzController()->setZoom(2.0);
  ASSERT_TRUE(WaitUntil([&] { return controller->ptzController()->zoom() > 1.99; }));
  AddScene(pm);
  pm->use(0);
  ASSERT_EQ(pm->curItem(), 0);
  ASSERT_TRUE(WaitUntil([&] { return controller->camera()->DeviceRequestsPending() == 0; }));

  // The selection is dropped and the same scene recalled with its position.
  cam_->ClearTranscript();
  QSignalSpy cur(pm, &PresetSceneManager::curItemChanged);
  controller->onVirtualCameraInstallStatus();
  EXPECT_EQ(reloads, 1);
  ASSERT_EQ(cur.count(), 2);
  EXPECT_EQ(cur.at(0).at(0).toInt(), -1);
  EXPECT_EQ(cur.at(1).at(0).toInt(), 0);
  EXPECT_EQ(pm->curItem(), 0);
  ASSERT_TRUE(WaitUntil([&] { return controller->camera()->DeviceRequestsPending() == 0; }));
  EXPECT_FALSE(Sets(cam_, sim::Unit::kXu1, 2).empty()) << "the scene's position went out again";

  // Without an active camera only the backgrounds are reloaded.
  controller->setCamera(nullptr);
  cur.clear();
  controller->onVirtualCameraInstallStatus();
  EXPECT_EQ(reloads, 2);
  EXPECT_EQ(cur.count(), 0);
}

}  // namespace

namespace {

struct OpenPresetProxy : Rureva::PresetSceneProxyModel {
  using Rureva::PresetSceneProxyModel::lessThan;
};

TEST_F(PresetSceneTest, SelectionNamesAndRowsAtTheEdges) {
  AddTestCamera();
  auto controller = Start();
  PresetSceneManager* pm = controller->presetSceneManager();
  auto settled = [&] { return WaitUntil([&] { return controller->camera()->DeviceRequestsPending() == 0; }); };
  cam_->ClearTranscript();
  QSignalSpy cur(pm, &PresetSceneManager::curItemChanged);
  // An empty list: no selection to drop, but a selection is still announced.
  pm->setCurItem(-1);
  EXPECT_EQ(cur.count(), 0);
  pm->setCurItem(0);
  ASSERT_EQ(cur.count(), 1);
  EXPECT_EQ(cur.at(0).at(0).toInt(), 0);
  ASSERT_TRUE(settled());
  EXPECT_TRUE(Sets(cam_, sim::Unit::kXu3, 27).empty());

  AddScene(pm);
  const qint64 first_time = pm->Item(0).create_time;
  ASSERT_TRUE(WaitUntil([&] { return QDateTime::currentMSecsSinceEpoch() > first_time; }));
  AddScene(pm);
  ASSERT_EQ(pm->curItem(), 1);
  ASSERT_TRUE(settled());
  cam_->ClearTranscript();
  cur.clear();
  QSignalSpy data(pm, &QAbstractItemModel::dataChanged);
  pm->setCurItem(0);
  ASSERT_EQ(cur.count(), 1);
  EXPECT_EQ(cur.at(0).at(0).toInt(), 0);
  // Every row's selection changes, and the newly selected row's picture.
  int selection_rows = 0;
  bool picture_of_row0 = false;
  for (const auto& args : data) {
    const auto roles = args.at(2).value<QList<int>>();
    const int row = args.at(0).value<QModelIndex>().row();
    if (roles == QList<int>{PresetSceneManager::SelectedRole}) ++selection_rows;
    if (roles == QList<int>{PresetSceneManager::SourceRole}) picture_of_row0 = row == 0;
  }
  EXPECT_EQ(selection_rows, 2);
  EXPECT_TRUE(picture_of_row0);
  ASSERT_TRUE(settled());
  EXPECT_TRUE(Sets(cam_, sim::Unit::kXu3, 27).empty()) << "only dropping the selection tells the camera";
  // Dropping the selection changes the rows' selection, no row's picture.
  data.clear();
  pm->setCurItem(-1);
  ASSERT_EQ(pm->curItem(), -1);
  for (const auto& args : data) {
    EXPECT_NE(args.at(2).value<QList<int>>(), QList<int>{PresetSceneManager::SourceRole})
        << "row " << args.at(0).value<QModelIndex>().row();
  }
  ASSERT_TRUE(settled());

  // A name is taken only by another preset.
  EXPECT_FALSE(pm->nameExist(0, "01"));
  EXPECT_TRUE(pm->nameExist(1, "01"));
  EXPECT_FALSE(pm->nameExist(1, "1"));

  // A row past the list, even in an index of another model, reads -1.
  QStandardItemModel other(3, 1);
  EXPECT_EQ(pm->data(other.index(2, 0), PresetSceneManager::IdRole).toInt(), -1);

  // The proxy's order compares creation times strictly.
  OpenPresetProxy proxy;
  proxy.setSourceModel(pm);
  EXPECT_TRUE(proxy.lessThan(pm->index(0), pm->index(1)));
  EXPECT_FALSE(proxy.lessThan(pm->index(1), pm->index(0)));
  EXPECT_FALSE(proxy.lessThan(pm->index(0), pm->index(0)));
}

}  // namespace

namespace {

TEST_F(PresetSceneTest, AReloadedListFreesTheSlotsItNoLongerHolds) {
  AddTestCamera();
  auto controller = Start();
  PresetSceneManager* pm = controller->presetSceneManager();
  AddScene(pm);
  AddScene(pm);
  ASSERT_EQ(pm->GetUsePTZId(), (QList<int>{0, 1}));
  // The camera's own list loses the first scene.
  std::vector<PresetSceneInfo> kept;
  for (const auto& r : controller->camera()->GetPresetSceneInfos()) {
    if (r.id != 0) kept.push_back(r);
  }
  ASSERT_EQ(kept.size(), 1u);
  controller->camera()->UpdatePresetSceneInfo(kept);
  pm->reloadFromCamera();
  ASSERT_EQ(pm->presetSceneCount(), 1);
  EXPECT_EQ(pm->GetUsePTZId(), (QList<int>{1}));
  AddScene(pm);
  EXPECT_EQ(pm->curItem(), 0);
  EXPECT_EQ(pm->GetUsePTZId(), (QList<int>{0, 1}));
}

}  // namespace

namespace {

TEST_F(PresetSceneTest, AnAddedSceneHoldsTheCamerasImageTemplateSlot) {
  AddTestCamera(0x4C04, kQtr2NewFirmware);
  auto controller = Start();
  ASSERT_TRUE(controller->camera()->supportImageTemplate());
  PresetSceneManager* pm = controller->presetSceneManager();
  AddScene(pm);
  AddScene(pm);
  EXPECT_EQ(pm->Item(0).image_info.image_template_id, 0);
  EXPECT_EQ(pm->Item(1).image_info.image_template_id, 1);
}

}  // namespace
