// What the test drivers of the real application share: the main window, QML
// evaluated in its context, its items by name, and the file the driver
// reports to.
#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QFile>
#include <QtCore/QString>
#include <QtCore/QVariant>
#include <QtGui/QGuiApplication>
#include <QtGui/QImage>
#include <QtQml/QQmlContext>
#include <QtQml/QQmlExpression>
#include <QtQuick/QQuickItem>
#include <QtQuick/QQuickWindow>

namespace driver {

// Appends `line` to the file the environment variable `out_variable` names.
inline void SayTo(const char* out_variable, const QByteArray& line) {
  QFile out(qEnvironmentVariable(out_variable));
  if (out.open(QIODevice::Append)) out.write(line + "\n");
}

// Saves a picture the test reads back pixel for pixel. A PNG is written at
// zlib's fastest level (Qt's qualities 80 to 89): about half the time of the
// default level, for a file a sixth larger.
inline bool SavePicture(const QImage& image, const QString& path) {
  return image.save(path, nullptr, path.endsWith(QLatin1String(".png"), Qt::CaseInsensitive) ? 85 : -1);
}

inline QQuickWindow* MainWindow() {
  for (QWindow* w : QGuiApplication::topLevelWindows()) {
    if (w->objectName() == QLatin1String("mainWin")) return qobject_cast<QQuickWindow*>(w);
  }
  return nullptr;
}

// Evaluates `expression` as the main window's QML would; an error is
// reported as "error <message>" and gives no value.
inline QVariant Eval(const QString& expression, const char* out_variable) {
  QQuickWindow* window = MainWindow();
  if (window == nullptr || qmlContext(window) == nullptr) return QVariant();
  QQmlExpression e(qmlContext(window), window, expression);
  const QVariant value = e.evaluate();
  if (e.hasError()) {
    SayTo(out_variable, "error " + e.error().toString().toUtf8());
    return QVariant();
  }
  return value;
}

// The first item of the visual tree under `root` named `name` (list rows
// are in the visual tree, not always among the window's QObject children).
inline QQuickItem* ItemIn(QQuickItem* root, const QString& name) {
  if (root == nullptr) return nullptr;
  if (root->objectName() == name) return root;
  for (QQuickItem* child : root->childItems()) {
    if (QQuickItem* found = ItemIn(child, name)) return found;
  }
  return nullptr;
}

}  // namespace driver
