/*
 * Checks two helpers of the previewer without a camera. The surface tests follow which frame a
 * sink shows as sinks are bound, replaced, destroyed and stopped. The monitor tests drive its
 * timer slot by hand and note at which ticks it warns about a low rate.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QSignalSpy>
#include <QVideoSink>
#include <memory>

#include "previewer/ai_record_surface.h"
#include "previewer/alg_fps_monitor.h"
#include "previewer_test_app.h"

namespace {

// The pixels are never filled in; the tests look only at size and validity.
QVideoFrame Frame(int w, int h) { return QVideoFrame(QVideoFrameFormat(QSize(w, h), QVideoFrameFormat::Format_NV12)); }

TEST(AiRecordSurface, RemembersFramesAndBlanksSinks) {
  previewer_test::App();
  Rureva::AiRecordSurface surface;
  QSignalSpy changed(&surface, &Rureva::AiRecordSurface::videoSurfaceChanged);
  surface.onProcessVideoFrame(QVideoFrame());  // ignored
  surface.onProcessVideoFrame(Frame(64, 32));  // remembered before a sink exists
  QVideoSink first, second;
  surface.setVideoSurface(&first);
  EXPECT_EQ(first.videoFrame().size(), QSize(64, 32));
  // Binding the same sink again must not signal, so the count stays at 1.
  surface.setVideoSurface(&first);
  EXPECT_EQ(changed.count(), 1);
  surface.onProcessVideoFrame(Frame(128, 64));
  EXPECT_EQ(surface.frameSize(), QSize(128, 64));
  surface.setVideoSurface(&second);
  // Replacing a sink blanks the old one and hands the remembered frame to the new one.
  EXPECT_FALSE(first.videoFrame().isValid());
  EXPECT_EQ(second.videoFrame().size(), QSize(128, 64));
  surface.onProcessVideoFrame(QVideoFrame());
  EXPECT_EQ(second.videoFrame().size(), QSize(128, 64));
  surface.setVideoSurface(nullptr);
  EXPECT_FALSE(second.videoFrame().isValid());
  EXPECT_EQ(surface.frameSize(), QSize(-1, -1));
  // One signal each for the first sink, the second sink and the unbinding; the repeated binding
  // added none.
  EXPECT_EQ(changed.count(), 3);
  surface.setVideoSurface(&first);
  surface.onProcessVideoFrame(Frame(64, 32));
  EXPECT_EQ(surface.frameSize(), QSize(64, 32));
  surface.stop();
  EXPECT_FALSE(first.videoFrame().isValid());
  EXPECT_EQ(surface.frameSize(), QSize(-1, -1));
  surface.setVideoSurface(&second);  // the frame was forgotten
  EXPECT_FALSE(second.videoFrame().isValid());
}

TEST(AiRecordSurface, ForgetsASinkTheViewDestroyed) {
  previewer_test::App();
  Rureva::AiRecordSurface surface;
  auto sink = std::make_unique<QVideoSink>();
  surface.setVideoSurface(sink.get());
  sink.reset();
  EXPECT_EQ(surface.videoSurface(), nullptr);
  surface.onProcessVideoFrame(Frame(64, 32));  // must not reach the destroyed sink
  surface.stop();
  QVideoSink next;
  surface.setVideoSurface(&next);
  // The frame came while no sink was bound and stop() then dropped it, so the new sink starts
  // blank.
  EXPECT_FALSE(next.videoFrame().isValid());
}

// Feeds one reading (or none, for -1) before each tick; returns the ticks that warned.
std::vector<int> Tick(Rureva::AlgFpsMonitor& m, const std::vector<int>& readings) {
  QSignalSpy spy(&m, &Rureva::AlgFpsMonitor::lowFpsDetected);
  std::vector<int> warned;
  for (size_t i = 0; i < readings.size(); ++i) {
    if (readings[i] >= 0) m.UpdateFps(readings[i]);
    const int before = spy.count();
    // Calls the slot by name in place of the timer. Everything is on one thread, so it has run,
    // and any warning is counted, before the next line.
    QMetaObject::invokeMethod(&m, "onTimeout");
    if (spy.count() > before) warned.push_back(int(i) + 1);
  }
  return warned;
}

TEST(AlgFpsMonitor, LowRateRule) {
  previewer_test::App();
  struct Case {
    const char* name;
    std::vector<int> readings;
    std::vector<int> warned;
  } cases[] = {
      {"eight lows, then eight more", std::vector<int>(16, 10), {8, 16}},
      {"seven lows then a good one", {10, 10, 10, 10, 10, 10, 10, 12, 10}, {}},
      {"ticks without readings neither count nor reset", {10, 10, 10, 10, 10, 10, 10, -1, -1, 11}, {10}},
      {"a zero resets", {10, 10, 10, 10, 10, 10, 10, 0, 10}, {}},
  };
  for (const auto& c : cases) {
    // A new monitor for each case keeps lows from carrying over.
    Rureva::AlgFpsMonitor m;
    m.SetTipIgnoredQuery([] { return false; });
    EXPECT_EQ(Tick(m, c.readings), c.warned) << c.name;
  }
  Rureva::AlgFpsMonitor gated;
  gated.SetTipIgnoredQuery([] { return false; });
  bool can = true;
  gated.SetCanDetectPredicate([&] { return can; });
  Tick(gated, std::vector<int>(7, 10));
  can = false;
  Tick(gated, {10});
  can = true;
  // Seven lows came before the blocked tick and seven after it. Had the count survived that tick,
  // the first of these would have been at least the eighth and warned.
  EXPECT_TRUE(Tick(gated, std::vector<int>(7, 10)).empty());

  Rureva::AlgFpsMonitor ignored;
  ignored.SetTipIgnoredQuery([] { return true; });
  // The same sixteen lows that warn twice above stay silent once the tip is ignored.
  EXPECT_TRUE(Tick(ignored, std::vector<int>(16, 10)).empty());
}

}  // namespace
