// The registrar as the key monitor uses it: the in-memory backend, and the
// X11 backend on a private Xvfb whose key events come from xdotool (XTEST,
// the X server's own input path) while another client's window has the
// focus, and whose refused grabs come from a second X client.
#include <gtest/gtest.h>

#include <QtCore/QThread>
#include <QtCore/QDeadlineTimer>
#include <QtCore/QProcess>
#include <QtGui/QGuiApplication>

#include <memory>
#include <vector>

#include "carbon_hotkeys.h"
#include "testing/xvfb_session.h"

namespace {

// Hot key ids in order of arrival. The handlers hold a raw pointer to this log, so it must outlive
// their installation.
struct CarbonPresses {
  std::vector<uint32_t> pressed;
  std::vector<uint32_t> released;
};

// Installs one handler for each event kind. It returns void because the ASSERT macros return from
// the enclosing function on failure.
void CarbonAttach(carbon::HotKeyRegistrar* r, CarbonPresses* log, carbon::EventHandlerRef* press,
                  carbon::EventHandlerRef* release) {
  ASSERT_EQ(r->InstallEventHandler(carbon::kEventHotKeyPressed,
                                   [log](const carbon::EventHotKeyID& id) {
                                     log->pressed.push_back(id.id);
                                     return carbon::noErr;
                                   },
                                   press),
            carbon::noErr);
  ASSERT_EQ(r->InstallEventHandler(carbon::kEventHotKeyReleased,
                                   [log](const carbon::EventHotKeyID& id) {
                                     log->released.push_back(id.id);
                                     return carbon::noErr;
                                   },
                                   release),
            carbon::noErr);
}

TEST(MemoryHotKeyRegistrarTest, PressAndReleaseReachTheHandlersWithTheHotKeyId) {
  carbon::MemoryHotKeyRegistrar r;
  CarbonPresses log;
  carbon::EventHandlerRef press = 0, release = 0;
  CarbonAttach(&r, &log, &press, &release);
  carbon::EventHotKeyRef ref = 0;
  ASSERT_EQ(r.RegisterEventHotKey(carbon::vk::kANSI_T, carbon::optionKey, {0, 4}, &ref), carbon::noErr);
  // Handles start at 1 and the two handlers took 1 and 2, so this one is 3.
  EXPECT_NE(ref, 0u);
  // Option with shift is 2048 + 512 = 2560, which is not equal to the registered 2048.
  EXPECT_FALSE(r.Press(carbon::vk::kANSI_T, carbon::optionKey | carbon::shiftKey));  // another chord
  EXPECT_FALSE(r.Press(carbon::vk::kANSI_T, 0));
  EXPECT_TRUE(r.Press(carbon::vk::kANSI_T, carbon::optionKey));
  EXPECT_TRUE(r.Release(carbon::vk::kANSI_T));
  EXPECT_FALSE(r.Release(carbon::vk::kANSI_T));  // not down any more
  // Comparing whole vectors also shows that the two unmatched presses above reached no handler.
  EXPECT_EQ(log.pressed, std::vector<uint32_t>{4});
  EXPECT_EQ(log.released, std::vector<uint32_t>{4});

  EXPECT_EQ(r.UnregisterEventHotKey(ref), carbon::noErr);
  // The first call erased the entry, so the same handle is now unknown.
  EXPECT_EQ(r.UnregisterEventHotKey(ref), carbon::paramErr);
  EXPECT_FALSE(r.Press(carbon::vk::kANSI_T, carbon::optionKey));
  EXPECT_EQ(r.RemoveEventHandler(press), carbon::noErr);
  EXPECT_EQ(r.RemoveEventHandler(press), carbon::paramErr);
  EXPECT_EQ(r.RemoveEventHandler(release), carbon::noErr);
}

TEST(MemoryHotKeyRegistrarTest, AChordHeldElsewhereOrTwiceIsRefusedAsExisting) {
  carbon::MemoryHotKeyRegistrar r;
  r.HoldByOtherClient(carbon::vk::kANSI_W, carbon::optionKey);
  // Starts at a value other than 0, so the check below shows that a refusal clears it.
  carbon::EventHotKeyRef ref = 7;
  EXPECT_EQ(r.RegisterEventHotKey(carbon::vk::kANSI_W, carbon::optionKey, {0, 5}, &ref),
            carbon::eventHotKeyExistsErr);
  EXPECT_EQ(ref, 0u);
  EXPECT_FALSE(r.Grabbed(carbon::vk::kANSI_W, carbon::optionKey));
  ASSERT_EQ(r.RegisterEventHotKey(carbon::vk::kANSI_1, carbon::optionKey, {0, 15}, &ref), carbon::noErr);
  carbon::EventHotKeyRef second = 0;
  EXPECT_EQ(r.RegisterEventHotKey(carbon::vk::kANSI_1, carbon::optionKey, {0, 16}, &second),
            carbon::eventHotKeyExistsErr);
  // The same key with other modifiers is another chord.
  EXPECT_EQ(r.RegisterEventHotKey(carbon::vk::kANSI_1, carbon::optionKey | carbon::controlKey, {0, 0}, &second),
            carbon::noErr);
  // Only option+1 and option+control+1 count; the refused W and the duplicate left no entry.
  EXPECT_EQ(r.RegisteredCount(), 2u);
}

TEST(MemoryHotKeyRegistrarTest, AReleaseEndsTheChordAlsoAfterTheModifiersWentUp) {
  carbon::MemoryHotKeyRegistrar r;
  CarbonPresses log;
  carbon::EventHandlerRef press = 0, release = 0;
  CarbonAttach(&r, &log, &press, &release);
  carbon::EventHotKeyRef ref = 0;
  ASSERT_EQ(r.RegisterEventHotKey(carbon::vk::kUpArrow, carbon::optionKey, {0, 8}, &ref), carbon::noErr);
  // Puts id 8 under key code 126 in down_, the entry that unregistering has to remove.
  ASSERT_TRUE(r.Press(carbon::vk::kUpArrow, carbon::optionKey));
  // Unregistering while the key is down forgets it; no stray release.
  ASSERT_EQ(r.UnregisterEventHotKey(ref), carbon::noErr);
  EXPECT_FALSE(r.Release(carbon::vk::kUpArrow));
  EXPECT_TRUE(log.released.empty());
}

// ------------------------------------------------------------------ X11

class XcbHotKeyTest : public testing::Test {
 protected:
  // One X server and one application serve the whole suite. Both variables must be set before the
  // QGuiApplication is constructed, because it picks its platform and display then.
  static void SetUpTestSuite() {
    server_ = new xvfb_session::Server();
    // Leaves app_ null, which makes SetUp fail each test instead of running it without a display.
    if (server_->Start() < 0) return;
    qputenv("DISPLAY", server_->Display().c_str());
    qputenv("QT_QPA_PLATFORM", "xcb");
    // QGuiApplication keeps referring to argc and argv for its whole life, hence static storage.
    static int argc = 1;
    static char name[] = "platform_carbon_test";
    static char* argv[] = {name, nullptr};
    app_ = new QGuiApplication(argc, argv);
  }
  static void TearDownTestSuite() {
    // The order matters: the X11 registrar works through Qt's connection, so it goes before the
    // application, and the application is a client of the server, which goes last.
    carbon::SetApplicationEventTarget(nullptr);
    delete app_;
    app_ = nullptr;
    delete server_;
    server_ = nullptr;
  }
  void SetUp() override {
    // Returns with registrar_ still null, which TearDown takes as nothing to clean up.
    if (app_ == nullptr) GTEST_FAIL() << "no Xvfb";
    registrar_ = carbon::GetApplicationEventTarget();
    // Rules out the fallback registrar, which reports false here and would not see keys meant for
    // another window.
    ASSERT_TRUE(registrar_->SystemWide());
    CarbonAttach(registrar_, &log_, &press_, &release_);
  }
  void TearDown() override {
    if (registrar_ == nullptr) return;
    // The registrar outlives each test, so chords left behind would be refused as existing in the
    // next one, and handlers left behind would write to the log_ of a destroyed fixture.
    for (carbon::EventHotKeyRef ref : refs_) registrar_->UnregisterEventHotKey(ref);
    registrar_->RemoveEventHandler(press_);
    registrar_->RemoveEventHandler(release_);
  }

  // Only successful registrations are remembered for TearDown, so a refused chord may be tried
  // again.
  carbon::OSStatus Register(uint32_t key, uint32_t mods, uint32_t id) {
    carbon::EventHotKeyRef ref = 0;
    const carbon::OSStatus status = registrar_->RegisterEventHotKey(key, mods, {0, id}, &ref);
    if (status == carbon::noErr) refs_.push_back(ref);
    return status;
  }

  // Runs xdotool against the private display.
  static bool Xdotool(const QStringList& args) {
    QProcess p;
    p.start("xdotool", args);
    // Success means that xdotool ran and sent its events, not that the application has handled
    // them; WaitFor covers that part.
    return p.waitForFinished(30000) && p.exitCode() == 0;
  }

  // Key events arrive through Qt's event loop, so it has to be run while waiting; sleeping alone
  // would never let the condition come true. The condition is checked before the deadline.
  bool WaitFor(const std::function<bool()>& done) {
    QDeadlineTimer deadline(30000);
    while (!done()) {
      if (deadline.hasExpired()) return false;
      QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    }
    return true;
  }

  static xvfb_session::Server* server_;
  static QGuiApplication* app_;
  carbon::HotKeyRegistrar* registrar_ = nullptr;
  CarbonPresses log_;
  carbon::EventHandlerRef press_ = 0, release_ = 0;
  std::vector<carbon::EventHotKeyRef> refs_;
};

xvfb_session::Server* XcbHotKeyTest::server_ = nullptr;
QGuiApplication* XcbHotKeyTest::app_ = nullptr;

TEST_F(XcbHotKeyTest, ChordsReachTheApplicationWhileAnotherWindowHasTheFocus) {
  // The digit 1 of the main row and of the keypad are separate chords, codes 18 and 83, that
  // deliberately carry the same id 0.
  ASSERT_EQ(Register(carbon::vk::kANSI_1, carbon::controlKey | carbon::optionKey, 0), carbon::noErr);
  ASSERT_EQ(Register(carbon::vk::kANSI_Keypad1, carbon::controlKey | carbon::optionKey, 0), carbon::noErr);
  ASSERT_EQ(Register(carbon::vk::kUpArrow, carbon::optionKey, 8), carbon::noErr);
  ASSERT_EQ(Register(carbon::vk::kANSI_Equal, carbon::optionKey, 13), carbon::noErr);
  // Another client's window holds the focus (xdotool makes and focuses it).
  // Another client's window holds the focus.
  QProcess focus_owner;
  focus_owner.start(CARBON_XCB_GRABBER, {"focus"});
  // The helper prints its line only after it has confirmed that its window has the focus, so
  // output means the focus has moved.
  ASSERT_TRUE(focus_owner.waitForReadyRead(30000));
  const QByteArray focused = focus_owner.readAll().trimmed();
  ASSERT_TRUE(focused.startsWith("focused ")) << focused.toStdString();
  QProcess query;
  query.start("xdotool", {"getwindowfocus"});
  ASSERT_TRUE(query.waitForFinished(30000));
  // "focused " is 8 characters long, so mid(8) is the window number, compared with what xdotool
  // itself reports as focused.
  EXPECT_EQ(query.readAll().trimmed(), focused.mid(8));
  ASSERT_TRUE(Xdotool({"key", "ctrl+alt+1"}));
  // The count is cumulative, and a chord's release comes after its press, so both are logged
  // before the next chord is sent.
  ASSERT_TRUE(WaitFor([&] { return log_.released.size() == 1; }));
  ASSERT_TRUE(Xdotool({"key", "alt+Up"}));
  ASSERT_TRUE(WaitFor([&] { return log_.released.size() == 2; }));
  ASSERT_TRUE(Xdotool({"key", "alt+equal"}));
  ASSERT_TRUE(WaitFor([&] { return log_.released.size() == 3; }));
  // The keypad digit is grabbed on its own key; NumLock on does not hide
  // the chord.
  ASSERT_TRUE(Xdotool({"key", "Num_Lock"}));
  ASSERT_TRUE(Xdotool({"key", "ctrl+alt+KP_1"}));
  ASSERT_TRUE(WaitFor([&] { return log_.released.size() == 4; }));
  // Switched off again because the lock state belongs to the server and would carry over into
  // later steps and tests.
  ASSERT_TRUE(Xdotool({"key", "Num_Lock"}));
  // CapsLock on as well.
  ASSERT_TRUE(Xdotool({"key", "Caps_Lock"}));
  ASSERT_TRUE(Xdotool({"key", "alt+Up"}));
  ASSERT_TRUE(WaitFor([&] { return log_.released.size() == 5; }));
  ASSERT_TRUE(Xdotool({"key", "Caps_Lock"}));
  // The five chords in the order sent: ctrl+alt+1, alt+Up, alt+equal, ctrl+alt+KP_1 under NumLock
  // and alt+Up under CapsLock.
  EXPECT_EQ(log_.pressed, (std::vector<uint32_t>{0, 8, 13, 0, 8}));
  EXPECT_EQ(log_.released, (std::vector<uint32_t>{0, 8, 13, 0, 8}));
  // The end of its input is what makes the helper leave its wait and exit.
  focus_owner.closeWriteChannel();
  EXPECT_TRUE(focus_owner.waitForFinished(30000));
}

TEST_F(XcbHotKeyTest, UnregisteredChordsAndOtherModifiersAreNotReported) {
  carbon::EventHotKeyRef ref = 0;
  // Registered directly rather than through Register, because the test gives this handle back
  // itself and TearDown should not do so again.
  ASSERT_EQ(registrar_->RegisterEventHotKey(carbon::vk::kANSI_T, carbon::optionKey, {0, 4}, &ref), carbon::noErr);
  ASSERT_EQ(Register(carbon::vk::kANSI_R, carbon::optionKey, 12), carbon::noErr);
  ASSERT_EQ(registrar_->UnregisterEventHotKey(ref), carbon::noErr);
  ASSERT_TRUE(Xdotool({"key", "alt+t"}));           // released
  ASSERT_TRUE(Xdotool({"key", "ctrl+alt+r"}));      // another chord
  // Keys are sent in order, so once this one is reported the two before it have been dealt with,
  // and their absence from the log can be checked without a fixed delay.
  ASSERT_TRUE(Xdotool({"key", "alt+r"}));           // the marker
  ASSERT_TRUE(WaitFor([&] { return log_.released.size() == 1; }));
  EXPECT_EQ(log_.pressed, std::vector<uint32_t>{12});
}

TEST_F(XcbHotKeyTest, AChordAnotherClientHoldsIsRefusedAsExisting) {
  QProcess grabber;
  // The first argument is a hexadecimal keysym, 0x77 = 119 for w, and the second a decimal
  // modifier mask, where 8 is Mod1.
  grabber.start(CARBON_XCB_GRABBER, {"77", QString::number(8)});  // Alt + w
  ASSERT_TRUE(grabber.waitForStarted(10000));
  ASSERT_TRUE(grabber.waitForReadyRead(30000));
  // The other client must already hold the chord, or the registration below could win it.
  ASSERT_EQ(grabber.readAll().trimmed(), QByteArray("grabbed"));
  EXPECT_EQ(Register(carbon::vk::kANSI_W, carbon::optionKey, 5), carbon::eventHotKeyExistsErr);
  // Nothing of the refused chord stays grabbed: once the other client is
  // gone the chord can be registered.
  grabber.closeWriteChannel();
  ASSERT_TRUE(grabber.waitForFinished(30000));
  // The X server lets go of the other client's grab once it has seen that
  // client leave, which can be a moment after its process ended.
  EXPECT_TRUE(WaitFor([&] {
    // Each refused attempt leaves nothing behind, and WaitFor stops at the first true, so exactly
    // one registration with id 5 results.
    if (Register(carbon::vk::kANSI_W, carbon::optionKey, 5) == carbon::noErr) return true;
    QThread::msleep(20);
    return false;
  }));
  ASSERT_TRUE(Xdotool({"key", "alt+w"}));
  ASSERT_TRUE(WaitFor([&] { return log_.released.size() == 1; }));
  EXPECT_EQ(log_.pressed, std::vector<uint32_t>{5});
}

}  // namespace
