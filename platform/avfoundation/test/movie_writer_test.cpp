/*
 * Drives avf::MovieWriter from Open through StartSession, AppendVideo, AppendAudio and Finish or
 * Abort with made-up frames and a tone, then reads the movies back with ffprobe and ffmpeg through
 * the shell. The failure tests limit the disk with FailingMovieFileIo or take the folder away, and
 * check what is left under the target name and its ".partial" name. Movies go in fresh folders
 * from TempDir, which g_temp_dirs removes once the run is over. Both tools must be on the PATH.
 */
#include "avfoundation/movie_writer.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "corevideo/corevideo.h"
#include "failing_movie_io.h"

namespace {

// Hands back standard output only and drops the exit status, so a tool that is missing or fails
// shows up as empty or short text. Bytes are appended by count, which keeps zeros in raw sound and
// pictures intact.
std::string RunCommand(const std::string& command) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof(buf), p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

// Any stat error counts as absent. Folders count as present, which the removed-folder test relies
// on.
bool FileExists(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0;
}

// Folders the tests wrote their movies in, removed when the run ends.
class TempDirs : public ::testing::Environment {
 public:
  void TearDown() override {
    for (const auto& dir : dirs) std::filesystem::remove_all(dir);
  }
  std::vector<std::string> dirs;
};
// gtest owns and deletes the environment. It is registered during static initialisation, before
// the tests run, as gtest requires.
TempDirs* const g_temp_dirs = static_cast<TempDirs*>(::testing::AddGlobalTestEnvironment(new TempDirs));

std::string TempDir() {
  // mkdtemp writes the chosen name over the X's, so this has to be a writable array. The result
  // points into it and is copied into a string on return.
  char templ[] = "/tmp/movie_writer_test.XXXXXX";
  const char* dir = mkdtemp(templ);
  if (!dir) {
    // ADD_FAILURE is used because the ASSERT macros can't be used in a function that returns a
    // value.
    ADD_FAILURE() << "no temporary folder";
    return "/nonexistent";
  }
  g_temp_dirs->dirs.emplace_back(dir);
  return dir;
}

// The caller must Release the returned buffer; null means it could not be created. Luma is a
// diagonal ramp that shifts by 4 with each index, so successive pictures differ: column 10, row 5,
// index 3 gives 16 + 27 = 43. Values stay within 16 to 215, inside video range.
corevideo::PixelBuffer* MakeFrame(int w, int h, int index) {
  corevideo::PixelBuffer* b = nullptr;
  if (corevideo::PixelBuffer::Create(size_t(w), size_t(h), corevideo::fmt::k420BiPlanarVideo, nullptr, &b) != 0) {
    return nullptr;
  }
  auto* y = static_cast<uint8_t*>(b->BaseAddressOfPlane(0));
  for (int r = 0; r < h; ++r) {
    // Rows are found through the plane's own stride, which may be wider than the picture.
    for (int c = 0; c < w; ++c) y[size_t(r) * b->BytesPerRowOfPlane(0) + size_t(c)] = uint8_t(16 + ((c + r + index * 4) % 200));
  }
  auto* uv = static_cast<uint8_t*>(b->BaseAddressOfPlane(1));
  for (int r = 0; r < h / 2; ++r) {
    // The chroma plane has half the rows but still w bytes in each, since Cb and Cr alternate. 128
    // is neutral, so the picture is grey.
    for (int c = 0; c < w; ++c) uv[size_t(r) * b->BytesPerRowOfPlane(1) + size_t(c)] = 128;
  }
  return b;
}

// Interleaved 1 kHz samples at 48 kHz, 48 to a period, peaking at 0.3. The phase comes from
// first_frame, so blocks made one after another join without a jump.
std::vector<float> Tone(int frames, int channels, int64_t first_frame) {
  std::vector<float> out(size_t(frames) * size_t(channels));
  for (int i = 0; i < frames; ++i) {
    const float v = 0.3f * std::sin(2.0 * M_PI * 1000.0 * double(first_frame + i) / 48000.0);
    for (int c = 0; c < channels; ++c) out[size_t(i) * size_t(channels) + size_t(c)] = v;
  }
  return out;
}

// Times in seconds, in the order the packets lie in the file. A check that they increase would
// therefore also fail if pictures were stored out of display order. The path stands in single
// quotes and must not contain one.
std::vector<double> PacketTimes(const std::string& path, const char* stream) {
  std::istringstream in(RunCommand("ffprobe -v error -select_streams " + std::string(stream) +
                                   " -show_entries packet=pts_time -of csv=p=0 '" + path + "'"));
  std::vector<double> out;
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty()) out.push_back(std::atof(line.c_str()));
  }
  return out;
}

// nw and nk leave out section wrappers and keys, so each value is a bare line. An entry found in
// two streams gives two lines, in stream order.
std::string Probe(const std::string& path, const std::string& entries) {
  return RunCommand("ffprobe -v error -show_entries " + entries + " -of default=nw=1:nk=1 '" + path + "'");
}

struct ContainerCase {
  const char* extension;
  bool quicktime;
  const char* major_brand;
};

class MovieWriterContainerTest : public ::testing::TestWithParam<ContainerCase> {};

TEST_P(MovieWriterContainerTest, WritesH264AndAacWithIncreasingTimes) {
  const ContainerCase c = GetParam();
  const std::string path = TempDir() + "/movie." + c.extension;
  avf::MovieSettings s;
  s.path = path;
  s.quicktime = c.quicktime;
  s.width = 320;
  s.height = 240;
  s.fps = 30;
  s.has_audio = true;
  avf::MovieWriter writer;
  ASSERT_TRUE(writer.Open(s)) << writer.Error();
  const int64_t start = 5000000;  // capture clock: 5 s after boot
  writer.StartSession(start);
  int64_t audio_frame = 0;
  for (int i = 0; i < 60; ++i) {
    corevideo::PixelBuffer* f = MakeFrame(s.width, s.height, i);
    // Computed from the index rather than by adding a rounded step, so rounding does not build up:
    // frame 1 is at 33333, frame 59 at 1966666.
    ASSERT_TRUE(writer.AppendVideo(f, start + i * 1000000 / 30));
    f->Release();
    // 1600 audio frames per video frame at 48 kHz, in two reads.
    for (int k = 0; k < 2; ++k) {
      const auto tone = Tone(800, 2, audio_frame);
      ASSERT_TRUE(writer.AppendAudio(tone.data(), 800, start + audio_frame * 1000000 / 48000));
      audio_frame += 800;
    }
  }
  ASSERT_TRUE(writer.Finish()) << writer.Error();
  ASSERT_TRUE(FileExists(path));
  // The movie is written under the ".partial" name and gets its real name only on finishing.
  EXPECT_FALSE(FileExists(path + ".partial"));

  EXPECT_EQ(Probe(path, "stream=codec_name"), "h264\naac\n");
  EXPECT_EQ(Probe(path, "format_tags=major_brand"), std::string(c.major_brand) + "\n");
  const auto video = PacketTimes(path, "v");
  ASSERT_EQ(video.size(), 60u);
  for (size_t i = 1; i < video.size(); ++i) EXPECT_GT(video[i], video[i - 1]);
  // Two streams print two durations; atof stops at the first line end and so reads the video's. 60
  // frames at 30 fps make 2 s, give or take one frame.
  const double duration = std::atof(Probe(path, "stream=duration").c_str());
  EXPECT_NEAR(duration, 2.0, 1.0 / 30);
  const auto audio = PacketTimes(path, "a");
  // 96000 audio frames in AAC packets of 1024 make about 94 packets; 80 leaves room for the
  // encoder's handling of the ends.
  ASSERT_GT(audio.size(), 80u);
  for (size_t i = 1; i < audio.size(); ++i) EXPECT_GT(audio[i], audio[i - 1]);
}

INSTANTIATE_TEST_SUITE_P(Containers, MovieWriterContainerTest,
                         ::testing::Values(ContainerCase{"mov", true, "qt  "},
                                           ContainerCase{"mp4", false, "isom"}));

// Sound heard with the first picture plays with it: the audio encoder's
// priming block comes before the movie's start and players are told to
// leave it out. Judged by ffmpeg on the movie's own clock: the decoded sound
// laid out from time 0 (the first picture) has its tone where it was given.
TEST_P(MovieWriterContainerTest, SoundPlaysWithThePictureItWasHeardWith) {
  const ContainerCase c = GetParam();
  const struct {
    const char* name;
    int64_t sound_after_first_picture_us;
  } cases[] = {
      {"sound from the first picture", 0},
      {"sound from 100 ms in", 100000},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    const std::string path = TempDir() + "/synced." + c.extension;
    avf::MovieSettings s;
    s.path = path;
    s.quicktime = c.quicktime;
    s.width = 160;
    s.height = 120;
    s.fps = 30;
    s.has_audio = true;
    avf::MovieWriter writer;
    ASSERT_TRUE(writer.Open(s)) << writer.Error();
    const int64_t start = 3000000;
    writer.StartSession(start);
    const int64_t first_sound = k.sound_after_first_picture_us * 48000 / 1000000;
    int64_t audio_frame = first_sound;
    for (int i = 0; i < 45; ++i) {
      corevideo::PixelBuffer* f = MakeFrame(s.width, s.height, i);
      ASSERT_TRUE(writer.AppendVideo(f, start + i * 1000000 / 30));
      f->Release();
      // Brings the sound up to the end of picture i. Starting at frame 4800, pictures 0 to 2 add
      // nothing and picture 3 adds four blocks, from 4800 up to 6720.
      while (audio_frame < int64_t(i + 1) * 1600) {
        const auto tone = Tone(480, 2, audio_frame);
        ASSERT_TRUE(writer.AppendAudio(tone.data(), 480, start + audio_frame * 1000000 / 48000));
        audio_frame += 480;
      }
    }
    ASSERT_TRUE(writer.Finish()) << writer.Error();

    // The first picture is the movie's time 0.
    EXPECT_NEAR(std::atof(RunCommand("ffprobe -v error -select_streams v -show_frames -read_intervals %+#1 "
                                     "-show_entries frame=pts_time -of csv=p=0 '" +
                                     path + "'")
                              .c_str()),
                0.0, 1e-6);
    // copyts keeps the file's own times, and first_pts=0 makes aresample pad or trim so that
    // output sample 0 is time 0. Without them a late start would be lost and the onset would say
    // nothing about sync.
    const std::string raw = RunCommand("ffmpeg -v error -copyts -i '" + path +
                                       "' -map 0:a -af aresample=async=1:first_pts=0 -ac 1 -f f32le -");
    std::vector<float> sound(raw.size() / sizeof(float));
    std::memcpy(sound.data(), raw.data(), sound.size() * sizeof(float));
    // Stays -1 if the sound is silent throughout, which the assertion after the loop catches.
    ptrdiff_t onset = -1;
    for (size_t i = 0; i < sound.size(); ++i) {
      if (std::abs(sound[i]) > 0.05f) {
        onset = ptrdiff_t(i);
        break;
      }
    }
    ASSERT_GE(onset, 0);
    // The tone (0.3 at 1 kHz) passes 0.05 in its first 3 samples; the
    // priming block would put it 1024 samples later. A late start is kept
    // in the index's unit, a millisecond (48 samples).
    EXPECT_NEAR(double(onset), double(first_sound) + 2, first_sound ? 48 : 8);
    // 45 pictures last 1.5 s. The slack is one AAC block plus one picture's worth of sound.
    EXPECT_NEAR(double(sound.size()), 1.5 * 48000, 1024 + 1600);
  }
}

TEST(MovieWriter, KeepsVideoTimesStrictlyIncreasing) {
  const std::string path = TempDir() + "/bumped.mp4";
  avf::MovieSettings s;
  s.path = path;
  s.width = 160;
  s.height = 120;
  avf::MovieWriter writer;
  ASSERT_TRUE(writer.Open(s));
  writer.StartSession(0);
  // Two frames share a time and one goes back in time.
  const int64_t times[] = {0, 33333, 66666, 66666, 50000, 133333};
  for (size_t i = 0; i < 6; ++i) {
    corevideo::PixelBuffer* f = MakeFrame(s.width, s.height, int(i));
    // A clashing time is no reason to refuse a frame: all six are taken, and the packet count
    // below shows that none was dropped.
    EXPECT_TRUE(writer.AppendVideo(f, times[i]));
    f->Release();
  }
  ASSERT_TRUE(writer.Finish());
  EXPECT_EQ(Probe(path, "stream=codec_name"), "h264\n");
  const auto video = PacketTimes(path, "v");
  ASSERT_EQ(video.size(), 6u);
  for (size_t i = 1; i < video.size(); ++i) EXPECT_GT(video[i], video[i - 1]);
}

TEST(MovieWriter, DropsSamplesBeforeTheSessionAndFramesOfAnotherSize) {
  const std::string path = TempDir() + "/session.mov";
  avf::MovieSettings s;
  s.path = path;
  s.quicktime = true;
  s.width = 160;
  s.height = 120;
  avf::MovieWriter writer;
  ASSERT_TRUE(writer.Open(s));
  writer.StartSession(1000000);
  corevideo::PixelBuffer* f = MakeFrame(160, 120, 0);
  corevideo::PixelBuffer* other = MakeFrame(320, 240, 0);
  // One microsecond early is enough to be refused. A refusal like this or the next does not fail
  // the writer, as the later appends and Finish show.
  EXPECT_FALSE(writer.AppendVideo(f, 999999));
  EXPECT_FALSE(writer.AppendVideo(other, 1000000));
  EXPECT_TRUE(writer.AppendVideo(f, 1000000));
  EXPECT_TRUE(writer.AppendVideo(f, 1033333));
  f->Release();
  other->Release();
  ASSERT_TRUE(writer.Finish());
  const auto video = PacketTimes(path, "v");
  ASSERT_EQ(video.size(), 2u);
  // File times count from the session start, so 1000000 becomes 0.
  EXPECT_DOUBLE_EQ(video[0], 0.0);
}

TEST(MovieWriter, FailsCleanlyAndAbortLeavesNoFile) {
  avf::MovieWriter writer;
  avf::MovieSettings s;
  s.width = 160;
  s.height = 120;
  s.path = "/nonexistent-folder/x.mp4";
  EXPECT_FALSE(writer.Open(s));
  EXPECT_TRUE(writer.Failed());
  EXPECT_FALSE(writer.Error().empty());

  avf::MovieWriter odd;
  s.path = TempDir() + "/odd.mp4";
  // 4:2:0 chroma halves both dimensions, so an odd width has no whole number of chroma samples.
  s.width = 161;
  EXPECT_FALSE(odd.Open(s));

  const std::string path = TempDir() + "/aborted.mp4";
  avf::MovieWriter aborted;
  s.path = path;
  s.width = 160;
  ASSERT_TRUE(aborted.Open(s));
  aborted.Abort();
  EXPECT_FALSE(FileExists(path));
  EXPECT_FALSE(FileExists(path + ".partial"));
  // After Abort there is nothing left to finish, so Finish reports failure.
  EXPECT_FALSE(aborted.Finish());
}

// Frames at 30 fps from the session start until `writer` refuses one or
// `count` frames were taken; the number taken.
int AppendFrames(avf::MovieWriter& writer, const avf::MovieSettings& s, int first, int count) {
  for (int i = first; i < first + count; ++i) {
    corevideo::PixelBuffer* f = MakeFrame(s.width, s.height, i);
    const bool ok = writer.AppendVideo(f, int64_t(i) * 1000000 / 30);
    f->Release();
    if (!ok) return i - first;
  }
  return count;
}

TEST(MovieWriter, DiskFullKeepsTheMovieUpToItsLastWholeFragment) {
  const struct {
    const char* name;
    int frames_before_full;
    int64_t free_bytes;  // what still fits when the disk starts filling
    bool movie_kept;
  } cases[] = {
      {"full after 2.5 s", 75, 0, true},
      {"fills inside a fragment", 75, 700, true},
      {"full before the first second", 10, 0, false},
  };
  for (const auto& c : cases) {
    const std::string path = TempDir() + "/full.mp4";
    auto disk = std::make_shared<simvideo::FailingMovieFileIo>();
    avf::MovieSettings s;
    s.path = path;
    s.width = 160;
    s.height = 120;
    // The test keeps its own pointer to the disk, so it can change the limit while the writer is
    // using it.
    s.io = disk;
    avf::MovieWriter writer;
    ASSERT_TRUE(writer.Open(s)) << c.name;
    writer.StartSession(0);
    ASSERT_EQ(AppendFrames(writer, s, 0, c.frames_before_full), c.frames_before_full) << c.name;
    // At 75 frames the first two one-second fragments are already stored. With 700 bytes left, the
    // next one is cut off partway, and that torn end must not stay in the movie.
    disk->SetFreeBytes(c.free_bytes);
    // The muxer hands a fragment to the disk once it is a second long.
    EXPECT_LT(AppendFrames(writer, s, c.frames_before_full, 60), 60) << c.name;
    EXPECT_TRUE(writer.Failed()) << c.name;
    EXPECT_GT(disk->FailedWrites(), 0) << c.name;
    EXPECT_FALSE(writer.Finish()) << c.name;
    EXPECT_FALSE(FileExists(path + ".partial")) << c.name;
    // Finish reports failure even when the movie is kept; the whole fragments then stand under the
    // target name.
    ASSERT_EQ(FileExists(path), c.movie_kept) << c.name;
    if (!c.movie_kept) continue;
    // Whole seconds up to the failure, and nothing broken after them.
    const auto video = PacketTimes(path, "v");
    ASSERT_GE(video.size(), 30u) << c.name;
    EXPECT_LE(video.size(), size_t(c.frames_before_full)) << c.name;
    // Fragments hold 30 frames each, so any other count would mean part of one was kept.
    EXPECT_EQ(video.size() % 30, 0u) << c.name;
    // Errors are merged into the output, so an empty string means ffmpeg decoded everything
    // without complaint.
    EXPECT_EQ(RunCommand("ffmpeg -v error -i '" + path + "' -f null - 2>&1"), "") << c.name;
  }
}

TEST(MovieWriter, FolderRemovedWhileWritingIsAFailure) {
  const std::string dir = TempDir() + "/gone";
  ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
  avf::MovieSettings s;
  s.path = dir + "/movie.mov";
  s.quicktime = true;
  s.width = 160;
  s.height = 120;
  avf::MovieWriter writer;
  ASSERT_TRUE(writer.Open(s));
  writer.StartSession(0);
  ASSERT_EQ(AppendFrames(writer, s, 0, 40), 40);
  // An open file stays writable after unlink, so appends can go on succeeding. The loss shows when
  // Finish renames a name that is gone.
  ASSERT_EQ(unlink((s.path + ".partial").c_str()), 0);
  ASSERT_EQ(rmdir(dir.c_str()), 0);
  // The count is ignored on purpose: the test only requires Finish to fail.
  AppendFrames(writer, s, 40, 20);
  EXPECT_FALSE(writer.Finish());
  EXPECT_NE(writer.Error().find("rename"), std::string::npos) << writer.Error();
  EXPECT_FALSE(FileExists(dir));
}

// A movie that ends without a single picture is no recording: Finish fails
// and nothing is left under the target name or the temporary one.
TEST(MovieWriter, AMovieWithoutAPictureIsAFailureAndLeavesNoFile) {
  const struct {
    const char* name;
    bool early_frame;  // a frame from before the session, which is dropped
    bool audio;
  } cases[] = {
      {"nothing appended", false, false},
      {"only a frame before the session", true, false},
      {"sound only", false, true},
  };
  for (const auto& c : cases) {
    const std::string path = TempDir() + "/empty.mp4";
    avf::MovieSettings s;
    s.path = path;
    s.width = 160;
    s.height = 120;
    s.has_audio = c.audio;
    avf::MovieWriter writer;
    ASSERT_TRUE(writer.Open(s)) << c.name;
    writer.StartSession(1000000);
    if (c.early_frame) {
      corevideo::PixelBuffer* f = MakeFrame(s.width, s.height, 0);
      EXPECT_FALSE(writer.AppendVideo(f, 999000)) << c.name;
      f->Release();
    }
    if (c.audio) {
      const auto tone = Tone(48000, 2, 0);
      // A full second of sound is accepted, so what fails this case is the missing picture and not
      // the audio.
      EXPECT_TRUE(writer.AppendAudio(tone.data(), 48000, 1000000)) << c.name;
    }
    EXPECT_FALSE(writer.Finish()) << c.name;
    EXPECT_TRUE(writer.Failed()) << c.name;
    EXPECT_FALSE(FileExists(path)) << c.name;
    EXPECT_FALSE(FileExists(path + ".partial")) << c.name;
  }
}

// A chart of known colours made into BT.601 video-range NV12 by ffmpeg, as
// the capture hands the camera's frames on, and recorded: the file says
// which matrix and range its samples are in, and ffmpeg decoding the file
// as it says gives the chart's colours back.
TEST(MovieWriter, ARecordingNamesTheMatrixOfItsSamplesAndDecodesToTheirColours) {
  const std::string dir = TempDir();
  const int w = 320, h = 240;
  const unsigned char patches[6][3] = {{200, 40, 40},   {40, 180, 60},   {50, 60, 200},
                                       {220, 200, 50}, {128, 128, 128}, {230, 170, 140}};
  // Three columns by two rows, numbered left to right and then down: (200, 150) is column 1, row
  // 1, so patch 4.
  auto patch_of = [&](int x, int y) { return (y * 2 / h) * 3 + x * 3 / w; };
  std::vector<unsigned char> rgb(size_t(w) * h * 3);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      for (int k = 0; k < 3; ++k) rgb[(size_t(y) * w + x) * 3 + k] = patches[patch_of(x, y)][k];
    }
  }
  {
    FILE* f = fopen((dir + "/chart.rgb").c_str(), "wb");
    ASSERT_NE(f, nullptr);
    fwrite(rgb.data(), 1, rgb.size(), f);
    // Closing flushes the chart to disk before ffmpeg opens it.
    fclose(f);
  }
  RunCommand("ffmpeg -v error -y -f rawvideo -pix_fmt rgb24 -s 320x240 -i '" + dir +
             "/chart.rgb' -vf scale=out_color_matrix=bt601:out_range=tv -pix_fmt nv12 -f rawvideo '" + dir +
             "/chart.nv12'");
  std::vector<unsigned char> nv12;
  {
    FILE* f = fopen((dir + "/chart.nv12").c_str(), "rb");
    ASSERT_NE(f, nullptr) << "ffmpeg made no NV12 chart";
    // A full luma plane plus a half-size chroma plane: 76800 + 38400 = 115200 bytes.
    nv12.resize(size_t(w) * h * 3 / 2);
    ASSERT_EQ(fread(nv12.data(), 1, nv12.size(), f), nv12.size());
    fclose(f);
  }

  const std::string path = dir + "/chart.mp4";
  avf::MovieSettings s;
  s.path = path;
  s.width = w;
  s.height = h;
  avf::MovieWriter writer;
  ASSERT_TRUE(writer.Open(s)) << writer.Error();
  writer.StartSession(0);
  for (int i = 0; i < 10; ++i) {
    // Used for its allocation only; both planes are overwritten with the chart.
    corevideo::PixelBuffer* b = MakeFrame(w, h, 0);
    ASSERT_NE(b, nullptr);
    for (int p = 0; p < 2; ++p) {
      auto* dst = static_cast<unsigned char*>(b->BaseAddressOfPlane(size_t(p)));
      // In the raw file chroma follows luma directly, without row padding, whereas the buffer's
      // rows are placed by stride.
      const unsigned char* src = nv12.data() + (p == 0 ? 0 : size_t(w) * h);
      for (int r = 0; r < (p == 0 ? h : h / 2); ++r) {
        std::copy(src + size_t(r) * w, src + size_t(r + 1) * w, dst + size_t(r) * b->BytesPerRowOfPlane(size_t(p)));
      }
    }
    ASSERT_TRUE(writer.AppendVideo(b, int64_t(i) * 1000000 / 30));
    b->Release();
  }
  ASSERT_TRUE(writer.Finish()) << writer.Error();

  // smpte170m is ffprobe's name for the BT.601 matrix, and "tv" for video range.
  EXPECT_EQ(Probe(path, "stream=color_space"), "smpte170m\n");
  EXPECT_EQ(Probe(path, "stream=color_range"), "tv\n");
  const std::string decoded = RunCommand("ffmpeg -v error -i '" + path +
                                         "' -frames:v 1 -f rawvideo -pix_fmt rgb24 -");
  ASSERT_EQ(decoded.size(), rgb.size());
  for (int i = 0; i < 6; ++i) {
    // The middle of each patch, away from the chroma's edges.
    const int cx = (i % 3) * w / 3 + w / 6, cy = (i / 3) * h / 2 + h / 4;
    for (int k = 0; k < 3; ++k) {
      double sum = 0;
      int n = 0;
      for (int y = cy - 10; y <= cy + 10; ++y) {
        // The cast matters where char is signed: 200 would otherwise be summed as -56. The mean
        // over 21 by 21 pixels evens out coding noise.
        for (int x = cx - 10; x <= cx + 10; ++x, ++n) sum += (unsigned char)decoded[(size_t(y) * w + x) * 3 + k];
      }
      EXPECT_NEAR(sum / n, patches[i][k], 4.0) << "patch " << i << " channel " << k;
    }
  }
}

}  // namespace
