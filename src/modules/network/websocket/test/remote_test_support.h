#pragma once

// Shared chunks of the remote-control tests: the application object with a
// private home, the Python message modules generated from the schemas, a
// phone (a WebSocket client in Python that is not ours), an HTTP client in
// Python for the page proxy, and a stand-in page host on loopback.

#include <QtCore/QByteArray>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonObject>
#include <QtCore/QProcess>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <QtCore/QUrl>
#include <QtGui/QColor>
#include <QtGui/QStandardItemModel>

#include <functional>
#include <memory>
#include <optional>

#include "modules/network/websocket/remote_effects.h"

namespace remote_test {

// Processes events until `done` answers true or `timeout_ms` has passed.
bool WaitUntil(const std::function<bool()>& done, int timeout_ms = 20000);

// This run's private folder (0700) and the folder of the generated Python
// message modules.
QString RunFolder();
QString PythonModules();

// Runs /usr/bin/python3 with the message modules on its path; the exit code,
// stdout in `out`, stderr in `err`.
int RunPython(const QStringList& arguments, QByteArray* out, QByteArray* err, int timeout_ms = 60000,
              const QByteArray& input = QByteArray());

// A phone: one Python process holding any number of named connections; see
// test/phone.py for the commands.
class Phone {
 public:
  Phone();
  ~Phone();
  QJsonObject Command(const QJsonObject& command, int timeout_ms = 120000);
  QJsonObject Connect(const QString& id, const QString& url, const QString& origin);
  QJsonObject Send(const QString& id, const QJsonObject& request);
  QJsonObject Recv(const QString& id, double timeout_s = 10);
  // The first response with `key` true (and, for value notifications, the
  // given paramType name); the ones before it are in "skipped".
  QJsonObject RecvUntil(const QString& id, const QString& key, const QString& param = QString(),
                        double timeout_s = 15);
  // Every response until `quiet_s` seconds pass without one.
  QJsonArray Drain(const QString& id, double quiet_s = 1.0);
  QJsonObject Close(const QString& id);
  QJsonObject WaitClosed(const QString& id, double timeout_s = 15);

 private:
  QProcess process_;
  QByteArray buffer_;
};

// Request records as the phone's dict form (proto field names).
QJsonObject ControlRequestOf(const QString& token);
QJsonObject HeartbeatRequestOf();
QJsonObject ValueChangeOf(const QString& serial, const QString& param, const QString& value);
QJsonObject ValueChangeWith(const QString& serial, const QString& param, const QString& field,
                            const QJsonObject& record);

// A token stored in the settings `age_s` seconds ago.
QString StoredToken(qint64 age_s = 0);

// The stand-in page host: HTTPS on loopback with a certificate of a CA made
// for this run, trusted by this process's TLS configuration.
class PageHost {
 public:
  PageHost();
  ~PageHost();
  bool Started() const { return port_ != 0; }
  quint16 port() const { return port_; }
  QString Host() const { return QStringLiteral("127.0.0.1:%1").arg(port_); }
  // The requests it received, oldest first (method, path, headers).
  QJsonArray Requests() const;
  void ClearRequests() const;

 private:
  QProcess process_;
  QString folder_;
  quint16 port_ = 0;
};

// One raw HTTP exchange with Python's socket module: sends `request` (in
// chunks, `pause_ms` apart, when given several) and reads until the server
// closes. Returns status, reason, headers (lower-case names), header_names
// (as sent, in order), body (base64), bytes, "closed" and "reset" (the
// connection was reset rather than closed).
QJsonObject HttpExchange(quint16 port, const QList<QByteArray>& chunks, int pause_ms = 0, double timeout_s = 30);

// The effects of a virtual-camera controller, as a test double that keeps
// its state and records each call. Its template list holds the fifteen
// built-in templates and two of the user's, whose pictures are `picture`.
class RecordingEffects : public Rureva::RemoteEffects {
 public:
  explicit RecordingEffects(const QString& picture) {
    // Fifteen built-in templates, then two of the user's.
    for (int i = 0; i < 17; ++i) {
      auto* item = new QStandardItem();
      item->setData(i, 256);
      item->setData(i < 15 ? QStringLiteral("image") : QStringLiteral("custom"), 257);
      item->setData(i == 16, 258);
      item->setData(QStringLiteral("/templates/%1.mp4").arg(i), 259);
      item->setData(QUrl::fromLocalFile(picture), 261);
      if (i >= 15) item->setData(qint64(1700000000000) + i, 263);
      model.appendRow(item);
    }
  }
  void ConnectChanges(Rureva::RemoteControlBridge* b) override { bridge = b; }
  bool hasVirtualCamera() override { return true; }
  bool isBlurred() override { return blurred; }
  void setIsBlurred(bool on) override { Log("setIsBlurred", on); }
  bool isBackReplace() override { return replaced; }
  void setIsBackReplace(bool on) override { Log("setIsBackReplace", on); }
  void setEnableBlurred(bool on) override { Log("setEnableBlurred", on); }
  int blurredMode() override { return mode; }
  void setBlurredMode(int m) override { Log("setBlurredMode", m); }
  int blurRadius() override { return 60; }
  int blurRadiusPro() override { return 70; }
  void setBlurRadius(int r) override { Log("setBlurRadius", r); }
  void setBlurRadiusPro(int r) override { Log("setBlurRadiusPro", r); }
  void backgroundReplace(bool on, int index, const QString& path) override {
    calls << QStringLiteral("backgroundReplace(%1,%2,%3)").arg(on).arg(index).arg(path);
  }
  bool useVirtualParam() override { return use_virtual; }
  void setUseVirtualParam(bool use) override { Log("setUseVirtualParam", use); }
  bool supportSupperBokeh() override { return true; }
  std::optional<bool> support4KBokeh() override { return false; }
  QAbstractItemModel* backgroundModel() override { return &model; }
  int backgroundSelectIndex() override { return 3; }
  int backgroundCount() override { return model.rowCount(); }
  void deleteBackground(int index) override { Log("deleteBackground", index); }
  bool supportChromaKey() override { return true; }
  bool chromaKeyEnabled() override { return true; }
  void setChromaKeyEnabled(bool on) override { Log("setChromaKeyEnabled", on); }
  QColor keyColor() override { return key; }
  void setKeyColor(const QColor& c) override { calls << "setKeyColor(" + (c.isValid() ? c.name() : "invalid") + ")"; }
  void applyCurrentColorParams() override { calls << "applyCurrentColorParams()"; }
  int similarity() override { return 40; }
  int smoothness() override { return 8; }
  int spill() override { return 10; }
  int edgeEnhancement() override { return 50; }
  void setSimilarity(int v, bool) override { Log("setSimilarity", v); }
  void setSmoothness(int v, bool) override { Log("setSmoothness", v); }
  void setSpill(int v, bool) override { Log("setSpill", v); }
  void setEdgeEnhancement(int v, bool) override { Log("setEdgeEnhancement", v); }
  bool autoPickColor() override {
    calls << "autoPickColor()";
    return true;
  }
  std::optional<BeautyTemplate> beautyTemplate() override { return BeautyTemplate{2, 30, 40, 50, true}; }
  std::optional<BeautyEffect> beautyEffect() override { return makeup; }
  void setBeautyParam(int t) override { Log("setBeautyParam", t); }
  void setBeautyParam(int t, int w, int s, int c) override {
    calls << QStringLiteral("setBeautyParam(%1,%2,%3,%4)").arg(t).arg(w).arg(s).arg(c);
  }
  void setMakeup(int i) override { Log("setMakeup", i); }
  void setMakeup(int i, int s) override { calls << QStringLiteral("setMakeup(%1,%2)").arg(i).arg(s); }

  void Log(const char* name, int value) { calls << QStringLiteral("%1(%2)").arg(QLatin1String(name)).arg(value); }

  QStandardItemModel model;
  QStringList calls;
  Rureva::RemoteControlBridge* bridge = nullptr;
  bool blurred = false;
  bool replaced = false;
  bool use_virtual = false;
  int mode = 0;
  QColor key = QColor(0, 255, 0);
  std::optional<BeautyEffect> makeup;
};

// The resident memory of this process in kilobytes (from /proc).
long ResidentKb();

}  // namespace remote_test
