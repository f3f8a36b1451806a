// A visitor of every page and dialog of the real application: linked with
// the application's own entry point, it walks the stops of a tour file, acts
// as a user would at each (clicks, choices, QML as the main window sees it),
// then saves a picture of every window on screen and what each of their
// texts shows: its words, its frame and the width it is painted at.
//   APP_TOUR_STOPS  the tour file (JSON: {"ready": expr, "stops": [...]}),
//                   each stop {"name", "click": [objectName...],
//                   "choose": [{"item", "value"}], "eval": [expr...],
//                   "within": [{"object": objectName, "eval": [expr...]}]
//                   (QML as that dialog's own file sees it, for a dialog
//                   no click of the tour reaches),
//                   "wait": expr, "after": [expr...],
//                   "close": [objectName...] (dialogs closed after the
//                   pictures), "window": objectName (the window the stop
//                   shows in place of the main window)}
//   APP_TOUR_DIR    where "<stop>__<window>.png" and "<stop>.json" go; the
//                   file "done" is written when the tour has ended
//   APP_TOUR_ONLY   optional: the names of the stops to visit, by commas
#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QElapsedTimer>
#include <QtCore/QFile>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QTimer>
#include <QtGui/QGlyphRun>
#include <QtGui/QGuiApplication>
#include <QtGui/QImage>
#include <QtGui/QTextDocumentFragment>
#include <QtGui/QTextLayout>
#include <QtQml/QQmlContext>
#include <QtQml/QQmlExpression>
#include <QtQuick/QQuickItem>
#include <QtQuick/QQuickWindow>

#include <memory>

#include "driver_window.h"

namespace {

QString TourDir() { return qEnvironmentVariable("APP_TOUR_DIR"); }

void TourNote(const QByteArray& line) {
  QFile out(TourDir() + "/tour.log");
  if (out.open(QIODevice::Append)) out.write(line + "\n");
}

QQuickWindow* TourMainWindow() { return driver::MainWindow(); }

QVariant TourEval(const QString& expression) {
  QQuickWindow* window = TourMainWindow();
  if (window == nullptr || qmlContext(window) == nullptr) return QVariant();
  QQmlExpression e(qmlContext(window), window, expression);
  const QVariant value = e.evaluate();
  if (e.hasError()) TourNote("error " + expression.toUtf8() + ": " + e.error().toString().toUtf8());
  return value;
}

// The item of that name in any window; a visible one before a hidden one.
QQuickItem* TourItem(const QString& name) {
  QQuickItem* hidden = nullptr;
  for (QWindow* w : QGuiApplication::topLevelWindows()) {
    auto* quick = qobject_cast<QQuickWindow*>(w);
    if (quick == nullptr) continue;
    QQuickItem* found = driver::ItemIn(quick->contentItem(), name);
    if (found != nullptr && found->isVisible()) return found;
    if (found != nullptr) hidden = found;
  }
  return hidden;
}

QString TourWindowName(QQuickWindow* w) {
  return w->objectName().isEmpty() ? QStringLiteral("window") : w->objectName();
}

// Whether the item and all its ancestors are drawn at all.
double TourOpacity(QQuickItem* item) {
  double opacity = 1.0;
  for (QQuickItem* i = item; i != nullptr; i = i->parentItem()) opacity *= i->opacity();
  return opacity;
}

// The part of the scene an item may paint in: the window cut by every
// ancestor that clips.
QRectF TourVisibleArea(QQuickItem* item, const QRectF& window) {
  QRectF area = window;
  for (QQuickItem* i = item->parentItem(); i != nullptr; i = i->parentItem()) {
    if (i->clip()) area &= i->mapRectToScene(QRectF(0, 0, i->width(), i->height()));
  }
  return area;
}

// The nearest control (button, box, switch...) the text is the label of.
QQuickItem* TourOwningControl(QQuickItem* item) {
  QQuickItem* i = item->parentItem();
  for (int depth = 0; i != nullptr && depth < 3; ++depth, i = i->parentItem()) {
    if (i->inherits("QQuickControl") && !i->inherits("QQuickPopupItem") && !i->inherits("QQuickPage") &&
        !i->inherits("QQuickPane")) {
      return i;
    }
  }
  return nullptr;
}

// The dialog or pop-up the item is shown in, if any.
QQuickItem* TourOwningPopup(QQuickItem* item) {
  for (QQuickItem* i = item->parentItem(); i != nullptr; i = i->parentItem()) {
    if (i->inherits("QQuickPopupItem")) return i;
  }
  return nullptr;
}

// The characters of a text that no font of the system draws with the
// item's font and its fallbacks: each is shown as an empty box.
int TourMissingGlyphs(const QString& shown, const QFont& font, bool styled) {
  QString text = styled && shown.contains(QLatin1Char('<')) ? QTextDocumentFragment::fromHtml(shown).toPlainText() : shown;
  for (QChar& c : text) {
    if (c == QLatin1Char('\n') || c == QLatin1Char('\r') || c == QLatin1Char('\t') || c == QChar::LineSeparator ||
        c == QChar::ParagraphSeparator) {
      c = QLatin1Char(' ');
    }
  }
  QTextLayout layout(text, font);
  layout.beginLayout();
  for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) line.setLineWidth(1e6);
  layout.endLayout();
  int missing = 0;
  for (const QGlyphRun& run : layout.glyphRuns()) {
    for (const quint32 glyph : run.glyphIndexes()) missing += glyph == 0 ? 1 : 0;
  }
  return missing;
}

void TourCollectTexts(QQuickItem* item, const QRectF& window, QJsonArray* out) {
  if (!item->isVisible() || item->opacity() <= 0.0) return;
  // Labels, and the text of fields and boxes (which scroll rather than
  // overflow: only their words are judged).
  const bool input = item->inherits("QQuickTextInput");
  if ((item->inherits("QQuickText") || input) && TourOpacity(item) > 0.05) {
    const QString text = item->property(input ? "displayText" : "text").toString();
    const QRectF frame = item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
    const QRectF area = TourVisibleArea(item, window);
    if (!text.trimmed().isEmpty() && frame.intersects(area)) {
      const double painted = item->property("contentWidth").toDouble();
      const int align = item->property("effectiveHorizontalAlignment").toInt();
      double left = 0;
      if (align == Qt::AlignRight) left = item->width() - painted;
      else if (align == Qt::AlignHCenter) left = (item->width() - painted) / 2;
      const QRectF ink = item->mapRectToScene(QRectF(left, 0, painted, item->height()));
      QJsonObject t;
      t["text"] = text;
      t["name"] = item->objectName();
      t["x"] = frame.x();
      t["y"] = frame.y();
      t["w"] = frame.width();
      t["h"] = frame.height();
      t["inkX"] = ink.x();
      t["inkW"] = ink.width();
      t["elide"] = item->property("elide").toInt();
      t["wrap"] = item->property("wrapMode").toInt();
      t["truncated"] = input || item->property("truncated").toBool();
      t["color"] = item->property("color").value<QColor>().name();
      t["missingGlyphs"] =
          TourMissingGlyphs(text, item->property("font").value<QFont>(), !input && item->property("textFormat").toInt() != 0);
      t["areaX"] = area.x();
      t["areaW"] = area.width();
      t["areaY"] = area.y();
      t["areaH"] = area.height();
      if (QQuickItem* control = TourOwningControl(item)) {
        const QRectF c = control->mapRectToScene(QRectF(0, 0, control->width(), control->height()));
        t["controlX"] = c.x();
        t["controlW"] = c.width();
        t["control"] = QString::fromLatin1(control->metaObject()->className());
      }
      if (QQuickItem* popup = TourOwningPopup(item)) {
        const QRectF d = popup->mapRectToScene(QRectF(0, 0, popup->width(), popup->height()));
        t["dialogX"] = d.x();
        t["dialogY"] = d.y();
        t["dialogW"] = d.width();
        t["dialogH"] = d.height();
      }
      out->append(t);
    }
  }
  for (QQuickItem* child : item->childItems()) TourCollectTexts(child, window, out);
}

// Saves every window on screen and its texts; true when at least the
// window named `expected` (the main window when empty) was saved.
bool TourCapture(const QString& stop, const QString& expected) {
  QJsonArray windows;
  bool main_saved = false;
  for (QWindow* w : QGuiApplication::topLevelWindows()) {
    auto* quick = qobject_cast<QQuickWindow*>(w);
    if (quick == nullptr || !quick->isVisible() || !quick->isExposed()) continue;
    const QString name = TourWindowName(quick);
    const QString picture = TourDir() + "/" + stop + "__" + name + ".png";
    const QImage image = quick->grabWindow();
    if (image.isNull() || !driver::SavePicture(image, picture)) continue;
    main_saved = main_saved || (expected.isEmpty() ? quick == TourMainWindow() : name == expected);
    QJsonArray texts;
    const QRectF scene(0, 0, quick->width(), quick->height());
    // Popups (dialogs, menus) are items of the overlay, above the content.
    TourCollectTexts(quick->contentItem()->parentItem() != nullptr ? quick->contentItem()->parentItem()
                                                                   : quick->contentItem(),
                     scene, &texts);
    QJsonObject entry;
    entry["window"] = name;
    entry["picture"] = picture;
    entry["x"] = quick->x();
    entry["y"] = quick->y();
    entry["width"] = quick->width();
    entry["height"] = quick->height();
    entry["scale"] = image.width() / qMax(1.0, double(quick->width()));
    entry["texts"] = texts;
    // Where the navigation column lies: at the left edge, or at the right
    // one in a language written from right to left.
    if (QQuickItem* nav = driver::ItemIn(quick->contentItem(), QStringLiteral("navigation"))) {
      if (nav->isVisible()) entry["navigationX"] = nav->mapToScene(QPointF(0, 0)).x();
    }
    windows.append(entry);
  }
  QJsonObject out;
  out["stop"] = stop;
  out["windows"] = windows;
  out["light"] = TourEval("CrvUI.isLightMode").toBool();
  QFile f(TourDir() + "/" + stop + ".json");
  if (f.open(QIODevice::WriteOnly)) f.write(QJsonDocument(out).toJson());
  return main_saved;
}

// A choice in a combo box as a user's reaches it: the index changes, then
// "activated" fires.
bool TourChoose(const QString& name, const QVariant& value) {
  QQuickItem* box = TourItem(name);
  if (box == nullptr) return false;
  int index = -1;
  QMetaObject::invokeMethod(box, "indexOfValue", Q_RETURN_ARG(int, index), Q_ARG(QVariant, value));
  if (index < 0) return false;
  box->setProperty("currentIndex", index);
  return QMetaObject::invokeMethod(box, "activated", Q_ARG(int, index));
}

// A dialog or another object that is not an item, by name.
QObject* TourObject(const QString& name) {
  for (QWindow* w : QGuiApplication::topLevelWindows()) {
    auto* quick = qobject_cast<QQuickWindow*>(w);
    if (quick == nullptr) continue;
    for (QObject* o : quick->findChildren<QObject*>()) {
      if (o->objectName() == name) return o;
    }
  }
  return nullptr;
}

// Evaluates `expressions` in the QML file that declares the object named
// `name`, with the object's own properties in scope; false when there is no
// such object or an expression fails.
bool TourEvalWithin(const QString& name, const QJsonArray& expressions) {
  QObject* object = TourObject(name);
  if (object == nullptr || qmlContext(object) == nullptr) return false;
  bool ok = true;
  for (const QJsonValue& v : expressions) {
    QQmlExpression e(qmlContext(object), object, v.toString());
    e.evaluate();
    if (e.hasError()) {
      TourNote("error " + v.toString().toUtf8() + " in " + name.toUtf8() + ": " + e.error().toString().toUtf8());
      ok = false;
    }
  }
  return ok;
}

// A click as a button takes it: a checkable button (a tab, a switch) first
// changes its state, as its press and release would, then says it was
// clicked; a checked button of an exclusive group stays checked.
bool TourClick(const QString& name) {
  QQuickItem* item = TourItem(name);
  if (item == nullptr || !item->isVisible() || !item->isEnabled()) return false;
  if (item->property("checkable").toBool() &&
      !(item->property("checked").toBool() && item->property("autoExclusive").toBool()) &&
      !QMetaObject::invokeMethod(item, "toggle")) {
    return false;
  }
  return QMetaObject::invokeMethod(item, "clicked");
}

struct TourState {
  QJsonObject tour;
  QJsonArray stops;
  int index = -1;
  int phase = 0;  // 0 ready, 1 act, 2 settle, 3 capture, 4 after
  QElapsedTimer clock;
  QStringList only;
  // Frames the main window has shown, and how many it had when the current
  // phase began.
  int frames = 0;
  int frames_at_phase = 0;
};

// Whether a window is still changing by itself: a loader or a picture still
// loading, or a pop-up or drawer in its opening or closing transition.
bool TourBusy() {
  for (QWindow* w : QGuiApplication::topLevelWindows()) {
    auto* quick = qobject_cast<QQuickWindow*>(w);
    if (quick == nullptr || !quick->isVisible()) continue;
    for (QObject* o : quick->findChildren<QObject*>()) {
      // Loader.Loading and Image.Loading are both 2.
      if ((o->inherits("QQuickLoader") || o->inherits("QQuickImageBase")) && o->property("status").toInt() == 2) {
        return true;
      }
      if (o->inherits("QQuickPopup") && o->property("visible").toBool() && !o->property("opened").toBool()) {
        return true;
      }
    }
  }
  return false;
}

// Whether what the last action changed has settled: nothing moves, and the
// main window has shown `frames` frames since (bindings, layouts and the
// first frames of a new window are done by then), or, when it shows none
// (a page without the live picture draws only on change), `longest_ms` passed.
bool TourSettled(const TourState& s, int frames, qint64 shortest_ms, qint64 longest_ms) {
  // The clock and the frame count first: the windows' items are walked only
  // once those allow it.
  const qint64 elapsed = s.clock.elapsed();
  if (!((s.frames - s.frames_at_phase >= frames && elapsed >= shortest_ms) || elapsed >= longest_ms)) return false;
  return !TourBusy();
}

void TourStep(const std::shared_ptr<TourState>& s, QTimer* timer) {
  if (s->index < 0) {
    const QString ready = s->tour.value("ready").toString(QStringLiteral("true"));
    QQuickWindow* main = TourMainWindow();
    if (main == nullptr || !main->isExposed()) return;
    if (!TourEval(ready).toBool() && s->clock.elapsed() < 60000) return;
    QObject::connect(main, &QQuickWindow::frameSwapped, timer, [s] { ++s->frames; });
    s->index = 0;
    s->phase = 1;
  }
  while (s->index < s->stops.size()) {
    const QJsonObject stop = s->stops.at(s->index).toObject();
    const QString name = stop.value("name").toString();
    if (!s->only.isEmpty() && !s->only.contains(name)) {
      ++s->index;
      continue;
    }
    if (s->phase == 1) {
      bool ok = true;
      for (const QJsonValue& v : stop.value("eval").toArray()) TourEval(v.toString());
      for (const QJsonValue& v : stop.value("click").toArray()) ok = TourClick(v.toString()) && ok;
      for (const QJsonValue& v : stop.value("choose").toArray()) {
        const QJsonObject c = v.toObject();
        ok = TourChoose(c.value("item").toString(), c.value("value").toVariant()) && ok;
      }
      for (const QJsonValue& v : stop.value("within").toArray()) {
        const QJsonObject w = v.toObject();
        ok = TourEvalWithin(w.value("object").toString(), w.value("eval").toArray()) && ok;
      }
      if (!ok) TourNote("stop " + name.toUtf8() + ": an action found nothing to act on");
      s->phase = 2;
      s->clock.restart();
      s->frames_at_phase = s->frames;
      return;
    }
    if (s->phase == 2) {
      // Time for bindings, loaders and the first frames of a new window.
      const QString wait = stop.value("wait").toString(QStringLiteral("true"));
      if (!TourSettled(*s, 4, 150, 600) && s->clock.elapsed() < 15000) return;
      if (!TourEval(wait).toBool() && s->clock.elapsed() < 15000) return;
      s->phase = 3;
      return;
    }
    if (s->phase == 3) {
      const QString window = stop.value("window").toString();
      if (!TourCapture(name, window)) {
        TourNote("stop " + name.toUtf8() + ": no picture of " +
                 (window.isEmpty() ? QByteArray("the main window") : window.toUtf8()));
      }
      for (const QJsonValue& v : stop.value("after").toArray()) TourEval(v.toString());
      for (const QJsonValue& v : stop.value("close").toArray()) {
        QObject* o = TourObject(v.toString());
        if (o == nullptr || !QMetaObject::invokeMethod(o, "close")) {
          TourNote("stop " + name.toUtf8() + ": nothing to close named " + v.toString().toUtf8());
        }
      }
      s->phase = 4;
      s->clock.restart();
      s->frames_at_phase = s->frames;
      return;
    }
    if (s->phase == 4) {
      if (!TourSettled(*s, 2, 100, 300) && s->clock.elapsed() < 15000) return;
      ++s->index;
      s->phase = 1;
    }
  }
  timer->stop();
  QFile done(TourDir() + "/done");
  if (done.open(QIODevice::WriteOnly)) done.write("done\n");
  if (!s->tour.value("stay").toBool()) QCoreApplication::quit();
}

void StartTour() {
  const QString path = qEnvironmentVariable("APP_TOUR_STOPS");
  if (path.isEmpty()) return;
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return;
  auto state = std::make_shared<TourState>();
  state->tour = QJsonDocument::fromJson(f.readAll()).object();
  state->stops = state->tour.value("stops").toArray();
  const QString only = qEnvironmentVariable("APP_TOUR_ONLY");
  if (!only.isEmpty()) state->only = only.split(',', Qt::SkipEmptyParts);
  QDir().mkpath(TourDir());
  state->clock.start();
  auto* timer = new QTimer(QCoreApplication::instance());
  QObject::connect(timer, &QTimer::timeout, timer, [state, timer] { TourStep(state, timer); });
  // Every stop goes through four phases, one turn of the timer each at the
  // least, and waits for its windows to settle: a short period keeps the
  // tour from waiting on the timer rather than on the windows.
  timer->start(10);
}

}  // namespace

Q_COREAPP_STARTUP_FUNCTION(StartTour)
