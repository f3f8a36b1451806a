/*
 * Implements the reference-counted block buffers, format descriptions and sample buffers, and
 * counts the live block and sample buffers. Each Create call hands out an object holding one
 * reference, and the Release that drops the last reference deletes it. A sample buffer takes its
 * own references on the block and format it is given, so the caller may release its own once
 * Create has succeeded. A block created without memory has to go through AssureBlockMemory before
 * bytes can be copied out of it.
 */
#include "corevideo/coremedia.h"

#include <cstring>
#include <exception>

namespace coremedia {

namespace {
std::atomic<int> g_live_samples{0};
std::atomic<int> g_live_blocks{0};
}  // namespace

int LiveSampleBuffers() { return g_live_samples.load(); }
int LiveBlockBuffers() { return g_live_blocks.load(); }

OSStatus BlockBuffer::CreateWithMemoryBlock(void* block, size_t length, BlockFree free_block, BlockBuffer** out) {
  if (out == nullptr) return kBlockBufferBadLengthParameterErr;
  *out = nullptr;
  if (length == 0) return kBlockBufferBadLengthParameterErr;
  auto* b = new BlockBuffer();
  ++g_live_blocks;
  b->data_ = static_cast<uint8_t*>(block);
  b->length_ = length;
  // With a null block there is nothing to free, so free_ stays null; memory made later belongs to
  // own_ and goes with the vector.
  b->free_ = block != nullptr ? free_block : nullptr;
  *out = b;
  return kBlockBufferNoErr;
}

BlockBuffer::~BlockBuffer() {
  if (free_ != nullptr && data_ != nullptr) free_(data_);
  --g_live_blocks;
}

BlockBuffer* BlockBuffer::Retain() {
  refs_.fetch_add(1);
  return this;
}

void BlockBuffer::Release() {
  // fetch_sub returns the count before the decrement, so 1 marks the last reference.
  if (refs_.fetch_sub(1) == 1) delete this;
}

OSStatus BlockBuffer::AssureBlockMemory() {
  // Memory that was given or already made is kept, contents included.
  if (data_ != nullptr) return kBlockBufferNoErr;
  try {
    own_.assign(length_, 0);
  } catch (const std::exception&) {
    return kBlockBufferBlockAllocationFailedErr;
  }
  data_ = own_.data();
  return kBlockBufferNoErr;
}

OSStatus BlockBuffer::CopyDataBytes(size_t offset, size_t length, void* destination) const {
  if (data_ == nullptr || destination == nullptr) return kBlockBufferBadOffsetParameterErr;
  // Comparing with the remainder avoids a sum that could wrap: with length_ 10 and offset 8, a
  // length of 4 exceeds the remaining 2 and is refused.
  if (offset > length_ || length > length_ - offset) return kBlockBufferBadLengthParameterErr;
  std::memcpy(destination, data_ + offset, length);
  return kBlockBufferNoErr;
}

OSStatus FormatDescription::CreateVideo(CodecType codec, int32_t width, int32_t height,
                                        const FormatExtensions* extensions, FormatDescription** out) {
  if (out == nullptr) return kFormatDescriptionInvalidParameterErr;
  *out = nullptr;
  auto* d = new FormatDescription();
  d->codec_ = codec;
  d->width_ = width;
  d->height_ = height;
  if (extensions != nullptr) d->extensions_ = *extensions;
  *out = d;
  return 0;
}

FormatDescription* FormatDescription::Retain() {
  refs_.fetch_add(1);
  return this;
}

void FormatDescription::Release() {
  if (refs_.fetch_sub(1) == 1) delete this;
}

OSStatus SampleBuffer::Create(BlockBuffer* data, bool data_ready, FormatDescription* format,
                              const SampleTiming& timing, SampleBuffer** out) {
  if (out == nullptr) return kSampleBufferRequiredParameterMissingErr;
  *out = nullptr;
  if (data == nullptr || !data_ready) return kSampleBufferRequiredParameterMissingErr;
  auto* s = new SampleBuffer();
  ++g_live_samples;
  s->data_ = data->Retain();
  s->format_ = format != nullptr ? format->Retain() : nullptr;
  s->timing_ = timing;
  *out = s;
  return 0;
}

SampleBuffer::~SampleBuffer() {
  if (data_ != nullptr) data_->Release();
  if (format_ != nullptr) format_->Release();
  --g_live_samples;
}

SampleBuffer* SampleBuffer::Retain() {
  refs_.fetch_add(1);
  return this;
}

void SampleBuffer::Release() {
  if (refs_.fetch_sub(1) == 1) delete this;
}

}  // namespace coremedia
