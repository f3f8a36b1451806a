#pragma once

// The white-balance engine's platform layer: console print and heap memory
// for real; time, tasks, semaphores and debug files inert, so that the
// engine runs step by step on its caller's thread with every tick at 0.

#include <cstdint>

#include "Utils/camfx_api.h"

extern "C" {

// A block obtained by CrvPlf_Memory_MallocAlign: the second pointer holds it.
typedef struct {
  void* pool;
  void* ptr;
} CRV_PLF_MEMORY_s;

typedef struct {
  uint16_t year;
  uint8_t month;
  uint8_t day;
  uint8_t hour;
  uint8_t minute;
  uint8_t second;
  uint16_t msec;
} CRV_PLF_DATETIME_s;

typedef int (*CRV_PLF_WBCURVE_CB_f)(int slot);

// One queued debug write: the caller's buffer (not copied), its length, the
// log kind (0 ae, 1 awb, 2 adj, 3 isp) and the capture channel (0 to 13).
typedef struct {
  const void* data;
  uint16_t len;
  uint16_t kind;
  uint32_t chno;
} CRV_PLF_FWRITE_s;

CAMFX_API void CrvPlf_Print(const char* format, ...) __attribute__((format(printf, 1, 2)));
CAMFX_API uint32_t CrvPlf_Memory_Init(void);
CAMFX_API uint32_t CrvPlf_Memory_Get_PoolNum(uint32_t* count);
CAMFX_API uint32_t CrvPlf_Memory_Get_PoolAttr(uint32_t pool, uint32_t* base, uint32_t* size);
CAMFX_API uint32_t CrvPlf_Memory_MallocAlign(CRV_PLF_MEMORY_s* memory, uint32_t size, uint32_t align);
CAMFX_API uint32_t CrvPlf_Memory_FreeAlign(CRV_PLF_MEMORY_s* memory);
CAMFX_API uint32_t CrvPlf_Memory_Malloc(void** result, uint32_t size);
CAMFX_API uint32_t CrvPlf_Memory_Free(void* ptr);
CAMFX_API uint32_t CrvSys_GetSysTickCount(void);
CAMFX_API uint32_t CrvPlf_GetTickCountUs(void);
CAMFX_API uint32_t CrvPlf_GetTickIntvl(uint32_t slot);
CAMFX_API uint32_t CrvPlf_GetCurrTime(CRV_PLF_DATETIME_s* time);
CAMFX_API void CrvPlf_DbgMediaFilename_Set(uint32_t chno, const char* name);
CAMFX_API const char* CrvPlf_DbgMediaFilename_Get(uint32_t chno);
CAMFX_API uint32_t CrvPlf_DbgFileWrite(uint32_t chno, const void* data, uint16_t len, uint16_t kind);
CAMFX_API uint32_t CrvPlf_DbgFileCheck(const char* path, int16_t* flag);
CAMFX_API uint32_t CrvPlf_WBCurve_SetCB(uint32_t slot, CRV_PLF_WBCURVE_CB_f callback);
CAMFX_API uint32_t CrvPlf_WBCurveTaskCreate(void);
CAMFX_API uint32_t CrvPlf_WBCurveSemGive(void);
CAMFX_API uint32_t CrvPlf_WBCurveSemTake(void);

// Task bodies; with the inert kernel layer they are never started.
void* CrvPlf_DbgFileTaskEntry(void* argument);
void* CrvPlf_WBCurveTaskEntry(void* argument);

// The write queue, for whoever drains it.
extern CRV_PLF_FWRITE_s plf_fwrite_q[64];
extern uint8_t s_idx;
extern uint8_t w_idx;

}  // extern "C"
