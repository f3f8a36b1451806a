#pragma once

// Readers of the exposure tuning document: the typed field reader shared by
// every document and table, and the reader of the white-balance object
// ("awb_params") with its tables.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "Utils/aError.h"
#include "Utils/camfx_api.h"

#include "origin_v3/crvimg_param.h"

struct crvawb_param_s;
struct crvawb_p3_params_s;
struct crvawb_special_scene_param_s;
struct crvawb_grwd_region_s;
struct crvwb_manul_wb_s;
struct crvwb_adj_s;
struct crvwb_ls_s;

namespace vxc {

// Stores the elements of one JSON array in `count` slots. A null first
// element or a list of another length is logged as a warning and leaves
// every slot as it was; a value the slot type does not take raises the JSON
// library's type error, after the slots before it were written. Provided
// for float, int32_t, double, uint8_t, uint16_t and int8_t.
template <typename T>
void ParseRawData(std::string name, const std::vector<nlohmann::json>& elements, T* values, size_t count);

// Stores one value; null (what an absent key reads as) is logged as a
// warning and keeps `out`. Provided for uint8_t, uint16_t, int16_t, int8_t,
// int32_t, uint32_t, float, double and bool.
template <typename T>
void ParseRawData(std::string name, const nlohmann::json& value, T& out);

// Reads the "awb_params" object of a tuning document into the white-balance
// tuning record `record` (a crvawb_param_s). The record changes only when
// the whole object was read and its values are usable by the engine: a text
// that is not JSON, a value of the wrong type, a missing table, or values
// the engine cannot run with (more removal light sources than the table
// holds, zero divisors) leave it as it was and give -10 with the cause as
// message. A document without "awb_params", or one whose "json_bypass" is
// set, reads nothing beyond the two flags and gives 0.
CAMFX_API aError ParseAwb(std::string json, void* record);

// Reads the "ae_params" object of a tuning document into the exposure
// parameter block `params` (a vxc::origin_v3::crvimg_param_t), on the same
// terms as ParseAwb: the block changes only when the whole object was read
// and every knot list the models interpolate over rises strictly.
CAMFX_API aError ParseAe(std::string json_text, void* params);

// Reads a white-balance weighting record from its JSON object.
void ParseP3Params(const nlohmann::json& value, crvawb_p3_params_s& params);

// Readers of the exposure document's tables: a table of the wrong shape is
// logged and left as it was.
void ParseLumatgLut(const std::vector<nlohmann::json>& elements,
                    std::vector<origin_v3::crvimg_lumatarget_lut_s>& table);
void ParseLumaCurveLut(const std::vector<nlohmann::json>& elements,
                       std::vector<origin_v3::crvimg_luma_curve_lut_s>& table);
void ParseTable(const std::vector<nlohmann::json>& elements, origin_v3::crvimg_lumarange_table_s (&table)[8]);
void ParseExtTable(const std::vector<nlohmann::json>& elements, origin_v3::crvimg_lumarange_ext_table_s (&table)[8]);
void ParseCrvHistoWeight(const std::vector<nlohmann::json>& elements,
                         std::array<std::array<uint8_t, 64>, 64>& table);
void ParseCrvHistoWeight16(const std::vector<nlohmann::json>& elements,
                           std::array<std::array<uint8_t, 16>, 16>& table);
void ParsePointStrengthLut(const std::vector<nlohmann::json>& elements, uint16_t (&table)[8][6][6]);
void ParsePointStrengthLut(const std::vector<nlohmann::json>& elements, int8_t (&table)[3][7][7]);
void ParsePointStrengthLut(const std::vector<nlohmann::json>& elements, uint16_t (&table)[8][4][4]);
void ParseWideHistTargetLut(const std::vector<nlohmann::json>& elements, uint16_t (&table)[4][6][12]);
void ParseFaceAdjustValue(const std::vector<nlohmann::json>& elements, int8_t (&table)[3][7][7]);
void ParseGreenInfoTable(const std::vector<nlohmann::json>& elements, uint16_t (&table)[5][5]);
void ParseFaceCurveBlendRatio(const std::vector<nlohmann::json>& elements, float (&table)[9][9]);
void ParseAdjustRatioTable(const std::vector<nlohmann::json>& elements, float (&table)[8][8]);

void ParseSceneThr(const std::vector<nlohmann::json>& elements, float (&scene_thr)[4][2]);
void ParseSpecialScene(const nlohmann::json& value, crvawb_special_scene_param_s& special_scene);
void ParseGrayworldRegion(const std::vector<nlohmann::json>& elements, crvawb_grwd_region_s (&regions)[4]);
void ParseManulWbLut(const std::vector<nlohmann::json>& elements, crvwb_manul_wb_s (&lut)[16]);
void ParseWbAdjLut(const std::vector<nlohmann::json>& elements, crvwb_adj_s (&lut)[5]);
void ParseWbLsLut(const std::vector<nlohmann::json>& elements, crvwb_ls_s (&lut)[31]);
void ParseWbLsRemove(const std::vector<nlohmann::json>& elements, crvwb_ls_s (&lut)[4]);

}  // namespace vxc
