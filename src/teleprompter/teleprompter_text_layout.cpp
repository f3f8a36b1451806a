/*
 * Breaks a text into wrapped lines with vertical positions and uses that table to tell which lines
 * are in view and how to colour the text around a reading position. A real change of text, font or
 * width runs DoLayout(), which rebuilds lines_ and the totals in one pass. The lines hold offsets
 * into text_, not copies, so both must always belong together. DoLayout() does not touch the
 * styled text; updateStyledText() has to be called again after a new layout.
 */
#include "teleprompter/teleprompter_text_layout.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QVariantMap>
#include <QtGui/QColor>
#include <QtGui/QFontMetricsF>
#include <QtGui/QTextLayout>
#include <QtGui/QTextOption>

#include <algorithm>
#include <cmath>

namespace Rureva {

namespace {

bool IsTeleprompterBreak(QChar c) {
  return c == QChar(0x000A) || c == QChar(0x2028) || c == QChar(0x2029) || c == QChar(0x000D);
}

QString TeleprompterHexColor(int r, int g, int b) {
  return QStringLiteral("#%1%2%3")
      .arg(r, 2, 16, QLatin1Char('0'))
      .arg(g, 2, 16, QLatin1Char('0'))
      .arg(b, 2, 16, QLatin1Char('0'));
}

QString EscapeTeleprompterBand(const QString& text) {
  QString out = text;
  // The ampersand goes first; done later, it would turn a fresh "&lt;" into "&amp;lt;".
  out.replace(QLatin1Char('&'), QStringLiteral("&amp;"));
  out.replace(QLatin1Char('<'), QStringLiteral("&lt;"));
  out.replace(QLatin1Char('>'), QStringLiteral("&gt;"));
  out.replace(QLatin1Char('\n'), QStringLiteral("<br>"));
  return out;
}

// Halves away from zero, as std::lround does.
int TeleprompterBlend(int channel, double share, double grey) {
  return static_cast<int>(std::lround(share * channel + grey));
}

}  // namespace

TeleprompterTextLayout* TeleprompterTextLayout::Singleton() {
  static TeleprompterTextLayout* instance = nullptr;
  if (instance == nullptr) {
    instance = new TeleprompterTextLayout();
    qAddPostRoutine([] {
      delete instance;
      instance = nullptr;
    });
  }
  return instance;
}

TeleprompterTextLayout::TeleprompterTextLayout(QObject* parent) : QObject(parent) {}

void TeleprompterTextLayout::setText(QString text) {
  if (text == text_) return;
  text_ = text;
  DoLayout();
}

void TeleprompterTextLayout::setFont(QString family, int pixel_size) {
  QFont font(family);
  // A size of 0 or less leaves the font at its default size.
  if (pixel_size > 0) font.setPixelSize(pixel_size);
  if (font == font_) return;
  font_ = font;
  DoLayout();
}

void TeleprompterTextLayout::setWidth(double width) {
  // Compared with the last width that was laid out, so small steps add up: from 400.0, 400.4 is
  // ignored but 400.6 lays out again.
  if (std::abs(width - width_) < 0.5) return;
  width_ = width;
  DoLayout();
}

void TeleprompterTextLayout::DoLayout() {
  lines_.clear();
  total_height_ = 0;
  line_height_ = 0;
  line_count_ = 0;
  if (text_.isEmpty() || width_ <= 0) {
    emit layoutChanged();
    return;
  }
  QTextOption option;
  option.setAlignment(Qt::AlignLeft);
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  const double empty_height = QFontMetricsF(font_).height();
  const int length = static_cast<int>(text_.size());
  double y = 0;
  int start = 0;
  while (true) {
    int end = start;
    while (end < length && !IsTeleprompterBreak(text_.at(end))) ++end;
    // An empty paragraph still takes one line of font height, so blank lines keep their space.
    if (end == start) {
      lines_.push_back({start, start, y, empty_height});
      y += empty_height;
    } else {
      QTextLayout layout(text_.mid(start, end - start), font_);
      layout.setTextOption(option);
      layout.beginLayout();
      while (true) {
        QTextLine line = layout.createLine();
        if (!line.isValid()) break;
        line.setLineWidth(width_);
        line.setPosition(QPointF(0, y));
        // Qt counts from the start of the paragraph; adding start makes the offsets count from the
        // start of the whole text.
        lines_.push_back({start + line.textStart(), start + line.textStart() + line.textLength(), y, line.height()});
        y += line.height();
      }
      layout.endLayout();
    }
    if (end >= length) break;
    int next = end + 1;
    // A "\r\n" pair is one break; without this step it would add an empty line.
    if (text_.at(end) == QChar(0x000D) && next < length && text_.at(next) == QChar(0x000A)) ++next;
    if (next >= length) {
      lines_.push_back({length, length, y, empty_height});
      y += empty_height;
      break;
    }
    start = next;
  }
  line_count_ = static_cast<int>(lines_.size());
  total_height_ = y;
  // An average, since lines with fallback fonts can differ in height.
  line_height_ = line_count_ > 0 ? y / line_count_ : 0;
  emit layoutChanged();
}

int TeleprompterTextLayout::lineIndexAtY(double y) const {
  if (lines_.empty()) return -1;
  const int last = static_cast<int>(lines_.size()) - 1;
  if (y <= 0) return 0;
  if (y >= total_height_) return last;
  int lo = 0;
  int hi = last;
  while (lo <= hi) {
    const int mid = lo + (hi - lo) / 2;
    const LayoutLine& line = lines_[static_cast<size_t>(mid)];
    if (y < line.y) {
      hi = mid - 1;
    } else if (y >= line.y + line.height) {
      lo = mid + 1;
    } else {
      return mid;
    }
  }
  return std::clamp(lo, 0, last);
}

QVariantList TeleprompterTextLayout::visibleLines(double content_y, double viewport_h, double guide_line_y,
                                                  int buffer_lines) const {
  QVariantList out;
  if (lines_.empty()) return out;
  const double buffer = buffer_lines * (line_height_ > 0 ? line_height_ : 1.0);
  const double top = content_y - buffer;
  const double bottom = content_y + viewport_h + buffer;
  const int first = lineIndexAtY(top);
  const int last = lineIndexAtY(bottom);
  if (first < 0 || last < 0 || last < first) return out;
  for (int i = first; i <= last; ++i) {
    const LayoutLine& line = lines_[static_cast<size_t>(i)];
    const double line_bottom = line.y + line.height;
    if (top > line_bottom) continue;
    if (line.y > bottom) break;
    double alpha = 0.5;
    if (guide_line_y >= line_bottom) {
      alpha = 0.2;
    } else if (line.y <= guide_line_y) {
      alpha = 1.0;
    }
    QVariantMap entry;
    entry.insert(QStringLiteral("text"), text_.mid(line.start, line.end - line.start));
    entry.insert(QStringLiteral("y"), line.y);
    entry.insert(QStringLiteral("alpha"), alpha);
    out.append(entry);
  }
  return out;
}

void TeleprompterTextLayout::updateStyledText(double reading_line_y, QString base_color) {
  if (lines_.empty()) {
    if (!styled_text_.isEmpty()) {
      styled_text_.clear();
      emit styledTextChanged();
    }
    return;
  }
  const int length = static_cast<int>(text_.size());
  // If the reading position is above the first line, these values stand and the whole text gets
  // the current colour.
  int read_end = 0;
  int current_end = length;
  const LayoutLine& first = lines_.front();
  if (reading_line_y >= first.y + first.height) {
    size_t i = 0;
    while (i < lines_.size() && lines_[i].y + lines_[i].height <= reading_line_y) ++i;
    read_end = lines_[i - 1].end;
    if (i < lines_.size() && lines_[i].y <= reading_line_y) current_end = lines_[i].end;
  } else if (first.y <= reading_line_y) {
    current_end = first.end;
  }
  // A name QColor does not know gives an invalid colour whose parts are 0, so it is handled as
  // black.
  const QColor base(base_color);
  const int r = base.red();
  const int g = base.green();
  const int b = base.blue();
  // Passed text keeps a fifth of the colour and upcoming text half, the rest being grey: 255
  // becomes 153.4, so 153, and 191.5, so 192.
  const QString read_color =
      TeleprompterHexColor(TeleprompterBlend(r, 0.2, 102.4), TeleprompterBlend(g, 0.2, 102.4), TeleprompterBlend(b, 0.2, 102.4));
  const QString upcoming_color =
      TeleprompterHexColor(TeleprompterBlend(r, 0.5, 64), TeleprompterBlend(g, 0.5, 64), TeleprompterBlend(b, 0.5, 64));
  const QString current_color = TeleprompterHexColor(r, g, b);
  auto band = [](const QString& color, const QString& text) {
    return QStringLiteral("<font color='") + color + QStringLiteral("'>") + EscapeTeleprompterBand(text) +
           QStringLiteral("</font>");
  };
  const QString styled = band(read_color, text_.left(read_end)) +
                         band(current_color, text_.mid(read_end, current_end - read_end)) +
                         band(upcoming_color, text_.mid(current_end));
  if (styled == styled_text_) return;
  styled_text_ = styled;
  emit styledTextChanged();
}

}  // namespace Rureva
