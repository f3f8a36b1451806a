#pragma once

#include <QtCore/QObject>
#include <QtCore/QString>
#include <QtCore/QVariantList>
#include <QtGui/QFont>

#include <vector>

namespace Rureva {

// Breaks the active script into display lines for a font and a width, and
// answers the player window: the text's height, the line at a vertical
// position, and the lines (with their emphasis) of the part in view.
// Positions are pixels from the top of the text. Main thread only.
class TeleprompterTextLayout : public QObject {
  Q_OBJECT
  Q_PROPERTY(double totalHeight READ totalHeight NOTIFY layoutChanged)
  Q_PROPERTY(double lineHeight READ lineHeight NOTIFY layoutChanged)
  Q_PROPERTY(int lineCount READ lineCount NOTIFY layoutChanged)
  Q_PROPERTY(QString styledText READ styledText NOTIFY styledTextChanged)

 public:
  struct LayoutLine {
    int start = 0;  // first UTF-16 code unit in the text
    int end = 0;    // one past the last, without the line break
    double y = 0;
    double height = 0;
  };

  static TeleprompterTextLayout* Singleton();

  explicit TeleprompterTextLayout(QObject* parent = nullptr);

  double totalHeight() const { return total_height_; }
  double lineHeight() const { return line_height_; }
  int lineCount() const { return line_count_; }
  QString styledText() const { return styled_text_; }
  const std::vector<LayoutLine>& lines() const { return lines_; }
  QFont font() const { return font_; }

  Q_INVOKABLE void setText(QString text);
  Q_INVOKABLE void setFont(QString family, int pixel_size);
  Q_INVOKABLE void setWidth(double width);
  Q_INVOKABLE QVariantList visibleLines(double content_y, double viewport_h, double guide_line_y,
                                        int buffer_lines) const;
  Q_INVOKABLE int lineIndexAtY(double y) const;
  Q_INVOKABLE void updateStyledText(double reading_line_y, QString base_color);

 signals:
  void layoutChanged();
  void styledTextChanged();

 private:
  void DoLayout();

  QString text_;
  QFont font_;
  double width_ = 300.0;
  std::vector<LayoutLine> lines_;
  double total_height_ = 0;
  double line_height_ = 0;
  int line_count_ = 0;
  QString styled_text_;
};

}  // namespace Rureva
