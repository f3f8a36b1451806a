/*
 * Probes the x86 vector features once per process and answers feature queries from the stored
 * flags. Apart from NeonSupport, each query first goes through CheckCpuCapability, whose call_once
 * fills the flags before they are read and holds back threads that arrive during the probe. The
 * replaceable CPUID and XCR0 readers are looked up inside the probe, so they count only if
 * installed before the first query. The SSE4.1 and AVX2 overrides are applied per query instead,
 * and can only turn an answer to false.
 */
#include "hpc/simd/simd.h"

#include <cpuid.h>

#include <atomic>
#include <cstdint>

#include "llog/llog.h"

namespace vxc {
namespace simd_feature {

std::once_flag simd_call_flag;
bool MMX_support = false;
bool SSE_support = false;
bool SSE2_support = false;
bool SSE3_support = false;
bool SSE41_support = false;
bool SSE42_support = false;
bool AVX_support = false;
bool AVX2_support = false;

namespace {

std::atomic<int> g_sse41_override{-1};
std::atomic<int> g_avx2_override{-1};
std::atomic<CpuidReader> g_cpuid_reader{nullptr};
std::atomic<Xcr0Reader> g_xcr0_reader{nullptr};
// True only when CPUID leaf 1 shows OSXSAVE and XCR0 has bits 1 and 2 both set: a value of 7
// passes, 3 does not.
bool g_os_avx_state = false;

// XCR0 through XGETBV, written out so that this file needs no XSAVE target.
uint64_t ReadXcr0() {
  uint32_t eax = 0, edx = 0;
  __asm__ volatile("xgetbv" : "=a"(eax), "=d"(edx) : "c"(0u));
  return (static_cast<uint64_t>(edx) << 32) | eax;
}

// The cast makes the shift logical, so bit 31 of a negative register value reads like any other
// bit.
bool CpuBit(int reg, int bit) { return (static_cast<unsigned>(reg) >> bit) & 1u; }

void RunCpuProbe() {
  CpuidReader read = g_cpuid_reader.load();
  if (read == nullptr) read = &GetCpuInfo;
  Xcr0Reader read_xcr0 = g_xcr0_reader.load();
  if (read_xcr0 == nullptr) read_xcr0 = &ReadXcr0;
  int info[4] = {0, 0, 0, 0};
  read(info, 0);
  const int highest_leaf = info[0];
  if (highest_leaf != 0) {
    read(info, 1);
    MMX_support = CpuBit(info[3], 23);
    SSE_support = CpuBit(info[3], 25);
    SSE2_support = CpuBit(info[3], 26);
    SSE3_support = CpuBit(info[2], 0);
    SSE41_support = CpuBit(info[2], 19);
    SSE42_support = CpuBit(info[2], 20);
    AVX_support = CpuBit(info[2], 28);
    // XGETBV faults unless the system has turned on OSXSAVE.
    if (CpuBit(info[2], 27)) g_os_avx_state = (read_xcr0() & 0x6u) == 0x6u;
    // A leaf above the highest one reported gives no meaningful answer, so AVX2_support then keeps
    // its initial false.
    if (highest_leaf >= 7) {
      read(info, 7);
      AVX2_support = CpuBit(info[1], 5);
    }
  }
  LLOGI << "VXC_SIMD_CHECK =====> mmx     :" << MMX_support;
  LLOGI << "VXC_SIMD_CHECK =====> sse     :" << SSE_support;
  LLOGI << "VXC_SIMD_CHECK =====> sse2    :" << SSE2_support;
  LLOGI << "VXC_SIMD_CHECK =====> sse3    :" << SSE3_support;
  LLOGI << "VXC_SIMD_CHECK =====> sse41   :" << SSE41_support;
  LLOGI << "VXC_SIMD_CHECK =====> sse42   :" << SSE42_support;
  LLOGI << "VXC_SIMD_CHECK =====> avx     :" << AVX_support;
  LLOGI << "VXC_SIMD_CHECK =====> avx2    :" << AVX2_support;
}

}  // namespace

void CheckCpuCapability() { std::call_once(simd_call_flag, RunCpuProbe); }

void GetCpuInfo(int* info, int leaf) {
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  __cpuid_count(static_cast<unsigned>(leaf), 0u, eax, ebx, ecx, edx);
  info[0] = static_cast<int>(eax);
  info[1] = static_cast<int>(ebx);
  info[2] = static_cast<int>(ecx);
  info[3] = static_cast<int>(edx);
}

bool MMXSupport() { CheckCpuCapability(); return MMX_support; }
bool SSESupport() { CheckCpuCapability(); return SSE_support; }
bool SSE2Support() { CheckCpuCapability(); return SSE2_support; }
bool SSE3Support() { CheckCpuCapability(); return SSE3_support; }
bool SSE41Support() {
  CheckCpuCapability();
  return g_sse41_override.load(std::memory_order_relaxed) == 0 ? false : SSE41_support;
}
bool SSE42Support() { CheckCpuCapability(); return SSE42_support; }
bool AVXSupport() { CheckCpuCapability(); return AVX_support; }
bool AVX2Support() {
  CheckCpuCapability();
  return g_avx2_override.load(std::memory_order_relaxed) == 0 ? false : AVX2_support;
}
bool OSSavesAVXState() { CheckCpuCapability(); return g_os_avx_state; }
bool AVX2Usable() { return AVX2Support() && OSSavesAVXState(); }
bool NeonSupport() { return false; }

// Any value but 0 is stored as -1, so passing 1 brings back the probed answer and cannot switch on
// instructions the processor lacks.
void OverrideSSE41ForTest(int value) {
  g_sse41_override.store(value == 0 ? 0 : -1, std::memory_order_relaxed);
}

void SetCpuidReaderForTest(CpuidReader reader) { g_cpuid_reader.store(reader); }

void SetXcr0ReaderForTest(Xcr0Reader reader) { g_xcr0_reader.store(reader); }

void OverrideAVX2ForTest(int value) {
  g_avx2_override.store(value == 0 ? 0 : -1, std::memory_order_relaxed);
}

}  // namespace simd_feature
}  // namespace vxc
