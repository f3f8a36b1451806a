#pragma once

// The shared vocabulary of preview and recording: states, errors and the
// reasons a recording ends. QML reaches the values through each enum's name.

#include <QObject>

namespace Rureva {

class PreviewRecordEnums : public QObject {
  Q_OBJECT
  Q_CLASSINFO("RegisterEnumClassesUnscoped", "false")

 public:
  enum class PreviewState : int32_t {
    PreviewNull = 0,
    PreviewClosed = 1,
    PreviewClosing = 2,
    PreviewOccupied = 3,
    Previewing = 4,
    PreviewVirtualStreamOccupied = 5,
    PreviewVirtualStreamNotSupport = 6,
  };
  Q_ENUM(PreviewState)

  enum class PreviewError : int32_t { NoError = 0, SessionError = 1 };
  Q_ENUM(PreviewError)

  enum class RecorderState : int32_t { Idle = 0, Starting = 1, Recording = 2, Paused = 3, Stopping = 4 };
  Q_ENUM(RecorderState)

  enum class RecorderError : int32_t {
    NoError = 0,
    ResourceError = 1,
    CameraDisconnected = 2,
    AudioDeviceLost = 3,
    InsufficientDiskSpace = 4,
    AudioDeviceOpenError = 5,
    Unknown = 6,
  };
  Q_ENUM(RecorderError)

  enum class FinishRecordReason : int32_t {
    Default = 0,
    MainWindowClicked = 1,
    SwitchToolbar = 2,
    AppClosed = 3,
    CameraDisconnected = 4,
    Minimum = 5,
    InsufficientDiskSpace = 6,
    Others = 7,
  };
  Q_ENUM(FinishRecordReason)

  // Registers the five enums as meta types so that they travel through
  // queued connections and variants.
  static void RegisterMetaTypes();
};

// A recording is in progress while it records or is paused.
inline bool IsRecordingState(PreviewRecordEnums::RecorderState s) {
  return s == PreviewRecordEnums::RecorderState::Recording || s == PreviewRecordEnums::RecorderState::Paused;
}

}  // namespace Rureva
