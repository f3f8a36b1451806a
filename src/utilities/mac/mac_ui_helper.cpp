/*
 * Serves window, permission and system queries on a Linux desktop, through Qt for windows and
 * platform::appkit for the rest. Callers name a window by its native id; WindowOfView finds the
 * QWindow, and an id without a match leaves the call without effect. Level and behaviour live as
 * dynamic properties on the window itself, so successive calls build on what earlier ones stored.
 * Only the two calls that make a window frameless pass through OnWindowThread; the others work in
 * the calling thread and so belong on the interface thread. Requests with no counterpart here go
 * to LogUnavailableOnce.
 */
#include "utilities/mac/mac_ui_helper.h"

#include <QtCore/QThread>
#include <QtGui/QGuiApplication>
#include <QtGui/QPalette>
#include <QtGui/QWindow>

#include <atomic>

#include "appkit/appkit.h"
#include "llog/llog.h"
#include "utilities/helper/helper.h"
#include "utilities/shell_hooks.h"

namespace appkit = platform::appkit;

namespace {

// Null without a QGuiApplication, as in a console program, or when no window has this id. winId()
// creates the native window if it does not exist yet, so the search can have that side effect on
// windows it passes.
QWindow* WindowOfView(long long view) {
  if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return nullptr;
  for (QWindow* window : QGuiApplication::allWindows()) {
    if (static_cast<long long>(window->winId()) == view) return window;
  }
  return nullptr;
}

// Window changes belong to the interface thread; from elsewhere they are
// queued there.
template <typename Fn>
void OnWindowThread(QWindow* window, Fn fn) {
  if (QThread::currentThread() == window->thread()) {
    fn();
  } else {
    LLOGW << "ApplyFramelessStyle called off main thread, dispatch to main queue";
    // The window is the context object: fn runs in the event loop of its thread, and Qt drops the
    // call if the window is destroyed first, so the pointer fn captured is not used after that.
    QMetaObject::invokeMethod(window, fn, Qt::QueuedConnection);
  }
}

void SetWindowFlag(QWindow* window, Qt::WindowType flag, bool on) {
  const Qt::WindowFlags flags = window->flags();
  const Qt::WindowFlags next = on ? (flags | flag) : (flags & ~Qt::WindowFlags(flag));
  if (next != flags) window->setFlags(next);
}

// The window's level and collection behaviour, kept on the window: a level
// above 0 keeps it above the other windows.
constexpr char kLevelProperty[] = "veyraWindowLevel";
// Holds a bit mask. The setters below clear and set single bits and keep the others.
constexpr char kBehaviorProperty[] = "veyraCollectionBehavior";

// A window that never had a level set yields an invalid QVariant, which reads as 0, the normal
// level.
int WindowLevel(const QWindow* window) { return window->property(kLevelProperty).toInt(); }

// Only the sign of the level reaches Qt: 3, 101 and 102 all give the same stay-on-top hint, and
// the number itself is just remembered in the property.
void SetWindowLevel(QWindow* window, int level) {
  window->setProperty(kLevelProperty, level);
  SetWindowFlag(window, Qt::WindowStaysOnTopHint, level > 0);
}

unsigned WindowBehavior(const QWindow* window) { return window->property(kBehaviorProperty).toUInt(); }

// Sets the behaviour; true when it changed.
bool SetWindowBehavior(QWindow* window, unsigned behavior) {
  // An unchanged mask reports false, which lets a caller log only real changes.
  if (behavior == WindowBehavior(window)) return false;
  window->setProperty(kBehaviorProperty, behavior);
  return true;
}

// The log tells only whether the program may use the device.
const char* PermissionStatusText(int status) { return status == appkit::kGranted ? "granted" : "denied"; }

// One flag for the whole process, created on first use. It is atomic because permission checks may
// come from several threads.
std::atomic<bool>& ScreenAlertFlag() {
  static std::atomic<bool> flag{false};
  return flag;
}

}  // namespace

// Asks the system afresh on each call and returns the appkit status unchanged. `prompt` matters
// only for ScreenCapture; a type outside the four cases gives 0.
int CheckPermissionWithPrompt(MacPermissionType type, bool prompt) {
  auto system = appkit::CurrentSystem();
  switch (type) {
    case Microphone: {
      const int status = appkit::MicrophonePermission(*system);
      // Nothing refuses a program the microphone here: a refusal means the
      // sound server lists no microphone at all.
      LLOGI << "[macOS] Permission for audio device access." << PermissionStatusText(status);
      if (status == appkit::kDenied) {
        LLOGI << "no microphone found: the sound server lists no input source; recordings will have no sound";
      }
      return status;
    }
    case Camera: {
      const int status = appkit::CameraPermission(*system);
      LLOGI << "[macOS] Permission for video device access." << PermissionStatusText(status);
      return status;
    }
    case Accessibility: {
      const int status = appkit::DisplayPermission(*system);
      LLOGI << "[macOS] Permission for accessibility" << PermissionStatusText(status);
      return status;
    }
    case ScreenCapture: {
      const int status = appkit::ScreenCapturePermission(*system);
      if (status != 3 && prompt) {
        // The first prompting call that finds a status other than 3 only sets the flag; the
        // request is made from the second such call on. Testing the flag before setting it is what
        // keeps the first call quiet.
        if (ScreenAlertFlag().load()) requestScreenCapturePermission();
        ScreenAlertFlag() = true;
      }
      LLOGI << "[macOS] Permission for screen capture" << PermissionStatusText(status);
      return status;
    }
  }
  return 0;
}

void CheckAndPromptCameraPermissions() {
  const int microphone = CheckPermissionWithPrompt(Microphone, false);
  const int camera = CheckPermissionWithPrompt(Camera, false);
  // Status 2 for either device raises one notice that marks the devices concerned: microphone 2
  // and camera 3 pass (true, true, false).
  if (microphone == 2 || camera == 2) {
    if (!Rureva::ShellHooks::ShowSystemPermissions(true, microphone == 2, camera == 2)) {
      LLOGW << "no camera controller to show the permission notice";
    }
  }
}

void requestScreenCapturePermission() {
  // Screen capture on this desktop is granted by the display server or its
  // portal when capture starts; there is no settings page to send the user to.
  appkit::LogUnavailableOnce("screen capture permission alert");
}

bool openSystemPreference(std::string pane) {
  // The comparison is case-sensitive and the names are not uniform: "camera" finds its own page,
  // while "Camera" falls back to "privacy", as does every other unlisted name.
  const char* key = "privacy";
  if (pane == "camera") key = "camera";
  else if (pane == "Microphone") key = "Microphone";
  else if (pane == "Extensions") key = "Extensions";
  return appkit::OpenSettingsPage(*appkit::CurrentSystem(), key);
}

void SetupDockClickEvent() { appkit::LogUnavailableOnce("dock click handler"); }

bool IsMacDefaultLightMode() {
  // Without a GUI application there is no palette to ask, and light is the answer.
  if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return true;
  // Lightness runs from 0 to 255 and is split at the middle: a window colour of #202020 has 32 and
  // counts as dark, #f0f0f0 has 240 and counts as light.
  return QGuiApplication::palette().color(QPalette::Window).lightness() >= 128;
}

bool IsOurApplicationActive() {
  if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return false;
  return QGuiApplication::applicationState() == Qt::ApplicationActive;
}

// An empty list means either that the query failed or that no source was left after filtering; the
// caller cannot tell which.
QVariantList AvailableAudioDevices() {
  QVariantList list;
  std::vector<appkit::AudioSource> sources;
  if (!appkit::CurrentSystem()->ListAudioSources(&sources)) return list;
  for (const appkit::AudioSource& s : sources) {
    // Monitor sources carry what is being played back, not a microphone's sound.
    if (s.isMonitor) continue;
    QVariantMap entry;
    entry["uniqueID"] = QString::fromStdString(s.name);
    entry["localizedName"] = QString::fromStdString(s.description);
    entry["modelID"] = QString::fromStdString(s.driver);
    list.append(entry);
  }
  return list;
}

int SendAppleEventToSystemProcess(unsigned int) {
  appkit::LogUnavailableOnce("system process events");
  return -1;
}

// The event code is ignored by the callee, so this returns -1 and no reboot starts.
int rebootComptuter() { return SendAppleEventToSystemProcess(0x72727374u); }

bool isMacos150Above() { return false; }

void disableColorSpaceConversion(unsigned long long) {}

void SetWindowBorderless(long view) {
  QWindow* window = WindowOfView(view);
  if (!window) return;
  OnWindowThread(window, [window] { SetWindowFlag(window, Qt::FramelessWindowHint, true); });
}

// Differs from SetWindowBorderless in leaving a full-screen window alone. Both bool arguments are
// ignored.
void SetWindowFrameless(long view, bool, bool) {
  QWindow* window = WindowOfView(view);
  if (!window) return;
  if (window->windowStates() & Qt::WindowFullScreen) {
    LLOGW << "skip setStyleMask while window is full screen, current mask "
          << static_cast<int>(window->flags());
    return;
  }
  OnWindowThread(window, [window] { SetWindowFlag(window, Qt::FramelessWindowHint, true); });
}

void SetWindowCollectionBehavior(long view) {
  QWindow* window = WindowOfView(view);
  if (!window) return;
  // Read before SetWindowLevel overwrites it; it only selects the log text.
  const int old_level = WindowLevel(window);
  SetWindowLevel(window, 101);
  if (old_level >= 1000) {
    LLOGI << "Window level reduced from ScreenSaver (" << old_level
          << ") to PopUpMenu (101) to prevent new Space creation while maintaining stay-on-top";
  } else {
    LLOGI << "Window level set to PopUpMenu (101) for stay-on-top effect, previous level was " << old_level;
  }
  // Clears bits 1, 2, 128 and 256, then sets 2: a mask of 385 (1 + 128 + 256) becomes 2, and 17
  // becomes 18 because bit 16 is kept. A second call finds the mask unchanged and skips this log
  // line.
  if (SetWindowBehavior(window, (WindowBehavior(window) & ~(1u | 2u | 128u | 256u)) | 2u)) {
    LLOGI << "Window collection behavior set: MoveToActiveSpace enabled, CanJoinAllSpaces disabled";
  }
}

void SetWindowFullScreenAuxiliaryBehavior(long view) {
  QWindow* window = WindowOfView(view);
  if (!window) return;
  SetWindowLevel(window, 3);
  // Bit 1 survives here, unlike in SetWindowCollectionBehavior: 129 (1 + 128) becomes 259 (1 + 2 +
  // 256).
  SetWindowBehavior(window, (WindowBehavior(window) & ~(2u | 128u | 256u)) | 2u | 256u);
}

// Clears bits and level rather than bringing back earlier values: 259 becomes 1, and a window that
// was at 101 drops to 0. With keepFloatingLevel both the level and the stay-on-top hint remain.
void ResetWindowFullScreenAuxiliaryBehavior(long view, bool keepFloatingLevel) {
  QWindow* window = WindowOfView(view);
  if (!window) return;
  if (!keepFloatingLevel) SetWindowLevel(window, 0);
  SetWindowBehavior(window, WindowBehavior(window) & ~(2u | 128u | 256u));
}

bool RestoreMinimizedWindow(long view) {
  QWindow* window = WindowOfView(view);
  if (!window || !(window->windowStates() & Qt::WindowMinimized)) return false;
  // Removes only the minimized bit, so a window that was also maximized comes back maximized.
  window->setWindowStates(window->windowStates() & ~Qt::WindowMinimized);
  window->show();
  window->raise();
  // The window system may decline activation, so true means that a minimized window was found and
  // asked to return, not that it has the focus.
  window->requestActivate();
  return true;
}

void SetWindowAbovePopupLevel(long view) {
  QWindow* window = WindowOfView(view);
  if (!window) return;
  SetWindowLevel(window, 102);
  // Levels 101 and 102 give the same hint, so raising is what puts this window in front of the
  // others that stay on top.
  window->raise();
  LLOGI << "Window level set above PopUpMenu for toast: " << 102;
}

void SetWindowChildWindow(long childView, long parentView) {
  QWindow* child = WindowOfView(childView);
  QWindow* parent = WindowOfView(parentView);
  // A window must not become its own transient parent.
  if (!child || !parent || child == parent) return;
  // A transient parent is a hint for the window manager about stacking; it does not transfer
  // ownership, so the parent does not delete the child.
  if (child->transientParent() != parent) child->setTransientParent(parent);
  child->raise();
  LLOGI << "Window attached as child window above parent";
}

// Changes nothing on the window; the bool is ignored.
void SetWindowCaptureExcluded(long view, bool) {
  if (!WindowOfView(view)) return;
  appkit::LogUnavailableOnce("screen-capture exclusion of windows");
}

bool IsWindowFullScreen(long view) {
  QWindow* window = WindowOfView(view);
  return window && (window->windowStates() & Qt::WindowFullScreen);
}

namespace Rureva {

std::string SystemToolMac::getOSVersion() { return appkit::OsVersion(*appkit::CurrentSystem()); }
std::string SystemToolMac::getCPUModel() { return appkit::CpuModel(*appkit::CurrentSystem()); }
float SystemToolMac::getPhysicalMemory() {
  return static_cast<float>(appkit::PhysicalMemoryMiB(*appkit::CurrentSystem()));
}
std::vector<std::pair<std::string, std::string>> SystemToolMac::getGraphicsCards() {
  std::vector<std::pair<std::string, std::string>> cards;
  for (const std::string& name : appkit::GraphicsDevices(*appkit::CurrentSystem())) {
    const std::vector<std::string> words = Helper::splitStdString(name, ' ');
    // Pairs the first word of the device name with the full name, so "Vendor Model 5" gives
    // ("Vendor", "Vendor Model 5"). A name without words still yields a pair, keeping one entry
    // per device.
    cards.emplace_back(words.empty() ? std::string() : words.front(), name);
  }
  return cards;
}

std::string PlatformDataCollector::getOSName() { return "Linux"; }
// Like the forwarding getters below, this queries through a temporary SystemToolMac, and nothing
// is cached here between calls.
std::string PlatformDataCollector::getOSVersion() { return SystemToolMac().getOSVersion(); }
std::string PlatformDataCollector::getCPUModel() { return SystemToolMac().getCPUModel(); }
float PlatformDataCollector::getPhysicalMemory() { return SystemToolMac().getPhysicalMemory(); }
std::vector<std::pair<std::string, std::string>> PlatformDataCollector::getGraphicsCards() {
  return SystemToolMac().getGraphicsCards();
}
// No driver versions are collected: callers have to cope with an empty list even when
// getGraphicsCards returns entries.
std::vector<std::string> PlatformDataCollector::getGPUDriverVersion() { return {}; }
std::string PlatformDataCollector::getPCUUID() { return std::string(); }

}  // namespace Rureva
