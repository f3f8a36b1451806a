/*
 * Walks the chunks of a RIFF/WAVE file through stdio, notes the format fields and where the
 * samples lie, then serves the raw data bytes. wav_read_open does the whole scan and fills the
 * context that the other calls work from until wav_read_close frees it. The file position is
 * shared state: wav_read_data reads from wherever the FILE stands, so moving the handle from
 * wav_get_file_ptr also moves the next read.
 */
#include "wavreader.h"

#include <cstdlib>
#include <cstring>

struct wav_read_context {
  FILE* file;
  int64_t data_offset;
  uint32_t data_length;
  // Bytes not yet handed out by wav_read_data; reads made directly on the file do not lower it.
  uint32_t remaining;
  int32_t format;
  int32_t sample_rate;
  int32_t bits_per_sample;
  int32_t channels;
  int32_t byte_rate;
  int32_t block_align;
  int32_t streamed;
};

namespace {

bool ReadTag(FILE* f, char tag[4]) { return std::fread(tag, 1, 4, f) == 4; }

bool ReadU32(FILE* f, uint32_t* v) {
  unsigned char b[4];
  if (std::fread(b, 1, 4, f) != 4) {
    return false;
  }
  *v = static_cast<uint32_t>(b[0]) | (static_cast<uint32_t>(b[1]) << 8) |
       (static_cast<uint32_t>(b[2]) << 16) | (static_cast<uint32_t>(b[3]) << 24);
  return true;
}

bool ReadU16(FILE* f, uint32_t* v) {
  unsigned char b[2];
  if (std::fread(b, 1, 2, f) != 2) {
    return false;
  }
  *v = static_cast<uint32_t>(b[0]) | (static_cast<uint32_t>(b[1]) << 8);
  return true;
}

// Seeking past the end of a regular file is no error; the next ReadTag then fails, which is what
// ends the scan.
void Skip(FILE* f, uint64_t n) {
  if (n > 0) {
    fseeko(f, static_cast<off_t>(n), SEEK_CUR);
  }
}

bool TagIs(const char tag[4], const char* want) { return std::memcmp(tag, want, 4) == 0; }

// After a chunk of odd length a writer may have added the pad byte RIFF
// asks for; no tag starts with a zero byte, so a zero there is the pad.
uint32_t SkipPad(FILE* f, uint32_t chunk_length) {
  if (chunk_length % 2 == 0) {
    return 0;
  }
  const int c = std::fgetc(f);
  if (c == 0) {
    return 1;
  }
  if (c != EOF) {
    std::ungetc(c, f);
  }
  return 0;
}

}  // namespace

extern "C" {

wav_read_context* wav_read_open(const char* path) {
  // Zeroed memory doubles as the not-found state: format, rate and data_offset stay 0 if their
  // chunk never turns up.
  auto* ctx = static_cast<wav_read_context*>(std::calloc(1, sizeof(wav_read_context)));
  if (ctx == nullptr || path == nullptr) {
    std::free(ctx);
    return nullptr;
  }
  ctx->file = std::fopen(path, "rb");
  if (ctx->file == nullptr) {
    std::free(ctx);
    return nullptr;
  }
  FILE* f = ctx->file;
  for (;;) {
    char tag[4];
    uint32_t length = 0;
    if (!ReadTag(f, tag) || !ReadU32(f, &length)) {
      break;
    }
    // Sizes of 0 or from 0x7FFF0000 up count as unknown, and the largest length stands in so that
    // the chunk loop keeps going. A claim of 0x7FFE0024 is still taken as a real size.
    if (length == 0 || length >= 0x7FFF0000U) {
      ctx->streamed = 1;
      length = 0xFFFFFFFFU;
    }
    if (!TagIs(tag, "RIFF") || length < 4) {
      Skip(f, length);
      continue;
    }
    char form[4];
    if (!ReadTag(f, form)) {
      break;
    }
    length -= 4;
    if (!TagIs(form, "WAVE")) {
      Skip(f, length);
      continue;
    }
    while (length >= 8) {
      char sub[4];
      uint32_t sublen = 0;
      if (!ReadTag(f, sub) || !ReadU32(f, &sublen)) {
        break;
      }
      length -= 8;
      // A streamed file's lengths are unknown: its data chunk still counts.
      if (length < sublen && !(ctx->streamed != 0 && TagIs(sub, "data"))) {
        break;
      }
      if (TagIs(sub, "fmt ")) {
        if (sublen < 16) {
          break;
        }
        uint32_t v16 = 0;
        uint32_t v32 = 0;
        ReadU16(f, &v16);
        ctx->format = static_cast<int32_t>(v16);
        ReadU16(f, &v16);
        ctx->channels = static_cast<int32_t>(v16);
        ReadU32(f, &v32);
        ctx->sample_rate = static_cast<int32_t>(v32);
        ReadU32(f, &v32);
        ctx->byte_rate = static_cast<int32_t>(v32);
        ReadU16(f, &v16);
        ctx->block_align = static_cast<int32_t>(v16);
        ReadU16(f, &v16);
        ctx->bits_per_sample = static_cast<int32_t>(v16);
        if (ctx->format == 0xFFFE) {
          if (sublen < 28) {
            break;
          }
          // In the extensible format the real code opens the sub-format field, 24 bytes into the
          // chunk: 16 read, 8 skipped, 4 read makes 28. A 40-byte chunk leaves 12 to skip.
          Skip(f, 8);
          ReadU32(f, &v32);
          ctx->format = static_cast<int32_t>(v32);
          Skip(f, sublen - 28);
        } else {
          Skip(f, sublen - 16);
        }
      } else if (TagIs(sub, "data")) {
        ctx->data_offset = static_cast<int64_t>(ftello(f));
        ctx->data_length = sublen;
        ctx->remaining = sublen;
        // With no known end there is nothing to skip to, so the scan stops with the file already
        // at the first data byte. A sized chunk is skipped instead, and chunks after it are still
        // scanned.
        if (sublen == 0 || ctx->streamed != 0) {
          ctx->streamed = 1;
          return ctx;
        }
        Skip(f, sublen);
      } else {
        Skip(f, sublen);
      }
      length -= sublen;
      // The pad byte counts towards the RIFF length, so it is looked for only while some is left;
      // otherwise the unsigned length could wrap below zero.
      if (length > 0) {
        length -= SkipPad(f, sublen);
      }
    }
    Skip(f, length);
  }
  // Whatever the scan ended on, the file goes back to the first data byte.
  std::clearerr(f);
  fseeko(f, static_cast<off_t>(ctx->data_offset), SEEK_SET);
  return ctx;
}

void wav_read_close(wav_read_context* ctx) {
  if (ctx == nullptr) {
    return;
  }
  if (ctx->file != nullptr) {
    std::fclose(ctx->file);
  }
  std::free(ctx);
}

int wav_get_header(wav_read_context* ctx, int32_t* format, int32_t* channels, int32_t* sample_rate,
                   int32_t* bits_per_sample, uint32_t* data_length) {
  if (ctx == nullptr) {
    return 0;
  }
  if (format != nullptr) {
    *format = ctx->format;
  }
  if (channels != nullptr) {
    *channels = ctx->channels;
  }
  if (sample_rate != nullptr) {
    *sample_rate = ctx->sample_rate;
  }
  if (bits_per_sample != nullptr) {
    *bits_per_sample = ctx->bits_per_sample;
  }
  if (data_length != nullptr) {
    *data_length = ctx->data_length;
  }
  return ctx->format != 0 && ctx->sample_rate != 0 ? 1 : 0;
}

// A sized file starts over when fewer bytes remain than are asked for: with 100 data bytes and
// requests of 60, the second call finds 40 left, rewinds and returns the first 60 again. To get
// the tail, ask for no more than what remains. A streamed file is not rewound and reads on to the
// end of the file.
int32_t wav_read_data(wav_read_context* ctx, unsigned char* data, uint32_t length) {
  if (ctx == nullptr || ctx->file == nullptr) {
    return -1;
  }
  uint32_t count = length;
  if (ctx->remaining < length && ctx->streamed == 0) {
    std::clearerr(ctx->file);
    fseeko(ctx->file, static_cast<off_t>(ctx->data_offset), SEEK_SET);
    ctx->remaining = ctx->data_length;
    count = ctx->data_length < length ? ctx->data_length : length;
  }
  // The count goes back as a 32-bit signed number.
  if (count > 0x7FFFFFFFU) {
    count = 0x7FFFFFFFU;
  }
  const size_t got = count > 0 && data != nullptr ? std::fread(data, 1, count, ctx->file) : 0;
  const auto got32 = static_cast<uint32_t>(got);
  // Held at zero because a streamed file may deliver more bytes than its header announced.
  ctx->remaining = ctx->remaining > got32 ? ctx->remaining - got32 : 0;
  return static_cast<int32_t>(got);
}

FILE* wav_get_file_ptr(wav_read_context* ctx) { return ctx == nullptr ? nullptr : ctx->file; }

int64_t wav_get_data_offset(wav_read_context* ctx) { return ctx == nullptr ? 0 : ctx->data_offset; }

int wav_is_streamed(wav_read_context* ctx) { return ctx == nullptr ? 0 : ctx->streamed; }
}
