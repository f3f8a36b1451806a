/*
 * Takes a screenshot through the desktop portal on the D-Bus session bus and returns the image
 * with an outcome and a detail text. TakeScreenshot opens its own connection, checks for the
 * portal, subscribes to the Response signal, makes the call and runs a local event loop until an
 * answer, a call error or the deadline. A successful answer only names a file, so
 * ReadAnsweredPicture checks where it lies and what it is before decoding it, and then removes it
 * from temporary folders. Apart from a counter for connection names, nothing is kept between
 * calls.
 */
#include "screenshot_portal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QtCore/QAtomicInt>
#include <QtCore/QDeadlineTimer>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QEventLoop>
#include <QtCore/QFileInfo>
#include <QtCore/QRandomGenerator>
#include <QtCore/QStandardPaths>
#include <QtCore/QTimer>
#include <QtCore/QUrl>
#include <QtDBus/QDBusConnection>
#include <QtDBus/QDBusConnectionInterface>
#include <QtDBus/QDBusMessage>
#include <QtDBus/QDBusObjectPath>
#include <QtDBus/QDBusPendingCallWatcher>
#include <QtDBus/QDBusPendingReply>

#include <memory>

#include "llog/llog.h"

namespace screenshotportal {

namespace {

const char kPortalService[] = "org.freedesktop.portal.Desktop";
const char kPortalPath[] = "/org/freedesktop/portal/desktop";
const char kScreenshotInterface[] = "org.freedesktop.portal.Screenshot";
const char kRequestInterface[] = "org.freedesktop.portal.Request";
// A desktop of several 8K monitors stays well below this.
constexpr qint64 kMaxPictureBytes = 256LL * 1024 * 1024;

// The session bus address without starting a bus: the environment's, else
// the runtime folder's socket; empty when there is none.
QString SessionBusAddress() {
  const QString address = qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS");
  if (!address.isEmpty()) return address;
  const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
  if (runtime.isEmpty()) return QString();
  const QString socket = runtime + "/bus";
  struct stat st {};
  // The path must exist and be a socket; anything else counts as no bus.
  if (::stat(QFile::encodeName(socket).constData(), &st) != 0 || !S_ISSOCK(st.st_mode)) return QString();
  return "unix:path=" + socket;
}

// A private connection per use, so that a bus that went away or changed is
// never reused.
class BusConnection {
 public:
  BusConnection() {
    static QAtomicInt counter;
    // Qt files connections under their name for the whole process and returns the existing one for
    // a known name, so each object needs a name of its own, on any thread.
    name_ = QString("screenshotportal-%1").arg(counter.fetchAndAddRelaxed(1));
    const QString address = SessionBusAddress();
    // Without an address the pointer stays null, which connected() reports as not connected.
    if (!address.isEmpty()) connection_.reset(new QDBusConnection(QDBusConnection::connectToBus(address, name_)));
  }
  ~BusConnection() {
    // Dropped first, because Qt does not close a connection while a QDBusConnection object still
    // refers to it.
    connection_.reset();
    QDBusConnection::disconnectFromBus(name_);
  }
  BusConnection(const BusConnection&) = delete;
  BusConnection& operator=(const BusConnection&) = delete;

  bool connected() const { return connection_ && connection_->isConnected(); }
  // Call only after connected() has returned true; the pointer may be null otherwise.
  QDBusConnection& get() { return *connection_; }

 private:
  QString name_;
  std::unique_ptr<QDBusConnection> connection_;
};

bool PortalOnBus(QDBusConnection& bus) {
  QDBusConnectionInterface* daemon = bus.interface();
  if (daemon == nullptr) return false;
  if (daemon->isServiceRegistered(kPortalService).value()) return true;
  // A portal that is not running still counts if the bus can start it, which then happens on the
  // first call to it.
  return daemon->activatableServiceNames().value().contains(kPortalService);
}

// The folders a portal puts its pictures in: temporary files, the runtime
// folder (also where sandboxed programs see exported documents), and the
// pictures folder of desktops that save every screenshot there.
QStringList CanonicalFolders(bool removable_only) {
  QStringList folders = {QDir::tempPath(), qEnvironmentVariable("XDG_RUNTIME_DIR")};
  // ReadAnsweredPicture passes false to learn where a picture may lie and true to learn where it
  // may be deleted.
  if (!removable_only) folders << QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
  QStringList canonical;
  for (const QString& folder : folders) {
    if (folder.isEmpty()) continue;
    // Links are resolved here and in the picture's folder alike, so a linked temporary folder
    // still compares equal. A folder that does not exist gives an empty path and is dropped.
    const QString path = QFileInfo(folder).canonicalFilePath();
    // The home folder itself is no portal location (a desktop without a
    // pictures folder reports the home folder).
    if (!path.isEmpty() && path != "/" && path != QFileInfo(QDir::homePath()).canonicalFilePath()) canonical << path;
  }
  return canonical;
}

bool UnderAny(const QString& canonical_folder, const QStringList& roots) {
  for (const QString& root : roots) {
    // The added slash ends the match at a folder name: "/tmp/a" lies under "/tmp", "/tmp2" does
    // not.
    if (canonical_folder == root || canonical_folder.startsWith(root + "/")) return true;
  }
  return false;
}

// Reads the picture a portal answered with; fills `result` with kTaken or
// kRefused.
void ReadAnsweredPicture(const QString& uri, Result& result) {
  const QUrl url(uri, QUrl::StrictMode);
  // A file URL may name a host; only an empty one or localhost means this machine.
  if (!url.isValid() || !url.isLocalFile() || (!url.host().isEmpty() && url.host() != "localhost")) {
    result.outcome = Outcome::kRefused;
    result.detail = "the answer is not a local file: " + uri.left(200);
    return;
  }
  const QString path = QDir::cleanPath(url.toLocalFile());
  const QFileInfo info(path);
  if (!info.isAbsolute() || info.fileName().isEmpty()) {
    result.outcome = Outcome::kRefused;
    result.detail = "the answer names no file: " + path;
    return;
  }
  // Only the folder is resolved. The file name is kept unresolved, so that a link in its place is
  // caught when the file is opened.
  const QString folder = QFileInfo(info.absolutePath()).canonicalFilePath();
  if (folder.isEmpty() || !UnderAny(folder, CanonicalFolders(false))) {
    result.outcome = Outcome::kRefused;
    result.detail = "the picture lies outside the folders a portal writes to: " + path;
    return;
  }
  const QString file = folder + "/" + info.fileName();
  const QByteArray native = QFile::encodeName(file);
  // O_NOFOLLOW makes the open fail on a link, and O_NONBLOCK keeps it from hanging on a FIFO. The
  // checks that follow use the descriptor, so they hold for the very file that is read, even if
  // the name is given to another one meanwhile.
  const int fd = ::open(native.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    result.outcome = Outcome::kRefused;
    result.detail = "the picture cannot be opened (or is a link): " + file;
    return;
  }
  struct stat st {};
  QByteArray data;
  // The order matters: `st` is filled by fstat before its fields are looked at. The size limit
  // comes before the buffer is allocated.
  bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::getuid() && st.st_size > 0 &&
            st.st_size <= kMaxPictureBytes;
  if (ok) {
    data.resize(qsizetype(st.st_size));
    qsizetype done = 0;
    // A read may return less than asked, so it is repeated until the size seen by fstat is
    // reached. A file that has shrunk since ends the loop early and is refused.
    while (done < data.size()) {
      const ssize_t n = ::read(fd, data.data() + done, size_t(data.size() - done));
      if (n <= 0) break;
      done += n;
    }
    ok = done == data.size();
  }
  ::close(fd);
  if (!ok) {
    result.outcome = Outcome::kRefused;
    result.detail = "the picture is not a regular file of this user within the size limit: " + file;
    return;
  }
  const bool png = data.startsWith(QByteArray("\x89PNG\r\n\x1a\n", 8));
  QImage image;
  // `image` stays null for other formats and for damaged PNG data, so the one check below covers
  // both. Naming the format keeps Qt from trying other decoders.
  if (png) image.loadFromData(data, "PNG");
  if (image.isNull()) {
    result.outcome = Outcome::kRefused;
    result.detail = "the picture is not a PNG image: " + file;
    return;
  }
  result.outcome = Outcome::kTaken;
  result.image = image;
  result.detail = file;
  // Only a file in the temporary or runtime folder is the portal's copy for
  // us; one in the pictures folder may be the user's and stays.
  if (!UnderAny(folder, CanonicalFolders(true))) {
    LLOGI << "screenshot portal: the picture stays where the desktop saved it: " << file.toStdString();
    return;
  }
  struct stat now {};
  // The name is removed only if it still leads to the file that was read, with the same device and
  // inode; lstat looks at a link itself, not its target. A failed removal is only logged, and the
  // outcome stays kTaken.
  if (::lstat(native.constData(), &now) == 0 && now.st_dev == st.st_dev && now.st_ino == st.st_ino &&
      S_ISREG(now.st_mode)) {
    if (::unlink(native.constData()) != 0) LLOGW << "screenshot portal: cannot remove " << file.toStdString();
  }
}

// Receives the request's Response signal.
class ResponseReceiver : public QObject {
  Q_OBJECT
 public:
  bool answered = false;
  // Not 0, so a receiver that was never answered cannot pass for a success.
  uint response = 2;
  QVariantMap results;
  QEventLoop* loop = nullptr;

 public slots:
  void Response(uint code, const QVariantMap& values) {
    // The receiver can be subscribed on two paths, and only the first answer counts.
    if (answered) return;
    answered = true;
    response = code;
    results = values;
    if (loop != nullptr) loop->quit();
  }
};

QString RequestPath(const QString& unique_name, const QString& token) {
  QString sender = unique_name;
  // D-Bus unique names hold characters an object path may not: ":1.42" becomes "1_42", giving
  // ".../request/1_42/<token>".
  if (sender.startsWith(':')) sender.remove(0, 1);
  sender.replace('.', '_');
  return QString("/org/freedesktop/portal/desktop/request/%1/%2").arg(sender, token);
}

}  // namespace

const char* OutcomeName(Outcome outcome) {
  switch (outcome) {
    case Outcome::kTaken: return "taken";
    case Outcome::kNoPortal: return "no portal";
    case Outcome::kCancelled: return "cancelled";
    case Outcome::kFailed: return "failed";
    case Outcome::kNoAnswer: return "no answer";
    case Outcome::kRefused: return "refused";
  }
  // Reached only by a value outside the enumerators. Without a default label, compilers can warn
  // when a new outcome is not handled above.
  return "unknown";
}

bool PortalPresent() {
  BusConnection bus;
  // The order matters, since get() may be used only on a live connection.
  return bus.connected() && PortalOnBus(bus.get());
}

Result TakeScreenshot(int timeout_ms) {
  Result result;
  BusConnection bus;
  // This return and the next one set only the detail and leave the outcome at the default of
  // Result.
  if (!bus.connected()) {
    result.detail = "no session bus";
    return result;
  }
  QDBusConnection& connection = bus.get();
  if (!PortalOnBus(connection)) {
    result.detail = "no desktop portal on the session bus";
    return result;
  }
  // One deadline for the call and the wait together, so the time spent on the first shortens the
  // second.
  const QDeadlineTimer deadline(timeout_ms);
  // 64 random bits in hexadecimal give each request its own path, so an answer to another request
  // does not arrive here.
  const QString token = QString("veyra_%1").arg(QRandomGenerator::system()->generate64(), 0, 16);
  const QString expected = RequestPath(connection.baseService(), token);

  QEventLoop loop;
  ResponseReceiver receiver;
  receiver.loop = &loop;
  // Subscribed before the call, so that an answer sent at once is not lost;
  // only the portal's own name may answer.
  connection.connect(kPortalService, expected, kRequestInterface, "Response", &receiver,
                     SLOT(Response(uint, QVariantMap)));

  QDBusMessage call = QDBusMessage::createMethodCall(kPortalService, kPortalPath, kScreenshotInterface, "Screenshot");
  QVariantMap options;
  // The portal builds its request path from this token, which is what makes `expected` predictable
  // before the call.
  options.insert("handle_token", token);
  options.insert("interactive", false);
  call << QString() << options;
  // At least 1 ms, so a deadline that has already run out still gives the call a positive timeout.
  QDBusPendingCallWatcher watcher(connection.asyncCall(call, int(qMax<qint64>(1, deadline.remainingTime()))));
  QString handle;
  QString call_error;
  // The reply brings only the request's handle, not the picture, so the loop goes on after a good
  // reply and stops here only on an error. The lambda refers to locals, which works because it
  // runs inside loop.exec() below.
  QObject::connect(&watcher, &QDBusPendingCallWatcher::finished, &loop, [&] {
    const QDBusPendingReply<QDBusObjectPath> reply = watcher;
    if (reply.isError()) {
      call_error = reply.error().name() + ": " + reply.error().message();
      loop.quit();
      return;
    }
    handle = reply.value().path();
    // Portals older than the fixed request paths answer on a path of their
    // own choosing.
    if (handle != expected) {
      connection.connect(kPortalService, handle, kRequestInterface, "Response", &receiver,
                         SLOT(Response(uint, QVariantMap)));
    }
  });
  QTimer timer;
  timer.setSingleShot(true);
  QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
  timer.start(int(qMax<qint64>(0, deadline.remainingTime())));
  // The check comes first because quit() has no effect on a loop that is not running yet; an
  // answer or error that was already in would otherwise be waited for until the timeout.
  if (!receiver.answered && call_error.isEmpty()) loop.exec();

  // Both subscriptions are ended before the result is read, so that a late signal no longer
  // reaches the receiver, a local of this function.
  connection.disconnect(kPortalService, expected, kRequestInterface, "Response", &receiver,
                        SLOT(Response(uint, QVariantMap)));
  if (!handle.isEmpty() && handle != expected) {
    connection.disconnect(kPortalService, handle, kRequestInterface, "Response", &receiver,
                          SLOT(Response(uint, QVariantMap)));
  }

  // Asked before the call error, so an answer that did arrive wins over a failed reply.
  if (!receiver.answered) {
    if (!call_error.isEmpty()) {
      result.outcome = Outcome::kFailed;
      result.detail = "the portal refused the call: " + call_error;
      return result;
    }
    result.outcome = Outcome::kNoAnswer;
    result.detail = QString("no answer from the portal within %1 ms").arg(timeout_ms);
    // The handle is unknown when the reply has not come either; the predicted path is then the
    // best address for the request.
    const QString open = handle.isEmpty() ? expected : handle;
    // Tells the portal that nobody waits for this request any longer. NoBlock sends it without
    // waiting for a reply, so the timeout is not stretched.
    connection.call(QDBusMessage::createMethodCall(kPortalService, open, kRequestInterface, "Close"),
                    QDBus::NoBlock);
    return result;
  }
  if (receiver.response == 1) {
    result.outcome = Outcome::kCancelled;
    result.detail = "the user cancelled the screenshot";
    return result;
  }
  // In the portal protocol 0 is success and 1 a cancellation by the user, so what is left here is
  // a request that ended in some other way.
  if (receiver.response != 0) {
    result.outcome = Outcome::kFailed;
    result.detail = QString("the portal ended the request (response %1)").arg(receiver.response);
    return result;
  }
  const QVariant uri = receiver.results.value("uri");
  // A missing key gives an invalid QVariant, whose type is not QString either, so an absent and a
  // mistyped uri end here alike.
  if (uri.typeId() != QMetaType::QString) {
    result.outcome = Outcome::kRefused;
    result.detail = "the answer carries no uri";
    return result;
  }
  ReadAnsweredPicture(uri.toString(), result);
  return result;
}

}  // namespace screenshotportal

#include "screenshot_portal.moc"
