#pragma once

// Media buffers of the codec sessions: rational times, reference-counted
// blocks of bytes, video format descriptions with their extension atoms,
// and sample buffers that tie a block to a format and a timing.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace coremedia {

using OSStatus = int32_t;

enum : OSStatus {
  kBlockBufferNoErr = 0,
  kBlockBufferBadLengthParameterErr = -12704,
  kBlockBufferBadOffsetParameterErr = -12703,
  kBlockBufferBlockAllocationFailedErr = -12702,
  kSampleBufferRequiredParameterMissingErr = -12731,
  kFormatDescriptionInvalidParameterErr = -12710,
};

struct Time {
  int64_t value = 0;
  int32_t timescale = 0;
  uint32_t flags = 0;  // kTimeFlagValid and friends
  int64_t epoch = 0;
};
constexpr uint32_t kTimeFlagValid = 1;
constexpr uint32_t kTimeFlagPositiveInfinity = 4;
constexpr uint32_t kTimeFlagIndefinite = 16;
inline Time TimeMake(int64_t value, int32_t timescale) { return Time{value, timescale, kTimeFlagValid, 0}; }
inline Time TimeInvalid() { return Time{}; }
inline Time TimeIndefinite() { return Time{0, 0, kTimeFlagIndefinite, 0}; }
inline bool TimeIsValid(const Time& t) { return (t.flags & kTimeFlagValid) != 0; }

using CodecType = uint32_t;
constexpr CodecType kVideoCodecType_H264 = 0x61766331;  // 'avc1'
constexpr CodecType kVideoCodecType_HEVC = 0x68766331;  // 'hvc1'
constexpr CodecType kVideoCodecType_JPEG = 0x6a706567;  // 'jpeg'

// Frees a block the buffer was given.
using BlockFree = void (*)(void* block);

class BlockBuffer {
 public:
  // A buffer over block (taken over, freed with free_block when the buffer
  // goes) or, for a null block, over memory of its own made on demand.
  static OSStatus CreateWithMemoryBlock(void* block, size_t length, BlockFree free_block, BlockBuffer** out);
  BlockBuffer* Retain();
  void Release();
  OSStatus AssureBlockMemory();
  // Null until the memory exists.
  uint8_t* DataPointer() { return data_; }
  size_t DataLength() const { return length_; }
  OSStatus CopyDataBytes(size_t offset, size_t length, void* destination) const;

 private:
  BlockBuffer() = default;
  ~BlockBuffer();
  std::atomic<int> refs_{1};
  uint8_t* data_ = nullptr;
  size_t length_ = 0;
  BlockFree free_ = nullptr;
  std::vector<uint8_t> own_;
};

// What a video format description carries besides its codec and size.
struct FormatExtensions {
  bool full_range = false;
  // Sample description extension atoms: "avcC", "hvcC".
  std::map<std::string, std::vector<uint8_t>> atoms;
};

class FormatDescription {
 public:
  static OSStatus CreateVideo(CodecType codec, int32_t width, int32_t height, const FormatExtensions* extensions,
                              FormatDescription** out);
  FormatDescription* Retain();
  void Release();
  CodecType Codec() const { return codec_; }
  int32_t Width() const { return width_; }
  int32_t Height() const { return height_; }
  const FormatExtensions& Extensions() const { return extensions_; }

 private:
  FormatDescription() = default;
  ~FormatDescription() = default;
  std::atomic<int> refs_{1};
  CodecType codec_ = 0;
  int32_t width_ = 0, height_ = 0;
  FormatExtensions extensions_;
};

struct SampleTiming {
  Time duration, presentation, decode;
};

class SampleBuffer {
 public:
  // One sample over data (retained) in the given format (retained, may be
  // null for an encoder's output before its format is known).
  static OSStatus Create(BlockBuffer* data, bool data_ready, FormatDescription* format, const SampleTiming& timing,
                         SampleBuffer** out);
  SampleBuffer* Retain();
  void Release();
  BlockBuffer* DataBuffer() const { return data_; }
  FormatDescription* Format() const { return format_; }
  Time PresentationTimeStamp() const { return timing_.presentation; }
  const SampleTiming& Timing() const { return timing_; }
  size_t TotalSampleSize() const { return data_ ? data_->DataLength() : 0; }
  bool KeyFrame() const { return key_frame_; }
  void SetKeyFrame(bool key) { key_frame_ = key; }

 private:
  SampleBuffer() = default;
  ~SampleBuffer();
  std::atomic<int> refs_{1};
  BlockBuffer* data_ = nullptr;
  FormatDescription* format_ = nullptr;
  SampleTiming timing_;
  bool key_frame_ = true;
};

// Media buffers alive in the process, for leak checks in tests.
int LiveSampleBuffers();
int LiveBlockBuffers();

}  // namespace coremedia
