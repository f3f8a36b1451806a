/*
 * Copies frame descriptions and turns Bayer layouts into the filter codes that FilterColor reads.
 * Both public lookups use one switch, so their codes agree; only GetFilterFromRawType also returns
 * an error for an unknown layout.
 */
#include "isp/common/isp_types.h"

#include "llog/llog.h"

namespace vxc {

// A field added to the struct must be added here too, or assignment would drop it while the
// defaulted copy constructor keeps it.
DngImageParams& DngImageParams::operator=(const DngImageParams& other) {
  if (this == &other) return *this;
  raw_type = other.raw_type;
  black_level = other.black_level;
  white_level = other.white_level;
  iso = other.iso;
  exposure_time = other.exposure_time;
  f_number = other.f_number;
  white_balance = other.white_balance;
  color_profile = other.color_profile;
  baseline_exposure = other.baseline_exposure;
  exposure_bias = other.exposure_bias;
  gain_map = other.gain_map;  // shares the pixels
  lens_offset = other.lens_offset;
  return *this;
}

namespace isp {

bool verbose = false;

namespace {

bool IspFilterCode(crv::RAWTYPE type, uint32_t* code) {
  switch (type) {
    case crv::RAW_GRBG: *code = 0x61616161u; return true;
    // FilterColor reads two bits per photosite from the low end: 0x94 yields 0, 1, 1, 2, so red,
    // green, green, blue. The byte repeats to cover eight rows.
    case crv::RAW_RGGB: *code = 0x94949494u; return true;
    case crv::RAW_BGGR: *code = 0x16161616u; return true;
    case crv::RAW_GBRG: *code = 0x49494949u; return true;
    default: *code = 0; return false;
  }
}

}  // namespace

aError GetFilterFromRawType(crv::RAWTYPE type, uint32_t* filters) {
  uint32_t code = 0;
  const bool known = IspFilterCode(type, &code);
  if (filters) *filters = code;
  if (!known) {
    LLOGE << "vxc: unknown raw type.";
    return aError(kInvalidParam, "", "vxc");
  }
  return aError(kOk, "", "vxc");
}

uint32_t FilterCodeFromRawType(crv::RAWTYPE type) {
  uint32_t code = 0;
  if (!IspFilterCode(type, &code)) LLOGE << "vxc: unknown raw type.";
  return code;
}

float GetRawRange(const DngImageParams& params) {
  const auto& b = params.black_level;
  const float top = std::max(std::max(b(0, 0), b(0, 1)), std::max(b(1, 0), b(1, 1)));
  // The result is not clamped, so it is zero or negative when a black level reaches white.
  return params.white_level - top;
}

}  // namespace isp
}  // namespace vxc
