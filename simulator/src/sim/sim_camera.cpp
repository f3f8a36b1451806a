#include "sim/sim_camera.h"

#include "sim/sim_video.h"

#include <linux/videodev2.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

namespace sim {

// The gimbal turns 137 degrees either way (tenths of a degree): the
// forbidden-area editor's sweep reaches both ends.
constexpr int32_t kSimPanLimit = 1370;


namespace {

constexpr uint8_t kSimGuidXu1[16] = {0x2D, 0x67, 0xF1, 0xFA, 0x1B, 0xB7, 0x93, 0x47,
                                     0x8C, 0x91, 0x7B, 0x1C, 0x9B, 0x7F, 0x95, 0xF8};
constexpr uint8_t kSimGuidXu2[16] = {0x49, 0xE6, 0x07, 0xE3, 0x18, 0x46, 0xFF, 0xA3,
                                     0x82, 0xFC, 0x2D, 0x8B, 0x5F, 0x21, 0x67, 0x73};
constexpr uint8_t kSimGuidXu3[16] = {0xF2, 0x5D, 0xBD, 0xA8, 0x98, 0x1A, 0x4E, 0x47,
                                     0x8D, 0xD0, 0xD9, 0x26, 0x72, 0xD1, 0x94, 0xFA};

// Gimbal speed of an absolute move, tenths of a degree per second.
constexpr int64_t kSimGimbalSpeed = 900;
// Arc seconds per tenth of a degree: the absolute pan-tilt commands (the
// standard camera-terminal control and the vendor one on extension unit 1,
// selector 26) count arc seconds; the gimbal and the video-mode record count
// tenths of a degree.
constexpr int32_t kSimArcSecPerTenth = 360;
// An angle of the video-mode record that is not given (361.0 degrees).
constexpr int32_t kSimAngleNotGiven = 3610;
// Simulated time a whiteboard search takes.
constexpr int64_t kSimWhiteboardSearchMs = 2000;

void SimPut16(std::vector<uint8_t>& b, size_t off, uint32_t v) {
  if (b.size() < off + 2) b.resize(off + 2);
  b[off] = v & 0xFF;
  b[off + 1] = (v >> 8) & 0xFF;
}
void SimPut32(std::vector<uint8_t>& b, size_t off, uint32_t v) {
  if (b.size() < off + 4) b.resize(off + 4);
  for (int i = 0; i < 4; ++i) b[off + i] = (v >> (8 * i)) & 0xFF;
}
uint32_t SimGet32(const std::vector<uint8_t>& b, size_t off) {
  uint32_t v = 0;
  for (int i = 0; i < 4 && off + i < b.size(); ++i) v |= uint32_t(b[off + i]) << (8 * i);
  return v;
}
uint16_t SimGet16(const std::vector<uint8_t>& b, size_t off) {
  uint16_t v = 0;
  for (int i = 0; i < 2 && off + i < b.size(); ++i) v |= uint16_t(b[off + i] << (8 * i));
  return v;
}
void SimPutText(std::vector<uint8_t>& b, size_t off, size_t width, const std::string& s) {
  if (b.size() < off + width) b.resize(off + width);
  std::fill(b.begin() + off, b.begin() + off + width, 0);
  std::memcpy(b.data() + off, s.data(), std::min(s.size(), width - 1));
}

// Numbers of a version text "vA.B.C.D_buildN" (or "_fac_buildN").
void SimParseVersion(const std::string& text, int v[5]) {
  for (int i = 0; i < 5; ++i) v[i] = 0;
  if (std::sscanf(text.c_str(), "v%d.%d.%d.%d_build%d", &v[0], &v[1], &v[2], &v[3], &v[4]) < 5) {
    for (int i = 0; i < 5; ++i) v[i] = 0;
    std::sscanf(text.c_str(), "v%d.%d.%d.%d_fac_build%d", &v[0], &v[1], &v[2], &v[3], &v[4]);
  }
}
bool SimVersionAbove(const std::string& a, const std::string& b) {
  int va[5], vb[5];
  SimParseVersion(a, va);
  SimParseVersion(b, vb);
  for (int i = 0; i < 5; ++i) {
    if (va[i] != vb[i]) return va[i] > vb[i];
  }
  return false;
}

// The change flag a standard control raises when it is set, or -1: white
// balance 0, brightness 1, contrast 2, saturation 3, sharpness 4, exposure
// mode 7, power-line frequency 8, auto focus 10, focus 11. Zoom, pan, tilt and
// roll travel in the video-mode report itself.
int SimChangeFlagOf(Unit unit, uint8_t selector) {
  if (unit == Unit::kProcessing) {
    switch (selector) {
      case 0x02: return 1;
      case 0x03: return 2;
      case 0x05: return 8;
      case 0x07: return 3;
      case 0x08: return 4;
      case 0x0A:
      case 0x0B: return 0;
      default: return -1;
    }
  }
  if (unit == Unit::kTerminal) {
    switch (selector) {
      case 0x02: return 7;
      case 0x06: return 11;
      case 0x08: return 10;
      default: return -1;
    }
  }
  return -1;
}

std::vector<uint8_t> SimBytes(std::initializer_list<int> v) {
  std::vector<uint8_t> out;
  for (int x : v) out.push_back(static_cast<uint8_t>(x));
  return out;
}
std::vector<uint8_t> SimLe(int64_t v, size_t width) {
  std::vector<uint8_t> out(width);
  for (size_t i = 0; i < width; ++i) out[i] = static_cast<uint8_t>((uint64_t(v) >> (8 * i)) & 0xFF);
  return out;
}

}  // namespace

struct SimCamera::Control {
  Unit unit = Unit::kXu1;
  uint8_t selector = 0;
  uint16_t length = 0;
  std::optional<uint16_t> length_override;  // a length of 0 included
  bool hidden = false;
  std::vector<uint8_t> cur, min, max, res, def;
  uint16_t Length() const { return length_override.value_or(length); }
};

struct SimCamera::State {
  CameraIdentity id;
  UsbState usb = UsbState::kUvc;
  uint64_t generation = 0;
  std::map<std::pair<int, int>, Control> controls;
  struct ArmedFault {
    Fault fault;
    int skip_left = 0;
    int count_left = 0;
  };
  std::vector<ArmedFault> faults;
  std::vector<TranscriptEntry> transcript;
  int64_t now_ms = 0;

  // Gimbal, tenths of a degree.
  double pan = 0, tilt = 0;
  int32_t target_pan = 0, target_tilt = 0;
  bool absolute_move = false;
  int rel_pan = 0, rel_tilt = 0;  // signed speed, degrees per second
  int32_t roll = 0;

  // A relative move: direction and speed bytes for pan, then for tilt. The
  // direction byte is 0xFF for the positive way, 1 for the negative way and
  // 0 for a stop.
  void StartRelativeMove(const std::vector<uint8_t>& in) {
    auto speed = [&in](size_t at) {
      if (in.size() < at + 2) return 0;
      return in[at] == 0xFF ? int(in[at + 1]) : in[at] == 1 ? -int(in[at + 1]) : 0;
    };
    rel_pan = speed(0);
    rel_tilt = speed(2);
    absolute_move = false;
  }

  uint8_t video_mode = 0;
  uint8_t mode_state = 0;
  int64_t mode_since_ms = 0;
  std::vector<uint8_t> mode_data = std::vector<uint8_t>(36, 0);
  // The pitch the host last gave with the desk-view mode, tenths of a degree.
  int16_t host_pitch = -450;
  uint16_t status_word = 0;
  uint32_t value_mask = 0;
  uint8_t audio_bits = 0x01;

  bool ptz_version_armed = false;
  int prepared_status = -1;
  int prepared_table = -1;
  uint32_t stream_width = 1920;
  uint32_t stream_height = 1080;
  uint16_t stream_fps = 30;
  std::map<int, std::vector<uint8_t>> preset_status;  // 66-byte records
  std::map<int, std::vector<uint8_t>> preset_table;   // 127-byte records
  std::map<int, std::vector<uint8_t>> preset_local;   // 62-byte records
  std::map<int, std::string> template_names;
  int template_name_prepared = -1;
  std::vector<uint16_t> curve = std::vector<uint16_t>(256, 0);
  uint8_t curve_flag_a = 0, curve_flag_b = 0;
  int curve_read_index = 0;
  std::string report = "boot=ok;temp=41;fan=off";
  std::map<std::pair<int, int>, std::pair<std::vector<uint8_t>, int>> scripted;
  std::map<std::pair<int, int>, SimCamera::ReplyFunction> reply_functions;
  size_t report_pos = 0;
  bool report_armed = false;
  uint64_t changes = 0;
};

SimCamera::SimCamera(CameraIdentity identity) : state_(new State) {
  state_->id = std::move(identity);
  for (int i = 0; i < 256; ++i) state_->curve[i] = static_cast<uint16_t>(i * 4);
  BuildControlsLocked();
}

SimCamera::~SimCamera() { ReleaseHangs(); }

void SimCamera::BuildControlsLocked() {
  State& s = *state_;
  s.controls.clear();
  auto add = [&](Unit unit, uint8_t sel, uint16_t len, std::vector<uint8_t> cur) {
    Control c;
    c.unit = unit;
    c.selector = sel;
    c.length = len;
    cur.resize(len, 0);
    c.cur = cur;
    s.controls[{int(unit), sel}] = c;
    return &s.controls[{int(unit), sel}];
  };
  auto ranged = [&](Unit unit, uint8_t sel, uint16_t len, int64_t mn, int64_t mx, int64_t res,
                    int64_t def) {
    Control* c = add(unit, sel, len, SimLe(def, len));
    c->min = SimLe(mn, len);
    c->max = SimLe(mx, len);
    c->res = SimLe(res, len);
    c->def = SimLe(def, len);
  };
  const uint16_t pid = s.id.product_id;
  const std::string& fw = s.id.firmware_version;

  // The third generation (0x4C05, 0x4C06) and firmware after v3.0.3.8_build1
  // mark their state reports valid once the camera is up; older firmware
  // leaves the bit clear.
  const bool reports_state = pid == 0x4C05 || pid == 0x4C06 || SimVersionAbove(fw, "v3.0.3.8_build1");
  s.status_word = static_cast<uint16_t>(reports_state ? (s.status_word | 0x0800) : (s.status_word & ~0x0800));

  // Processing unit.
  ranged(Unit::kProcessing, 0x02, 2, -64, 64, 1, 0);         // brightness
  ranged(Unit::kProcessing, 0x03, 2, 0, 100, 1, 50);         // contrast
  ranged(Unit::kProcessing, 0x05, 1, 0, 3, 1, 1);            // power-line frequency
  ranged(Unit::kProcessing, 0x07, 2, 0, 100, 1, 64);         // saturation
  ranged(Unit::kProcessing, 0x08, 2, 0, 7, 1, 3);            // sharpness
  ranged(Unit::kProcessing, 0x0A, 2, 2800, 6500, 10, 4600);  // white balance temperature
  ranged(Unit::kProcessing, 0x0B, 1, 0, 1, 1, 1);            // white balance auto
  // Camera terminal.
  ranged(Unit::kTerminal, 0x02, 1, 0, 0, 0x03, 2);     // AE mode, GET_RES = supported modes
  ranged(Unit::kTerminal, 0x06, 2, 0, 1023, 1, 0);     // focus absolute
  ranged(Unit::kTerminal, 0x08, 1, 0, 1, 1, 1);        // focus auto
  ranged(Unit::kTerminal, 0x0B, 2, 100, 400, 1, 100);  // zoom absolute
  {
    Control* c = add(Unit::kTerminal, 0x0D, 8, {});
    auto pair = [](int32_t a, int32_t b) {
      std::vector<uint8_t> v(8);
      SimPut32(v, 0, uint32_t(a));
      SimPut32(v, 4, uint32_t(b));
      return v;
    };
    c->min = pair(-130 * 3600, -90 * 3600);
    c->max = pair(130 * 3600, 90 * 3600);
    c->res = pair(3600, 3600);
    c->def = pair(0, 0);
  }
  {
    Control* c = add(Unit::kTerminal, 0x0E, 4, {});
    c->min = SimBytes({0, 1, 0, 1});
    c->max = SimBytes({0, 10, 0, 10});
    c->res = SimBytes({0, 1, 0, 1});
    c->def = SimBytes({0, 1, 0, 1});
  }
  ranged(Unit::kTerminal, 0x0F, 2, -180, 180, 1, 0);  // roll absolute

  // Extension unit 1.
  add(Unit::kXu1, 2, 61, {});
  add(Unit::kXu1, 3, 234, {});
  add(Unit::kXu1, 4, 255, {});
  add(Unit::kXu1, 5, 4, SimBytes({0x05, 0xA0, 0x00, 0x00}));
  add(Unit::kXu1, 6, 8, SimBytes({1, 2, 3, 4, 5, 0, 0, 0x77}));
  add(Unit::kXu1, 7, 1, {1});
  add(Unit::kXu1, 8, 202, {});
  const bool new_ev = SimVersionAbove(fw, "v0.2.19.4_build1") || pid > 0x4C04;
  add(Unit::kXu1, 9, new_ev ? 2 : 1, {});
  add(Unit::kXu1, 10, 1, {});
  add(Unit::kXu1, 11, 8, SimBytes({0x10, 0x20, 0x00, 0x01, 0x00}));
  add(Unit::kXu1, 12, 32, {});
  add(Unit::kXu1, 14, 1, {});
  add(Unit::kXu1, 16, 256, {});
  add(Unit::kXu1, 17, 1, {});
  add(Unit::kXu1, 18, 1, {2});
  add(Unit::kXu1, 19, 1, {1});
  add(Unit::kXu1, 20, 161, {});
  add(Unit::kXu1, 21, (pid >= 0x4C03 && pid <= 0x4C06) ? 16 : 8, {});
  add(Unit::kXu1, 22, 4, {});
  add(Unit::kXu1, 24, 4, {});
  add(Unit::kXu1, 25, 8, SimBytes({0x90, 0x01}));
  add(Unit::kXu1, 26, 8, {});
  add(Unit::kXu1, 27, 4, SimBytes({0x01, 0x00, 0x5A, 0x00}));
  add(Unit::kXu1, 28, 10, {});
  add(Unit::kXu1, 29, 2, SimBytes({0xE8, 0x03}));
  add(Unit::kXu1, 30, 1, {2});
  // Extension unit 2.
  add(Unit::kXu2, 1, 8, {});
  add(Unit::kXu2, 2, 64, {});
  add(Unit::kXu2, 3, 9, {});
  add(Unit::kXu2, 4, 11, SimBytes({0x01, 1, 0x03, 0, 0, 0, 0, 0, 0, 0, 0}));
  add(Unit::kXu2, 5, 129, {});
  add(Unit::kXu2, 7, 8, {});
  add(Unit::kXu2, 8, 8, SimBytes({50, 0, 0, 0, 0xF6, 0xFF, 0xFF, 0xFF}));
  add(Unit::kXu2, 9, 1, {0x02});
  add(Unit::kXu2, 12, 1, {});
  add(Unit::kXu2, 15, 2, SimBytes({0, 3}));
  add(Unit::kXu2, 19, 8, {});
  add(Unit::kXu2, 20, 1, {1});
  add(Unit::kXu2, 21, 90, {});
  add(Unit::kXu2, 22, 1, {});
  add(Unit::kXu2, 23, 1, {});
  {
    std::vector<uint8_t> v(49, 0);
    v[0] = 1;
    SimPut16(v, 1, 5000);
    SimPut16(v, 3, 2500);
    SimPut16(v, 5, 1000);
    SimPut16(v, 7, 10000);
    add(Unit::kXu2, 24, 49, v);
  }
  add(Unit::kXu2, 26, 1, {});
  add(Unit::kXu2, 27, 1, {});
  add(Unit::kXu2, 28, 1, {1});
  add(Unit::kXu2, 29, 4, SimBytes({7, 0, 0, 0}));
  add(Unit::kXu2, 30, 2, {});
  add(Unit::kXu2, 31, 1, {});
  // Extension unit 3.
  const bool new_presets = (SimVersionAbove(fw, "v0.1.2.8_build4") && pid > 0x4C04) ||
                           (SimVersionAbove(fw, "v3.2.3.8_build9") && pid >= 0x4C03);
  add(Unit::kXu3, 3, 1, {8});
  add(Unit::kXu3, 4, 1, {});
  add(Unit::kXu3, 5, 1, {});
  add(Unit::kXu3, new_presets ? 29 : 6, 66, {});
  add(Unit::kXu3, new_presets ? 30 : 7, 62, {});
  add(Unit::kXu3, 27, 1, {255});
  add(Unit::kXu3, 28, 127, {});
  add(Unit::kXu3, 31, 19, {});
}

CameraIdentity SimCamera::identity() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return state_->id;
}

UsbState SimCamera::state() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return state_->usb;
}

uint64_t SimCamera::Generation() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return state_->generation;
}

uint8_t SimCamera::UnitId(Unit unit) const {
  std::lock_guard<std::mutex> lock(mutex_);
  const CameraIdentity& id = state_->id;
  switch (unit) {
    case Unit::kTerminal:
      return id.terminal_id;
    case Unit::kProcessing:
      return id.processing_id;
    case Unit::kXu1:
      return id.xu1_id;
    case Unit::kXu2:
      return id.xu2_id;
    case Unit::kXu3:
      return id.xu3_id;
  }
  return 0;
}

bool SimCamera::UnitOf(uint8_t unit_id, Unit* unit) const {
  const CameraIdentity& id = state_->id;
  if (unit_id == 0) return false;
  if (unit_id == id.terminal_id)
    *unit = Unit::kTerminal;
  else if (unit_id == id.processing_id)
    *unit = Unit::kProcessing;
  else if (unit_id == id.xu1_id)
    *unit = Unit::kXu1;
  else if (unit_id == id.xu2_id)
    *unit = Unit::kXu2;
  else if (unit_id == id.xu3_id)
    *unit = Unit::kXu3;
  else
    return false;
  return true;
}

uint32_t SimCamera::ControlBitmap(Unit unit) const {
  std::lock_guard<std::mutex> lock(mutex_);
  uint32_t bits = 0;
  for (const auto& kv : state_->controls) {
    const Control& c = kv.second;
    if (c.unit == unit && !c.hidden && c.selector >= 1 && c.selector <= 32) {
      bits |= 1u << (c.selector - 1);
    }
  }
  return bits;
}

std::vector<uint8_t> SimCamera::Descriptors() const {
  CameraIdentity id = identity();
  const uint32_t ct_bits = ControlBitmap(Unit::kTerminal);
  const uint32_t pu_bits = ControlBitmap(Unit::kProcessing);
  const uint32_t xu_bits[3] = {ControlBitmap(Unit::kXu1), ControlBitmap(Unit::kXu2),
                               ControlBitmap(Unit::kXu3)};
  std::vector<uint8_t> vc;  // class-specific video-control descriptors
  std::vector<uint8_t> header = {13, 0x24, 0x01, 0x10, 0x01, 0, 0, 0x80, 0x8D, 0x5B, 0x00, 1, 1};
  if (id.terminal_id) {
    std::vector<uint8_t> d = {18, 0x24, 0x02, id.terminal_id, 0x01, 0x02, 0, 0, 0, 0, 0, 0,
                              0,  0,    3};
    for (int i = 0; i < 3; ++i) d.push_back((ct_bits >> (8 * i)) & 0xFF);
    vc.insert(vc.end(), d.begin(), d.end());
  }
  if (id.processing_id) {
    std::vector<uint8_t> d = {11, 0x24, 0x05, id.processing_id, id.terminal_id, 0, 0, 2};
    d.push_back(pu_bits & 0xFF);
    d.push_back((pu_bits >> 8) & 0xFF);
    d.push_back(0);
    vc.insert(vc.end(), d.begin(), d.end());
  }
  const uint8_t xu_ids[3] = {id.xu1_id, id.xu2_id, id.xu3_id};
  const uint8_t* guids[3] = {kSimGuidXu1, kSimGuidXu2, kSimGuidXu3};
  uint8_t source = id.processing_id ? id.processing_id : id.terminal_id;
  for (int x = 0; x < 3; ++x) {
    if (!xu_ids[x]) continue;
    std::vector<uint8_t> d = {29, 0x24, 0x06, xu_ids[x]};
    d.insert(d.end(), guids[x], guids[x] + 16);
    d.push_back(32);      // bNumControls
    d.push_back(1);       // bNrInPins
    d.push_back(source);  // baSourceID
    d.push_back(4);       // bControlSize
    for (int i = 0; i < 4; ++i) d.push_back((xu_bits[x] >> (8 * i)) & 0xFF);
    d.push_back(0);  // iExtension
    vc.insert(vc.end(), d.begin(), d.end());
    source = xu_ids[x];
  }
  std::vector<uint8_t> ot = {9, 0x24, 0x03, 20, 0x01, 0x01, 0, source, 0};
  vc.insert(vc.end(), ot.begin(), ot.end());
  const uint16_t vc_total = static_cast<uint16_t>(header.size() + vc.size());
  header[5] = vc_total & 0xFF;
  header[6] = vc_total >> 8;

  std::vector<uint8_t> cfg;
  std::vector<uint8_t> iad = {8, 0x0B, 0, 2, 0x0E, 0x03, 0, 0};
  std::vector<uint8_t> vc_intf = {9, 0x04, 0, 0, 1, 0x0E, 0x01, 0, 0};
  std::vector<uint8_t> ep = {7, 0x05, 0x83, 0x03, 0x10, 0x00, 0x06};
  std::vector<uint8_t> cs_ep = {5, 0x25, 0x03, 0x10, 0x00};
  std::vector<uint8_t> vs_intf = {9, 0x04, 1, 0, 0, 0x0E, 0x02, 0, 0};
  std::vector<uint8_t> vs_header = {14, 0x24, 0x01, 0, 14, 0, 0x81, 0, 20, 0, 0, 0, 1, 0};
  cfg.insert(cfg.end(), iad.begin(), iad.end());
  cfg.insert(cfg.end(), vc_intf.begin(), vc_intf.end());
  cfg.insert(cfg.end(), header.begin(), header.end());
  cfg.insert(cfg.end(), vc.begin(), vc.end());
  cfg.insert(cfg.end(), ep.begin(), ep.end());
  cfg.insert(cfg.end(), cs_ep.begin(), cs_ep.end());
  cfg.insert(cfg.end(), vs_intf.begin(), vs_intf.end());
  cfg.insert(cfg.end(), vs_header.begin(), vs_header.end());
  const uint16_t total = static_cast<uint16_t>(9 + cfg.size());
  std::vector<uint8_t> config = {9,    0x02, uint8_t(total & 0xFF), uint8_t(total >> 8), 2, 1, 0,
                                 0x80, 0xFA};
  config.insert(config.end(), cfg.begin(), cfg.end());

  std::vector<uint8_t> device = {18,
                                 0x01,
                                 0x00,
                                 0x02,
                                 0xEF,
                                 0x02,
                                 0x01,
                                 64,
                                 uint8_t(id.vendor_id & 0xFF),
                                 uint8_t(id.vendor_id >> 8),
                                 uint8_t(id.product_id & 0xFF),
                                 uint8_t(id.product_id >> 8),
                                 0x00,
                                 0x01,
                                 1,
                                 2,
                                 3,
                                 1};
  device.insert(device.end(), config.begin(), config.end());
  std::function<void(std::vector<uint8_t>&)> patch;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    patch = descriptor_patch_;
  }
  if (patch) patch(device);
  return device;
}

void SimCamera::SetDescriptorPatch(std::function<void(std::vector<uint8_t>&)> patch) {
  std::lock_guard<std::mutex> lock(mutex_);
  descriptor_patch_ = std::move(patch);
}

void SimCamera::SetFrameSizes(std::vector<SimFrameSize> sizes) {
  std::lock_guard<std::mutex> lock(mutex_);
  frame_sizes_ = std::move(sizes);
}

void SimCamera::SetStreamFormat(uint32_t width, uint32_t height, uint16_t fps) {
  std::lock_guard<std::mutex> lock(mutex_);
  state_->stream_width = width;
  state_->stream_height = height;
  state_->stream_fps = fps;
}

std::vector<SimFrameSize> SimCamera::FrameSizes() const {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!frame_sizes_.empty()) return frame_sizes_;
  }
  std::vector<SimFrameSize> out;
  out.push_back({v4l2_fourcc('M', 'J', 'P', 'G'), 1920, 1080, {{1, 30}, {1, 15}}});
  out.push_back({v4l2_fourcc('M', 'J', 'P', 'G'), 1280, 720, {{1, 30}}});
  out.push_back({v4l2_fourcc('Y', 'U', 'Y', 'V'), 640, 480, {{1, 30}, {2, 15}}});
  return out;
}

SimCamera::Control* SimCamera::FindControlLocked(Unit unit, uint8_t selector) {
  auto it = state_->controls.find({int(unit), selector});
  return it == state_->controls.end() ? nullptr : &it->second;
}
const SimCamera::Control* SimCamera::FindControlLocked(Unit unit, uint8_t selector) const {
  auto it = state_->controls.find({int(unit), selector});
  return it == state_->controls.end() ? nullptr : &it->second;
}

void SimCamera::InjectFault(const Fault& fault) {
  std::lock_guard<std::mutex> lock(mutex_);
  State::ArmedFault armed;
  armed.fault = fault;
  armed.skip_left = fault.skip;
  armed.count_left = fault.count;
  state_->faults.push_back(armed);
}

void SimCamera::ClearFaults() {
  std::lock_guard<std::mutex> lock(mutex_);
  state_->faults.clear();
}

void SimCamera::ReleaseHangs() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ++hang_epoch_;
  }
  hang_cv_.notify_all();
}

void SimCamera::SetControlLength(Unit unit, uint8_t selector, uint16_t length) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (Control* c = FindControlLocked(unit, selector)) c->length_override = length;
}

void SimCamera::HideSelector(Unit unit, uint8_t selector) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (Control* c = FindControlLocked(unit, selector)) c->hidden = true;
}

std::vector<uint8_t> SimCamera::ControlBytes(Unit unit, uint8_t selector) const {
  std::lock_guard<std::mutex> lock(mutex_);
  const Control* c = FindControlLocked(unit, selector);
  return c ? c->cur : std::vector<uint8_t>();
}

void SimCamera::SetControlBytes(Unit unit, uint8_t selector, const std::vector<uint8_t>& bytes) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (Control* c = FindControlLocked(unit, selector)) c->cur = bytes;
  ++state_->changes;
}

void SimCamera::CameraSideChange(Unit unit, uint8_t selector, const std::vector<uint8_t>& bytes, int change_bit) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!bytes.empty()) {
    if (Control* c = FindControlLocked(unit, selector)) {
      c->cur = bytes;
      c->cur.resize(c->Length(), 0);
    }
  }
  if (change_bit >= 0 && change_bit <= 30) state_->value_mask |= 1u << change_bit;
  ++state_->changes;
}

void SimCamera::SetStateReportValid(bool valid) {
  std::lock_guard<std::mutex> lock(mutex_);
  state_->status_word = static_cast<uint16_t>(valid ? (state_->status_word | 0x0800) : (state_->status_word & ~0x0800));
}

void SimCamera::SetUacStreaming(bool streaming) {
  std::lock_guard<std::mutex> lock(mutex_);
  state_->audio_bits = static_cast<uint8_t>(streaming ? (state_->audio_bits | 0x02) : (state_->audio_bits & ~0x02));
}

void SimCamera::ScriptReply(Unit unit, uint8_t selector, std::vector<uint8_t> bytes, int count) {
  std::lock_guard<std::mutex> lock(mutex_);
  state_->scripted[{int(unit), selector}] = {std::move(bytes), count};
}

void SimCamera::SetReplyFunction(Unit unit, uint8_t selector, ReplyFunction answer) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (answer) {
    state_->reply_functions[{int(unit), selector}] = std::move(answer);
  } else {
    state_->reply_functions.erase({int(unit), selector});
  }
}

int SimCamera::HangingRequests() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return hanging_;
}

std::vector<TranscriptEntry> SimCamera::Transcript() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return state_->transcript;
}

void SimCamera::ClearTranscript() {
  std::lock_guard<std::mutex> lock(mutex_);
  state_->transcript.clear();
}

void SimCamera::AdvanceTime(int64_t milliseconds) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Small steps keep the relative moves and their limits simple.
  while (milliseconds > 0) {
    const int64_t step = std::min<int64_t>(milliseconds, 10);
    state_->now_ms += step;
    StepGimbalLocked(step);
    milliseconds -= step;
  }
  State& s = *state_;
  if (s.video_mode == 4 && s.mode_state == 1 &&
      s.now_ms - s.mode_since_ms >= kSimWhiteboardSearchMs) {
    s.mode_state = 2;
    for (size_t i = 0; i < s.mode_data.size(); ++i) s.mode_data[i] = static_cast<uint8_t>(0x40 + i);
  }
}

int64_t SimCamera::NowMs() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return state_->now_ms;
}

void SimCamera::GimbalPosition(int32_t& pan, int32_t& tilt) const {
  std::lock_guard<std::mutex> lock(mutex_);
  pan = static_cast<int32_t>(state_->pan);
  tilt = static_cast<int32_t>(state_->tilt);
}

void SimCamera::StepGimbalLocked(int64_t ms) {
  State& s = *state_;
  auto approach = [&](double& pos, int32_t target) {
    const double max_step = double(kSimGimbalSpeed) * double(ms) / 1000.0;
    const double diff = double(target) - pos;
    if (std::abs(diff) <= max_step)
      pos = target;
    else
      pos += diff > 0 ? max_step : -max_step;
  };
  if (s.absolute_move) {
    approach(s.pan, s.target_pan);
    approach(s.tilt, s.target_tilt);
    if (int32_t(s.pan) == s.target_pan && int32_t(s.tilt) == s.target_tilt) s.absolute_move = false;
  }
  // Relative speed n moves 10*n tenths of a degree per second.
  s.pan += double(s.rel_pan) * 10.0 * double(ms) / 1000.0;
  s.tilt += double(s.rel_tilt) * 10.0 * double(ms) / 1000.0;
  s.pan = std::max(double(-kSimPanLimit), std::min(double(kSimPanLimit), s.pan));
  s.tilt = std::max(-900.0, std::min(900.0, s.tilt));
}

void SimCamera::ApplyVideoModePtzLocked(const std::vector<uint8_t>& in) {
  State& s = *state_;
  const uint16_t pid = s.id.product_id;
  const bool host_unit = pid == 0x4C03 || pid == 0x4C05;
  // Yaw at 38 (not on the host units, whose slot there is the host
  // position), pitch at 42, roll at 46, each in tenths of a degree with 3610
  // for "not given"; zoom at 50 in hundredths, 0 for "not given".
  const int32_t yaw = int32_t(SimGet32(in, 38));
  const int32_t pitch = int32_t(SimGet32(in, 42));
  const int32_t roll = int32_t(SimGet32(in, 46));
  const int16_t zoom = int16_t(SimGet16(in, 50));
  if (in.size() < 54) return;  // a shorter record carries no position
  const uint8_t mode = in[0];
  // Entering the whiteboard mode without board bytes leaves the camera to
  // find the board itself: such a command carries no position.
  if (mode == 4 && std::all_of(in.begin() + 2, in.begin() + 38, [](uint8_t b) { return b == 0; })) return;
  // The first generation takes no yaw with the smart-whiteboard corners.
  const bool yaw_slot = !host_unit && !(pid == 0x4C01 && (mode == 8 || mode == 10));
  const bool pan_given = yaw_slot && yaw != kSimAngleNotGiven;
  const bool tilt_given = pitch != kSimAngleNotGiven;
  if (pan_given || tilt_given) {
    // An axis the command leaves out holds its course: the target of a move
    // under way, or where it stands.
    if (!s.absolute_move) {
      s.target_pan = int32_t(s.pan);
      s.target_tilt = int32_t(s.tilt);
    }
    if (pan_given) s.target_pan = std::max(-kSimPanLimit, std::min(kSimPanLimit, yaw));
    if (tilt_given) s.target_tilt = std::max(-900, std::min(900, pitch));
    s.absolute_move = true;
    s.rel_pan = s.rel_tilt = 0;
  }
  if (roll != kSimAngleNotGiven) {
    s.roll = std::max(-180, std::min(180, roll));
    if (Control* c = FindControlLocked(Unit::kTerminal, 0x0F)) SimPut16(c->cur, 0, uint16_t(int16_t(s.roll)));
  }
  if (zoom > 0) {
    if (Control* c = FindControlLocked(Unit::kTerminal, 0x0B)) {
      SimPut16(c->cur, 0, uint16_t(std::max<int16_t>(100, std::min<int16_t>(400, zoom))));
    }
  }
}

Pose SimCamera::PoseLocked() const {
  Pose pose;
  pose.pan_deg = state_->pan / 10.0;
  pose.tilt_deg = state_->tilt / 10.0;
  if (const Control* zoom = FindControlLocked(Unit::kTerminal, 0x0B)) {
    if (zoom->cur.size() >= 2) pose.zoom = std::max(1.0, SimGet16(zoom->cur, 0) / 100.0);
  }
  return pose;
}

std::vector<uint8_t> SimCamera::VideoModeRecordLocked() {
  State& s = *state_;
  std::vector<uint8_t> r(61, 0);
  r[0] = s.video_mode;
  r[1] = s.mode_state;
  if (s.video_mode == 4) std::copy(s.mode_data.begin(), s.mode_data.end(), r.begin() + 2);
  const uint16_t pid = s.id.product_id;
  // Bytes 38..41 hold the yaw (pan) of the gimbal, or the host position on
  // the host units; bytes 42..45 the pitch (tilt).
  if (pid == 0x4C03 || pid == 0x4C05) {
    SimPut16(r, 38, 0x1234);
    SimPut16(r, 40, 0x5678);
  } else {
    SimPut32(r, 38, uint32_t(int32_t(s.pan)));
  }
  SimPut32(r, 42, uint32_t(int32_t(s.tilt)));
  SimPut32(r, 46, uint32_t(s.roll));
  const Control* zoom = FindControlLocked(Unit::kTerminal, 0x0B);
  SimPut16(r, 50, zoom ? SimGet16(zoom->cur, 0) : 100);
  SimPut16(r, 52, uint16_t(s.host_pitch));
  SimPut16(r, 54, s.status_word);
  SimPut32(r, 56, s.value_mask);
  r[60] = s.audio_bits;
  // The change mask reports each change once.
  s.value_mask = 0;
  return r;
}

void SimCamera::AddStateListener(StateListener listener) {
  std::lock_guard<std::mutex> lock(mutex_);
  listeners_.push_back(std::move(listener));
}

void SimCamera::NotifyState(UsbState state) {
  std::vector<StateListener> listeners;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    listeners = listeners_;
  }
  hang_cv_.notify_all();
  for (auto& l : listeners) l(*this, state);
}

void SimCamera::EnterSimpleClass() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    state_->usb = UsbState::kSimpleClass;
    ++state_->generation;
  }
  NotifyState(UsbState::kSimpleClass);
}

void SimCamera::ReturnToUvc(const std::string& new_firmware_version) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!new_firmware_version.empty()) {
      state_->id.firmware_version = new_firmware_version;
      // A new firmware may answer different record lengths and selectors;
      // the settings it still understands stay as the user left them.
      auto kept = std::move(state_->controls);
      BuildControlsLocked();
      for (auto& entry : state_->controls) {
        auto old = kept.find(entry.first);
        if (old != kept.end() && old->second.cur.size() == entry.second.cur.size()) entry.second.cur = old->second.cur;
      }
    }
    state_->usb = UsbState::kUvc;
    ++state_->generation;
    ++state_->changes;
  }
  NotifyState(UsbState::kUvc);
}

void SimCamera::SetSceneVideo(std::shared_ptr<const SceneVideo> video) {
  std::lock_guard<std::mutex> lock(mutex_);
  scene_video_ = std::move(video);
}

std::shared_ptr<const SceneVideo> SimCamera::SceneVideoSource() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return scene_video_;
}

void SimCamera::Unplug() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    state_->usb = UsbState::kDetached;
    ++state_->generation;
  }
  NotifyState(UsbState::kDetached);
}

void SimCamera::Replug() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    state_->usb = UsbState::kUvc;
    ++state_->generation;
    ++state_->changes;
  }
  NotifyState(UsbState::kUvc);
}

int SimCamera::ControlRequest(uint8_t request, uint8_t unit_id, uint8_t selector, uint8_t* data,
                              uint16_t length, uint16_t* done) {
  if (done) *done = 0;
  bool enter_simple = false;
  bool unplug = false;
  int result = 0;
  // The people of a video are searched for outside the camera's lock (a
  // search takes a while); the answer below then finds them at hand.
  if (request == kGetCur && (selector == 8 || selector == 20 || selector == 24)) {
    if (const auto video = SceneVideoSource()) {
      int width = 0, height = 0;
      video->FacesShown(&width, &height);
    }
  }
  {
    std::unique_lock<std::mutex> lock(mutex_);
    State& s = *state_;
    Unit unit = Unit::kXu1;
    const bool known_unit = UnitOf(unit_id, &unit);
    TranscriptEntry entry;
    entry.unit = unit;
    entry.unit_id = unit_id;
    entry.selector = selector;
    entry.request = request;
    if (request == kSetCur && data) entry.data.assign(data, data + length);

    if (s.usb != UsbState::kUvc) {
      entry.result = -ENODEV;
      s.transcript.push_back(entry);
      return -ENODEV;
    }
    // Armed faults.
    int short_reply = -1;
    for (auto it = s.faults.begin(); it != s.faults.end(); ++it) {
      const Fault& f = it->fault;
      if ((f.unit >= 0 && (!known_unit || int(unit) != f.unit)) ||
          (f.selector >= 0 && f.selector != selector) || (f.request >= 0 && f.request != request)) {
        continue;
      }
      if (it->skip_left > 0) {
        --it->skip_left;
        continue;
      }
      if (it->count_left == 0) continue;
      if (it->count_left > 0) --it->count_left;
      switch (f.kind) {
        case Fault::kFail:
          result = -std::abs(f.error);
          break;
        case Fault::kStall:
          result = -EPIPE;
          break;
        case Fault::kShortReply:
          short_reply = f.reply_length;
          break;
        case Fault::kUnplug:
          unplug = true;
          result = -ENODEV;
          break;
        case Fault::kHang: {
          const uint64_t epoch = hang_epoch_;
          ++hanging_;
          hang_cv_.wait(lock, [&] { return hang_epoch_ != epoch || s.usb != UsbState::kUvc; });
          --hanging_;
          result = -ETIMEDOUT;
          break;
        }
      }
      break;
    }
    if (unplug) {
      s.usb = UsbState::kDetached;
      ++s.generation;
    }
    if (result == 0) {
      if (!known_unit) {
        result = -EPIPE;
      } else {
        result = HandleLocked(request, unit, selector, data, length, done, &enter_simple);
        if (result == 0 && short_reply >= 0 && request != kSetCur && done) {
          *done = static_cast<uint16_t>(std::min<int>(*done, short_reply));
        }
      }
    }
    entry.result = result;
    if (request == kSetCur && result == 0) ++s.changes;
    if (request != kSetCur && result == 0 && data && done) entry.data.assign(data, data + *done);
    s.transcript.push_back(entry);
  }
  if (unplug) NotifyState(UsbState::kDetached);
  if (enter_simple) EnterSimpleClass();
  return result;
}

int SimCamera::HandleLocked(uint8_t request, Unit unit, uint8_t selector, uint8_t* data,
                            uint16_t length, uint16_t* done, bool* enter_simple_class) {
  State& s = *state_;
  Control* c = FindControlLocked(unit, selector);
  if (!c || c->hidden) return -EPIPE;
  const bool xu = unit == Unit::kXu1 || unit == Unit::kXu2 || unit == Unit::kXu3;
  auto reply = [&](const std::vector<uint8_t>& bytes) {
    const size_t n = std::min<size_t>(length, bytes.size());
    if (data) {
      std::memset(data, 0, length);
      std::memcpy(data, bytes.data(), n);
    }
    if (done) *done = static_cast<uint16_t>(n);
    return 0;
  };
  switch (request) {
    case kGetLen:
      if (length < 2) return -EPIPE;
      return reply(SimLe(c->Length(), 2));
    case kGetInfo:
      return reply({0x03});
    case kGetMin:
    case kGetMax:
    case kGetRes:
    case kGetDef: {
      if (xu) return reply(std::vector<uint8_t>(c->Length(), 0));
      const std::vector<uint8_t>& v = request == kGetMin   ? c->min
                                      : request == kGetMax ? c->max
                                      : request == kGetRes ? c->res
                                                           : c->def;
      return reply(v);
    }
    case kGetCur:
    case kSetCur:
      break;
    default:
      return -EPIPE;
  }
  if (request == kGetCur) {
    auto fn = s.reply_functions.find({int(unit), selector});
    if (fn != s.reply_functions.end()) {
      std::vector<uint8_t> bytes = fn->second();
      if (!bytes.empty()) {
        bytes.resize(c->Length(), 0);
        return reply(bytes);
      }
    }
    auto it = s.scripted.find({int(unit), selector});
    if (it != s.scripted.end() && it->second.second != 0) {
      std::vector<uint8_t> bytes = it->second.first;
      if (it->second.second > 0 && --it->second.second == 0) s.scripted.erase(it);
      bytes.resize(c->Length(), 0);
      return reply(bytes);
    }
  }
  // A real device refuses a transfer whose length differs from the control's.
  if (length != c->Length() && !(request == kGetCur && length > c->Length())) {
    if (request == kSetCur) return -EPIPE;
  }
  const bool set = request == kSetCur;
  std::vector<uint8_t> in;
  if (set) {
    in.assign(data, data + length);
    in.resize(c->Length(), 0);
  }
  auto mark_changed = [&](int bit) { s.value_mask |= 1u << bit; };

  if (unit == Unit::kTerminal) {
    switch (selector) {
      case 0x0D:
        if (set) {
          int32_t pan = int32_t(SimGet32(in, 0)) / kSimArcSecPerTenth;
          int32_t tilt = int32_t(SimGet32(in, 4)) / kSimArcSecPerTenth;
          s.target_pan = std::max(-kSimPanLimit, std::min(kSimPanLimit, pan));
          s.target_tilt = std::max(-900, std::min(900, tilt));
          s.absolute_move = true;
          s.rel_pan = s.rel_tilt = 0;
          return 0;
        } else {
          std::vector<uint8_t> v(8);
          SimPut32(v, 0, uint32_t(int32_t(s.pan) * kSimArcSecPerTenth));
          SimPut32(v, 4, uint32_t(int32_t(s.tilt) * kSimArcSecPerTenth));
          return reply(v);
        }
      case 0x0E:
        if (set) {
          c->cur = in;
          s.StartRelativeMove(in);
          return 0;
        }
        return reply(c->cur);
      case 0x0F:
        if (set) {
          c->cur = in;
          s.roll = int16_t(SimGet16(in, 0));
          return 0;
        }
        return reply(c->cur);
      default:
        break;
    }
  }
  if (unit == Unit::kTerminal || unit == Unit::kProcessing) {
    if (set) {
      c->cur = in;
      const int bit = SimChangeFlagOf(unit, selector);
      if (bit >= 0) mark_changed(bit);
      return 0;
    }
    return reply(c->cur);
  }

  if (unit == Unit::kXu1) {
    switch (selector) {
      case 2:  // video mode
        if (set) {
          s.video_mode = in[0];
          s.mode_since_ms = s.now_ms;
          s.mode_state = in[0] == 4 ? 1 : 0;
          if (in[0] == 4) std::fill(s.mode_data.begin(), s.mode_data.end(), 0);
          s.status_word =
              static_cast<uint16_t>((s.status_word & ~0x0002) | (SimGet16(in, 54) & 0x0002));
          ApplyVideoModePtzLocked(in);
          if (in[0] == 6 && in.size() >= 54) s.host_pitch = int16_t(SimGet16(in, 52));
          // The mode itself travels in the report; it has no change flag.
          return 0;
        }
        return reply(VideoModeRecordLocked());
      case 3:
        if (set) return -EPIPE;
        {
          std::vector<uint8_t> r(234, 0);
          SimPutText(r, 0, 32, "VEYRA");
          r[32] = 1;
          SimPutText(r, 33, 64, s.id.uuid);
          SimPutText(r, 97, 64, s.id.firmware_version);
          SimPut32(r, 161, 0x01020304);
          SimPut32(r, 165, 0xA0B0C0D0);
          r[169] = 0x42;
          SimPutText(r, 170, 64, s.id.camera_type);
          return reply(r);
        }
      case 4:
        if (set) {
          static const uint8_t kMagic[6] = {0xA5, 0xD0, 0x03, 0x00, 0xF1, 0x32};
          s.ptz_version_armed = std::equal(kMagic, kMagic + 6, in.begin());
          return 0;
        } else {
          std::vector<uint8_t> r(255, 0);
          if (s.ptz_version_armed) {
            r[0] = 0xA5;
            r[1] = 0xD0;
            SimPut32(r, 4, 0x00020107);
            for (int i = 0; i < 29; ++i) r[8 + i] = static_cast<uint8_t>(0xC0 + i);
          }
          return reply(r);
        }
      case 8:
        if (set) {
          c->cur[0] = in[0];
          return 0;
        } else {
          std::vector<uint8_t> r(202, 0);
          r[0] = c->cur[0];
          if (c->cur[0] == 2 && scene_video_) {
            // The boxes the camera draws round the people of its video.
            const auto people = scene_video_->PeopleInView(PoseLocked());
            r[1] = static_cast<uint8_t>(std::min<size_t>(people.size(), 10));
            for (int b = 0; b < r[1]; ++b) {
              const SeenPerson& p = people[size_t(b)];
              const float box[4] = {float(p.x), float(p.y), float(p.width), float(p.height)};
              std::memcpy(&r[2 + 20 * b], box, 16);
              SimPut32(r, 2 + 20 * b + 16, 0x100 + b);
            }
          } else if (c->cur[0] == 2) {
            r[1] = 2;
            for (int b = 0; b < 2; ++b) {
              const float box[4] = {0.1f + 0.4f * b, 0.2f, 0.3f, 0.4f};
              std::memcpy(&r[2 + 20 * b], box, 16);
              SimPut32(r, 2 + 20 * b + 16, 0x100 + b);
            }
          }
          return reply(r);
        }
      case 10:
        if (set && in[0] == 2) {
          s.usb = UsbState::kDetached;
          ++s.generation;
        }
        if (set) return 0;
        return reply(c->cur);
      case 14:
        if (set && in[0] == 0x81) {
          for (auto& kv : s.controls) {
            if (kv.second.unit == Unit::kProcessing && !kv.second.def.empty())
              kv.second.cur = kv.second.def;
          }
        }
        if (set) return 0;
        return reply(c->cur);
      case 12:
        if (set) return -EPIPE;
        {
          std::vector<uint8_t> r(32, 0);
          SimPutText(r, 0, 32, s.id.serial);
          return reply(r);
        }
      case 16:  // exposure curve chunks
        if (set) {
          const int index = in[0];
          if (length >= 255 && in[1] == 0 && in[2] == 0 &&
              std::all_of(in.begin() + 3, in.end(), [](uint8_t b) { return b == 0; })) {
            s.curve_read_index = index;  // read request
            return 0;
          }
          const bool last = !(in[1] == 0x02 && in[2] == 0x00);
          const int points = last ? std::min<int>(126, 256 - index) : 126;
          for (int i = 0; i < points && index + i < 256; ++i) {
            s.curve[index + i] = SimGet16(in, 3 + 2 * i);
          }
          if (last) {
            s.curve_flag_a = in[1];
            s.curve_flag_b = in[2];
          }
          return 0;
        } else {
          std::vector<uint8_t> r(256, 0);
          r[0] = static_cast<uint8_t>(s.curve_read_index);
          r[2] = s.curve_flag_b ? 1 : 0;
          for (int i = 0; i < 126 && s.curve_read_index + i < 256; ++i) {
            SimPut16(r, 3 + 2 * i, s.curve[s.curve_read_index + i]);
          }
          return reply(r);
        }
      case 17:
        if (set) {
          c->cur[0] = in[0];
          // The simple class (3) and the read-only storage mode (4) both
          // take the camera out of its video class, and either comes back
          // on the host's switch-back through that class's own device.
          if (in[0] == 3 || in[0] == 4) *enter_simple_class = true;
          return 0;
        }
        return reply(c->cur);
      case 20: {
        if (set) return -EPIPE;
        std::vector<uint8_t> r(161, 0);
        if (scene_video_) {
          const auto people = scene_video_->PeopleInView(PoseLocked());
          r[0] = static_cast<uint8_t>(std::min<size_t>(people.size(), 10));
          for (int i = 0; i < r[0]; ++i) {
            const SeenPerson& p = people[size_t(i)];
            const float rect[4] = {float(p.x), float(p.y), float(p.width), float(p.height)};
            std::memcpy(&r[1 + 16 * i], rect, 16);
          }
          return reply(r);
        }
        r[0] = 2;
        for (int i = 0; i < 2; ++i) {
          const float rect[4] = {0.25f * i, 0.5f, 0.125f, 0.25f};
          std::memcpy(&r[1 + 16 * i], rect, 16);
        }
        return reply(r);
      }
      case 22:
        if (set) {
          c->cur = in;
          s.StartRelativeMove(in);
          return 0;
        }
        return reply(c->cur);
      case 26:  // absolute pan, then tilt, in arc seconds
        if (set) {
          const int32_t pan = int32_t(SimGet32(in, 0)) / kSimArcSecPerTenth;
          const int32_t tilt = int32_t(SimGet32(in, 4)) / kSimArcSecPerTenth;
          s.target_pan = std::max(-kSimPanLimit, std::min(kSimPanLimit, pan));
          s.target_tilt = std::max(-900, std::min(900, tilt));
          s.absolute_move = true;
          s.rel_pan = s.rel_tilt = 0;
          return 0;
        } else {
          std::vector<uint8_t> v(8);
          SimPut32(v, 0, uint32_t(int32_t(s.pan) * kSimArcSecPerTenth));
          SimPut32(v, 4, uint32_t(int32_t(s.tilt) * kSimArcSecPerTenth));
          return reply(v);
        }
      case 28: {
        if (set) return -EPIPE;
        std::vector<uint8_t> r(10, 0);
        SimPut32(r, 0, s.stream_width);
        SimPut32(r, 4, s.stream_height);
        SimPut16(r, 8, s.stream_fps);
        return reply(r);
      }
      default:
        break;
    }
  }

  if (unit == Unit::kXu2) {
    switch (selector) {
      case 1: {
        if (set) return -EPIPE;
        std::vector<uint8_t> r(8, 0);
        SimPut32(r, 4, s.report.empty() ? 0 : 1);
        return reply(r);
      }
      case 2:
        if (set) {
          s.report_armed = int32_t(SimGet32(in, 0)) > 0;
          s.report_pos = 0;
          return 0;
        } else {
          std::vector<uint8_t> r(64, 0);
          if (s.report_armed && s.report_pos < s.report.size()) {
            const size_t n = std::min<size_t>(63, s.report.size() - s.report_pos);
            std::memcpy(r.data(), s.report.data() + s.report_pos, n);
            s.report_pos += n;
          }
          return reply(r);
        }
      case 4:
        if (set) {
          std::vector<uint8_t> head = c->cur;
          const uint8_t slot = in[1];
          uint64_t mask = 0;
          for (int i = 0; i < 8; ++i) mask |= uint64_t(in[2 + i]) << (8 * i);
          const uint8_t op = in[10];
          if (op == 1 && slot < 64) mask |= 1ull << slot;
          if (op == 2) head[1] = slot;
          for (int i = 0; i < 8; ++i) head[2 + i] = (mask >> (8 * i)) & 0xFF;
          head[10] = 0;
          c->cur = head;
          return 0;
        }
        return reply(c->cur);
      case 5:
        if (set) {
          // A control cut to fewer bytes carries the index alone: that asks
          // for the name, as a zero flag does.
          if (in.size() > 2 && in[1] == 1) {
            s.template_names[in[0]] =
                std::string(reinterpret_cast<const char*>(&in[2]),
                            strnlen(reinterpret_cast<const char*>(&in[2]), std::min<size_t>(127, in.size() - 2)));
          } else {
            s.template_name_prepared = in[0];
          }
          return 0;
        } else {
          std::vector<uint8_t> r(129, 0);
          if (s.template_name_prepared >= 0) {
            r[0] = static_cast<uint8_t>(s.template_name_prepared);
            auto it = s.template_names.find(s.template_name_prepared);
            if (it != s.template_names.end()) SimPutText(r, 2, 127, it->second);
          }
          return reply(r);
        }
      case 15:
        if (set) {
          c->cur[0] = in[0];
          // Privacy travels in bit 0 of the status word, not in the change mask.
          s.status_word = static_cast<uint16_t>((s.status_word & ~1) | (in[0] ? 1 : 0));
          return 0;
        }
        return reply(c->cur);
      case 24:
        if (set) return -EPIPE;
        if (scene_video_) {
          // The people of the video in the part of it the camera shows.
          const auto people = scene_video_->PeopleInView(PoseLocked());
          std::vector<uint8_t> r(c->cur.size(), 0);
          const size_t n = std::min<size_t>(people.size(), (r.size() - 1) / 8);
          r[0] = static_cast<uint8_t>(n);
          for (size_t i = 0; i < n; ++i) {
            const SeenPerson& p = people[i];
            const double parts[4] = {p.x, p.y, p.width, p.height};
            for (int k = 0; k < 4; ++k) {
              SimPut16(r, 1 + 8 * i + 2 * size_t(k),
                       uint16_t(std::lround(std::max(0.0, std::min(1.0, parts[k])) * 10000)));
            }
          }
          return reply(r);
        }
        return reply(c->cur);
      case 30: {
        if (set) return -EPIPE;
        const Control* zoom = FindControlLocked(Unit::kTerminal, 0x0B);
        return reply(SimLe(zoom ? SimGet16(zoom->cur, 0) : 100, 2));
      }
      default:
        break;
    }
  }

  if (unit == Unit::kXu3) {
    switch (selector) {
      case 5:
        if (set) {
          c->cur = in;
          auto it = s.preset_table.find(in[0]);
          if (it != s.preset_table.end()) {
            s.target_pan = int32_t(SimGet32(it->second, 103));   // yaw
            s.target_tilt = int32_t(SimGet32(it->second, 107));  // pitch
            s.absolute_move = true;
          }
          return 0;
        }
        return reply(c->cur);
      case 6:
      case 29:
        if (set) {
          if (in[0] >= 100) {
            s.prepared_status = in[0] - 100;
          } else {
            std::vector<uint8_t> rec(in.begin(), in.begin() + 66);
            s.preset_status[in[0]] = rec;
          }
          return 0;
        } else {
          std::vector<uint8_t> r(66, 0);
          if (s.prepared_status >= 0) {
            auto it = s.preset_status.find(s.prepared_status);
            if (it != s.preset_status.end()) r = it->second;
            r[0] = static_cast<uint8_t>(s.prepared_status);
          }
          return reply(r);
        }
      case 7:
      case 30:
        if (set) {
          s.preset_local[in[0]] = std::vector<uint8_t>(in.begin(), in.begin() + 62);
          return 0;
        }
        return reply(c->cur);
      case 28:
        if (set) {
          if (in[0] >= 100) {
            s.prepared_table = (in[0] - 100) & 0xFF;
          } else {
            s.preset_table[in[0]] = std::vector<uint8_t>(in.begin(), in.begin() + 127);
          }
          return 0;
        } else {
          std::vector<uint8_t> r(127, 0);
          if (s.prepared_table >= 0) {
            auto it = s.preset_table.find(s.prepared_table);
            if (it != s.preset_table.end()) {
              r = it->second;
            } else {
              SimPut32(r, 103, uint32_t(-1));
              SimPut32(r, 107, uint32_t(-1));
              SimPut32(r, 111, uint32_t(-1));
            }
            r[0] = static_cast<uint8_t>(s.prepared_table);
          }
          return reply(r);
        }
      default:
        break;
    }
  }

  // Plain stored control.
  if (set) {
    c->cur = in;
    return 0;
  }
  return reply(c->cur);
}

namespace {

std::string SimStateHex(const uint8_t* p, size_t n) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(n * 2);
  for (size_t i = 0; i < n; ++i) {
    out.push_back(kDigits[p[i] >> 4]);
    out.push_back(kDigits[p[i] & 15]);
  }
  return out.empty() ? "-" : out;
}

std::string SimStateHex(const std::vector<uint8_t>& b) { return SimStateHex(b.data(), b.size()); }

bool SimStateUnhex(const std::string& text, std::vector<uint8_t>* out) {
  out->clear();
  if (text == "-") return true;
  if (text.empty() || text.size() % 2) return false;
  auto nibble = [](char c) {
    return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
  };
  for (size_t i = 0; i < text.size(); i += 2) {
    const int hi = nibble(text[i]), lo = nibble(text[i + 1]);
    if (hi < 0 || lo < 0) return false;
    out->push_back(static_cast<uint8_t>(hi << 4 | lo));
  }
  return true;
}

bool SimStateInt(const std::string& text, long lo, long hi, long* value) {
  if (text.empty()) return false;
  char* end = nullptr;
  errno = 0;
  const long v = std::strtol(text.c_str(), &end, 10);
  if (errno || *end || v < lo || v > hi) return false;
  *value = v;
  return true;
}

std::vector<std::string> SimStateFields(const std::string& line) {
  std::vector<std::string> fields;
  size_t at = 0;
  while (at < line.size()) {
    const size_t space = line.find(' ', at);
    fields.push_back(line.substr(at, space == std::string::npos ? std::string::npos : space - at));
    if (space == std::string::npos) break;
    at = space + 1;
  }
  return fields;
}

}  // namespace

uint64_t SimCamera::StateChanges() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return state_->changes;
}

std::string SimCamera::SavedState() const {
  std::lock_guard<std::mutex> lock(mutex_);
  const State& s = *state_;
  std::string out;
  auto line = [&out](const std::string& text) { out += text + "\n"; };
  line("firmware " + SimStateHex(reinterpret_cast<const uint8_t*>(s.id.firmware_version.data()),
                                 s.id.firmware_version.size()));
  for (const auto& entry : s.controls) {
    line("control " + std::to_string(entry.first.first) + " " + std::to_string(entry.first.second) + " " +
         SimStateHex(entry.second.cur));
  }
  for (const auto& e : s.preset_status) line("preset_status " + std::to_string(e.first) + " " + SimStateHex(e.second));
  for (const auto& e : s.preset_table) line("preset_table " + std::to_string(e.first) + " " + SimStateHex(e.second));
  for (const auto& e : s.preset_local) line("preset_local " + std::to_string(e.first) + " " + SimStateHex(e.second));
  for (const auto& e : s.template_names) {
    line("template " + std::to_string(e.first) + " " +
         SimStateHex(reinterpret_cast<const uint8_t*>(e.second.data()), e.second.size()));
  }
  std::vector<uint8_t> curve;
  for (uint16_t v : s.curve) {
    curve.push_back(static_cast<uint8_t>(v & 0xFF));
    curve.push_back(static_cast<uint8_t>(v >> 8));
  }
  line("curve " + SimStateHex(curve) + " " + std::to_string(s.curve_flag_a) + " " + std::to_string(s.curve_flag_b));
  line("mode " + std::to_string(s.video_mode) + " " + SimStateHex(s.mode_data) + " " + std::to_string(s.host_pitch) +
       " " + std::to_string(s.roll) + " " + std::to_string((s.status_word & 0x0002) ? 1 : 0));
  return out;
}

bool SimCamera::RestoreState(const std::string& text, std::string* error) {
  auto fail = [error](size_t number, const std::string& why) {
    if (error) *error = "line " + std::to_string(number) + ": " + why;
    return false;
  };
  // Read everything first: a text that is damaged anywhere changes nothing.
  std::string firmware;
  bool have_firmware = false;
  std::vector<std::pair<std::pair<int, int>, std::vector<uint8_t>>> controls;
  std::map<int, std::vector<uint8_t>> preset_status, preset_table, preset_local;
  std::map<int, std::string> templates;
  std::vector<uint16_t> curve;
  long curve_a = 0, curve_b = 0;
  bool have_mode = false;
  long video_mode = 0, host_pitch = 0, roll = 0, privacy = 0;
  std::vector<uint8_t> mode_data;
  size_t number = 0;
  size_t at = 0;
  while (at < text.size()) {
    const size_t end = text.find('\n', at);
    if (end == std::string::npos) return fail(number + 1, "the last line is cut off");
    const std::string line = text.substr(at, end - at);
    at = end + 1;
    ++number;
    const std::vector<std::string> f = SimStateFields(line);
    if (f.empty()) return fail(number, "empty line");
    std::vector<uint8_t> bytes;
    long a = 0, b = 0;
    if (f[0] == "firmware" && f.size() == 2 && SimStateUnhex(f[1], &bytes) && !bytes.empty()) {
      firmware.assign(bytes.begin(), bytes.end());
      have_firmware = true;
    } else if (f[0] == "control" && f.size() == 4 && SimStateInt(f[1], 0, int(Unit::kXu3), &a) &&
               SimStateInt(f[2], 0, 255, &b) && SimStateUnhex(f[3], &bytes)) {
      controls.push_back({{int(a), int(b)}, bytes});
    } else if ((f[0] == "preset_status" || f[0] == "preset_table" || f[0] == "preset_local") && f.size() == 3 &&
               SimStateInt(f[1], 0, 255, &a) && SimStateUnhex(f[2], &bytes)) {
      const size_t want = f[0] == "preset_status" ? 66 : f[0] == "preset_table" ? 127 : 62;
      if (bytes.size() != want) return fail(number, "a preset record of " + std::to_string(bytes.size()) + " bytes");
      auto& into = f[0] == "preset_status" ? preset_status : f[0] == "preset_table" ? preset_table : preset_local;
      into[int(a)] = bytes;
    } else if (f[0] == "template" && f.size() == 3 && SimStateInt(f[1], 0, 255, &a) &&
               SimStateUnhex(f[2], &bytes)) {
      templates[int(a)] = std::string(bytes.begin(), bytes.end());
    } else if (f[0] == "curve" && f.size() == 4 && SimStateUnhex(f[1], &bytes) && bytes.size() == 512 &&
               SimStateInt(f[2], 0, 255, &curve_a) && SimStateInt(f[3], 0, 255, &curve_b)) {
      curve.clear();
      for (size_t i = 0; i < bytes.size(); i += 2) curve.push_back(uint16_t(bytes[i] | bytes[i + 1] << 8));
    } else if (f[0] == "mode" && f.size() == 6 && SimStateInt(f[1], 0, 255, &video_mode) &&
               SimStateUnhex(f[2], &mode_data) && mode_data.size() == 36 &&
               SimStateInt(f[3], -32768, 32767, &host_pitch) && SimStateInt(f[4], -180, 180, &roll) &&
               SimStateInt(f[5], 0, 1, &privacy)) {
      have_mode = true;
    } else {
      return fail(number, "not understood: " + line.substr(0, 60));
    }
  }
  if (!have_firmware) return fail(number, "no firmware version");

  std::lock_guard<std::mutex> lock(mutex_);
  State& s = *state_;
  if (firmware != s.id.firmware_version) {
    s.id.firmware_version = firmware;
    BuildControlsLocked();
  }
  for (const auto& c : controls) {
    Control* control = FindControlLocked(Unit(c.first.first), uint8_t(c.first.second));
    if (control && control->cur.size() == c.second.size()) control->cur = c.second;
  }
  s.preset_status = std::move(preset_status);
  s.preset_table = std::move(preset_table);
  s.preset_local = std::move(preset_local);
  s.template_names = std::move(templates);
  if (!curve.empty()) {
    s.curve = std::move(curve);
    s.curve_flag_a = uint8_t(curve_a);
    s.curve_flag_b = uint8_t(curve_b);
  }
  if (have_mode) {
    s.video_mode = uint8_t(video_mode);
    s.mode_since_ms = s.now_ms;
    s.mode_data = mode_data;
    s.host_pitch = int16_t(host_pitch);
    s.roll = int32_t(roll);
    s.status_word = static_cast<uint16_t>((s.status_word & ~0x0002) | (privacy ? 0x0002 : 0));
  }
  return true;
}

}  // namespace sim
