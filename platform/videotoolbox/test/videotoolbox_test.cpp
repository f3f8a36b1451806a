#include <gtest/gtest.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "videotoolbox/videotoolbox.h"

extern "C" {
#include <libavformat/avformat.h>
}

namespace {

using namespace videotoolbox;

std::vector<std::vector<uint8_t>> JpegPackets(int count) {
  const std::string path = "/tmp/vt_layer_test_" + std::to_string(getpid()) + ".mjpeg";
  const std::string cmd = "ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i testsrc2=size=64x48:rate=25 -frames:v " +
                          std::to_string(count) + " -c:v mjpeg -f mjpeg '" + path + "'";
  std::vector<std::vector<uint8_t>> out;
  if (std::system(cmd.c_str()) != 0) return out;
  AVFormatContext* fmt = nullptr;
  if (avformat_open_input(&fmt, path.c_str(), nullptr, nullptr) < 0) return out;
  AVPacket* pkt = av_packet_alloc();
  while (av_read_frame(fmt, pkt) >= 0) {
    out.emplace_back(pkt->data, pkt->data + pkt->size);
    av_packet_unref(pkt);
  }
  av_packet_free(&pkt);
  avformat_close_input(&fmt);
  unlink(path.c_str());
  return out;
}

struct Collector {
  std::mutex mutex;
  std::condition_variable cv;
  struct Entry {
    intptr_t ref;
    OSStatus status;
    uint32_t flags;
    bool image;
    size_t width, height;
    corevideo::OSType format;
  };
  std::vector<Entry> entries;
  static void Callback(void* refcon, void* ref, OSStatus status, uint32_t flags, corevideo::PixelBuffer* image,
                       coremedia::Time, coremedia::Time) {
    auto* self = static_cast<Collector*>(refcon);
    std::lock_guard<std::mutex> lock(self->mutex);
    self->entries.push_back({reinterpret_cast<intptr_t>(ref), status, flags, image != nullptr,
                             image ? image->Width() : 0, image ? image->Height() : 0,
                             image ? image->PixelFormatType() : 0});
    self->cv.notify_all();
  }
};

coremedia::SampleBuffer* Sample(const std::vector<uint8_t>& bytes) {
  coremedia::BlockBuffer* block = nullptr;
  coremedia::BlockBuffer::CreateWithMemoryBlock(nullptr, bytes.size(), nullptr, &block);
  block->AssureBlockMemory();
  std::copy(bytes.begin(), bytes.end(), block->DataPointer());
  coremedia::SampleBuffer* sample = nullptr;
  coremedia::SampleBuffer::Create(block, true, nullptr, {}, &sample);
  block->Release();
  return sample;
}

TEST(DecompressionSessionTest, ReportsEveryFrameOnceWithScriptedFailuresInPlace) {
  script().Reset();
  const auto packets = JpegPackets(6);
  ASSERT_EQ(6u, packets.size());
  coremedia::FormatDescription* format = nullptr;
  ASSERT_EQ(0, coremedia::FormatDescription::CreateVideo(coremedia::kVideoCodecType_JPEG, 64, 48, nullptr, &format));
  Collector collector;
  DecompressionOutputCallbackRecord record{&Collector::Callback, &collector};
  DestinationAttributes attributes;
  attributes.pixel_format = corevideo::fmt::k420BiPlanarFull;
  attributes.width = 32;
  attributes.height = 24;
  DecompressionSession* session = nullptr;
  {
    std::lock_guard<std::mutex> lock(script().mutex);
    script().create.push_back(kVTVideoDecoderNotAvailableNowErr);
    script().output.push_back(0);  // the first picture decodes as usual
    script().output.push_back(kVTVideoDecoderMalfunctionErr);
    script().submit.push_back(0);
    script().submit.push_back(kVTInvalidSessionErr);
  }
  EXPECT_EQ(kVTVideoDecoderNotAvailableNowErr, DecompressionSessionCreate(format, nullptr, &attributes, &record, &session));
  EXPECT_EQ(nullptr, session);
  ASSERT_EQ(0, DecompressionSessionCreate(format, nullptr, &attributes, &record, &session));
  std::vector<OSStatus> submit;
  for (size_t i = 0; i < packets.size(); ++i) {
    coremedia::SampleBuffer* sample = Sample(packets[i]);
    submit.push_back(DecompressionSessionDecodeFrame(session, sample, kVTDecodeFrame_EnableAsynchronousDecompression,
                                                     reinterpret_cast<void*>(i + 1), nullptr));
    sample->Release();
  }
  EXPECT_EQ(0, submit[0]);
  EXPECT_EQ(kVTInvalidSessionErr, submit[1]);
  ASSERT_EQ(0, DecompressionSessionWaitForAsynchronousFrames(session));
  int32_t in_flight = -1;
  EXPECT_EQ(0, DecompressionSessionCopyFramesBeingDecoded(session, &in_flight));
  EXPECT_EQ(0, in_flight);
  DecompressionSessionRelease(session);
  format->Release();
  // Packet 2 was refused at submission and makes no callback; packet 3
  // carries the scripted failure; the others are pictures of the asked
  // format and size, in submission order (a JPEG stream has no reordering).
  ASSERT_EQ(5u, collector.entries.size());
  const intptr_t refs[] = {1, 3, 4, 5, 6};
  for (size_t i = 0; i < 5; ++i) {
    const auto& e = collector.entries[i];
    EXPECT_EQ(refs[i], e.ref);
    if (e.ref == 3) {
      EXPECT_EQ(kVTVideoDecoderMalfunctionErr, e.status);
      EXPECT_FALSE(e.image);
    } else {
      EXPECT_EQ(0, e.status);
      ASSERT_TRUE(e.image) << "ref " << e.ref << " flags " << e.flags;
      EXPECT_EQ(32u, e.width);
      EXPECT_EQ(24u, e.height);
      EXPECT_EQ(corevideo::fmt::k420BiPlanarFull, e.format);
    }
  }
  EXPECT_EQ(0, corevideo::LivePixelBuffers());
  EXPECT_EQ(0, coremedia::LiveSampleBuffers());
}

TEST(DecompressionSessionTest, InvalidateReportsFramesStillQueued) {
  script().Reset();
  const auto packets = JpegPackets(3);
  ASSERT_EQ(3u, packets.size());
  coremedia::FormatDescription* format = nullptr;
  coremedia::FormatDescription::CreateVideo(coremedia::kVideoCodecType_JPEG, 64, 48, nullptr, &format);
  Collector collector;
  DecompressionOutputCallbackRecord record{&Collector::Callback, &collector};
  DecompressionSession* session = nullptr;
  ASSERT_EQ(0, DecompressionSessionCreate(format, nullptr, nullptr, &record, &session));
  for (size_t i = 0; i < packets.size(); ++i) {
    coremedia::SampleBuffer* sample = Sample(packets[i]);
    DecompressionSessionDecodeFrame(session, sample, 0, reinterpret_cast<void*>(i + 1), nullptr);
    sample->Release();
  }
  DecompressionSessionInvalidate(session);
  EXPECT_EQ(3u, collector.entries.size());  // decoded or reported dropped, each once
  coremedia::SampleBuffer* sample = Sample(packets[0]);
  EXPECT_EQ(kVTInvalidSessionErr, DecompressionSessionDecodeFrame(session, sample, 0, nullptr, nullptr));
  sample->Release();
  DecompressionSessionRelease(session);
  format->Release();
  EXPECT_EQ(3u, collector.entries.size());
  EXPECT_EQ(0, coremedia::LiveSampleBuffers());
}

TEST(CompressionSessionTest, EncodesWrappedPlanesAndReleasesThemOnce) {
  script().Reset();
  std::vector<uint8_t> y(64 * 48, 128), u(32 * 24, 100), v(32 * 24, 150);
  void* planes[3] = {y.data(), u.data(), v.data()};
  const size_t widths[3] = {64, 32, 32}, heights[3] = {48, 24, 24}, strides[3] = {64, 32, 32};
  static int released;
  released = 0;
  corevideo::PixelBuffer* image = nullptr;
  ASSERT_EQ(corevideo::kReturnSuccess,
            corevideo::PixelBuffer::CreateWithPlanarBytes(
                64, 48, corevideo::fmt::k420PlanarFull, 0, 3, planes, widths, heights, strides,
                [](void*, const void*, size_t, size_t, const void**) { ++released; }, nullptr, &image));
  EXPECT_EQ(y.data(), image->BaseAddressOfPlane(0));
  struct Out {
    std::mutex mutex;
    std::vector<std::pair<OSStatus, size_t>> samples;
  } out;
  auto cb = [](void* refcon, void*, OSStatus status, uint32_t, coremedia::SampleBuffer* sample) {
    auto* o = static_cast<Out*>(refcon);
    std::lock_guard<std::mutex> lock(o->mutex);
    o->samples.push_back({status, sample ? sample->TotalSampleSize() : 0});
  };
  CompressionSession* session = nullptr;
  ASSERT_EQ(0, CompressionSessionCreate(64, 48, coremedia::kVideoCodecType_JPEG, nullptr, nullptr, cb, &out, &session));
  {
    std::lock_guard<std::mutex> lock(script().mutex);
    script().output.push_back(0);
    script().output.push_back(kVTVideoEncoderMalfunctionErr);
  }
  EXPECT_EQ(0, CompressionSessionEncodeFrame(session, image, coremedia::TimeMake(0, 25), coremedia::TimeInvalid(), nullptr, nullptr));
  EXPECT_EQ(0, CompressionSessionEncodeFrame(session, image, coremedia::TimeMake(1, 25), coremedia::TimeInvalid(), nullptr, nullptr));
  image->Release();
  EXPECT_EQ(0, CompressionSessionCompleteFrames(session, coremedia::TimeIndefinite()));
  EXPECT_EQ(1, released);
  CompressionSessionRelease(session);
  ASSERT_EQ(2u, out.samples.size());
  EXPECT_EQ(0, out.samples[0].first);
  EXPECT_GT(out.samples[0].second, 100u);
  EXPECT_EQ(kVTVideoEncoderMalfunctionErr, out.samples[1].first);
  EXPECT_EQ(0, coremedia::LiveSampleBuffers());
}

}  // namespace
