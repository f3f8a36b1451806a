// The property channel against the extension stand-in: what a write sends,
// which subscription is served, and when the device is looked up again.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <sstream>

#include "client_test_env.h"
#include "coremediaio/cmio.h"
#include "llog/log_capture.h"
#include "virtualcameraclient/mac/cmio_property_channel.h"

namespace {

using vcamtest::FilesWithPrefix;
using vcamtest::ReadWholeFile;
using vcamtest::WaitUntil;

constexpr uint32_t kChannelEfpr = cmio::FourCC("efpr");
constexpr uint32_t kChannelAfps = cmio::FourCC("afps");

// Error-level lines of `text` that carry `needle`.
int ChannelErrorLines(const std::string& text, const std::string& needle) {
  std::istringstream lines(text);
  std::string line;
  int count = 0;
  while (std::getline(lines, line)) {
    if (line.find(" E ") != std::string::npos && line.find(needle) != std::string::npos) ++count;
  }
  return count;
}

class CmioPropertyChannelTest : public testing::Test {
 protected:
  void SetUp() override { vclienttest::EnsureClientTestApp(); }
  vclienttest::ExtensionFolders folders_;
};

TEST_F(CmioPropertyChannelTest, AWriteSendsTextUpToItsFirstNulAndRefusesWhatIsNotUtf8) {
  vcamtest::StandinProcess standin;
  ASSERT_TRUE(standin.Start(folders_.StandinOptions()));
  CmioPropertyChannel channel;
  EXPECT_FALSE(channel.SetData(kChannelEfpr, nullptr, 3));
  EXPECT_FALSE(channel.SetData(kChannelEfpr, "x", 0));
  EXPECT_FALSE(channel.SetString(kChannelEfpr, "bad \xC3"));
  ASSERT_TRUE(channel.SetString(kChannelEfpr, std::string("before\0after", 12)));
  const unsigned char bytes[] = {0x08, 0x02, 0x12, 0x01, 0x30, 0x00, 0xFF};
  ASSERT_TRUE(channel.SetData(kChannelEfpr, bytes, sizeof(bytes)));
  ASSERT_TRUE(channel.SetData(kChannelEfpr, bytes + 6, 1));
  ASSERT_TRUE(WaitUntil([&] { return FilesWithPrefix(folders_.records, "efpr-").size() == 3; }));
  EXPECT_EQ(ReadWholeFile(folders_.records + "/efpr-1.txt"), "before");
  EXPECT_EQ(ReadWholeFile(folders_.records + "/efpr-2.txt"), "CAISATAA/w==");
  EXPECT_EQ(ReadWholeFile(folders_.records + "/efpr-3.txt"), "/w==");
}

TEST_F(CmioPropertyChannelTest, ASubscriptionMadeBeforeTheDeviceExistsIsServedOnceItIsFound) {
  CmioPropertyChannel channel;
  std::mutex mutex;
  std::vector<std::string> first, second;
  channel.Subscribe(kChannelAfps, [&](const std::string& v) {
    std::lock_guard<std::mutex> lock(mutex);
    first.push_back(v);
  });
  channel.Subscribe(kChannelAfps, [&](const std::string& v) {
    std::lock_guard<std::mutex> lock(mutex);
    second.push_back(v);
  });
  EXPECT_FALSE(channel.EnsureResolved());
  EXPECT_FALSE(channel.SetString(kChannelEfpr, "nobody listens"));

  vcamtest::StandinProcess standin;
  ASSERT_TRUE(standin.Start(folders_.StandinOptions()));
  ASSERT_TRUE(channel.EnsureResolved());
  // Each subscription's listener fires, and each serves the first
  // subscription of the selector.
  ASSERT_TRUE(standin.Command("afps 27"));
  ASSERT_TRUE(WaitUntil([&] {
    std::lock_guard<std::mutex> lock(mutex);
    return first.size() == 2;
  }));
  ASSERT_TRUE(standin.Command("afps 28"));
  ASSERT_TRUE(WaitUntil([&] {
    std::lock_guard<std::mutex> lock(mutex);
    return first.size() == 4;
  }));
  std::lock_guard<std::mutex> lock(mutex);
  EXPECT_EQ(first, (std::vector<std::string>{"27", "27", "28", "28"}));
  EXPECT_TRUE(second.empty()) << "only the first subscription of a selector is served";
}

// A subscription made while the device is resolved listens at once, and a
// refresh replaces its listener rather than adding a second one.
TEST_F(CmioPropertyChannelTest, ASubscriptionOnAResolvedDeviceIsServedOnceAfterARefresh) {
  vcamtest::StandinProcess standin;
  ASSERT_TRUE(standin.Start(folders_.StandinOptions()));
  CmioPropertyChannel channel;
  ASSERT_TRUE(channel.EnsureResolved());
  std::mutex mutex;
  std::vector<std::string> rates;
  size_t statuses = 0;
  channel.Subscribe(kChannelAfps, [&](const std::string& v) {
    std::lock_guard<std::mutex> lock(mutex);
    rates.push_back(v);
  });
  channel.Subscribe(cmio::FourCC("ovst"), [&](const std::string&) {
    std::lock_guard<std::mutex> lock(mutex);
    ++statuses;
  });
  // Notifications are handled in order: once the status is seen, every
  // rate sent before it has been handled.
  auto publish = [&](const std::string& rate, size_t status) {
    return standin.Command("afps " + rate) && standin.Command("ovst [" + std::to_string(status) + "]") &&
           WaitUntil([&] {
             std::lock_guard<std::mutex> lock(mutex);
             return statuses == status;
           });
  };
  ASSERT_TRUE(publish("41", 1));
  {
    // A device that is resolved is not looked up again; a refresh is, and
    // its listeners come off without complaint.
    crv::testing::LogCapture log;
    ASSERT_TRUE(channel.EnsureResolved());
    EXPECT_FALSE(log.Contains("[CmioProp] virtual camera resolved")) << log.Text();
    channel.RefreshAfterDeviceChange();
    EXPECT_TRUE(log.Contains("[CmioProp] virtual camera resolved")) << log.Text();
    EXPECT_FALSE(log.Contains("remove listener failed")) << log.Text();
  }
  ASSERT_TRUE(publish("42", 2));
  std::lock_guard<std::mutex> lock(mutex);
  EXPECT_EQ(rates, (std::vector<std::string>{"41", "42"}));
}

// With no extension the device list is empty: each write looks the device
// up again and says so at error level, the empty list first.
TEST_F(CmioPropertyChannelTest, WithoutTheExtensionEveryWriteEnumeratesAgainAndFails) {
  CmioPropertyChannel channel;
  crv::testing::LogCapture log;
  EXPECT_FALSE(channel.SetString(kChannelEfpr, "one"));
  EXPECT_FALSE(channel.SetString(kChannelEfpr, "two"));
  EXPECT_EQ(channel.device(), 0u);
  const std::string text = log.Text();
  EXPECT_EQ(ChannelErrorLines(text, "[CmioProp] enumerate devices size failed, status: 0"), 2) << text;
  EXPECT_EQ(ChannelErrorLines(text, "[CmioProp] SetString but device unresolved, selector: efpr"), 2) << text;
  const size_t list = text.find("enumerate devices size failed");
  const size_t write = text.find("SetString but device unresolved");
  ASSERT_NE(list, std::string::npos);
  EXPECT_LT(list, write);
}

// A change that reaches a channel with no device (a notification queued
// before the device was forgotten) asks nothing of the system and calls
// nobody.
TEST_F(CmioPropertyChannelTest, AChangeWithNoDeviceResolvedReadsNothing) {
  CmioPropertyChannel channel;
  std::atomic<int> calls{0};
  channel.Subscribe(kChannelAfps, [&](const std::string&) { ++calls; });
  crv::testing::LogCapture log;
  channel.HandlePropertyChanged(kChannelAfps);
  EXPECT_EQ(calls.load(), 0);
  EXPECT_FALSE(log.Contains("GetPropertyData failed")) << log.Text();
  EXPECT_EQ(channel.device(), 0u);
}

TEST_F(CmioPropertyChannelTest, ARefusedWriteKeepsTheDeviceAGoneOneIsForgotten) {
  vcamtest::StandinProcess standin;
  auto options = folders_.StandinOptions();
  options.env["VEYRA_STANDIN_REFUSE"] = "efpr";
  ASSERT_TRUE(standin.Start(options));
  CmioPropertyChannel channel;
  ASSERT_TRUE(channel.EnsureResolved());
  const cmio::ObjectID device = channel.device();
  const auto gone_warnings = [](const std::string& text) {
    std::istringstream lines(text);
    std::string line;
    int count = 0;
    while (std::getline(lines, line)) {
      count += line.find(" W ") != std::string::npos && line.find("[CmioProp] device gone (status ") != std::string::npos &&
               line.find("), invalidate and re-resolve on next call") != std::string::npos;
    }
    return count;
  };
  {
    crv::testing::LogCapture log;
    EXPECT_FALSE(channel.SetString(kChannelEfpr, "busy"));
    EXPECT_EQ(gone_warnings(log.Text()), 0) << log.Text();
  }
  EXPECT_EQ(channel.device(), device);
  ASSERT_TRUE(standin.Command("refuse efpr off"));
  EXPECT_TRUE(channel.SetString(kChannelEfpr, "taken"));

  standin.Stop();
  {
    crv::testing::LogCapture log;
    EXPECT_FALSE(channel.SetString(kChannelEfpr, "lost"));
    EXPECT_EQ(gone_warnings(log.Text()), 1) << log.Text();
  }
  EXPECT_EQ(channel.device(), 0u);
  // A device change that finds no device leaves the channel without one.
  vcamtest::StandinProcess again;
  ASSERT_TRUE(again.Start(folders_.StandinOptions()));
  ASSERT_TRUE(channel.EnsureResolved());
  again.Stop();
  channel.RefreshAfterDeviceChange();
  EXPECT_EQ(channel.device(), 0u);
  ASSERT_TRUE(again.Start(folders_.StandinOptions()));
  channel.RefreshAfterDeviceChange();
  EXPECT_NE(channel.device(), 0u);
  EXPECT_NE(channel.device(), device);
}

}  // namespace
