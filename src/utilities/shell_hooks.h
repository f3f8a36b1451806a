#pragma once

#include <QtCore/QObject>
#include <QtCore/QString>
#include <QtCore/QVariant>

#include <cstddef>
#include <functional>
#include <type_traits>

namespace Rureva {

// Connection points to services of later parts of the application (virtual
// camera client, camera controller, previewer, meetings). Each service sets
// its hook when it starts; while a hook is unset the callers answer as a
// system without that service. Safe to set and call from any thread.
class ShellHooks {
 public:
  // Virtual camera client: whether an up-to-date virtual camera is installed
  // (reloads its published folders), and the folders it published.
  using HasVirtualCameraFn = std::function<bool()>;
  using FolderFn = std::function<QString()>;
  static void SetHasVirtualCamera(HasVirtualCameraFn fn);
  static void SetVirtualCameraDocumentDir(FolderFn fn);
  static void SetVirtualCameraExecDir(FolderFn fn);
  static void SetVirtualCameraLogDir(FolderFn fn);
  static bool HasVirtualCamera();
  static QString VirtualCameraDocumentDir();
  static QString VirtualCameraExecDir();
  static QString VirtualCameraLogDir();

  // Camera controller: bring the main window forward; start the show-window
  // timer (dock or tray click); pass the permission notice on.
  using VoidFn = std::function<void()>;
  using PermissionNoticeFn = std::function<void(bool show, bool microphoneDenied, bool cameraDenied)>;
  static void SetShowMainWindow(VoidFn fn);
  static void SetStartShowUITimer(VoidFn fn);
  static void SetShowSystemPermissions(PermissionNoticeFn fn);
  // Returns false when no camera controller is connected.
  static bool ShowMainWindow();
  static bool StartShowUITimer();
  static bool ShowSystemPermissions(bool show, bool microphoneDenied, bool cameraDenied);

  // Active camera facts used by crash annotations and the tray: serial number
  // and firmware version; empty when no camera is active or no controller is
  // connected.
  using CameraFactsFn = std::function<bool(QString* serial, QString* firmware)>;
  static void SetActiveCameraFacts(CameraFactsFn fn);
  static bool ActiveCameraFacts(QString* serial, QString* firmware);

  // Previewer: preview state and local recorder state numbers; -1 when no
  // previewer is connected.
  using IntFn = std::function<int()>;
  static void SetPreviewState(IntFn fn);
  static void SetRecorderState(IntFn fn);
  static int PreviewState();
  static int RecorderState();

  // Meetings: meeting state number and running upload count; -1 / 0 when no
  // meeting manager is connected.
  static void SetMeetingState(IntFn fn);
  static void SetMeetingUploadCount(IntFn fn);
  static int MeetingState();
  static int MeetingUploadCount();

  // Analytics account identifiers for crash annotations.
  using TextFn = std::function<QString()>;
  static void SetAccountId(TextFn fn);
  static QString AccountId();

  // Analytics event tracker: one call per report operation, named as the
  // tracker names it, with its arguments. The reporter answers false when it
  // has no event for the operation or could not record it; ReportEvent is
  // false then, and when no tracker is connected. A reporter that answers
  // nothing (a recorder) counts as recording every operation.
  using EventReportFn = std::function<bool(const QString& operation, const QVariantList& args)>;
  static void SetEventReporterFn(EventReportFn fn);
  template <typename Fn>
  static void SetEventReporter(Fn fn) {
    if constexpr (std::is_same_v<std::decay_t<Fn>, std::nullptr_t>) {
      SetEventReporterFn(nullptr);
    } else if constexpr (std::is_void_v<std::invoke_result_t<Fn&, const QString&, const QVariantList&>>) {
      SetEventReporterFn([fn = std::move(fn)](const QString& operation, const QVariantList& args) mutable {
        fn(operation, args);
        return true;
      });
    } else {
      SetEventReporterFn(EventReportFn(std::move(fn)));
    }
  }
  static bool ReportEvent(const QString& operation, const QVariantList& args);

  // Clears every hook (tests).
  static void ResetAll();
};

// Notifications from later services that the shell's own objects follow.
// The camera controller emits cameraChanged whenever its active camera
// changes (also to none).
class ShellSignals : public QObject {
  Q_OBJECT
 public:
  static ShellSignals* Instance();

 signals:
  void cameraChanged();
};

}  // namespace Rureva
