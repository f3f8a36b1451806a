// The real application, with the simulated camera, under a private X server:
// a visitor walks every page and dialog of the tour file (light and dark, as
// the desktop's GTK theme says), saves each window's picture and the texts it
// shows. The pictures are judged with OpenCV, the texts against the English
// table: no translation key may be shown, no text may leave its frame or the
// dialog it is shown in, no second window may cover the main window's title
// bar.
#include <QtCore/QSettings>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QProcess>
#include <QtCore/QRegularExpression>
#include <QtCore/QSet>
#include <QtCore/QTemporaryDir>
#include <QtCore/QRect>
#include <QtGui/QColor>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "main_test_support.h"
#include "pulse_test_server.h"
#include "testing/xvfb_session.h"

namespace {

QJsonObject TourReadJson(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return QJsonObject();
  return QJsonDocument::fromJson(f.readAll()).object();
}

// Stops of the tour file, by name (only those APP_TOUR_ONLY names, when it
// is set: the visitor reads it too).
QStringList TourStopNames(const QJsonObject& tour) {
  const QStringList only = qEnvironmentVariable("APP_TOUR_ONLY").split(',', Qt::SkipEmptyParts);
  QStringList names;
  for (const QJsonValue& v : tour.value("stops").toArray()) {
    const QString name = v.toObject().value("name").toString();
    if (only.isEmpty() || only.contains(name)) names << name;
  }
  return names;
}

// Pixels of `colour` (within a tolerance) in a part of the picture.
int TourInkPixels(const cv::Mat& bgr, const cv::Rect& rect, const QColor& colour) {
  const cv::Rect r = rect & cv::Rect(0, 0, bgr.cols, bgr.rows);
  if (r.area() <= 0) return 0;
  cv::Mat mask;
  const int tol = 48;
  cv::inRange(bgr(r),
              cv::Scalar(std::max(0, colour.blue() - tol), std::max(0, colour.green() - tol),
                         std::max(0, colour.red() - tol)),
              cv::Scalar(std::min(255, colour.blue() + tol), std::min(255, colour.green() + tol),
                         std::min(255, colour.red() + tol)),
              mask);
  return cv::countNonZero(mask);
}

class ScreenshotTourTest : public testing::Test {
 protected:
  void SetUp() override {
    main_test::EnsureMainTestApp();
    ASSERT_TRUE(root_.isValid());
    // The pictures stay for a look by eye where asked.
    if (qEnvironmentVariableIsSet("KEEP_TOUR_ROOT")) {
      root_.setAutoRemove(false);
      std::printf("tour pictures in %s\n", qPrintable(root_.path()));
    }
    display_ = xserver_.Start({"1600x1000x24"});
    ASSERT_GE(display_, 0) << "Xvfb did not start";
    // A desktop's sound server with a microphone: a meeting records only
    // with one, and the running meeting's pop-up is a stop of the tour.
    std::string why;
    ASSERT_TRUE(pulse_.Start(&why)) << "no private PulseAudio daemon: " << why;
    const QJsonObject english = TourReadJson(QStringLiteral(ENGLISH_TABLE));
    ASSERT_FALSE(english.isEmpty());
    for (auto it = english.begin(); it != english.end(); ++it) english_[it.key()] = it.value().toString();
  }

  // Runs the tour file `stops` with the desktop's theme `gtk_theme`; the
  // application's files stay under the test's root between runs, as a
  // user's do. True when the visitor reached the end.
  bool RunTour(const QString& stops, const QString& out, const QString& gtk_theme, std::string* why) {
    QProcessEnvironment env = main_test::ChildEnvironment(root_.path());
    env.insert("VEYRA_SIMULATOR", "in-process");
    env.remove("VEYRA_SIM_CAMERA");
    env.insert("QT_QPA_PLATFORM", "xcb");
    env.insert("DISPLAY", QStringLiteral(":%1").arg(display_));
    // The desktop's palette comes from its GTK theme.
    env.insert("QT_QPA_PLATFORMTHEME", "gtk3");
    env.insert("GTK_THEME", gtk_theme);
    // The user chose the theme that matches the desktop's: light on a light
    // desktop, dark on a dark one.
    {
      QSettings ini(root_.path() + "/data/Corvana/Corvana Veyra Controller/startup.ini", QSettings::IniFormat);
      ini.setValue("ui_color_mode", gtk_theme.endsWith(":dark") ? 0 : 1);
      ini.sync();
    }
    env.insert("PULSE_SERVER", QString::fromStdString("unix:" + pulse_.socket()));
    env.insert("APP_TOUR_STOPS", stops);
    env.insert("APP_TOUR_DIR", out);
    QDir().mkpath(root_.path() + "/Desktop");
    QProcess app;
    app.setProcessEnvironment(env);
    app.setProcessChannelMode(QProcess::MergedChannels);
    app.setStandardOutputFile(out + ".console.txt");
    app.start(QStringLiteral(APPSHELL_TOUR), {});
    if (!app.waitForStarted(10000)) {
      *why = "the application did not start";
      return false;
    }
    if (!app.waitForFinished(300000)) {
      app.kill();
      app.waitForFinished(10000);
    }
    QFile log(out + "/tour.log");
    if (log.open(QIODevice::ReadOnly)) *why = log.readAll().toStdString();
    return QFile::exists(out + "/done");
  }

  // A text that is a key of the English table shown as it is, or looks
  // like one (snake case, or a placeholder left unfilled).
  bool LooksLikeKey(const QString& text) const {
    static const QRegularExpression snake(QStringLiteral("^[a-z][a-z0-9]*(_[a-z0-9%]+)+(\\.[a-z0-9_]+)?$"));
    static const QRegularExpression placeholder(QStringLiteral("%\\d"));
    const QString t = text.trimmed();
    auto it = english_.constFind(t);
    if (it != english_.cend() && it.value() != t) return true;
    return snake.match(t).hasMatch() || placeholder.match(t).hasMatch();
  }

  // Every fault the stop's texts show, one line each.
  QStringList Faults(const QJsonObject& stop) const {
    QStringList faults;
    for (const QJsonValue& wv : stop.value("windows").toArray()) {
      const QJsonObject window = wv.toObject();
      const cv::Mat picture = cv::imread(window.value("picture").toString().toStdString(), cv::IMREAD_COLOR);
      const double scale = window.value("scale").toDouble(1.0);
      const QString where = stop.value("stop").toString() + "/" + window.value("window").toString();
      if (picture.empty()) {
        faults << where + ": no picture";
        continue;
      }
      for (const QJsonValue& tv : window.value("texts").toArray()) {
        const QJsonObject t = tv.toObject();
        const QString text = t.value("text").toString();
        if (LooksLikeKey(text)) faults << where + ": a translation key is shown: \"" + text + "\"";
        if (t.value("missingGlyphs").toInt() > 0) {
          faults << QStringLiteral("%1: \"%2\" shows %3 characters its fonts lack as boxes")
                        .arg(where, text)
                        .arg(t.value("missingGlyphs").toInt());
        }
        const double x = t.value("x").toDouble(), w = t.value("w").toDouble();
        const double ink_x = t.value("inkX").toDouble(), ink_w = t.value("inkW").toDouble();
        const bool elided = t.value("elide").toInt() != Qt::ElideNone || t.value("truncated").toBool();
        const bool wrapped = t.value("wrap").toInt() != 0;
        // Beyond the item's own frame (a text that is neither elided nor
        // wrapped), the control it labels, or what its ancestors show.
        struct Frame {
          const char* what;
          double left, right;
        };
        std::vector<Frame> frames;
        if (!elided && !wrapped && w > 0) frames.push_back({"its frame", x, x + w});
        if (t.contains("controlX")) {
          frames.push_back({"its control", t.value("controlX").toDouble(),
                            t.value("controlX").toDouble() + t.value("controlW").toDouble()});
        }
        frames.push_back({"the visible area", t.value("areaX").toDouble(),
                          t.value("areaX").toDouble() + t.value("areaW").toDouble()});
        if (t.contains("dialogX")) {
          frames.push_back({"its dialog", t.value("dialogX").toDouble(),
                            t.value("dialogX").toDouble() + t.value("dialogW").toDouble()});
          // Nor above or below the dialog it is shown in, as far as it is
          // in view (a scroll area in the dialog shows part of a text).
          const double top = t.value("dialogY").toDouble(), bottom = top + t.value("dialogH").toDouble();
          double text_y = t.value("y").toDouble(), text_bottom = text_y + t.value("h").toDouble();
          if (t.contains("areaY")) {
            text_y = std::max(text_y, t.value("areaY").toDouble());
            text_bottom = std::min(text_bottom, t.value("areaY").toDouble() + t.value("areaH").toDouble());
          }
          const double over_top = top - text_y, over_bottom = text_bottom - bottom;
          if (over_top > 2 || over_bottom > 2) {
            const QColor colour(t.value("color").toString());
            const int left = int(ink_x * scale), width = int(ink_w * scale);
            int ink = 0;
            if (over_top > 2) ink += TourInkPixels(picture, cv::Rect(left, int(text_y * scale), width, int(over_top * scale) - 1), colour);
            if (over_bottom > 2) ink += TourInkPixels(picture, cv::Rect(left, int(bottom * scale) + 1, width, int(over_bottom * scale)), colour);
            faults << QStringLiteral("%1: \"%2\" leaves its dialog by %3 px above or below (%4 pixels of its colour there)")
                          .arg(where, text)
                          .arg(std::max(over_top, over_bottom), 0, 'f', 0)
                          .arg(ink);
          }
        }
        for (const Frame& f : frames) {
          const double over_left = f.left - ink_x, over_right = ink_x + ink_w - f.right;
          if (over_left <= 2 && over_right <= 2) continue;
          // The picture tells whether the text's colour is really painted
          // outside the frame, beside it on the text's line.
          const int y = int(t.value("y").toDouble() * scale), h = int(t.value("h").toDouble() * scale);
          int ink = 0;
          if (over_right > 2) {
            ink += TourInkPixels(picture, cv::Rect(int(f.right * scale) + 1, y, int(over_right * scale), h),
                                 QColor(t.value("color").toString()));
          }
          if (over_left > 2) {
            ink += TourInkPixels(picture, cv::Rect(int(ink_x * scale), y, int(over_left * scale) - 1, h),
                                 QColor(t.value("color").toString()));
          }
          faults << QStringLiteral("%1: \"%2\" leaves %3 by %4 px (%5 pixels of its colour there)")
                        .arg(where, text, QString::fromLatin1(f.what))
                        .arg(std::max(over_left, over_right), 0, 'f', 0)
                        .arg(ink);
        }
      }
    }
    return faults;
  }

  // The picture of the window named `name` at a stop, in grey.
  cv::Mat WindowPicture(const QJsonObject& stop, const QString& name) const {
    for (const QJsonValue& wv : stop.value("windows").toArray()) {
      const QJsonObject window = wv.toObject();
      if (window.value("window").toString() == name) {
        return cv::imread(window.value("picture").toString().toStdString(), cv::IMREAD_GRAYSCALE);
      }
    }
    return cv::Mat();
  }

  QTemporaryDir root_;
  xvfb_session::Server xserver_;
  coreaudio::testing::PulseTestServer pulse_;
  int display_ = -1;
  QHash<QString, QString> english_;
};

TEST_F(ScreenshotTourTest, EveryPageAndDialogInBothThemesShowsTextsInTheirFramesAndNoKeys) {
  const QJsonObject tour = TourReadJson(QStringLiteral(TOUR_STOPS));
  const QStringList stops = TourStopNames(tour);
  ASSERT_FALSE(stops.isEmpty());
  // The window each stop shows: the main window, unless the stop names the
  // one that takes its place.
  QHash<QString, QString> shown;
  for (const QJsonValue& v : tour.value("stops").toArray()) {
    shown[v.toObject().value("name").toString()] = v.toObject().value("window").toString(QStringLiteral("mainWin"));
  }
  struct Theme {
    const char* gtk;
    bool light;
  };
  for (const Theme theme : {Theme{"Adwaita", true}, Theme{"Adwaita:dark", false}}) {
    SCOPED_TRACE(theme.gtk);
    const QString out = root_.path() + "/tour-" + QString::fromLatin1(theme.gtk).replace(':', '-');
    std::string why;
    ASSERT_TRUE(RunTour(QStringLiteral(TOUR_STOPS), out, theme.gtk, &why)) << why;
    EXPECT_TRUE(why.empty()) << why;
    for (const QString& name : stops) {
      SCOPED_TRACE(name.toStdString());
      const QJsonObject stop = TourReadJson(out + "/" + name + ".json");
      ASSERT_FALSE(stop.isEmpty()) << "the stop was not visited";
      EXPECT_EQ(stop.value("light").toBool(), theme.light) << "the window is not in the chosen theme";
      const cv::Mat main = WindowPicture(stop, shown.value(name));
      ASSERT_FALSE(main.empty()) << "no picture of " << shown.value(name).toStdString();
      // The window's own colour fills most of it: its median is the theme
      // (a modal dialog dims it by half).
      cv::Mat sorted = main.reshape(1, 1).clone();
      cv::sort(sorted, sorted, cv::SORT_ASCENDING);
      const int median = sorted.at<uchar>(0, sorted.cols / 2);
      if (theme.light) EXPECT_GT(median, 128); else EXPECT_LT(median, 100);
      const QStringList faults = Faults(stop);
      EXPECT_TRUE(faults.isEmpty()) << faults.join('\n').toStdString();

      // A second window leaves the main window's title bar uncovered.
      QJsonObject main_window;
      for (const QJsonValue& v : stop.value("windows").toArray()) {
        if (v.toObject().value("window").toString() == "mainWin") main_window = v.toObject();
      }
      const QRect bar(main_window.value("x").toInt(), main_window.value("y").toInt(),
                      main_window.value("width").toInt(), 40);
      for (const QJsonValue& v : stop.value("windows").toArray()) {
        const QJsonObject w = v.toObject();
        if (w.value("window").toString() == "mainWin") continue;
        const QRect r(w.value("x").toInt(), w.value("y").toInt(), w.value("width").toInt(), w.value("height").toInt());
        EXPECT_FALSE(r.intersects(bar)) << w.value("window").toString().toStdString() << " covers the title bar";
      }
    }
  }
}

// Every language the settings offer, chosen on the settings page while the
// application runs: the pages with the most text show no key, no text out
// of its frame and no character as a box, and speak the chosen language.
// Each language in one theme, the next language in the other, unless
// APP_TOUR_LANGUAGE_THEMES is "both"; on a few stops of every kind, unless
// APP_TOUR_LANGUAGE_STOPS names them ("all": every stop of the tour file).
TEST_F(ScreenshotTourTest, EveryLanguageInBothThemesShowsItsTextsInTheirFramesInItsFonts) {
  const QJsonObject tour = TourReadJson(QStringLiteral(TOUR_STOPS));
  QStringList wanted = qEnvironmentVariable("APP_TOUR_LANGUAGE_STOPS").split(',', Qt::SkipEmptyParts);
  if (wanted.isEmpty()) wanted = QStringList{"camera", "effects", "settings-general", "settings-tips", "device"};
  // The identifiers of the language list and their tables.
  const struct {
    const char* id;
    const char* table;
  } languages[] = {{"English", "en-US"},
                   {"Chinese-Simplified", "zh-CN"},
                   {"Chinese-Traditional", "zh-TW"},
                   {"de", "de-DE"},
                   {"es", "es-ES"},
                   {"fr", "fr-FR"},
                   {"id", "id-ID"},
                   {"it", "it-IT"},
                   {"ja", "ja-JP"},
                   {"ko", "ko-KR"},
                   {"pt", "pt-PT"},
                   {"ru", "ru-RU"},
                   {"th", "th-TH"},
                   {"tr", "tr-TR"},
                   {"ms", "ms-MS"},
                   {"hi", "hi-HI"},
                   {"nl", "nl-NL"},
                   {"vi", "vi-VI"},
                   {"pl", "pl-PL"},
                   {"ar", "ar-AR"}};
  const bool both = qEnvironmentVariable("APP_TOUR_LANGUAGE_THEMES") == "both";
  const char* const themes[] = {"Adwaita", "Adwaita:dark"};
  QJsonArray stops[2];
  QStringList visited[2];
  QHash<QString, QString> shown;
  QHash<QString, QSet<QString>> texts_of;  // each language's own texts
  int order = 0;
  for (const auto& language : languages) {
    const int own_theme = order++ % 2;
    const QJsonObject table = TourReadJson(QStringLiteral(TRANSLATIONS_DIR "/%1.json").arg(language.table));
    ASSERT_FALSE(table.isEmpty()) << language.table;
    for (auto it = table.begin(); it != table.end(); ++it) texts_of[language.id].insert(it.value().toString());
    QJsonObject choose;
    choose["name"] = QStringLiteral("choose-%1").arg(language.id);
    choose["eval"] = QJsonArray{"mainWin.currentPage = 3"};
    choose["choose"] = QJsonArray{QJsonObject{{"item", "languageBox"}, {"value", language.id}}};
    for (int theme = 0; theme < 2; ++theme) {
      if (both || theme == own_theme) stops[theme].append(choose);
    }
    for (const QJsonValue& v : tour.value("stops").toArray()) {
      QJsonObject stop = v.toObject();
      const QString name = stop.value("name").toString();
      if (!wanted.contains(name) && wanted != QStringList{"all"}) continue;
      const QString renamed = name + "." + language.id;
      stop["name"] = renamed;
      shown[renamed] = stop.value("window").toString(QStringLiteral("mainWin"));
      for (int theme = 0; theme < 2; ++theme) {
        if (!both && theme != own_theme) continue;
        stops[theme].append(stop);
        visited[theme] << renamed;
      }
    }
  }
  QSet<QString> english_texts;
  for (auto it = english_.cbegin(); it != english_.cend(); ++it) english_texts.insert(it.value());
  for (int theme = 0; theme < 2; ++theme) {
    const char* gtk = themes[theme];
    SCOPED_TRACE(gtk);
    const QString base = root_.path() + "/languages-" + QString::fromLatin1(gtk).replace(':', '-');
    QJsonObject languages_tour = tour;
    languages_tour["stops"] = stops[theme];
    {
      QFile f(base + ".json");
      ASSERT_TRUE(f.open(QIODevice::WriteOnly));
      f.write(QJsonDocument(languages_tour).toJson());
    }
    const QString out = base;
    std::string why;
    ASSERT_TRUE(RunTour(base + ".json", out, gtk, &why)) << why;
    EXPECT_TRUE(why.empty()) << why;
    for (const QString& name : visited[theme]) {
      SCOPED_TRACE(name.toStdString());
      const QJsonObject stop = TourReadJson(out + "/" + name + ".json");
      ASSERT_FALSE(stop.isEmpty()) << "the stop was not visited";
      EXPECT_EQ(stop.value("light").toBool(), theme == 0) << "the window is not in the chosen theme";
      const QStringList faults = Faults(stop);
      EXPECT_TRUE(faults.isEmpty()) << faults.join('\n').toStdString();
      // The page speaks the chosen language: most of what it shows is that
      // language's own text.
      const QString id = name.section('.', 1);
      int own = 0, all = 0;
      for (const QJsonValue& wv : stop.value("windows").toArray()) {
        if (wv.toObject().value("window").toString() != shown.value(name)) continue;
        // Arabic reads from right to left: the window is mirrored, its
        // navigation at the right edge.
        if (wv.toObject().contains("navigationX")) {
          const bool at_right = wv.toObject().value("navigationX").toDouble() > wv.toObject().value("width").toDouble() / 2;
          EXPECT_EQ(at_right, id == "ar") << "navigation at x " << wv.toObject().value("navigationX").toDouble();
        }
        for (const QJsonValue& tv : wv.toObject().value("texts").toArray()) {
          const QString text = tv.toObject().value("text").toString();
          if (!english_texts.contains(text) && !texts_of[id].contains(text)) continue;
          ++all;
          if (texts_of[id].contains(text)) ++own;
        }
      }
      EXPECT_GE(own, all * 9 / 10) << own << " of " << all << " interface texts in the chosen language";
    }
  }
}

// The language the user chose is the one the next start shows; a text the
// language's table lacks shows in English, never as its key.
TEST_F(ScreenshotTourTest, ChosenLanguageSurvivesARestartAndMissingTextsShowInEnglish) {
  QJsonObject german = TourReadJson(QStringLiteral(GERMAN_TABLE));
  ASSERT_FALSE(german.isEmpty());
  QJsonObject choose;
  choose["name"] = "choose-german";
  choose["eval"] = QJsonArray{"mainWin.currentPage = 3"};
  choose["choose"] = QJsonArray{QJsonObject{{"item", "languageBox"}, {"value", "de"}}};
  QJsonObject first;
  first["ready"] = "Controller.camera !== null";
  first["stops"] = QJsonArray{choose};
  const QString first_file = root_.path() + "/choose.json";
  {
    QFile f(first_file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QJsonDocument(first).toJson());
  }
  std::string why;
  ASSERT_TRUE(RunTour(first_file, root_.path() + "/first", "Adwaita", &why)) << why;

  // A downloaded German table that lacks the settings page's own texts: it
  // is the one the next start loads, and what it lacks shows in English.
  // (The shipped German table is complete.)
  for (const QString& key : german.keys()) {
    if (key.startsWith(QLatin1String("settings_"))) german.remove(key);
  }
  {
    const QString dir = root_.path() + "/data/Corvana/Corvana Veyra Controller/translations";
    ASSERT_TRUE(QDir().mkpath(dir));
    QFile f(dir + "/de-DE.json");
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QJsonDocument(german).toJson());
  }

  // A new start, with nothing chosen: the settings page and its tips.
  QJsonObject tour = TourReadJson(QStringLiteral(TOUR_STOPS));
  QJsonArray stops;
  for (const QJsonValue& v : tour.value("stops").toArray()) {
    const QString name = v.toObject().value("name").toString();
    if (name == "settings-general" || name == "settings-tips") stops.append(v);
  }
  ASSERT_EQ(stops.size(), 2);
  tour["stops"] = stops;
  const QString second_file = root_.path() + "/second.json";
  {
    QFile f(second_file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QJsonDocument(tour).toJson());
  }
  const QString out = root_.path() + "/second";
  ASSERT_TRUE(RunTour(second_file, out, "Adwaita", &why)) << why;

  QSet<QString> german_texts, english_texts;
  for (auto it = german.begin(); it != german.end(); ++it) german_texts.insert(it.value().toString());
  for (auto it = english_.cbegin(); it != english_.cend(); ++it) {
    if (!german.contains(it.key())) english_texts.insert(it.value());
  }
  int shown_german = 0, shown_english = 0;
  QStringList faults;
  for (const QString name : {"settings-general", "settings-tips"}) {
    const QJsonObject stop = TourReadJson(out + "/" + name + ".json");
    ASSERT_FALSE(stop.isEmpty()) << name.toStdString();
    faults << Faults(stop);
    for (const QJsonValue& wv : stop.value("windows").toArray()) {
      for (const QJsonValue& tv : wv.toObject().value("texts").toArray()) {
        const QString text = tv.toObject().value("text").toString();
        if (german_texts.contains(text)) ++shown_german;
        if (english_texts.contains(text)) ++shown_english;
      }
    }
  }
  EXPECT_TRUE(faults.isEmpty()) << faults.join('\n').toStdString();
  EXPECT_GE(shown_german, 5) << "the German texts are not shown after the restart";
  EXPECT_GE(shown_english, 5) << "texts the German table lacks are not shown in English";
}

}  // namespace
