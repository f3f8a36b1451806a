#pragma once

#include <QtCore/QByteArray>
#include <QtWidgets/QApplication>

class SingleInstanceGuard;

// A QApplication that knows whether it is the first instance of the
// application for this user, and lets later instances hand a message to it.
class SingleApplication : public QApplication {
  Q_OBJECT

 public:
  enum Mode {
    User = 1 << 0,    // one primary instance per user
    System = 1 << 1,  // accepted, treated as User: the guard folder is per user
  };
  Q_DECLARE_FLAGS(Options, Mode)

  enum class SendMode { NonBlocking, BlockUntilPrimaryExit };

  // `wait_for_primary_ms` > 0 lets an instance that replaces an ending one
  // (a relaunch) wait that long for the old primary to end before it settles
  // for the secondary role; a primary that still takes messages is not
  // waited for.
  SingleApplication(int& argc, char* argv[], bool allowSecondary = false,
                    Options options = Mode::User, int timeout = 1000,
                    const QString& userData = {}, int wait_for_primary_ms = 0);
  ~SingleApplication() override;

  bool isPrimary() const;
  bool isSecondary() const;
  quint32 instanceId() const;

  // Stops taking messages from later instances: the primary is ending, and a
  // relaunch waiting to replace it may take over once it is gone.
  void stopAcceptingMessages();

  // Sends `message` to the primary; false from a primary or when it cannot be
  // delivered within `timeout` milliseconds.
  bool sendMessage(const QByteArray& message, int timeout = 100,
                   SendMode sendMode = SendMode::NonBlocking);

 signals:
  void receivedMessage(quint32 instanceId, QByteArray message);

 private:
  SingleInstanceGuard* guard_ = nullptr;
  int timeout_ = 1000;
};

Q_DECLARE_OPERATORS_FOR_FLAGS(SingleApplication::Options)
