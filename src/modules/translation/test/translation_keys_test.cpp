// Every text key the interface can show must have an English text in the
// built-in table: a key without one is shown to the user as the raw key.
// The keys are collected from the source tree as the application uses them:
// literal keys at the translation call sites of QML and C++, and the key
// tables the view models and services hand to the interface.

#include <gtest/gtest.h>

#include <QtCore/QDir>
#include <QtCore/QDirIterator>
#include <QtCore/QFile>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QMap>
#include <QtCore/QRegularExpression>
#include <QtCore/QSet>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <vector>

#include "modules/translation/crv_translator.h"

namespace {

const QString kKeyScanRoot = QStringLiteral(VEYRA_SOURCE_DIR);
const QString kKeyScanEnglishTable = kKeyScanRoot + "/src/modules/translation/translations/en-US.json";

// How far a key site reaches from its anchor.
enum class KeyScanExtent {
  kCall,       // the parenthesised arguments that follow the anchor
  kBlock,      // the braced block that follows the anchor
  kStatement,  // up to the end of the statement (C++) or expression (QML)
};

struct KeyScanSite {
  QString file;  // empty: every source file of the language
  QString anchor;
  KeyScanExtent extent;
  bool key_like_only;     // false: every literal of the site is a key
  int literal_index;      // -1: every literal, else only the n-th one
};

struct KeyScanUse {
  QString key;
  QString where;
  QSet<int> filled;  // placeholders the call site fills in after the call
};

QString KeyScanReadFile(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return QString();
  return QString::fromUtf8(f.readAll());
}

// Blanks out comment lines so that keys quoted in comments do not count.
QString KeyScanStripLineComments(const QString& text) {
  static const QRegularExpression comment(QStringLiteral("^[ \\t]*//[^\\n]*"),
                                          QRegularExpression::MultilineOption);
  QString out = text;
  auto it = comment.globalMatch(text);
  while (it.hasNext()) {
    const auto m = it.next();
    out.replace(m.capturedStart(), m.capturedLength(), QString(m.capturedLength(), QLatin1Char(' ')));
  }
  return out;
}

// The offset past a string literal opened at `pos`.
int KeyScanSkipLiteral(const QString& text, int pos) {
  const QChar quote = text[pos];
  int i = pos + 1;
  // A quote left open (an apostrophe in a trailing comment) ends at the line.
  while (i < text.size() && text[i] != quote && text[i] != QLatin1Char('\n')) {
    if (text[i] == QLatin1Char('\\')) ++i;
    ++i;
  }
  return i + 1;
}

// The text between the bracket `open` at or after `pos` and its match.
QString KeyScanBalanced(const QString& text, int pos, QChar open, QChar close, int* end = nullptr) {
  int start = text.indexOf(open, pos);
  if (start < 0) return QString();
  int depth = 0;
  for (int i = start; i < text.size();) {
    const QChar c = text[i];
    if (c == QLatin1Char('"') || c == QLatin1Char('\'')) {
      i = KeyScanSkipLiteral(text, i);
      continue;
    }
    if (c == open) ++depth;
    if (c == close && --depth == 0) {
      if (end) *end = i + 1;
      return text.mid(start + 1, i - start - 1);
    }
    ++i;
  }
  return QString();
}

QString KeyScanStatement(const QString& text, int pos, bool qml) {
  if (!qml) {
    int i = pos;
    while (i < text.size() && text[i] != QLatin1Char(';')) {
      if (text[i] == QLatin1Char('"')) {
        i = KeyScanSkipLiteral(text, i);
        continue;
      }
      ++i;
    }
    return text.mid(pos, i - pos);
  }
  // A QML binding goes on over lines that continue its expression.
  static const QRegularExpression continuation(QStringLiteral("^\\s*(\\?|:|\\+|&&|\\|\\||\")"));
  int line_end = text.indexOf(QLatin1Char('\n'), pos);
  if (line_end < 0) line_end = text.size();
  while (line_end < text.size()) {
    int next_end = text.indexOf(QLatin1Char('\n'), line_end + 1);
    if (next_end < 0) next_end = text.size();
    if (!continuation.match(text.mid(line_end + 1, next_end - line_end - 1)).hasMatch()) break;
    line_end = next_end;
  }
  return text.mid(pos, line_end - pos);
}

// The double- and single-quoted literals of a piece of code.
QStringList KeyScanLiterals(const QString& code) {
  static const QRegularExpression literal(QStringLiteral(R"re("((?:[^"\\\n]|\\.)*)"|'((?:[^'\\\n]|\\.)*)')re"));
  QStringList out;
  int previous_end = -1;
  auto it = literal.globalMatch(code);
  while (it.hasNext()) {
    const auto m = it.next();
    QString value = m.captured(1).isNull() ? m.captured(2) : m.captured(1);
    value.replace(QStringLiteral("\\\""), QStringLiteral("\""));
    // Literals with only blanks between them are one string in C++.
    const bool joined =
        previous_end >= 0 && code.mid(previous_end, m.capturedStart() - previous_end).trimmed().isEmpty();
    if (joined) {
      out.last() += value;
    } else {
      out << value;
    }
    previous_end = m.capturedEnd();
  }
  return out;
}

// Call sites may pass English text itself ("General", "Got it"); a key is
// an identifier-like name ("set_function", "screen_capture.title",
// "%1words", "teleprompter").
bool KeyScanLooksLikeKey(const QString& s) {
  static const QRegularExpression allowed(QStringLiteral("^[A-Za-z0-9_.% ]+$"));
  static const QRegularExpression lower_word(QStringLiteral("^[a-z][a-z0-9]*$"));
  if (!allowed.match(s).hasMatch()) return false;
  if (s.contains(QLatin1Char(' '))) return s.contains(QLatin1Char('_'));
  return s.contains(QLatin1Char('_')) || s.contains(QLatin1Char('.')) || s.contains(QLatin1Char('%')) ||
         lower_word.match(s).hasMatch();
}

int KeyScanLineOf(const QString& text, int pos) { return text.left(pos).count(QLatin1Char('\n')) + 1; }

// The placeholders a call that ends at `end` has filled in after it: by
// chained .arg() calls (one number per argument, in order) or by chained
// .replace("%N", ...) calls.
QSet<int> KeyScanFilledPlaceholders(const QString& text, int end) {
  static const QRegularExpression chained(QStringLiteral("^\\s*\\.(arg|replace)\\s*\\("));
  static const QRegularExpression replaced(QStringLiteral("^\\s*[\"']%(\\d+)[\"']"));
  QSet<int> filled;
  int next_arg = 1;
  while (true) {
    const auto m = chained.match(text.mid(end, 64));
    if (!m.hasMatch()) return filled;
    int next = 0;
    const QString args = KeyScanBalanced(text, end + m.capturedLength() - 1, QLatin1Char('('), QLatin1Char(')'), &next);
    if (m.captured(1) == QLatin1String("replace")) {
      const auto r = replaced.match(args);
      if (r.hasMatch()) filled.insert(r.captured(1).toInt());
    } else {
      int depth = 0;
      filled.insert(next_arg++);
      for (int i = 0; i < args.size(); ++i) {
        const QChar c = args[i];
        if (c == QLatin1Char('"') || c == QLatin1Char('\'')) {
          i = KeyScanSkipLiteral(args, i) - 1;
        } else if (c == QLatin1Char('(') || c == QLatin1Char('[') || c == QLatin1Char('{')) {
          ++depth;
        } else if (c == QLatin1Char(')') || c == QLatin1Char(']') || c == QLatin1Char('}')) {
          --depth;
        } else if (c == QLatin1Char(',') && depth == 0) {
          filled.insert(next_arg++);
        }
      }
    }
    end = next;
  }
}

// The uses one site makes in one file; `matched` tells whether its anchor
// was found at all.
std::vector<KeyScanUse> KeyScanSiteUses(const KeyScanSite& site, const QString& path, const QString& text, bool qml,
                                        bool* matched) {
  std::vector<KeyScanUse> uses;
  const QRegularExpression anchor(site.anchor);
  auto it = anchor.globalMatch(text);
  const QString rel = QDir(kKeyScanRoot).relativeFilePath(path);
  while (it.hasNext()) {
    const auto m = it.next();
    const int pos = m.capturedEnd();
    QString code;
    int end = -1;
    switch (site.extent) {
      case KeyScanExtent::kCall:
        code = KeyScanBalanced(text, pos - 1, QLatin1Char('('), QLatin1Char(')'), &end);
        break;
      case KeyScanExtent::kBlock:
        code = KeyScanBalanced(text, pos, QLatin1Char('{'), QLatin1Char('}'));
        break;
      case KeyScanExtent::kStatement:
        code = KeyScanStatement(text, pos, qml);
        break;
    }
    if (matched) *matched = true;
    const QSet<int> filled = end > 0 ? KeyScanFilledPlaceholders(text, end) : QSet<int>();
    const QStringList literals = KeyScanLiterals(code);
    for (int i = 0; i < literals.size(); ++i) {
      if (site.literal_index >= 0 && i != site.literal_index) continue;
      if (site.key_like_only && !KeyScanLooksLikeKey(literals[i])) continue;
      uses.push_back({literals[i], rel + ":" + QString::number(KeyScanLineOf(text, m.capturedStart())), filled});
    }
  }
  return uses;
}

QStringList KeyScanSourceFiles(const QStringList& patterns) {
  QStringList files;
  QDirIterator it(kKeyScanRoot + "/src", patterns, QDir::Files, QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QString path = it.next();
    // Tests feed made-up keys to the translator on purpose.
    if (path.contains(QLatin1String("/test/"))) continue;
    files << path;
  }
  files.sort();
  return files;
}

// Literal keys at the translation call sites and key-valued properties of
// the QML pages.
const std::vector<KeyScanSite>& KeyScanQmlSites() {
  static const std::vector<KeyScanSite> sites = {
      {QString(), QStringLiteral("\\b(crvTr|tr|qsTr|Str)\\s*\\("), KeyScanExtent::kCall, true, -1},
      {QString(), QStringLiteral("\\bproperty\\s+string\\s+\\w*Key\\s*:"), KeyScanExtent::kStatement, true, -1},
  };
  return sites;
}

// Translation calls in C++ and the key tables the interface shows.
const std::vector<KeyScanSite>& KeyScanCppSites() {
  static const std::vector<KeyScanSite> sites = {
      {QString(),
       QStringLiteral("\\b(Str|HotkeyTr|translate|tr|showToast|SetImportStatusKey|ImportFailure|"
                      "setPreviewStreamMainDesc|setPreviewStreamUseDesc)\\s*\\("),
       KeyScanExtent::kCall, true, -1},
      {QStringLiteral("src/virtual_camera_controller/camera_beauty_info.cpp"), QStringLiteral("display_names_\\s*="),
       KeyScanExtent::kBlock, false, -1},
      {QStringLiteral("src/virtual_camera_controller/camera_beauty_template_info.cpp"),
       QStringLiteral("::TemplateNames\\(\\)"), KeyScanExtent::kBlock, false, -1},
      {QStringLiteral("src/virtual_camera_controller/background_blur_view_model.cpp"),
       QStringLiteral("::bokehToolTip\\(\\)\\s*const"), KeyScanExtent::kBlock, false, -1},
      {QStringLiteral("src/controller/camera_filter_info.cpp"), QStringLiteral("\\bInitFilter\\s*\\((?=\\s*\\d)"),
       KeyScanExtent::kCall, true, 1},
      {QStringLiteral("src/airecording/helper/ai_record_helper.cpp"),
       QStringLiteral("::TranscriptionLanguageCodes\\(\\)"), KeyScanExtent::kBlock, false, -1},
      {QStringLiteral("src/modules/hotkey/hotkey_manager.cpp"), QStringLiteral("\\bkHotkeyTypes\\[[^\\]]*\\]\\s*="),
       KeyScanExtent::kBlock, true, -1},
      {QStringLiteral("src/virtualcameraclient/virtual_cam_install_controller.cpp"),
       QStringLiteral("constexpr char k\\w+\\[\\]\\s*="), KeyScanExtent::kStatement, true, -1},
      {QStringLiteral("src/previewer/capture_files.cpp"), QStringLiteral("\\bmessage\\s*="),
       KeyScanExtent::kStatement, true, -1},
  };
  return sites;
}

std::vector<KeyScanUse> KeyScanCollect(const std::vector<KeyScanSite>& sites, const QStringList& files, bool qml,
                                       QStringList* unmatched_sites) {
  std::vector<KeyScanUse> uses;
  for (const KeyScanSite& site : sites) {
    bool matched = false;
    for (const QString& path : files) {
      if (!site.file.isEmpty() && !path.endsWith(QLatin1Char('/') + site.file)) continue;
      const QString text = KeyScanStripLineComments(KeyScanReadFile(path));
      const std::vector<KeyScanUse> found = KeyScanSiteUses(site, path, text, qml, &matched);
      uses.insert(uses.end(), found.begin(), found.end());
    }
    if (!site.file.isEmpty() && !matched) unmatched_sites->append(site.file + " " + site.anchor);
  }
  return uses;
}

std::vector<KeyScanUse> KeyScanAllUses(QStringList* unmatched_sites) {
  std::vector<KeyScanUse> uses =
      KeyScanCollect(KeyScanQmlSites(), KeyScanSourceFiles({"*.qml", "*.js"}), true, unmatched_sites);
  const std::vector<KeyScanUse> cpp =
      KeyScanCollect(KeyScanCppSites(), KeyScanSourceFiles({"*.cpp", "*.h"}), false, unmatched_sites);
  uses.insert(uses.end(), cpp.begin(), cpp.end());
  return uses;
}

// The placeholder numbers (%1, %2, ...) a text or key holds.
QSet<int> KeyScanPlaceholders(const QString& s) {
  static const QRegularExpression placeholder(QStringLiteral("%(\\d+)"));
  QSet<int> out;
  auto it = placeholder.globalMatch(s);
  while (it.hasNext()) out.insert(it.next().captured(1).toInt());
  return out;
}

class TranslationKeysTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(translator_.load(kKeyScanEnglishTable, QString(), QString(), QString()))
        << kKeyScanEnglishTable.toStdString();
    uses_ = KeyScanAllUses(&unmatched_sites_);
  }

  Rureva::CrvTranslator translator_;
  std::vector<KeyScanUse> uses_;
  QStringList unmatched_sites_;
};

TEST_F(TranslationKeysTest, KeyTablesAreStillWhereTheScanLooks) {
  // A renamed table would silently drop its keys from the check.
  EXPECT_TRUE(unmatched_sites_.isEmpty()) << unmatched_sites_.join("\n").toStdString();
  QSet<QString> keys;
  for (const KeyScanUse& use : uses_) keys.insert(use.key);
  // A few keys from each kind of source, so that a scan finding nothing
  // cannot pass.
  for (const char* expected : {"teleprompter_scroll_speed", "hotkey_conflict_with%1", "milk_tea", "native_mode",
                               "amd_not_support_bokeh_desc", "filter_neon", "zh_CN_YUE", "AUTO",
                               "moreset_key_preset", "recording_stop_tip_because_mic_disconnect",
                               "install_virtualcam_mac_restart_pc", "teleprompter_import_error_open_failed",
                               "airecording_exit_pcapp_stop_sure_uploading.ok", "save_preset_%1name", "pause"}) {
    EXPECT_TRUE(keys.contains(QString::fromLatin1(expected))) << expected;
  }
  // English text passed in place of a key is left to itself.
  for (const char* english : {"General", "Got it", "Cancel", "Standard", "Ctrl + Option + 1", "whiteboard"}) {
    EXPECT_FALSE(keys.contains(QString::fromLatin1(english))) << english;
  }
}

// The recording container names go through the translator but are also
// the values the recording setting holds; they are shown as they are.
bool KeyScanShownAsWritten(const QString& key) {
  return key == QLatin1String("mov") || key == QLatin1String("mp4") || key == QLatin1String("avi");
}

TEST_F(TranslationKeysTest, EveryShownKeyHasAnEnglishText) {
  QMap<QString, QStringList> missing;
  for (const KeyScanUse& use : uses_) {
    if (KeyScanShownAsWritten(use.key)) continue;
    const QString text = translator_.Str(use.key);
    if (text.isEmpty() || text == use.key) missing[use.key].append(use.where);
  }
  QString report;
  for (auto it = missing.cbegin(); it != missing.cend(); ++it) {
    report += it.key() + "  (" + it.value().join(", ") + ")\n";
  }
  EXPECT_TRUE(missing.isEmpty()) << "keys without an English text:\n" << report.toStdString();
}

TEST_F(TranslationKeysTest, PlaceholdersOfKeysAndCallsAreInTheText) {
  QStringList faults;
  for (const KeyScanUse& use : uses_) {
    const QString text = translator_.Str(use.key);
    if (text == use.key) continue;  // reported as missing
    QSet<int> needed = KeyScanPlaceholders(use.key);
    needed.unite(use.filled);
    const QSet<int> present = KeyScanPlaceholders(text);
    for (int n : needed) {
      if (!present.contains(n)) faults << use.key + " lacks %" + QString::number(n) + " (" + use.where + ")";
    }
  }
  faults.removeDuplicates();
  EXPECT_TRUE(faults.isEmpty()) << faults.join("\n").toStdString();
}

TEST_F(TranslationKeysTest, EnglishTableIsWellFormed) {
  QFile f(kKeyScanEnglishTable);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  const QByteArray data = f.readAll();
  QJsonParseError error;
  const QJsonDocument doc = QJsonDocument::fromJson(data, &error);
  ASSERT_EQ(error.error, QJsonParseError::NoError) << error.errorString().toStdString();
  ASSERT_TRUE(doc.isObject());
  const QJsonObject table = doc.object();
  for (auto it = table.begin(); it != table.end(); ++it) {
    EXPECT_TRUE(it.value().isString()) << it.key().toStdString();
    EXPECT_FALSE(it.value().toString().trimmed().isEmpty()) << it.key().toStdString();
    // A text must not need more values than its key is given.
    const QSet<int> key_numbers = KeyScanPlaceholders(it.key());
    for (int n : KeyScanPlaceholders(it.value().toString())) {
      if (!key_numbers.isEmpty()) {
        EXPECT_TRUE(key_numbers.contains(n)) << it.key().toStdString() << " %" << n;
      }
    }
  }
  // The JSON reader keeps the last of two equal keys without a word; a key
  // written twice in the file means one of its texts is lost.
  static const QRegularExpression entry(QStringLiteral("^\\s*\"((?:[^\"\\\\]|\\\\.)*)\"\\s*:"),
                                        QRegularExpression::MultilineOption);
  QMap<QString, int> seen;
  auto it = entry.globalMatch(QString::fromUtf8(data));
  while (it.hasNext()) ++seen[it.next().captured(1)];
  for (auto s = seen.cbegin(); s != seen.cend(); ++s) EXPECT_EQ(s.value(), 1) << s.key().toStdString();
  EXPECT_EQ(seen.size(), table.size());
}

}  // namespace
