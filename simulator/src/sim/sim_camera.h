#pragma once

// A simulated Veyra camera: USB identity and descriptors, the standard UVC
// controls, the vendor extension-unit controls with their payload semantics,
// a gimbal that moves in simulated time, fault injection and a transcript of
// every control request it answered.

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace sim {

// UVC class request codes.
enum : uint8_t {
  kSetCur = 0x01,
  kGetCur = 0x81,
  kGetMin = 0x82,
  kGetMax = 0x83,
  kGetRes = 0x84,
  kGetLen = 0x85,
  kGetInfo = 0x86,
  kGetDef = 0x87,
};

// Which entity of the video-control interface a control belongs to.
enum class Unit : uint8_t { kTerminal, kProcessing, kXu1, kXu2, kXu3 };

// Where the camera is on the bus.
enum class UsbState {
  kUvc,          // enumerated as a video device
  kSimpleClass,  // re-enumerated as the vendor-specific simple-class device
  kDetached,     // unplugged
};

struct CameraIdentity {
  uint16_t vendor_id = 0x2E1A;
  uint16_t product_id = 0x4C04;
  std::string name = "Veyra 2";
  // The USB device's manufacturer string; a camera of another maker says so.
  std::string manufacturer = "Corvana";
  std::string serial = "VY2A000001";
  std::string uuid = "5f1c2a9e-0000-4000-8000-00000000c0de";
  std::string firmware_version = "v3.3.0.8_build1";
  std::string camera_type = "VEYRA2";
  uint8_t busnum = 1;
  std::vector<uint8_t> port_path = {2};
  // Unit ids on the video-control interface; 0 leaves the unit out.
  uint8_t terminal_id = 1;
  uint8_t processing_id = 3;
  uint8_t xu1_id = 6;
  uint8_t xu2_id = 9;
  uint8_t xu3_id = 12;
};

// One answered (or refused) control request.
struct TranscriptEntry {
  Unit unit;
  uint8_t unit_id = 0;
  uint8_t selector = 0;
  uint8_t request = 0;
  std::vector<uint8_t> data;  // SET payload, or the GET reply as returned
  int result = 0;             // 0 or a negative errno
};

// A fault armed on the camera. Matching fields of -1 match anything.
struct Fault {
  enum Kind {
    kFail,        // the request fails with `error`
    kShortReply,  // a GET answers only `reply_length` bytes
    kStall,       // the endpoint stalls (EPIPE)
    kHang,        // the request blocks until ReleaseHangs() (or the camera goes away)
    kUnplug,      // the camera is unplugged instead of answering
  };
  Kind kind = kFail;
  int unit = -1;  // a Unit value
  int selector = -1;
  int request = -1;
  int skip = 0;   // matching requests let through before the fault fires
  int count = 1;  // times it fires; -1 forever
  int error = 5;  // EIO
  int reply_length = 0;
};

// Capture formats answered to the video node's enumeration.
struct SimFrameSize {
  uint32_t fourcc = 0;
  uint32_t width = 0;
  uint32_t height = 0;
  // Frame intervals as (numerator, denominator) seconds.
  std::vector<std::pair<uint32_t, uint32_t>> intervals;
};

class SceneVideo;
struct Pose;

class SimCamera {
 public:
  explicit SimCamera(CameraIdentity identity = CameraIdentity());
  ~SimCamera();

  SimCamera(const SimCamera&) = delete;
  SimCamera& operator=(const SimCamera&) = delete;

  CameraIdentity identity() const;
  UsbState state() const;
  uint8_t UnitId(Unit unit) const;
  // Device descriptor followed by the configuration descriptor, as sysfs
  // shows them in a device's "descriptors" file.
  std::vector<uint8_t> Descriptors() const;
  // Lets a test alter the descriptors the camera reports (malformed ones).
  void SetDescriptorPatch(std::function<void(std::vector<uint8_t>&)> patch);
  std::vector<SimFrameSize> FrameSizes() const;
  // Replaces the capture formats the video node announces (and streams);
  // an empty list restores the built-in one.
  void SetFrameSizes(std::vector<SimFrameSize> sizes);
  // The size and rate the video node streams, as the firmware reports it
  // back to the host; 1920x1080 at 30 fps until a stream starts.
  void SetStreamFormat(uint32_t width, uint32_t height, uint16_t fps);
  // A video shown in place of the rendered scene; none restores the scene.
  void SetSceneVideo(std::shared_ptr<const SceneVideo> video);
  std::shared_ptr<const SceneVideo> SceneVideoSource() const;
  // bmControls of a unit: bit (selector - 1) is set for each selector it answers.
  uint32_t ControlBitmap(Unit unit) const;

  // Answers one class request addressed to `unit_id`. GET replies are
  // written to `data` (at most `length` bytes, `done` says how many); SET
  // payloads are read from it. Returns 0 or a negative errno.
  int ControlRequest(uint8_t request, uint8_t unit_id, uint8_t selector, uint8_t* data,
                     uint16_t length, uint16_t* done);

  // --- test and host hooks -------------------------------------------------
  void InjectFault(const Fault& fault);
  void ClearFaults();
  // Lets every request blocked by a kHang fault fail with ETIMEDOUT.
  void ReleaseHangs();
  // Overrides the length a vendor control reports (a firmware with a shorter
  // record, or one that reports none at all with 0).
  void SetControlLength(Unit unit, uint8_t selector, uint16_t length);
  // Hides a selector from the unit's bmControls.
  void HideSelector(Unit unit, uint8_t selector);
  // Raw access to a control's current bytes.
  std::vector<uint8_t> ControlBytes(Unit unit, uint8_t selector) const;
  void SetControlBytes(Unit unit, uint8_t selector, const std::vector<uint8_t>& bytes);

  // A setting changed on the camera itself (its buttons, a gesture, the
  // remote): the control takes `bytes` (unless empty) and the next video-mode
  // report carries `change_bit` (0..30) in its change mask.
  void CameraSideChange(Unit unit, uint8_t selector, const std::vector<uint8_t>& bytes, int change_bit);
  // Sets or clears the "state report valid" bit (bit 11) of the status word
  // that every video-mode report carries.
  void SetStateReportValid(bool valid);
  // Whether the camera's microphone streams to the host: bit 1 of the audio
  // byte that every video-mode report carries.
  void SetUacStreaming(bool streaming);

  // The next `count` GET_CUR replies of a control are `bytes` (as far as the
  // request's length reaches) instead of what the camera would answer.
  void ScriptReply(Unit unit, uint8_t selector, std::vector<uint8_t> bytes, int count = 1);
  // Answers every GET_CUR of a control by calling `answer`, for a value that
  // changes from one read to the next (a zoom still in motion). It runs
  // under the camera's lock and must not call back into the camera; an
  // empty answer falls back to the camera's own reply. None removes it.
  using ReplyFunction = std::function<std::vector<uint8_t>()>;
  void SetReplyFunction(Unit unit, uint8_t selector, ReplyFunction answer);
  // Requests currently held by a kHang fault.
  int HangingRequests() const;

  std::vector<TranscriptEntry> Transcript() const;
  void ClearTranscript();

  // Simulated time: the gimbal moves and status values change only when the
  // clock is advanced.
  void AdvanceTime(int64_t milliseconds);
  int64_t NowMs() const;
  // Gimbal position in tenths of a degree.
  void GimbalPosition(int32_t& pan, int32_t& tilt) const;

  // --- simple class --------------------------------------------------------
  // Called (outside the camera's lock) whenever the camera changes its USB
  // state; the simple-class device hooks in here.
  using StateListener = std::function<void(SimCamera& camera, UsbState state)>;
  void AddStateListener(StateListener listener);
  // The vendor switch (extension unit 1, selector 17, value 3) calls this:
  // the camera leaves the UVC list and shows up in the simple class.
  void EnterSimpleClass();
  // Back to a video device, optionally under a new firmware version (empty
  // keeps the current one).
  void ReturnToUvc(const std::string& new_firmware_version);
  void Unplug();
  void Replug();
  // Monotonic count of USB state changes (each re-enumeration).
  uint64_t Generation() const;

  // --- what the camera keeps on its flash ----------------------------------
  // The settings a camera keeps across power cycles (firmware version,
  // control values, presets and their names, exposure curve, video mode) as
  // text lines; RestoreState() takes them back. Restoring refuses a text it
  // cannot read whole (false, `error` says why) and then changes nothing;
  // control values of a length the current firmware no longer answers are
  // left at their defaults.
  std::string SavedState() const;
  bool RestoreState(const std::string& text, std::string* error);
  // Counts changes of what SavedState() holds, so that an owner can tell
  // when the saved copy is out of date.
  uint64_t StateChanges() const;

 private:
  struct Control;
  struct State;
  int HandleLocked(uint8_t request, Unit unit, uint8_t selector, uint8_t* data, uint16_t length,
                   uint16_t* done, bool* enter_simple_class);
  Control* FindControlLocked(Unit unit, uint8_t selector);
  const Control* FindControlLocked(Unit unit, uint8_t selector) const;
  bool UnitOf(uint8_t unit_id, Unit* unit) const;
  void BuildControlsLocked();
  void StepGimbalLocked(int64_t ms);
  // The gimbal position, roll and zoom that a video-mode command carries.
  void ApplyVideoModePtzLocked(const std::vector<uint8_t>& in);
  std::vector<uint8_t> VideoModeRecordLocked();
  // Where the camera looks now (see PoseOf).
  Pose PoseLocked() const;
  void NotifyState(UsbState state);

  mutable std::mutex mutex_;
  std::shared_ptr<const SceneVideo> scene_video_;
  std::condition_variable hang_cv_;
  uint64_t hang_epoch_ = 0;
  int hanging_ = 0;
  std::unique_ptr<State> state_;
  std::vector<StateListener> listeners_;
  std::function<void(std::vector<uint8_t>&)> descriptor_patch_;
  std::vector<SimFrameSize> frame_sizes_;
};

}  // namespace sim
