// FEAR settings: defaults and the tensors of its two networks, shared
// between copies of the configuration.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "trackerv2/fear_tracker_config.h"

namespace {

using Shapes = std::vector<std::vector<int32_t>>;
using Names = std::vector<std::string>;

TEST(FearTrackerConfig, DefaultsLeaveTheModelsUnnamed) {
  vxt::FearTrackerConfig c;
  EXPECT_TRUE(c.template_model.empty());
  EXPECT_TRUE(c.track_model.empty());
  EXPECT_EQ(c.template_model_id, 0);
  EXPECT_EQ(c.engine_type, 1);
  EXPECT_EQ(c.stride, 16);
  EXPECT_EQ(c.template_size, 128);
  EXPECT_EQ(c.search_size, 256);
  // 256 / 16 gives 16 cells a side, the grid that the search network's outputs are declared with
  // below; changing the stride or the search size alone would leave the two out of step.
  EXPECT_EQ(c.search_size / c.stride, 16);
  EXPECT_FLOAT_EQ(c.penalty_k, 0.062f);
  EXPECT_FLOAT_EQ(c.window_influence, 0.38f);
  EXPECT_FLOAT_EQ(c.lr, 0.5f);
}

TEST(FearTrackerConfig, DescriptionsListTheTensorsInFeedingOrder) {
  vxt::FearTrackerConfig c;
  // Fatal, because both pointers are dereferenced in the lines that follow.
  ASSERT_TRUE(c.template_description && c.search_description);
  const auto& t = c.template_description->GetModelInfo();
  EXPECT_EQ(t.description, "template");
  EXPECT_FALSE(t.is_image_input);
  EXPECT_EQ(t.input_names, Names({"template"}));
  EXPECT_EQ(t.input_shapes, Shapes({{1, 3, 128, 128}}));
  EXPECT_EQ(t.output_names, Names({"kernel"}));
  // The kernel's shape has to equal the first input shape of the search network, which takes this
  // tensor as its input.
  EXPECT_EQ(t.output_shapes, Shapes({{1, 256, 8, 8}}));
  const auto& s = c.search_description->GetModelInfo();
  EXPECT_EQ(s.description, "search");
  // Names and shapes are paired by index, so swapping the names without the shapes would describe
  // the wrong tensors.
  EXPECT_EQ(s.input_names, Names({"kernel", "search"}));
  EXPECT_EQ(s.input_shapes, Shapes({{1, 256, 8, 8}, {1, 3, 256, 256}}));
  EXPECT_EQ(s.output_names, Names({"bbox_pred", "cls_score"}));
  EXPECT_EQ(s.output_shapes, Shapes({{1, 4, 16, 16}, {1, 1, 16, 16}}));
  EXPECT_TRUE(s.input_element_sizes.empty());
}

TEST(FearTrackerConfig, CopiesShareTheDescriptionsAndOwnTheSettings) {
  vxt::FearTrackerConfig a;
  vxt::FearTrackerConfig b = a;
  b.track_model = "search.model";
  // Addresses are compared, since equal contents would not show that the copy shares the object.
  EXPECT_EQ(a.search_description.get(), b.search_description.get());
  EXPECT_TRUE(a.track_model.empty());
  // Two fresh configurations have descriptions of their own.
  vxt::FearTrackerConfig c;
  EXPECT_NE(a.template_description.get(), c.template_description.get());
}

}  // namespace
