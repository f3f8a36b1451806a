/*
 * Loads exposure and white-balance tuning from JSON text into plain parameter structs. ParseAe and
 * ParseAwb are the entry points: they parse the text, read it field by field into a copy of the
 * caller's struct, check the copy for values that cannot be used, and assign it back as the last
 * step. Lookups hand on a pointer into the parsed document, with nullptr for an absent key, and
 * ParseRawData turns an absent or null scalar into a warning that leaves the slot as it was. Wrong
 * JSON types throw instead, and the entry points turn that exception into an error result with the
 * caller's struct unchanged.
 */
#include "auto_exposure_param.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <type_traits>

#include <nlohmann/json.hpp>

#include "awb_offline_bp/corv_awb/src/crvawb_param.h"
#include "llog/llog.h"

namespace vxc {

using nlohmann::json;

namespace {

// Gives absent keys a null value that can be returned by reference. The object is static, so the
// reference stays valid after the call and can be shared by every lookup that finds nothing.
const json& AepNull() {
  static const json null_value;
  return null_value;
}

// Raises the library's own type error with number 302, so a refused value reaches the
// json::exception handlers of ParseAe and ParseAwb in the same way as an error thrown by the
// library itself.
[[noreturn]] void AepThrowNotNumber(const json& value) {
  throw json::type_error::create(302, std::string("type must be number, but is ") + value.type_name(), &value);
}

// The JSON library's conversion of a value to an arithmetic slot, except
// that a double outside the slot's range gives a defined value (its low
// bits through a 64-bit integer, or an infinity for float) instead of an
// undefined conversion.
template <typename T>
T AepConvert(const json& value) {
  // A bool slot takes the library's strict conversion: a JSON true or false is accepted, and a
  // number such as 1 throws a type error rather than counting as true.
  if constexpr (std::is_same_v<T, bool>) {
    return value.get<bool>();
  } else {
    if constexpr (std::is_same_v<T, double>) {
      // A double slot refuses true and false. Float and integer slots do not pass this test and go
      // on to the library call below, which turns true into 1 and false into 0.
      if (value.is_boolean()) AepThrowNotNumber(value);
    }
    // Integers, booleans and values of the wrong type are left to the library. An integer is cast
    // without a range check, so 300 stored in a uint8_t becomes 44, while a string, null, array or
    // object throws a type error.
    if (!value.is_number_float()) return value.get<T>();
    const double d = value.get<double>();
    if constexpr (std::is_floating_point_v<T>) {
      // Casting a double beyond the float range is undefined in C++, so it is caught before the
      // cast. For a float slot 1e39 gives infinity and -1e39 gives minus infinity. For a double
      // slot the comparison cannot be true and the value passes through.
      if (std::isfinite(d) && std::fabs(d) > static_cast<double>(std::numeric_limits<T>::max())) {
        return d > 0 ? std::numeric_limits<T>::infinity() : -std::numeric_limits<T>::infinity();
      }
      return static_cast<T>(d);
    } else {
      // The limit lies just under 2^63, about 9.223e18, so the cast to int64_t below is defined
      // for what gets past this line; anything beyond it becomes 0. Going through int64_t drops
      // the fraction and then keeps the low bits: 300.7 in a uint8_t becomes 300 and then 44, and
      // -1.5 in a uint16_t becomes -1 and then 65535.
      if (!std::isfinite(d) || d >= 9.2e18 || d <= -9.2e18) return T(0);
      return static_cast<T>(static_cast<int64_t>(d));
    }
  }
}

// Member lookup where an absent key reads as null. `parent` null means the
// parent itself was absent. With `null_is_empty` a parent that is present
// but null reads as an empty object; otherwise, like any parent that is not
// an object, it is the library's type error.
const json* AepMember(const json* parent, const char* key, bool null_is_empty) {
  // Passing nullptr along lets callers look up a whole group without testing each level. If a
  // group is missing, each scalar below it also reads as absent, logs its own warning and keeps
  // its value. The pointers returned point into the document, so the document must outlive them.
  if (parent == nullptr) return nullptr;
  if (parent->is_object()) {
    auto it = parent->find(key);
    return it == parent->end() ? nullptr : &*it;
  }
  // This is where the two modes part. With null_is_empty set, a group written as null behaves like
  // a missing one. Without it the same null throws, although a group that is missing altogether is
  // still accepted through the nullptr test above.
  if (parent->is_null() && null_is_empty) return nullptr;
  throw json::type_error::create(
      305, std::string("cannot use operator[] with a string argument with ") + parent->type_name(), parent);
}

// Element lookup in an inner array: an element beyond the array's end, or
// under an absent array, reads as null.
const json* AepElement(const json* parent, size_t index) {
  if (parent == nullptr) return nullptr;
  // A short inner array is therefore legal and its missing tail keeps the old values. Extra
  // elements go unnoticed, because callers ask for a fixed number of indexes and do not compare
  // sizes.
  if (parent->is_array()) return index < parent->size() ? &(*parent)[index] : nullptr;
  throw json::type_error::create(
      305, std::string("cannot use operator[] with a numeric argument with ") + parent->type_name(), parent);
}

// Bridges the pointer lookups to ParseRawData, which takes a reference. Absent and explicitly null
// become the same thing here, so the code after this point cannot tell them apart.
const json& AepValue(const json* p) { return p != nullptr ? *p : AepNull(); }

// Reads one scalar member into its slot. The prefix serves the log text alone and plays no part in
// the lookup, so a wrong prefix gives misleading warnings but still reads the right value.
template <typename T>
void AepRead(const json* object, const std::string& prefix, const char* key, T& out, bool null_is_empty) {
  ParseRawData(prefix + key, AepValue(AepMember(object, key, null_is_empty)), out);
}

// Reads a two-member group such as "wb". The references are taken as rg and then bg, and both have
// the same type, so swapping them at a call site would compile and silently exchange the two
// values.
template <typename T>
void AepReadPair(const json* object, const std::string& prefix, const char* group, T& rg, T& bg,
                 bool null_is_empty) {
  const json* g = AepMember(object, group, null_is_empty);
  const std::string name = prefix + group + ".";
  AepRead(g, name, "bg", bg, null_is_empty);
  AepRead(g, name, "rg", rg, null_is_empty);
}

// Null first entry or a table of another length: logged, table unchanged.
bool AepTableShapeOk(const std::vector<json>& elements, size_t n, const char* word, const char* function) {
  // An empty list passes this test and is then refused by the length check, unless n is 0. The
  // function name is handed in so that the log names the public parser, while the logged line
  // number is the one in this helper.
  if (!elements.empty() && elements[0].is_null()) {
    crv::LLogMessage(crv::LLogBaseName(__FILE__), function, __LINE__, crv::kWarning)
        << ": json parse fail, null element with structure " << word;
    return false;
  }
  if (elements.size() != n) {
    crv::LLogMessage(crv::LLogBaseName(__FILE__), function, __LINE__, crv::kWarning)
        << ": json parse fail, array size doesn't match in structure " << word;
    return false;
  }
  return true;
}

// Fills one region struct and serves both "global_region" and "wb_region" of the special scene.
// The lookups are strict: a missing region keeps its values with a warning per field, while a
// region written as null throws.
void AepReadRegion(const json* scene, const char* group, crvawb_special_region_s& r) {
  const json* g = AepMember(scene, group, false);
  const std::string p = std::string(group) + ".";
  AepRead(g, p, "bgain_max", r.bgain_max, false);
  AepRead(g, p, "bgain_min", r.bgain_min, false);
  AepRead(g, p, "enable", r.enable, false);
  AepRead(g, p, "in_range_cnt_thr", r.in_range_cnt_thr, false);
  AepRead(g, p, "luma_max", r.luma_max, false);
  AepRead(g, p, "luma_min", r.luma_min, false);
  AepRead(g, p, "offset_a_max", r.offset_a_max, false);
  AepRead(g, p, "offset_a_min", r.offset_a_min, false);
  AepRead(g, p, "offset_b_max", r.offset_b_max, false);
  AepRead(g, p, "offset_b_min", r.offset_b_min, false);
  AepRead(g, p, "rgain_max", r.rgain_max, false);
  AepRead(g, p, "rgain_min", r.rgain_min, false);
  AepRead(g, p, "slope_a_max", r.slope_a_max, false);
  AepRead(g, p, "slope_a_min", r.slope_a_min, false);
  AepRead(g, p, "slope_b_max", r.slope_b_max, false);
  AepRead(g, p, "slope_b_min", r.slope_b_min, false);
}

// Shared reader for the 31-entry and the 4-entry table, which use the same record type. The outer
// length must match n exactly, but the arrays inside a record may be short, and whatever they lack
// keeps its earlier value. The caller must pass an array of at least n records.
void AepReadLsTable(const std::vector<json>& elements, crvwb_ls_s* lut, size_t n, const char* word,
                    const char* function) {
  if (!AepTableShapeOk(elements, n, word, function)) return;
  for (size_t i = 0; i < n; ++i) {
    const json* e = &elements[i];
    AepMember(e, "type", false);  // an entry that is no object stops here
    const std::string p = std::to_string(i) + ".";
    crvwb_ls_s& ls = lut[i];
    AepRead(e, p, "ct_val", ls.ct_val, false);
    AepRead(e, p, "distance_base", ls.distance_base, false);
    AepRead(e, p, "type", ls.type, false);
    AepReadPair(e, p, "wb", ls.wb.rg, ls.wb.bg, false);
    const json* offsets = AepMember(e, "wb_offset", false);
    // When "wb_offset" is missing, each of the four elements reads as absent, so the eight slots
    // stay as they were and eight warnings are logged.
    for (size_t j = 0; j < 4; ++j) {
      const json* o = AepElement(offsets, j);
      const std::string q = p + "wb_offset." + std::to_string(j) + ".";
      AepRead(o, q, "bg", ls.wb_offset[j].bg, false);
      AepRead(o, q, "rg", ls.wb_offset[j].rg, false);
    }
    const json* weight = AepMember(e, "weight", false);
    for (size_t j = 0; j < 4; ++j) {
      ParseRawData(p + "weight." + std::to_string(j), AepValue(AepElement(weight, j)), ls.weight[j]);
    }
    const json* weight_fv = AepMember(e, "weight_fv", false);
    for (size_t j = 0; j < 4; ++j) {
      ParseRawData(p + "weight_fv." + std::to_string(j), AepValue(AepElement(weight_fv, j)), ls.weight_fv[j]);
    }
    const json* luma = AepMember(e, "weight_luma", false);
    // Reads 4 rows of 16 values one by one, so a short row loses just its own tail. AepNested
    // treats its tables differently and refuses the whole table when a single row has the wrong
    // length.
    for (size_t r = 0; r < 4; ++r) {
      const json* row = AepElement(luma, r);
      for (size_t b = 0; b < 16; ++b) {
        ParseRawData(p + "weight_luma." + std::to_string(r) + "." + std::to_string(b),
                     AepValue(AepElement(row, b)), ls.weight_luma[r][b]);
      }
    }
  }
}

// The last manual point the engine uses: the table ends below the first
// point, scanning from the top, whose successor has a lower temperature.
int AepManualLast(const crvawb_param_s& p) {
  // Starting at 14 keeps k + 1 inside the 16 entries. With temperatures 2000, 3000, 5000 and then
  // zeros, the zeros compare equal and are passed over until k is 2, where 0 is below 5000, so 2
  // is returned. A table without any drop counts as full and gives 15.
  for (int k = 14; k >= 0; --k) {
    if (p.manul_wb_lut[k + 1].ct_val < p.manul_wb_lut[k].ct_val) return k;
  }
  return 15;
}

// Values the engine divides by, or bounds its loops with.
std::string AepUnusable(const crvawb_param_s& p) {
  // This test has to come before the removal loop further down, which uses ls_remove_num as its
  // bound when it indexes wb_ls_remove. A larger count would run past the array there.
  if (p.ls_remove_num > 4) return "ls_remove_num " + std::to_string(p.ls_remove_num) + " exceeds the 4 removal entries";
  if (p.wb_ls_calib.rg == 0 || p.wb_ls_calib.bg == 0) return "wb_ls_calib has a zero gain";
  for (int i = 0; i < 31; ++i) {
    const crvwb_ls_s& ls = p.wb_ls_lut[i];
    // Entries with a zero gain or a type outside 0 to 4 are treated as empty slots. They may carry
    // a distance_base of 0 without the record being refused, so a partly filled table passes.
    const bool used = ls.wb.rg != 0 && ls.wb.bg != 0 && ls.type >= 0 && ls.type <= 4;
    if (used && ls.distance_base == 0) return "wb_ls_lut." + std::to_string(i) + ".distance_base is 0";
  }
  for (int i = 0; i < p.ls_remove_num; ++i) {
    const crvwb_ls_s& ls = p.wb_ls_remove[i];
    if (ls.wb.rg == 0 || ls.wb.bg == 0) return "wb_ls_remove." + std::to_string(i) + " has a zero gain";
  }
  const crvawb_special_big_grids_s& grids = p.special_scene.big_grids;
  if (grids.region_width == 0 || grids.region_height == 0) return "special_scene.big_grids has a zero region size";
  // The manual table is checked when it is switched on with exactly 1, and then just up to the
  // last point in use. Zero gains in the unused tail therefore do not reject the record.
  if (p.manul_wblut_en == 1) {
    const int last = AepManualLast(p);
    for (int i = 0; i <= last; ++i) {
      if (p.manul_wb_lut[i].wb_gain.bg == 0) return "manul_wb_lut." + std::to_string(i) + ".wb_gain.bg is 0";
    }
  }
  return std::string();
}

// A key path "group.key" (or "key") in the exposure document, looked up the
// inserting way: absent groups and keys read as null.
const json* AepPath(const json* root, const std::string& path) {
  const json* at = root;
  size_t from = 0;
  while (true) {
    const size_t dot = path.find('.', from);
    const std::string key = path.substr(from, dot == std::string::npos ? std::string::npos : dot - from);
    at = AepMember(at, key.c_str(), true);
    if (dot == std::string::npos) return at;
    from = dot + 1;
  }
}

// The same path drives the lookup and names the field in warnings, so the two cannot drift apart.
// A missing value keeps what the slot held before.
template <typename T>
void AeValue(const json* root, const std::string& path, T& out) {
  ParseRawData(path, AepValue(AepPath(root, path)), out);
}

// Unlike a missing scalar, a missing list is not skipped: the library refuses to convert null to a
// vector and throws, which makes ParseAe reject the whole document. The elements are returned as a
// copy, so they do not depend on the document afterwards.
std::vector<json> AeElements(const json* root, const std::string& path) {
  return AepValue(AepPath(root, path)).get<std::vector<json>>();
}

// The expected length comes from the array's own type, so changing the size of a field in the
// struct also changes the number of elements the document must supply for it.
template <typename T, size_t N>
void AeList(const json* root, const std::string& path, T (&out)[N]) {
  ParseRawData(path, AeElements(root, path), out, N);
}

// Two-dimensional fields read through this overload are written in the document as one flat list,
// row after row: a [4][2] field needs 8 numbers. A nested list of 4 pairs has 4 elements, fails
// the length check and leaves the field unchanged with a warning. Tables stored as nested lists go
// through AepNested instead.
template <typename T, size_t R, size_t C>
void AeList(const json* root, const std::string& path, T (&out)[R][C]) {
  ParseRawData(path, AeElements(root, path), &out[0][0], R * C);
}

// Nested arrays of numbers, `d1` rows of `d2` values (of `d3` values each
// when `d3` is not 0), stored row after row into `flat`.
template <typename T>
void AepNested(const std::vector<json>& rows, T* flat, size_t d1, size_t d2, size_t d3, const char* word,
               const char* function) {
  if (!rows.empty() && rows[0].is_null()) {
    crv::LLogMessage(crv::LLogBaseName(__FILE__), function, __LINE__, crv::kWarning)
        << ": json parse fail, null element with structure " << word;
    return;
  }
  bool ok = rows.size() == d1;
  // The complete shape is checked before the first write, so a table of the wrong shape changes
  // nothing. Testing ok in the loop conditions stops at the first mismatch and guarantees that
  // rows[i] is an array of d2 elements before rows[i][j] is touched. The is_array test is needed
  // because size() also answers for scalars and objects.
  for (size_t i = 0; ok && i < d1; ++i) {
    ok = rows[i].is_array() && rows[i].size() == d2;
    for (size_t j = 0; ok && d3 != 0 && j < d2; ++j) ok = rows[i][j].is_array() && rows[i][j].size() == d3;
  }
  if (!ok) {
    crv::LLogMessage(crv::LLogBaseName(__FILE__), function, __LINE__, crv::kWarning)
        << ": json parse fail, array size doesn't match in structure " << word;
    return;
  }
  // A running index suffices because the loops go in storage order. In a 3 by 7 by 7 table,
  // element [1][2][3] lands at 1 * 49 + 2 * 7 + 3 = 66. A conversion can still throw part-way and
  // leave earlier cells written, which ParseAe absorbs by working on a copy.
  size_t n = 0;
  for (size_t i = 0; i < d1; ++i) {
    for (size_t j = 0; j < d2; ++j) {
      if (d3 == 0) {
        flat[n++] = AepConvert<T>(rows[i][j]);
      } else {
        for (size_t k = 0; k < d3; ++k) flat[n++] = AepConvert<T>(rows[i][j][k]);
      }
    }
  }
}

// Start check for tables without a fixed length. An empty list is refused here, since there is no
// later count check to catch it and the table would otherwise be resized to nothing.
bool AepRecordsStart(const std::vector<json>& elements, const char* word, const char* function) {
  if (elements.empty() || elements[0].is_null()) {
    crv::LLogMessage(crv::LLogBaseName(__FILE__), function, __LINE__, crv::kWarning)
        << ": json parse fail, null element with structure " << word;
    return false;
  }
  return true;
}

// Check for record tables of fixed length. A null first record is passed to AepRecordsStart for
// the shared warning, and an empty list is reported as a size mismatch instead.
bool AepRecordsCount(const std::vector<json>& elements, size_t n, const char* word, const char* function) {
  if (!elements.empty() && elements[0].is_null()) return AepRecordsStart(elements, word, function);
  if (elements.size() != n) {
    crv::LLogMessage(crv::LLogBaseName(__FILE__), function, __LINE__, crv::kWarning)
        << ": json parse fail, array size doesn't match in structure " << word;
    return false;
  }
  return true;
}

// Demands a strict rise, so 10, 20, 20 fails at the third knot. The negated comparison also makes
// a NaN fail, because every comparison with NaN is false. A list of one knot passes.
template <typename T, size_t N>
bool AepRising(const T (&knots)[N]) {
  for (size_t i = 1; i < N; ++i) {
    if (!(knots[i - 1] < knots[i])) return false;
  }
  return true;
}

// Knot lists the exposure models interpolate over: equal or falling knots
// would divide by zero there.
std::string AeUnusable(const origin_v3::crvimg_param_t& p) {
  struct Knots {
    const char* path;
    bool rising;
  };
  // Each list is tested while this table is being built, and the loop below reports the first
  // failure in the order written here. A new knot list that gets interpolated over needs a row of
  // its own, or its order goes unchecked.
  const Knots lists[] = {
      {"faceluma.lv_thr", AepRising(p.faceluma.lv_thr)},
      {"faceluma.face_luma_val", AepRising(p.faceluma.face_luma_val)},
      {"faceluma.area_thr", AepRising(p.faceluma.area_thr)},
      {"faceluma.dis_thr", AepRising(p.faceluma.dis_thr)},
      {"faceluma.scene_ratio_thr", AepRising(p.faceluma.scene_ratio_thr)},
      {"ae_curve_lv_thr", AepRising(p.ae_curve_lv_thr)},
      {"lumaratio_thr.lv", AepRising(p.lumaratio_thr.lv)},
      {"lumarange.weight_adjust_table.lv_index", AepRising(p.lumarange.weight_adjust_table.lv_index)},
      {"lumarange.weight_adjust_table.ae_gain_index", AepRising(p.lumarange.weight_adjust_table.ae_gain_index)},
      {"green_evc_info.lv", AepRising(p.green_evc_info.lv)},
      {"xfov_table", AepRising(p.xfov_table)},
      {"tonecurve.lv_thr_target", AepRising(p.tonecurve.lv_thr_target)},
      {"tonecurve.lv_thr_strength", AepRising(p.tonecurve.lv_thr_strength)},
      {"tonecurve.input_midgray_lut", AepRising(p.tonecurve.input_midgray_lut)},
      {"tonecurve_face.lv_thr_target", AepRising(p.tonecurve_face.lv_thr_target)},
      {"tonecurve_face.lv_thr_strength", AepRising(p.tonecurve_face.lv_thr_strength)},
      {"tonecurve_face.input_midgray_lut", AepRising(p.tonecurve_face.input_midgray_lut)},
  };
  for (const Knots& k : lists) {
    if (!k.rising) return std::string(k.path) + " does not rise strictly";
  }
  // These tables are vectors whose length is not fixed by their type, so they cannot go through
  // AepRising. Starting at 1 means that an empty or single-entry table passes without any index
  // being formed below zero.
  for (size_t i = 1; i < p.luma.lumatg_lut.size(); ++i) {
    if (!(p.luma.lumatg_lut[i - 1].lv < p.luma.lumatg_lut[i].lv)) return "luma.lumatg_lut does not rise strictly in lv";
  }
  for (size_t i = 1; i < p.luma.luma_curve_lut.size(); ++i) {
    if (!(p.luma.luma_curve_lut[i - 1].lv < p.luma.luma_curve_lut[i].lv)) {
      return "luma.luma_curve_lut does not rise strictly in lv";
    }
  }
  return std::string();
}

}  // namespace

// Copies a flat list into count slots. Only the first element is tested for null; a null further
// on reaches AepConvert and throws after the earlier slots have been written. Callers that need
// all or nothing pass a copy of their data, as ParseAe does.
template <typename T>
void ParseRawData(std::string name, const std::vector<json>& elements, T* values, size_t count) {
  if (!elements.empty() && elements[0].is_null()) {
    LLOGW << ": json parse fail, null element: " << name;
    return;
  }
  if (elements.size() != count) {
    LLOGW << ": json parse fail, array size doesn't match in element: " << name;
    return;
  }
  for (size_t i = 0; i < count; ++i) values[i] = AepConvert<T>(elements[i]);
}

// Scalar form, on which the tolerance for partial documents rests: null means a warning and an
// untouched slot, so defaults or earlier tuning survive. Any other value is converted, or throws
// if its type does not fit.
template <typename T>
void ParseRawData(std::string name, const json& value, T& out) {
  if (value.is_null()) {
    LLOGW << ": json parse fail, null element: " << name;
    return;
  }
  out = AepConvert<T>(value);
}

// The template bodies live in this source file, so other source files can link just to the element
// types listed here. Using a new slot type from elsewhere needs another line in this list.
template void ParseRawData<float>(std::string, const std::vector<json>&, float*, size_t);
template void ParseRawData<int32_t>(std::string, const std::vector<json>&, int32_t*, size_t);
template void ParseRawData<double>(std::string, const std::vector<json>&, double*, size_t);
template void ParseRawData<uint8_t>(std::string, const std::vector<json>&, uint8_t*, size_t);
template void ParseRawData<uint16_t>(std::string, const std::vector<json>&, uint16_t*, size_t);
template void ParseRawData<int8_t>(std::string, const std::vector<json>&, int8_t*, size_t);
template void ParseRawData<uint8_t>(std::string, const json&, uint8_t&);
template void ParseRawData<uint16_t>(std::string, const json&, uint16_t&);
template void ParseRawData<int16_t>(std::string, const json&, int16_t&);
template void ParseRawData<int8_t>(std::string, const json&, int8_t&);
template void ParseRawData<int32_t>(std::string, const json&, int32_t&);
template void ParseRawData<uint32_t>(std::string, const json&, uint32_t&);
template void ParseRawData<float>(std::string, const json&, float&);
template void ParseRawData<double>(std::string, const json&, double&);
template void ParseRawData<bool>(std::string, const json&, bool&);

void ParseSceneThr(const std::vector<json>& elements, float (&scene_thr)[4][2]) {
  if (!elements.empty() && elements[0].is_null()) {
    LLOGW << ": json parse fail, null element with structure scene_thr";
    return;
  }
  bool shape_ok = elements.size() == 4;
  // size() is 0 for null and 1 for a number, so such rows fail here. It also counts object
  // members, so an object with two keys passes this check and is then rejected by the type error
  // in AepElement.
  for (size_t i = 0; shape_ok && i < 4; ++i) shape_ok = elements[i].size() == 2;
  if (!shape_ok) {
    LLOGW << ": json parse fail, array size doesn't match in structure scene_thr";
    return;
  }
  for (size_t i = 0; i < 4; ++i) {
    for (size_t j = 0; j < 2; ++j) scene_thr[i][j] = AepConvert<float>(*AepElement(&elements[i], j));
  }
}

void ParseSpecialScene(const json& value, crvawb_special_scene_param_s& s) {
  // The special scene is optional as a whole: ParseAwb passes the shared null when the key is
  // absent, and everything keeps its value after a single warning. Inside it the lookups are
  // strict, so a group such as "offset" may be missing but must not be written as null.
  if (value.is_null()) {
    LLOGW << ": json parse fail, null element with structure special_scene";
    return;
  }
  const json* v = &value;
  const json* grids = AepMember(v, "big_grids", false);
  AepRead(grids, "big_grids.", "enable", s.big_grids.enable, false);
  AepRead(grids, "big_grids.", "region_cnt_thr", s.big_grids.region_cnt_thr, false);
  AepRead(grids, "big_grids.", "region_height", s.big_grids.region_height, false);
  AepRead(grids, "big_grids.", "region_width", s.big_grids.region_width, false);
  AepRead(v, "", "det_global_wb_intvl_ms", s.det_global_wb_intvl_ms, false);
  AepRead(v, "", "det_intvl_ms", s.det_intvl_ms, false);
  AepRead(v, "", "det_special_flag_cnt_thr", s.det_special_flag_cnt_thr, false);
  AepRead(v, "", "det_special_intvl_ms", s.det_special_intvl_ms, false);
  AepRead(v, "", "enable", s.enable, false);
  AepReadRegion(v, "global_region", s.global_region);
  const json* off = AepMember(v, "offset", false);
  AepRead(off, "offset.", "colortemp_thr_max", s.offset.colortemp_thr_max, false);
  AepRead(off, "offset.", "colortemp_thr_min", s.offset.colortemp_thr_min, false);
  AepRead(off, "offset.", "enable", s.offset.enable, false);
  // The document nests these limits as objects of their own under "offset", so the log names come
  // out as offset.offset_max.rg and the like, without the special_scene part.
  AepReadPair(off, "offset.", "offset_max", s.offset.offset_max.rg, s.offset.offset_max.bg, false);
  AepReadPair(off, "offset.", "offset_min", s.offset.offset_min.rg, s.offset.offset_min.bg, false);
  AepRead(off, "offset.", "specialflag_thr_max", s.offset.specialflag_thr_max, false);
  AepRead(off, "offset.", "specialflag_thr_min", s.offset.specialflag_thr_min, false);
  const json* u = AepMember(v, "uniform", false);
  AepRead(u, "uniform.", "bgain_cnt_thr", s.uniform.bgain_cnt_thr, false);
  AepRead(u, "uniform.", "bgain_distance_thr", s.uniform.bgain_distance_thr, false);
  AepRead(u, "uniform.", "bgain_enable", s.uniform.bgain_enable, false);
  AepRead(u, "uniform.", "luma_cnt_thr", s.uniform.luma_cnt_thr, false);
  AepRead(u, "uniform.", "luma_enable", s.uniform.luma_enable, false);
  AepRead(u, "uniform.", "rgain_cnt_thr", s.uniform.rgain_cnt_thr, false);
  AepRead(u, "uniform.", "rgain_distance_thr", s.uniform.rgain_distance_thr, false);
  AepRead(u, "uniform.", "rgain_enable", s.uniform.rgain_enable, false);
  AepRead(u, "uniform.", "y_ratio_max", s.uniform.y_ratio_max, false);
  AepRead(u, "uniform.", "y_ratio_min", s.uniform.y_ratio_min, false);
  AepReadRegion(v, "wb_region", s.wb_region);
}

// The table must have exactly four entries, but an entry may leave out fields. These keep the
// value already held at the same index, so entries are matched by position and not by any key.
void ParseGrayworldRegion(const std::vector<json>& elements, crvawb_grwd_region_s (&regions)[4]) {
  if (!AepTableShapeOk(elements, 4, "grayworld_region", __func__)) return;
  for (size_t i = 0; i < 4; ++i) {
    const json* e = &elements[i];
    const std::string p = std::to_string(i) + ".";
    crvawb_grwd_region_s& r = regions[i];
    AepRead(e, p, "enable", r.enable, false);
    AepRead(e, p, "ev_max", r.ev_max, false);
    AepRead(e, p, "ev_min", r.ev_min, false);
    AepRead(e, p, "region_weight", r.region_weight, false);
    AepReadPair(e, p, "wb_bottom", r.wb_bottom.rg, r.wb_bottom.bg, false);
    AepReadPair(e, p, "wb_calib", r.wb_calib.rg, r.wb_calib.bg, false);
    AepReadPair(e, p, "wb_top", r.wb_top.rg, r.wb_top.bg, false);
  }
}

// Expects all 16 entries even if fewer points are wanted. A shorter table is expressed by a drop
// in ct_val, which AepManualLast takes as the end of the used part.
void ParseManulWbLut(const std::vector<json>& elements, crvwb_manul_wb_s (&lut)[16]) {
  if (!AepTableShapeOk(elements, 16, "manul_wb_lut", __func__)) return;
  for (size_t i = 0; i < 16; ++i) {
    const json* e = &elements[i];
    const std::string p = std::to_string(i) + ".";
    AepRead(e, p, "ct_val", lut[i].ct_val, false);
    AepReadPair(e, p, "wb_gain", lut[i].wb_gain.rg, lut[i].wb_gain.bg, false);
  }
}

void ParseWbAdjLut(const std::vector<json>& elements, crvwb_adj_s (&lut)[5]) {
  if (!AepTableShapeOk(elements, 5, "wb_adj_lut", __func__)) return;
  for (size_t i = 0; i < 5; ++i) {
    const json* e = &elements[i];
    const std::string p = std::to_string(i) + ".";
    AepRead(e, p, "ct_val", lut[i].ct_val, false);
    const json* adj = AepMember(e, "adj", false);
    // Up to four adjustments are taken per entry. If "adj" is shorter, the remaining pairs read as
    // absent and keep what they held.
    for (size_t j = 0; j < 4; ++j) {
      const json* a = AepElement(adj, j);
      const std::string q = p + "adj." + std::to_string(j) + ".";
      AepRead(a, q, "bg", lut[i].adj[j].bg, false);
      AepRead(a, q, "rg", lut[i].adj[j].rg, false);
    }
  }
}

void ParseWbLsLut(const std::vector<json>& elements, crvwb_ls_s (&lut)[31]) {
  AepReadLsTable(elements, lut, 31, "wb_ls_lut", __func__);
}

void ParseWbLsRemove(const std::vector<json>& elements, crvwb_ls_s (&lut)[4]) {
  AepReadLsTable(elements, lut, 4, "wb_ls_remove", __func__);
}

void ParseLumatgLut(const std::vector<json>& elements, std::vector<origin_v3::crvimg_lumatarget_lut_s>& table) {
  if (!AepRecordsStart(elements, "lumatg_lut", __func__)) return;
  // The document decides the length of this table. Records that were already there keep the fields
  // the document leaves out, while added records start out value-initialized. Going from 6 to 8
  // entries thus gives the last two no earlier tuning to fall back on.
  table.resize(elements.size());
  for (size_t i = 0; i < elements.size(); ++i) {
    const json* e = &elements[i];
    const std::string p = std::to_string(i) + ".";
    AepRead(e, p, "luma", table[i].luma, false);
    AepRead(e, p, "lv", table[i].lv, false);
    AepRead(e, p, "throshold", table[i].throshold, false);
  }
}

void ParseLumaCurveLut(const std::vector<json>& elements, std::vector<origin_v3::crvimg_luma_curve_lut_s>& table) {
  if (!AepRecordsCount(elements, 10, "luma_curve_lut", __func__)) return;
  // The vector may arrive with another length, even empty, so it is brought to 10 before the loop
  // indexes it. The count check above has already made sure that the source has 10 records.
  table.resize(10);
  for (size_t i = 0; i < 10; ++i) {
    const json* e = &elements[i];
    const std::string p = std::to_string(i) + ".";
    AepRead(e, p, "lv", table[i].lv, false);
    AepRead(e, p, "max", table[i].max, false);
    AepRead(e, p, "min", table[i].min, false);
  }
}

// The eight records are matched to the table by position. The array has a fixed size, so unlike
// the vector tables it needs no resize before the loop.
void ParseTable(const std::vector<json>& elements, origin_v3::crvimg_lumarange_table_s (&table)[8]) {
  if (!AepRecordsCount(elements, 8, "table", __func__)) return;
  for (size_t i = 0; i < 8; ++i) {
    const json* e = &elements[i];
    const std::string p = std::to_string(i) + ".";
    origin_v3::crvimg_lumarange_table_s& t = table[i];
    AepRead(e, p, "end", t.end, false);
    AepRead(e, p, "end_min", t.end_min, false);
    AepRead(e, p, "hig_ratio_thr_down", t.hig_ratio_thr_down, false);
    AepRead(e, p, "hig_ratio_thr_up", t.hig_ratio_thr_up, false);
    AepRead(e, p, "hig_target", t.hig_target, false);
    AepRead(e, p, "hig_weight_down", t.hig_weight_down, false);
    AepRead(e, p, "hig_weight_up", t.hig_weight_up, false);
    AepRead(e, p, "low_ratio_thr_down", t.low_ratio_thr_down, false);
    AepRead(e, p, "low_ratio_thr_up", t.low_ratio_thr_up, false);
    AepRead(e, p, "low_target", t.low_target, false);
    AepRead(e, p, "low_weight_down", t.low_weight_down, false);
    AepRead(e, p, "low_weight_up", t.low_weight_up, false);
    AepRead(e, p, "lv_idx", t.lv_idx, false);
    AepRead(e, p, "ratio_max_hig", t.ratio_max_hig, false);
    AepRead(e, p, "ratio_max_low", t.ratio_max_low, false);
    AepRead(e, p, "ratio_min_hig", t.ratio_min_hig, false);
    AepRead(e, p, "ratio_min_low", t.ratio_min_low, false);
    AepRead(e, p, "start", t.start, false);
    AepRead(e, p, "start_max", t.start_max, false);
  }
}

// Companion to ParseTable with the same rules: exactly eight records, strict lookups, and a
// warning with the old value kept for each missing field.
void ParseExtTable(const std::vector<json>& elements, origin_v3::crvimg_lumarange_ext_table_s (&table)[8]) {
  if (!AepRecordsCount(elements, 8, "ext_table", __func__)) return;
  for (size_t i = 0; i < 8; ++i) {
    const json* e = &elements[i];
    const std::string p = std::to_string(i) + ".";
    origin_v3::crvimg_lumarange_ext_table_s& t = table[i];
    AepRead(e, p, "pos2_ratio_thr_down", t.pos2_ratio_thr_down, false);
    AepRead(e, p, "pos2_ratio_thr_up", t.pos2_ratio_thr_up, false);
    AepRead(e, p, "pos2_target", t.pos2_target, false);
    AepRead(e, p, "pos2_weight_down", t.pos2_weight_down, false);
    AepRead(e, p, "pos2_weight_up", t.pos2_weight_up, false);
    AepRead(e, p, "pos3_ratio_thr_down", t.pos3_ratio_thr_down, false);
    AepRead(e, p, "pos3_ratio_thr_up", t.pos3_ratio_thr_up, false);
    AepRead(e, p, "pos3_target", t.pos3_target, false);
    AepRead(e, p, "pos3_weight_down", t.pos3_weight_down, false);
    AepRead(e, p, "pos3_weight_up", t.pos3_weight_up, false);
    AepRead(e, p, "pos_2", t.pos_2, false);
    AepRead(e, p, "pos_2_max", t.pos_2_max, false);
    AepRead(e, p, "pos_3", t.pos_3, false);
    AepRead(e, p, "pos_3_min", t.pos_3_min, false);
    AepRead(e, p, "ratio_max_pos2", t.ratio_max_pos2, false);
    AepRead(e, p, "ratio_max_pos3", t.ratio_max_pos3, false);
    AepRead(e, p, "ratio_min_pos2", t.ratio_min_pos2, false);
    AepRead(e, p, "ratio_min_pos3", t.ratio_min_pos3, false);
  }
}

// The nested std::array is filled through a pointer to its first row, as one run of 64 * 64 = 4096
// bytes. The 0 for the third dimension tells AepNested that each row holds plain numbers.
void ParseCrvHistoWeight(const std::vector<json>& elements, std::array<std::array<uint8_t, 64>, 64>& table) {
  AepNested(elements, table[0].data(), 64, 64, 0, "crv_histo_weight", __func__);
}

void ParseCrvHistoWeight16(const std::vector<json>& elements, std::array<std::array<uint8_t, 16>, 16>& table) {
  AepNested(elements, table[0].data(), 16, 16, 0, "crv_histo_weight", __func__);
}

// The three overloads of this name differ in the shape or element type of the target, so the type
// of the struct field picks the expected dimensions. Changing a field to a shape without an
// overload fails to compile instead of reading wrongly.
void ParsePointStrengthLut(const std::vector<json>& elements, uint16_t (&table)[8][6][6]) {
  AepNested(elements, &table[0][0][0], 8, 6, 6, "point_strength_lut", __func__);
}

void ParsePointStrengthLut(const std::vector<json>& elements, int8_t (&table)[3][7][7]) {
  AepNested(elements, &table[0][0][0], 3, 7, 7, "point_strength_lut", __func__);
}

void ParsePointStrengthLut(const std::vector<json>& elements, uint16_t (&table)[8][4][4]) {
  AepNested(elements, &table[0][0][0], 8, 4, 4, "point_strength_lut", __func__);
}

void ParseWideHistTargetLut(const std::vector<json>& elements, uint16_t (&table)[4][6][12]) {
  AepNested(elements, &table[0][0][0], 4, 6, 12, "wide_hist_target_lut", __func__);
}

void ParseFaceAdjustValue(const std::vector<json>& elements, int8_t (&table)[3][7][7]) {
  AepNested(elements, &table[0][0][0], 3, 7, 7, "face_adjust_value", __func__);
}

void ParseGreenInfoTable(const std::vector<json>& elements, uint16_t (&table)[5][5]) {
  AepNested(elements, &table[0][0], 5, 5, 0, "green_info_table", __func__);
}

void ParseFaceCurveBlendRatio(const std::vector<json>& elements, float (&table)[9][9]) {
  AepNested(elements, &table[0][0], 9, 9, 0, "face_curve_blend_ratio", __func__);
}

void ParseAdjustRatioTable(const std::vector<json>& elements, float (&table)[8][8]) {
  AepNested(elements, &table[0][0], 8, 8, 0, "adjust_ratio", __func__);
}

void ParseP3Params(const json& value, crvawb_p3_params_s& params) {
  if (value.is_null()) {
    LLOGW << ": json parse fail, null element with structure p3_params";
    return;
  }
  const json* v = &value;
  // This list is required: if it is missing or null, the conversion to a vector throws. Nothing in
  // this function catches the exception, so it goes to the caller, whereas the scalars around it
  // merely log a warning.
  ParseRawData("grw_thr", AepValue(AepMember(v, "grw_thr", false)).get<std::vector<json>>(), params.grw_thr, 4);
  AepRead(v, "", "wgt_default", params.wgt_default, false);
  AepRead(v, "", "adj_thresh_max", params.adj_thresh_max, false);
  AepRead(v, "", "adj_thresh_min", params.adj_thresh_min, false);
  AepRead(v, "", "covrerate_mix", params.covrerate_mix, false);
  AepRead(v, "", "enable", params.enable, false);
  const json* ev = AepMember(v, "ev_range_arr", false);
  // Both range arrays are read to exactly five entries. Shorter arrays leave the remaining entries
  // unchanged and longer ones are cut off, in either case without an error.
  for (size_t i = 0; i < 5; ++i) {
    const json* e = AepElement(ev, i);
    const std::string p = "ev_range_arr." + std::to_string(i) + ".";
    AepRead(e, p, "range_high", params.ev_range_arr[i].range_high, false);
    AepRead(e, p, "range_low", params.ev_range_arr[i].range_low, false);
    AepRead(e, p, "weight", params.ev_range_arr[i].weight, false);
  }
  const json* wg = AepMember(v, "wg_range_arr", false);
  for (size_t i = 0; i < 5; ++i) {
    const json* e = AepElement(wg, i);
    const std::string p = "wg_range_arr." + std::to_string(i) + ".";
    AepRead(e, p, "range_high", params.wg_range_arr[i].range_high, false);
    AepRead(e, p, "range_low", params.wg_range_arr[i].range_low, false);
    AepRead(e, p, "weight", params.wg_range_arr[i].weight, false);
  }
  AepRead(v, "", "wgt_default", params.wgt_default, false);
}

// The block arrives as a void pointer and is cast without any check, so the caller must pass the
// address of an origin_v3::crvimg_param_t. On each error return the block still holds what it held
// before the call.
aError ParseAe(std::string json_text, void* params) {
  if (params == nullptr) {
    LLOGE << "vxc: ParseAe: no parameter block";
    return aError(kInvalidParam, "no parameter block", "vxc");
  }
  auto& target = *static_cast<origin_v3::crvimg_param_t*>(params);
  json doc;
  try {
    doc = json::parse(json_text);
  } catch (const json::parse_error&) {
    LLOGE << "json_string_ is not a valid JSON.";
    return aError(kInvalidParam, "json_string_ is not a valid JSON.", "vxc");
  } catch (const json::exception& e) {
    // A number too large for a double.
    LLOGE << "vxc: ParseAe: " << e.what() << "; the exposure tuning keeps its values";
    return aError(kInvalidParam, e.what(), "vxc");
  }
  // Read over a copy: the block takes the document whole or not at all.
  origin_v3::crvimg_param_t w = target;
  try {
    // A document that is null or has no "ae_params" counts as nothing to do: it returns kOk and
    // leaves the block alone. A document whose top level is an array, string or number throws in
    // the lookup and ends as kInvalidParam.
    const json* ae = AepMember(&doc, "ae_params", true);
    if (ae == nullptr || ae->is_null()) {
      LLOGW << "ae_params empty";
      return aError(kOk, "", "vxc");
    }
    AeValue(ae, "algo_log_enable", w.algo_log_enable);
    AeValue(ae, "dump_param_enable", w.dump_param_enable);
    AeValue(ae, "json_bypass", w.json_bypass);
    // The bypass flag must be read before this test. A value other than 0 skips the rest of the
    // document, yet the three flags above are still committed at the end. If the document leaves
    // the flag out, the value already in the block decides.
    if (w.json_bypass == 0) {
      AeValue(ae, "conver_rate_info.gain_conver_step", w.conver_rate_info.gain_conver_step);
      AeValue(ae, "conver_rate_info.conver_step", w.conver_rate_info.conver_step);
      AeValue(ae, "conver_rate_info.curve_blend_ratio", w.conver_rate_info.curve_blend_ratio);
      AeValue(ae, "conver_rate_info.curve_smooth", w.conver_rate_info.curve_smooth);
      origin_v3::crvimg_faceluma_s& f = w.faceluma;
      AeValue(ae, "faceluma.enable", f.enable);
      AeValue(ae, "faceluma.curve_blend_enable", f.curve_blend_enable);
      AeValue(ae, "faceluma.gain_conver_step", f.gain_conver_step);
      AeValue(ae, "faceluma.mask_weight_ratio", f.mask_weight_ratio);
      AeValue(ae, "faceluma.mask_height", f.mask_height);
      AeList(ae, "faceluma.lv_thr", f.lv_thr);
      AeList(ae, "faceluma.luma_target", f.luma_target);
      AeList(ae, "faceluma.lv_weight", f.lv_weight);
      AeList(ae, "faceluma.face_luma_ratio_max", f.face_luma_ratio_max);
      AeList(ae, "faceluma.face_luma_ratio_min", f.face_luma_ratio_min);
      AeList(ae, "faceluma.face_luma_val", f.face_luma_val);
      ParseFaceCurveBlendRatio(AeElements(ae, "faceluma.face_curve_blend_ratio"), f.face_curve_blend_ratio);
      AeValue(ae, "faceluma.face_curve_blend_conver_rate", f.face_curve_blend_conver_rate);
      AeValue(ae, "faceluma.face_curve_blend_curve_enable", f.face_curve_blend_curve_enable);
      ParseFaceCurveBlendRatio(AeElements(ae, "faceluma.face_curve_blend_curve_ratio"),
                               f.face_curve_blend_curve_ratio);
      AeValue(ae, "faceluma.face_ignore_size", f.face_ignore_size);
      AeList(ae, "faceluma.area_thr", f.area_thr);
      AeList(ae, "faceluma.area_weight", f.area_weight);
      AeList(ae, "faceluma.dis_thr", f.dis_thr);
      AeList(ae, "faceluma.dis_weight", f.dis_weight);
      AeList(ae, "faceluma.scene_ratio_thr", f.scene_ratio_thr);
      AeList(ae, "faceluma.scene_weight", f.scene_weight);
      AeList(ae, "faceluma.blend_weight_scale", f.blend_weight_scale);
      AeValue(ae, "faceluma.curve_blend_weight_min", f.curve_blend_weight_min);
      AeValue(ae, "faceluma.curve_blend_weight_max", f.curve_blend_weight_max);
      AeList(ae, "faceluma.grid_weight", f.grid_weight);
      AeList(ae, "faceluma.y_weight", f.y_weight);
      AeValue(ae, "faceluma.in_state_rate", f.in_state_rate);
      AeValue(ae, "faceluma.in_state_thr", f.in_state_thr);
      AeValue(ae, "faceluma.out_state_rate", f.out_state_rate);
      AeValue(ae, "faceluma.out_state_thr", f.out_state_thr);
      AeValue(ae, "gamma_adjust_enable", w.gamma_adjust_enable);
      AeList(ae, "gamma_curve", w.gamma_curve);
      AeValue(ae, "green_evc_info.green_evc_en", w.green_evc_info.green_evc_en);
      AeList(ae, "green_evc_info.lv", w.green_evc_info.lv);
      ParseGreenInfoTable(AeElements(ae, "green_evc_info.green_wb_thr"), w.green_evc_info.green_wb_thr);
      ParseGreenInfoTable(AeElements(ae, "green_evc_info.green_evc_lut"), w.green_evc_info.green_evc_lut);
      ParseLumaCurveLut(AeElements(ae, "luma.luma_curve_lut"), w.luma.luma_curve_lut);
      ParseLumatgLut(AeElements(ae, "luma.lumatg_lut"), w.luma.lumatg_lut);
      AeList(ae, "luma.weight", w.luma.weight);
      AeList(ae, "luma.y_idx_weight", w.luma.y_idx_weight);
      AeList(ae, "lumaratio_thr.lv", w.lumaratio_thr.lv);
      AeList(ae, "lumaratio_thr.luma_ratio_max", w.lumaratio_thr.luma_ratio_max);
      AeList(ae, "lumaratio_thr.luma_ratio_min", w.lumaratio_thr.luma_ratio_min);
      AeValue(ae, "lumaratio_thr.ev_stable_thr", w.lumaratio_thr.ev_stable_thr);
      origin_v3::crvimg_lumarange_s& lr = w.lumarange;
      AeValue(ae, "lumarange.bias_enable", lr.bias_enable);
      AeValue(ae, "lumarange.enable", lr.enable);
      AeValue(ae, "lumarange.ext_range_enable", lr.ext_range_enable);
      ParseExtTable(AeElements(ae, "lumarange.ext_table"), lr.ext_table);
      AeValue(ae, "lumarange.luma_range_conver_rate", lr.luma_range_conver_rate);
      ParseTable(AeElements(ae, "lumarange.table"), lr.table);
      AeValue(ae, "lumarange.weight_adjust_table.enable", lr.weight_adjust_table.enable);
      AeList(ae, "lumarange.weight_adjust_table.lv_index", lr.weight_adjust_table.lv_index);
      AeList(ae, "lumarange.weight_adjust_table.ae_gain_index", lr.weight_adjust_table.ae_gain_index);
      ParseAdjustRatioTable(AeElements(ae, "lumarange.weight_adjust_table.adjust_ratio"),
                            lr.weight_adjust_table.adjust_ratio);
      AeValue(ae, "lv_calib.ev_value", w.lv_calib.ev_value);
      AeValue(ae, "lv_calib.luma_stat", w.lv_calib.luma_stat);
      AeValue(ae, "lv_calib.lv_lux", w.lv_calib.lv_lux);
      // Key strings must match the document letter for letter, unusual spellings included. A
      // respelled key here would read as absent, and the old setting would stay in force with just
      // a warning.
      AeValue(ae, "ae_curve_blend_enalbe", w.ae_curve_blend_enalbe);
      AeValue(ae, "blend_conver_rt", w.blend_conver_rt);
      AeList(ae, "ae_curve_lv_thr", w.ae_curve_lv_thr);
      AeList(ae, "ae_curve_blend_rt", w.ae_curve_blend_rt);
      AeList(ae, "mix_strength", w.mix_strength);
      origin_v3::crvimg_tonecurve_s& t = w.tonecurve;
      AeValue(ae, "tonecurve.enable", t.enable);
      AeList(ae, "tonecurve.histsum_lut", t.histsum_lut);
      AeValue(ae, "tonecurve.hist_sum_range", t.hist_sum_range);
      AeValue(ae, "tonecurve.peak_anchor_enable", t.peak_anchor_enable);
      AeValue(ae, "tonecurve.peak_num", t.peak_num);
      AeValue(ae, "tonecurve.peak_hist_thr", t.peak_hist_thr);
      AeList(ae, "tonecurve.hist_range_diff", t.hist_range_diff);
      AeList(ae, "tonecurve.peak_limit", t.peak_limit);
      AeList(ae, "tonecurve.input_midgray_lut", t.input_midgray_lut);
      AeList(ae, "tonecurve.lv_thr_target", t.lv_thr_target);
      AeList(ae, "tonecurve.hist_cdf_lut", t.hist_cdf_lut);
      ParseWideHistTargetLut(AeElements(ae, "tonecurve.wide_hist_target_lut"), t.wide_hist_target_lut);
      AeList(ae, "tonecurve.hist_midgray_thr", t.hist_midgray_thr);
      AeList(ae, "tonecurve.midgray_shift", t.midgray_shift);
      AeList(ae, "tonecurve.lv_thr_strength", t.lv_thr_strength);
      AeList(ae, "tonecurve.point_diff_lut", t.point_diff_lut);
      ParsePointStrengthLut(AeElements(ae, "tonecurve.point_strength_lut"), t.point_strength_lut);
      AeValue(ae, "tonecurve.skip_range", t.skip_range);
      AeValue(ae, "tonecurve.midgray_fix", t.midgray_fix);
      AeValue(ae, "tonecurve.conver_step", t.conver_step);
      AeValue(ae, "tonecurve.use_crv_histo", t.use_crv_histo);
      // This table is 64 by 64 and its key is "crv_hist_weight", while the face curve below uses a
      // 16 by 16 table under "crv_histo_weight". Warnings from both readers say crv_histo_weight,
      // so the logged function name is what tells them apart.
      ParseCrvHistoWeight(AeElements(ae, "tonecurve.crv_hist_weight"), t.crv_hist_weight);
      AeList(ae, "tonecurve.y_idx_weight", t.y_idx_weight);
      AeValue(ae, "tonecurve.BP_enable", t.BP_enable);
      AeList(ae, "tonecurve.BP_thr", t.BP_thr);
      AeList(ae, "tonecurve.BP_black_list", t.BP_black_list);
      AeList(ae, "tonecurve.BP_black_step", t.BP_black_step);
      AeList(ae, "tonecurve.BP_white_list", t.BP_white_list);
      AeList(ae, "tonecurve.BP_white_step", t.BP_white_step);
      AeValue(ae, "tonecurve.face_enable", t.face_enable);
      AeList(ae, "tonecurve.ae_index_lut", t.ae_index_lut);
      ParseFaceAdjustValue(AeElements(ae, "tonecurve.face_adjust_value"), t.face_adjust_value);
      origin_v3::crvimg_facetone_s& ft = w.tonecurve_face;
      AeValue(ae, "tonecurve_face.enable", ft.enable);
      AeList(ae, "tonecurve_face.histsum_lut", ft.histsum_lut);
      AeList(ae, "tonecurve_face.histsum_limit", ft.histsum_limit);
      AeValue(ae, "tonecurve_face.hist_sum_range", ft.hist_sum_range);
      AeList(ae, "tonecurve_face.input_midgray_lut", ft.input_midgray_lut);
      AeList(ae, "tonecurve_face.lv_thr_target", ft.lv_thr_target);
      AeList(ae, "tonecurve_face.hist_cdf_lut", ft.hist_cdf_lut);
      ParseWideHistTargetLut(AeElements(ae, "tonecurve_face.wide_hist_target_lut"), ft.wide_hist_target_lut);
      AeValue(ae, "tonecurve_face.point_shift_range", ft.point_shift_range);
      AeList(ae, "tonecurve_face.lv_thr_strength", ft.lv_thr_strength);
      AeList(ae, "tonecurve_face.point_diff_lut", ft.point_diff_lut);
      ParsePointStrengthLut(AeElements(ae, "tonecurve_face.point_strength_lut"), ft.point_strength_lut);
      AeValue(ae, "tonecurve_face.midgray_fix", ft.midgray_fix);
      AeValue(ae, "tonecurve_face.conver_step", ft.conver_step);
      AeValue(ae, "tonecurve_face.use_crv_histo", ft.use_crv_histo);
      ParseCrvHistoWeight16(AeElements(ae, "tonecurve_face.crv_histo_weight"), ft.crv_histo_weight);
      AeList(ae, "tonecurve_face.y_idx_weight", ft.y_idx_weight);
      AeList(ae, "xfov_table", w.xfov_table);
      AeValue(ae, "sky.sky_enable", w.sky.sky_enable);
      AeValue(ae, "sky.in_state_thr", w.sky.in_state_thr);
      AeValue(ae, "sky.out_state_thr", w.sky.out_state_thr);
      AeValue(ae, "sky.luma_ratio_max", w.sky.luma_ratio_max);
      AeValue(ae, "sky.luma_ratio_min", w.sky.luma_ratio_min);
    }
  } catch (const json::exception& e) {
    LLOGE << "vxc: ParseAe: " << e.what() << "; the exposure tuning keeps its values";
    return aError(kInvalidParam, e.what(), "vxc");
  }
  // The check also runs when json_bypass skipped the lists, and it sees the merged copy. A
  // document that supplies good values can thus still be refused because of a list kept from the
  // block, for example after a wrongly sized list was skipped with a warning.
  const std::string unusable = AeUnusable(w);
  if (!unusable.empty()) {
    LLOGE << "vxc: ParseAe: " << unusable << "; the exposure tuning keeps its values";
    return aError(kInvalidParam, unusable, "vxc");
  }
  // The one place where the caller's block is written. Moving hands over the vectors held by the
  // copy instead of duplicating them, and w is not used afterwards.
  target = std::move(w);
  return aError(kOk, "", "vxc");
}

// Follows the same steps as ParseAe for a crvawb_param_s, which the caller must really have
// passed, since the void pointer is cast unchecked. The differences are that the values come from
// "awb_params" and that the final check is AepUnusable.
aError ParseAwb(std::string json_text, void* record) {
  if (record == nullptr) {
    LLOGE << "vxc: ParseAwb: no parameter record";
    return aError(kInvalidParam, "no parameter record", "vxc");
  }
  crvawb_param_s& target = *static_cast<crvawb_param_s*>(record);
  json doc;
  try {
    doc = json::parse(json_text);
  } catch (const json::parse_error&) {
    LLOGE << "json_string_ is not a valid JSON.";
    return aError(kInvalidParam, "json_string_ is not a valid JSON.", "vxc");
  } catch (const json::exception& e) {
    // A number too large for a double.
    LLOGE << "vxc: ParseAwb: " << e.what() << "; the white-balance tuning keeps its values";
    return aError(kInvalidParam, e.what(), "vxc");
  }
  // Read over a copy: the record takes the document whole or not at all.
  crvawb_param_s work = target;
  try {
    const json* awb = AepMember(&doc, "awb_params", true);
    if (awb == nullptr || awb->is_null()) {
      LLOGW << "awb_params empty";
      return aError(kOk, "", "vxc");
    }
    // The bypass and log flags sit in an "ae_params" group nested inside "awb_params", separate
    // from the top-level group of that name that ParseAe reads. If the nested group is missing or
    // null, the flags already in the record apply.
    const json* ae = AepMember(awb, "ae_params", true);
    AepRead(ae, "ae_params.", "algo_log_enable", work.ae_params.algo_log_enable, true);
    AepRead(ae, "ae_params.", "json_bypass", work.ae_params.json_bypass, true);
    if (work.ae_params.json_bypass == 0) {
      // Fetches a list as a copy of its elements. Conversion from null throws, so once bypass is
      // 0, each table requested through this helper must be present, or the whole document is
      // rejected. Missing scalars and pairs are merely skipped with a warning.
      auto table = [awb](const char* key) { return AepValue(AepMember(awb, key, true)).get<std::vector<json>>(); };
      AepRead(awb, "", "adj_calc_by_wp", work.adj_calc_by_wp, true);
      AepRead(awb, "", "adj_use_mwb", work.adj_use_mwb, true);
      ParseGrayworldRegion(table("grayworld_region"), work.grayworld_region);
      AepRead(awb, "", "ls_remove_dis_max", work.ls_remove_dis_max, true);
      AepRead(awb, "", "ls_remove_num", work.ls_remove_num, true);
      ParseManulWbLut(table("manul_wb_lut"), work.manul_wb_lut);
      AepReadPair(awb, "", "manul_wb_offset", work.manul_wb_offset.rg, work.manul_wb_offset.bg, true);
      AepRead(awb, "", "manul_wblut_en", work.manul_wblut_en, true);
      ParseSceneThr(table("scene_thr"), work.scene_thr);
      // Fetched without the table helper because it is an object and not a list. This also makes
      // it optional, as ParseSpecialScene accepts the null that stands for an absent key.
      ParseSpecialScene(AepValue(AepMember(awb, "special_scene", true)), work.special_scene);
      AepReadPair(awb, "", "underwater_info", work.underwater_info.rg, work.underwater_info.bg, true);
      ParseWbAdjLut(table("wb_adj_lut"), work.wb_adj_lut);
      AepReadPair(awb, "", "wb_init", work.wb_init.rg, work.wb_init.bg, true);
      AepReadPair(awb, "", "wb_ls_calib", work.wb_ls_calib.rg, work.wb_ls_calib.bg, true);
      ParseWbLsLut(table("wb_ls_lut"), work.wb_ls_lut);
      ParseWbLsRemove(table("wb_ls_remove"), work.wb_ls_remove);
    }
  } catch (const json::exception& e) {
    LLOGE << "vxc: ParseAwb: " << e.what() << "; the white-balance tuning keeps its values";
    return aError(kInvalidParam, e.what(), "vxc");
  }
  // Runs after all reading because its rules span several fields: the count ls_remove_num limits
  // which removal entries matter, and manul_wblut_en decides whether the manual table matters at
  // all. Tables skipped for their size are judged by their earlier contents.
  const std::string unusable = AepUnusable(work);
  if (!unusable.empty()) {
    LLOGE << "vxc: ParseAwb: " << unusable << "; the white-balance tuning keeps its values";
    return aError(kInvalidParam, unusable, "vxc");
  }
  target = work;
  return aError(kOk, "", "vxc");
}

}  // namespace vxc
