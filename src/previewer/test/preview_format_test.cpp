/*
 * Checks the preview format code from the outside: the size and rate table, the lists that
 * UpdateFormatModel builds for each set of flags, the selection, the two proxy views and the
 * lookups by name. Each test builds its own PreviewFormat, so no state passes from one test to the
 * next. Rows are read back through the model roles by two small helpers, so the tests compare
 * lists of format names such as "1920x1080P30" in row order. The flags must be given in the order
 * of the UpdateFormatModel parameters, because they are plain bools that the compiler cannot tell
 * apart.
 */
#include <gtest/gtest.h>

#include <QSignalSpy>

#include "previewer/preview_format.h"

namespace {

using Rureva::PreviewFormat;
using Rureva::ViewData;

// Takes the base model type, so the same helper reads the source model and the proxy views. The
// names come out in row order, which lets a comparison check the order as well as the content.
QStringList Names(const QAbstractItemModel& m) {
  QStringList out;
  for (int r = 0; r < m.rowCount(); ++r) out << m.index(r, 0).data(PreviewFormat::FormatNameRole).toString();
  return out;
}

// Collects the names of the rows whose given role reads as true. It serves both marks: the
// selected size class (FormatSelectRole) and the chosen rate within each class (FrameSelectRole).
QStringList Marked(const PreviewFormat& m, int role) {
  QStringList out;
  for (int r = 0; r < m.rowCount(); ++r) {
    if (m.index(r, 0).data(role).toBool()) out << m.index(r, 0).data(PreviewFormat::FormatNameRole).toString();
  }
  return out;
}

// The cases cover a rate that is not in the table and sizes that have fewer rates. A measured 29
// counts as P30, 60 at 3840x2160 or 640x360 falls to P30, and 2560x1440 has no format at all.
TEST(FormatTable, TypesOfSizesAndRates) {
  struct Case {
    int w, h, rate;
    Rureva::FormatType type;
  } cases[] = {
      {1920, 1080, 29, Rureva::Format1920x1080P30}, {3840, 2160, 60, Rureva::Format3840x2160P30},
      {1280, 720, 50, Rureva::Format1280x720P50},   {1080, 1920, 24, Rureva::Format1080x1920P24},
      {640, 360, 60, Rureva::Format640x360P30},     {2560, 1440, 30, Rureva::FormatNone},
      {736, 1280, 25, Rureva::Format736x1280P25},
  };
  // The streamed text names the failing case, for example 1920x1080@29, since all cases share this
  // one line.
  for (const auto& c : cases) EXPECT_EQ(Rureva::FormatTypeOf(c.w, c.h, c.rate), c.type) << c.w << "x" << c.h << "@" << c.rate;
  EXPECT_EQ(Rureva::FormatTableEntry(Rureva::Format2176x3840P25).name, "2176x3840P25");
  EXPECT_FALSE(Rureva::FormatTableEntry(Rureva::Format2176x3840P25).is_landscape);
  EXPECT_TRUE(Rureva::FormatTableEntry(Rureva::Format736x1280P30).frame_select);
  // No row for FormatNone or past the last row: the default record.
  for (int type : {0, 35}) {
    // The values are cast from int on purpose: 0 and 35 lie outside the rows, and the lookup must
    // still return a usable record, with an empty name and 1920x1080 at 30.
    const Rureva::ViewData& none = Rureva::FormatTableEntry(static_cast<Rureva::FormatType>(type));
    EXPECT_TRUE(none.name.isEmpty()) << type;
    EXPECT_EQ(none.width, 1920) << type;
    EXPECT_EQ(none.height, 1080) << type;
    EXPECT_EQ(none.frame_rate, 30) << type;
  }
  EXPECT_EQ(Rureva::RecordContainers(), (QStringList{"mov", "mp4", "avi"}));
}

TEST(PreviewFormat, SmallestLaterGenerationList) {
  PreviewFormat m;
  // The spy is attached before the first update, so a signal sent during that update would be
  // counted.
  QSignalSpy ratio(&m, &PreviewFormat::showRatioChanged);
  m.UpdateFormatModel(false, false, false, false, false, false);
  EXPECT_EQ(Names(m), (QStringList{"3840x2160P25", "3840x2160P24", "1920x1080P30", "1920x1080P25", "1920x1080P24",
                                   "1280x720P30", "1280x720P25", "1280x720P24"}));
  EXPECT_EQ(m.lantCount(), 8);
  EXPECT_EQ(m.verticalCount(), 0);
  EXPECT_FALSE(m.showRatio());
  // The ratio flag is false before and after the update, so no change is announced.
  EXPECT_EQ(ratio.count(), 0);
}

TEST(PreviewFormat, ListsOfEachCameraGenerationAndMode) {
  // (is_veyra, vertical_mode, use_1080x1920, high_frame_rate, allow_4k_30fps,
  // low_resolution) and the rows in their order.
  const QStringList k4 = {"3840x2160P25", "3840x2160P24"};
  // The rates run from fast to slow because the expected rows do, and the comparison includes the
  // order.
  const QStringList all5 = {"60", "50", "30", "25", "24"};
  const QStringList low3 = {"30", "25", "24"};
  // Builds the names of one size in the order of the rates: at("1280x720", {"30", "25"}) gives
  // "1280x720P30", "1280x720P25".
  const auto at = [](const QString& size, const QStringList& rates) {
    QStringList out;
    for (const QString& r : rates) out << size + "P" + r;
    return out;
  };
  // In the two vertical first generation cases all five rates are expected although
  // high_frame_rate is false. The 2176x3840 rows are expected just in the later generation case,
  // and the 1080 wide flag replaces 1088x1920 with 1080x1920.
  const struct {
    const char* name;
    bool flags[6];
    QStringList rows;
  } cases[] = {
      {"first generation, landscape (fast rates and small sizes not asked)",
       {true, false, false, true, false, true},
       k4 + at("1920x1080", low3) + at("1280x720", low3)},
      {"first generation, vertical",
       {true, true, false, false, false, false},
       k4 + at("1920x1080", all5) + at("1280x720", all5) + at("1088x1920", all5) + at("736x1280", all5)},
      {"first generation, vertical, 1080 wide",
       {true, true, true, false, true, false},
       QStringList{"3840x2160P30"} + k4 + at("1920x1080", all5) + at("1280x720", all5) + at("1080x1920", all5) +
           at("736x1280", all5)},
      {"later generation, vertical, plain rates, 1080 wide",
       {false, true, true, false, false, false},
       k4 + at("1920x1080", low3) + at("1280x720", low3) + at("2176x3840", low3) + at("1080x1920", low3) +
           at("736x1280", low3)},
  };
  for (const auto& c : cases) {
    // Adds the case name to a failure below, because the compared lists do not show which flags
    // produced them.
    SCOPED_TRACE(c.name);
    PreviewFormat m;
    m.UpdateFormatModel(c.flags[0], c.flags[1], c.flags[2], c.flags[3], c.flags[4], c.flags[5]);
    EXPECT_EQ(Names(m), c.rows);
    // The ratio switch is expected to follow vertical_mode, which is the second flag.
    EXPECT_EQ(m.showRatio(), c.flags[1]);
  }
}

TEST(PreviewFormat, FullestListAndSelection) {
  PreviewFormat m;
  // The counts add up by size: landscape has 3 rows of 3840x2160, 5 of 1920x1080, 5 of 1280x720
  // and 3 of 640x360, which makes 16. Vertical has 3 of 2176x3840, 5 of 1088x1920 and 5 of
  // 736x1280, which makes 13, so 29 in all.
  m.UpdateFormatModel(false, true, false, true, true, true);
  EXPECT_EQ(m.rowCount(), 29);
  EXPECT_EQ(m.lantCount(), 16);
  EXPECT_EQ(m.verticalCount(), 13);
  EXPECT_TRUE(m.showRatio());

  // Selecting one name marks every rate of that size as the selected class, and also moves the
  // rate mark in the other classes. Classes without 60 take their nearest rate, which is 30 here.
  m.SetCurItem("1920x1080P60");
  EXPECT_EQ(Marked(m, PreviewFormat::FormatSelectRole),
            (QStringList{"1920x1080P60", "1920x1080P50", "1920x1080P30", "1920x1080P25", "1920x1080P24"}));
  QStringList frames = Marked(m, PreviewFormat::FrameSelectRole);
  // Both lists are sorted, so this check covers which rows are marked and leaves out their order.
  // There are seven names because the list holds seven sizes, with one marked rate each.
  std::sort(frames.begin(), frames.end());
  QStringList expected{"1920x1080P60", "3840x2160P30", "1280x720P60", "640x360P30", "2176x3840P30", "1088x1920P60",
                       "736x1280P60"};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(frames, expected);
  EXPECT_EQ(m.GetSelectShowName(), "1080p60");
  EXPECT_EQ(m.GetCurFrame(), "60");

  m.SetCurItem("2176x3840P25");
  EXPECT_EQ(Marked(m, PreviewFormat::FormatSelectRole), (QStringList{"2176x3840P30", "2176x3840P25", "2176x3840P24"}));
  m.SetCurItem("no-such");  // changes nothing
  EXPECT_EQ(m.GetCurFrame(), "25");
}

TEST(PreviewFormat, TheViewsSplitTheListByOrientationAndLabel) {
  PreviewFormat m;
  m.UpdateFormatModel(false, true, false, true, true, true);
  Rureva::LandscapeScreenProxyModel landscape;
  landscape.setSourceModel(&m);
  Rureva::VerticalScreenProxyModel vertical;
  vertical.setSourceModel(&m);
  const QStringList landscape_names = Names(landscape);
  const QStringList vertical_names = Names(vertical);
  ASSERT_EQ(landscape_names.size(), 16);
  ASSERT_EQ(vertical_names.size(), 13);
  EXPECT_EQ(landscape_names.front(), "3840x2160P30");
  EXPECT_EQ(landscape_names.back(), "640x360P24");
  EXPECT_EQ(vertical_names.front(), "2176x3840P30");
  EXPECT_EQ(vertical_names.back(), "736x1280P24");
  // IsVerticalRes is asked about each name a view shows, so the view filters and the lookup by
  // name are held to the same split for the standard formats.
  for (const QString& name : landscape_names) EXPECT_FALSE(m.IsVerticalRes(name)) << name.toStdString();
  for (const QString& name : vertical_names) EXPECT_TRUE(m.IsVerticalRes(name)) << name.toStdString();

  // A vertical 360p row and a 1088p row are in neither view; a square
  // format is not taller than wide.
  m.AddItem(PreviewFormat::CreatePreviewFormat(360, 640, 30));
  // The proxies are already attached when these rows are added, so they have to follow inserted
  // rows and not just the rows present at setSourceModel.
  m.AddItem(PreviewFormat::CreatePreviewFormat(1920, 1088, 30));
  m.AddItem(PreviewFormat::CreatePreviewFormat(1080, 1080, 30));
  EXPECT_EQ(Names(landscape), landscape_names);
  EXPECT_EQ(Names(vertical), vertical_names + QStringList{"1080x1080P30"});
  // The square row appears in the vertical view, yet IsVerticalRes answers false for it, so the
  // two cannot be swapped for each other.
  EXPECT_FALSE(m.IsVerticalRes("1080x1080P30"));
}

TEST(PreviewFormat, SelectedLabelAndRateWithAndWithoutASelection) {
  PreviewFormat m;
  // With no rows at all, the label and the rate fall back to 1080p at 30.
  EXPECT_EQ(m.GetSelectShowName(), "1080p30");
  EXPECT_EQ(m.GetCurFrame(), "30");
  // A filled list marks a rate in every class but selects no class yet.
  m.UpdateFormatModel(false, false, false, false, false, false);
  EXPECT_EQ(m.GetSelectShowName(), "1080p30");
  EXPECT_EQ(m.GetCurFrame(), "30");
  // The first row can be the selected one.
  m.SetCurItem("3840x2160P25");
  // The label and the rate are joined as they are: "4K" and "25" give "4K25", while "720p" and
  // "24" give "720p24".
  EXPECT_EQ(m.GetSelectShowName(), "4K25");
  EXPECT_EQ(m.GetCurFrame(), "25");
  m.SetCurItem("1280x720P24");
  EXPECT_EQ(m.GetSelectShowName(), "720p24");
  EXPECT_EQ(m.GetCurFrame(), "24");
}

TEST(PreviewFormat, NearestRateTieGoesToTheFirstName) {
  PreviewFormat m;
  m.AddItem(PreviewFormat::CreatePreviewFormat(1000, 500, 27));
  // The 30 row is added before the 24 row, so a choice by row order would give a different answer
  // from the choice by name that is expected here.
  m.AddItem(Rureva::FormatTableEntry(Rureva::Format1280x720P30));
  m.AddItem(Rureva::FormatTableEntry(Rureva::Format1280x720P24));
  m.SetCurItem("1000x500P27");
  // 24 and 30 are both 3 away: "1280x720P24" sorts first.
  EXPECT_TRUE(Marked(m, PreviewFormat::FrameSelectRole).contains("1280x720P24"));
  EXPECT_FALSE(Marked(m, PreviewFormat::FrameSelectRole).contains("1280x720P30"));
}

TEST(PreviewFormat, AddedFormatsAndLookups) {
  PreviewFormat m;
  // 3840x2176 is wider than tall, yet it is expected with is_landscape false and the label "4K",
  // so it counts as vertical and shows in the vertical view.
  const ViewData custom = PreviewFormat::CreatePreviewFormat(3840, 2176, 30);
  EXPECT_EQ(custom.name, "3840x2176P30");
  EXPECT_EQ(custom.show_name, "4K");
  EXPECT_FALSE(custom.is_landscape);
  EXPECT_EQ(PreviewFormat::CreatePreviewFormat(1920, 1088, 30).show_name, "1088p");
  m.AddItem(custom);
  EXPECT_EQ(m.verticalCount(), 1);
  Rureva::VerticalScreenProxyModel vertical;
  vertical.setSourceModel(&m);
  Rureva::LandscapeScreenProxyModel landscape;
  landscape.setSourceModel(&m);
  EXPECT_EQ(vertical.rowCount(), 1);
  EXPECT_EQ(landscape.rowCount(), 0);
  m.AddItem(PreviewFormat::CreatePreviewFormat(1920, 1088, 30));  // label 1088p: in neither view
  EXPECT_EQ(vertical.rowCount(), 1);
  EXPECT_EQ(landscape.rowCount(), 0);

  m.AddItem(custom);  // the same name again: a second row, same entries
  EXPECT_EQ(m.rowCount(), 3);
  EXPECT_EQ(m.verticalCount(), 2);
  // An unknown name gets a fixed answer from each lookup: vertical is true, 4K is false.
  EXPECT_TRUE(m.IsVerticalRes("absent"));
  EXPECT_FALSE(m.Is4k("absent"));
  EXPECT_TRUE(m.Is4k("3840x2176P30"));
  // The argument is a newly made record, so HasItem has to compare contents and not the identity
  // of the added object.
  EXPECT_TRUE(m.HasItem(PreviewFormat::CreatePreviewFormat(3840, 2176, 30)));

  // A name the model does not hold removes nothing, and the counts are
  // still announced.
  {
    // The spies are made after the rows were added, so they count just the signals of the one
    // DelItem call below.
    QSignalSpy lant(&m, &PreviewFormat::lantCountChanged);
    QSignalSpy vertical_count(&m, &PreviewFormat::verticalCountChanged);
    const QStringList before = Names(m);
    const int lant_before = m.lantCount(), vertical_before = m.verticalCount();
    m.DelItem("absent");
    EXPECT_EQ(Names(m), before);
    EXPECT_EQ(m.lantCount(), lant_before);
    EXPECT_EQ(m.verticalCount(), vertical_before);
    EXPECT_TRUE(m.HasItem(custom));
    EXPECT_EQ(lant.count(), 1);
    EXPECT_EQ(vertical_count.count(), 1);
  }

  m.DelItem("3840x2176P30");
  EXPECT_EQ(m.rowCount(), 2);
  EXPECT_EQ(m.verticalCount(), 1);
  // Only the first row of that name went: the other two stay in order.
  EXPECT_EQ(m.item(0)->data(PreviewFormat::FormatNameRole).toString(), "1920x1088P30");
  // This is the second copy of the duplicated name, which moved up from the third row to the
  // second.
  EXPECT_EQ(m.item(1)->data(PreviewFormat::FormatNameRole).toString(), "3840x2176P30");
}

TEST(PreviewFormat, AMadeFormatIsSelectedAndOnlyItsSizeMakesIt4K) {
  // A size outside the table still gets a full record. The label follows the shorter side, 1080,
  // as it does for 1920x1088 with "1088p".
  const ViewData made = PreviewFormat::CreatePreviewFormat(1080, 1440, 24);
  EXPECT_TRUE(made.format_select);
  EXPECT_TRUE(made.frame_select);
  EXPECT_FALSE(made.is_landscape);
  EXPECT_EQ(made.show_name, "1080p");
  EXPECT_EQ(made.name, "1080x1440P24");
  PreviewFormat m;
  // 3840x3840 is in the list to show that a square of that size counts as 4K too.
  for (const auto& [w, h] : {std::pair{3840, 2160}, {2176, 3840}, {1920, 1080}, {1080, 1920}, {3840, 3840}})
    m.AddItem(PreviewFormat::CreatePreviewFormat(w, h, 30));
  const struct {
    const char* name;
    bool is4k;
  } cases[] = {{"3840x2160P30", true}, {"2176x3840P30", true}, {"3840x3840P30", true},
               {"1920x1080P30", false}, {"1080x1920P30", false}, {"absent", false}};
  for (const auto& c : cases) EXPECT_EQ(m.Is4k(c.name), c.is4k) << c.name;
}

TEST(PreviewFormat, CurrentFormatNameByNameOrType) {
  PreviewFormat m;
  m.UpdateFormatModel(false, true, true, false, false, false);
  ViewData unnamed;
  // The name is emptied so that the lookup has to use the type argument. In the next call the name
  // is set and the type is FormatNone, so the name decides.
  unnamed.name.clear();
  EXPECT_EQ(m.GetCurrentFormatName(unnamed, Rureva::Format1080x1920P30), "1080x1920P30");
  EXPECT_EQ(m.GetCurrentFormatName(Rureva::FormatTableEntry(Rureva::Format1280x720P30), Rureva::FormatNone),
            "1280x720P30");
  // 640x360P30 is in the table but not in this model, because low_resolution was false, so the
  // answer is empty.
  EXPECT_EQ(m.GetCurrentFormatName(Rureva::FormatTableEntry(Rureva::Format640x360P30), Rureva::FormatNone), "");
  // Once the vertical rows are gone, the same type that was found above gives an empty name: the
  // answer depends on the rows now held.
  m.DeleteVerticalScreen(false);
  EXPECT_EQ(m.verticalCount(), 0);
  EXPECT_EQ(m.GetCurrentFormatName(unnamed, Rureva::Format1080x1920P30), "");
}

}  // namespace
