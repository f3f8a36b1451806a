// LightTrack settings: the tensor descriptions and normalisation of the two
// model families, and what an unknown family name leaves alone.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lighttrack/light_tracker_config.h"
#include "llog/log_capture.h"

namespace {

using Shapes = std::vector<std::vector<int32_t>>;
using Names = std::vector<std::string>;

// Pins the defaults that SetModelInfo does not write, and shows that the tensor lists and the
// normalisation start empty until a family is applied.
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

// Samples fields from all three models, with the expected values written out by hand rather than
// taken from the code under test.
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
  // ASSERT rather than EXPECT: the indexing below would read past the end of a shorter list.
  ASSERT_EQ(c.norm.size(), 3u);
  // 0.485 x 255 = 123.675, the literal in the settings; likewise 0.406 x 255 = 103.53.
  EXPECT_FLOAT_EQ(c.mean[0], 0.485f * 255.0f);
  EXPECT_FLOAT_EQ(c.mean[2], 0.406f * 255.0f);
  // 1 / (0.229 x 255) = 1 / 58.395. The float comparison allows a few units in the last place,
  // which absorbs the rounding of the division.
  EXPECT_FLOAT_EQ(c.norm[0], 0.017124753f);
  EXPECT_FLOAT_EQ(c.norm[1], 0.017507004f);
  EXPECT_FLOAT_EQ(c.norm[2], 0.017429194f);
  EXPECT_EQ(c.grid_offset, 0.0f);
}

// Goes from one family to the other and back on a single record. Comparing whole lists rather than
// single elements makes an entry appended to the old ones fail the test.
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
  // SetModelInfo does not write model_name, so the default remains even while the record holds the
  // other family's tensors.
  EXPECT_EQ(c.model_name, "official");
  // The way back matters too: grid_offset has to be written as 0 explicitly, or the 0.5 of the
  // other family would remain.
  c.SetModelInfo("official");
  EXPECT_EQ(c.grid_offset, 0.0f);
  EXPECT_EQ(c.head_info.input_names, Names({"input1", "input2"}));
}

// Every description of both families, field by field, as the families
// define them; applied on a record that holds the other family first, so a
// list left over or appended to shows.
TEST(LightTrackerConfig, EachFamilyDescribesEveryTensorOfItsThreeModels) {
  // The fields are filled by position, in the argument order of the SetInfo helper. Input and
  // output shapes have the same type, so swapping them in a row would still compile.
  struct Model {
    const char* name;
    Names inputs;
    Shapes input_shapes;
    Shapes output_shapes;
    Names outputs;
  };
  struct Family {
    const char* name;
    // The family applied first, so that each list already has contents to be replaced.
    const char* other;
    Model templ, search, head;
    std::vector<float> mean, norm;
    float grid_offset;
  } families[] = {
      {"official",
       "mmtracking",
       {"template", {"input"}, {{1, 3, 127, 127}}, {{1, 96, 8, 8}}, {"output"}},
       {"search", {"input"}, {{1, 3, 255, 255}}, {{1, 96, 16, 16}}, {"output"}},
       {"head", {"input1", "input2"}, {{1, 96, 8, 8}, {1, 96, 16, 16}}, {{1, 1, 16, 16}, {1, 4, 16, 16}},
        {"cls", "reg"}},
       {123.675f, 116.28f, 103.53f},
       {0.017124753f, 0.017507004f, 0.017429194f},
       0.0f},
      {"mmtracking",
       "official",
       {"template", {"template"}, {{1, 3, 127, 127}}, {{1, 96, 8, 8}}, {"kernel"}},
       {"search", {"search"}, {{1, 3, 255, 255}}, {{1, 96, 16, 16}}, {"feat"}},
       {"head", {"kernel", "feat"}, {{1, 256, 8, 8}, {1, 256, 16, 16}}, {{1, 1, 16, 16}, {1, 4, 16, 16}},
        {"cls", "bbox"}},
       {0.0f, 0.0f, 0.0f},
       {1.0f, 1.0f, 1.0f},
       0.5f},
  };
  // A fresh record for each family keeps the two rounds independent; the trace adds the family's
  // name to a failure message.
  for (const Family& f : families) {
    SCOPED_TRACE(f.name);
    vxt::LightTrackerConfig c;
    c.SetModelInfo(f.other);
    c.SetModelInfo(f.name);
    // Pairs each description in the record with its expected row, so that one loop checks all
    // three models. The pointers refer to c and f, which both outlive the loop.
    const std::pair<const vxa::util::ModelInfo*, const Model*> models[] = {
        {&c.template_info, &f.templ}, {&c.search_info, &f.search}, {&c.head_info, &f.head}};
    for (const auto& [info, want] : models) {
      SCOPED_TRACE(want->name);
      EXPECT_EQ(info->description, want->name);
      // SetInfo does not assign this flag, so the check covers the value a new ModelInfo starts
      // with.
      EXPECT_FALSE(info->is_image_input);
      EXPECT_EQ(info->input_names, want->inputs);
      EXPECT_EQ(info->input_shapes, want->input_shapes);
      EXPECT_EQ(info->output_shapes, want->output_shapes);
      EXPECT_EQ(info->output_names, want->outputs);
    }
    // A wrong length ends the whole test here, before the loop below indexes three elements.
    ASSERT_EQ(c.mean.size(), 3u);
    ASSERT_EQ(c.norm.size(), 3u);
    for (int k = 0; k < 3; ++k) {
      // The index is streamed so that a failure tells which channel differs.
      EXPECT_FLOAT_EQ(c.mean[k], f.mean[k]) << k;
      EXPECT_FLOAT_EQ(c.norm[k], f.norm[k]) << k;
    }
    EXPECT_EQ(c.grid_offset, f.grid_offset);
    // The family does not touch the sizes, factors or the carried name.
    EXPECT_EQ(c.model_name, "official");
    // Sizes and stride are the same for both families, so a family that began to set its own would
    // show up here.
    EXPECT_EQ(c.template_size, 127);
    EXPECT_EQ(c.search_size, 255);
    EXPECT_EQ(c.stride, 16);
    EXPECT_FLOAT_EQ(c.lr, 0.5f);
  }
}

// Tries each bad name on an empty record and on a filled one, since a partial write could go
// unnoticed on either alone.
TEST(LightTrackerConfig, UnknownNamesChangeNothing) {
  // Near misses: a different case, a trailing space, no text at all and a mere prefix of a valid
  // name. Trimming, case folding or prefix matching in SetModelInfo would break this test.
  for (const char* name : {"Official", "official ", "", "mmtrack"}) {
    SCOPED_TRACE(name);
    vxt::LightTrackerConfig fresh;
    // Has to exist before the call whose error line it is to catch.
    crv::testing::LogCapture log;
    fresh.SetModelInfo(name);
    EXPECT_TRUE(log.ContainsError(std::string("invalid model name: ") + name)) << log.Text();
    EXPECT_TRUE(fresh.template_info.input_names.empty());
    EXPECT_TRUE(fresh.mean.empty());
    EXPECT_TRUE(fresh.norm.empty());

    // The second record already holds a family; a bad name must not clear it or fall back to the
    // other one.
    vxt::LightTrackerConfig set;
    set.SetModelInfo("mmtracking");
    set.SetModelInfo(name);
    // "bbox" and 0.5 occur only in "mmtracking", so these two values show that the earlier family
    // is still in place.
    EXPECT_EQ(set.head_info.output_names, Names({"cls", "bbox"}));
    EXPECT_EQ(set.grid_offset, 0.5f);
  }
}

}  // namespace
