/*
 * Drives real guards through real lock files and sockets in a temporary folder. The fixture
 * provides the Qt application object and a folder path that does not exist yet, so Start has to
 * create it. Several guards in one process play the primary and the later instances, and signal
 * spies record what the primary emits. Threads come in where one side blocks while the other has
 * to move on.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QDataStream>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>
#include <QtCore/QThread>
#include <QtNetwork/QLocalSocket>
#include <QtTest/QSignalSpy>

#include <atomic>
#include <memory>

#include "single_instance_guard.h"

namespace {

QCoreApplication* EnsureGuardApp() {
  // Static, because QCoreApplication keeps references to argc and argv for as long as it lives.
  static int argc = 1;
  static char name[] = "guard_test";
  static char* argv[] = {name, nullptr};
  // Created once and shared by the tests; it is never deleted.
  if (QCoreApplication::instance() == nullptr) new QCoreApplication(argc, argv);
  return QCoreApplication::instance();
}

class GuardTest : public testing::Test {
 protected:
  void SetUp() override {
    EnsureGuardApp();
    ASSERT_TRUE(dir_.isValid());
    folder_ = dir_.path() + "/guard";
  }
  QTemporaryDir dir_;
  QString folder_;
};

TEST_F(GuardTest, FirstIsPrimaryAndSecondForwardsToIt) {
  SingleInstanceGuard first;
  ASSERT_TRUE(first.Start(folder_, "app", 0));
  EXPECT_TRUE(first.isPrimary());
  EXPECT_EQ(first.instanceId(), 0u);
  EXPECT_FALSE(first.sendMessage("x", 100, false)) << "a primary has nobody to send to";

  SingleInstanceGuard second;
  ASSERT_TRUE(second.Start(folder_, "app", 0));
  EXPECT_TRUE(second.isSecondary());
  EXPECT_EQ(second.instanceId(), static_cast<quint32>(getpid()));

  QSignalSpy spy(&first, &SingleInstanceGuard::receivedMessage);
  const QByteArray text = QByteArray("/usr/bin/app") + "corvana://login?secret=" + QByteArray(3000, 'a');
  // Without an acknowledgement to wait for, this can return before the primary on the same thread
  // has read anything.
  EXPECT_TRUE(second.sendMessage(text, 2000, false));
  // The count is looked at first, because wait only notices a signal emitted after it starts.
  ASSERT_TRUE(spy.count() > 0 || spy.wait(5000));
  EXPECT_EQ(spy.at(0).at(0).value<quint32>(), second.instanceId());
  EXPECT_EQ(spy.at(0).at(1).toByteArray(), text);
}

TEST_F(GuardTest, BlockingSendWaitsForTheAcknowledgement) {
  SingleInstanceGuard first;
  ASSERT_TRUE(first.Start(folder_, "app", 0));
  SingleInstanceGuard second;
  ASSERT_TRUE(second.Start(folder_, "app", 0));
  QSignalSpy spy(&first, &SingleInstanceGuard::receivedMessage);

  std::atomic<int> result{-1};
  // The sender blocks until the primary answers, so it runs on its own thread while this one
  // processes the primary's events. On a single thread the acknowledgement could not arrive before
  // the timeout.
  QThread* sender = QThread::create([&] { result = second.sendMessage("hello", 10000, true) ? 1 : 0; });
  sender->start();
  while (result == -1) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  sender->wait();
  delete sender;
  EXPECT_EQ(result, 1);
  // The primary acknowledges and emits within the same call, so the signal is already recorded
  // once the loop above has ended.
  ASSERT_EQ(spy.count(), 1);
  EXPECT_EQ(spy.at(0).at(1).toByteArray(), QByteArray("hello"));
}

TEST_F(GuardTest, NoPrimaryMeansSendFailsWithinTheTimeout) {
  // Declared outside the block to outlive the primary. Its role is fixed in Start, so it stays
  // secondary and still tries to send.
  SingleInstanceGuard second;
  {
    SingleInstanceGuard first;
    ASSERT_TRUE(first.Start(folder_, "app", 0));
    ASSERT_TRUE(second.Start(folder_, "app", 0));
    ASSERT_TRUE(second.isSecondary());
  }
  // With no listener left, the connection is retried until 200 ms have passed.
  EXPECT_FALSE(second.sendMessage("late", 200, true));
}

TEST_F(GuardTest, MalformedOrOversizedMessagesAreDropped) {
  SingleInstanceGuard first;
  ASSERT_TRUE(first.Start(folder_, "app", 0));
  QSignalSpy spy(&first, &SingleInstanceGuard::receivedMessage);

  struct Case {
    quint32 magic;
    quint32 length;
  } cases[] = {{0x12345678u, 4u}, {0x56534731u, SingleInstanceGuard::kMaxMessageBytes + 1u}};
  // The first case has a wrong magic with a fitting length of 4. The second has the right magic
  // but a length of 1048577, one above the limit, and must be dropped although only four body
  // bytes follow.
  for (const Case& c : cases) {
    QLocalSocket raw;
    raw.connectToServer(first.socketPath());
    ASSERT_TRUE(raw.waitForConnected(2000));
    QByteArray frame;
    QDataStream out(&frame, QIODevice::WriteOnly);
    out.setByteOrder(QDataStream::BigEndian);
    out << c.magic << quint32(7) << c.length;
    frame.append("abcd");
    raw.write(frame);
    raw.flush();
    QSignalSpy gone(&raw, &QLocalSocket::disconnected);
    // Waiting runs the event loop, in which the primary accepts the peer, reads the header and
    // aborts the connection.
    EXPECT_TRUE(gone.wait(5000)) << "the primary drops the peer";
  }
  EXPECT_EQ(spy.count(), 0);

  SingleInstanceGuard second;
  ASSERT_TRUE(second.Start(folder_, "app", 0));
  // Refused by the sender's own size check, before any connection is made.
  EXPECT_FALSE(second.sendMessage(QByteArray(SingleInstanceGuard::kMaxMessageBytes + 1, 'x'), 500,
                                  false));
  // The primary must still serve proper peers after dropping the bad ones.
  EXPECT_TRUE(second.sendMessage("still fine", 2000, false));
  ASSERT_TRUE(spy.wait(5000));
  EXPECT_EQ(spy.at(0).at(1).toByteArray(), QByteArray("still fine"));
}

TEST_F(GuardTest, ReplacementWaitsForAnEndingPrimaryOnly) {
  auto old_primary = std::make_unique<SingleInstanceGuard>();
  ASSERT_TRUE(old_primary->Start(folder_, "app", 0));

  SingleInstanceGuard impatient;
  // A wait of 0 tries the lock once and settles for secondary.
  ASSERT_TRUE(impatient.Start(folder_, "app", 0));
  EXPECT_TRUE(impatient.isSecondary());

  // A primary that still takes messages is running on: no waiting for it.
  // Start may wait a whole day; were it to wait for this primary, the test
  // would run into its time limit.
  SingleInstanceGuard early;
  ASSERT_TRUE(early.Start(folder_, "app", 24 * 3600 * 1000));
  EXPECT_TRUE(early.isSecondary());

  // An ending primary: the replacement starts waiting while it still holds
  // the lock and takes over once it is gone.
  old_primary->StopListening();
  std::atomic<int> primary{-1};
  // The guard is created and destroyed inside the thread, so its server belongs to that thread,
  // and its role has to be copied out before it goes.
  QThread* taker = QThread::create([&] {
    SingleInstanceGuard patient;
    patient.Start(folder_, "app", 30000);
    primary = patient.isPrimary() ? 1 : 0;
  });
  taker->start();
  // The order of this reset and the thread's first lock attempt does not matter: the thread finds
  // the lock free, or finds no listener and waits for it.
  old_primary.reset();
  taker->wait();
  delete taker;
  EXPECT_EQ(primary, 1);
}

TEST_F(GuardTest, FolderMustBePrivateAndReal) {
  // A folder left open to others is closed before use.
  ASSERT_TRUE(QDir().mkpath(folder_));
  // Set explicitly, because the mode mkpath gives depends on the umask.
  ASSERT_EQ(::chmod(QFile::encodeName(folder_).constData(), 0755), 0);
  SingleInstanceGuard guard;
  ASSERT_TRUE(guard.Start(folder_, "app", 0));
  struct stat st {};
  ASSERT_EQ(::stat(QFile::encodeName(folder_).constData(), &st), 0);
  EXPECT_EQ(st.st_mode & 077, 0u);

  // A symbolic link in place of the folder is refused.
  const QString link = dir_.path() + "/link";
  // The target has just been accepted as a guard folder, so the link itself is the only reason for
  // a refusal.
  ASSERT_TRUE(QFile::link(folder_, link));
  SingleInstanceGuard refused;
  EXPECT_FALSE(refused.Start(link, "app", 0));
  EXPECT_TRUE(refused.isPrimary()) << "without a usable folder the process runs unguarded";
}

TEST(GuardKey, DependsOnApplicationAndIsFileNameSafe) {
  const QString a = SingleInstanceGuard::UserKey("Corvana", "Corvana Veyra Controller");
  EXPECT_EQ(a, SingleInstanceGuard::UserKey("Corvana", "Corvana Veyra Controller"));
  EXPECT_NE(a, SingleInstanceGuard::UserKey("Corvana", "Other"));
  // Both pairs join to the same text, so this holds only because the key separates its parts.
  EXPECT_NE(a, SingleInstanceGuard::UserKey("", "CorvanaCorvana Veyra Controller"));
  EXPECT_FALSE(a.contains('/'));
  EXPECT_FALSE(a.contains(' '));
}

}  // namespace
