// LightTrack settings: the tensor descriptions and normalisation of the two
// model families, and what an unknown family name leaves alone.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lighttrack/light_tracker_config.h"

namespace {

using Shapes = std::vector<std::vector<int32_t>>;
using Names = std::vector<std::string>;

TEST(LightTrackerConfig, FreshRecordHasTheDefaultSettingsAndNoTensors) {
  vxt::LightTrackerConfig c;
  EXPECT_EQ(c.engine_type, vxa::kAIEngineMNN);
  EXPECT_EQ(c.model_name, "official");
  EXPECT_EQ(c.tracker_name, "light");
  EXPECT_EQ(c.template_size, 127);
  EXPECT_EQ(c.search_size, 255);
  EXPECT_EQ(c.stride, 16);
  EXPECT_FLOAT_EQ(c.penalty_k, 0.007f);
  EXPECT_FLOAT_EQ(c.window_influence, 0.225f);
  EXPECT_FLOAT_EQ(c.context_amount, 0.465f);
  EXPECT_TRUE(c.planar_input);
  EXPECT_TRUE(c.swap_rb);
  EXPECT_TRUE(c.mean.empty());
  EXPECT_TRUE(c.head_info.input_names.empty());
}

TEST(LightTrackerConfig, OfficialFamily) {
  vxt::LightTrackerConfig c;
  c.SetModelInfo("official");
  EXPECT_EQ(c.template_info.input_names, Names({"input"}));
  EXPECT_EQ(c.template_info.output_names, Names({"output"}));
  EXPECT_EQ(c.template_info.input_shapes, Shapes({{1, 3, 127, 127}}));
  EXPECT_EQ(c.search_info.output_shapes, Shapes({{1, 96, 16, 16}}));
  EXPECT_EQ(c.head_info.input_names, Names({"input1", "input2"}));
  EXPECT_EQ(c.head_info.input_shapes, Shapes({{1, 96, 8, 8}, {1, 96, 16, 16}}));
  EXPECT_EQ(c.head_info.output_names, Names({"cls", "reg"}));
  EXPECT_EQ(c.head_info.output_shapes, Shapes({{1, 1, 16, 16}, {1, 4, 16, 16}}));
  // The ImageNet statistics on the 0..255 scale, one over the deviation.
  ASSERT_EQ(c.mean.size(), 3u);
  ASSERT_EQ(c.norm.size(), 3u);
  EXPECT_FLOAT_EQ(c.mean[0], 0.485f * 255.0f);
  EXPECT_FLOAT_EQ(c.mean[2], 0.406f * 255.0f);
  EXPECT_FLOAT_EQ(c.norm[0], 0.017124753f);
  EXPECT_FLOAT_EQ(c.norm[1], 0.017507004f);
  EXPECT_FLOAT_EQ(c.norm[2], 0.017429194f);
  EXPECT_EQ(c.grid_offset, 0.0f);
}

TEST(LightTrackerConfig, SwitchingFamiliesReplacesEveryListWhole) {
  vxt::LightTrackerConfig c;
  c.SetModelInfo("official");
  c.SetModelInfo("mmtracking");
  EXPECT_EQ(c.template_info.input_names, Names({"template"}));
  EXPECT_EQ(c.template_info.output_names, Names({"kernel"}));
  EXPECT_EQ(c.search_info.input_names, Names({"search"}));
  EXPECT_EQ(c.search_info.output_names, Names({"feat"}));
  EXPECT_EQ(c.head_info.input_names, Names({"kernel", "feat"}));
  EXPECT_EQ(c.head_info.output_names, Names({"cls", "bbox"}));
  // The family's declared head inputs disagree with its feature outputs (96).
  EXPECT_EQ(c.head_info.input_shapes, Shapes({{1, 256, 8, 8}, {1, 256, 16, 16}}));
  EXPECT_EQ(c.template_info.output_shapes, Shapes({{1, 96, 8, 8}}));
  EXPECT_EQ(c.mean, std::vector<float>({0, 0, 0}));
  EXPECT_EQ(c.norm, std::vector<float>({1, 1, 1}));
  EXPECT_EQ(c.grid_offset, 0.5f);
  EXPECT_EQ(c.model_name, "official");
  c.SetModelInfo("official");
  EXPECT_EQ(c.grid_offset, 0.0f);
  EXPECT_EQ(c.head_info.input_names, Names({"input1", "input2"}));
}

TEST(LightTrackerConfig, UnknownNamesChangeNothing) {
  for (const char* name : {"Official", "official ", "", "mmtrack"}) {
    SCOPED_TRACE(name);
    vxt::LightTrackerConfig fresh;
    fresh.SetModelInfo(name);
    EXPECT_TRUE(fresh.template_info.input_names.empty());
    EXPECT_TRUE(fresh.mean.empty());
    EXPECT_TRUE(fresh.norm.empty());

    vxt::LightTrackerConfig set;
    set.SetModelInfo("mmtracking");
    set.SetModelInfo(name);
    EXPECT_EQ(set.head_info.output_names, Names({"cls", "bbox"}));
    EXPECT_EQ(set.grid_offset, 0.5f);
  }
}

}  // namespace
