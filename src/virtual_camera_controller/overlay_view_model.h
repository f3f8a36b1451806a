/*
 * Declares a QObject whose properties combine a bound model with a little state of its own: two
 * switches, the list-editing flag, the stored selection id and the map of finished items. C++
 * pushes state in through the setters and QML pulls it out through the properties, of which
 * overlayListEditing is the only writable one. QML bindings read a property again only after its
 * NOTIFY signal, so code that changes state has to see that the matching signal is emitted. With
 * no model bound, counts are 0 and no item is selected.
 */
#pragma once

// The overlay editor's face towards QML: the editor's switches, the
// selection and every property of the selected item, read afresh from the
// item model on every read and notified when the model changes.

#include <QtCore/QHash>
#include <QtCore/QList>
#include <QtCore/QMetaObject>
#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtCore/QString>
#include <QtGui/QColor>

#include <optional>

#include "virtual_camera_controller/overlay_item_model.h"

namespace Rureva {

// The properties of the selected item share one NOTIFY signal, selectedItemChanged, so a single
// emission refreshes them together, while selectedId and selectedIndex have signals of their own.
// A new property of this kind needs the same signal and a getter that copes with an empty
// selection.
class OverlayViewModel : public QObject {
  Q_OBJECT
  Q_PROPERTY(Rureva::OverlayItemModel* itemModel READ itemModel NOTIFY itemModelChanged)
  Q_PROPERTY(bool enabled READ enabled NOTIFY enabledChanged)
  Q_PROPERTY(bool overlayAvailable READ overlayAvailable NOTIFY overlayAvailableChanged)
  Q_PROPERTY(int selectedId READ selectedId NOTIFY selectedIdChanged)
  Q_PROPERTY(int selectedType READ selectedType NOTIFY selectedItemChanged)
  Q_PROPERTY(int selectedIndex READ selectedIndex NOTIFY selectedIndexChanged)
  Q_PROPERTY(int overlayCount READ overlayCount NOTIFY overlayCountChanged)
  Q_PROPERTY(int itemCount READ itemCount NOTIFY itemCountChanged)
  Q_PROPERTY(QString storagePath READ storagePath NOTIFY storagePathChanged)
  Q_PROPERTY(bool overlayListEditing READ overlayListEditing WRITE setOverlayListEditing NOTIFY
                 overlayListEditingChanged)
  Q_PROPERTY(bool selectedLocked READ selectedLocked NOTIFY selectedItemChanged)
  Q_PROPERTY(QString selectedContent READ selectedContent NOTIFY selectedItemChanged)
  Q_PROPERTY(double selectedCenterX READ selectedCenterX NOTIFY selectedItemChanged)
  Q_PROPERTY(double selectedCenterY READ selectedCenterY NOTIFY selectedItemChanged)
  Q_PROPERTY(double selectedWidth READ selectedWidth NOTIFY selectedItemChanged)
  Q_PROPERTY(double selectedHeight READ selectedHeight NOTIFY selectedItemChanged)
  Q_PROPERTY(double selectedScale READ selectedScale NOTIFY selectedItemChanged)
  Q_PROPERTY(QString selectedFontPath READ selectedFontPath NOTIFY selectedItemChanged)
  Q_PROPERTY(QString selectedFontFamily READ selectedFontFamily NOTIFY selectedItemChanged)
  Q_PROPERTY(int selectedFontSize READ selectedFontSize NOTIFY selectedItemChanged)
  Q_PROPERTY(bool selectedBold READ selectedBold NOTIFY selectedItemChanged)
  Q_PROPERTY(bool selectedItalic READ selectedItalic NOTIFY selectedItemChanged)
  Q_PROPERTY(bool selectedUnderline READ selectedUnderline NOTIFY selectedItemChanged)
  Q_PROPERTY(QColor selectedTextColor READ selectedTextColor NOTIFY selectedItemChanged)
  Q_PROPERTY(double selectedOpacity READ selectedOpacity NOTIFY selectedItemChanged)
  Q_PROPERTY(bool selectedVisible READ selectedVisible NOTIFY selectedItemChanged)
  Q_PROPERTY(bool selectedMirrorH READ selectedMirrorH NOTIFY selectedItemChanged)
  Q_PROPERTY(bool selectedMirrorV READ selectedMirrorV NOTIFY selectedItemChanged)
  Q_PROPERTY(bool selectedOverlayPaused READ selectedOverlayPaused NOTIFY selectedItemChanged)
  Q_PROPERTY(bool selectedOverlayLoop READ selectedOverlayLoop NOTIFY selectedItemChanged)
  Q_PROPERTY(bool selectedOverlayFinished READ selectedOverlayFinished NOTIFY selectedItemChanged)

 public:
  explicit OverlayViewModel(QObject* parent = nullptr);

  // Binds the item model (never owned); null unbinds.
  void setItemModel(OverlayItemModel* model);
  OverlayItemModel* itemModel() const { return item_model_; }

  bool enabled() const { return enabled_; }
  // Not reachable from QML, where the property is read-only; setting the current value again emits
  // nothing.
  void setEnabledState(bool enabled);
  bool overlayAvailable() const { return overlay_available_; }
  void setOverlayAvailableState(bool available);
  // The stored id when the model holds it, else -1.
  int selectedId() const;
  // Stores the id without checking that the model has it; selectedId() makes that check on
  // reading.
  void setSelectedIdState(int id);
  bool overlayListEditing() const { return overlay_list_editing_; }
  void setOverlayListEditing(bool editing);

  // This and the getters below accept an empty selection and return a fixed default then. The text
  // getters also treat a selected image or video as no item.
  int selectedType() const;
  // A position in the front-to-back order, not a model row; it can change when another item's
  // z-index changes, even though the selection stays.
  int selectedIndex() const { return overlayIndexForOverlayId(selectedId()); }
  // Equal to itemCount(), as overlayRows() filters nothing out, but each read builds and sorts the
  // whole list.
  int overlayCount() const { return static_cast<int>(overlayRows().size()); }
  int itemCount() const { return item_model_ ? item_model_->itemCount() : 0; }
  QString storagePath() const { return item_model_ ? item_model_->storagePath() : QString(); }

  bool selectedLocked() const;
  QString selectedContent() const;
  double selectedCenterX() const;
  double selectedCenterY() const;
  double selectedWidth() const;
  double selectedHeight() const;
  double selectedScale() const;
  QString selectedFontPath() const;
  QString selectedFontFamily() const;
  int selectedFontSize() const;
  bool selectedBold() const;
  bool selectedItalic() const;
  bool selectedUnderline() const;
  QColor selectedTextColor() const;
  double selectedOpacity() const;
  bool selectedVisible() const;
  bool selectedMirrorH() const;
  bool selectedMirrorV() const;
  bool selectedOverlayPaused() const;
  bool selectedOverlayLoop() const;
  bool selectedOverlayFinished() const;

  // The item of `id`; none for ids of 0 or less, without a model, or when
  // the model has no such item.
  std::optional<OverlayItemData> findOverlayById(int id) const;
  // Empty as well when the selected item is of another type, so callers need no type test.
  std::optional<OverlayItemData> selectedTextItem() const;
  // The model's row numbers from the front layer back: higher z-index
  // first, ties by the smaller id.
  QList<int> overlayRows() const;
  // Position in overlayRows() of the row of `id`; -1 when there is none.
  int overlayIndexForOverlayId(int id) const;

  // An id that the map does not hold counts as not finished.
  bool overlayFinished(int id) const { return overlay_finished_map_.value(id, false); }
  const QHash<int, bool>& overlayFinishedMap() const { return overlay_finished_map_; }
  // Replaces the whole map, so ids left out of the new one read as not finished. It emits nothing:
  // call notifyOverlayRuntimeStatusChanged() afterwards to refresh QML.
  void setOverlayFinishedMap(QHash<int, bool> map) { overlay_finished_map_ = std::move(map); }
  void notifyOverlayRuntimeStatusChanged();

 signals:
  void enabledChanged();
  void overlayAvailableChanged();
  void selectedIdChanged();
  void selectedIndexChanged();
  void overlayCountChanged();
  void itemCountChanged();
  void storagePathChanged();
  void itemModelChanged();
  // Stands for two events: another item became selected, or data of the current one may have
  // changed. It can fire with all values the same.
  void selectedItemChanged();
  void overlayListEditingChanged();

 private:
  // Common answer to resets, inserted or removed rows and changed data. It does not work out what
  // changed but announces counts and selection together.
  void EmitModelChanged();

  bool enabled_ = false;
  // Starts as true, so a first setOverlayAvailableState(true) emits no signal.
  bool overlay_available_ = true;
  // May name an item that the model does not hold; read it through selectedId() unless the raw
  // value is wanted.
  int selected_id_ = -1;
  bool overlay_list_editing_ = false;
  // Turns null by itself when the model is destroyed elsewhere, which is why the methods test it
  // before use.
  QPointer<OverlayItemModel> item_model_;
  // Runtime state keyed by item id and kept out of OverlayItemData, so the scene records do not
  // carry it.
  QHash<int, bool> overlay_finished_map_;
  // The connections to the current model, held so that setItemModel() can cut them before it binds
  // another.
  QList<QMetaObject::Connection> connections_;
};

}  // namespace Rureva
