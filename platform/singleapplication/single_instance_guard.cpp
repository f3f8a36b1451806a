/*
 * Settles which process is primary through a lock file, then passes framed messages to it over a
 * local socket. Start checks the folder, tries the lock and, when it wins, listens on the socket
 * path beside the lock. sendMessage in a secondary connects to that path and writes one frame per
 * connection. In the primary, OnNewConnection sets up each peer and OnReadyRead gathers the frame,
 * acknowledges it with one byte and emits receivedMessage. The receiving side needs a running
 * event loop, while the sending side blocks without one.
 */
#include "single_instance_guard.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <QtCore/QCryptographicHash>
#include <QtCore/QDataStream>
#include <QtCore/QDeadlineTimer>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QLockFile>
#include <QtCore/QStandardPaths>
#include <QtCore/QThread>
#include <QtCore/QTimer>
#include <QtNetwork/QLocalServer>
#include <QtNetwork/QLocalSocket>

#include <cerrno>
#include <cstring>

#include "llog/llog.h"

namespace {

constexpr quint32 kGuardMagic = 0x56534731;  // "VSG1"
constexpr int kGuardHeaderBytes = 12;        // magic, sender id, length
constexpr int kGuardPeerTimeoutMs = 5000;
constexpr char kGuardPendingProperty[] = "guard_pending";

// The folder must be ours, a real directory and closed to everybody else.
bool EnsurePrivateFolder(const QString& folder) {
  const QByteArray path = QFile::encodeName(folder);
  // An existing path is accepted here, because the checks below decide whether it may be used.
  if (::mkdir(path.constData(), 0700) != 0 && errno != EEXIST) {
    LLOGE << "single instance: cannot create " << path.constData() << ": " << std::strerror(errno);
    return false;
  }
  struct stat st {};
  // lstat does not follow a symbolic link, so a link in place of the folder fails the directory
  // test even when its target is a directory.
  if (::lstat(path.constData(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    LLOGE << "single instance: " << path.constData() << " is not a directory";
    return false;
  }
  if (st.st_uid != ::geteuid()) {
    LLOGE << "single instance: " << path.constData() << " belongs to another user";
    return false;
  }
  // Mode 0755 gives 0755 & 077 = 055, which is not zero, so the folder is set to 0700.
  if ((st.st_mode & 077) != 0 && ::chmod(path.constData(), 0700) != 0) {
    LLOGE << "single instance: cannot restrict " << path.constData();
    return false;
  }
  return true;
}

// The kernel supplies the peer's user id, so nothing in the message has to be believed for it. A
// failed query counts as another user.
bool GuardPeerIsSameUser(qintptr fd) {
  struct ucred cred {};
  socklen_t len = sizeof(cred);
  if (::getsockopt(static_cast<int>(fd), SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return false;
  return cred.uid == ::geteuid();
}

QByteArray GuardFrame(quint32 sender, const QByteArray& message) {
  QByteArray frame;
  QDataStream out(&frame, QIODevice::WriteOnly);
  out.setByteOrder(QDataStream::BigEndian);
  out << kGuardMagic << sender << static_cast<quint32>(message.size());
  // Appended raw, since streaming a QByteArray would add a second length prefix. "hello" gives 12
  // header bytes and 5 message bytes, 17 in all.
  frame.append(message);
  return frame;
}

}  // namespace

SingleInstanceGuard::SingleInstanceGuard(QObject* parent) : QObject(parent) {}

SingleInstanceGuard::~SingleInstanceGuard() {
  // The socket closes before the lock is released. In the other order a successor could already be
  // listening on the same path when this close removes the socket file.
  if (server_ != nullptr) server_->close();
  if (lock_) lock_->unlock();
}

QString SingleInstanceGuard::DefaultFolder() {
  QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
  if (runtime.isEmpty()) runtime = QDir::tempPath();
  return runtime + "/veyra-single-instance-" + QString::number(::geteuid());
}

// The line breaks keep the parts apart: "ab" with "c" and "a" with "bc" would otherwise hash the
// same bytes. The result is 24 hex digits, which can stand in a file name.
QString SingleInstanceGuard::UserKey(const QString& organization, const QString& application) {
  QCryptographicHash hash(QCryptographicHash::Sha256);
  hash.addData(organization.toUtf8());
  hash.addData(QByteArrayView("\n"));
  hash.addData(application.toUtf8());
  hash.addData(QByteArrayView("\n"));
  hash.addData(QByteArray::number(static_cast<qulonglong>(::geteuid())));
  return QString::fromLatin1(hash.result().toHex().left(24));
}

namespace {

// Connects and hangs up without sending a frame, so a listening primary emits nothing for it.
bool GuardPrimaryListens(const QString& socket_path) {
  QLocalSocket probe;
  probe.connectToServer(socket_path);
  const bool listening = probe.waitForConnected(500);
  probe.abort();
  return listening;
}

}  // namespace

void SingleInstanceGuard::StopListening() {
  if (server_ != nullptr) server_->close();
}

bool SingleInstanceGuard::Start(const QString& folder, const QString& key, int wait_for_primary_ms) {
  // Set before the folder check, so that a failure there leaves the process as primary with id 0.
  primary_ = true;
  instance_id_ = 0;
  if (!EnsurePrivateFolder(folder)) return false;

  lock_ = std::make_unique<QLockFile>(folder + "/" + key + ".lock");
  // A lock is stale only when its holder is gone, never because of its age.
  lock_->setStaleLockTime(0);
  socket_path_ = folder + "/" + key + ".sock";
  bool locked = lock_->tryLock(0);
  // Waits only if nobody accepts connections on the socket, which is how an ending primary shows
  // itself after StopListening.
  if (!locked && wait_for_primary_ms > 0 && !GuardPrimaryListens(socket_path_)) {
    locked = lock_->tryLock(wait_for_primary_ms);
  }
  if (!locked) {
    primary_ = false;
    instance_id_ = static_cast<quint32>(::getpid());
    return true;
  }

  // Only the holder of the lock gets here, so a socket file still present is a leftover and
  // removing it cuts off no running primary.
  QLocalServer::removeServer(socket_path_);
  server_ = new QLocalServer(this);
  server_->setSocketOptions(QLocalServer::UserAccessOption);
  // A failed listen does not change the role, because the lock is already held.
  if (!server_->listen(socket_path_)) {
    LLOGE << "single instance: cannot listen on " << socket_path_.toStdString() << ": "
          << server_->errorString().toStdString();
    return true;
  }
  connect(server_, &QLocalServer::newConnection, this, &SingleInstanceGuard::OnNewConnection);
  return true;
}

void SingleInstanceGuard::OnNewConnection() {
  while (QLocalSocket* socket = server_->nextPendingConnection()) {
    if (!GuardPeerIsSameUser(socket->socketDescriptor())) {
      LLOGW << "single instance: refused a peer of another user";
      socket->abort();
      socket->deleteLater();
      continue;
    }
    // As a child of the socket, the timer goes away with it. It is not restarted when data
    // arrives, so a peer that trickles bytes still has 5000 ms in total.
    auto* timer = new QTimer(socket);
    timer->setSingleShot(true);
    connect(timer, &QTimer::timeout, socket, [socket] {
      LLOGW << "single instance: peer timed out";
      socket->abort();
    });
    timer->start(kGuardPeerTimeoutMs);
    connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    connect(socket, &QLocalSocket::readyRead, this, [this, socket] { OnReadyRead(socket); });
    // Bytes that arrived before readyRead was connected might raise no further signal, so they are
    // handled here.
    if (socket->bytesAvailable() > 0) OnReadyRead(socket);
  }
}

void SingleInstanceGuard::OnReadyRead(QLocalSocket* socket) {
  if (socket->property(kGuardPendingProperty).toBool()) return;  // already answered
  if (socket->bytesAvailable() < kGuardHeaderBytes) return;
  // Peeking leaves the header in the buffer, so a call that finds the body incomplete can return
  // and the next one parses it again.
  QByteArray head = socket->peek(kGuardHeaderBytes);
  QDataStream in(head);
  in.setByteOrder(QDataStream::BigEndian);
  quint32 magic = 0, sender = 0, length = 0;
  in >> magic >> sender >> length;
  // The length is checked before waiting for the body, so an oversized message is refused on its
  // header alone.
  if (magic != kGuardMagic || length > static_cast<quint32>(kMaxMessageBytes)) {
    LLOGW << "single instance: dropped a malformed message";
    socket->abort();
    return;
  }
  if (socket->bytesAvailable() < kGuardHeaderBytes + static_cast<qint64>(length)) return;
  socket->read(kGuardHeaderBytes);
  const QByteArray message = socket->read(length);
  // Marked before the signal goes out, since a handler that runs the event loop could bring
  // readyRead back here.
  socket->setProperty(kGuardPendingProperty, true);
  // The acknowledgement leaves before the handlers run, so it tells the sender that the message
  // arrived, not that it was acted on.
  socket->write("\x01", 1);
  socket->flush();
  emit receivedMessage(sender, message);
  socket->disconnectFromServer();
}

bool SingleInstanceGuard::sendMessage(const QByteArray& message, int timeout_ms, bool wait_for_ack) {
  if (primary_ || socket_path_.isEmpty()) return false;
  if (message.size() > kMaxMessageBytes) {
    LLOGE << "single instance: message of " << message.size() << " bytes is too large";
    return false;
  }
  // One deadline covers connecting, writing and the acknowledgement: if connecting takes 300 of
  // 2000 ms, 1700 remain. Negative values become 0, because -1 would make a deadline that never
  // expires.
  QDeadlineTimer deadline(timeout_ms > 0 ? timeout_ms : 0);
  QLocalSocket socket;
  // The primary may hold the lock a moment before it listens: retry until
  // the deadline.
  for (;;) {
    socket.connectToServer(socket_path_);
    if (socket.waitForConnected(static_cast<int>(qMax<qint64>(1, deadline.remainingTime())))) break;
    socket.abort();
    // Tested after the attempt, so even a timeout of 0 tries to connect once.
    if (deadline.hasExpired()) {
      LLOGW << "single instance: primary not reachable: " << socket.errorString().toStdString();
      return false;
    }
    QThread::msleep(5);
  }
  socket.write(GuardFrame(instance_id_, message));
  while (socket.bytesToWrite() > 0) {
    if (deadline.hasExpired() ||
        !socket.waitForBytesWritten(static_cast<int>(qMax<qint64>(1, deadline.remainingTime())))) {
      LLOGW << "single instance: message not delivered in time";
      return false;
    }
  }
  if (!wait_for_ack) return true;
  while (socket.bytesAvailable() < 1) {
    if (deadline.hasExpired() ||
        !socket.waitForReadyRead(static_cast<int>(qMax<qint64>(1, deadline.remainingTime())))) {
      LLOGW << "single instance: no acknowledgement from the primary";
      return false;
    }
  }
  return true;
}
