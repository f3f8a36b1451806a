#pragma once

#include <cstdint>
#include <mutex>

namespace vxc {
namespace simd_feature {

extern std::once_flag simd_call_flag;
extern bool MMX_support;
extern bool SSE_support;
extern bool SSE2_support;
extern bool SSE3_support;
extern bool SSE41_support;
extern bool SSE42_support;
extern bool AVX_support;
extern bool AVX2_support;

// Runs the processor probe once per process.
void CheckCpuCapability();

bool MMXSupport();
bool SSESupport();
bool SSE2Support();
bool SSE3Support();
bool SSE41Support();
bool SSE42Support();
bool AVXSupport();
bool AVX2Support();
bool NeonSupport();

// CPUID of `leaf` (sub-leaf 0): EAX, EBX, ECX, EDX into info[0..3].
void GetCpuInfo(int* info, int leaf);

// Tests only: the CPUID reader the processor probe asks in place of the
// instruction (nullptr: the instruction). It must be installed before the
// first probe of the process, which runs once.
using CpuidReader = void (*)(int* info, int leaf);
void SetCpuidReaderForTest(CpuidReader reader);

// Tests only: the XCR0 reader the processor probe asks in place of the
// XGETBV instruction (nullptr: the instruction), under the same rule.
using Xcr0Reader = uint64_t (*)();
void SetXcr0ReaderForTest(Xcr0Reader reader);

// Tests only: 0 makes SSE41Support() answer false (so the kernels take their
// scalar path), -1 restores the probed answer. Forcing support on a processor
// without it is refused.
void OverrideSSE41ForTest(int value);

// Whether the operating system saves the 256-bit register state across
// context switches (OSXSAVE set and XCR0 enabling SSE and AVX state). AVX2
// code may only run when this and AVX2Support() both hold.
bool OSSavesAVXState();

// Whether AVX2 code may run here: the processor has it and the system saves
// its register state.
bool AVX2Usable();

// Tests and benchmarks only: 0 makes AVX2Support() answer false (so the kernels take their
// SSE4.1 path), -1 restores the probed answer. Forcing support on a processor
// without it is refused.
void OverrideAVX2ForTest(int value);

}  // namespace simd_feature
}  // namespace vxc
