/*
 * Declares the engine class and the plain records that pass through it. Tile statistics enter as a
 * hardware block or as recorded simulation tables and are handled as grids of crvwb_grids_val_s.
 * The search, averaging, adjustment and convergence methods cooperate through the large set of
 * shared data members, so the order of calls matters: a step works on what earlier steps left in
 * the object. The tuning record is held by address, while the curve, ratio tables and maps are
 * members of the engine, so the record must stay valid for as long as the engine uses it. The
 * class has no lock among its members.
 */
#pragma once

// The automatic white-balance engine: from a grid of per-tile colour
// statistics it finds white points along the tuned light-source curve and
// converges to red and blue gains relative to green (4096 = 1.0) and a colour
// temperature, frame by frame, on its caller's thread.

#include <cstddef>
#include <cstdarg>
#include <cstdint>

#include "Utils/camfx_api.h"
#include "awb_offline_bp/common/src/crv_svc_image_platform.h"
#include "awb_offline_bp/corv_awb/src/crvawb_param.h"

extern "C" {

// The per-frame record between the caller and the engine.
struct crvawb_args_s {
  // The two ratios use the 4096 = 1.0 scale, so 6144 stands for 1.5. The fields add up to 12 bytes
  // with no padding between them, and reordering them would change what a separately built caller
  // reads.
  uint32_t rg;
  uint32_t bg;
  uint16_t weight;
  uint8_t lock_state;
  uint8_t capture_lock;
};

// One tile of the statistics grid.
struct crvwb_grids_val_s {
  // Five 32-bit words make 20 bytes, the record size of the non-zero simulation layout. The
  // 16-byte layout is one word shorter, so its tables cannot be read by casting them to this type.
  uint32_t rg;
  uint32_t gr;
  uint32_t bg;
  uint32_t luma;
  uint32_t extra;
};

// Bounds and minimum weight describe what to average; weight_sum, rg and bg hold the accumulated
// weight and the gains. The engine keeps five of these in wp_avg_region.
struct crvawb_wp_avg_region_s {
  uint16_t update;
  uint16_t col_first;
  uint16_t row_first;
  uint16_t col_last;
  uint16_t row_last;
  uint16_t weight_min;
  uint32_t weight_sum;
  // A bare address with no length beside it. Code that reads through it depends on the map still
  // existing and covering the rows and columns named above.
  uint8_t* weight_map;
  uint32_t rg;
  uint32_t bg;
};

// Copying this struct copies the two table addresses and not the tiles, so both copies then refer
// to the same tables. For the size of an input buffer: two tables of 32 x 32 tiles at 20 bytes
// take 20480 bytes each, and with the 32-byte header the buffer needs 40992 bytes.
struct crvawb_sim_data_t_ {
  float ev;
  uint16_t cols;
  uint16_t rows;
  uint16_t chno_count;
  uint8_t sim_update0;
  uint8_t sim_update1;
  crvwb_grids_val_s* stat0;
  crvwb_grids_val_s* stat1;
};

// The hardware statistics block: header bytes 17 (tile columns), 18 (tile
// rows), 24 and 26 (tile width and height, u16), 224 (statistics shift,
// u16), 238 (channel index); from byte 260 the tiles, row after row, 20 bytes
// each: red, green and blue sums (u32), then 8 bytes not read.
struct crvawb_cfa_stat_s {
  // Both arrays are bytes, so the struct has an alignment of 1 and the wider fields inside may be
  // unaligned; copy them out rather than casting the address. In a grid of 64 columns, the tile in
  // row 2, column 5 is number 133, which starts 2660 bytes into tiles and 2920 bytes into the
  // block.
  uint8_t header[260];
  uint8_t tiles[64 * 64 * 20];
};

// Rows come before columns here, while crvawb_sim_data_t_ and most method signatures put columns
// first. A positional initialiser with the two swapped still compiles. The tiles are referenced by
// address and not held in the struct.
struct crv_awb_tites_info_t {
  uint16_t rows;
  uint16_t cols;
  crvwb_grids_val_s* tiles;
};

// Carries green explicitly, unlike crvwb_gain_s, where green is the implied reference of 4096.
// Code converting between the two has to take the green value into account.
struct _ZEDE_DSP_IMG_WB_GAIN_s_ {
  uint32_t r_gain;
  uint32_t g_gain;
  uint32_t b_gain;
};

struct ZEDE_3A_STATUS_s {
  uint8_t bytes[4];
};

// The field-of-view attribute block: one word per input channel.
struct _CrvUti_Fov_Attr_t {
  // The 16 words match the 16-entry per-channel arrays of the engine, such as fov_attr, cfa_stat
  // and ik_pending, so these lengths have to change together.
  uint32_t attr[16];
};

}  // extern "C"

// Helpers of the engine that are not part of its interface.
#define CRVAWB_LOCAL __attribute__((visibility("hidden")))

// One object holds the complete state of one engine, with several large arrays inline: ls_curve
// alone takes 120 x 120 = 14400 bytes and meter_weight another 8192. That is a lot for a small
// thread stack. CAMFX_API applies to the class as a whole, and CRVAWB_LOCAL hides single private
// helpers again.
class CAMFX_API CorvAWBClass {
 public:
  CorvAWBClass();
  ~CorvAWBClass();
  // A memberwise copy would duplicate the raw pointers and buffer records below, leaving two
  // engines working on the same memory. Pass engines by reference or pointer.
  CorvAWBClass(const CorvAWBClass&) = delete;
  CorvAWBClass& operator=(const CorvAWBClass&) = delete;

  // Lifecycle.
  uint32_t CrvAwb_SetAlgParamAddr(void* param);
  // Returns an untyped address that the caller casts back to crvawb_param_s. Tables built from the
  // record, such as ls_curve, are separate storage in the engine, so writing to the record through
  // this pointer does not change them by itself.
  void* CrvAwb_GetAlgParamAddr();
  uint32_t CrvAwb_AlgParamInit();
  uint32_t CrvAwb_WBStructParamInit();
  uint32_t CrvAwb_WBCalcParamInit(uint32_t unused);
  uint32_t CrvAAA_Awb_AlgInit(uint32_t a, uint32_t b);
  uint32_t CrvAwb_Init(crvawb_args_s* args);
  uint32_t CrvAwb_ProcessInit();

  // Light-source curve, ratio tables and colour temperature.
  int32_t CrvAwb_WBCurveGenerate();
  int32_t CrvAwb_RBRatioInit();
  int32_t CrvAwb_DistanceLutInit();
  int32_t CrvAwb_AdjRatioInit();
  int32_t CrvAwb_AdjRatioInitNew();
  int32_t CrvAwb_AdjRatioInitOld();
  int32_t CrvAwb_ManulRbRatioInit();
  int32_t CrvAwb_WBCurveDistanceUpdate(uint16_t ratio);
  // The arguments are 16 bits wide, so the largest gain that fits is 65535, just under 16.0. A
  // 32-bit gain of 65536 would be narrowed to 0 without an error, so limit values before passing
  // them.
  uint32_t CrvAwb_GetPointDistance(uint16_t rg1, uint16_t bg1, uint16_t rg2, uint16_t bg2);
  int32_t CrvAwb_CTvalToWBGain(uint32_t ct, uint32_t* rg, uint32_t* bg);
  int32_t CrvAwb_CTvalToWBGainNew(uint32_t ct, uint32_t* rg, uint32_t* bg);
  int32_t CrvAwb_CTvalToWBGainOld(uint32_t ct, uint32_t* rg, uint32_t* bg);
  // The reverse direction of CrvAwb_CTvalToWBGain: here the gains are plain inputs and the
  // temperature is written through the pointer.
  int32_t CrvAwb_WBGainToCTValue(uint32_t rg, uint32_t bg, uint32_t* ct);
  int32_t CrvAwb_SetFovGroup(const _CrvUti_Fov_Attr_t* attr);
  int32_t CrvAwb_CfaStat_Clean();
  int32_t CrvAAA_Awb_SetIk(uint32_t r, uint32_t g, uint32_t b, uint32_t no_pending);
  int32_t CrvAwb_Ik_Exec(const void* context);
  int32_t CrvAwb_Set_CalcRatioScale(uint32_t scale);

  // White-point search and averaging.
  int32_t CrvAwb_CalcMaxWeight(uint16_t* max_weight);
  int32_t CrvAwb_WhitePointSearch(uint32_t chno, uint8_t scene, uint16_t row_block,
                                  uint16_t col_phase, uint16_t row_phase, uint8_t full);
  int32_t CrvAwb_WhitePointSearchNoDebug(uint32_t chno, uint8_t scene, crvwb_grids_val_s* tiles,
                                         uint16_t row_block, uint16_t col_phase,
                                         uint16_t row_phase, uint8_t full);
  int32_t CrvAwb_WhitePointSearchDebug(uint32_t chno, uint8_t scene, crvwb_grids_val_s* tiles,
                                       uint16_t row_block, uint16_t col_phase, uint16_t row_phase,
                                       uint8_t full);
  // The gain, the number of white points and their weight come back through the pointers, while
  // the int32_t return value is separate from them. CrvAwb_WhitePointGetAvgCollect2 takes the same
  // arguments, so the two can be exchanged at a call site.
  int32_t CrvAwb_WhitePointGetAvg(uint16_t done, uint16_t total, crvwb_gain_s* gain,
                                  uint32_t* wp_num, uint32_t* wp_weight);
  int32_t CrvAwb_WhitePointGetAvgCollect2(uint16_t done, uint16_t total, crvwb_gain_s* gain,
                                          uint32_t* wp_num, uint32_t* wp_weight);
  int32_t CrvAwb_GetMaxWeightWhitePointNum(uint16_t* index, uint32_t* weight);

  // Gain adjustment and gray world.
  int32_t CrvAwb_WbValueAdj(uint8_t chno, crvwb_gain_s* gain, uint32_t wp_strength);
  // The gain is adjusted through the pointer while ref arrives as a copy. A caller may therefore
  // pass the same gain for both, and the reference stays fixed while the gain is rewritten.
  int32_t CrvAwb_WbValueAdjOld(uint8_t chno, crvwb_gain_s* gain, crvwb_gain_s ref);
  int32_t CrvAwb_WbValueAdjNew(uint8_t chno, crvwb_gain_s* gain, crvwb_gain_s ref);
  int32_t CrvAwb_WbValueStageOffset(uint8_t first, uint16_t stage, uint16_t stage_num,
                                    crvwb_gain_s* gain);
  uint32_t CrvAwb_AddGrayWorld(uint32_t wp_strength, crvwb_gain_s* gain);
  int32_t CrvAwb_OutGrayWorldCal(uint32_t chno);
  // Works on float gains, like rg_prev and bg_prev, and not on the integer pair used by the
  // averaging methods.
  int32_t CrvAwb_NextGainByGrayWorld(crvawb_args_s* args, float* rg, float* bg);
  int32_t CrvAwb_SetUnderWaterStatus(uint32_t chno, uint32_t on);
  uint8_t CrvAwb_GetCurrActiveVin();
  uint32_t CrvAwb_ChnoProcessRestart(uint32_t chno);
  uint32_t CrvAwb_GetCurrWbGain(uint32_t* rg, uint32_t* bg);

  // The per-frame pass.
  int32_t CrvAwb_CfaStat_Give(const crvawb_cfa_stat_s* block);
  int32_t CrvAwb_CfaStat_Take(void** out);
  uint32_t CrvAAA_Awb_AlgDataPrepare(uint32_t chno, uint32_t unused, crvawb_args_s* args);
  uint32_t CrvAAA_Awb_CfaDataPrepare(uint32_t chno, uint32_t unused, uint32_t ch,
                                     crv_awb_tites_info_t* info, _ZEDE_DSP_IMG_WB_GAIN_s_* gain);
  int32_t CrvAwb_SetEvCurr(float ev);
  uint32_t CrvAwb_Process(uint32_t chno, crvawb_args_s* args);
  int32_t CrvAAA_Awb_SetArgsResults(uint32_t chno, crvawb_args_s* args);
  int32_t CrvAAA_Awb_GetArgsResults(uint32_t chno, crvawb_args_s* args);
  int32_t CrvAAA_Awb_SetInfo(uint32_t chno, uint32_t unused, crvawb_args_s* args,
                             ZEDE_3A_STATUS_s* st1, ZEDE_3A_STATUS_s* st2);
  int32_t CrvAwb_SetStillGain(uint32_t a, uint32_t b, uint32_t rg, uint32_t bg);

  // Stage and channel bookkeeping, region averages, status records.
  int32_t CrvAwb_GetCalcStageParam(uint8_t full, uint8_t f, uint8_t r, uint8_t c, uint8_t* col_step,
                                   uint8_t* row_step, uint16_t* first, uint16_t* last);
  int32_t CrvAwb_GetCurrCalcStage(uint8_t full, uint8_t* frame, uint8_t* row, uint8_t* col);
  int32_t CrvAwb_GetNextCalcStage(uint8_t full, uint8_t stage_done, uint8_t* frame, uint8_t* row, uint8_t* col);
  uint32_t CrvAwb_ChnoProcessSkip(uint32_t ch);
  uint32_t CrvAwb_SetStatChnoCount(uint32_t n);
  uint32_t CrvAwb_GetStatChnoCount(uint32_t unused);
  uint32_t CrvAwb_GetNextChno(uint32_t ch);
  int32_t CrvAwb_GetWhitePointType(uint16_t index);
  uint32_t CrvAwb_GetWhitePointGainAvg(crvawb_wp_avg_region_s* region);
  int32_t CrvAwb_WhitePointGainAvgCalc();
  int32_t CrvAwb_SetWhitePointGainAvgUpdate(uint32_t index, uint8_t* map, uint16_t col_first, uint16_t row_first,
                                            uint16_t col_last, uint16_t row_last, uint16_t weight_min);
  uint64_t CrvAwb_GetWhitePointGainAvgValue(uint32_t index);
  uint32_t CrvAwb_GetEofInfo(void* record);  // 28 bytes, packed fields
  uint32_t CrvAwb_GetSimInfo(crvawb_sim_data_t_* info);

  // Controls and accessors.
  uint32_t CrvAwb_GetTimeFromInit();
  uint32_t CrvAwb_GetFrameFromInit();
  uint32_t CrvAwb_PrcsTaskIsDisable();
  uint32_t CrvAwb_GetAlgoEnable();
  uint32_t CrvAwb_GetDebugEnable();
  uint32_t CrvAwb_GetHdrStatAddExpoRatio();
  uint32_t CrvAwb_HdrStatGainDisable();
  uint32_t CrvAwb_GetStatDataFromApi();
  uint32_t CrvAwb_GetStatYWeightEn();
  uint32_t CrvAwb_GetStatYAddGamma();
  // The returned pointer tells nothing about the length. The table of this element type in the
  // tuning record has 32 entries, and the gamma table there has 1024.
  crvawb_y_weight_s* CrvAwb_GetStatYWeightLut();
  uint8_t* CrvAwb_GetStatYGammaLut();
  uint32_t CrvAwb_GetSaveFileStatus();
  uint32_t CrvAwb_GetDbgSaveFile();
  uint32_t CrvAwb_SetDbgSaveFile(uint16_t v);
  uint32_t CrvAwb_SetSimulationMode(uint16_t m);
  uint32_t CrvAwb_GetCaptureState();
  uint32_t CrvAwb_SetImgMode(uint8_t m);
  uint32_t CrvAwb_GetImgMode(uint8_t* m);
  uint32_t CrvAwb_SetConverMode(uint8_t m);
  uint32_t CrvAwb_GetConverMode(uint8_t* m);
  uint32_t CrvAwb_SetAspectRatio(uint8_t r);
  uint32_t CrvAwb_GetAspectRatio(uint8_t* r);
  uint32_t CrvAwb_SetConverStart(uint16_t n);
  uint32_t CrvAwb_GetFrameSkip(uint8_t unused, uint16_t* out);
  uint32_t CrvAwb_SetFastCalc(uint8_t v);
  uint32_t CrvAwb_GetFastCalc(uint8_t* v);
  uint32_t CrvAwb_SetFileName(const char* name);
  uint32_t CrvAwb_SetCT(uint32_t ct);
  uint32_t CrvAwb_GetWBMode(uint8_t* m);
  uint32_t CrvAwb_GetGRWGain(uint16_t* rg, uint16_t* bg);
  // These outputs are 16 bits wide, whereas CrvAwb_GetCurrWbGain writes 32-bit values. The pointer
  // types must match the getter, and a gain of 16.0 or more does not fit here.
  uint32_t CrvAwb_GetTargetGain(uint16_t* rg, uint16_t* bg);
  uint32_t CrvAwb_GetCurrCTValue();
  uint32_t CrvAwb_SetWbWeight(uint16_t w);
  uint32_t CrvAwb_GetWbWeight(uint8_t* w);
  uint32_t CrvAwb_SetFpsMode(uint8_t m);
  uint32_t CrvAwb_SetVideoLockDisable(uint8_t v);
  uint32_t CrvAwb_SetVideoTimeLapseMode(uint8_t v);
  uint32_t CrvAwb_SetVideoTimeShiftMode(uint8_t v);
  uint32_t CrvAwb_GetUnderWaterStatus(uint32_t unused);
  uint32_t CrvAwb_GetCurrConverrate(uint32_t unused);
  uint32_t CrvAwb_GetMeterMode(uint32_t pos);
  uint32_t CrvAwb_GetProcessState(uint8_t* s);
  uint32_t CrvAwb_GetStructVersion(uint32_t* v);
  uint32_t CrvAwb_FrameCntReset();
  uint32_t CrvAwb_SetOnOff(uint8_t b);
  uint32_t CrvAwb_GetOnOff();
  uint32_t CrvAwb_SetStatChnoCalc(uint8_t c);
  uint32_t CrvAwb_StatChnoInit(uint32_t n, uint8_t c);
  float CrvAwb_GetSumRatio_R();
  float CrvAwb_GetSumRatio_B();
  float* CrvAwb_GetCurrRatio_R();
  float* CrvAwb_GetCurrRatio_B();
  uint32_t CrvAwb_SetStatUpdate(uint8_t v);
  uint32_t CrvAwb_SetSimUpdate(uint8_t v);
  uint32_t CrvAwb_GetCfaStatAttr(uint32_t a, uint32_t b, void** addr, uint16_t* cols, uint16_t* rows);
  uint32_t CrvAwb_GetGlobal_wb_gain(uint32_t unused);
  uint32_t CrvAwb_FrameWait(uint32_t chno);
  uint32_t CrvAAA_Awb_Start(uint32_t chno);
  uint32_t CrvAAA_Awb_Stop(uint32_t chno);
  uint32_t CrvAAA_Awb_ProcessSemGive(uint32_t chno);
  uint32_t CrvAAA_Awb_ProcessSemTake(uint32_t chno);
  uint32_t CrvAAA_Awb_ProcessTaskInit(uint32_t chno);
  uint32_t CrvAwb_simProcess(uint32_t chno);
  uint32_t CrvAwb_SysVinInit(uint32_t vin, uint32_t id);
  uint32_t CrvAwb_SysVinDeInit(uint32_t vin);
  uint32_t CrvAwb_SetVinActive(uint32_t vin);
  uint32_t CrvAwb_SetVinDeActive(uint32_t vin);
  uint32_t CrvAwb_VinIsActive(uint32_t vin);
  uint32_t CrvAwb_ThisFrameIsSkip(uint32_t unused);
  uint32_t CrvAwb_FrameStageIsReset();
  uint32_t CrvAwb_AllStageIsReset();
  uint32_t CrvAwb_SetCaptureState(uint8_t state);
  uint32_t CrvAwb_SetWBMode(uint8_t mode, uint32_t rg, uint32_t bg);
  uint32_t CrvAwb_SetCfaStatAddr(void* addr, uint16_t cols, uint16_t rows, uint16_t index, uint8_t update);
  uint32_t CrvAwb_SetAfStatAddr(void* addr, uint16_t cols, uint16_t rows, uint16_t index);
  uint32_t CrvAwb_SetMeterMode(uint32_t pos, uint8_t mode);
  uint32_t CrvAwb_LockSemTake(uint32_t a, uint32_t b);

  // Special scenes: large uniform areas of one colour in the upper half.
  int32_t CrvAwb_SpecialSceneDetect(uint32_t chno, crvwb_grids_val_s* tiles);
  uint32_t CrvAwb_SpecialSceneInRangeDet(uint32_t chno, crvwb_grids_val_s* tiles, uint8_t* flags,
                                         uint32_t cols, uint32_t rows);
  uint32_t CrvAwb_SpecialSceneRgainUniformDet(uint32_t chno, crvwb_grids_val_s* tiles, uint8_t* flags,
                                              uint32_t cols, uint32_t rows);
  uint32_t CrvAwb_SpecialSceneBgainUniformDet(uint32_t chno, crvwb_grids_val_s* tiles, uint8_t* flags,
                                              uint32_t cols, uint32_t rows);
  uint32_t CrvAwb_SpecialSceneLumaUniformDet(uint32_t chno, crvwb_grids_val_s* tiles, uint8_t* flags,
                                             uint32_t cols, uint32_t rows);
  // Takes separate input and output maps because a region test looks at neighbouring tiles. If it
  // wrote into the map it reads, later regions would count flags that earlier regions had already
  // changed.
  int32_t CrvAwb_SpecialSceneBigGridsDet(uint32_t chno, crvwb_grids_val_s* tiles, uint8_t* flags_in,
                                         uint8_t* flags_out, uint32_t cols, uint32_t rows);
  uint32_t CrvAwb_SpecialGlobalWbInRangeDet(crvwb_gain_s* gain);
  int32_t CrvAwb_WpAddSpecialSceneOffset(crvwb_gain_s* gain, uint16_t ct);
  // Hands out the address of a map through the double pointer together with its dimensions, so the
  // caller supplies a pointer variable and no buffer. Read the map with the returned column and
  // row counts, not with a fixed width of 64.
  int32_t CrvAwb_SpecialSceneGetFlag(uint8_t chno, uint8_t** map, uint32_t* cols, uint32_t* rows,
                                     uint32_t* count);

  // Sky report: columns of all channels, rows and the special-scene count;
  // -1 while the special-scene detection is off or has no map.
  int32_t CrvAwb_SkySceneGetFlag(uint32_t* cols, uint32_t* rows, uint32_t* count);

  // Simulation input: recorded tile values instead of live statistics.
  // The buffer is a 32-byte header (ev f32, cols u16, rows u16, channel
  // count u16, two table flags u8) followed by the tables it flags, each
  // cols x rows records of 20 bytes (layout non-zero) or 16 bytes; a buffer
  // shorter than its header says, or a grid outside 1..64 x 1..64, is
  // refused with nothing changed.
  uint32_t CrvAwb_SetSimulationData(const void* buffer, size_t length, uint32_t layout);
  uint32_t CrvAwb_LoadSimulationData(float ev, uint16_t cols, uint16_t rows, const char* path);
  // Reads the simulation text (numbers with optional labels ending in ":")
  // into the simulation tables, which must exist.
  void CrvAwb_ParseSimulationText(const char* text, size_t length);
  uint32_t CrvAwb_SetWPRegionIndex(uint16_t index);

  // Debug settings, prints and the gain sweep.
  uint32_t CrvAwb_SetDebug(uint32_t chno, uint32_t argc, char** argv);
  // The format attribute counts the implicit object as argument 1, which makes kind argument 2,
  // format 3 and the first variable argument 4. If a parameter is added before format, both
  // numbers must move up or the compiler checks the wrong argument.
  void CrvAwb_Debug_Print(uint32_t kind, const char* format, ...) __attribute__((format(printf, 3, 4)));
  uint32_t CrvAwb_SetDbgInfoDump(uint8_t mode);
  uint32_t CrvAwb_SetSaveFileStatue(uint32_t chno, uint16_t status, uint16_t param);
  uint32_t CrvAwb_DebugSettingInit();
  uint32_t CrvAwb_Debug_Stamp(const char* text);
  uint32_t CrvAwb_Debug_SaveFile(char* text);
  uint32_t CrvAwb_DbgInfoDumpCheck(uint32_t chno);
  uint32_t CrvAwb_DebugDumpStage1(uint32_t chno, uint8_t flags);
  uint32_t CrvAwb_DebugDumpStage2(uint32_t chno, uint8_t flags);
  uint32_t CrvAwb_DebugDumpStage3(uint32_t chno, uint8_t flags);
  uint32_t CrvAwb_DebugTest(crvwb_gain_s gain, uint32_t* out_rg, uint32_t* out_bg);
  // The stride is separate from per_line, so a narrower window of a wider matrix can be printed.
  // The 8-bit variant differs in the element type alone.
  uint32_t CrvUtilityDump2DMatrixUINT16(const uint16_t* values, uint32_t lines, uint32_t per_line, uint32_t stride,
                                        uint32_t width, void* print, uint32_t flag);
  uint32_t CrvUtilityDump2DMatrixUINT8(const uint8_t* values, uint32_t lines, uint32_t per_line, uint32_t stride,
                                       uint32_t width, void* print, uint32_t flag);
  uint32_t CrvAwb_SetWPRegionRatio(uint16_t ratio);

  // EV scene state and scene smoothing.
  uint8_t CrvAwb_SceneDecision(float ev);
  int32_t CrvAwb_SceneSmooth(uint8_t force, float ev, uint8_t state);

  // Convergence rate, lock state and frame skip.
  uint32_t CrvAwb_ConverRateCalc(uint32_t wp_strength, uint8_t fps, crvwb_gain_s* target);
  uint8_t CrvAwb_GetConverAdjRatio(uint32_t wp_strength);
  int32_t CrvAwb_ConverModeChange(crvwb_gain_s* target, uint32_t rg_prev, uint32_t bg_prev,
                                  float wp_strength);
  uint8_t CrvAwb_LightSourceBlendCheck(uint8_t reset, uint8_t fps);
  uint8_t CrvAwb_LightSourceShakeCheck(uint8_t reset, uint8_t fps, uint32_t ratio);
  int32_t CrvAwb_GetLockState(uint8_t reset, crvawb_args_s* args, uint32_t rg, uint32_t bg,
                              float wp_strength, uint8_t fps);
  int32_t CrvAwb_LockSemGive(uint32_t chno, uint32_t arg);
  int32_t CrvAwb_SkipGainLimit(crvawb_args_s* args, float* step_rg, float* step_bg);
  int32_t CrvAwb_LastGainReset(crvawb_args_s* args, float* rg_prev, float* bg_prev);
  int32_t CrvAwb_FrameSkipAdj(uint8_t fps);


  // ---- state (firmware-style public members) ----
  crvwb_gain_s gain_hist[10];
  uint16_t gain_hist_idx;
  int32_t effective_size;
  uint8_t calc_param_reinit;
  uint8_t vin_init, vin_active;
  uint32_t frame_cnt, calc_frame, init_frame_cnt, capture_frame;
  uint32_t init_tick, process_tick;
  // Borrowed address: the record belongs to whoever supplied it. Engines given the same address
  // see each other's changes to it.
  crvawb_param_s* alg_param;
  uint8_t capture_state, img_mode, wb_mode, aspect_ratio, conver_mode, on_off;
  uint8_t auto_started, process_init_done, fast_calc, fps_mode, simulation_mode;
  uint8_t video_lock_disable, video_time_lapse_mode, video_time_shift_mode;
  uint8_t debug_enable;
  uint16_t dbg_save_file;
  uint8_t dbg_dump_mode, dbg_level;
  uint16_t dbg_intvl, dbg_print_cnt, dbg_print_mask, dbg_force_word, dbg_save_param;
  uint16_t test_enable, test_rg, test_bg, test_scale, test_limit;
  uint8_t sim_input_on, sim_fresh;
  crvawb_sim_data_t_ sim_info;
  crvwb_grids_val_s* sim_stat0;
  crvwb_grids_val_s* sim_stat1;
  char* buffer_stamp;
  char* buf_savefile;
  crvwb_gain_s curr_gain, mwb_gain, grw_gain, target_gain;
  uint16_t ct_value, mwb_ct, wb_weight;
  crvwb_gain_s result_gain;
  uint32_t result_word;
  uint16_t curr_converrate;
  uint8_t scene_state, process_state, blend_lock, shake_flag, lock_reset_cnt;
  uint8_t under_water_status, grw_add_flag, grw_hold_cnt, grw_hold_flag;
  uint8_t frame_skip, frame_skip_idx, frame_skip_idx_max;
  uint8_t stage_rows, stage_cols, stage_frame, stage_col, stage_row, conver_start;
  // Same element type and length as frame_skip_table_init in the tuning record. The highest valid
  // index is 11.
  crvawb_frame_skip_s frame_skip_table[12];
  // One gain per stage. Stage rows and columns are stored minus one and reach 3 at most, so 4 x 4
  // = 16 stages fill the array exactly; raising either limit means enlarging it.
  crvwb_gain_s stage_gain[16];
  uint8_t stat_chno_count, stat_chno_calc;
  // A full 64 x 64 grid has 4096 tiles. A 16-bit count holds 15 such grids, 61440 tiles; with 16
  // it would be 65536 and wrap to 0.
  uint16_t stat_cols, stat_rows, stat_tiles, stat_tiles_all;
  // Two slots, matching the two update entries on the next line, so an index must be 0 or 1.
  void* stat_addr[2];
  uint16_t stat_update[2], sim_update[2];
  uint16_t af_stat_cols, af_stat_rows, af_stat_tiles;
  void* af_stat_addr[2];
  float ev_curr;
  // One slot per channel, 0 to 15. The channel byte of a statistics block can hold values up to
  // 255, so it needs a range check before it is used as an index.
  void* cfa_stat[16];
  uint32_t cfa_stat_last;
  uint32_t fov_attr[16];
  uint16_t work_size;
  uint8_t work_fresh;
  uint16_t wp_weight_max, wp_hist_size, wp_weight_min;
  uint32_t wp_sum_thr, wp_num_thr, wp_sum_thr2, wp_num_thr2;
  CRV_PLF_MEMORY_s wp_hist, wp_dist_map, wp_luma_map, wp_point_map, wp_weight_map, wp_tiles;
  CRV_PLF_MEMORY_s special_cand_map, special_flag_map, special_region_sum, special_region_flag;
  uint16_t wp_count;
  uint32_t wp_weight_sum;
  // This array, ls_max_weight and ls_max_num are parallel: entry i of each belongs to the same
  // light source, so they have to be updated and swapped together.
  uint16_t ls_max_index[2];
  uint32_t ls_max_weight[2];
  uint16_t ls_max_num[2];
  uint16_t wp_removed_num;
  uint32_t wp_visit_num;
  uint32_t special_num_avg;
  crvawb_wp_avg_region_s wp_avg_region[5];
  uint8_t meter_update[2], meter_mode[2];
  // One weight byte per tile for each of two positions, with a fixed row stride of 64 even if the
  // statistics grid has fewer columns.
  uint8_t meter_weight[2][64][64];
  uint8_t ik_pending[16];
  uint32_t ik_gain[3];
  uint32_t calc_ratio_scale;
  uint32_t lock_sem_created, lock_chno, lock_arg;
  uint32_t vin_active_id, vin_init_id;
  float sum_ratio_r, sum_ratio_b;
  // Red and blue are interleaved. Starting from the address of the first r, the next red value is
  // two floats further on, so stepping by one float would read a blue value.
  struct {
    float r;
    float b;
  } curr_ratio[5];
  uint32_t ls_num;
  // Room for 120 entries against the 31 of the tuning table. With all 31 kept, at most 89
  // generated points can be added, which limits how dense the insertion settings may make the
  // curve.
  crvwb_ls_s ls_curve[120];
  crvwb_ls_s ls_remove[4];
  // The second dimension is 121, one more than the length of ls_curve.
  uint32_t ls_remove_level[5][121];
  CRV_PLF_MEMORY_s ls_ratio_weight, ls_ratio_order;
  uint32_t adj_ratio[5];
  uint32_t mwb_ratio[16];
  uint8_t mwb_lut_last;
  uint16_t wp_region_ratio, wp_region_index;
  uint32_t wp_distance_limit;
  uint16_t wp_weight_shift;
  uint32_t luma_weight_max;
  // Indices run from 0 to 255, so a larger distance has to be scaled or clamped before it is
  // counted.
  uint16_t wp_dist_hist[256];
  uint16_t grw_weight, wp_weight_floor, wp_weight_gate, wp_thr_high_max, wp_thr_low_max;
  uint16_t wp_collect2_level, wp_low_tier_gain;
  uint32_t ls_point_weight[120];
  // One unnamed type serves two arrays. It has the same fields as crvwb_gain_s but is a distinct
  // type, so values are moved between them field by field.
  struct {
    uint32_t rg;
    uint32_t bg;
  } ls_point_offset[120], adj_gain[5];
  uint32_t ls_remove_weight[4];
  uint8_t luma_weight[64];
  // 64 bits leave room for sums of gain times weight: 4096 tiles at gain 4096 and weight 256
  // already reach 2^32, one more than a 32-bit sum can hold.
  uint64_t grw_sum_rg, grw_sum_bg, grw_sum_w;
  uint32_t grw_luma_hist[15];
  uint32_t grw_bright_num;
  uint32_t grw_confidence;
  uint32_t special_inrange_num[2], special_rgain_num[2], special_bgain_num[2];
  uint32_t special_luma_num[2], special_num[2];
  // Kept per engine so that two engines never share them.
  uint8_t wp_is_debug;
  uint16_t dis_num_hist[256];
  uint8_t prev_add_gray_world;
  // Scene smoothing.
  int32_t ss_ev_prev;
  uint8_t ss_sc_prev;
  uint8_t ss_ls_max_prev[2];
  // Lock, blend and shake detectors, strength history.
  uint32_t lk_locked_cnt, lk_unlock_cnt;
  uint32_t bl_intvl_count, bl_locked_cnt, bl_unlock_cnt;
  uint32_t sh_intvl_count, sh_shake_count, sh_ratio_prev;
  uint8_t sh_flag_hist[48];
  uint32_t cv_wg_hist[4];
  uint8_t capture_lock_given;
  // Smoothed output and per-frame step of the frame pass.
  float rg_prev, bg_prev, wg_prev, frame_skip_rg, frame_skip_bg;
  uint8_t imgmode_prev;
  int16_t mwb_ct_pre;
  CRV_PLF_MEMORY_s plfmem_awbtiles[2];
  crv_awb_tites_info_t awb_tiles_info;
  uint8_t meter_init_frame[2];
  uint32_t frame_det_prev[2];
  // Debug prints, save file, dump schedule and gain sweep.
  uint8_t dbg_save_idx;
  uint32_t dbg_frame_cnt_newline, dbg_tick_cnt_save;
  uint32_t dbg_frame_cnt_print, dbg_frame_cnt_prev;
  uint32_t dbg_tick_cnt_dump;
  uint8_t dbg_stage, dbg_capture_state_prev;
  uint32_t test_cnt_rg, test_cnt_bg, test_rg_count2, test_bg_count2;

 private:
  CRVAWB_LOCAL void Restart();
  CRVAWB_LOCAL uint32_t StrengthClass(uint32_t s);
  CRVAWB_LOCAL void DebugEnableUpdate();
  CRVAWB_LOCAL void PrintGrid(const char* fmt, const uint32_t* values, uint32_t count, uint32_t row0 = 0);
  // The red flag chooses between the two gain ratios, so one helper can serve both uniformity
  // tests. The threshold is signed, like the distance thresholds in the tuning record.
  CRVAWB_LOCAL uint32_t GainUniform(const crvwb_grids_val_s* tiles, uint8_t* flags, uint32_t W, uint32_t H,
                                    bool red, int32_t thr);
  CRVAWB_LOCAL uint32_t CalcTablesBuild();  // steps 2..9 of the table build
  // Adjustment gain and colour temperature of a reference ratio.
  CRVAWB_LOCAL void AdjLookup(uint32_t R, crvwb_gain_s* A, uint32_t* t, uint32_t* k);
  // Takes the arguments of the two public searches with explicit tiles, plus the debug flag. The
  // tiles are const here, so a stage cannot alter the statistics that later stages read.
  CRVAWB_LOCAL int32_t SearchStage(uint32_t c, uint8_t scene, const crvwb_grids_val_s* tiles, uint16_t row_block,
                      uint16_t col_phase, uint16_t row_phase, uint8_t full, bool debug);
  // Takes the arguments of the two public averaging methods, plus a flag that selects the collect2
  // form.
  CRVAWB_LOCAL int32_t Average(uint16_t done, uint16_t total, crvwb_gain_s* gain, uint32_t* wp_num,
                  uint32_t* wp_weight, bool collect2);
};
