#include "common.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>

#include "audio_test_util.h"

TEST(AudioObj, DefaultsCreateAndDestroy) {
  const vxa::nlp::AudioAttr attr;
  EXPECT_EQ(attr.data_bytes, 0U);
  EXPECT_EQ(attr.byte_unit, 4U);
  EXPECT_EQ(attr.data_type, 1);
  EXPECT_EQ(attr.format, 0);
  EXPECT_EQ(attr.sample_rate, 48);
  EXPECT_EQ(attr.channel, 4);
  vxa::nlp::AudioAttr sized;
  sized.data_bytes = 16;
  vxa::nlp::AudioObj obj = vxa::nlp::AudioObjCreate(sized);
  ASSERT_NE(obj.data, nullptr);
  for (int i = 0; i < 16; ++i) {
    EXPECT_EQ(obj.data[i], 0);
  }
  vxa::nlp::AudioObjDestroy(obj);
  EXPECT_EQ(obj.data, nullptr);
  EXPECT_EQ(obj.attr.data_bytes, 16U);
  vxa::nlp::AudioObjDestroy(obj);
  EXPECT_EQ(obj.data, nullptr);
}

TEST(AudioObj, DumpWritesFloatsOrWords) {
  const std::string path = audio_test::ScratchDir() + "/dump.txt";
  vxa::nlp::AudioAttr f;
  f.data_type = 0;
  f.data_bytes = 12;
  vxa::nlp::AudioObj fo = vxa::nlp::AudioObjCreate(f);
  const float v[3] = {0.5F, -1.25F, 1e-9F};
  std::memcpy(fo.data, v, 12);
  vxa::nlp::DumpAudioObjData2File(fo, path);
  vxa::nlp::AudioObjDestroy(fo);
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_EQ(text.str(), "0.50000000\n-1.25000000\n0.00000000\n");

  vxa::nlp::AudioAttr s;
  s.data_type = 2;
  s.byte_unit = 2;
  s.data_bytes = 8;
  vxa::nlp::AudioObj so = vxa::nlp::AudioObjCreate(s);
  const int16_t w[4] = {1, 2, -1, -1};
  std::memcpy(so.data, w, 8);
  vxa::nlp::DumpAudioObjData2File(so, path);
  vxa::nlp::AudioObjDestroy(so);
  std::ifstream in2(path);
  std::stringstream text2;
  text2 << in2.rdbuf();
  EXPECT_EQ(text2.str(), std::to_string(1 + (2 << 16)) + "\n-1\n");
}
