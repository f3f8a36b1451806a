// The white-balance engine's porting layer: what is live (print, heap, the
// file position) works as the C library does, and what is inert stays so
// (ticks at 0, waits that return at once, no task that ever runs).

#include <gtest/gtest.h>
#include <malloc.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "awb_offline_bp/common/src/crv_svc_image_platform.h"
#include "awb_offline_bp/zede/ZedeFS_linux.h"
#include "awb_offline_bp/zede/ZedeKAL_LINUX.h"

namespace {

TEST(AwbPlatform, TimeIsInert) {
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(CrvSys_GetSysTickCount(), 0u);
    EXPECT_EQ(CrvPlf_GetTickCountUs(), 0u);
    EXPECT_EQ(ZedeKAL_GetSysTickCount(), 0u);
    for (uint32_t slot = 0; slot < 4; ++slot) EXPECT_EQ(CrvPlf_GetTickIntvl(slot), 0u);
  }
  // Nonzero starting values let the zero checks show that the call clears the fields instead of
  // leaving them alone.
  CRV_PLF_DATETIME_s t{2026, 12, 28, 1, 2, 3, 4};
  EXPECT_EQ(CrvPlf_GetCurrTime(&t), 0u);
  EXPECT_EQ(t.year, 0);
  EXPECT_EQ(t.second, 0);
}

// Requests of 1024 must yield at least 4096 usable bytes. The result codes differ by call:
// allocation returns 0 on success, freeing returns 1, and a null pointer gives 22 from either.
TEST(AwbPlatform, MemoryBlocksAreFourTimesTheSize) {
  CRV_PLF_MEMORY_s m{nullptr, nullptr};
  ASSERT_EQ(CrvPlf_Memory_MallocAlign(&m, 1024, 32), 0u);
  ASSERT_NE(m.ptr, nullptr);
  // The heap may round a block up, so the size is a lower bound; the write to byte 4095 then
  // touches the last byte of the fourfold block.
  EXPECT_GE(malloc_usable_size(m.ptr), 4096u);
  static_cast<unsigned char*>(m.ptr)[4095] = 1;
  EXPECT_EQ(CrvPlf_Memory_FreeAlign(&m), 1u);
  CRV_PLF_MEMORY_s empty{nullptr, nullptr};
  EXPECT_EQ(CrvPlf_Memory_FreeAlign(&empty), 22u);
  void* p = nullptr;
  EXPECT_EQ(CrvPlf_Memory_Malloc(&p, 8), 0u);
  EXPECT_EQ(CrvPlf_Memory_Free(p), 1u);
  EXPECT_EQ(CrvPlf_Memory_Free(nullptr), 22u);
  uint32_t a = 0, b = 0;
  EXPECT_EQ(CrvPlf_Memory_Get_PoolNum(nullptr), 22u);
  EXPECT_EQ(CrvPlf_Memory_Get_PoolAttr(1, &a, &b), 0u);
  EXPECT_EQ(CrvPlf_Memory_Get_PoolAttr(2, &a, &b), 22u);
  // Null pointers give 22 in every memory call; a pool query says so.
  EXPECT_EQ(CrvPlf_Memory_MallocAlign(nullptr, 16, 4), 22u);
  testing::internal::CaptureStdout();
  EXPECT_EQ(CrvPlf_Memory_Get_PoolAttr(0, &a, nullptr), 22u);
  EXPECT_EQ(CrvPlf_Memory_Get_PoolAttr(1, nullptr, &b), 22u);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "[CrvPlf Memory], get pool attr[0] null ptr !!\n[CrvPlf Memory], get pool attr[1] null ptr !!\n");
}

TEST(AwbPlatform, KernelCallsReturnAtOnce) {
  ZEDE_KAL_SEMAPHORE_t sem = nullptr;
  EXPECT_EQ(ZedeKAL_SemaphoreCreate(&sem, "s", 0), 0u);
  // A take that really waited could hang the test here; the expected 1 comes back with no give
  // beforehand.
  EXPECT_EQ(ZedeKAL_SemaphoreTake(&sem, 0xFFFFFFFFu), 1u);
  EXPECT_EQ(CrvPlf_WBCurveSemTake(), 1u);
  EXPECT_EQ(CrvPlf_WBCurveSemGive(), 0u);
  EXPECT_EQ(ZedeKAL_GetSmpCpuID(nullptr), 0x100000u);
  // The 77 is a marker: the call reports 0 yet leaves the caller's variable unwritten.
  uint32_t id = 77;
  EXPECT_EQ(ZedeKAL_GetSmpCpuID(&id), 0u);
  EXPECT_EQ(id, 77u);
  EXPECT_EQ(ZedeKAL_TaskSleep(1000000), 0u);
  // The task body would loop for ever: creating it must not run it.
  EXPECT_EQ(CrvPlf_WBCurveTaskCreate(), 0u);
  EXPECT_EQ(CrvPlf_WBCurveTaskCreate(), 0u);
}

TEST(AwbPlatform, PrintCutsAt499Characters) {
  testing::internal::CaptureStdout();
  // The input has no newline, so the one expected after the 499 kept characters is added by the
  // print itself.
  CrvPlf_Print("%s", std::string(600, 'x').c_str());
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, std::string(499, 'x') + "\n");
}

TEST(AwbPlatform, DebugWritesQueueInARing) {
  testing::internal::CaptureStdout();
  const char data[] = "abc";
  // Read s_idx before the write, because the request lands in the slot it names at that moment.
  const uint8_t first = s_idx;
  // The creation message comes with the first request in the process, so no earlier test may queue
  // a write.
  EXPECT_EQ(CrvPlf_DbgFileWrite(0, data, 3, 1), 0u);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("Image_Corv3ADbgFileTask Create 0."), std::string::npos) << out;
  // This compares addresses: the queue keeps the caller's pointer, which is why a second array,
  // later, can be told apart from data.
  EXPECT_EQ(plf_fwrite_q[first].data, data);
  // The task is made once: later requests only queue.
  testing::internal::CaptureStdout();
  // With the first request these make 64, a full turn of the ring, so the next one overwrites slot
  // first.
  for (int i = 0; i < 63; ++i) EXPECT_EQ(CrvPlf_DbgFileWrite(0, data, 1, 1), 0u);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  const char later[] = "z";
  CrvPlf_DbgFileWrite(0, later, 1, 1);
  EXPECT_EQ(plf_fwrite_q[first].data, later);
  // Nothing drains the ring, so w_idx is still 0 after 65 requests.
  EXPECT_EQ(w_idx, 0);
}

// A channel's media name is copied into that channel's slot.
TEST(AwbPlatform, MediaNamesArePerChannel) {
  CrvPlf_DbgMediaFilename_Set(3, "clip_0003.mp4");
  CrvPlf_DbgMediaFilename_Set(13, "still.jpg");
  EXPECT_STREQ(CrvPlf_DbgMediaFilename_Get(3), "clip_0003.mp4");
  EXPECT_STREQ(CrvPlf_DbgMediaFilename_Get(13), "still.jpg");
  EXPECT_STREQ(CrvPlf_DbgMediaFilename_Get(4), "");
  // No name leaves the slot as it was.
  CrvPlf_DbgMediaFilename_Set(3, nullptr);
  EXPECT_STREQ(CrvPlf_DbgMediaFilename_Get(3), "clip_0003.mp4");
}

TEST(AwbPlatform, FilesNeverOpenButPositionsAreReal) {
  ZEDE_FS_FILE* f = nullptr;
  // Success is reported with a null handle, so the return code alone does not tell a caller that a
  // file is open.
  EXPECT_EQ(ZedeFS_FileOpen("/etc/hostname", "rb", &f), 0u);
  EXPECT_EQ(f, nullptr);
  // The 5 shows who writes the flag: a null name leaves it alone, while a real path sets it to 0.
  int16_t flag = 5;
  EXPECT_EQ(CrvPlf_DbgFileCheck(nullptr, &flag), 0xFFFFFFFFu);
  EXPECT_EQ(flag, 5);
  EXPECT_EQ(CrvPlf_DbgFileCheck("/etc/hostname", &flag), 0u);
  EXPECT_EQ(flag, 0);
  EXPECT_EQ(ZedeFS_FileSearchFirst("*", 0, nullptr), 0x110004u);

  FILE* tmp = std::tmpfile();
  ASSERT_NE(tmp, nullptr);
  std::fputs("0123456789", tmp);
  std::fseek(tmp, 4, SEEK_SET);
  fpos_t at;
  ASSERT_EQ(std::fgetpos(tmp, &at), 0);
  // Rewinding first means a position call that did nothing would read '0' instead of '4'.
  std::rewind(tmp);
  EXPECT_EQ(ZedeFS_FileSetPos(tmp, &at), 0u);
  EXPECT_EQ(std::fgetc(tmp), '4');
  std::fclose(tmp);
  // Set errno immediately before the call, as other library calls may change it; ENOENT is 2 on
  // Linux, giving 0x110002.
  errno = ENOENT;
  EXPECT_EQ(ZedeFS_GetError(), 0x110000u | ENOENT);
}

}  // namespace
