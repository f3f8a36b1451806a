// The smart-whiteboard strategy against OpenCV's warpPerspective on the
// same corners, and its corners file with the selections and faults the
// application's writer or a damaged file can produce.

#include <algorithm>
#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include "effects/smart_board_strategy.h"
#include "effects/test/strategies_test_util.h"
#include "llog/log_capture.h"
#include "testing/board_scene.h"

namespace {

// A whiteboard photographed at an angle: a textured quadrilateral on grey.
cv::Mat SbScene(cv::Size size, const std::vector<cv::Point2f>& corners) {
  // The first channel steps with x and the third with y, so a shifted, mirrored or turned result
  // differs from the reference. Both stay inside a byte: at most 120 + 119 = 239 and 100 + 149 =
  // 249.
  return board_testing::BoardScene(size, corners, cv::Scalar(90, 90, 90), [](int x, int y, cv::Size) {
    return cv::Vec3b(static_cast<uchar>(120 + (x * 3) % 120), static_cast<uchar>(200),
                     static_cast<uchar>(100 + (y * 5) % 150));
  });
}

// Writes each board's pixel corners as fractions of `size`, the form LoadCorners scales back to
// pixels. The corner (60, 30) on 320 x 180 becomes 0.187500 and 0.166667; six decimals keep the
// rounding far below a pixel. `select` is written as given, with no check against the number of
// boards.
std::string SbCornersJson(const std::vector<std::vector<cv::Point2f>>& boards, int select, cv::Size size) {
  std::string json = "{\"rectangles\": [";
  for (size_t i = 0; i < boards.size(); ++i) {
    // The comma goes before every board but the first, so one board or none still gives valid
    // JSON; the points below follow the same rule.
    json += i ? ", {\"points\": [" : "{\"points\": [";
    for (size_t j = 0; j < boards[i].size(); ++j) {
      json += (j ? ", " : "") + std::string("{\"x\": ") + std::to_string(boards[i][j].x / size.width) +
              ", \"y\": " + std::to_string(boards[i][j].y / size.height) + "}";
    }
    json += "]}";
  }
  return json + "], \"select\": " + std::to_string(select) + "}";
}

// A board on a 320 x 180 working frame, selected as the only board of a
// corners file.
const cv::Size kSbSize(320, 180);
// Corners run clockwise from the top left, the order the other boards in these tests use too.
const std::vector<cv::Point2f> kSbBoard = {{60, 30}, {260, 40}, {250, 150}, {70, 140}};

::testing::AssertionResult SbLoadBoard(SmartBoardStrategy& strategy) {
  // The folder is removed when this function returns, so callers' later Apply calls work only from
  // the corners the strategy holds in memory, not from the file.
  sttest::TempDir dir;
  sttest::WriteBytes(dir.File("corners.json"), SbCornersJson({kSbBoard}, 0, kSbSize));
  if (strategy.LoadCorners(dir.File("corners.json"), kSbSize.width, kSbSize.height)) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure() << "the board was not loaded";
}

// Runs the whole path for three shapes: corners file, refreshed working frame, Apply, then a
// comparison of the pixels, the alpha, the lock state and the row padding.
TEST(SmartBoardStrategyTest, TheSelectedBoardIsRectifiedLikeOpenCvsWarp) {
  struct Case {
    const char* name;
    cv::Size size;
    std::vector<cv::Point2f> board;
  };
  const Case cases[] = {
      {"wide board, bands left and right", {640, 360}, {{150, 60}, {520, 90}, {500, 300}, {130, 320}}},
      {"tall board, bands above and below", {640, 360}, {{250, 20}, {400, 30}, {420, 340}, {240, 330}}},
      // 100 x 4 bytes rows padded to 448 bytes: the padding stays untouched.
      {"padded destination rows", {100, 60}, {{20, 10}, {80, 12}, {78, 50}, {18, 48}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sttest::TempDir dir;
    const cv::Mat scene = SbScene(c.size, c.board);
    // The decoy comes first and the real board is selected as index 1, so a strategy that took the
    // first rectangle would show the wrong part of the scene.
    const std::vector<cv::Point2f> decoy = {{0, 0}, {10, 0}, {10, 10}, {0, 10}};
    sttest::WriteBytes(dir.File("corners.json"), SbCornersJson({decoy, c.board}, 1, c.size));

    // No segmentors are needed here. Refresh has to run before Apply, since it fills the
    // whiteboard frame that the strategy warps.
    sttest::Engine engine(c.size.width, c.size.height, false);
    fxtest::Buffer camera = fxtest::MakeNv12(scene);
    engine.Refresh(camera.get());
    SmartBoardStrategy strategy;
    ASSERT_TRUE(strategy.LoadCorners(dir.File("corners.json"), c.size.width, c.size.height));
    fxtest::Buffer dst = fxtest::MakeBuffer(c.size.width, c.size.height, corevideo::fmt::k32BGRA);
    auto* base = static_cast<uint8_t*>(dst.get()->BaseAddress());
    const size_t stride = dst.get()->BytesPerRow();
    // A known fill over whole rows, padding included, lets the last loop tell whether a byte past
    // the visible pixels was written.
    std::memset(base, 0x7b, stride * c.size.height);
    UserConfig config;
    config.mode = 6;
    // The camera buffer is not what the strategy reads: a black one changes nothing.
    fxtest::Buffer black = fxtest::MakeNv12(cv::Mat(c.size, CV_8UC3, cv::Scalar::all(0)));
    ASSERT_TRUE(strategy.Apply(engine.context, config, black.get(), dst.get(), 0));
    EXPECT_EQ(dst.get()->LastLockFlags(), 0u) << "the destination is written: it is not locked read-only";
    EXPECT_EQ(dst.get()->LastUnlockFlags(), 0u);
    // The count is back at zero only if each lock taken by Apply was matched by an unlock.
    EXPECT_EQ(dst.get()->LockCount(), 0) << "left locked";

    // The working frame as the engine made it, warped by OpenCV.
    cv::Mat working(c.size, CV_8UC3, engine.whiteboard_frame->data[0], engine.whiteboard_frame->linesize[0]);
    // The reference uses the corners as the strategy loaded them, not `c.board`, so the rounding
    // of the text form cannot add to the measured difference. `working` only wraps the engine's
    // pixels, which must stay alive until here.
    const cv::Mat want = board_testing::RectifiedBoardReference(working, strategy.Corners());
    const cv::Mat got_bgra = fxtest::ReadBgra(dst.get());
    cv::Mat got;
    cv::cvtColor(got_bgra, got, cv::COLOR_BGRA2BGR);
    // A mean below 2 of 255 levels leaves room for differences in interpolation and rounding, but
    // not for a displaced or wrongly chosen board.
    EXPECT_LT(fxtest::MeanAbsDiff(got, want), 2.0);
    std::vector<cv::Mat> channels;
    cv::split(got_bgra, channels);
    // The comparison yields a mask that is nonzero where alpha differs from 255, so a count of 0
    // covers the bands beside the board as well as the board.
    EXPECT_EQ(cv::countNonZero(channels[3] != 255), 0) << "alpha is opaque";
    for (int r = 0; r < c.size.height; ++r) {
      // For the 100 pixel case with rows of 448 bytes this checks bytes 400 to 447 of each row.
      // Where the stride equals four times the width the loop has nothing to check.
      for (size_t b = 4 * c.size.width; b < stride; ++b) ASSERT_EQ(base[r * stride + b], 0x7b) << "row " << r;
    }
  }
}

// A destination taller than the working frame gets the board in the rows
// they share; its other rows keep what they held.
TEST(SmartBoardStrategyTest, ATallerDestinationKeepsTheRowsBeyondTheBoard) {
  const cv::Size size = kSbSize;
  const std::vector<cv::Point2f>& board = kSbBoard;
  SmartBoardStrategy strategy;
  ASSERT_TRUE(SbLoadBoard(strategy));
  sttest::Engine engine(size.width, size.height, false);
  fxtest::Buffer camera = fxtest::MakeNv12(SbScene(size, board));
  engine.Refresh(camera.get());
  // 180 + 40 = 220 rows: 0 to 179 are shared with the working frame, 180 to 219 must keep the
  // fill.
  const int rows = size.height + 40;
  fxtest::Buffer dst = fxtest::MakeBuffer(size.width, rows, corevideo::fmt::k32BGRA);
  auto* base = static_cast<uint8_t*>(dst.get()->BaseAddress());
  const size_t stride = dst.get()->BytesPerRow();
  // With 1280 bytes per row and no padding, a stray write past row 179 lands in a pixel that the
  // final check looks at.
  ASSERT_EQ(stride, static_cast<size_t>(size.width) * 4);
  std::memset(base, 0x5a, stride * rows);
  UserConfig config;
  config.mode = 6;
  ASSERT_TRUE(strategy.Apply(engine.context, config, camera.get(), dst.get(), 0));
  const cv::Mat got = fxtest::ReadBgra(dst.get());
  cv::Mat working(size, CV_8UC3, engine.whiteboard_frame->data[0], engine.whiteboard_frame->linesize[0]);
  cv::Mat shared;
  // Only the shared rows are compared, because the reference has the height of the working frame.
  cv::cvtColor(got.rowRange(0, size.height), shared, cv::COLOR_BGRA2BGR);
  EXPECT_LT(fxtest::MeanAbsDiff(shared, board_testing::RectifiedBoardReference(working, strategy.Corners())), 2.0);
  // reshape(1) turns the four channels into plain columns. countNonZero takes single-channel input
  // only, and this way the alpha bytes are checked as well.
  EXPECT_EQ(cv::countNonZero(got.rowRange(size.height, rows).reshape(1) != 0x5a), 0) << "rows beyond the board";
}

// A frame the strategy cannot write declines without touching anything:
// no working frame yet, no destination, or a destination that cannot be
// locked.
TEST(SmartBoardStrategyTest, AFrameThatCannotBeWrittenIsDeclinedAndLeftAlone) {
  const cv::Size size = kSbSize;
  const std::vector<cv::Point2f>& board = kSbBoard;
  SmartBoardStrategy strategy;
  ASSERT_TRUE(SbLoadBoard(strategy));
  UserConfig config;
  config.mode = 6;
  fxtest::Buffer dst = fxtest::MakeBuffer(size.width, size.height, corevideo::fmt::k32BGRA);
  auto* base = static_cast<uint8_t*>(dst.get()->BaseAddress());
  const size_t bytes = dst.get()->BytesPerRow() * size.height;
  std::memset(base, 0x5a, bytes);
  // Looks at the whole buffer, padding included, each time it is called, so it can be asked again
  // after each attempt.
  auto untouched = [&] { return std::all_of(base, base + bytes, [](uint8_t b) { return b == 0x5a; }); };

  // This engine has not been refreshed, so it has no whiteboard frame to warp. The null camera
  // buffer is not the cause, as the strategy does not read that buffer.
  sttest::Engine fresh(size.width, size.height, false);
  EXPECT_FALSE(strategy.Apply(fresh.context, config, nullptr, dst.get(), 0));
  EXPECT_TRUE(untouched());

  sttest::Engine engine(size.width, size.height, false);
  fxtest::Buffer camera = fxtest::MakeNv12(SbScene(size, board));
  engine.Refresh(camera.get());
  EXPECT_FALSE(strategy.Apply(engine.context, config, camera.get(), nullptr, 0));
  // Set after Refresh, which locks the camera buffer and could otherwise meet the fault itself.
  corevideo::faults().fail_lock = 1;
  EXPECT_FALSE(strategy.Apply(engine.context, config, camera.get(), dst.get(), 0));
  // The fault state is shared by all buffers, so it is cleared before the successful attempt below
  // and before other tests run.
  corevideo::faults().Reset();
  EXPECT_TRUE(untouched());
  // A lock that failed must not be followed by an unlock, which would upset the count.
  EXPECT_EQ(dst.get()->LockCount(), 0);
  // The same frame goes through once the destination can be locked.
  EXPECT_TRUE(strategy.Apply(engine.context, config, camera.get(), dst.get(), 0));
  // Also shows that `untouched` does notice a write, which gives the earlier checks their meaning.
  EXPECT_FALSE(untouched());
  EXPECT_EQ(dst.get()->LockCount(), 0);
}

// Three outcomes are told apart: the new corners are taken; the document is readable but selects
// no usable board, which clears the corners; or reading it throws, which keeps the earlier ones
// and logs an error.
TEST(SmartBoardStrategyTest, CornersFileSelections) {
  struct Case {
    const char* name;
    std::string json;
    bool loaded;
    bool keeps_previous;  // a read or parse failure keeps the corners held before
  };
  const std::string four = "[{\"x\":0.1,\"y\":0.1},{\"x\":0.9,\"y\":0.1},{\"x\":0.9,\"y\":0.9},{\"x\":0.1,\"y\":0.9}]";
  const Case cases[] = {
      {"select past the end", "{\"rectangles\":[{\"points\":" + four + "}],\"select\":1}", false, false},
      {"select -1", "{\"rectangles\":[{\"points\":" + four + "}],\"select\":-1}", false, false},
      {"no rectangles", "{\"rectangles\":[],\"select\":0}", false, false},
      {"array at top level", "[1,2,3]", false, false},
      {"no select", "{\"rectangles\":[{\"points\":" + four + "}]}", false, false},
      {"no rectangles member", "{\"select\":0}", false, false},
      {"object without either member", "{\"boards\":[]}", false, false},
      {"three corners", "{\"rectangles\":[{\"points\":[{\"x\":0,\"y\":0},{\"x\":1,\"y\":0},{\"x\":1,\"y\":1}]}],"
                        "\"select\":0}", false, false},
      {"x as text", "{\"rectangles\":[{\"points\":[{\"x\":\"0.5\",\"y\":0.2}]}],\"select\":0}", false, true},
      {"rectangle without points", "{\"rectangles\":[{}],\"select\":0}", false, true},
      {"malformed", "{\"rectangles\":[{\"points\":", false, true},
      {"valid", "{\"rectangles\":[{\"points\":" + four + "}],\"select\":0}", true, false},
  };
  sttest::TempDir dir;
  // Corners from this file differ from those in `four`, so the first corner shows which file the
  // strategy holds: 0.5 x 1280 = 640 and 0.25 x 720 = 180.
  const std::string earlier = sttest::WriteBytes(
      dir.File("earlier.json"),
      "{\"rectangles\":[{\"points\":[{\"x\":0.5,\"y\":0.25},{\"x\":0.75,\"y\":0.25},{\"x\":0.75,\"y\":0.75},"
      "{\"x\":0.5,\"y\":0.75}]}],\"select\":0}");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new strategy per case, loaded with the earlier file first, keeps one case's result from
    // reaching the next.
    SmartBoardStrategy strategy;
    ASSERT_TRUE(strategy.LoadCorners(earlier, 1280, 720));
    ASSERT_EQ(strategy.Corners().size(), 4u);
    EXPECT_EQ(strategy.Corners()[0], cv::Point2f(640.0f, 180.0f));
    // Capturing starts after the earlier file was loaded, so only lines from the load under test
    // are seen.
    crv::testing::LogCapture log;
    EXPECT_EQ(strategy.LoadCorners(sttest::WriteBytes(dir.File("c.json"), c.json), 1280, 720), c.loaded);
    if (c.loaded) {
      // The third corner is (0.9, 0.9): 0.9 x 1280 = 1152 and 0.9 x 720 = 648.
      EXPECT_EQ(strategy.Corners()[2], cv::Point2f(1152.0f, 648.0f));
    } else if (c.keeps_previous) {
      EXPECT_EQ(strategy.Corners()[0], cv::Point2f(640.0f, 180.0f));
      EXPECT_TRUE(log.ContainsError("SmartBoardStrategy::LoadCorners exception"));
    } else {
      // A document without a usable selection is no error.
      EXPECT_TRUE(strategy.Corners().empty());
      EXPECT_FALSE(log.ContainsError("SmartBoardStrategy::LoadCorners exception"));
    }
  }
}

// Opening a FIFO for reading waits for a writer and /dev/zero has no end, so a loader that simply
// opened and read these paths would hang the test instead of failing it.
TEST(SmartBoardStrategyTest, CornersFilesThatAreNoFilesAreRefusedWithoutBlocking) {
  sttest::TempDir dir;
  SmartBoardStrategy strategy;
  for (const sttest::BadPath& b : sttest::UnreadablePaths(dir, ".json")) {
    SCOPED_TRACE(b.name);
    EXPECT_FALSE(strategy.LoadCorners(b.path, 640, 360));
  }
  EXPECT_FALSE(strategy.LoadCorners(sttest::WriteBytes(dir.File("big.json"), std::string(2 << 20, ' ')), 640, 360));
  // Up to a mebibyte is read, a byte more is not.
  const std::string doc =
      R"({"select":0,"rectangles":[{"points":[{"x":0,"y":0},{"x":1,"y":0},{"x":1,"y":1},{"x":0,"y":1}]}]})";
  // 1048576 bytes must load and 1048577 must not.
  for (const size_t bytes : {size_t(1) << 20, (size_t(1) << 20) + 1}) {
    SCOPED_TRACE(bytes);
    // Trailing spaces are legal after a JSON document, so both files hold the same valid board and
    // only their length can decide the result.
    const std::string padded = doc + std::string(bytes - doc.size(), ' ');
    EXPECT_EQ(strategy.LoadCorners(sttest::WriteBytes(dir.File("padded.json"), padded), 640, 360),
              bytes == size_t(1) << 20);
  }
}

// LoadCorners is not called, so the strategy holds no corners although the working frame is ready.
// Capturing begins after the setup, and the log must stay wholly empty over three frames.
TEST(SmartBoardStrategyTest, WithoutABoardEveryFrameIsDeclinedQuietly) {
  sttest::Engine engine(64, 36, false);
  fxtest::Buffer camera = fxtest::MakeNv12(cv::Mat(36, 64, CV_8UC3, cv::Scalar::all(128)));
  engine.Refresh(camera.get());
  SmartBoardStrategy strategy;
  fxtest::Buffer dst = fxtest::MakeBuffer(64, 36, corevideo::fmt::k32BGRA);
  UserConfig config;
  crv::testing::LogCapture log;
  for (int k = 0; k < 3; ++k) EXPECT_FALSE(strategy.Apply(engine.context, config, camera.get(), dst.get(), 0));
  EXPECT_EQ(log.Text(), "");
}

// A board the aligner cannot rectify (a sliver far wider than high) fails
// every frame, each with its line, and leaves the destination alone.
TEST(SmartBoardStrategyTest, EveryFailedRectificationIsLogged) {
  const cv::Size size(640, 360);
  sttest::TempDir dir;
  // 620 pixels wide and 2 high, a ratio of 310 to 1.
  const std::vector<cv::Point2f> sliver = {{10, 100}, {630, 100}, {630, 102}, {10, 102}};
  sttest::WriteBytes(dir.File("corners.json"), SbCornersJson({sliver}, 0, size));
  sttest::Engine engine(size.width, size.height, false);
  fxtest::Buffer camera = fxtest::MakeNv12(cv::Mat(size, CV_8UC3, cv::Scalar::all(128)));
  engine.Refresh(camera.get());
  SmartBoardStrategy strategy;
  // Loading succeeds, since four corners are all it asks for here; the shape is turned down only
  // when Apply tries to rectify it.
  ASSERT_TRUE(strategy.LoadCorners(dir.File("corners.json"), size.width, size.height));
  fxtest::Buffer dst = fxtest::MakeBuffer(size.width, size.height, corevideo::fmt::k32BGRA);
  // The new buffer is not filled by the test, so its contents are recorded for the comparison at
  // the end.
  const cv::Mat before = fxtest::ReadBgra(dst.get());
  UserConfig config;
  config.mode = 6;
  crv::testing::LogCapture log;
  for (int k = 0; k < 3; ++k) EXPECT_FALSE(strategy.Apply(engine.context, config, camera.get(), dst.get(), 0));
  const std::string text = log.Text();
  // Exactly three lines for three frames: repeated failures are neither merged nor thinned out.
  EXPECT_EQ(sttest::CountLines(text, "failed to process white board, error: "), 3) << text;
  EXPECT_TRUE(log.ContainsError("failed to process white board, error: ")) << text;
  EXPECT_EQ(fxtest::MaxAbsDiff(fxtest::ReadBgra(dst.get()), before), 0.0);
}

}  // namespace
