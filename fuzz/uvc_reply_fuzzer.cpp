// Replies of the camera firmware to the camera layer's reads: the input's
// first byte picks one read of the camera layer, the second the camera it
// goes to (bit 0: current or old firmware, which answer in different record
// forms) and whether the camera cuts every GET reply short (bit 1, to the
// length in bits 2-7), and the rest is what the camera answers to every GET_CUR of every unit and
// selector while that read runs. The read may fail; it must not crash, read
// past the reply or hand back a record the reply did not hold.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "iokit/kernel_seam.h"
#include "llog/llog.h"
#include "sim/sim_camera.h"
#include "sim/sim_kernel.h"
#include "uvc_camera.h"

namespace {

// One simulated camera and the two controllers opened on it. The controllers come from the listing
// that the simulated bus produced, so they reach this `sim` through the kernel seam and not
// through a pointer; scripting a reply on `sim` is what changes their answers.
struct UvcReplyCamera {
  std::shared_ptr<sim::SimCamera> sim;
  std::unique_ptr<uvc::UVCCameraExtendController> ext;
  std::unique_ptr<uvc::UVCCameraController> std_ctrl;
};

// `bus` must stay declared above `kernel`: members are initialized in declaration order, and the
// kernel is built from the bus.
struct UvcReplyMachine {
  std::shared_ptr<sim::SimBus> bus = std::make_shared<sim::SimBus>();
  std::shared_ptr<sim::SimKernel> kernel = std::make_shared<sim::SimKernel>(bus);
  UvcReplyCamera cams[2];

  // The order matters. The seam goes in and both cameras are attached before GetUVCCameraList
  // runs, since the controllers are built from the entries it returns. Any setup step that fails
  // aborts, so no input runs against a half-built machine.
  UvcReplyMachine() {
    veyra_fuzz::QuietLog();
    iokit::SetKernelSeam(iokit::MakeSimulatedKernelSeam(kernel));
    const char* firmwares[2] = {"v3.3.0.8_build1", "v0.2.19.4_build1"};
    for (int i = 0; i < 2; ++i) {
      sim::CameraIdentity id;
      id.firmware_version = firmwares[i];
      id.serial = "VYFUZZ00" + std::to_string(i);
      // Bus numbers are 1 and 2, and they tell the cameras apart below, because this loop gives
      // neither a product id of its own.
      id.busnum = static_cast<uint8_t>(i + 1);
      cams[i].sim = std::make_shared<sim::SimCamera>(id);
      bus->Attach(cams[i].sim);
    }
    std::vector<UVCCameraInfo> list;
    bool has_virtual = false;
    uvc::GetUVCCameraList(list, has_virtual);
    for (auto& cam : cams) {
      const auto id = cam.sim->identity();
      for (const auto& info : list) {
        // The bus number sits in the top byte of the location id: a location of 0x02000000 shifted
        // right by 24 gives 2, which is the second camera.
        if (info.product_id == id.product_id && (info.location_id >> 24) == id.busnum) {
          cam.ext = std::make_unique<uvc::UVCCameraExtendController>(info);
          cam.std_ctrl = std::make_unique<uvc::UVCCameraController>(info);
        }
      }
      // Both controllers are made in the same branch above, so testing `ext` covers `std_ctrl` as
      // well.
      if (!cam.ext) {
        std::fprintf(stderr, "uvc_reply: the simulated camera is not listed\n");
        std::abort();
      }
      DeviceInfo device;
      // Asked before any reply is scripted, so a failure here points at the setup and not at fuzz
      // input.
      if (!cam.ext->GetDeviceInfo(device)) {
        std::fprintf(stderr, "uvc_reply: the simulated camera does not answer\n");
        std::abort();
      }
    }
  }
};

// Built on the first call and then kept for the whole run, so cameras and controllers are shared
// by all inputs. State that a controller holds on to can therefore reach a later input.
UvcReplyMachine& UvcReplyMachineInstance() {
  // Never destroyed: the fuzzer leaves through exit().
  static UvcReplyMachine* machine = new UvcReplyMachine();
  return *machine;
}

using UvcRead = std::function<void(uvc::UVCCameraExtendController&, uvc::UVCCameraController&)>;

// The position in this table is part of the input format, since the first input byte modulo the
// table size picks the entry. With the 56 entries here, byte 60 gives 4, GetTrackSpeed; one more
// entry would turn the same byte into 3, GetCompositionStyle. Reordering or adding entries thus
// changes what saved inputs exercise. Each entry makes its own output variables and drops both the
// result and the values, so a read is judged only by whether it runs through without a crash or a
// sanitizer report.
const std::vector<UvcRead>& UvcReads() {
  static const std::vector<UvcRead> reads = {
      [](auto& e, auto&) { DeviceInfo v; e.GetDeviceInfo(v); },
      [](auto& e, auto&) { std::string v; e.GetSerialNumber(v); },
      [](auto& e, auto&) { VideoMode m; VideoModeAuxiliaryData a; e.GetVideoMode(m, a); },
      [](auto& e, auto&) { CompositionStyle v; e.GetCompositionStyle(v); },
      [](auto& e, auto&) { TrackSpeed v; e.GetTrackSpeed(v); },
      [](auto& e, auto&) { bool v; e.GetAudioNoiseStatus(v); },
      [](auto& e, auto&) { std::map<Gesture, bool> v; e.GetGestureStatus(v); },
      [](auto& e, auto&) { std::map<Gesture, GestureFunction> v; e.GetGestureBindingMap(v); },
      [](auto& e, auto&) { std::vector<UVCRect> v; e.GetTrackObjLists(v); },
      [](auto& e, auto&) { std::vector<UVCRect> v; e.GetNewTrackObjLists(v); },
      [](auto& e, auto&) { float v; e.GetExposureCompensation(v); },
      [](auto& e, auto&) { CameraControlRelativeInfo p, t; e.GetPanTiltRelative(p, t); },
      [](auto& e, auto&) { short x, y; e.GetCompositionBias(x, y); },
      [](auto& e, auto&) { PTZVerInfo v; e.GetPTZVersionInfo(v); },
      [](auto& e, auto&) { int p, t; e.GetPanTiltAbsoluteValue(p, t); },
      [](auto& e, auto&) { unsigned short v; e.GetISOValue(v); },
      [](auto& e, auto&) { std::map<ExtendFuction, bool> v; e.GetExtendFuncStatus(v); },
      [](auto& e, auto&) { uint32_t w, h; uint16_t f; e.GetCameraPlayRes(w, h, f); },
      [](auto& e, auto&) { bool v; e.GetAutoExposureStatus(v); },
      [](auto& e, auto&) { DrawBoxType t; std::vector<DrawBoxInfo> b; e.GetDrawBoxStatus(t, b); },
      [](auto& e, auto&) { ExpouseCurve v; e.GetExpouseCurve(v); },
      [](auto& e, auto&) { DeviceStatus v; e.GetDeviceStatus(v); },
      [](auto& e, auto&) { ImageTemplateInfo v; e.GetImageTemplateInfo(v); },
      [](auto& e, auto&) { std::string v; e.GetImageTemplateName(2, v); },
      [](auto& e, auto&) { FilterMode v; e.GetFilter(v); },
      [](auto& e, auto&) { int a, b; e.GetFillLightParam(a, b); },
      [](auto& e, auto&) { int v; bool b; e.GetPrivacyMode(v, b); },
      [](auto& e, auto&) { std::string v; e.GetCameraType(v); },
      [](auto& e, auto&) { AudioCaptureMode v; e.GetAudioCaptureMode(v); },
      [](auto& e, auto&) { AudioDirectionMode v; e.GetAudioDirectionMode(v); },
      [](auto& e, auto&) { std::vector<ForbiddenAreaInfo_s> v; e.GetTrackForbiddenArea(v); },
      [](auto& e, auto&) { bool v; e.GetEnableHorizontalCorrection(v); },
      [](auto& e, auto&) { int v; e.GetDefaultTrackMode(v); },
      [](auto& e, auto&) { unsigned short v; e.GetRealZoomValue(v); },
      [](auto& e, auto&) { uint32_t v; e.GetUDiskOpenCount(v); },
      [](auto& e, auto&) { std::vector<std::string> v; e.GetReportData(v); },
      [](auto& e, auto&) { int v; e.GetCurrentPreset(v); },
      [](auto& e, auto&) { PresetInfo v; e.GetPresetStatus(v); },
      [](auto& e, auto&) { int v; e.GetPresetSupportNum(v); },
      [](auto& e, auto&) { LocalPresetInfo v; v.id = 1; e.GetPresetInfoFromCamera(v); },
      [](auto& e, auto&) { int v; e.GetCurrentPresetId(v); },
      [](auto& e, auto&) { TrackAreaInfo v; e.GetTrackAreaInfo(v); },
      [](auto&, auto& s) { std::vector<UVCMediaFormat> v; s.GetMediaFormatList(v); },
      [](auto&, auto& s) { CameraControlRelativeInfo p, t; s.GetPanTiltRelative(p, t); },
      [](auto&, auto& s) { CameraControlInfo p, t; s.GetPanTiltAbsoluteRange(p, t); },
      [](auto&, auto& s) { PowerLineFrequency v; s.GetPowerLineFrequency(v); },
      [](auto&, auto& s) { CameraControlInfo v; s.GetZoomAbsoluteRange(v); },
      [](auto&, auto& s) { long v; s.GetZoomAbsolute(v); },
      [](auto&, auto& s) { CameraControlInfo v; s.GetFocusAbsoluteRange(v); },
      [](auto&, auto& s) { bool v; s.GetAutoFocusStatus(v); },
      [](auto&, auto& s) { CameraControlInfo v; s.GetRollAbsoluteRange(v); },
      [](auto&, auto& s) { std::vector<long> v; s.GetShutterSpeedList(v); },
      [](auto&, auto& s) { long v; s.GetShutterSpeed(v); },
      [](auto&, auto& s) { bool v; s.GetAutoExposureStatus(v); },
      [](auto&, auto& s) { short v; s.GetBrightnessValue(v); },
      [](auto&, auto& s) { unsigned char v; s.GetWhitebalanceTemperatureMode(v); },
  };
  return reads;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Both selecting bytes must be present. An input of exactly 2 bytes is accepted and scripts an
  // empty reply.
  if (size < 2) return 0;
  UvcReplyMachine& machine = UvcReplyMachineInstance();
  const auto& reads = UvcReads();
  const UvcRead& read = reads[data[0] % reads.size()];
  // Only bit 0 picks the camera; the higher bits are used further down for the short reply.
  UvcReplyCamera& cam = machine.cams[data[1] & 1];
  const std::vector<uint8_t> reply(data + 2, data + size);
  const sim::Unit units[] = {sim::Unit::kTerminal, sim::Unit::kProcessing, sim::Unit::kXu1, sim::Unit::kXu2,
                             sim::Unit::kXu3};
  for (sim::Unit unit : units) {
    // Selectors 1 to 32 on five units make 160 scripted replies, all with the same bytes, so the
    // chosen read meets the input whichever of these controls it asks for. Each input writes the
    // same 160 slots again on its camera, replacing what an earlier input left there.
    for (int selector = 1; selector <= 32; ++selector) {
      cam.sim->ScriptReply(unit, static_cast<uint8_t>(selector), reply, -1);
    }
  }
  // For a second byte of 0x13 (binary 00010011), bit 0 picks the second camera, bit 1 turns the
  // fault on and the upper six bits give a reply length of 4. The length ranges from 0 to 63 and
  // is set apart from the size of the scripted reply.
  if (data[1] & 2) {
    sim::Fault fault;
    fault.kind = sim::Fault::kShortReply;
    fault.request = sim::kGetCur;
    fault.count = -1;
    fault.reply_length = data[1] >> 2;
    cam.sim->InjectFault(fault);
  }
  read(*cam.ext, *cam.std_ctrl);
  // The simulator outlives this call, so the fault is removed here; otherwise a short reply asked
  // for by one input would also cut the replies of the next one on this camera.
  cam.sim->ClearFaults();
  cam.sim->ClearTranscript();
  return 0;
}
