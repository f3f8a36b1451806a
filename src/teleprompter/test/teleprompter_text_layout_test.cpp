// The display lines against Qt's own document layout, the line at a
// position, the visible lines with their emphasis and the three colour
// bands of the styled text.
#include <gtest/gtest.h>

#include <QtGui/QAbstractTextDocumentLayout>
#include <QtGui/QFontDatabase>
#include <QtGui/QFontMetricsF>
#include <QtGui/QTextBlock>
#include <QtGui/QTextDocument>
#include <QtGui/QTextLayout>
#include <QtTest/QSignalSpy>

#include <vector>

#include "teleprompter/teleprompter_text_layout.h"
#include "teleprompter_test_env.h"

using Rureva::TeleprompterTextLayout;

namespace {

struct ReferenceLine {
  int start;
  int end;
  double y;
};

// The lines Qt's plain-text document makes of `text` at `width`: one block
// per paragraph, lines broken the same way (word boundaries, or anywhere in
// a word wider than the line).
std::vector<ReferenceLine> DocumentLines(const QString& text, const QFont& font, double width) {
  QTextDocument doc;
  doc.setDefaultFont(font);
  doc.setDocumentMargin(0);
  QTextOption option;
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  doc.setDefaultTextOption(option);
  doc.setPlainText(text);
  doc.setTextWidth(width);
  doc.documentLayout()->documentSize();  // lays the document out
  std::vector<ReferenceLine> out;
  for (QTextBlock block = doc.begin(); block.isValid(); block = block.next()) {
    QTextLayout* layout = block.layout();
    const double block_y = doc.documentLayout()->blockBoundingRect(block).top();
    for (int i = 0; i < layout->lineCount(); ++i) {
      const QTextLine line = layout->lineAt(i);
      out.push_back({block.position() + line.textStart(), block.position() + line.textStart() + line.textLength(),
                     block_y + line.y()});
    }
  }
  return out;
}

class TeleprompterLayoutTest : public ::testing::Test {
 protected:
  void SetUp() override {
    family_ = QFontDatabase::systemFont(QFontDatabase::GeneralFont).family();
    layout_.setFont(family_, 28);
  }
  QString family_;
  TeleprompterTextLayout layout_;
};

TEST_F(TeleprompterLayoutTest, LinesMatchQtsOwnDocumentLayout) {
  const QString long_word = QString(60, QLatin1Char('m'));
  const std::vector<QString> texts = {
      QString::fromUtf8("Welcome everyone to the quarterly review of our product line and its roadmap."),
      "Short\n\nAfter an empty line\n" + long_word + " tail",
      QString::fromUtf8("Mixed: Grüße aus Zürich — добро пожаловать — 欢迎大家来到今天的发布会我们将介绍新的产品 — "
                        "مرحبا بكم في العرض — 😀😀😀 end"),
      QString::fromUtf8("日本語の文章は単語の間に空白がないので行の途中で折り返されますが正しく配置されるべきです。"),
  };
  for (double width : {180.0, 420.0}) {
    for (const QString& text : texts) {
      layout_.setWidth(width);
      layout_.setText(text);
      const std::vector<ReferenceLine> ref = DocumentLines(text, layout_.font(), width);
      const auto& ours = layout_.lines();
      ASSERT_EQ(ours.size(), ref.size()) << text.toStdString() << " at " << width;
      // The first line sits at the top, as in Qt's own layout.
      EXPECT_NEAR(ours.front().y, ref.front().y, 1e-9) << text.toStdString();
      for (size_t i = 0; i < ref.size(); ++i) {
        EXPECT_EQ(ours[i].start, ref[i].start) << i << ": " << text.toStdString();
        EXPECT_EQ(ours[i].end, ref[i].end) << i << ": " << text.toStdString();
        EXPECT_NEAR(ours[i].y, ref[i].y, 1.0) << i << ": " << text.toStdString();
        // No line ends inside a surrogate pair.
        if (ours[i].end > 0 && ours[i].end < text.size()) {
          EXPECT_FALSE(text.at(ours[i].end).isLowSurrogate());
        }
      }
      EXPECT_EQ(layout_.lineCount(), int(ours.size()));
      EXPECT_NEAR(layout_.totalHeight(), ours.back().y + ours.back().height, 1e-9);
      EXPECT_NEAR(layout_.lineHeight(), layout_.totalHeight() / layout_.lineCount(), 1e-9);
    }
  }
  // The long word was broken inside itself to fit.
  layout_.setWidth(180);
  layout_.setText(long_word);
  EXPECT_GT(layout_.lineCount(), 1);
  const QFontMetricsF metrics(layout_.font());
  for (const auto& line : layout_.lines()) {
    EXPECT_LE(metrics.horizontalAdvance(long_word.mid(line.start, line.end - line.start)), 180.5);
  }
}

TEST_F(TeleprompterLayoutTest, BreaksEmptyLinesAndTheEnd) {
  const double h = QFontMetricsF(layout_.font()).height();
  layout_.setText("a\n\nb");
  ASSERT_EQ(layout_.lineCount(), 3);
  EXPECT_EQ(layout_.lines()[1].start, 2);
  EXPECT_EQ(layout_.lines()[1].end, 2);
  EXPECT_DOUBLE_EQ(layout_.lines()[1].height, h);
  EXPECT_EQ(layout_.lines()[2].start, 3);
  layout_.setText("a\r\nb\n");
  ASSERT_EQ(layout_.lineCount(), 3);
  EXPECT_EQ(layout_.lines()[0].end, 1);
  EXPECT_EQ(layout_.lines()[1].start, 3);
  EXPECT_EQ(layout_.lines()[2].start, 5);
  EXPECT_EQ(layout_.lines()[2].end, 5);
  // Each line follows the one before it without a gap.
  for (size_t i = 1; i < layout_.lines().size(); ++i) {
    EXPECT_DOUBLE_EQ(layout_.lines()[i].y, layout_.lines()[i - 1].y + layout_.lines()[i - 1].height);
  }
  QSignalSpy changed(&layout_, &TeleprompterTextLayout::layoutChanged);
  layout_.setWidth(300.4);
  EXPECT_EQ(changed.size(), 0);
  ASSERT_GT(layout_.totalHeight(), 0);
  layout_.setWidth(0);
  EXPECT_EQ(changed.size(), 1);
  EXPECT_EQ(layout_.lineCount(), 0);
  // Nothing laid out keeps no height of the text before.
  EXPECT_EQ(layout_.totalHeight(), 0);
  EXPECT_EQ(layout_.lineHeight(), 0);
  EXPECT_EQ(layout_.lineIndexAtY(10), -1);
  EXPECT_TRUE(layout_.visibleLines(0, 100, 0, 3).isEmpty());
}

TEST_F(TeleprompterLayoutTest, FindsTheLineAtAPositionAndEmphasisesTheReadingLine) {
  QString text;
  for (int i = 0; i < 40; ++i) text += "line " + QString::number(i) + "\n";
  text.chop(1);
  layout_.setWidth(400);
  layout_.setText(text);
  ASSERT_EQ(layout_.lineCount(), 40);
  const auto& lines = layout_.lines();
  EXPECT_EQ(layout_.lineIndexAtY(-20), 0);
  EXPECT_EQ(layout_.lineIndexAtY(layout_.totalHeight()), 39);
  EXPECT_EQ(layout_.lineIndexAtY(1e9), 39);
  EXPECT_EQ(layout_.lineIndexAtY(lines[17].y), 17);
  EXPECT_EQ(layout_.lineIndexAtY(lines[17].y + lines[17].height - 0.01), 17);

  // The view shows lines 10 to about 16; the reading line lies exactly on
  // line 12's top.
  const double h = layout_.lineHeight();
  const QVariantList shown = layout_.visibleLines(lines[10].y, 6 * h, lines[12].y, 3);
  ASSERT_FALSE(shown.isEmpty());
  // Three lines of buffer above the view (the line touching its edge may
  // or may not count, by a rounding of the average height).
  const int first = shown.first().toMap().value("text").toString().mid(5).toInt();
  EXPECT_GE(first, 6);
  EXPECT_LE(first, 7);
  for (const QVariant& v : shown) {
    const QVariantMap m = v.toMap();
    const int n = m.value("text").toString().mid(5).toInt();
    EXPECT_DOUBLE_EQ(m.value("y").toDouble(), lines[size_t(n)].y);
    const double expected = n < 12 ? 0.2 : n == 12 ? 1.0 : 0.5;
    EXPECT_DOUBLE_EQ(m.value("alpha").toDouble(), expected) << n;
  }
  const int last = shown.last().toMap().value("text").toString().mid(5).toInt();
  EXPECT_GE(last, 18);
  EXPECT_LE(last, 20);
}

TEST_F(TeleprompterLayoutTest, StyledTextHasReadCurrentAndUpcomingBands) {
  layout_.setWidth(400);
  layout_.setText("a<b\nc&d\ne>f");
  const auto& lines = layout_.lines();
  layout_.updateStyledText(lines[1].y + 1, "#ffffff");
  EXPECT_EQ(layout_.styledText(),
            "<font color='#999999'>a&lt;b</font><font color='#ffffff'><br>c&amp;d</font>"
            "<font color='#c0c0c0'><br>e&gt;f</font>");
  layout_.updateStyledText(-5, "#000000");
  EXPECT_EQ(layout_.styledText(),
            "<font color='#666666'></font><font color='#000000'>a&lt;b<br>c&amp;d<br>e&gt;f</font>"
            "<font color='#404040'></font>");
  QSignalSpy changed(&layout_, &TeleprompterTextLayout::styledTextChanged);
  layout_.updateStyledText(-5, "#000000");
  EXPECT_EQ(changed.size(), 0);
  layout_.setText(QString());
  layout_.updateStyledText(0, "#000000");
  EXPECT_TRUE(layout_.styledText().isEmpty());
  EXPECT_EQ(changed.size(), 1);
}

}  // namespace

namespace {

TEST_F(TeleprompterLayoutTest, AOneLineScriptIsShownAndAReadingLinePastTheEndReadsEverything) {
  layout_.setWidth(400);
  layout_.setText("only");
  ASSERT_EQ(layout_.lineCount(), 1);
  const QVariantList shown = layout_.visibleLines(0, layout_.lineHeight(), 0, 0);
  ASSERT_EQ(shown.size(), 1);
  EXPECT_EQ(shown.first().toMap().value("text").toString(), "only");

  // The script was longer before: nothing of its layout shows in the shorter one.
  layout_.setText("a\nb\nc\nd\ne");
  layout_.setText("a<b\nc&d\ne>f");
  ASSERT_EQ(layout_.lineCount(), 3);
  const double h = layout_.lineHeight();
  for (const double y : {layout_.totalHeight(), layout_.totalHeight() + 1.5 * h, layout_.totalHeight() + 10 * h}) {
    layout_.updateStyledText(y, "#ffffff");
    EXPECT_EQ(layout_.styledText(),
              "<font color='#999999'>a&lt;b<br>c&amp;d<br>e&gt;f</font><font color='#ffffff'></font>"
              "<font color='#c0c0c0'></font>")
        << y << " " << layout_.styledText().toStdString();
  }
}

}  // namespace
