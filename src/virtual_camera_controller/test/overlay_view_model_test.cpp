/*
 * Drives an OverlayViewModel bound to an OverlayItemModel and checks what its getters return and
 * which signals it emits. Data goes in through setItems() or upsertItem() on the model,
 * setSelectedIdState() picks a row, and the getters read the chosen item back, converted or
 * defaulted. Signal order is checked against a list filled by OvmRecord(). In each test the model
 * is declared before the view models that point at it, so it is destroyed after them.
 */
#include "virtual_camera_controller/overlay_view_model.h"

#include <QtCore/QFileInfo>
#include <QtCore/QStringList>
#include <QtGui/QColor>
#include <gtest/gtest.h>

#include <limits>

#include "vcc_test_env.h"
#include "virtual_camera_controller/overlay_helper.h"

namespace {

using Rureva::OverlayItemData;
using Rureva::OverlayItemModel;
using Rureva::OverlayItemType;
using Rureva::OverlayViewModel;

// Sets just the id, type and layer; the other fields keep the defaults of OverlayItemData, which
// some tests rely on, such as an item being visible unless told otherwise.
OverlayItemData OvmItem(int id, OverlayItemType type, int z = 0) {
  OverlayItemData d;
  d.id = id;
  d.type = type;
  d.zIndex = z;
  return d;
}

// The view model's signals by name, in the order they came.
QStringList* OvmRecord(OverlayViewModel* vm, QObject* owner) {
  auto* log = new QStringList;
  // The list belongs to the owner object and is freed when that is destroyed, so the returned
  // pointer must not be used after the owner has gone.
  QObject::connect(owner, &QObject::destroyed, [log] { delete log; });
// The owner is also the context of each connection, so the logging ends with it and cannot append
// to a freed list. #sig turns the signal's name into the text that is logged; any signal arguments
// are dropped.
#define OVM_LOG(sig) QObject::connect(vm, &OverlayViewModel::sig, owner, [log] { log->append(#sig); })
  OVM_LOG(enabledChanged);
  OVM_LOG(overlayAvailableChanged);
  OVM_LOG(selectedIdChanged);
  OVM_LOG(selectedIndexChanged);
  OVM_LOG(overlayCountChanged);
  OVM_LOG(itemCountChanged);
  OVM_LOG(storagePathChanged);
  OVM_LOG(itemModelChanged);
  OVM_LOG(selectedItemChanged);
  OVM_LOG(overlayListEditingChanged);
#undef OVM_LOG
  return log;
}

// Whole lists are compared, so the order here is part of the expectation: counts first, then the
// selection, with the item's values last.
const QStringList kModelChangedGroup = {"overlayCountChanged", "itemCountChanged", "selectedIdChanged",
                                        "selectedIndexChanged", "selectedItemChanged"};
const QStringList kSelectionChanged = {"selectedIdChanged", "selectedIndexChanged", "selectedItemChanged"};

class OverlayViewModelTest : public ::testing::Test {
 protected:
  void SetUp() override { vcctest::EnsureVccTestApp(); }
};

// Three ways to have nothing selected must read alike: no model at all, a model without a chosen
// id, and a chosen id, 99, that the model has no row for.
TEST_F(OverlayViewModelTest, WithoutAModelOrASelectionEveryPropertyReadsItsEmptyValue) {
  OverlayItemModel model;
  model.upsertItem(OvmItem(3, OverlayItemType::Text));
  OverlayViewModel unbound;
  OverlayViewModel bound_nothing_selected;
  bound_nothing_selected.setItemModel(&model);
  OverlayViewModel vanished;
  vanished.setItemModel(&model);
  vanished.setSelectedIdState(99);
  for (OverlayViewModel* vm : {&unbound, &bound_nothing_selected, &vanished}) {
    EXPECT_EQ(vm->selectedId(), -1);
    EXPECT_EQ(vm->selectedType(), 0);
    EXPECT_EQ(vm->selectedIndex(), -1);
    EXPECT_FALSE(vm->enabled());
    EXPECT_TRUE(vm->overlayAvailable());
    EXPECT_FALSE(vm->overlayListEditing());
    EXPECT_DOUBLE_EQ(vm->selectedCenterX(), 0.5);
    EXPECT_DOUBLE_EQ(vm->selectedCenterY(), 0.5);
    EXPECT_DOUBLE_EQ(vm->selectedWidth(), 0);
    EXPECT_DOUBLE_EQ(vm->selectedHeight(), 0);
    EXPECT_DOUBLE_EQ(vm->selectedScale(), 1);
    EXPECT_DOUBLE_EQ(vm->selectedOpacity(), 1);
    EXPECT_EQ(vm->selectedFontSize(), 48);
    EXPECT_EQ(vm->selectedTextColor(), QColor(Qt::white));
    // The family shown is the font file's name without its last suffix, not a name read from the
    // font. It falls back to the default font while selectedFontPath() stays empty.
    EXPECT_EQ(vm->selectedFontFamily(), QFileInfo(Rureva::OverlayHelper::defaultFontFile()).completeBaseName());
    EXPECT_TRUE(vm->selectedContent().isEmpty());
    EXPECT_TRUE(vm->selectedFontPath().isEmpty());
    // Visible is among these flags: with nothing selected it reads false, although a newly made
    // item counts as visible.
    for (bool flag : {vm->selectedLocked(), vm->selectedBold(), vm->selectedItalic(), vm->selectedUnderline(),
                      vm->selectedVisible(), vm->selectedMirrorH(), vm->selectedMirrorV(),
                      vm->selectedOverlayPaused(), vm->selectedOverlayLoop(), vm->selectedOverlayFinished()}) {
      EXPECT_FALSE(flag);
    }
  }
  EXPECT_EQ(unbound.overlayCount(), 0);
  EXPECT_EQ(unbound.itemCount(), 0);
  EXPECT_TRUE(unbound.storagePath().isEmpty());
  EXPECT_TRUE(unbound.overlayRows().isEmpty());
  // The count comes from the model's rows and does not depend on a selection.
  EXPECT_EQ(bound_nothing_selected.overlayCount(), 1);
  // The vanished id stays stored: setting it again is no change.
  QObject owner;
  QStringList* log = OvmRecord(&vanished, &owner);
  vanished.setSelectedIdState(99);
  EXPECT_TRUE(log->isEmpty()) << log->join(",").toStdString();
}

TEST_F(OverlayViewModelTest, TheSelectedItemIsShownWithItsValuesConverted) {
  OverlayItemModel model;
  OverlayViewModel vm;
  vm.setItemModel(&model);
  struct Case {
    const char* what;
    OverlayItemData item;
    int font_size;
    QColor colour;
    double scale;
    double opacity;
  };
  auto text = [](float size, const char* colour, float scale, float opacity) {
    OverlayItemData d = OvmItem(5, OverlayItemType::Text);
    d.fontSize = size;
    d.fontColor = colour;
    d.scale = scale;
    d.opacity = opacity;
    d.content = "words";
    d.fontPath = "/fonts/Lora-Regular.ttf";
    d.fontStyle = 6;  // italic and underline
    return d;
  };
  // NaN makes every ordered comparison false, so a test such as "size <= 0" alone would let it
  // through; size and scale both need to catch it.
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // Opacity is clamped to 0..1, so 1.7 gives 1 and -0.2 gives 0, whereas a scale of 0, -1 or NaN
  // is replaced by 1. In "#80FF0000" the alpha comes first: 0x80 is 128. 2^31 is one more than the
  // largest 32-bit int.
  const Case cases[] = {
      {"truncated size, named colour", text(31.9f, "darkorange", 2, 1.7f), 31, QColor(255, 140, 0), 2, 1.0},
      {"no size, short hex colour", text(0, "#0f0", 0, -0.2f), 48, QColor(0, 255, 0), 1, 0.0},
      {"negative size, unparsable colour", text(-5, "not a colour", -1, 0.25f), 48, QColor(Qt::white), 1, 0.25},
      {"NaN size and scale, colour with alpha", text(nan, "#80FF0000", nan, 0.5f), 48, QColor(255, 0, 0, 128), 1, 0.5},
      {"size 1", text(1, "white", 1, 1), 1, QColor(Qt::white), 1, 1},
      // Sizes an int cannot hold, where the conversion itself would be
      // undefined: the default size.
      {"size 2^31", text(2147483648.0f, "white", 1, 1), 48, QColor(Qt::white), 1, 1},
      {"size 3e9", text(3e9f, "white", 1, 1), 48, QColor(Qt::white), 1, 1},
      {"infinite size", text(std::numeric_limits<float>::infinity(), "white", 1, 1), 48, QColor(Qt::white), 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each pass replaces the sole row under the same id 5. The selection survives that, which the
    // checks after the loop rely on when they call setItems() without selecting again.
    model.setItems({c.item});
    vm.setSelectedIdState(5);
    EXPECT_EQ(vm.selectedType(), 3);
    EXPECT_EQ(vm.selectedFontSize(), c.font_size);
    // The failure text uses HexArgb because the default name would leave out the alpha, which is
    // part of the comparison.
    EXPECT_EQ(vm.selectedTextColor(), c.colour) << vm.selectedTextColor().name(QColor::HexArgb).toStdString();
    EXPECT_DOUBLE_EQ(vm.selectedScale(), c.scale);
    EXPECT_DOUBLE_EQ(vm.selectedOpacity(), c.opacity);
    EXPECT_EQ(vm.selectedContent(), "words");
    EXPECT_EQ(vm.selectedFontPath(), "/fonts/Lora-Regular.ttf");
    EXPECT_EQ(vm.selectedFontFamily(), "Lora-Regular");
    EXPECT_FALSE(vm.selectedBold());
    EXPECT_TRUE(vm.selectedItalic());
    EXPECT_TRUE(vm.selectedUnderline());
    ASSERT_TRUE(vm.selectedTextItem().has_value());
  }
  // Bold and underline, not italic.
  OverlayItemData bold = text(20, "white", 1, 1);
  // The style is a set of bits: 1 bold, 2 italic, 4 underline. So 5 is 1 + 4, and the 6 used above
  // is 2 + 4.
  bold.fontStyle = 5;
  model.setItems({bold});
  EXPECT_TRUE(vm.selectedBold());
  EXPECT_FALSE(vm.selectedItalic());
  EXPECT_TRUE(vm.selectedUnderline());

  // An image shows its geometry and flags but no text values.
  OverlayItemData image = OvmItem(5, OverlayItemType::Image);
  // These fractions are exact in binary, so the float equals the double it is compared with. A
  // value such as 0.1f would differ once widened and fail EXPECT_DOUBLE_EQ.
  image.x = 0.25f;
  image.y = 0.75f;
  image.width = 0.5f;
  image.height = 0.125f;
  image.locked = true;
  image.mirrorV = true;
  // Paused and looping are set as they would read true on a video, and the text fields below hold
  // real values, so the defaults read back can come only from the item's type.
  image.paused = true;
  image.noLoop = false;
  image.content = "/media/a.png";
  image.fontColor = "#123456";
  image.fontSize = 20;
  model.setItems({image});
  EXPECT_DOUBLE_EQ(vm.selectedCenterX(), 0.25);
  EXPECT_DOUBLE_EQ(vm.selectedCenterY(), 0.75);
  EXPECT_DOUBLE_EQ(vm.selectedWidth(), 0.5);
  EXPECT_DOUBLE_EQ(vm.selectedHeight(), 0.125);
  EXPECT_TRUE(vm.selectedLocked());
  EXPECT_TRUE(vm.selectedMirrorV());
  EXPECT_FALSE(vm.selectedMirrorH());
  EXPECT_TRUE(vm.selectedVisible());
  EXPECT_EQ(vm.selectedType(), 1);
  EXPECT_TRUE(vm.selectedContent().isEmpty());
  EXPECT_EQ(vm.selectedFontSize(), 48);
  EXPECT_EQ(vm.selectedTextColor(), QColor(Qt::white));
  EXPECT_FALSE(vm.selectedTextItem().has_value());
  EXPECT_FALSE(vm.selectedOverlayPaused()) << "only a video pauses";
  EXPECT_FALSE(vm.selectedOverlayLoop());
  // The map is keyed by overlay id and kept apart from the items. Its entry for id 5 is ignored
  // while that is an image, then applies once a video takes the same id.
  vm.setOverlayFinishedMap({{5, true}});
  EXPECT_FALSE(vm.selectedOverlayFinished());

  // A video: loop is the negated no-loop flag; finished whatever it loops.
  OverlayItemData video = OvmItem(5, OverlayItemType::Video);
  video.noLoop = true;
  video.paused = true;
  model.setItems({video});
  EXPECT_FALSE(vm.selectedOverlayLoop());
  EXPECT_TRUE(vm.selectedOverlayPaused());
  EXPECT_TRUE(vm.selectedOverlayFinished());
  EXPECT_EQ(vm.selectedType(), 2);
  video.noLoop = false;
  video.paused = false;
  video.visible = false;
  video.locked = false;
  video.mirrorH = true;
  // Upserting an existing id replaces that row, and the getters read the new values without a new
  // selection.
  model.upsertItem(video);
  EXPECT_FALSE(vm.selectedVisible());
  EXPECT_FALSE(vm.selectedLocked());
  EXPECT_TRUE(vm.selectedMirrorH());
  EXPECT_FALSE(vm.selectedMirrorV());
  EXPECT_FALSE(vm.selectedOverlayPaused());
  EXPECT_TRUE(vm.selectedOverlayLoop());
  EXPECT_TRUE(vm.selectedOverlayFinished());
  // The new map replaces the old one rather than being merged into it, so an empty map clears the
  // finished state.
  vm.setOverlayFinishedMap({});
  EXPECT_FALSE(vm.selectedOverlayFinished());
}

TEST_F(OverlayViewModelTest, RowsAreListedFromTheFrontLayerBack) {
  OverlayItemModel model;
  // Ids 7 and 2 share layer 3, so they cover the tie: the later row, id 2, is listed ahead of the
  // earlier one. Id 9 on layer 5 comes first.
  model.setItems({OvmItem(7, OverlayItemType::Image, 3), OvmItem(2, OverlayItemType::Text, 3),
                  OvmItem(9, OverlayItemType::Video, 5)});
  OverlayViewModel vm;
  vm.setItemModel(&model);
  // Row numbers: id 9 is row 2, id 2 row 1, id 7 row 0.
  EXPECT_EQ(vm.overlayRows(), (QList<int>{2, 1, 0}));
  // The index is a position in the front-to-back list, not a model row: id 7 sits in row 0 but is
  // listed last, at 2. An unknown id gives -1.
  EXPECT_EQ(vm.overlayIndexForOverlayId(7), 2);
  EXPECT_EQ(vm.overlayIndexForOverlayId(9), 0);
  EXPECT_EQ(vm.overlayIndexForOverlayId(4), -1);
  EXPECT_EQ(vm.overlayCount(), 3);
  vm.setSelectedIdState(2);
  EXPECT_EQ(vm.selectedIndex(), 1);
}

TEST_F(OverlayViewModelTest, IdsOfZeroOrLessAreNeverFound) {
  OverlayItemModel model;
  // The model accepts such ids as rows, so the refusal tested here is the view model's own.
  model.setItems({OvmItem(0, OverlayItemType::Image), OvmItem(-3, OverlayItemType::Image)});
  OverlayViewModel vm;
  vm.setItemModel(&model);
  EXPECT_FALSE(vm.findOverlayById(0).has_value());
  EXPECT_FALSE(vm.findOverlayById(-3).has_value());
  vm.setSelectedIdState(0);
  EXPECT_EQ(vm.selectedId(), 0) << "the model has the row, so the id reads back";
  EXPECT_EQ(vm.selectedType(), 0) << "but nothing is selected";
}

// The log is cleared after each step, so every comparison covers the signals of that step alone.
TEST_F(OverlayViewModelTest, ModelChangesAndSwitchesAreNotifiedInOrder) {
  OverlayItemModel model;
  OverlayViewModel vm;
  QObject owner;
  QStringList* log = OvmRecord(&vm, &owner);

  vm.setItemModel(&model);
  EXPECT_EQ(*log, QStringList({"itemModelChanged"}) + kModelChangedGroup);
  log->clear();
  // Binding the model that is already bound is no change and stays silent.
  vm.setItemModel(&model);
  EXPECT_TRUE(log->isEmpty());

  model.upsertItem(OvmItem(1, OverlayItemType::Image));
  EXPECT_EQ(*log, kModelChangedGroup) << "a row inserted";
  log->clear();
  model.upsertItem(OvmItem(1, OverlayItemType::Text));
  EXPECT_EQ(*log, kModelChangedGroup) << "one change for an upsert";
  log->clear();
  model.removeItemById(1);
  EXPECT_EQ(*log, kModelChangedGroup) << "a row removed";
  log->clear();

  // A scene load with another selection: the selection, then the group;
  // with the same one only the group.
  model.setAspectRatio("4_3");  // unbound: loads nothing, selection -1
  EXPECT_EQ(*log, kModelChangedGroup);
  log->clear();
  // No row has id 4, yet the stored id changes from -1, and that is enough to emit the selection
  // signals.
  vm.setSelectedIdState(4);
  EXPECT_EQ(*log, kSelectionChanged);
  log->clear();
  // The load takes the selection from 4 back to -1, so the three selection signals appear twice:
  // once by themselves, then again inside the group, eight entries in all.
  model.setAspectRatio("3_4");
  EXPECT_EQ(*log, kSelectionChanged + kModelChangedGroup);
  log->clear();

  model.setSerialNumber(QString());
  EXPECT_EQ(log->first(), "storagePathChanged") << log->join(",").toStdString();
  log->clear();

  // Each setter emits only on a real change, so the repeated calls add nothing. Availability
  // starts out true, which makes false a change.
  vm.setEnabledState(true);
  vm.setEnabledState(true);
  vm.setOverlayAvailableState(false);
  vm.setOverlayListEditing(true);
  vm.setOverlayListEditing(true);
  // Replacing the map emits none of the recorded signals; the notify call further down is what
  // tells listeners to read the finished state again.
  vm.setOverlayFinishedMap({{1, true}});
  EXPECT_EQ(*log, QStringList({"enabledChanged", "overlayAvailableChanged", "overlayListEditingChanged"}));
  EXPECT_TRUE(vm.enabled());
  EXPECT_FALSE(vm.overlayAvailable());
  EXPECT_TRUE(vm.overlayListEditing());
  EXPECT_TRUE(vm.overlayFinished(1));
  EXPECT_FALSE(vm.overlayFinished(2)) << "an id without an entry has not finished";
  log->clear();
  vm.notifyOverlayRuntimeStatusChanged();
  // The selected id is left out because a runtime status change does not alter which item is
  // chosen.
  EXPECT_EQ(*log, QStringList({"selectedIndexChanged", "selectedItemChanged"}));
  log->clear();

  // Unbound: the old model is no longer heard.
  vm.setItemModel(nullptr);
  EXPECT_EQ(*log, QStringList({"itemModelChanged"}) + kModelChangedGroup);
  log->clear();
  // The model now holds a row, but the unbound view model neither signals it nor counts it.
  model.upsertItem(OvmItem(2, OverlayItemType::Image));
  EXPECT_TRUE(log->isEmpty());
  EXPECT_EQ(vm.itemCount(), 0);
  EXPECT_EQ(vm.selectedId(), -1);
}

}  // namespace
