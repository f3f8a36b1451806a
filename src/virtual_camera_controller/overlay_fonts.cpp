// The fonts text overlays are drawn with: the files shipped in the fonts
// folder, the default one of each interface language, and how a family or
// a stored file name becomes a path in that folder.

#include <QtCore/QDir>
#include <QtCore/QFileInfo>

#include "settings/app_settings.h"
#include "utilities/helper/path_helper.h"
#include "virtual_camera_controller/overlay_helper.h"

namespace Rureva {

// Built on the first call and kept for the life of the program, so the returned reference stays
// valid and later calls cost nothing. The fallback entry is taken from kFallbackFontFile rather
// than spelled out, which keeps the list and the constant from drifting apart.
const QStringList& OverlayHelper::availableFontFiles() {
  // The order decides which file a family names when two would match.
  static const QStringList files = {
      QStringLiteral("Alegreya-Black.ttf"),
      QStringLiteral("Alegreya-ExtraBold.ttf"),
      QStringLiteral("Alegreya-Regular.ttf"),
      QStringLiteral("AlexBrush-Regular.ttf"),
      QString::fromLatin1(kFallbackFontFile),
      QStringLiteral("Anton-Regular.ttf"),
      QStringLiteral("Arvo-Bold.ttf"),
      QStringLiteral("Arvo-Regular.ttf"),
      QStringLiteral("B612-Regular.ttf"),
      QStringLiteral("BlackHanSans-Regular.ttf"),
      QStringLiteral("CaveatBrush-Regular.ttf"),
      QStringLiteral("ChillDINGothic_Regular.otf"),
      QStringLiteral("ChillReunion_Sans.otf"),
      QStringLiteral("ChillRoundFRegular.ttf"),
      QStringLiteral("Comfortaa-Regular.ttf"),
      QStringLiteral("ComicNeue-Regular.ttf"),
      QStringLiteral("DMSans-Bold.ttf"),
      QStringLiteral("DMSans-Regular.ttf"),
      QStringLiteral("DelaGothicOne-Regular.ttf"),
      QStringLiteral("DouyinSansBold.otf"),
      QStringLiteral("FanWunMing-R.ttf"),
      QStringLiteral("FjallaOne-Regular.ttf"),
      QStringLiteral("Fontquan-XinYiJiXiangSong-Regular.ttf"),
      QStringLiteral("JosefinSans-Bold.ttf"),
      QStringLiteral("Jost-900-Black.ttf"),
      QStringLiteral("JuliusSansOne-Regular.ttf"),
      QStringLiteral("KingnamypeYuanmoSC-Regular.ttf"),
      QStringLiteral("LINESeedSansKR-Rg.ttf"),
      QStringLiteral("Lora-Regular.ttf"),
      QStringLiteral("MiSans-Regular.ttf"),
      QStringLiteral("Modak-Regular.ttf"),
      QStringLiteral("Montserrat-Black.ttf"),
      QStringLiteral("Montserrat-BlackItalic.ttf"),
      QStringLiteral("Montserrat-Regular.ttf"),
      QStringLiteral("Montserrat-SemiBold.ttf"),
      QStringLiteral("NotoNaskhArabic-Regular.ttf"),
      QStringLiteral("NotoSansDevanagari-Regular.ttf"),
      QStringLiteral("NotoSansThai-Regular.ttf"),
      QStringLiteral("Nunito-Black.ttf"),
      QStringLiteral("Nunito-Medium.ttf"),
      QStringLiteral("OpenSans-Regular.ttf"),
      QStringLiteral("Orbitron Bold.ttf"),
      QStringLiteral("Oswald-Bold.ttf"),
      QStringLiteral("Pattaya-Regular-TTF.ttf"),
      QStringLiteral("PlayfairDisplay-Regular.ttf"),
      QStringLiteral("Poppins-Bold.otf"),
      QStringLiteral("Poppins-Regular.otf"),
      QStringLiteral("PretendardJP-ExtraBold.otf"),
      QStringLiteral("Quicksand-Bold.ttf"),
      QStringLiteral("RoadRage-Regular.ttf"),
      QStringLiteral("Roboto-Bold.ttf"),
      QStringLiteral("Roboto-Regular.ttf"),
      QStringLiteral("Rubik-Bold.ttf"),
      QStringLiteral("Rubik-Regular.ttf"),
      QStringLiteral("Sacramento-Regular.ttf"),
      QStringLiteral("SingleDay-Regular.ttf"),
      QStringLiteral("SourceHanSansCN-Regular#1.otf"),
      QStringLiteral("Tanugo-TTF-Regular.ttf"),
      QStringLiteral("Ubuntu-R.ttf"),
      QStringLiteral("Ultra.ttf"),
      QStringLiteral("WorkSans-Regular.ttf"),
      QStringLiteral("ZhuqueFangsong-Regular.ttf"),
      QStringLiteral("庞门正道标题体免费版.ttf"),
      QStringLiteral("猫啃网糖圆体(测试版)0.12.ttf"),
      QStringLiteral("站酷快乐体 开源版.ttf"),
      QStringLiteral("美呗嘿嘿体（全字库）.ttf"),
      QStringLiteral("荆南波波黑-Bold.ttf"),
  };
  return files;
}

// The language is read anew on each call, so a language change shows in the next result. The
// comparisons are exact and case-sensitive. Each name returned here also stands in
// availableFontFiles(), so the family of a default font can be looked up again; keep that true
// when adding a language.
QString OverlayHelper::defaultFontFile() {
  const QString language = AppSettings::Singleton()->curLanguage();
  if (language == QLatin1String("ja")) return QStringLiteral("PretendardJP-ExtraBold.otf");
  if (language == QLatin1String("ko")) return QStringLiteral("LINESeedSansKR-Rg.ttf");
  if (language == QLatin1String("th")) return QStringLiteral("NotoSansThai-Regular.ttf");
  if (language == QLatin1String("ar")) return QStringLiteral("NotoNaskhArabic-Regular.ttf");
  if (language == QLatin1String("hi")) return QStringLiteral("NotoSansDevanagari-Regular.ttf");
  // Both Chinese settings share one file. These two are matched by their full words, while the
  // branches above match two-letter codes.
  if (language == QLatin1String("Chinese-Traditional") || language == QLatin1String("Chinese-Simplified")) {
    return QStringLiteral("SourceHanSansCN-Regular#1.otf");
  }
  return QStringLiteral("Poppins-Regular.otf");
}

// Keeps the file-name part and puts it behind the fonts folder: "/old/place/Lora-Regular.ttf"
// becomes GetFontPath() + "/Lora-Regular.ttf". It works on text alone, so a returned path does not
// prove that the file exists. OverlayItemModel has a function of the same name that screens stored
// names before it calls this one.
QString OverlayHelper::resolveFontPathFromFileName(const QString& file_name) {
  // A path stored on another machine, or in another folder, names the
  // same file of this application's fonts folder.
  const QString name = file_name.isEmpty() ? defaultFontFile() : QFileInfo(file_name).fileName();
  // A path that ends in a slash has no file-name part; without this test the result would be the
  // folder itself.
  if (name.isEmpty()) return QString();
  return PathHelper::GetFontPath() + QLatin1Char('/') + name;
}

// Accepts a name with or without its extension, but it must be the whole name: "poppins-bold"
// finds Poppins-Bold.otf, while "Lora" matches nothing and gives the default font.
QString OverlayHelper::resolveFontPathForFamily(const QString& family) {
  for (const QString& file : availableFontFiles()) {
    // completeBaseName() cuts at the last dot only, which matters for the file whose name ends in
    // "0.12.ttf": its family ends in "0.12", where baseName() would stop at "0".
    if (file.compare(family, Qt::CaseInsensitive) == 0 ||
        QFileInfo(file).completeBaseName().compare(family, Qt::CaseInsensitive) == 0) {
      return resolveFontPathFromFileName(file);
    }
  }
  return resolveFontPathFromFileName(defaultFontFile());
}

QString OverlayHelper::defaultFontPath() { return resolveFontPathFromFileName(defaultFontFile()); }

// The reverse of resolveFontPathForFamily() for the listed fonts: a path to Lora-Regular.ttf gives
// "Lora-Regular", which leads back to the same file. The path is only taken apart as text, so the
// file need not be present.
QString OverlayHelper::familyFromFontPath(const QString& font_path) {
  return QFileInfo(font_path.isEmpty() ? defaultFontFile() : font_path).completeBaseName();
}

}  // namespace Rureva
