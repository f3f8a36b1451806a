#pragma once

#include <QtCore/QString>
#include <QtCore/QVariant>

#include <string>
#include <utility>
#include <vector>

enum MacPermissionType : int {
  Microphone = 0,
  Camera = 1,
  Accessibility = 2,
  ScreenCapture = 3,
};

// Status: 0 not determined, 1 restricted, 2 denied, 3 granted.
int CheckPermissionWithPrompt(MacPermissionType type, bool prompt);
void CheckAndPromptCameraPermissions();
void requestScreenCapturePermission();
bool openSystemPreference(std::string pane);
void SetupDockClickEvent();
bool IsMacDefaultLightMode();
bool IsOurApplicationActive();
QVariantList AvailableAudioDevices();
int SendAppleEventToSystemProcess(unsigned int eventId);
int rebootComptuter();
bool isMacos150Above();

// Window functions; `view` is the native id of a Qt window (QWindow::winId).
void disableColorSpaceConversion(unsigned long long view);
void SetWindowBorderless(long view);
void SetWindowFrameless(long view, bool borderless, bool resizable);
void SetWindowCollectionBehavior(long view);
void SetWindowFullScreenAuxiliaryBehavior(long view);
void ResetWindowFullScreenAuxiliaryBehavior(long view, bool keepFloatingLevel);
bool RestoreMinimizedWindow(long view);
void SetWindowAbovePopupLevel(long view);
void SetWindowChildWindow(long childView, long parentView);
void SetWindowCaptureExcluded(long view, bool excluded);
bool IsWindowFullScreen(long view);

namespace Rureva {

class SystemToolMac {
 public:
  std::string getOSVersion();
  std::string getCPUModel();
  float getPhysicalMemory();
  std::vector<std::pair<std::string, std::string>> getGraphicsCards();
};

// Machine information for analytics and crash reports.
class PlatformDataCollector {
 public:
  static std::string getOSName();
  static std::string getOSVersion();
  static std::string getCPUModel();
  static float getPhysicalMemory();
  static std::vector<std::pair<std::string, std::string>> getGraphicsCards();
  static std::vector<std::string> getGPUDriverVersion();
  static std::string getPCUUID();
};

}  // namespace Rureva
