#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QObject>
#include <QtCore/QString>

#include <memory>

class QLocalServer;
class QLocalSocket;
class QLockFile;

// Decides whether this process is the primary instance of an application and
// carries messages from later instances to it. The primary holds a lock file
// and listens on a local socket; both live in a folder that only the user can
// enter. Peers on the socket are checked to be the same user; messages are
// size-capped and a slow peer is dropped after a time-out.
class SingleInstanceGuard : public QObject {
  Q_OBJECT

 public:
  static constexpr int kMaxMessageBytes = 1 << 20;

  explicit SingleInstanceGuard(QObject* parent = nullptr);
  ~SingleInstanceGuard() override;

  // Takes the primary role when the lock is free; otherwise becomes
  // secondary. With `wait_for_primary_ms` > 0 (a relaunch replacing the
  // running instance) and a primary that no longer takes messages because it
  // is ending, waits that long for it to end before settling for secondary. `folder` is created 0700 when missing and must belong to the
  // user. Returns false only when the folder is unusable (the process then
  // runs as primary without a guard).
  bool Start(const QString& folder, const QString& key, int wait_for_primary_ms);

  // A primary that is ending stops taking messages; a relaunch waiting to
  // replace it sees that.
  void StopListening();

  bool isPrimary() const { return primary_; }
  bool isSecondary() const { return !primary_; }
  quint32 instanceId() const { return instance_id_; }
  QString socketPath() const { return socket_path_; }

  // Sends `message` to the primary within `timeout_ms`. With `wait_for_ack`
  // false it returns once the bytes are handed to the socket; with true it
  // waits for the primary's acknowledgement. A primary has nobody to send to.
  bool sendMessage(const QByteArray& message, int timeout_ms, bool wait_for_ack);

  // The folder for the guard's files: a private subfolder of the user's
  // runtime folder.
  static QString DefaultFolder();
  // The key of an application for one user: a digest of organisation,
  // application name and user id.
  static QString UserKey(const QString& organization, const QString& application);

 signals:
  void receivedMessage(quint32 instanceId, QByteArray message);

 private:
  void OnNewConnection();
  void OnReadyRead(QLocalSocket* socket);

  std::unique_ptr<QLockFile> lock_;
  QLocalServer* server_ = nullptr;
  QString socket_path_;
  bool primary_ = true;
  quint32 instance_id_ = 0;
};
