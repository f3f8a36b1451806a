// Overlay scene files as the application reads them (documents folder,
// overlay/<serial>_overlay_scene*.pb, and scenes the user loads from any
// place): the input is the file. A scene that is read is put into the
// editor's rows, written back and read again, as loading and saving a scene
// in the editor does; what was read must survive that trip.

#include <QtCore/QFileInfo>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <google/protobuf/stubs/logging.h>

#include "qt_fuzz_support.h"
#include "virtual_camera_controller/overlay_helper.h"
#include "virtual_camera_controller/overlay_item_model.h"

namespace {

void SceneFault(const char* what) {
  std::fprintf(stderr, "overlay_scene_reader: %s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  veyra_fuzz::StartQtApplication();
  // The protobuf library's own complaint about every broken file would fill
  // the terminal; the reader's refusal is still logged.
  static const bool quiet = [] {
    google::protobuf::SetLogHandler([](google::protobuf::LogLevel, const char*, int, const std::string&) {});
    return true;
  }();
  (void)quiet;
  static const std::string folder = veyra_fuzz::PrivateDir() + "/overlay";
  static const bool made = QDir().mkpath(QString::fromStdString(folder));
  (void)made;
  const QString path = QString::fromStdString(folder + "/VYFUZZ0001_overlay_scene_16_9.pb");
  const QString copy = QString::fromStdString(folder + "/copy.pb");
  veyra_fuzz::WriteInputFile(path.toStdString(), data, size);

  Rureva::OverlaySceneData scene;
  if (!Rureva::OverlayItemModel::deserializeFromFile(path, scene)) return 0;
  Rureva::OverlayItemModel model;
  model.applyScene(scene);
  if (model.itemCount() != scene.items.size()) SceneFault("the rows do not hold every item read");
  const QList<Rureva::OverlayItemData> rows = model.allItems();
  for (const Rureva::OverlayItemData& item : rows) {
    if (model.rowForId(item.id) < 0) SceneFault("an item read has no row");
  }
  // The editor gives its next new item this id.
  if (model.nextId() < 1 || model.rowForId(model.nextId()) >= 0) SceneFault("the next id is taken or not positive");
  (void)Rureva::OverlayItemModel::inheritWithDefaultGeometry(scene);

  Rureva::OverlaySceneData saved;
  saved.selectedId = scene.selectedId;
  saved.enabled = scene.enabled;
  saved.items = rows;
  if (!Rureva::OverlayItemModel::serializeToFile(copy, saved)) SceneFault("a scene read cannot be written back");
  Rureva::OverlaySceneData again;
  if (!Rureva::OverlayItemModel::deserializeFromFile(copy, again)) SceneFault("a scene written cannot be read");
  // No selection is written as none.
  const int selected = saved.selectedId >= 0 ? saved.selectedId : -1;
  if (again.items.size() != saved.items.size() || again.selectedId != selected ||
      again.enabled != saved.enabled) {
    SceneFault("a scene changes when written and read again");
  }
  for (qsizetype i = 0; i < again.items.size(); ++i) {
    const Rureva::OverlayItemData& a = again.items[i];
    const Rureva::OverlayItemData& b = saved.items[i];
    if (a.id != b.id || a.type != b.type || a.content != b.content || a.name != b.name || a.visible != b.visible) {
      SceneFault("an item changes when written and read again");
    }
    // A text item keeps its font by file name only; the engine finds it
    // among its fonts, and read back it is that name in this application's
    // font folder. An item without a font is written without a name and
    // read back with the default one, in which it was measured and drawn.
    const QString font_file =
        b.fontPath.isEmpty() ? Rureva::OverlayHelper::defaultFontFile() : QFileInfo(b.fontPath).fileName();
    const QString font_path = Rureva::OverlayItemModel::resolveFontPathFromFileName(font_file);
    if (b.type == Rureva::OverlayItemType::Text && (a.fontPath != font_path || a.fontColor != b.fontColor)) {
      SceneFault("a text item's font changes when written and read again");
    }
  }
  return 0;
}
