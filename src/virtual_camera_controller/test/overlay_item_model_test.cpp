#include "virtual_camera_controller/overlay_item_model.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QProcess>
#include <QtCore/QTemporaryDir>
#include <gtest/gtest.h>

#include <limits>

#include "vcc_test_env.h"

namespace {

Rureva::OverlayItemData OimItem(int id, Rureva::OverlayItemType type, const QString& content) {
  Rureva::OverlayItemData d;
  d.id = id;
  d.type = type;
  d.content = content;
  return d;
}

// The scene file as protoc, not our code, reads it.
QString OimProtocDecode(const QString& path) {
  QProcess protoc;
  protoc.setStandardInputFile(path);
  protoc.start("protoc", {"--decode=OverlayScene", "-I", VEYRA_PROTO_DIR, "VirtualCameraMessage.proto"});
  if (!protoc.waitForFinished(60000) || protoc.exitCode() != 0) return "protoc failed: " + protoc.readAllStandardError();
  return QString::fromUtf8(protoc.readAllStandardOutput());
}

QByteArray OimFileBytes(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("missing: " + path.toUtf8());
}

class OverlayItemModelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    vcctest::EnsureVccTestApp();
    ASSERT_TRUE(dir_.isValid());
  }
  QTemporaryDir dir_;
};

TEST_F(OverlayItemModelTest, SceneFileHoldsEveryFieldAsTheMessageDefinesIt) {
  Rureva::OverlaySceneData scene;
  scene.selectedId = 3;
  scene.enabled = true;
  Rureva::OverlayItemData image = OimItem(1, Rureva::OverlayItemType::Image, "/media/a.png");
  image.x = 0.25f;
  image.y = 0.75f;
  image.width = 0.5f;
  image.height = 0.125f;
  image.zIndex = 4;
  image.rotation = 90;
  image.scale = 2;
  image.opacity = 0.5f;
  image.locked = true;
  image.mirrorH = true;
  image.name = "Logo";
  Rureva::OverlayItemData text = OimItem(3, Rureva::OverlayItemType::Text, "Hello\nthere");
  text.fontPath = "/some/folder/DejaVuSans.ttf";
  text.fontSize = 40;
  text.fontColor = "#FF0000";
  text.fontStyle = 5;
  text.visible = false;
  text.noLoop = false;
  scene.items = {image, text};

  const QString path = dir_.filePath("nested/folder/SN1_overlay_scene.pb");
  ASSERT_TRUE(Rureva::OverlayItemModel::serializeToFile(path, scene));
  const QString decoded = OimProtocDecode(path);
  for (const char* expected :
       {"selected_id: 3", "enabled: true", "id: 1", "type: IMAGE", "x: 0.25", "y: 0.75", "width: 0.5",
        "height: 0.125", "z_index: 4", "rotation: 90", "scale: 2", "opacity: 0.5", "locked: true",
        "content: \"/media/a.png\"", "mirror_h: true", "name: \"Logo\"", "id: 3", "type: TEXT",
        "content: \"Hello\\nthere\"", "font_path: \"DejaVuSans.ttf\"", "font_size: 40", "font_color: \"#FF0000\"",
        "font_style: BOLD_UNDERLINE", "visible: false", "no_loop: false"}) {
    EXPECT_TRUE(decoded.contains(expected)) << expected << "\n" << decoded.toStdString();
  }
  // Only text items carry font information; an empty name is left out.
  EXPECT_EQ(decoded.count("font_info"), 1) << decoded.toStdString();
  EXPECT_EQ(decoded.count("name:"), 1) << decoded.toStdString();

  Rureva::OverlaySceneData back;
  ASSERT_TRUE(Rureva::OverlayItemModel::deserializeFromFile(path, back));
  EXPECT_EQ(back.selectedId, 3);
  EXPECT_TRUE(back.enabled);
  ASSERT_EQ(back.items.size(), 2);
  EXPECT_EQ(back.items[0].name, "Logo");
  EXPECT_FLOAT_EQ(back.items[0].rotation, 90);
  EXPECT_TRUE(back.items[0].mirrorH);
  // The stored name is found in this application's font folder: the very
  // font the system ships under that name.
  EXPECT_EQ(OimFileBytes(back.items[1].fontPath), OimFileBytes("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"))
      << back.items[1].fontPath.toStdString();
  EXPECT_EQ(back.items[1].fontStyle, 5);
  EXPECT_FALSE(back.items[1].visible);
  // Nothing but the scene file is left in its folder.
  EXPECT_EQ(QDir(dir_.filePath("nested/folder")).entryList(QDir::Files | QDir::Hidden),
            QStringList{"SN1_overlay_scene.pb"});
}

TEST_F(OverlayItemModelTest, DamagedMissingOrOversizeFilesAreRefusedAndResetTheScene) {
  const QString junk = dir_.filePath("junk.pb");
  const QString big = dir_.filePath("big.pb");
  {
    QFile f(junk);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("\x0a\xff\xff\xff\xff\x0f not a scene");
    QFile g(big);
    ASSERT_TRUE(g.open(QIODevice::WriteOnly));
    g.write(QByteArray(static_cast<int>(Rureva::OverlayItemModel::kMaxSceneFileBytes) + 1, '\0'));
  }
  for (const QString& path : {junk, big, dir_.filePath("missing.pb"), QString(), dir_.path()}) {
    Rureva::OverlaySceneData scene;
    scene.selectedId = 9;
    scene.enabled = true;
    scene.items = {OimItem(9, Rureva::OverlayItemType::Video, "v.mp4")};
    EXPECT_FALSE(Rureva::OverlayItemModel::deserializeFromFile(path, scene)) << path.toStdString();
    EXPECT_EQ(scene.selectedId, -1);
    EXPECT_FALSE(scene.enabled);
    EXPECT_TRUE(scene.items.isEmpty());
  }
  EXPECT_FALSE(Rureva::OverlayItemModel::serializeToFile(QString(), Rureva::OverlaySceneData{}));
}

TEST_F(OverlayItemModelTest, StoragePathsNameOneFilePerCameraAndAspect) {
  const QString base = QDir::cleanPath(Rureva::OverlayItemModel::buildStoragePath("SN1", "16_9") + "/..");
  EXPECT_TRUE(Rureva::OverlayItemModel::buildStoragePath("SN1", "16_9").endsWith("/overlay/SN1_overlay_scene.pb"));
  EXPECT_EQ(Rureva::OverlayItemModel::buildStoragePath("SN1", "9_16"), base + "/SN1_overlay_scene_9_16.pb");
  for (const char* serial : {"", "..", ".", "../../etc/x", "a/b", "a\\b"}) {
    EXPECT_TRUE(Rureva::OverlayItemModel::buildStoragePath(serial, "16_9").isEmpty()) << serial;
  }
  EXPECT_TRUE(Rureva::OverlayItemModel::buildStoragePath("SN1", "../x").isEmpty());
}

TEST_F(OverlayItemModelTest, RowsFollowUpsertsRemovalsAndScenes) {
  Rureva::OverlayItemModel model;
  EXPECT_EQ(model.roleNames().value(256), "overlayId");
  EXPECT_EQ(model.roleNames().value(262), "overlayZIndex");
  EXPECT_EQ(model.roleNames().value(279), "overlayFontStyle");
  EXPECT_EQ(model.nextId(), 1);

  Rureva::OverlayItemData a = OimItem(5, Rureva::OverlayItemType::Text, "five");
  a.fontColor = "#00FF00";
  a.anchorX = 0.1f;
  model.upsertItem(a);
  model.upsertItem(OimItem(2, Rureva::OverlayItemType::Image, "two.png"));
  EXPECT_EQ(model.nextId(), 6);
  a.content = "five again";
  model.upsertItem(a);
  ASSERT_EQ(model.itemCount(), 2);
  EXPECT_EQ(model.rowForId(5), 0);
  EXPECT_EQ(model.itemAt(0).content, "five again");
  EXPECT_EQ(model.itemAt(0).fontColor, "#00FF00");
  EXPECT_FLOAT_EQ(model.itemAt(0).anchorX, 0.1f);
  EXPECT_EQ(model.itemAt(7).id, 0);  // out of range: a fresh record
  EXPECT_TRUE(model.itemAt(-1).noLoop);

  EXPECT_TRUE(model.removeItemById(5));
  EXPECT_FALSE(model.removeItemById(5));
  EXPECT_EQ(model.rowForId(2), 0);

  Rureva::OverlaySceneData scene;
  scene.items = {OimItem(11, Rureva::OverlayItemType::Video, "v.mp4"), OimItem(4, Rureva::OverlayItemType::Image, "i")};
  model.applyScene(scene);
  EXPECT_EQ(model.itemCount(), 2);
  EXPECT_EQ(model.nextId(), 12);
  EXPECT_EQ(model.itemAt(0).type, Rureva::OverlayItemType::Video);
  model.applyScene(Rureva::OverlaySceneData{});
  EXPECT_EQ(model.itemCount(), 0);
  EXPECT_EQ(model.nextId(), 1);
}

// A scene file may hold the largest id an int takes: the next new item
// must still get a positive id that no item holds.
TEST_F(OverlayItemModelTest, TheLargestIdInAFileLeavesAFreeNextId) {
  const int largest = std::numeric_limits<int>::max();
  Rureva::OverlayItemModel model;
  Rureva::OverlaySceneData scene;
  scene.items = {OimItem(largest, Rureva::OverlayItemType::Image, "a.png"),
                 OimItem(1, Rureva::OverlayItemType::Image, "b.png"),
                 OimItem(2, Rureva::OverlayItemType::Image, "c.png")};
  model.applyScene(scene);
  EXPECT_GT(model.nextId(), 0);
  EXPECT_LT(model.rowForId(model.nextId()), 0);

  model.applyScene(Rureva::OverlaySceneData{});
  model.upsertItem(OimItem(1, Rureva::OverlayItemType::Image, "b.png"));
  model.upsertItem(OimItem(largest, Rureva::OverlayItemType::Text, "t"));
  EXPECT_GT(model.nextId(), 0);
  EXPECT_LT(model.rowForId(model.nextId()), 0);
}

TEST_F(OverlayItemModelTest, InheritedScenesAreCentredAndUnsized) {
  Rureva::OverlaySceneData scene;
  scene.selectedId = 2;
  scene.enabled = true;
  Rureva::OverlayItemData item = OimItem(2, Rureva::OverlayItemType::Text, "t");
  item.x = 0.1f;
  item.width = 0.3f;
  item.rotation = 45;
  item.scale = 3;
  item.anchorY = 0;
  item.opacity = 0.25f;
  item.zIndex = 7;
  scene.items = {item};
  const Rureva::OverlaySceneData out = Rureva::OverlayItemModel::inheritWithDefaultGeometry(scene);
  EXPECT_EQ(out.selectedId, -1);
  EXPECT_TRUE(out.enabled);
  ASSERT_EQ(out.items.size(), 1);
  EXPECT_FLOAT_EQ(out.items[0].x, 0.5f);
  EXPECT_FLOAT_EQ(out.items[0].width, 0);
  EXPECT_FLOAT_EQ(out.items[0].rotation, 0);
  EXPECT_FLOAT_EQ(out.items[0].scale, 1);
  EXPECT_FLOAT_EQ(out.items[0].anchorY, 0.5f);
  EXPECT_FLOAT_EQ(out.items[0].opacity, 0.25f);
  EXPECT_EQ(out.items[0].zIndex, 7);
}

TEST(OverlayItemTypeTest, UnknownValuesReadAsImage) {
  struct Case {
    int value;
    Rureva::OverlayItemType type;
  } cases[] = {{1, Rureva::OverlayItemType::Image}, {2, Rureva::OverlayItemType::Video},
               {3, Rureva::OverlayItemType::Text},  {4, Rureva::OverlayItemType::Other},
               {0, Rureva::OverlayItemType::Image}, {5, Rureva::OverlayItemType::Image},
               {-1, Rureva::OverlayItemType::Image}};
  for (const auto& c : cases) EXPECT_EQ(Rureva::OverlayItemTypeFromInt(c.value), c.type) << c.value;
}

}  // namespace
