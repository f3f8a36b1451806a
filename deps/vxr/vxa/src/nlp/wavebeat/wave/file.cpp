/*
 * Reads and writes PCM WAV files as interleaved float samples with full scale near 1.0. Open
 * either parses an existing header or writes one that counts no samples; after that the header
 * held in Impl supplies width, channels and sizes to reading, writing, seeking and telling. No
 * frame counter is stored: the position is the stream offset past data_offset. A write encodes a
 * block and then rewrites the header, so the sizes in the file follow the data. Set the output
 * format before the first Write, since the width decides how samples are laid out and counted.
 */
#include "file.h"

#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>

#include "header/wave_header.h"
#include "header_list.h"

namespace wave {

namespace internal {
// Do-nothing hooks with the signature that Read and Write take; passing one gives the same samples
// as a null pointer.
void NoEncrypt(char* /*data*/, size_t /*size*/) {}
void NoDecrypt(char* /*data*/, size_t /*size*/) {}
}  // namespace internal

namespace {

// Assembles little-endian bytes by shifts, so the host's byte order does not matter. The casts
// come first because b[3] << 24 as an int would reach the sign bit.
uint32_t GetU32(const unsigned char* b) {
  return static_cast<uint32_t>(b[0]) | (static_cast<uint32_t>(b[1]) << 8) |
         (static_cast<uint32_t>(b[2]) << 16) | (static_cast<uint32_t>(b[3]) << 24);
}
uint16_t GetU16(const unsigned char* b) {
  return static_cast<uint16_t>(b[0] | (b[1] << 8));
}
void PutU32(unsigned char* b, uint32_t v) {
  for (int i = 0; i < 4; ++i) {
    b[i] = static_cast<unsigned char>(v >> (8 * i));
  }
}
void PutU16(unsigned char* b, uint16_t v) {
  b[0] = static_cast<unsigned char>(v);
  b[1] = static_cast<unsigned char>(v >> 8);
}

// Truncation toward zero that stays defined for any float: NaN gives 0,
// values outside the 64-bit range are held at its ends.
int64_t Truncate(float x) {
  if (std::isnan(x)) {
    return 0;
  }
  const double d = static_cast<double>(x);
  // The limits sit just inside 2^63, about 9.223e18, because casting a double at or past that to
  // int64_t is undefined.
  if (d >= 9.2e18) {
    return std::numeric_limits<int64_t>::max();
  }
  if (d <= -9.2e18) {
    return std::numeric_limits<int64_t>::min();
  }
  return static_cast<int64_t>(d);
}

bool SupportedWidth(uint16_t bits) { return bits == 8 || bits == 16 || bits == 24 || bits == 32; }

// 8-bit WAV samples are unsigned with 128 for silence; wider ones are
// signed two's complement.
float Decode(const unsigned char* b, uint16_t bits) {
  switch (bits) {
    case 8:
      // Maps 255 to 1.0 and 128 to 0, while 0 comes out slightly below -1.0, at -128 / 127.
      return static_cast<float>(static_cast<int>(b[0]) - 128) / 127.F;
    case 16:
      return static_cast<float>(static_cast<int16_t>(GetU16(b))) / 32767.F;
    case 24: {
      int32_t v = static_cast<int32_t>(b[0] | (b[1] << 8) | (b[2] << 16));
      // Bit 23 is the sign: FF FF FF reads as 16777215 and becomes -1 once 2^24 is subtracted.
      if ((v & 0x800000) != 0) {
        v -= 0x1000000;
      }
      return static_cast<float>(v) / 8388607.F;
    }
    default:
      return static_cast<float>(static_cast<int32_t>(GetU32(b))) * (1.F / 2147483648.F);
  }
}

// Scales by the factor that Decode divides by, drops the fraction and stores the low bytes, which
// puts negative values in two's complement. At 16 bits 0.5 scales to 16383.5 and is stored as
// 16383; at 8 bits -1.0 becomes -127 + 128 = 1.
void Encode(float x, uint16_t bits, unsigned char* b) {
  switch (bits) {
    case 8:
      b[0] = static_cast<unsigned char>(static_cast<uint64_t>(Truncate(x * 127.F) + 128));
      break;
    case 16:
      PutU16(b, static_cast<uint16_t>(static_cast<uint64_t>(Truncate(x * 32767.F))));
      break;
    case 24: {
      const auto v = static_cast<uint64_t>(Truncate(x * 8388607.F));
      b[0] = static_cast<unsigned char>(v);
      b[1] = static_cast<unsigned char>(v >> 8);
      b[2] = static_cast<unsigned char>(v >> 16);
      break;
    }
    default: {
      // +1.0 and above have no 32-bit code of their own: held at the top.
      int64_t v = Truncate(x * 2147483648.F);
      v = std::min<int64_t>(std::max<int64_t>(v, std::numeric_limits<int32_t>::min()),
                            std::numeric_limits<int32_t>::max());
      PutU32(b, static_cast<uint32_t>(static_cast<int32_t>(v)));
      break;
    }
  }
}

}  // namespace

// Failures to open, write and read fold into one value, so callers of the error_code overloads
// cannot tell them apart; the overloads returning Error can.
std::error_code make_error_code(Error error) {
  switch (error) {
    case kFailedToOpen:
    case kWriteError:
    case kReadError:
      return {5, std::generic_category()};
    case kNotOpen:
      return {1, std::generic_category()};
    case kInvalidFormat:
      return {8, std::generic_category()};
    default:
      return {0, std::system_category()};
  }
}

RIFFHeader MakeRIFFHeader() {
  RIFFHeader h{};
  std::memcpy(h.chunk_id, "RIFF", 4);
  std::memcpy(h.format, "WAVE", 4);
  return h;
}

// Defaults of a new output file: mono 16-bit PCM at 44100 Hz, hence 2 bytes per block and 44100 *
// 2 = 88200 bytes per second. WriteHeader recomputes those two from the other fields. The size 16
// counts the bytes after the size field itself.
FMTHeader MakeFMTHeader() {
  FMTHeader h{};
  std::memcpy(h.sub_chunk_1_id, "fmt ", 4);
  h.sub_chunk_1_size = 16;
  h.audio_format = 1;
  h.num_channel = 1;
  h.sample_rate = 44100;
  h.byte_rate = 88200;
  h.byte_per_block = 2;
  h.bits_per_sample = 16;
  return h;
}

DataHeader MakeDataHeader() {
  DataHeader h{};
  std::memcpy(h.sub_chunk_2_id, "data", 4);
  return h;
}

WAVEHeader MakeWAVEHeader() { return WAVEHeader{MakeRIFFHeader(), MakeFMTHeader(), MakeDataHeader()}; }

class File::Impl {
 public:
  Error ReadHeader();
  Error WriteHeader(uint64_t sample_count);
  uint32_t BytesPerSample() const { return header.fmt.bits_per_sample / 8U; }
  Error ReadFrames(uint64_t frames, void (*decrypt)(char*, size_t), std::vector<float>* output);
  Error WriteSamples(const std::vector<float>& data, void (*encrypt)(char*, size_t), bool clip);

  std::ifstream istream;
  std::ofstream ostream;
  WAVEHeader header = MakeWAVEHeader();
  // Byte offset of the first sample, set by ReadHeader and WriteHeader.
  uint64_t data_offset = 0;
  std::string path;
};

// Locates the chunks through HeaderList, reads them at their own positions and leaves the stream
// on the first sample. The fields are filled before they are validated, so when the final check
// refuses a file the getters still show what it claims.
Error File::Impl::ReadHeader() {
  if (!istream.is_open()) {
    return kNotOpen;
  }
  istream.clear();
  istream.seekg(0, std::ios::end);
  const std::streamoff length = istream.tellg();
  // The smallest layout is 12 bytes for RIFF, 24 for fmt and 8 for the data chunk's id and size.
  if (length < 44) {
    return kInvalidFormat;
  }
  HeaderList list;
  if (list.Init(path) != kNoError) {
    return kFailedToOpen;
  }
  unsigned char riff[12] = {};
  unsigned char fmt[24] = {};
  unsigned char data[8] = {};
  auto read_at = [&](uint64_t pos, unsigned char* buf, std::streamsize n) {
    // A short read leaves the fail bit set, and later reads would fail with it.
    istream.clear();
    istream.seekg(static_cast<std::streamoff>(pos));
    istream.read(reinterpret_cast<char*>(buf), n);
    return istream.gcount() == n;
  };
  const Header data_header = list.data();
  if (!read_at(list.riff().position(), riff, 12) || !read_at(list.fmt().position(), fmt, 24) ||
      !read_at(data_header.position(), data, 8)) {
    return kInvalidFormat;
  }
  std::memcpy(header.riff.chunk_id, riff, 4);
  header.riff.chunk_size = GetU32(riff + 4);
  std::memcpy(header.riff.format, riff + 8, 4);
  std::memcpy(header.fmt.sub_chunk_1_id, fmt, 4);
  header.fmt.sub_chunk_1_size = GetU32(fmt + 4);
  header.fmt.audio_format = GetU16(fmt + 8);
  header.fmt.num_channel = GetU16(fmt + 10);
  header.fmt.sample_rate = GetU32(fmt + 12);
  header.fmt.byte_rate = GetU32(fmt + 16);
  header.fmt.byte_per_block = GetU16(fmt + 20);
  header.fmt.bits_per_sample = GetU16(fmt + 22);
  std::memcpy(header.data.sub_chunk_2_id, data, 4);
  header.data.sub_chunk_2_size = GetU32(data + 4);
  // Skips the chunk's 4-byte id and 4-byte size. The offset follows the file instead of being
  // fixed at 44, since other chunks may come before the data.
  data_offset = data_header.position() + 8;
  istream.clear();
  istream.seekg(static_cast<std::streamoff>(data_offset));
  const bool ids = std::memcmp(header.riff.chunk_id, "RIFF", 4) == 0 &&
                   std::memcmp(header.riff.format, "WAVE", 4) == 0 &&
                   std::memcmp(header.fmt.sub_chunk_1_id, "fmt ", 4) == 0 &&
                   std::memcmp(header.data.sub_chunk_2_id, "data", 4) == 0;
  // A file without channels has no frames to count.
  if (!ids || !SupportedWidth(header.fmt.bits_per_sample) || header.fmt.audio_format != 1 ||
      header.fmt.num_channel == 0) {
    return kInvalidFormat;
  }
  return kNoError;
}

// The count is of values over all channels, not of frames. Values given to the setters reach the
// file here. For 1000 samples of 16 bits the data size is 2000 and the RIFF size 2036, the 36
// being the header bytes that follow the RIFF size field.
Error File::Impl::WriteHeader(uint64_t sample_count) {
  if (!ostream.is_open()) {
    return kNotOpen;
  }
  const std::streamoff current = ostream.tellp();
  ostream.seekp(0, std::ios::beg);
  header.data.sub_chunk_2_size = static_cast<uint32_t>(sample_count * BytesPerSample());
  header.riff.chunk_size = header.data.sub_chunk_2_size + 36;
  header.fmt.byte_per_block = static_cast<uint16_t>(header.fmt.num_channel * BytesPerSample());
  header.fmt.byte_rate = header.fmt.byte_per_block * header.fmt.sample_rate;
  unsigned char b[44];
  std::memcpy(b, header.riff.chunk_id, 4);
  PutU32(b + 4, header.riff.chunk_size);
  std::memcpy(b + 8, header.riff.format, 4);
  std::memcpy(b + 12, header.fmt.sub_chunk_1_id, 4);
  PutU32(b + 16, header.fmt.sub_chunk_1_size);
  PutU16(b + 20, header.fmt.audio_format);
  PutU16(b + 22, header.fmt.num_channel);
  PutU32(b + 24, header.fmt.sample_rate);
  PutU32(b + 28, header.fmt.byte_rate);
  PutU16(b + 32, header.fmt.byte_per_block);
  PutU16(b + 34, header.fmt.bits_per_sample);
  std::memcpy(b + 36, header.data.sub_chunk_2_id, 4);
  PutU32(b + 40, header.data.sub_chunk_2_size);
  ostream.write(reinterpret_cast<const char*>(b), 44);
  if (ostream.fail()) {
    return kWriteError;
  }
  // On the first call the position was 0, so the stream stays at 44, ready for samples; after a
  // block it returns to that block's end.
  if (current > ostream.tellp()) {
    ostream.seekp(current);
  }
  data_offset = 44;
  return kNoError;
}

// Reads from the current position and moves past what it read, so repeated calls walk through the
// file. The output is replaced at the very end; a failure leaves it as it was.
Error File::Impl::ReadFrames(uint64_t frames, void (*decrypt)(char*, size_t),
                             std::vector<float>* output) {
  if (!istream.is_open()) {
    return kNotOpen;
  }
  const uint32_t width = BytesPerSample();
  if (!SupportedWidth(header.fmt.bits_per_sample) || output == nullptr) {
    return kInvalidFormat;
  }
  istream.clear();
  const std::streamoff pos = istream.tellg();
  const uint64_t total = header.data.sub_chunk_2_size / width;
  const uint64_t consumed =
      pos >= static_cast<std::streamoff>(data_offset) ? (static_cast<uint64_t>(pos) - data_offset) / width : 0;
  const uint64_t channels = header.fmt.num_channel;
  // Comparing frames with total / channels first keeps frames * channels from overflowing. With
  // 1000 samples in two channels and 200 consumed, 400 frames fit (800 + 200) and 401 do not.
  if (channels == 0 || frames > total / channels || total < frames * channels + consumed) {
    return kInvalidFormat;
  }
  const uint64_t count = frames * channels;
  // The header's count is only a claim: what the file holds past the read
  // position bounds the buffer, and a file cut short gives nothing.
  istream.seekg(0, std::ios::end);
  const std::streamoff end = istream.tellg();
  istream.clear();
  istream.seekg(pos);
  if (pos < 0 || end < pos || static_cast<uint64_t>(end - pos) / width < count) {
    return kInvalidFormat;
  }
  std::vector<char> bytes(count * width);
  istream.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // A file cut short of what its header counts gives nothing.
  if (static_cast<uint64_t>(istream.gcount()) != bytes.size()) {
    istream.clear();
    istream.seekg(pos);
    return kInvalidFormat;
  }
  std::vector<float> samples(count);
  for (uint64_t i = 0; i < count; ++i) {
    char* b = bytes.data() + i * width;
    // The hook gets the bytes of one sample and must change them in place before decoding;
    // WriteSamples mirrors this and calls its hook after encoding.
    if (decrypt != nullptr) {
      decrypt(b, width);
    }
    samples[i] = Decode(reinterpret_cast<const unsigned char*>(b), header.fmt.bits_per_sample);
  }
  *output = std::move(samples);
  return kNoError;
}

Error File::Impl::WriteSamples(const std::vector<float>& data, void (*encrypt)(char*, size_t),
                               bool clip) {
  if (!ostream.is_open()) {
    return kNotOpen;
  }
  if (!SupportedWidth(header.fmt.bits_per_sample)) {
    return kInvalidFormat;
  }
  const uint32_t width = BytesPerSample();
  const std::streamoff pos = ostream.tellp();
  // Taken before the write moves the position. The values ahead of this block plus its size make
  // the total for the header.
  const uint64_t written =
      pos >= static_cast<std::streamoff>(data_offset) ? (static_cast<uint64_t>(pos) - data_offset) / width : 0;
  std::vector<char> bytes(data.size() * width);
  for (size_t i = 0; i < data.size(); ++i) {
    float x = data[i];
    // Holds the input to full scale: 1.5 at 16 bits then gives 32767 instead of a number too large
    // for the sample.
    if (clip) {
      x = std::min(1.F, std::max(-1.F, x));
    }
    char* b = bytes.data() + i * width;
    Encode(x, header.fmt.bits_per_sample, reinterpret_cast<unsigned char*>(b));
    if (encrypt != nullptr) {
      encrypt(b, width);
    }
  }
  ostream.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  WriteHeader(written + data.size());
  return kNoError;
}

File::File() : impl_(std::make_unique<Impl>()) {}
File::~File() {
  if (impl_ == nullptr) {
    return;
  }
  if (impl_->ostream.is_open()) {
    impl_->ostream.flush();
  }
  impl_->ostream.close();
  impl_->istream.close();
}
File::File(File&& other) noexcept = default;
File& File::operator=(File&& other) noexcept = default;

// A moved-from File gets a new Impl here and can be used again. The path is stored first because
// ReadHeader hands it to HeaderList. Output mode empties the file and writes a header for 0
// samples.
Error File::Open(const std::string& path, OpenMode mode) {
  if (impl_ == nullptr) {
    impl_ = std::make_unique<Impl>();
  }
  impl_->path = path;
  if (mode == kOut) {
    impl_->ostream.open(path, std::ios::out | std::ios::binary | std::ios::trunc);
    if (!impl_->ostream.is_open()) {
      return kFailedToOpen;
    }
    return impl_->WriteHeader(0);
  }
  impl_->istream.open(path, std::ios::in | std::ios::binary);
  if (!impl_->istream.is_open()) {
    return kFailedToOpen;
  }
  return impl_->ReadHeader();
}

void File::Open(const std::string& path, OpenMode mode, std::error_code& err) {
  err = make_error_code(Open(path, mode));
}

uint16_t File::channel_number() const { return impl_ ? impl_->header.fmt.num_channel : 0; }
void File::set_channel_number(uint16_t channel_number) { impl_->header.fmt.num_channel = channel_number; }
uint32_t File::sample_rate() const { return impl_ ? impl_->header.fmt.sample_rate : 0; }
void File::set_sample_rate(uint32_t sample_rate) { impl_->header.fmt.sample_rate = sample_rate; }
uint16_t File::bits_per_sample() const { return impl_ ? impl_->header.fmt.bits_per_sample : 0; }
void File::set_bits_per_sample(uint16_t bits_per_sample) {
  impl_->header.fmt.bits_per_sample = bits_per_sample;
}

// Comes from the header, not the file's length: 2000 data bytes at 16 bits in two channels are 500
// frames. The zero check is needed because a bit count below 8 gives a width of 0.
uint64_t File::frame_number() const {
  if (!impl_) {
    return 0;
  }
  const uint32_t width = impl_->BytesPerSample();
  const uint32_t channels = impl_->header.fmt.num_channel;
  if (width == 0 || channels == 0) {
    return 0;
  }
  return static_cast<uint64_t>(impl_->header.data.sub_chunk_2_size) / width / channels;
}

// Asks for the full count, so it fits from the start of the data; once frames have been read,
// ReadFrames refuses it until Seek(0).
Error File::Read(std::vector<float>* output) { return Read(frame_number(), nullptr, output); }
Error File::Read(uint64_t frame_number, std::vector<float>* output) {
  return Read(frame_number, nullptr, output);
}
Error File::Read(void (*decrypt)(char*, size_t), std::vector<float>* output) {
  return Read(frame_number(), decrypt, output);
}
Error File::Read(uint64_t frame_number, void (*decrypt)(char*, size_t), std::vector<float>* output) {
  if (!impl_) {
    return kNotOpen;
  }
  return impl_->ReadFrames(frame_number, decrypt, output);
}
std::vector<float> File::Read(std::error_code& err) {
  std::vector<float> out;
  err = make_error_code(Read(&out));
  return out;
}
std::vector<float> File::Read(uint64_t frame_number, std::error_code& err) {
  std::vector<float> out;
  err = make_error_code(Read(frame_number, &out));
  return out;
}

Error File::Write(const std::vector<float>& data, bool clip) { return Write(data, nullptr, clip); }
Error File::Write(const std::vector<float>& data, void (*encrypt)(char*, size_t), bool clip) {
  if (!impl_) {
    return kNotOpen;
  }
  return impl_->WriteSamples(data, encrypt, clip);
}
void File::Write(const std::vector<float>& data, std::error_code& err, bool clip) {
  err = make_error_code(Write(data, clip));
}

// An index equal to frame_number() is allowed and means the end of the data. With 16-bit stereo
// data starting at 44, frame 10 lies at 44 + 10 * 2 * 2 = 84. An open output stream takes
// precedence over the input.
Error File::Seek(uint64_t frame_index) {
  if (!impl_ || (!impl_->ostream.is_open() && !impl_->istream.is_open())) {
    return kNotOpen;
  }
  if (frame_index > frame_number()) {
    return kInvalidSeek;
  }
  const uint64_t pos =
      impl_->data_offset + frame_index * impl_->header.fmt.num_channel * impl_->BytesPerSample();
  if (impl_->ostream.is_open()) {
    impl_->ostream.seekp(static_cast<std::streamoff>(pos));
  } else {
    impl_->istream.clear();
    impl_->istream.seekg(static_cast<std::streamoff>(pos));
  }
  return kNoError;
}

// Inverse of Seek: offset 84 gives (84 - 44) / 4 = 10, rounded down inside a frame. A failed tellp
// or tellg yields -1, which is answered with 0.
uint64_t File::Tell() const {
  if (!impl_) {
    return 0;
  }
  const uint64_t per_frame =
      static_cast<uint64_t>(impl_->BytesPerSample()) * impl_->header.fmt.num_channel;
  std::streamoff pos = -1;
  if (impl_->ostream.is_open()) {
    pos = impl_->ostream.tellp();
  } else if (impl_->istream.is_open()) {
    pos = impl_->istream.tellg();
  } else {
    return 0;
  }
  if (per_frame == 0 || pos < static_cast<std::streamoff>(impl_->data_offset)) {
    return 0;
  }
  return (static_cast<uint64_t>(pos) - impl_->data_offset) / per_frame;
}

}  // namespace wave
