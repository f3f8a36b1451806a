// The session-backed codecs as a program that loads libcamfx uses them: it
// finds them by name through the library's exported codec host and decodes
// with them, against the system's ffmpeg on the same files.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "ffvt_host_decode.h"
#include "ffvt_stream_support.h"
#include "ffvtcodec_host.h"

namespace {

// Looks up four names through the host and checks that each returned entry carries the requested
// name and codec id. Plain "h264" and the empty name must give null, so a caller has to look for
// such decoders elsewhere.
TEST(CamfxCodecHost, FindsEachCodecByNameAndLeavesTheSystemsOwnToIt) {
  const struct {
    const char* name;
    bool decoder;
    AVCodecID id;
  } names[] = {
      {"h264_videotoolboxasync", true, AV_CODEC_ID_H264},
      {"hevc_videotoolboxasync", true, AV_CODEC_ID_HEVC},
      {"mjpeg_videotoolbox_decoder", true, AV_CODEC_ID_MJPEG},
      {"mjpeg_videotoolbox_encoder", false, AV_CODEC_ID_MJPEG},
  };
  for (const auto& n : names) {
    const FFVTCodec* c = n.decoder ? ffvt_find_decoder_by_name(n.name) : ffvt_find_encoder_by_name(n.name);
    // Fatal on null, because the next checks dereference the entry.
    ASSERT_NE(nullptr, c) << n.name;
    EXPECT_STREQ(n.name, c->name);
    EXPECT_EQ(n.id, c->id);
  }
  std::vector<std::string> listed;
  // A null cursor starts the walk; the same variable must be passed to each call until null comes
  // back.
  void* it = nullptr;
  while (const FFVTCodec* c = ffvt_codec_iterate(&it)) listed.push_back(c->name);
  EXPECT_EQ(4u, listed.size());
  EXPECT_EQ(nullptr, ffvt_find_decoder_by_name("h264"));
  EXPECT_EQ(nullptr, ffvt_find_decoder_by_name(""));
}

class CamfxCodecHostDecode : public ::testing::TestWithParam<const char*> {};

TEST_P(CamfxCodecHostDecode, PicturesEqualFfmpegsInPresentationOrder) {
  const ffvttest::StreamRecipe* recipe = nullptr;
  for (const ffvttest::StreamRecipe& s : ffvttest::Streams())
    if (std::strcmp(s.name, GetParam()) == 0) recipe = &s;
  ASSERT_NE(nullptr, recipe);
  const std::string mp4 = ffvttest::StreamMp4(*recipe);
  ASSERT_FALSE(mp4.empty());
  // Reference takes the time base by address, so it has to run before the host decode that is
  // given tb.
  AVRational tb{0, 1};
  const std::vector<ffvttest::Picture> ref = ffvttest::Reference(mp4, &tb);
  ASSERT_FALSE(ref.empty());
  // A recipe codec of "h264" yields "h264_videotoolboxasync".
  const std::string codec = std::string(recipe->codec) + "_videotoolboxasync";
  const ffvttest::DecodeResult got = ffvttest::DecodeThroughHost(mp4, codec.c_str(), nullptr, tb);
  EXPECT_EQ(AVERROR_EOF, got.final_ret);
  // Fatal on a mismatch, since the loop indexes both lists by the reference's length.
  ASSERT_EQ(ref.size(), got.pictures.size());
  for (size_t i = 0; i < ref.size(); ++i) {
    EXPECT_EQ(ref[i].pts, got.pictures[i].pts) << "picture " << i;
    EXPECT_EQ(ref[i].md5, got.pictures[i].md5) << "picture " << i;
  }
}

// Each value must equal a recipe's name, and it also becomes the test's suffix, where GoogleTest
// accepts only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Streams, CamfxCodecHostDecode, ::testing::Values("h264_bpyramid", "hevc_opengop"),
                         [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

}  // namespace
