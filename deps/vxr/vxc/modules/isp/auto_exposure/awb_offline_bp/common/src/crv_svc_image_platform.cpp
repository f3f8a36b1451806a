/*
 * Gives the white-balance engine its console print and heap blocks, and keeps the frame of a tick
 * counter, a debug log writer and a curve task. Log writes are put into a ring of 64 entries by
 * CrvPlf_DbgFileWrite, which creates the draining task on its first call. That task turns entries
 * into appends to one log file per channel and kind, reopening the files when a new media name has
 * been set. The curve task waits on a semaphore and calls the callbacks registered per slot. Ticks
 * are constantly 0, so intervals computed from them are 0 too.
 */
#include "crv_svc_image_platform.h"

#include <sys/stat.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "../../zede/ZedeFS_linux.h"
#include "../../zede/ZedeKAL_LINUX.h"

extern "C" {

// Ring between the writer and the log task: s_idx is the next slot to fill, w_idx the next to
// drain. A slot whose data pointer is null counts as empty, so no separate fill count is kept.
CRV_PLF_FWRITE_s plf_fwrite_q[64];
uint8_t s_idx;
uint8_t w_idx;

namespace {

constexpr int kPlfChannels = 14;
const char* const kPlfKindName[4] = {"ae", "awb", "adj", "isp"};

char g_media_filename[kPlfChannels][128];
uint8_t g_media_filename_update[kPlfChannels];
char g_log_filename[kPlfChannels][4][128];
// Open log handles, four per channel: channel 2, kind 1 is entry 2 * 4 + 1 = 9. A null handle
// makes the task open the file on the next write.
ZEDE_FS_FILE* dbg_file_hdl[kPlfChannels * 4];

struct PlfTask {
  ZEDE_KAL_TASK_t task;
  bool is_create;
};
PlfTask plf_dbgfile_task;
PlfTask plf_wbcurve_task;
unsigned char plf_dbgfile_stack_base[40960];
unsigned char plf_wbcurve_stack_base[40960];

CRV_PLF_WBCURVE_CB_f wb_curve_gen_cb[kPlfChannels];
ZEDE_KAL_SEMAPHORE_t wb_curve_sem;
uint32_t tick_prev[4];

// The engine's debug logs keep the names of the camera system they were
// written for; on this platform the writer task that uses them never runs.
const char kPlfLogDir[] = "c:\\aaa_log";
char g_photo_info_filename[] = "c:\\aaa_log\\aaa_photo_info.log";

// Opens (appending) the channel's log of one kind, naming it after the
// channel when no media name set one.
ZEDE_FS_FILE* CrvPlf_DbgFileOpen(unsigned int chno, unsigned char kind) {
  char* name = g_log_filename[chno][kind];
  if (name[0] == '\0') {
    std::snprintf(name, 128, "%s\\%s_%04d%02d%02d_%02d%02d%02d_%02d.log", kPlfLogDir, kPlfKindName[kind], 0, 0, 0, 0,
                  0, 0, chno);
  }
  char fn[128];
  std::snprintf(fn, sizeof(fn), "%s", name);
  ZedeFS_MakeDir(kPlfLogDir);
  ZEDE_FS_FILE* file = nullptr;
  ZedeFS_FileOpen(fn, "ab", &file);
  CrvPlf_Print(file != nullptr ? "crv aaa%d open file %s ok." : "crv aaa%d open file %s err!", kind, fn);
  return file;
}

bool CrvPlf_IsStill(const char* media) {
  return std::strstr(media, ".jpg") != nullptr || std::strstr(media, ".dng") != nullptr ||
         std::strstr(media, ".DNG") != nullptr;
}

}  // namespace

void CrvPlf_Print(const char* format, ...) {
  // Text beyond 499 characters is cut by vsnprintf. A newline is added after each message, even if
  // the format ends in one.
  char buffer[500] = {};
  va_list args;
  va_start(args, format);
  std::vsnprintf(buffer, sizeof(buffer), format, args);
  va_end(args);
  std::fputs(buffer, stdout);
  std::fputc('\n', stdout);
}

uint32_t CrvPlf_Memory_Init(void) { return 0; }

uint32_t CrvPlf_Memory_Get_PoolNum(uint32_t* count) {
  if (count == nullptr) {
    CrvPlf_Print("[CrvPlf Memory], get pool num null ptr !!");
    return 22;
  }
  return 0;
}

uint32_t CrvPlf_Memory_Get_PoolAttr(uint32_t pool, uint32_t* base, uint32_t* size) {
  if (pool > 1 || base == nullptr || size == nullptr) {
    CrvPlf_Print("[CrvPlf Memory], get pool attr[%d] null ptr !!", pool);
    return 22;
  }
  return 0;
}

// The block is four times the requested size: the engine asks in words.
uint32_t CrvPlf_Memory_MallocAlign(CRV_PLF_MEMORY_s* memory, uint32_t size, uint32_t /*align*/) {
  if (memory == nullptr) return 22;
  // The alignment argument has no effect here; the block has whatever alignment malloc gives.
  // Results are 22 for a null record and 12 when the heap is exhausted.
  memory->ptr = std::malloc(static_cast<size_t>(size) * 4);
  return memory->ptr != nullptr ? 0 : 12;
}

uint32_t CrvPlf_Memory_FreeAlign(CRV_PLF_MEMORY_s* memory) {
  if (memory == nullptr || memory->ptr == nullptr) return 22;
  // Success returns 1, not 0. The record keeps its old pointer, so a caller that goes on using the
  // record has to clear it.
  std::free(memory->ptr);
  return 1;
}

uint32_t CrvPlf_Memory_Malloc(void** result, uint32_t size) {
  if (result == nullptr) return 22;
  *result = std::malloc(static_cast<size_t>(size) * 4);
  return 0;
}

uint32_t CrvPlf_Memory_Free(void* ptr) {
  if (ptr == nullptr) return 22;
  std::free(ptr);
  return 1;
}

// A constant tick means that timeouts measured in ticks do not elapse and CrvPlf_GetTickIntvl
// returns 0.
uint32_t CrvSys_GetSysTickCount(void) { return 0; }

uint32_t CrvPlf_GetTickCountUs(void) { return 0; }

uint32_t CrvPlf_GetTickIntvl(uint32_t slot) {
  if (slot > 3) return 0;
  const uint32_t now = CrvSys_GetSysTickCount();
  const uint32_t interval = now - tick_prev[slot];
  tick_prev[slot] = now;
  return interval;
}

uint32_t CrvPlf_GetCurrTime(CRV_PLF_DATETIME_s* time) {
  if (time != nullptr) *time = CRV_PLF_DATETIME_s{};
  return 0;
}

void CrvPlf_DbgMediaFilename_Set(uint32_t chno, const char* name) {
  if (chno >= kPlfChannels || name == nullptr) return;
  std::snprintf(g_media_filename[chno], sizeof(g_media_filename[chno]), "%s", name);
  g_media_filename_update[chno] = 1;
}

const char* CrvPlf_DbgMediaFilename_Get(uint32_t chno) {
  return chno < kPlfChannels ? g_media_filename[chno] : nullptr;
}

uint32_t CrvPlf_DbgFileWrite(uint32_t chno, const void* data, uint16_t len, uint16_t kind) {
  // The entry stores the caller's pointer, so the buffer must stay valid and unchanged until the
  // task has written it.
  plf_fwrite_q[s_idx] = CRV_PLF_FWRITE_s{data, len, kind, chno};
  s_idx = static_cast<uint8_t>(s_idx == 63 ? 0 : s_idx + 1);
  if (plf_dbgfile_task.is_create) return 0;
  // Set before the task is created, so creation is attempted once and later calls just queue their
  // entry.
  plf_dbgfile_task.is_create = true;
  const uint32_t created = ZedeKAL_TaskCreate(&plf_dbgfile_task.task, "Image_Corv3ADbgFileTask", 20,
                                              CrvPlf_DbgFileTaskEntry, nullptr, plf_dbgfile_stack_base,
                                              sizeof(plf_dbgfile_stack_base), 0);
  CrvPlf_Print("Image_Corv3ADbgFileTask Create %d.", created);
  ZedeKAL_TaskResume(&plf_dbgfile_task.task);
  return created;
}

uint32_t CrvPlf_DbgFileCheck(const char* path, int16_t* flag) {
  if (path == nullptr) return 0xFFFFFFFFu;
  ZEDE_FS_FILE* file = nullptr;
  ZedeFS_FileOpen(path, "rb", &file);
  if (file == nullptr) {
    if (flag != nullptr) *flag = 0;
    return 0;
  }
  char head[16];
  uint32_t done = 0;
  ZedeFS_FileRead(head, 1, sizeof(head), file, &done);
  ZedeFS_FileClose(file);
  return 0;
}

uint32_t CrvPlf_WBCurve_SetCB(uint32_t slot, CRV_PLF_WBCURVE_CB_f callback) {
  if (slot < kPlfChannels) wb_curve_gen_cb[slot] = callback;
  return 0;
}

uint32_t CrvPlf_WBCurveTaskCreate(void) {
  if (plf_wbcurve_task.is_create) return 0;
  plf_wbcurve_task.is_create = true;
  // The semaphore starts empty, so the task blocks until the first CrvPlf_WBCurveSemGive. Both
  // creation results are ORed into one error value.
  uint32_t result = ZedeKAL_SemaphoreCreate(&wb_curve_sem, "wb_curve_sem", 0);
  result |= ZedeKAL_TaskCreate(&plf_wbcurve_task.task, "Image_CorvWBCurveTask", 20, CrvPlf_WBCurveTaskEntry, nullptr,
                               plf_wbcurve_stack_base, sizeof(plf_wbcurve_stack_base), 0);
  ZedeKAL_TaskResume(&plf_wbcurve_task.task);
  return result;
}

uint32_t CrvPlf_WBCurveSemGive(void) { return ZedeKAL_SemaphoreGive(&wb_curve_sem); }

uint32_t CrvPlf_WBCurveSemTake(void) { return ZedeKAL_SemaphoreTake(&wb_curve_sem, 0xFFFFFF); }

void* CrvPlf_DbgFileTaskEntry(void* argument) {
  CrvPlf_Print("%s enter. arg %d", "CrvPlf_DbgFileTaskEntry", static_cast<int>(reinterpret_cast<intptr_t>(argument)));
  for (;;) {
    CRV_PLF_FWRITE_s& e = plf_fwrite_q[w_idx];
    // An empty slot sends the task to sleep, after which it looks at the same slot again; w_idx
    // moves on after a finished write.
    if (e.data == nullptr || e.len == 0 || e.kind > 3 || e.chno >= kPlfChannels) {
      ZedeKAL_TaskSleep(20);
      continue;
    }
    const uint32_t ch = e.chno;
    // A new media name is handled when the channel's next entry arrives. A still image adds a line
    // with the current log names to the photo list. Any other name renames the four logs and
    // closes their handles, so that the next write opens the new file.
    if (g_media_filename_update[ch] == 1) {
      const char* media = g_media_filename[ch];
      if (CrvPlf_IsStill(media)) {
        ZedeFS_MakeDir(kPlfLogDir);
        ZEDE_FS_FILE* info = nullptr;
        ZedeFS_FileOpen(g_photo_info_filename, "ab", &info);
        if (info != nullptr) {
          char line[256];
          const int n = std::snprintf(line, sizeof(line), "%s %s %s %s %s\n", media, g_log_filename[ch][0],
                                      g_log_filename[ch][1], g_log_filename[ch][2], g_log_filename[ch][3]);
          uint32_t done = 0;
          // snprintf returns the length it wanted, which can exceed the buffer or be negative on
          // an error, hence the clamp to 0..255.
          ZedeFS_FileWrite(line, 1, static_cast<uint32_t>(n < 0 ? 0 : n > 255 ? 255 : n), info, &done);
          ZedeFS_FileSync(info);
          ZedeFS_FileClose(info);
        }
      } else {
        const char* slash = std::strrchr(media, '\\');
        const char* base = slash != nullptr ? slash + 1 : media;
        for (int k = 0; k < 4; ++k) {
          std::snprintf(g_log_filename[ch][k], 128, "%s\\%s_%s.log", kPlfLogDir, base, kPlfKindName[k]);
          ZEDE_FS_FILE*& h = dbg_file_hdl[ch * 4 + k];
          if (h != nullptr) ZedeFS_FileClose(h);
          h = nullptr;
        }
      }
      g_media_filename_update[ch] = 0;
    }
    ZEDE_FS_FILE*& handle = dbg_file_hdl[ch * 4 + e.kind];
    if (handle == nullptr) {
      handle = CrvPlf_DbgFileOpen(ch, static_cast<unsigned char>(e.kind));
      if (handle == nullptr) {
        ZedeKAL_TaskSleep(300);
        continue;
      }
    }
    uint32_t done = 0;
    ZedeFS_FileWrite(e.data, e.len, 1, handle, &done);
    ZedeFS_FileSync(handle);
    // Frees the slot. Kind 4 and channel 14 lie just past the valid ranges, so the cleared entry
    // fails each test above. It must happen after the write, as the entry holds the data pointer.
    e = CRV_PLF_FWRITE_s{nullptr, 0, 4, 14};
    w_idx = static_cast<uint8_t>(w_idx == 63 ? 0 : w_idx + 1);
  }
  return nullptr;
}

void* CrvPlf_WBCurveTaskEntry(void* /*argument*/) {
  CrvPlf_Print("%s enter.", "CrvPlf_WBCurveTaskEntry");
  int result = 0;
  for (;;) {
    CrvPlf_WBCurveSemTake();
    for (int slot = 0; slot < kPlfChannels; ++slot) {
      if (wb_curve_gen_cb[slot] != nullptr) result = wb_curve_gen_cb[slot](slot);
      if (result != 0) CrvPlf_WBCurveSemGive();
    }
  }
  return nullptr;
}

}  // extern "C"
