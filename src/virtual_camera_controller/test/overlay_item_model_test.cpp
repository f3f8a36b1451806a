/*
 * Checks how overlay scenes become files and are read back, how the item model keeps its rows and
 * ids, and how fonts and pictures are looked up. Scenes are saved by the model and read by protoc,
 * or written by protoc and loaded by the model, so a mistake shared by the program's own writer
 * and reader does not cancel itself out. Tests on a fixture work in a temporary folder of their
 * own. Tests that bind a camera also route the document folder into it through ShellHooks, and
 * these hooks are cleared after the test. The interface language is shared state as well, so it is
 * changed through an object that puts the former one back. protoc must be startable and the
 * application's font folder must hold its fonts.
 */
#include "virtual_camera_controller/overlay_item_model.h"

#include <QtCore/QBuffer>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QProcess>
#include <QtCore/QTemporaryDir>
#include <QtGui/QImage>
#include <QtGui/QRawFont>
#include <QtTest/QSignalSpy>
#include <gtest/gtest.h>

#include <limits>

#include "VirtualCameraMessage.pb.h"
#include "llog/log_capture.h"
#include "settings/app_settings.h"
#include "utilities/helper/path_helper.h"
#include "virtual_camera_controller/overlay_helper.h"
#include "utilities/shell_hooks.h"
#include "utilities/test/file_size_limit.h"
#include "vcc_test_env.h"

namespace {

// Sets just the three fields a test cares about. The rest keep the defaults of the record, such as
// noLoop being true, and several tests build on those defaults.
Rureva::OverlayItemData OimItem(int id, Rureva::OverlayItemType type, const QString& content) {
  Rureva::OverlayItemData d;
  d.id = id;
  d.type = type;
  d.content = content;
  return d;
}

// The scene file as protoc, not our code, reads it.
QString OimProtocDecode(const QString& path) {
  // protoc reads the binary message from its standard input, so the file is attached there before
  // the start. A failure comes back as text too: a following contains() then fails, and the test
  // prints protoc's own complaint instead of an empty string.
  QProcess protoc;
  protoc.setStandardInputFile(path);
  protoc.start("protoc", {"--decode=OverlayScene", "-I", VEYRA_PROTO_DIR, "VirtualCameraMessage.proto"});
  // The exit code is looked at after the wait has succeeded. A protoc that cannot be started makes
  // the wait return false as well, so that case also ends in the error text.
  if (!protoc.waitForFinished(60000) || protoc.exitCode() != 0) return "protoc failed: " + protoc.readAllStandardError();
  return QString::fromUtf8(protoc.readAllStandardOutput());
}

// A scene file written by protoc from its text form: the bytes an earlier
// version of this program, or any other writer, may have left.
bool OimProtocEncode(const QString& text, const QString& path) {
  // QProcess does not make the folder of its output file. The result is not looked at here:
  // without the folder the output file cannot be opened, the process does not start, and the
  // function returns false.
  QDir().mkpath(QFileInfo(path).absolutePath());
  QProcess protoc;
  protoc.setStandardOutputFile(path);
  protoc.start("protoc", {"--encode=OverlayScene", "-I", VEYRA_PROTO_DIR, "VirtualCameraMessage.proto"});
  protoc.write(text.toUtf8());
  // protoc reads its input up to the end. Unless the channel is closed it would go on waiting for
  // more text, and the wait below would run into its 60 seconds.
  protoc.closeWriteChannel();
  return protoc.waitForFinished(60000) && protoc.exitCode() == 0;
}

// Leaves out the anchor, mirror, pause and loop fields, so a file made from this text shows how
// absent fields are read. The last three values are put in by one arg() call, so a "%1" inside the
// content is not taken for a placeholder. The content is not escaped: it must hold no quote and no
// backslash.
QString OimItemText(int id, const char* type, const QString& content, const QString& extra = QString()) {
  return QStringLiteral("items { id: %1 type: %2 x: 0.5 y: 0.5 width: 0.2 height: 0.2 z_index: 0 rotation: 0 "
                        "scale: 1 opacity: 1 locked: false visible: true content: \"%3\" %4 }\n")
      .arg(id)
      .arg(QString::fromLatin1(type), content, extra);
}

// A file that cannot be opened gives a text naming its path. Compared with the expected bytes, it
// fails with the reason in view, where an empty array could pass for an empty file.
QByteArray OimFileBytes(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("missing: " + path.toUtf8());
}

// The temporary folder belongs to the fixture object. googletest makes a new one for each test, so
// files of one test do not meet those of another, and the folder goes with its contents when the
// object does.
class OverlayItemModelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    vcctest::EnsureVccTestApp();
    // A fatal failure in SetUp keeps googletest from running the test body, so no test writes to a
    // path built from an invalid folder.
    ASSERT_TRUE(dir_.isValid());
  }
  QTemporaryDir dir_;
};

// One item of each kind is saved, with values unlike the defaults, then read twice: by protoc to
// see what lies in the file, and by the model to see that it finds its way back. The font shows a
// deliberate difference: "/some/folder/Poppins-Regular.otf" is stored as "Poppins-Regular.otf" and
// returns as that name in the application's own font folder.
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
  text.fontPath = "/some/folder/Poppins-Regular.otf";
  text.fontSize = 40;
  text.fontColor = "#FF0000";
  text.fontStyle = 5;
  text.visible = false;
  text.noLoop = false;
  scene.items = {image, text};

  // Neither "nested" nor "folder" exists yet, so the save has to make the whole chain of folders.
  const QString path = dir_.filePath("nested/folder/SN1_overlay_scene.pb");
  ASSERT_TRUE(Rureva::OverlayItemModel::serializeToFile(path, scene));
  const QString decoded = OimProtocDecode(path);
  // Each entry is searched for anywhere in the text, not tied to one item. The fractions are exact
  // in binary, so protoc prints them as written here. A line break in the content is printed by
  // protoc as a backslash and an n, hence the doubled backslash in the expected text.
  for (const char* expected :
       {"selected_id: 3", "enabled: true", "id: 1", "type: IMAGE", "x: 0.25", "y: 0.75", "width: 0.5",
        "height: 0.125", "z_index: 4", "rotation: 90", "scale: 2", "opacity: 0.5", "locked: true",
        "content: \"/media/a.png\"", "mirror_h: true", "name: \"Logo\"", "id: 3", "type: TEXT",
        "content: \"Hello\\nthere\"", "font_path: \"Poppins-Regular.otf\"", "font_size: 40", "font_color: \"#FF0000\"",
        "font_style: BOLD_UNDERLINE", "visible: false", "no_loop: false"}) {
    EXPECT_TRUE(decoded.contains(expected)) << expected << "\n" << decoded.toStdString();
  }
  // Only text items carry font information; an empty name is left out.
  EXPECT_EQ(decoded.count("font_info"), 1) << decoded.toStdString();
  EXPECT_EQ(decoded.count("name:"), 1) << decoded.toStdString();

  Rureva::OverlaySceneData back;
  // Reading a file this way does not look for the media: nothing in this test creates
  // "/media/a.png", and its item is still expected among the two.
  ASSERT_TRUE(Rureva::OverlayItemModel::deserializeFromFile(path, back));
  EXPECT_EQ(back.selectedId, 3);
  EXPECT_TRUE(back.enabled);
  ASSERT_EQ(back.items.size(), 2);
  EXPECT_EQ(back.items[0].name, "Logo");
  EXPECT_FLOAT_EQ(back.items[0].rotation, 90);
  EXPECT_TRUE(back.items[0].mirrorH);
  // The stored name is found in this application's font folder, where a
  // font lies under that name.
  EXPECT_EQ(back.items[1].fontPath, Rureva::PathHelper::GetFontPath() + "/Poppins-Regular.otf");
  EXPECT_TRUE(QRawFont(back.items[1].fontPath, 12).isValid())
      << back.items[1].fontPath.toStdString();
  EXPECT_EQ(back.items[1].fontStyle, 5);
  EXPECT_FALSE(back.items[1].visible);
  // Nothing but the scene file is left in its folder.
  EXPECT_EQ(QDir(dir_.filePath("nested/folder")).entryList(QDir::Files | QDir::Hidden),
            QStringList{"SN1_overlay_scene.pb"});
}

// A failed save must be all or nothing: the result is false, the earlier scene still decodes to
// the same text, and no half-written companion file stays in the folder.
TEST_F(OverlayItemModelTest, ASceneTheDiskRefusesLeavesTheFormerFileWhole) {
  const QString path = dir_.filePath("SN1_overlay_scene.pb");
  Rureva::OverlaySceneData scene;
  scene.selectedId = 1;
  scene.items = {OimItem(1, Rureva::OverlayItemType::Text, "first")};
  ASSERT_TRUE(Rureva::OverlayItemModel::serializeToFile(path, scene));
  const QString before = OimProtocDecode(path);
  ASSERT_TRUE(before.contains("content: \"first\"")) << before.toStdString();

  // Some forty items are a few kilobytes, which the file's buffer holds
  // until the commit.
  Rureva::OverlaySceneData bigger = scene;
  // Ids 2 to 40 join the first item, which makes the 40 items counted at the end.
  for (int id = 2; id <= 40; ++id) bigger.items.push_back(OimItem(id, Rureva::OverlayItemType::Text, "item text"));
  bool saved = true;
  {
    // The limit is the size of the file already there, which the larger scene must exceed. It
    // lasts for this block, so it covers the one save and is gone before the later save that has
    // to succeed.
    veyra_test::FileSizeLimit refuse(static_cast<rlim_t>(QFileInfo(path).size()), false);
    saved = Rureva::OverlayItemModel::serializeToFile(path, bigger);
  }
  EXPECT_FALSE(saved);
  EXPECT_EQ(OimProtocDecode(path), before);
  EXPECT_EQ(QDir(dir_.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"SN1_overlay_scene.pb"});

  // The same scene is accepted once the limit is gone, which shows that the refusal came from the
  // disk and not from the scene.
  ASSERT_TRUE(Rureva::OverlayItemModel::serializeToFile(path, bigger));
  EXPECT_EQ(OimProtocDecode(path).count("items {"), 40);
}

// A refused load must not leave a mixture behind. The scene handed in is filled first, so that the
// reset to selection -1, disabled and no items can be told from a scene that was left alone.
TEST_F(OverlayItemModelTest, DamagedMissingOrOversizeFilesAreRefusedAndResetTheScene) {
  const QString junk = dir_.filePath("junk.pb");
  const QString big = dir_.filePath("big.pb");
  {
    // Both files are closed at the end of this block. Until then their bytes may still sit in
    // QFile's buffer, and the loads below would see shorter files.
    QFile f(junk);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("\x0a\xff\xff\xff\xff\x0f not a scene");
    QFile g(big);
    ASSERT_TRUE(g.open(QIODevice::WriteOnly));
    // One byte more than the limit, the smallest size that must be refused. The matching test with
    // exactly the limit is ASceneOfTheLargestSizeAllowedReads.
    g.write(QByteArray(static_cast<int>(Rureva::OverlayItemModel::kMaxSceneFileBytes) + 1, '\0'));
  }
  // In order: damaged content, one byte too many, no such file, no path at all, and a folder in
  // place of a file.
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

// The error has to name the folder that could not be made, "<plain>/sub", and not the scene file
// inside it, since the folder is where the save stopped.
TEST_F(OverlayItemModelTest, AFolderThatCannotBeMadeIsReportedWithItsPath) {
  // The scene's folder would sit where a plain file is.
  const QString plain = dir_.filePath("plain");
  {
    QFile f(plain);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("x");
  }
  // Made before the call, because the capture has to be in place when the message is logged.
  const crv::testing::LogCapture log;
  EXPECT_FALSE(Rureva::OverlayItemModel::serializeToFile(plain + "/sub/scene.pb", Rureva::OverlaySceneData{}));
  EXPECT_TRUE(log.ContainsError("create overlay storage dir failed: " + (plain + "/sub").toStdString()))
      << log.Text();
  EXPECT_FALSE(QFileInfo::exists(plain + "/sub/scene.pb"));
}

// Two failures are told apart by their message. A missing file and a text under a picture's name
// are both reported as unreadable. A picture cut in half still begins as a PNG, so it is
// recognised and fails later, while its pixels are decoded.
TEST_F(OverlayItemModelTest, PicturesThatCannotBeReadOrDecodedAreNamedInTheLog) {
  QByteArray png;
  {
    // The picture is written into memory once. The whole file and the cut one come from the same
    // bytes, so the cut is the one difference between them.
    QBuffer buffer(&png);
    ASSERT_TRUE(buffer.open(QIODevice::WriteOnly));
    QImage picture(64, 48, QImage::Format_RGB32);
    picture.fill(Qt::darkCyan);
    ASSERT_TRUE(picture.save(&buffer, "PNG"));
  }
  struct Case {
    const char* name;
    QByteArray bytes;  // null: no file at all
    const char* said;  // null: readable
  };
  for (const Case& c : {Case{"whole.png", png, nullptr},
                        Case{"missing.png", QByteArray(), "imageDecodable: cannot read image: "},
                        Case{"text.png", QByteArray("not a picture at all"), "imageDecodable: cannot read image: "},
                        Case{"cut.png", png.left(png.size() / 2), "imageDecodable: failed to decode image: "}}) {
    SCOPED_TRACE(c.name);
    const QString path = dir_.filePath(c.name);
    // isNull() and not isEmpty(): a default QByteArray is null and means that no file is made,
    // while an empty but non-null one would still create a file.
    if (!c.bytes.isNull()) {
      QFile f(path);
      ASSERT_TRUE(f.open(QIODevice::WriteOnly));
      f.write(c.bytes);
    }
    const crv::testing::LogCapture log;
    EXPECT_EQ(Rureva::OverlayHelper::imageDecodable(path), c.said == nullptr);
    if (c.said == nullptr) {
      EXPECT_EQ(log.Text().find("imageDecodable"), std::string::npos) << log.Text();
      continue;
    }
    // The text after "error: " is not compared, since it is the reader's own wording. What is
    // fixed is the message, the full path and the place where the reason follows.
    const std::string line = std::string(c.said) + path.toStdString() + ", error: ";
    EXPECT_TRUE(log.Contains(line)) << log.Text();
    EXPECT_TRUE(log.Contains(" W ")) << log.Text();
  }
}

// "16_9" is the one key here that adds nothing to the name: "SN1" gives "SN1_overlay_scene.pb",
// while "9_16" gives "SN1_overlay_scene_9_16.pb". A serial or key that could lead out of the
// overlay folder gives an empty path instead of a cleaned-up one.
TEST_F(OverlayItemModelTest, StoragePathsNameOneFilePerCameraAndAspect) {
  // Appending "/.." and cleaning the path strips the file name, which leaves the folder that the
  // paths of both keys must share.
  const QString base = QDir::cleanPath(Rureva::OverlayItemModel::buildStoragePath("SN1", "16_9") + "/..");
  EXPECT_TRUE(Rureva::OverlayItemModel::buildStoragePath("SN1", "16_9").endsWith("/overlay/SN1_overlay_scene.pb"));
  EXPECT_EQ(Rureva::OverlayItemModel::buildStoragePath("SN1", "9_16"), base + "/SN1_overlay_scene_9_16.pb");
  for (const char* serial : {"", "..", ".", "../../etc/x", "a/b", "a\\b"}) {
    EXPECT_TRUE(Rureva::OverlayItemModel::buildStoragePath(serial, "16_9").isEmpty()) << serial;
  }
  // The aspect key becomes part of the file name too, so it is checked like the serial.
  EXPECT_TRUE(Rureva::OverlayItemModel::buildStoragePath("SN1", "../x").isEmpty());
  // A NUL would end the name the system is given before its end.
  EXPECT_TRUE(Rureva::OverlayItemModel::buildStoragePath(QString("SN") + QChar(0) + "x", "16_9").isEmpty());
}

// Follows one model through inserts, an update, removals and whole scenes, watching two things
// throughout: which row an id has, and which id the model would give next.
TEST_F(OverlayItemModelTest, RowsFollowUpsertsRemovalsAndScenes) {
  Rureva::OverlayItemModel model;
  // The role numbers are fixed from 256, which is Qt::UserRole, up to 279. A role put in between
  // would shift the later ones and fail here.
  EXPECT_EQ(model.roleNames().value(256), "overlayId");
  EXPECT_EQ(model.roleNames().value(262), "overlayZIndex");
  EXPECT_EQ(model.roleNames().value(279), "overlayFontStyle");
  EXPECT_EQ(model.nextId(), 1);

  Rureva::OverlayItemData a = OimItem(5, Rureva::OverlayItemType::Text, "five");
  a.fontColor = "#00FF00";
  a.anchorX = 0.1f;
  model.upsertItem(a);
  model.upsertItem(OimItem(2, Rureva::OverlayItemType::Image, "two.png"));
  // The next id is one more than the highest seen: id 5 raises it to 6, and the later id 2 does
  // not lower it.
  EXPECT_EQ(model.nextId(), 6);
  a.content = "five again";
  // An id already present replaces its record in place. The count stays 2 and id 5 stays in row 0,
  // so the order of rows is that of first insertion and not of last change.
  model.upsertItem(a);
  ASSERT_EQ(model.itemCount(), 2);
  EXPECT_EQ(model.rowForId(5), 0);
  EXPECT_EQ(model.itemAt(0).content, "five again");
  EXPECT_EQ(model.itemAt(0).fontColor, "#00FF00");
  EXPECT_FLOAT_EQ(model.itemAt(0).anchorX, 0.1f);
  EXPECT_EQ(model.itemAt(7).id, 0);  // out of range: a fresh record
  EXPECT_TRUE(model.itemAt(-1).noLoop);

  EXPECT_TRUE(model.removeItemById(5));
  // The second removal finds nothing and says so. Id 2 has moved up from row 1 to row 0, so row
  // numbers must not be kept across a removal.
  EXPECT_FALSE(model.removeItemById(5));
  EXPECT_EQ(model.rowForId(2), 0);

  Rureva::OverlaySceneData scene;
  scene.items = {OimItem(11, Rureva::OverlayItemType::Video, "v.mp4"), OimItem(4, Rureva::OverlayItemType::Image, "i")};
  // A scene replaces the rows altogether. The next id is counted from the scene's own ids, 11 and
  // 4, which gives 12. An empty scene starts the count again at 1.
  model.applyScene(scene);
  EXPECT_EQ(model.itemCount(), 2);
  EXPECT_EQ(model.nextId(), 12);
  EXPECT_EQ(model.itemAt(0).type, Rureva::OverlayItemType::Video);
  model.applyScene(Rureva::OverlaySceneData{});
  EXPECT_EQ(model.itemCount(), 0);
  EXPECT_EQ(model.nextId(), 1);

  // The next id is raised past every id inserted, the one it held included.
  model.upsertItem(OimItem(1, Rureva::OverlayItemType::Text, "one"));
  EXPECT_EQ(model.nextId(), 2);
  Rureva::OverlayItemModel listed;
  // setItems must raise the next id just as applyScene and upsertItem do, or a new item would take
  // the id of a listed one.
  listed.setItems({OimItem(1, Rureva::OverlayItemType::Image, "a")});
  EXPECT_EQ(listed.itemCount(), 1);
  EXPECT_EQ(listed.nextId(), 2);
}

// A row holds every field of its record under its role, with the role's
// type, and gives the record back whole.
TEST_F(OverlayItemModelTest, ARowGivesBackEveryFieldOfItsRecord) {
  // The values differ from the defaults, and the positions, sizes and anchors differ from one
  // another. A role that is forgotten, or wired to a neighbouring field, therefore shows up as a
  // wrong value.
  Rureva::OverlayItemData d = OimItem(12, Rureva::OverlayItemType::Video, "/m/clip.mp4");
  d.x = 0.125f;
  d.y = 0.25f;
  d.width = 0.375f;
  d.height = 0.625f;
  d.zIndex = 5;
  d.rotation = 6.5f;
  d.scale = 1.5f;
  d.opacity = 0.75f;
  d.locked = true;
  d.visible = false;
  d.mirrorH = true;
  d.mirrorV = true;
  d.paused = true;
  d.noLoop = false;
  d.name = "Clip";
  d.anchorX = 0.0625f;
  d.anchorY = 0.875f;
  d.fontPath = "/f/a.ttf";
  d.fontSize = 33;
  d.fontColor = "#123456";
  d.fontStyle = 6;
  Rureva::OverlayItemModel model;
  model.upsertItem(d);
  ASSERT_EQ(model.itemCount(), 1);
  const Rureva::OverlayItemData r = model.itemAt(0);
  EXPECT_EQ(r.id, 12);
  EXPECT_EQ(r.type, Rureva::OverlayItemType::Video);
  EXPECT_FLOAT_EQ(r.x, 0.125f);
  EXPECT_FLOAT_EQ(r.y, 0.25f);
  EXPECT_FLOAT_EQ(r.width, 0.375f);
  EXPECT_FLOAT_EQ(r.height, 0.625f);
  EXPECT_EQ(r.zIndex, 5);
  EXPECT_FLOAT_EQ(r.rotation, 6.5f);
  EXPECT_FLOAT_EQ(r.scale, 1.5f);
  EXPECT_FLOAT_EQ(r.opacity, 0.75f);
  EXPECT_TRUE(r.locked);
  EXPECT_FALSE(r.visible);
  EXPECT_TRUE(r.mirrorH);
  EXPECT_TRUE(r.mirrorV);
  EXPECT_TRUE(r.paused);
  EXPECT_FALSE(r.noLoop);
  EXPECT_EQ(r.name, "Clip");
  EXPECT_EQ(r.content, "/m/clip.mp4");
  EXPECT_FLOAT_EQ(r.anchorX, 0.0625f);
  EXPECT_FLOAT_EQ(r.anchorY, 0.875f);
  EXPECT_EQ(r.fontPath, "/f/a.ttf");
  EXPECT_FLOAT_EQ(r.fontSize, 33);
  EXPECT_EQ(r.fontColor, "#123456");
  EXPECT_EQ(r.fontStyle, 6);
  // As the interface reads the row: int, float, bool and text values.
  const QModelIndex row = model.index(0, 0);
  EXPECT_EQ(row.data(256).typeId(), QMetaType::Int);
  EXPECT_EQ(row.data(258).typeId(), QMetaType::Float);
  EXPECT_EQ(row.data(267).typeId(), QMetaType::Bool);
  EXPECT_EQ(row.data(273).typeId(), QMetaType::QString);
  // Looked up by name instead of by number, so that the name and the field behind it are checked
  // together.
  EXPECT_EQ(row.data(model.roleNames().key("overlayOpacity")).toFloat(), 0.75f);
  // 256 to 279, both ends counted, makes 24. A new field needs its role, and this number changes
  // with it.
  EXPECT_EQ(model.roleNames().size(), 24);
}

// A scene file may hold the largest id an int takes: the next new item
// must still get a positive id that no item holds.
TEST_F(OverlayItemModelTest, TheLargestIdInAFileLeavesAFreeNextId) {
  // One more than this value does not fit an int, and signed overflow is undefined in C++, so the
  // usual rule of highest plus one cannot be used here.
  const int largest = std::numeric_limits<int>::max();
  Rureva::OverlayItemModel model;
  Rureva::OverlaySceneData scene;
  // Ids 1 and 2 are taken as well. Starting again from 1 without looking would therefore hand out
  // an id that is in use.
  scene.items = {OimItem(largest, Rureva::OverlayItemType::Image, "a.png"),
                 OimItem(1, Rureva::OverlayItemType::Image, "b.png"),
                 OimItem(2, Rureva::OverlayItemType::Image, "c.png")};
  model.applyScene(scene);
  EXPECT_GT(model.nextId(), 0);
  // rowForId gives a negative row for an id that no item has, so this states that the next id is
  // free.
  EXPECT_LT(model.rowForId(model.nextId()), 0);

  // The same through single inserts: after id 1 the next id would be 2, and then the largest id
  // arrives on its own.
  model.applyScene(Rureva::OverlaySceneData{});
  model.upsertItem(OimItem(1, Rureva::OverlayItemType::Image, "b.png"));
  model.upsertItem(OimItem(largest, Rureva::OverlayItemType::Text, "t"));
  EXPECT_GT(model.nextId(), 0);
  EXPECT_LT(model.rowForId(model.nextId()), 0);
}

// Geometry made for one aspect ratio is not carried over. Position and anchor go to 0.5, the size
// to 0, rotation to 0 and scale to 1, and the selection is dropped. What does not depend on the
// frame stays: here the enabled flag, the opacity 0.25 and the z-index 7.
TEST_F(OverlayItemModelTest, InheritedScenesAreCentredAndUnsized) {
  Rureva::OverlaySceneData scene;
  scene.selectedId = 2;
  scene.enabled = true;
  Rureva::OverlayItemData item = OimItem(2, Rureva::OverlayItemType::Text, "t");
  item.x = 0.1f;
  item.y = 0.9f;
  item.width = 0.3f;
  item.height = 0.4f;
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
  EXPECT_FLOAT_EQ(out.items[0].y, 0.5f);
  EXPECT_FLOAT_EQ(out.items[0].width, 0);
  EXPECT_FLOAT_EQ(out.items[0].height, 0);
  EXPECT_FLOAT_EQ(out.items[0].rotation, 0);
  EXPECT_FLOAT_EQ(out.items[0].scale, 1);
  EXPECT_FLOAT_EQ(out.items[0].anchorY, 0.5f);
  EXPECT_FLOAT_EQ(out.items[0].opacity, 0.25f);
  EXPECT_EQ(out.items[0].zIndex, 7);
}

// A model bound to scene files under a folder of the test's own.
class OverlaySceneStoreTest : public OverlayItemModelTest {
 protected:
  void SetUp() override {
    // Has to come first, since the document folder is made inside the temporary folder that it
    // checks.
    OverlayItemModelTest::SetUp();
    const QString docs = dir_.filePath("docs");
    QDir().mkpath(docs);
    Rureva::ShellHooks::SetHasVirtualCamera([] { return true; });
    // The lambda holds its own copy of the path, so it does not reach into the fixture object.
    Rureva::ShellHooks::SetVirtualCameraDocumentDir([docs] { return docs; });
    docs_ = docs;
  }
  void TearDown() override {
    // The hooks are set on the class and outlive this fixture. Left in place, they would point
    // later tests at a folder that has been removed.
    Rureva::ShellHooks::SetVirtualCameraDocumentDir(nullptr);
    Rureva::ShellHooks::SetHasVirtualCamera(nullptr);
  }
  // Spells out the file name without asking buildStoragePath, so a change of the naming rule fails
  // these tests instead of moving along with them. "CAM1" with "3_4" gives
  // "CAM1_overlay_scene_3_4.pb", and with "16_9" it gives "CAM1_overlay_scene.pb".
  QString Bucket(const QString& serial, const QString& key) const {
    return docs_ + "/overlay/" + (key == "16_9" ? serial + "_overlay_scene.pb" : serial + "_overlay_scene_" + key + ".pb");
  }
  // Creates the file and returns its path. The bytes are no picture and no video, which is enough
  // because loading a scene asks whether the media exists, not whether it decodes.
  QString Media(const QString& name) const {
    const QString path = docs_ + "/" + name;
    QFile f(path);
    // EXPECT and not ASSERT: a fatal assertion returns without a value, which a function returning
    // a QString cannot do.
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("media");
    return path;
  }
  QString docs_;
};

// Files of earlier versions leave out what they did not know; each absent
// field reads as those versions meant it.
TEST_F(OverlaySceneStoreTest, FilesOfEarlierVersionsLoadWithTheirMeaning) {
  // The font name is present but empty, as opposed to a missing font_info. It must still lead to a
  // font file that exists.
  const QString text = OimItemText(4, "TEXT", "hi", "font_info { font_path: \"\" font_size: 30 font_color: \"red\" font_style: BOLD }");
  const QString image = OimItemText(2, "IMAGE", Media("a.png"));
  struct Case {
    const char* what;
    QString scene;
    bool enabled;
    int selected;
    int items;
  } cases[] = {
      {"items, no switch", image + text, true, -1, 2},
      {"no items, no switch", "", false, -1, 0},
      {"switch off kept", "enabled: false\n" + image, false, -1, 1},
      {"selection kept", "selected_id: 2\n" + image, true, 2, 1},
  };
  // The switch is the field that depends on the rest. When it is absent, a scene with items counts
  // as enabled and one without items as disabled, while a stored "enabled: false" wins over the
  // items. An absent selection reads as -1.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const QString path = dir_.filePath(QString("old-%1.pb").arg(c.what).replace(' ', '_'));
    ASSERT_TRUE(OimProtocEncode(c.scene, path));
    Rureva::OverlaySceneData scene;
    ASSERT_TRUE(Rureva::OverlayItemModel::deserializeFromFile(path, scene));
    EXPECT_EQ(scene.enabled, c.enabled);
    EXPECT_EQ(scene.selectedId, c.selected);
    ASSERT_EQ(scene.items.size(), c.items);
    for (const Rureva::OverlayItemData& item : scene.items) {
      // Without the flags: loops, not paused, not mirrored, centred anchor.
      EXPECT_FALSE(item.noLoop);
      EXPECT_FALSE(item.paused);
      EXPECT_FALSE(item.mirrorH);
      EXPECT_FLOAT_EQ(item.anchorX, 0.5f);
      EXPECT_FLOAT_EQ(item.anchorY, 0.5f);
      if (item.type == Rureva::OverlayItemType::Text) {
        EXPECT_EQ(item.fontPath, Rureva::OverlayItemModel::resolveFontPathFromFileName(QString()));
        EXPECT_TRUE(QFileInfo(item.fontPath).isFile()) << item.fontPath.toStdString();
        // BOLD in the file is style 1 in the record.
        EXPECT_EQ(item.fontStyle, 1);
      }
    }
  }
  // A file of zero bytes is an empty scene.
  const QString empty = dir_.filePath("empty.pb");
  // The case without items above is encoded from the same empty text, so it has already loaded
  // such a file. Here the size shows that it really holds zero bytes.
  ASSERT_TRUE(OimProtocEncode("", empty));
  EXPECT_EQ(QFileInfo(empty).size(), 0);
}

TEST_F(OverlaySceneStoreTest, NoSelectionIsLeftOutOfTheFile) {
  // 0 counts as a selection and is written. Just the negative value means none and is left out, so
  // a reader has to tell an absent field from a stored 0.
  for (int selected : {-1, 0, 6}) {
    Rureva::OverlaySceneData scene;
    scene.selectedId = selected;
    scene.items = {OimItem(6, Rureva::OverlayItemType::Text, "t")};
    const QString path = dir_.filePath(QString("sel%1.pb").arg(selected));
    ASSERT_TRUE(Rureva::OverlayItemModel::serializeToFile(path, scene));
    const QString decoded = OimProtocDecode(path);
    EXPECT_EQ(decoded.contains("selected_id"), selected >= 0) << decoded.toStdString();
    Rureva::OverlaySceneData back;
    ASSERT_TRUE(Rureva::OverlayItemModel::deserializeFromFile(path, back));
    EXPECT_EQ(back.selectedId, selected);
  }
}

// Of a stored path just the part after the last slash is used: "../../../../etc/passwd" becomes
// "passwd" in the font folder. An empty name, or one that ends as "..", gives the default font.
TEST_F(OverlaySceneStoreTest, FontNamesAreLookedUpOnlyInTheFontFolder) {
  const QString folder = Rureva::PathHelper::GetFontPath();
  // The default font depends on the current language, so it is asked for here and not written out.
  const QString fallback = folder + "/" + Rureva::OverlayHelper::defaultFontFile();
  struct Case {
    const char* stored;
    QString expected;
  } cases[] = {
      {"/other/machine/fonts/Lora-Regular.ttf", folder + "/Lora-Regular.ttf"},
      {"Lora-Regular.ttf", folder + "/Lora-Regular.ttf"},
      {"../../../../etc/passwd", folder + "/passwd"},
      {"fonts/..", fallback},
      {"", fallback},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Rureva::OverlayItemModel::resolveFontPathFromFileName(c.stored), c.expected) << c.stored;
  }
}

// The interface's language for the length of a test.
class OverlayLanguage {
 public:
  // The former language is read in the initialiser, before the body replaces it. The other way
  // round, the destructor would restore the new one.
  explicit OverlayLanguage(const QString& language) : before_(Rureva::AppSettings::Singleton()->curLanguage()) {
    Rureva::AppSettings::Singleton()->setCurLanguage(language);
  }
  // Runs as well when a failed ASSERT leaves the test early, so the language does not leak into
  // the tests that follow.
  ~OverlayLanguage() { Rureva::AppSettings::Singleton()->setCurLanguage(before_); }

 private:
  QString before_;
};

// A text item without a font keeps no font name in its file: whoever reads
// it takes the default font of the language it runs in.
TEST_F(OverlayItemModelTest, ATextItemWithoutAFontIsStoredWithoutAFontName) {
  Rureva::OverlaySceneData scene;
  scene.items = {OimItem(2, Rureva::OverlayItemType::Text, "hi")};
  const QString path = dir_.filePath("scene.pb");
  {
    // Korean holds for the save alone, and the end of the block restores the former language. Had
    // the save stored the Korean default font, the load under Japanese below would return that
    // one.
    const OverlayLanguage korean("ko");
    ASSERT_TRUE(Rureva::OverlayItemModel::serializeToFile(path, scene));
  }
  const QString decoded = OimProtocDecode(path);
  // The field itself is written, with an empty value. It is the name that is missing, not the font
  // information.
  EXPECT_TRUE(decoded.contains("font_path: \"\"\n")) << decoded.toStdString();
  const OverlayLanguage japanese("ja");
  Rureva::OverlaySceneData back;
  ASSERT_TRUE(Rureva::OverlayItemModel::deserializeFromFile(path, back));
  ASSERT_EQ(back.items.size(), 1);
  EXPECT_EQ(back.items[0].fontPath, Rureva::PathHelper::GetFontPath() + "/PretendardJP-ExtraBold.otf");
}

// A font's family is its file name less the last suffix only, wherever the
// file lies, and that family, in any case, names the same file again.
TEST_F(OverlayItemModelTest, EachFontIsFoundAgainByItsFamily) {
  const QString folder = Rureva::PathHelper::GetFontPath();
  for (const QString& file : Rureva::OverlayHelper::availableFontFiles()) {
    SCOPED_TRACE(file.toStdString());
    // Cuts at the last dot, so a name with a dot inside keeps it: "猫啃网糖圆体(测试版)0.12.ttf" has the
    // family "猫啃网糖圆体(测试版)0.12".
    const QString family = file.left(file.lastIndexOf(QLatin1Char('.')));
    EXPECT_EQ(Rureva::OverlayHelper::familyFromFontPath("/other/machine/fonts/" + file), family);
    EXPECT_EQ(Rureva::OverlayHelper::resolveFontPathForFamily(family), folder + "/" + file);
    // The comparison ignores case, but the path returned has the spelling of the listed file. On a
    // file system that tells case apart, the spelling asked for would not open.
    EXPECT_EQ(Rureva::OverlayHelper::resolveFontPathForFamily(family.toUpper()), folder + "/" + file);
  }
}

TEST_F(OverlayItemModelTest, EveryOfferedFontIsAFontFileOfTheFontFolder) {
  const QStringList& files = Rureva::OverlayHelper::availableFontFiles();
  ASSERT_EQ(files.size(), 67);
  // Equal addresses: both calls refer to one and the same list, not to a copy made for each call.
  EXPECT_EQ(&files, &Rureva::OverlayHelper::availableFontFiles());
  // A set drops duplicates, so 67 here means that no file is offered twice.
  EXPECT_EQ(QSet<QString>(files.begin(), files.end()).size(), 67);
  // The order is part of what is checked, since the font in the fifth place has a task of its own.
  // Adding a font ahead of it moves that place.
  EXPECT_EQ(files.first(), "Alegreya-Black.ttf");
  EXPECT_EQ(files[5], "Anton-Regular.ttf");
  EXPECT_EQ(files.last(), "荆南波波黑-Bold.ttf");
  // The fifth is the face the engine draws missing characters with: it
  // must have the ideographs.
  const QRawFont fallback(Rureva::PathHelper::GetFontPath() + "/" + files[4], 20);
  ASSERT_TRUE(fallback.isValid()) << files[4].toStdString();
  // 0x4E2D is the ideograph 中.
  EXPECT_TRUE(fallback.supportsCharacter(QChar(0x4E2D)));
  // Names with a space, a number sign, brackets, a second dot and Chinese letters, which have to
  // match the files on disk exactly.
  for (const QString& name : {"Orbitron Bold.ttf", "SourceHanSansCN-Regular#1.otf", "猫啃网糖圆体(测试版)0.12.ttf",
                              "站酷快乐体 开源版.ttf", "美呗嘿嘿体（全字库）.ttf"}) {
    EXPECT_TRUE(files.contains(name)) << name.toStdString();
  }
  // Each other name is a font the interface and the engine can open, and
  // write Latin letters in.
  for (const QString& name : files.mid(5) + files.mid(0, 4)) {
    // mid(5) gives the 62 names after the fifth and mid(0, 4) the four before it. That is 66 of
    // 67: the fifth was examined above.
    const QRawFont font(Rureva::PathHelper::GetFontPath() + "/" + name, 20);
    EXPECT_TRUE(font.isValid() && font.supportsCharacter(QLatin1Char('A'))) << name.toStdString();
  }
}

TEST_F(OverlayItemModelTest, EachLanguageHasItsDefaultFontWithItsScript) {
  const QString folder = Rureva::PathHelper::GetFontPath();
  struct Case {
    const char* language;
    QString file;
    // One letter of the language's script, which the default font must be able to draw along with
    // a Latin A.
    char16_t letter;
  } cases[] = {
      {"ja", "PretendardJP-ExtraBold.otf", u'あ'},
      {"ko", "LINESeedSansKR-Rg.ttf", u'한'},
      {"th", "NotoSansThai-Regular.ttf", u'ก'},
      {"ar", "NotoNaskhArabic-Regular.ttf", u'ع'},
      {"hi", "NotoSansDevanagari-Regular.ttf", u'क'},
      {"Chinese-Simplified", "SourceHanSansCN-Regular#1.otf", u'中'},
      {"Chinese-Traditional", "SourceHanSansCN-Regular#1.otf", u'體'},
      {"en", "Poppins-Regular.otf", u'A'},
      {"JA", "Poppins-Regular.otf", u'A'},
      {"zh", "Poppins-Regular.otf", u'A'},
  };
  // The language is matched as spelled: "JA" and "zh" are not among those with a font of their own
  // and get the same font as "en". Both Chinese settings share one font, so it is asked for a
  // simplified and for a traditional letter.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.language);
    const OverlayLanguage language(c.language);
    EXPECT_EQ(Rureva::OverlayHelper::defaultFontFile(), c.file);
    EXPECT_EQ(Rureva::OverlayHelper::defaultFontPath(), folder + "/" + c.file);
    // An empty stored name, an unknown family and an empty path have to agree on the same default,
    // otherwise a text item could show one font and name another.
    EXPECT_EQ(Rureva::OverlayHelper::resolveFontPathFromFileName(QString()), folder + "/" + c.file);
    EXPECT_EQ(Rureva::OverlayHelper::resolveFontPathForFamily("no such family"), folder + "/" + c.file);
    EXPECT_EQ(Rureva::OverlayHelper::familyFromFontPath(QString()), QFileInfo(c.file).completeBaseName());
    const QRawFont font(folder + "/" + c.file, 20);
    EXPECT_TRUE(font.isValid() && font.supportsCharacter(QChar(c.letter)) && font.supportsCharacter(QLatin1Char('A')));
  }
}

TEST_F(OverlayItemModelTest, FamiliesAndStoredNamesBecomeFilesOfTheFontFolder) {
  // Fixes the default font to the Korean one, which the expected fallbacks below spell out.
  const OverlayLanguage language("ko");
  const QString folder = Rureva::PathHelper::GetFontPath();
  const QString fallback = folder + "/LINESeedSansKR-Rg.ttf";
  // A family matches as a whole name, in any case, with or without the suffix. "Montserrat" is
  // merely the beginning of a listed name and falls back, and so does " Lora-Regular", because the
  // leading blank is not trimmed.
  const struct {
    QString family;
    QString path;
  } families[] = {
      {"montserrat-black", folder + "/Montserrat-Black.ttf"},
      {"MONTSERRAT-BLACK.TTF", folder + "/Montserrat-Black.ttf"},
      {"Orbitron Bold", folder + "/Orbitron Bold.ttf"},
      {"SourceHanSansCN-Regular#1", folder + "/SourceHanSansCN-Regular#1.otf"},
      {"站酷快乐体 开源版", folder + "/站酷快乐体 开源版.ttf"},
      {"猫啃网糖圆体(测试版)0.12", folder + "/猫啃网糖圆体(测试版)0.12.ttf"},
      {"Montserrat", fallback},
      {" Lora-Regular", fallback},
      {"DejaVuSans", fallback},
      {"", fallback},
  };
  for (const auto& c : families) {
    EXPECT_EQ(Rureva::OverlayHelper::resolveFontPathForFamily(c.family), c.path) << c.family.toStdString();
  }
  // Two kinds of nothing differ: an empty stored name gives the default font, while "/a/folder/",
  // a path whose last part is empty, gives an empty path.
  const struct {
    QString stored;
    QString path;
  } names[] = {
      {"/Users/someone/Library/fonts/Lora-Regular.ttf", folder + "/Lora-Regular.ttf"},
      {"Ultra.ttf", folder + "/Ultra.ttf"},
      // Not checked against the offered files.
      {"C:/fonts/NotOffered.ttf", folder + "/NotOffered.ttf"},
      {"", fallback},
      {"/a/folder/", QString()},
  };
  for (const auto& c : names) {
    EXPECT_EQ(Rureva::OverlayHelper::resolveFontPathFromFileName(c.stored), c.path) << c.stored.toStdString();
  }
  EXPECT_EQ(Rureva::OverlayHelper::familyFromFontPath("/x/SourceHanSansCN-Regular#1.otf"), "SourceHanSansCN-Regular#1");
}

TEST_F(OverlaySceneStoreTest, BindingACameraChoosesTheBucketAndLoadsIt) {
  Rureva::OverlayItemModel model;
  // Both spies are connected before the camera is bound. Binding loads at once and within the
  // call, so the counts can be read on the next line without running an event loop.
  QSignalSpy path_changed(&model, &Rureva::OverlayItemModel::storagePathChanged);
  QSignalSpy loaded(&model, &Rureva::OverlayItemModel::sceneLoaded);
  // The file is stored under "3_4" and not under the key the model starts with, so the first load
  // has to come back empty and the second one full.
  ASSERT_TRUE(OimProtocEncode("selected_id: 2\nenabled: true\n" + OimItemText(2, "IMAGE", Media("b.png")),
                              Bucket("CAM1", "3_4")));

  // No file for "16_9": empty, nothing stored read.
  model.setSerialNumber("CAM1");
  // No key has been set yet, which shows that a model starts on "16_9".
  EXPECT_EQ(model.storagePath(), Bucket("CAM1", "16_9"));
  EXPECT_EQ(path_changed.count(), 1);
  ASSERT_EQ(loaded.count(), 1);
  // The signal carries the selected id, -1 for none. takeFirst also empties the spy, so each later
  // count of 1 stands for a new load.
  EXPECT_EQ(loaded.takeFirst().at(0).toInt(), -1);
  EXPECT_FALSE(model.storedEnabled());
  EXPECT_EQ(model.itemCount(), 0);

  // The same key does not load again; another one loads its file.
  model.setAspectRatio("16_9");
  EXPECT_EQ(loaded.count(), 0);
  model.setAspectRatio("3_4");
  EXPECT_EQ(model.aspectRatio(), "3_4");
  EXPECT_EQ(model.storagePath(), Bucket("CAM1", "3_4"));
  EXPECT_EQ(path_changed.count(), 2);
  ASSERT_EQ(loaded.count(), 1);
  // The selection, the switch and the next id all come from the file: it holds item 2, selected,
  // so the next id is 3.
  EXPECT_EQ(loaded.takeFirst().at(0).toInt(), 2);
  EXPECT_TRUE(model.storedEnabled());
  EXPECT_EQ(model.itemCount(), 1);
  EXPECT_EQ(model.nextId(), 3);

  // Saved through the model, the file is what protoc reads.
  Rureva::OverlaySceneData scene;
  scene.items = {OimItem(9, Rureva::OverlayItemType::Text, "nine")};
  // What is written is the scene handed over, not the rows the model loaded from the file before.
  // It goes to the file of the current key.
  ASSERT_TRUE(model.saveToStorage(scene));
  EXPECT_TRUE(OimProtocDecode(Bucket("CAM1", "3_4")).contains("content: \"nine\""));

  // Unbound: no rows, no path, both signals whatever changed.
  model.setSerialNumber(QString());
  EXPECT_EQ(model.itemCount(), 0);
  EXPECT_TRUE(model.storagePath().isEmpty());
  EXPECT_EQ(path_changed.count(), 3);
  ASSERT_EQ(loaded.count(), 1);
  EXPECT_EQ(loaded.takeFirst().at(0).toInt(), -1);
  // Without a camera there is no path, so a save is refused instead of going to the file of the
  // camera bound before.
  EXPECT_FALSE(model.saveToStorage(scene));
  EXPECT_EQ(model.nextId(), 1);
  // Another key while unbound still loads (nothing) and says so.
  model.setAspectRatio("9_16");
  ASSERT_EQ(loaded.count(), 1);
  EXPECT_EQ(loaded.takeFirst().at(0).toInt(), -1);
}

// A selection on an item that stays is kept when another item is dropped;
// the next load, of a bucket without a file, starts from nothing: no rows,
// ids from 1, nothing stored read.
TEST_F(OverlaySceneStoreTest, ASelectionThatStaysIsKeptAndTheNextLoadStartsAfresh) {
  const QString gone = Media("gone.png");
  // The first item is the one that goes.
  ASSERT_TRUE(OimProtocEncode("selected_id: 7\nenabled: true\n" + OimItemText(3, "VIDEO", gone) +
                                  OimItemText(7, "IMAGE", Media("kept.png")) + OimItemText(9, "TEXT", "words"),
                              Bucket("CAM5", "16_9")));
  // The item's file is removed before the binding, since that is when the media is looked for.
  ASSERT_TRUE(QFile::remove(gone));
  Rureva::OverlayItemModel model;
  QSignalSpy loaded(&model, &Rureva::OverlayItemModel::sceneLoaded);
  model.setSerialNumber("CAM5");
  // Dropping the first item moves the others up: id 7 is now row 0 and id 9 row 1. The selection
  // is kept as an id and not as a row, so it still names item 7.
  ASSERT_EQ(model.itemCount(), 2);
  EXPECT_EQ(model.itemAt(0).id, 7);
  EXPECT_EQ(model.itemAt(1).id, 9);
  ASSERT_EQ(loaded.count(), 1);
  EXPECT_EQ(loaded.takeFirst().at(0).toInt(), 7);
  // The file is rewritten without the lost item, and the selection has to survive that rewrite
  // too.
  EXPECT_TRUE(OimProtocDecode(Bucket("CAM5", "16_9")).contains("selected_id: 7"));
  EXPECT_TRUE(model.storedEnabled());
  EXPECT_EQ(model.nextId(), 10);

  // Leaves a loaded bucket for one without a file. Rows, next id and the stored switch must not
  // carry over from the one before.
  model.setAspectRatio("4_3");
  EXPECT_EQ(model.itemCount(), 0);
  EXPECT_EQ(model.nextId(), 1);
  EXPECT_FALSE(model.storedEnabled());
  ASSERT_EQ(loaded.count(), 1);
  EXPECT_EQ(loaded.takeFirst().at(0).toInt(), -1);
}

// Of five items, 1, 5 and 7 stay. Item 3 is dropped because its file is gone and item 8 because an
// image without a path has no media. Item 7 is text, whose content is words and not a path. The
// selection named item 3, so it is cleared in the signal as well as in the file.
TEST_F(OverlaySceneStoreTest, ItemsWhoseMediaIsGoneAreDroppedAndTheFileRewritten) {
  const QString kept = Media("kept.png");
  const QString gone = Media("gone.mp4");
  const QString foreign = dir_.filePath("outside.png");
  {
    QFile f(foreign);
    // Opening for writing already creates the file. It stays empty, which does not matter for a
    // check of existence.
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  }
  ASSERT_TRUE(OimProtocEncode("selected_id: 3\nenabled: true\n" + OimItemText(1, "IMAGE", kept) +
                                  OimItemText(3, "VIDEO", gone) + OimItemText(5, "IMAGE", foreign) +
                                  OimItemText(7, "TEXT", "words") + OimItemText(8, "IMAGE", ""),
                              Bucket("CAM2", "16_9")));
  ASSERT_TRUE(QFile::remove(gone));
  Rureva::OverlayItemModel model;
  QSignalSpy loaded(&model, &Rureva::OverlayItemModel::sceneLoaded);
  // Has to stand before the binding, which is what logs the dropped item.
  const crv::testing::LogCapture log;
  model.setSerialNumber("CAM2");
  // The rewrite succeeded: no failure is logged.
  EXPECT_FALSE(log.Contains("rewrite overlay scene without missing media failed")) << log.Text();
  EXPECT_TRUE(log.Contains("overlay media missing, drop item id=3 content=" + gone.toStdString())) << log.Text();
  // A picture that exists is kept wherever it lies.
  ASSERT_EQ(model.itemCount(), 3);
  EXPECT_EQ(model.itemAt(0).id, 1);
  EXPECT_EQ(model.itemAt(1).id, 5);
  EXPECT_EQ(model.itemAt(1).content, foreign);
  EXPECT_EQ(model.itemAt(2).id, 7);
  ASSERT_EQ(loaded.count(), 1);
  EXPECT_EQ(loaded.at(0).at(0).toInt(), -1) << "the selection named a dropped item";
  const QString decoded = OimProtocDecode(Bucket("CAM2", "16_9"));
  EXPECT_EQ(decoded.count("items {"), 3) << decoded.toStdString();
  EXPECT_FALSE(decoded.contains("gone.mp4")) << decoded.toStdString();
  EXPECT_FALSE(decoded.contains("selected_id")) << decoded.toStdString();
  EXPECT_TRUE(decoded.contains("enabled: true")) << decoded.toStdString();
}

// The damaged file may still be of use, so its bytes must not be lost to the next save. Once that
// save is done there is one file under a ".damaged-" name with the former bytes, and the scene
// file holds the new scene.
TEST_F(OverlaySceneStoreTest, ADamagedSceneFileIsKeptAsideNotOverwritten) {
  const QString path = Bucket("CAM3", "16_9");
  QDir().mkpath(QFileInfo(path).absolutePath());
  const QByteArray junk("\x0a\x05\x08\x01 not a scene", 20);
  {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(junk);
  }
  Rureva::OverlayItemModel model;
  QSignalSpy loaded(&model, &Rureva::OverlayItemModel::sceneLoaded);
  model.setSerialNumber("CAM3");
  EXPECT_EQ(model.itemCount(), 0);
  ASSERT_EQ(loaded.count(), 1);
  EXPECT_EQ(loaded.at(0).at(0).toInt(), -1);
  Rureva::OverlaySceneData scene;
  scene.items = {OimItem(1, Rureva::OverlayItemType::Text, "new")};
  ASSERT_TRUE(model.saveToStorage(scene));
  // The name goes on after "damaged-" with a part that the test leaves open, hence the pattern
  // instead of an exact name.
  const QStringList aside = QDir(QFileInfo(path).absolutePath()).entryList({"CAM3_overlay_scene.pb.damaged-*"}, QDir::Files);
  ASSERT_EQ(aside.size(), 1);
  EXPECT_EQ(OimFileBytes(QFileInfo(path).absolutePath() + "/" + aside.first()), junk);
  EXPECT_TRUE(OimProtocDecode(path).contains("content: \"new\""));
}

TEST_F(OverlaySceneStoreTest, EnabledIsRewrittenOnlyInTheBucketsThatExist) {
  for (const char* key : {"16_9", "3_4"}) {
    // Each file holds its own key as the text of its item, so the check below would notice a
    // bucket that was overwritten with the items of another.
    ASSERT_TRUE(OimProtocEncode("enabled: false\n" + OimItemText(1, "TEXT", key), Bucket("CAM4", key)));
  }
  Rureva::OverlayItemModel model;
  model.setSerialNumber("CAM4");
  // Changes the switch inside the files and leaves their items alone. Keys without a file stay
  // without one, so a camera does not gain empty scenes by being switched on.
  model.propagateEnabledToAllBuckets(true);
  for (const char* key : {"16_9", "3_4"}) {
    const QString decoded = OimProtocDecode(Bucket("CAM4", key));
    EXPECT_TRUE(decoded.contains("enabled: true")) << key << decoded.toStdString();
    EXPECT_TRUE(decoded.contains(QString("content: \"%1\"").arg(key))) << key;
  }
  EXPECT_FALSE(QFileInfo::exists(Bucket("CAM4", "9_16")));
  EXPECT_FALSE(QFileInfo::exists(Bucket("CAM4", "4_3")));
  EXPECT_FALSE(model.storedEnabled()) << "the rows' own flag is not touched";
}

// Views rely on the signals: an update is announced once, for one row, and not as a removal and an
// insertion.
TEST_F(OverlaySceneStoreTest, AnUpsertOfAnExistingRowIsOneChange) {
  Rureva::OverlayItemModel model;
  model.upsertItem(OimItem(7, Rureva::OverlayItemType::Text, "a"));
  EXPECT_EQ(model.nextId(), 8);
  // The spies start after the first insert, so they see the update alone.
  QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
  QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
  Rureva::OverlayItemData again = OimItem(7, Rureva::OverlayItemType::Text, "b");
  again.x = 0.9f;
  again.fontSize = 60;
  model.upsertItem(again);
  ASSERT_EQ(changed.count(), 1);
  EXPECT_EQ(changed.at(0).at(0).toModelIndex().row(), 0);
  EXPECT_EQ(changed.at(0).at(1).toModelIndex().row(), 0);
  // In Qt an empty list of roles means that any role may have changed. Here it covers x, the font
  // size and the content in one signal.
  EXPECT_TRUE(changed.at(0).at(2).value<QList<int>>().isEmpty());
  EXPECT_EQ(inserted.count(), 0);
  EXPECT_EQ(model.itemAt(0).content, "b");
  EXPECT_FLOAT_EQ(model.itemAt(0).fontSize, 60);
}

// Every field of an item that protoc wrote comes back as it was written.
TEST_F(OverlayItemModelTest, EveryFieldOfAStoredItemReadsBack) {
  const QString path = dir_.filePath("full.pb");
  // Written by protoc, so the reading side is tested on its own. The flags that read as false when
  // absent are stored as true, which tells a field that is read from one that is skipped.
  ASSERT_TRUE(OimProtocEncode(
      "items { id: 12 type: TEXT x: 0.125 y: 0.25 width: 0.375 height: 0.625 z_index: 5 rotation: 6.5 scale: 1.5 "
      "opacity: 0.75 locked: true visible: false content: \"words\" anchor_x: 0.0625 anchor_y: 0.875 "
      "mirror_h: true mirror_v: true paused: true no_loop: true name: \"Title\" font_info { font_path: "
      "\"Poppins-Regular.otf\" font_size: 33 font_color: \"#123456\" font_style: BOLD_ITALIC_UNDERLINE } }",
      path));
  Rureva::OverlaySceneData scene;
  ASSERT_TRUE(Rureva::OverlayItemModel::deserializeFromFile(path, scene));
  ASSERT_EQ(scene.items.size(), 1);
  const Rureva::OverlayItemData& d = scene.items[0];
  EXPECT_EQ(d.id, 12);
  EXPECT_EQ(d.type, Rureva::OverlayItemType::Text);
  EXPECT_FLOAT_EQ(d.x, 0.125f);
  EXPECT_FLOAT_EQ(d.y, 0.25f);
  EXPECT_FLOAT_EQ(d.width, 0.375f);
  EXPECT_FLOAT_EQ(d.height, 0.625f);
  EXPECT_EQ(d.zIndex, 5);
  EXPECT_FLOAT_EQ(d.rotation, 6.5f);
  EXPECT_FLOAT_EQ(d.scale, 1.5f);
  EXPECT_FLOAT_EQ(d.opacity, 0.75f);
  EXPECT_TRUE(d.locked);
  EXPECT_FALSE(d.visible);
  EXPECT_EQ(d.content, "words");
  EXPECT_FLOAT_EQ(d.anchorX, 0.0625f);
  EXPECT_FLOAT_EQ(d.anchorY, 0.875f);
  EXPECT_TRUE(d.mirrorH);
  EXPECT_TRUE(d.mirrorV);
  EXPECT_TRUE(d.paused);
  EXPECT_TRUE(d.noLoop);
  EXPECT_EQ(d.name, "Title");
  EXPECT_EQ(d.fontPath, Rureva::PathHelper::GetFontPath() + "/Poppins-Regular.otf");
  EXPECT_FLOAT_EQ(d.fontSize, 33);
  EXPECT_EQ(d.fontColor, "#123456");
  // BOLD_ITALIC_UNDERLINE is style 7.
  EXPECT_EQ(d.fontStyle, 7);
}

// Each style a text item can have is stored under its name and reads back;
// a value outside them is stored as normal, so the file stays one that
// protoc, and the engine, can read.
TEST_F(OverlayItemModelTest, FontStylesAreStoredByNameAndOthersAsNormal) {
  // The styles are numbered names and not bits to be combined: 1 is bold and 2 is italic, yet 3 is
  // underline and bold italic is 4. Just outside the range, 8 and -1 are stored as NORMAL and read
  // back as 0.
  const struct {
    int style;
    const char* stored;
    int back;
  } cases[] = {{0, "NORMAL", 0},           {1, "BOLD", 1},           {2, "ITALIC", 2},
               {3, "UNDERLINE", 3},        {4, "BOLD_ITALIC", 4},    {5, "BOLD_UNDERLINE", 5},
               {6, "ITALIC_UNDERLINE", 6}, {7, "BOLD_ITALIC_UNDERLINE", 7}, {8, "NORMAL", 0},
               {-1, "NORMAL", 0},          {100, "NORMAL", 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.style);
    Rureva::OverlaySceneData scene;
    Rureva::OverlayItemData item = OimItem(1, Rureva::OverlayItemType::Text, "t");
    item.fontStyle = c.style;
    scene.items = {item};
    const QString path = dir_.filePath(QString("style%1.pb").arg(c.style));
    ASSERT_TRUE(Rureva::OverlayItemModel::serializeToFile(path, scene));
    const QString decoded = OimProtocDecode(path);
    // The line break is part of the search. Without it "BOLD" would also be found in
    // "BOLD_ITALIC", and a wrong style could pass.
    EXPECT_TRUE(decoded.contains(QString("font_style: %1\n").arg(c.stored))) << decoded.toStdString();
    Rureva::OverlaySceneData back;
    ASSERT_TRUE(Rureva::OverlayItemModel::deserializeFromFile(path, back));
    ASSERT_EQ(back.items.size(), 1);
    EXPECT_EQ(back.items[0].fontStyle, c.back);
  }
}

// No file, or no path, is a scene not written yet: false without a word in
// the log.
TEST_F(OverlayItemModelTest, AMissingSceneFileIsRefusedWithoutALog) {
  // A folder given as the path counts as no file too and is passed over as quietly.
  for (const QString& path : {QString(), dir_.filePath("missing.pb"), dir_.path()}) {
    SCOPED_TRACE(path.toStdString());
    const crv::testing::LogCapture log;
    Rureva::OverlaySceneData scene;
    EXPECT_FALSE(Rureva::OverlayItemModel::deserializeFromFile(path, scene));
    // Looks for the word "overlay" instead of an empty log, so lines about other matters do not
    // fail the test.
    EXPECT_EQ(log.Text().find("overlay"), std::string::npos) << log.Text();
  }
}

// The size limit: a scene of exactly the largest size allowed still reads.
TEST_F(OverlayItemModelTest, ASceneOfTheLargestSizeAllowedReads) {
  const QString path = dir_.filePath("largest.pb");
  Rureva::OverlaySceneData scene;
  scene.items = {OimItem(1, Rureva::OverlayItemType::Text, QString())};
  const qint64 limit = Rureva::OverlayItemModel::kMaxSceneFileBytes;
  // Grown, then trimmed by what the longer length prefixes added.
  for (int round = 0; round < 4; ++round) {
    ASSERT_TRUE(Rureva::OverlayItemModel::serializeToFile(path, scene));
    const qint64 missing = limit - QFileInfo(path).size();
    if (missing == 0) break;
    if (missing > 0) {
      scene.items[0].content += QString(static_cast<int>(missing), QLatin1Char('a'));
    } else {
      scene.items[0].content.chop(static_cast<int>(-missing));
    }
  }
  // Fatal, because the load below proves something about the limit only when the file has exactly
  // that size.
  ASSERT_EQ(QFileInfo(path).size(), limit);
  Rureva::OverlaySceneData back;
  ASSERT_TRUE(Rureva::OverlayItemModel::deserializeFromFile(path, back));
  ASSERT_EQ(back.items.size(), 1);
  EXPECT_EQ(back.items[0].content.size(), scene.items[0].content.size());
}

// Converting into no message is a no-op, not a crash: the controller's
// callers may hand over a message they failed to make.
TEST(OverlayItemProtoTest, AnItemConvertedIntoNoMessageDoesNothing) {
  Rureva::OverlayItemData item = OimItem(4, Rureva::OverlayItemType::Text, "hello");
  // Has to return without touching the pointer. The same item then goes into a real message, to
  // show that the item itself can be converted.
  Rureva::OverlayItemModel::toProtoItem(item, nullptr);
  OverlayItem message;
  Rureva::OverlayItemModel::toProtoItem(item, &message);
  // True when no required field of the message was left unset, so the conversion fills in all that
  // the message needs to be written out.
  EXPECT_TRUE(message.IsInitialized());
  EXPECT_EQ(message.id(), 4);
}

// 1 to 4 are the known types. 0, 5 and -1, just outside them or below zero, all read as Image, so
// a number without a meaning still gives a valid type.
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
