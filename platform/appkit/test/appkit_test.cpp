#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>

#include "appkit/appkit.h"

namespace {

namespace appkit = platform::appkit;

TEST(AppkitLinuxTest, ReadsMachineFactsFromTheKernel) {
  auto system = appkit::CreateLinuxSystem();
  EXPECT_NE(appkit::CpuModel(*system), "");
  EXPECT_GT(appkit::PhysicalMemoryMiB(*system), 16.0);
  EXPECT_NE(appkit::OsVersion(*system), "");
}

TEST(AppkitLinuxTest, LaunchReportsWhetherTheProgramStarted) {
  auto system = appkit::CreateLinuxSystem();
  EXPECT_TRUE(system->Launch({"true"}));
  EXPECT_FALSE(system->Launch({"/nonexistent/program-that-does-not-exist"}));
  EXPECT_FALSE(system->Launch({}));
}

TEST(AppkitLinuxTest, SoundServerAbsenceIsReportedNotPretended) {
  ::setenv("PULSE_SERVER", "unix:/nonexistent/pulse/native", 1);
  auto system = appkit::CreateLinuxSystem();
  std::vector<appkit::AudioSource> sources;
  EXPECT_FALSE(system->ListAudioSources(&sources));
  EXPECT_EQ(appkit::MicrophonePermission(*system), appkit::kNotDetermined);
  ::unsetenv("PULSE_SERVER");
}

TEST(AppkitScriptedTest, OsReleaseQuotingAndFallbacks) {
  appkit::ScriptedSystem s;
  s.files = {{"/etc/os-release", "PRETTY_NAME='Plain OS 1'\n"}};
  EXPECT_EQ(appkit::OsVersion(s), "Plain OS 1");
  s.files = {{"/etc/os-release", "PRETTY_NAME=\n"}};
  EXPECT_EQ(appkit::OsVersion(s), "Unknown");
  EXPECT_FALSE(appkit::OpenSettingsPage(s, "/usr/bin/evil"));
  EXPECT_TRUE(s.launched.empty());
}

}  // namespace
