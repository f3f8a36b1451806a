/*
 * Checks how DetResult turns its weight items into one weight and how it renders class names and
 * scores as text. One test goes through completed(), which scales the items before summing them,
 * and through CalWeight() on its own, which adds to the weight already there. The other covers the
 * text form and the name lookup.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "application/pano_ae/observer/controller/decider/modules/det_result.h"

namespace {

using vxa::pano_ae::WeightKey;
using vxa::pano_ae::observer::DetResult;

TEST(ObserverDetResult, WeightsAndSummary) {
  DetResult empty(cv::Rect2d(0, 0, 10, 10), {"Person"}, {0.5f}, {}, 1.0f);
  EXPECT_EQ(empty.GetAllWeightItem().size(), 6u);
  for (int k = 0; k < 6; ++k) EXPECT_EQ(empty.GetWeightItem(static_cast<WeightKey>(k)), 0.0f);
  empty.completed();
  EXPECT_EQ(empty.GetWeight(), 0.0f);

  // Keys 2 and 3 count for person-like objects only; positive items are
  // scaled by 2 on each completion.
  const struct {
    const char* name;
    int completions;
    float item1, item2, weight;
  } cases[] = {
      {"Kids", 1, 2.0f, 2.0f, 3.0f},
      {"Car", 1, 2.0f, 0.0f, 2.0f},
      {"Kids", 2, 4.0f, 4.0f, 6.0f},
  };
  for (const auto& c : cases) {
    // For "Kids" the items become 2 and 2 and the weight 3, so key 1 counts in full and key 2 by
    // half. After two completions it is 6 and not 3 + 6, so completed() starts its sum afresh.
    DetResult r(cv::Rect2d(0, 0, 10, 10), {c.name}, {0.9f}, {{WeightKey(2), 1.0f}, {WeightKey(1), 1.0f}}, 2.0f);
    for (int i = 0; i < c.completions; ++i) r.completed();
    EXPECT_EQ(r.GetWeightItem(WeightKey(1)), c.item1) << c.name;
    EXPECT_EQ(r.GetWeightItem(WeightKey(2)), c.item2) << c.name;
    EXPECT_EQ(r.GetWeight(), c.weight) << c.name << " x" << c.completions;
    EXPECT_EQ(r.GetWeightItem(WeightKey(4)), 0.0f) << "absent key";
  }

  // CalWeight adds on top of what the weight holds.
  DetResult w(cv::Rect2d(), {"Car"}, {0.9f}, {{WeightKey(1), 1.0f}, {WeightKey(3), 2.0f}}, 1.0f);
  w.CalWeight();
  EXPECT_EQ(w.GetWeight(), 2.0f);
  w.CalWeight();
  EXPECT_EQ(w.GetWeight(), 4.0f);

  DetResult bad(cv::Rect2d(), {"Car"}, {0.9f}, {{WeightKey(1), 1.0f}, {WeightKey(7), 1.0f}}, 1.0f);
  try {
    bad.CalWeight();
    ADD_FAILURE() << "a key without a coefficient must throw";
  } catch (const std::out_of_range& e) {
    // The wording, with its two spaces, is that of libc++; libstdc++ words the same exception
    // differently.
    EXPECT_STREQ(e.what(), "map::at:  key not found");
    EXPECT_EQ(bad.GetWeight(), 1.0f) << "the items before it are added";
  }
}

TEST(ObserverDetResult, NamesAndShuttleText) {
  DetResult r(cv::Rect2d(1, 2, 3, 4), {"Person"}, {0.876f}, {}, 1.0f);
  r.AddClsNameAndScore("Rider", 0.456f);
  r.completed();
  EXPECT_EQ(r.GetClsNameShuttle(), "Person(87),Rider(45)");
  ASSERT_EQ(r.GetScore().size(), 2u);
  EXPECT_TRUE(r.FindClsName({"Car", "Rider"}));
  EXPECT_FALSE(r.FindClsName({"rider"}));
  EXPECT_FALSE(r.FindClsName({}));

  // Percentages are cut toward zero: 0.876 gives 87 above, and -0.333 gives -33 where rounding
  // down would give -34.
  DetResult full(cv::Rect2d(), {"Car", "Boat"}, {1.0f, -0.333f}, {}, 1.0f);
  full.completed();
  EXPECT_EQ(full.GetClsNameShuttle(), "Car(100),Boat(-33)");
  DetResult none(cv::Rect2d(), {}, {}, {}, 1.0f);
  none.completed();
  EXPECT_EQ(none.GetClsNameShuttle(), "");
  EXPECT_FALSE(none.FindClsName({"Car"}));
}

}  // namespace
