/*
 * Wraps SingleInstanceGuard in a QApplication: the constructor starts the guard, and the other
 * methods hand their calls to it. Messages the guard receives come out again as this class's own
 * signal.
 */
#include "singleapplication.h"

#include "llog/llog.h"
#include "single_instance_guard.h"

SingleApplication::SingleApplication(int& argc, char* argv[], bool allowSecondary, Options options,
                                     int timeout, const QString& /*userData*/,
                                     int wait_for_primary_ms)
    : QApplication(argc, argv), timeout_(timeout) {
  if (options.testFlag(Mode::System)) {
    LLOGW << "single instance: a system-wide guard is not available, guarding per user";
  }
  guard_ = new SingleInstanceGuard(this);
  // The key is built from the names as they are now, so organisation and application name must be
  // set before construction for instances to find each other.
  guard_->Start(SingleInstanceGuard::DefaultFolder(),
                SingleInstanceGuard::UserKey(organizationName(), applicationName()),
                wait_for_primary_ms);
  // Connecting after Start loses no message, since the guard reads its peers from the event loop.
  connect(guard_, &SingleInstanceGuard::receivedMessage, this, &SingleApplication::receivedMessage);
  if (guard_->isSecondary() && !allowSecondary) {
    LLOGI << "single instance: another instance is running, leaving";
    ::exit(EXIT_SUCCESS);
  }
}

SingleApplication::~SingleApplication() = default;

bool SingleApplication::isPrimary() const { return guard_->isPrimary(); }

bool SingleApplication::isSecondary() const { return guard_->isSecondary(); }

quint32 SingleApplication::instanceId() const { return guard_->instanceId(); }

void SingleApplication::stopAcceptingMessages() { guard_->StopListening(); }

bool SingleApplication::sendMessage(const QByteArray& message, int timeout, SendMode sendMode) {
  // A timeout of 0 or less falls back to the constructor's value. BlockUntilPrimaryExit waits for
  // the acknowledgement byte.
  return guard_->sendMessage(message, timeout > 0 ? timeout : timeout_,
                             sendMode == SendMode::BlockUntilPrimaryExit);
}
