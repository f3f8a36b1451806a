// The background video reader against the ffmpeg and ffprobe programs:
// fixture videos are made with ffmpeg's test sources in a private folder,
// and every frame the reader hands out is matched to ffmpeg's own decoding
// of the same file.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <dirent.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "ffmpeg_reader/ffmpeg_reader.h"
#include "llog/log_capture.h"

namespace {

class FrTempDir {
 public:
  FrTempDir() {
    char pattern[] = "/tmp/ffmpeg_reader_test_XXXXXX";
    const char* made = mkdtemp(pattern);
    path_ = made != nullptr ? made : "";
    ::chmod(path_.c_str(), 0700);
  }
  ~FrTempDir() {
    if (!path_.empty()) std::system(("rm -rf '" + path_ + "'").c_str());
  }
  std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

int FrRun(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()); }

std::vector<uint8_t> FrRead(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Waits for a condition with a generous limit; never a fixed sleep.
bool FrWaitFor(const std::function<bool()>& done) {
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!done()) {
    if (std::chrono::steady_clock::now() > limit) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// ffmpeg's decoding of every frame of a file as BGR images.
std::vector<cv::Mat> FrReference(const FrTempDir& dir, const std::string& video, int w, int h,
                                 const std::string& filter = "") {
  const std::string raw = dir.File("ref.bgr");
  const std::string vf = filter.empty() ? "format=bgr24" : filter + ",format=bgr24";
  EXPECT_EQ(FrRun("ffmpeg -v error -y -i " + video + " -vf " + vf + " -f rawvideo " + raw), 0);
  const std::vector<uint8_t> bytes = FrRead(raw);
  std::vector<cv::Mat> frames;
  const size_t size = static_cast<size_t>(w) * h * 3;
  for (size_t off = 0; off + size <= bytes.size(); off += size) {
    frames.push_back(cv::Mat(h, w, CV_8UC3, const_cast<uint8_t*>(bytes.data() + off)).clone());
  }
  return frames;
}

double FrMeanDiff(const cv::Mat& a, const cv::Mat& b) {
  cv::Mat d;
  cv::absdiff(a, b, d);
  const cv::Scalar m = cv::mean(d);
  return (m[0] + m[1] + m[2]) / 3.0;
}

// Index of the reference frame closest to `image`.
int FrClosest(const cv::Mat& image, const std::vector<cv::Mat>& refs, double* diff = nullptr) {
  int best = -1;
  double best_diff = 1e9;
  for (size_t i = 0; i < refs.size(); ++i) {
    const double d = FrMeanDiff(image, refs[i]);
    if (d < best_diff) {
      best_diff = d;
      best = static_cast<int>(i);
    }
  }
  if (diff != nullptr) *diff = best_diff;
  return best;
}

cv::Mat FrToBgr(const cv::Mat& image, MatType type) {
  cv::Mat bgr;
  cv::cvtColor(image, bgr, type == BGRA ? cv::COLOR_BGRA2BGR : cv::COLOR_YUV2BGR_I420);
  return bgr;
}

// Asks for the frame of `t` once the decoder has queued it.
std::shared_ptr<cv::Mat> FrFrameAt(FFmpegReader& reader, int64_t t, int64_t key_needed, bool* result = nullptr) {
  EXPECT_TRUE(FrWaitFor([&] {
    const std::vector<int64_t> keys = reader.QueuedKeys();
    return !keys.empty() && keys.back() >= key_needed;
  }));
  std::shared_ptr<cv::Mat> out;
  const bool ok = reader.GetAVFrame(t, out);
  if (result != nullptr) *result = ok;
  return out;
}

// A 90-frame, 30 frames per second clip whose frames all differ plainly:
// gradients whose colours move with the frame number, coded losslessly.
std::string FrMakeClip(const FrTempDir& dir, const std::string& name, const std::string& size = "64x48") {
  const std::string path = dir.File(name);
  EXPECT_EQ(FrRun("ffmpeg -v error -y -f lavfi -i testsrc2=size=" + size +
                  ":rate=30 -frames:v 90 -vf \"geq=r='mod(2*X+37*N,256)':g='mod(3*Y+91*N,256)':"
                  "b='mod(X+Y+13*N+128,256)'\" -pix_fmt yuv420p -c:v libx264 -crf 0 -bf 0 " + path),
            0);
  return path;
}

TEST(FFmpegReaderTest, FramesAreFfmpegsFramesAndTheKeysRunOnAcrossTheLoop) {
  FrTempDir dir;
  const std::string clip = FrMakeClip(dir, "clip.mp4");
  const std::vector<cv::Mat> refs = FrReference(dir, clip, 64, 48);
  ASSERT_EQ(refs.size(), 90u);

  FFmpegReader reader;
  ASSERT_TRUE(reader.Open(clip, 64, 48, BGRA));
  EXPECT_TRUE(reader.IsOpen());
  ASSERT_TRUE(FrWaitFor([&] { return reader.QueuedKeys().size() == FFmpegReader::kMaxQueuedFrames; }));
  EXPECT_EQ(reader.FrameDuration(), 33);
  std::vector<int64_t> keys = reader.QueuedKeys();
  for (size_t i = 0; i < keys.size(); ++i) EXPECT_EQ(keys[i], static_cast<int64_t>(i) * 33);

  // Camera frames in the middle of each 33 ms window, starting at 1000 ms.
  size_t max_queued = 0;
  for (int k = 0; k < 100; ++k) {
    const int64_t t = 1000 + k * 33 + (k == 0 ? 0 : 16);
    std::shared_ptr<cv::Mat> frame = FrFrameAt(reader, t, k * 33);
    ASSERT_TRUE(frame) << k;
    ASSERT_EQ(frame->type(), CV_8UC4);
    ASSERT_EQ(frame->size(), cv::Size(64, 48));
    double diff = 0;
    EXPECT_EQ(FrClosest(FrToBgr(*frame, BGRA), refs, &diff), k % 90) << "camera frame " << k;
    EXPECT_LT(diff, 3.0);
    max_queued = std::max(max_queued, reader.QueuedKeys().size());
  }
  // The second pass continues the keys: 2970 is frame 0 again.
  keys = reader.QueuedKeys();
  ASSERT_FALSE(keys.empty());
  EXPECT_GE(keys.front(), 2970 + 9 * 33);
  EXPECT_EQ((keys.front() - 2970) % 33, 0);
  EXPECT_LE(max_queued, FFmpegReader::kMaxQueuedFrames);
  EXPECT_TRUE(reader.Close());
  EXPECT_FALSE(reader.IsOpen());
  EXPECT_TRUE(reader.QueuedKeys().empty());
}

TEST(FFmpegReaderTest, FramesOfAnotherShapeAreCentreCroppedAtTheirOwnScale) {
  FrTempDir dir;
  const std::string clip = FrMakeClip(dir, "four_three.mp4", "320x240");
  // ffmpeg's own crop of the centred 16:9 window of the 4:3 picture.
  const std::vector<cv::Mat> refs = FrReference(dir, clip, 320, 180, "crop=320:180:0:30");
  ASSERT_EQ(refs.size(), 90u);
  // Also a target of the picture's own width: only the height differs.
  for (const cv::Size target : {cv::Size(640, 360), cv::Size(320, 180)}) {
    SCOPED_TRACE(std::to_string(target.width) + "x" + std::to_string(target.height));
    FFmpegReader reader;
    ASSERT_TRUE(reader.Open(clip, target.width, target.height, I420));
    std::shared_ptr<cv::Mat> frame = FrFrameAt(reader, 0, 0);
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->type(), CV_8UC1);
    ASSERT_EQ(frame->size(), cv::Size(320, 270)) << "I420 of 320 x 180";
    double diff = 0;
    EXPECT_EQ(FrClosest(FrToBgr(*frame, I420), refs, &diff), 0);
    EXPECT_LT(diff, 3.0);
  }
}

// A picture of odd sides keeps its full height in the centred window
// (65 x 49 to a 62 x 48 target: the window is 62 x 49 from column 1). Planar
// 4:2:0 cannot hold an odd row, so that form gives up the last row where a
// conversion of the odd window would fail on every frame and play nothing;
// four-channel frames keep all 49 rows. The clip is grey, so that where
// the two converters place the chroma of an odd-width picture cannot
// matter, and ffmpeg crops after its conversion to BGR (a crop of the 4:2:0
// picture would start at an even column).
TEST(FFmpegReaderTest, AnOddSidedWindowLosesItsLastRowOnlyInPlanarForm) {
  FrTempDir dir;
  const std::string clip = dir.File("odd.mkv");
  ASSERT_EQ(FrRun("ffmpeg -v error -y -f lavfi -i testsrc2=size=64x48:rate=30 -frames:v 30 -vf scale=65:49,hue=s=0 "
                  "-pix_fmt yuv420p -c:v ffv1 " + clip),
            0);
  const std::vector<cv::Mat> refs = FrReference(dir, clip, 62, 49, "format=bgr24,crop=62:49:1:0");
  ASSERT_FALSE(refs.empty());
  for (const MatType type : {I420, BGRA}) {
    SCOPED_TRACE(type == I420 ? "I420" : "BGRA");
    FFmpegReader reader;
    ASSERT_TRUE(reader.Open(clip, 62, 48, type));
    std::shared_ptr<cv::Mat> frame = FrFrameAt(reader, 0, 0);
    ASSERT_TRUE(frame);
    const int rows = type == I420 ? 48 : 49;
    ASSERT_EQ(frame->size(), type == I420 ? cv::Size(62, 72) : cv::Size(62, 49));
    EXPECT_LT(FrMeanDiff(FrToBgr(*frame, type), refs[0](cv::Rect(0, 0, 62, rows))), 3.0);
  }
}

TEST(FFmpegReaderTest, TheLastVideoStreamIsPlayed) {
  FrTempDir dir;
  const std::string path = dir.File("two.mp4");
  ASSERT_EQ(FrRun("ffmpeg -v error -y -f lavfi -i testsrc2=size=64x48:rate=30 -f lavfi -i color=c=red:size=64x48:"
                  "rate=30 -map 0 -map 1 -t 1 -pix_fmt yuv420p -c:v libx264 " + path),
            0);
  FFmpegReader reader;
  ASSERT_TRUE(reader.Open(path, 64, 48, BGRA));
  std::shared_ptr<cv::Mat> frame = FrFrameAt(reader, 0, 0);
  ASSERT_TRUE(frame);
  const cv::Scalar mean = cv::mean(*frame);
  EXPECT_LT(mean[0], 10);
  EXPECT_LT(mean[1], 10);
  EXPECT_GT(mean[2], 240);
}

TEST(FFmpegReaderTest, ATimestampThatGoesBackEmptiesTheQueue) {
  FrTempDir dir;
  const std::string clip = FrMakeClip(dir, "clip.mp4");
  FFmpegReader reader;
  ASSERT_TRUE(reader.Open(clip, 64, 48, BGRA));
  ASSERT_TRUE(FrFrameAt(reader, 5000, 0));
  std::shared_ptr<cv::Mat> out;
  EXPECT_FALSE(reader.GetAVFrame(4000, out));
  EXPECT_TRUE(out) << "the last frame removed is handed out";
}

TEST(FFmpegReaderTest, OpeningAnotherVideoReplacesThePlayingOne) {
  FrTempDir dir;
  const std::string clip = FrMakeClip(dir, "clip.mp4");
  const std::string red = dir.File("red.avi");
  ASSERT_EQ(FrRun("ffmpeg -v error -y -f lavfi -i color=c=red:size=64x48:rate=25 -frames:v 10 -c:v mpeg4 " + red), 0);
  FFmpegReader& reader = *FFmpegReader::GetInstance();
  EXPECT_EQ(&reader, FFmpegReader::GetInstance());
  ASSERT_TRUE(reader.Open(clip, 64, 48, BGRA));
  ASSERT_TRUE(FrWaitFor([&] { return reader.QueuedKeys().size() == FFmpegReader::kMaxQueuedFrames; }));
  ASSERT_TRUE(reader.Open(red, 64, 48, BGRA));
  std::shared_ptr<cv::Mat> frame = FrFrameAt(reader, 0, 0);
  ASSERT_TRUE(frame);
  EXPECT_GT(cv::mean(*frame)[2], 200);
  EXPECT_EQ(reader.FrameDuration(), 40);
  reader.Close();
}

TEST(FFmpegReaderTest, OnlyRegularVideoFilesAreOpened) {
  FrTempDir dir;
  const std::string clip = FrMakeClip(dir, "clip.mp4");
  const std::vector<uint8_t> bytes = FrRead(clip);
  auto write = [&](const std::string& name, const std::vector<uint8_t>& data) {
    std::ofstream out(dir.File(name), std::ios::binary);
    out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
    return dir.File(name);
  };
  const std::string fifo = dir.File("pipe.mp4");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string link = dir.File("zero.mp4");
  ASSERT_EQ(::symlink("/dev/zero", link.c_str()), 0);
  ASSERT_EQ(FrRun("ffmpeg -v error -y -f lavfi -i sine=duration=1 -c:a aac " + dir.File("sound.mp4")), 0);
  ASSERT_EQ(FrRun("ffmpeg -v error -y -f lavfi -i testsrc2=size=64x48 -frames:v 1 " + dir.File("still.png")), 0);
  ::rename(dir.File("still.png").c_str(), dir.File("still.mp4").c_str());
  // A playlist that names another local file: a demuxer that follows it is
  // not among the ones allowed.
  {
    std::ofstream list(dir.File("list.mp4"));
    list << "#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXTINF:1,\n" << clip << "\n#EXT-X-ENDLIST\n";
  }
  struct Case {
    const char* name;
    std::string path;
    const char* log;
  };
  const Case cases[] = {
      {"missing file", dir.File("missing.mp4"), "not a regular file"},
      {"folder", dir.File(""), "not a regular file"},
      {"device", "/dev/zero", "not a regular file"},
      {"symlink to a device", link, "not a regular file"},
      {"FIFO", fifo, "not a regular file"},
      {"network address", "http://127.0.0.1:9/clip.mp4", "not a regular file"},
      {"empty path", "", "not a regular file"},
      {"text named mp4", write("text.mp4", std::vector<uint8_t>(4000, 'x')), "ffmpeg error info"},
      {"first half of a file indexed at its end", write("half.mp4", std::vector<uint8_t>(bytes.begin(),
                                                                          bytes.begin() + bytes.size() / 2)),
       "ffmpeg error info"},
      {"picture named mp4", dir.File("still.mp4"), "ffmpeg error info"},
      {"playlist named mp4", dir.File("list.mp4"), "ffmpeg error info"},
      {"sound only", dir.File("sound.mp4"), "failed to get video stream"},
  };
  FFmpegReader reader;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    crv::testing::LogCapture log;
    EXPECT_FALSE(reader.Open(c.path, 64, 48, BGRA));
    EXPECT_FALSE(reader.IsOpen());
    EXPECT_TRUE(log.ContainsError(c.log)) << log.Text();
  }
  EXPECT_FALSE(reader.Open(clip, 0, 48, BGRA)) << "no target size";
  // A file without video after one that played: the stream of the last
  // file is not looked for in the next.
  ASSERT_TRUE(reader.Open(clip, 64, 48, BGRA));
  {
    crv::testing::LogCapture log;
    EXPECT_FALSE(reader.Open(dir.File("sound.mp4"), 64, 48, BGRA));
    EXPECT_TRUE(log.ContainsError("failed to get video stream")) << log.Text();
  }
  EXPECT_FALSE(reader.IsOpen());
}

TEST(FFmpegReaderTest, DamagedFilesPlayWhatDecodesAndNeverCrash) {
  FrTempDir dir;
  const std::string clip = dir.File("fast.mp4");
  ASSERT_EQ(FrRun("ffmpeg -v error -y -f lavfi -i testsrc2=size=64x48:rate=30 -frames:v 90 -pix_fmt yuv420p "
                  "-c:v libx264 -movflags +faststart " + clip),
            0);
  std::vector<uint8_t> bytes = FrRead(clip);
  std::vector<uint8_t> cut(bytes.begin(), bytes.begin() + bytes.size() * 2 / 3);
  std::vector<uint8_t> scrambled = bytes;
  for (size_t i = bytes.size() / 3; i < bytes.size() * 2 / 3; i += 7) scrambled[i] ^= 0x5a;
  for (const auto& data : {cut, scrambled}) {
    const std::string path = dir.File("damaged.mp4");
    {
      std::ofstream out(path, std::ios::binary);
      out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
    }
    FFmpegReader reader;
    if (!reader.Open(path, 64, 48, BGRA)) continue;
    // Either frames come, or the decode thread gives up; it never spins or
    // crashes.
    EXPECT_TRUE(FrWaitFor([&] { return !reader.QueuedKeys().empty() || !reader.Decoding(); }));
    reader.Close();
  }
}

// Threads of this process whose name is `name`.
int FrThreadsNamed(const std::string& name) {
  int count = 0;
  DIR* dir = opendir("/proc/self/task");
  if (dir == nullptr) return -1;
  while (dirent* entry = readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
    std::string text;
    std::getline(comm, text);
    if (text == name) ++count;
  }
  closedir(dir);
  return count;
}

// A joined thread has run to its end, but the kernel may list it under
// /proc/self/task for a moment after the join returns: the counts are
// awaited, and a thread left running would keep its entry past the wait.
TEST(FFmpegReaderTest, DecodingRunsOnOneNamedThreadThatCloseJoins) {
  FrTempDir dir;
  const std::string clip = FrMakeClip(dir, "clip.mp4");
  FFmpegReader reader;
  ASSERT_TRUE(reader.Open(clip, 64, 48, BGRA));
  EXPECT_EQ(FrThreadsNamed("bg-video-dec"), 1);
  ASSERT_TRUE(reader.Open(clip, 64, 48, I420));
  EXPECT_LE(FrThreadsNamed("bg-video-dec"), 2);
  EXPECT_TRUE(FrWaitFor([] { return FrThreadsNamed("bg-video-dec") == 1; }))
      << "the first decode thread ends before the second starts";
  reader.Close();
  EXPECT_TRUE(FrWaitFor([] { return FrThreadsNamed("bg-video-dec") == 0; })) << "a decode thread outlives Close";
}

TEST(FFmpegReaderTest, OpenAndCloseOnAnotherThreadWhileFramesAreTaken) {
  FrTempDir dir;
  const std::string clip = FrMakeClip(dir, "clip.mp4");
  FFmpegReader reader;
  std::atomic<bool> done{false};
  std::atomic<int> frames{0};
  std::thread frame_thread([&] {
    int64_t t = 0;
    while (!done) {
      std::shared_ptr<cv::Mat> out;
      reader.GetAVFrame(t, out);
      if (out) {
        EXPECT_FALSE(out->empty());
        frames.fetch_add(1);
      }
      t += 33;
      std::this_thread::yield();
    }
  });
  for (int i = 0; i < 20; ++i) {
    ASSERT_TRUE(reader.Open(clip, 64, 48, i % 2 == 0 ? BGRA : I420));
    ASSERT_TRUE(FrWaitFor([&] { return !reader.QueuedKeys().empty(); }));
    if (i % 3 == 0) reader.Close();
  }
  done = true;
  frame_thread.join();
  EXPECT_GT(frames.load(), 0);
}

TEST(FFmpegReaderTest, FrameDurationNeverDividesByAZeroRate) {
  struct Case {
    const char* name;
    int64_t packet;
    AVRational tb, avg, base;
    int64_t want;
  };
  const Case cases[] = {
      {"packet duration", 512, {1, 15360}, {30, 1}, {30, 1}, 33},
      {"no packet duration: average rate", 0, {1, 15360}, {25, 1}, {30, 1}, 40},
      {"no average rate: base rate", 0, {1, 15360}, {0, 0}, {50, 1}, 20},
      {"rates of zero", 0, {1, 15360}, {0, 1}, {0, 0}, 40},
      {"time base of zero", 512, {1, 0}, {0, 0}, {60, 1}, 17},
      {"negative rate", 0, {1, 1000}, {-30, 1}, {30, -1}, 40},
      {"absurd packet duration", 1LL << 40, {1, 1000}, {30, 1}, {30, 1}, 33},
      {"the packet duration wins over the rates", 100, {1, 1000}, {30, 1}, {30, 1}, 100},
      {"one frame a second", 0, {1, 1000}, {1, 1}, {0, 0}, 1000},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FFmpegReader::FrameDurationMs(c.packet, c.tb, c.avg, c.base), c.want) << c.name;
  }
}

}  // namespace
