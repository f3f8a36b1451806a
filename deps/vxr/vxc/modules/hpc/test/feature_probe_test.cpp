#include <gtest/gtest.h>
#include <fstream>
#include <cpuid.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "hpc/common/apple_system_info.h"
#include "hpc/common/common_feature.h"
#include "hpc/common/metal_feature.h"
#include "hpc/cuda/cud_feature.h"
#include "hpc/cv/cvt_color_yuv.h"
#include "hpc/simd/simd.h"
#include "hpc/vulkan/vulkan_feature.h"

namespace {

// Runs one test of this executable in a fresh process and returns its
// standard output, so that once-per-process behaviour is seen from its very
// first call.
std::string RunTestInFreshProcess(const std::string& test_name) {
  const std::string command =
      "VXC_PROBE_CHILD=1 /proc/" + std::to_string(getpid()) + "/exe --gtest_filter=" + test_name;
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof(buf), pipe)) > 0) out.append(buf, n);
  EXPECT_EQ(pclose(pipe), 0) << out;
  return out;
}

size_t CountOf(const std::string& text, const std::string& needle) {
  size_t count = 0;
  for (size_t pos = text.find(needle); pos != std::string::npos; pos = text.find(needle, pos + 1)) {
    ++count;
  }
  return count;
}

TEST(SimdFeatureTest, FlagsMatchTheCompilersOwnProbe) {
  __builtin_cpu_init();
  EXPECT_EQ(vxc::simd_feature::MMXSupport(), __builtin_cpu_supports("mmx") != 0);
  EXPECT_EQ(vxc::simd_feature::SSESupport(), __builtin_cpu_supports("sse") != 0);
  EXPECT_EQ(vxc::simd_feature::SSE2Support(), __builtin_cpu_supports("sse2") != 0);
  EXPECT_EQ(vxc::simd_feature::SSE3Support(), __builtin_cpu_supports("sse3") != 0);
  EXPECT_EQ(vxc::simd_feature::SSE41Support(), __builtin_cpu_supports("sse4.1") != 0);
  EXPECT_EQ(vxc::simd_feature::SSE42Support(), __builtin_cpu_supports("sse4.2") != 0);
  EXPECT_EQ(vxc::simd_feature::AVX2Support(), __builtin_cpu_supports("avx2") != 0);
  EXPECT_FALSE(vxc::simd_feature::NeonSupport());

  // Leaf 0: the highest standard leaf as the compiler's own probe reads it,
  // and the vendor (EBX, EDX, ECX) as the kernel reports it.
  int info[4] = {0, 0, 0, 0};
  vxc::simd_feature::GetCpuInfo(info, 0);
  EXPECT_EQ(static_cast<unsigned>(info[0]), __get_cpuid_max(0, nullptr));
  std::string vendor;
  for (const int reg : {info[1], info[3], info[2]}) vendor.append(reinterpret_cast<const char*>(&reg), 4);
  std::ifstream cpuinfo("/proc/cpuinfo");
  std::string line, kernel_vendor;
  while (kernel_vendor.empty() && std::getline(cpuinfo, line)) {
    if (line.rfind("vendor_id", 0) == 0) kernel_vendor = line.substr(line.find(':') + 2);
  }
  ASSERT_FALSE(kernel_vendor.empty()) << "no vendor_id in /proc/cpuinfo";
  EXPECT_EQ(vendor, kernel_vendor);
}

// Body of the test below, run only in the fresh process it starts.
TEST(SimdFeatureTest, ConcurrentFirstProbes) {
  if (getenv("VXC_PROBE_CHILD") == nullptr) GTEST_SKIP() << "runs inside the test below";
  std::vector<std::thread> threads;
  threads.emplace_back([] { vxc::simd_feature::AVX2Support(); });
  threads.emplace_back([] { vxc::simd_feature::SSE41Support(); });
  threads.emplace_back([] { vxc::simd_feature::MMXSupport(); });
  threads.emplace_back([] { vxc::simd_feature::CheckCpuCapability(); });
  for (auto& t : threads) t.join();
  vxc::simd_feature::SSE42Support();
}

TEST(SimdFeatureTest, EightLinesOncePerProcessWhicheverProbeComesFirst) {
  const std::string out = RunTestInFreshProcess("SimdFeatureTest.ConcurrentFirstProbes");
  EXPECT_EQ(CountOf(out, "VXC_SIMD_CHECK =====> "), 8u) << out;
  const char* labels[] = {"mmx     :", "sse     :", "sse2    :", "sse3    :",
                          "sse41   :", "sse42   :", "avx     :", "avx2    :"};
  size_t last = 0;
  for (const char* label : labels) {
    const size_t pos = out.find(std::string("VXC_SIMD_CHECK =====> ") + label);
    ASSERT_NE(pos, std::string::npos) << label;
    EXPECT_GE(pos, last) << label;
    last = pos;
    const char flag = out[pos + 22 + 9];
    EXPECT_TRUE(flag == '0' || flag == '1') << label;
  }
}

// Registers a processor answers, from VXC_FAKE_CPUID = "highest leaf,
// leaf 1 ECX, leaf 1 EDX, leaf 7 EBX" in hexadecimal; every other register
// and leaf reads 0.
void FakeCpuid(int* info, int leaf) {
  unsigned highest = 0, ecx1 = 0, edx1 = 0, ebx7 = 0;
  std::sscanf(getenv("VXC_FAKE_CPUID"), "%x,%x,%x,%x", &highest, &ecx1, &edx1, &ebx7);
  info[0] = info[1] = info[2] = info[3] = 0;
  if (leaf == 0) info[0] = static_cast<int>(highest);
  if (leaf == 1) {
    info[2] = static_cast<int>(ecx1);
    info[3] = static_cast<int>(edx1);
  }
  if (leaf == 7) info[1] = static_cast<int>(ebx7);
}

// The XCR0 a system answers, from VXC_FAKE_XCR0 in hexadecimal, and how
// often it was asked.
int g_fake_xcr0_reads = 0;
uint64_t FakeXcr0() {
  ++g_fake_xcr0_reads;
  return std::strtoull(getenv("VXC_FAKE_XCR0"), nullptr, 16);
}

// Body of the test below, run only in the fresh process it starts: the eight
// flags as 0/1 digits in the order mmx, sse, sse2, sse3, sse4.1, sse4.2,
// avx, avx2, then whether the system saves the AVX register state.
TEST(SimdFeatureTest, FlagsOfAFakeProcessor) {
  if (getenv("VXC_PROBE_CHILD") == nullptr || getenv("VXC_FAKE_CPUID") == nullptr) {
    GTEST_SKIP() << "runs inside the test below";
  }
  vxc::simd_feature::SetCpuidReaderForTest(FakeCpuid);
  if (getenv("VXC_FAKE_XCR0") != nullptr) vxc::simd_feature::SetXcr0ReaderForTest(FakeXcr0);
  namespace sf = vxc::simd_feature;
  std::string flags;
  for (bool f : {sf::MMXSupport(), sf::SSESupport(), sf::SSE2Support(), sf::SSE3Support(), sf::SSE41Support(),
                 sf::SSE42Support(), sf::AVXSupport(), sf::AVX2Support(), sf::OSSavesAVXState()}) {
    flags += f ? '1' : '0';
  }
  std::printf("fake flags=%s\n", flags.c_str());
  std::printf("fake avx2 usable=%d xcr0 reads=%d columns=%d\n", sf::AVX2Usable() ? 1 : 0, g_fake_xcr0_reads,
              vxc::CvtAVX2ColumnsForTest(70));
}

// Each feature is its own CPUID bit, as the processor manuals number them
// (leaf 1 EDX 23 MMX, 25 SSE, 26 SSE2; ECX 0 SSE3, 19 SSE4.1, 20 SSE4.2,
// 28 AVX; leaf 7 EBX 5 AVX2): one bit alone sets only its flag, every bit
// but the features' sets none, and leaves past the highest one are not read.
// The register state is asked of the system (XGETBV) only when OSXSAVE (leaf
// 1 ECX bit 27) is set; the answer is then this machine's own.
TEST(SimdFeatureTest, EachFlagIsItsOwnCpuidBit) {
  struct Case {
    const char* registers;  // highest leaf, leaf 1 ECX, leaf 1 EDX, leaf 7 EBX
    std::string flags;
  };
  const std::string own_state = vxc::simd_feature::OSSavesAVXState() ? "1" : "0";
  const Case cases[] = {
      {"1,0,800000,0", "10000000"},
      {"1,0,2000000,0", "01000000"},
      {"1,0,4000000,0", "00100000"},
      {"1,1,0,0", "00010000"},
      {"1,80000,0,0", "00001000"},
      {"1,100000,0,0", "00000100"},
      {"1,10000000,0,0", "00000010"},
      {"7,0,0,20", "00000001"},
      {"d,0,0,20", "00000001"},
      // Leaf 7 is past the highest leaf: its register is not read.
      {"6,0,0,20", "00000000"},
      // No standard leaf past 0: nothing is read.
      {"0,ffffffff,ffffffff,ffffffff", "00000000"},
      // Every bit but the features' own (and OSXSAVE, bit 27).
      {"7,e7e7fffe,f97fffff,ffffffdf", "00000000"},
      {"7,10180001,6800000,20", "11111111"},
      {"1,8000000,0,0", "00000000" + own_state},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.registers);
    setenv("VXC_FAKE_CPUID", c.registers, 1);
    const std::string out = RunTestInFreshProcess("SimdFeatureTest.FlagsOfAFakeProcessor");
    unsetenv("VXC_FAKE_CPUID");
    const size_t at = out.find("fake flags=");
    ASSERT_NE(at, std::string::npos) << out;
    EXPECT_EQ(out.substr(at + 11, 9), c.flags.size() == 9 ? c.flags : c.flags + "0");
  }
}

// AVX2 code runs only where the processor has it and the system saves the
// SSE and AVX register state (XCR0 bits 1 and 2), which is asked only when
// OSXSAVE is on; the colour kernels then take whole blocks of 32 columns.
TEST(SimdFeatureTest, AVX2IsUsableOnlyWhenTheSystemSavesItsState) {
  const struct {
    const char* registers;  // highest leaf, leaf 1 ECX, leaf 1 EDX, leaf 7 EBX
    const char* xcr0;
    char state;  // whether the system saves the state
    const char* answer;
  } cases[] = {
      {"7,18080000,0,20", "7", '1', "usable=1 xcr0 reads=1 columns=64"},
      {"7,18080000,0,20", "6", '1', "usable=1 xcr0 reads=1 columns=64"},
      {"7,18080000,0,20", "3", '0', "usable=0 xcr0 reads=1 columns=0"},  // no AVX state
      {"7,18080000,0,20", "5", '0', "usable=0 xcr0 reads=1 columns=0"},  // no SSE state
      {"7,10080000,0,20", "7", '0', "usable=0 xcr0 reads=0 columns=0"},  // OSXSAVE off
      {"7,18080000,0,0", "7", '1', "usable=0 xcr0 reads=1 columns=0"},   // no AVX2
      {"7,18000000,0,20", "7", '1', "usable=1 xcr0 reads=1 columns=0"},  // no SSE4.1: scalar rows
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.registers) + " xcr0 " + c.xcr0);
    setenv("VXC_FAKE_CPUID", c.registers, 1);
    setenv("VXC_FAKE_XCR0", c.xcr0, 1);
    const std::string out = RunTestInFreshProcess("SimdFeatureTest.FlagsOfAFakeProcessor");
    unsetenv("VXC_FAKE_CPUID");
    unsetenv("VXC_FAKE_XCR0");
    const size_t at = out.find("fake avx2 ");
    ASSERT_NE(at, std::string::npos) << out;
    EXPECT_EQ(out.substr(at + 10, std::strlen(c.answer)), c.answer);
    const size_t flags = out.find("fake flags=");
    ASSERT_NE(flags, std::string::npos) << out;
    EXPECT_EQ(out[flags + 11 + 8], c.state) << "the system's register state";
  }
}

TEST(SimdFeatureTest, TestOverridesOnlyTurnFlagsOff) {
  struct Case {
    const char* name;
    bool (*support)();
    void (*override_for_test)(int);
    bool (*other)();  // the flag the override must leave alone
  };
  const Case cases[] = {
      {"sse4.1", vxc::simd_feature::SSE41Support, vxc::simd_feature::OverrideSSE41ForTest,
       vxc::simd_feature::AVX2Support},
      {"avx2", vxc::simd_feature::AVX2Support, vxc::simd_feature::OverrideAVX2ForTest,
       vxc::simd_feature::SSE41Support},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const bool real = c.support();
    const bool other = c.other();
    c.override_for_test(0);
    EXPECT_FALSE(c.support());
    EXPECT_EQ(c.other(), other);
    c.override_for_test(1);
    EXPECT_EQ(c.support(), real);
    c.override_for_test(0);
    c.override_for_test(-1);
    EXPECT_EQ(c.support(), real);
  }
}

TEST(SimdFeatureTest, AvxRegisterStateMatchesTheCompilersOwnProbe) {
  // The compiler's probe counts AVX as usable only when the system saves the
  // 256-bit registers, so where it reports AVX that state must be on.
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx")) {
    EXPECT_TRUE(vxc::simd_feature::OSSavesAVXState());
  }
  if (!vxc::simd_feature::OSSavesAVXState()) {
    EXPECT_FALSE(__builtin_cpu_supports("avx2"));
  }
}

TEST(AppleSystemInfoTest, ShadingLanguageVersionBySystemVersion) {
  struct Case {
    int system;
    int msl;
    const char* system_text;
    const char* msl_text;
  };
  const Case cases[] = {
      {101006, 0, "10.10.6", "0.0"},     {101106, 110, "10.11.6", "1.1"},
      {101200, 120, "10.12.0", "1.2"},   {101399, 200, "10.13.99", "2.0"},
      {101400, 210, "10.14.0", "2.1"},   {101507, 220, "10.15.7", "2.2"},
      {101600, 230, "10.16.0", "2.3"},   {110000, 230, "11.0.0", "2.3"},
      {130401, 230, "13.4.1", "2.3"},
  };
  for (const auto& c : cases) {
    vxc::AppleSystemInfo::OverrideSystemVersionForTest(c.system);
    EXPECT_EQ(vxc::AppleSystemInfo::SystemVersion(), c.system);
    EXPECT_EQ(vxc::AppleSystemInfo::SystemVersionString(), c.system_text);
    EXPECT_EQ(vxc::AppleSystemInfo::MSLVersion(), c.msl) << c.system;
    EXPECT_EQ(vxc::AppleSystemInfo::MSLVersionString(), c.msl_text) << c.system;
    EXPECT_EQ(vxc::AppleSystemInfo::AvailableSystemVersion(101300, 0), c.system >= 101300);
  }
  // macOS 10.12 and later pass a GPU-layer requirement of 10.12; 10.11 does not.
  vxc::AppleSystemInfo::OverrideSystemVersionForTest(101106);
  EXPECT_FALSE(vxc::metal_feature::MetalSystemVersionGate(101200));
  vxc::AppleSystemInfo::OverrideSystemVersionForTest(101200);
  EXPECT_TRUE(vxc::metal_feature::MetalSystemVersionGate(101200));
  vxc::AppleSystemInfo::OverrideSystemVersionForTest(-1);
}

TEST(AppleSystemInfoTest, NotMacOsAnswersWithoutAVersion) {
  vxc::AppleSystemInfo::OverrideSystemVersionForTest(-1);
  EXPECT_EQ(vxc::AppleSystemInfo::SystemVersion(), 0);
  EXPECT_EQ(vxc::AppleSystemInfo::SystemVersionString(), "0.0.0");
  EXPECT_EQ(vxc::AppleSystemInfo::MSLVersionString(), "0.0");
  EXPECT_FALSE(vxc::AppleSystemInfo::AvailableSystemVersion(101200, 0));
  // The GPU layer here is not bound to a macOS version.
  EXPECT_TRUE(vxc::metal_feature::MetalSystemVersionGate(101200));
  EXPECT_FALSE(vxc::AppleSystemInfo::SupportArmv8_2());
  EXPECT_FALSE(vxc::support_armv8_2);
  EXPECT_FALSE(deviceName().empty());
}

TEST(ComputeTypeTest, OnlyCpuAndMetalCanBeAvailable) {
  const bool metal = vxc::metal_feature::MetalSupport();
  for (bool flag : {false, true}) {
    EXPECT_TRUE(vxc::common_feature::IsComputeTypeSupport(vxc::CPU, flag));
    EXPECT_EQ(vxc::common_feature::IsComputeTypeSupport(vxc::METAL, flag), metal);
    for (int type : {2, 4, 5, 6, 7, 0, 8, -1}) {
      EXPECT_FALSE(
          vxc::common_feature::IsComputeTypeSupport(static_cast<vxc::eComputeType>(type), flag))
          << type << " " << flag;
    }
  }
  EXPECT_FALSE(vxc::cud_feature::CudaSupport());
  int width = -1, height = -1;
  vxc::metal_feature::MetalLimitTextureSize2D(width, height);
  if (metal) {
    EXPECT_EQ(width, 16384);
    EXPECT_EQ(height, 16384);
  }
  EXPECT_EQ(vxc::metal_feature::MpsSupport(), metal);
  EXPECT_EQ(vxc::metal_feature::ArraySupport(), metal);
}

// On a Mac, performance shaders and texture arrays also want macOS 10.13,
// asked again at every call; the Metal answer itself stays as first probed.
TEST(ComputeTypeTest, ShadersAndArraysWantTenThirteenOnAMac) {
  vxc::AppleSystemInfo::OverrideSystemVersionForTest(-1);
  const bool metal = vxc::metal_feature::MetalSupport();
  ASSERT_TRUE(metal) << "the GPU layer has no device here";
  for (const auto& [system, want] : std::vector<std::pair<int, bool>>{{101299, false}, {101300, true}, {110000, true}}) {
    vxc::AppleSystemInfo::OverrideSystemVersionForTest(system);
    EXPECT_EQ(vxc::metal_feature::MpsSupport(), want) << system;
    EXPECT_EQ(vxc::metal_feature::ArraySupport(), want) << system;
    EXPECT_TRUE(vxc::metal_feature::MetalSupport()) << system;
  }
  vxc::AppleSystemInfo::OverrideSystemVersionForTest(-1);
}

TEST(ComputeTypeTest, SecondMetalProbeWritesNoLine) {
  vxc::metal_feature::MetalSupport();
  testing::internal::CaptureStdout();
  vxc::metal_feature::MetalSupport();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

// Body of the test below, run only in the fresh process it starts: the
// system version is too old for Metal before the first probe.
TEST(ComputeTypeTest, MetalRefusedBySystemVersionChild) {
  if (getenv("VXC_PROBE_CHILD") == nullptr) GTEST_SKIP() << "runs inside the test below";
  vxc::AppleSystemInfo::OverrideSystemVersionForTest(101100);
  EXPECT_FALSE(vxc::metal_feature::MetalSupport());
  EXPECT_FALSE(vxc::metal_feature::MetalSupport());
  vxc::AppleSystemInfo::OverrideSystemVersionForTest(110000);
  EXPECT_FALSE(vxc::metal_feature::MetalSupport()) << "the first answer is kept";
}

// A refusal is an answer too: it is logged once and kept.
TEST(ComputeTypeTest, MetalRefusedBySystemVersionIsProbedOnce) {
  vxc::AppleSystemInfo::OverrideSystemVersionForTest(-1);
  ASSERT_TRUE(vxc::metal_feature::MetalSupport()) << "the GPU layer has no device here";
  const std::string out = RunTestInFreshProcess("ComputeTypeTest.MetalRefusedBySystemVersionChild");
  EXPECT_EQ(CountOf(out, "system version:10.11.0 metal version:1.1"), 1u) << out;
  EXPECT_EQ(CountOf(out, "system version:"), 1u) << out;
}

TEST(VulkanFeatureTest, FixedAnswers) {
  namespace vk = vxc::vulkan_feature;
  vk::EnableVulkanSupport();
  EXPECT_FALSE(vk::VulkanSupport());
  EXPECT_FALSE(vk::VulkanSupportNotConfig());
  EXPECT_FALSE(vk::VulkanSupportGlShare());
  EXPECT_FALSE(vk::VulkanSupportYCrCbSampler());
  vk::DisableVulkanSupport();
  vk::VulkanResetBeforeProgramExit();
  for (const vxc::aError& e : {vk::VulkanTest(), vk::VulkanProbeProcess()}) {
    EXPECT_EQ(e.code_, vxc::kUnsupport);
    EXPECT_EQ(e.message_, "");
  }
  int w = 123, h = 456;
  vk::VulkanLimitTextureSize2D(w, h);
  EXPECT_EQ(w, 123);
  EXPECT_EQ(h, 456);
}

}  // namespace
