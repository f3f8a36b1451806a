#pragma once

// Small rules the overlay editor shares: aspect keys, value clamps, the
// media probes of the admission checks and the media folder's bounds.

#include <QtCore/QSize>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtCore/QVariant>

#include "virtual_camera_controller/overlay_item_model.h"

enum OverlayType : int;
enum OverlayFontStyle : int;

namespace Rureva {

class OverlayHelper {
 public:
  // "9_16", "4_3", "3_4" or "16_9" for a preview format.
  static QString aspectRatioKey(int width, int height);
  // The key of a format name such as "1920x1080P30"; "16_9" when it names
  // no size.
  static QString aspectRatioKeyOfFormat(const QString& format);
  // A "file:" URL becomes its local path; anything else is kept.
  static QString localFilePath(const QString& path);
  static double clamp01(double value);
  static double finiteOrZero(double value);
  static double clampPositiveFinite(double value);
  // Degrees into [0, 360).
  static double normalizeRotation(double degrees);
  // A style number 0 to 7; anything else is 0 (normal).
  static int normalizeFontStyle(int style);
  static int fontStyleFromProto(OverlayFontStyle style);
  static OverlayFontStyle fontStyleToProto(int style);
  // Video, text and other are kept; every other number reads as image.
  static OverlayItemType typeFromInt(int value);
  static OverlayItemType typeFromProto(OverlayType value);
  static OverlayType typeToProto(OverlayItemType value);
  static int fontStyleFromData(bool bold, bool italic, bool underline);
  static void styleFlagsFromOverlayStyle(int style, bool& bold, bool& italic, bool& underline);
  // "#RRGGBB" for a value that names a colour; else its trimmed text, or
  // `fallback` when that is empty.
  static QString colorString(const QVariant& value, const QString& fallback);
  // The translated word a new item of `type` is named after.
  static QString defaultOverlayName(OverlayItemType type);
  // The name of a copy of item `name`: "<name> copy", then "<name> copy 2"
  // and so on past the copies that already exist, at most 50 characters.
  static QString copiedOverlayName(const QString& name, OverlayItemType type, const QStringList& existing);

  // The font files shipped in the fonts folder, in the order a family is
  // looked up in. The fifth is the fallback font the engine draws the
  // characters a font lacks with.
  static const QStringList& availableFontFiles();
  static constexpr const char* kFallbackFontFile = "DroidSansFallbackFull.ttf";
  // The font file new text items use in the interface's language.
  static QString defaultFontFile();
  // The fonts folder's file of that name (the file-name part of a path);
  // the default font for an empty name.
  static QString resolveFontPathFromFileName(const QString& file_name);
  // The path of the default font file.
  static QString defaultFontPath();
  // The first font file whose file or base name is `family` (ignoring
  // case); the default font when none is.
  static QString resolveFontPathForFamily(const QString& family);
  // The family a text item shows for its font: the file's base name, that
  // of the default font for an empty path.
  static QString familyFromFontPath(const QString& font_path);

  // -1 x -1 when the size cannot be read.
  static QSize imagePixelSize(const QString& path);
  static bool imageDecodable(const QString& path);
  static QSize videoPixelSize(const QString& path);
  // 0 when unknown.
  static double videoFrameRate(const QString& path);
  // Whether a decoder for the first video stream exists and opens; no
  // frame is decoded.
  static bool videoDecodable(const QString& path);

  // Sizes a media item for a canvas of canvas_width x canvas_height pixels:
  // its width stays (240 pixels when not yet sized) and its height follows
  // the media's proportions. False, with `item` unchanged, for an unknown
  // pixel size or canvas.
  static bool updateMediaOverlaySizeFromPixelSize(const QSize& pixel_size, double canvas_width,
                                                  double canvas_height, OverlayItemData& item);

  // The folder the editor copies media into, where the extension reads them.
  static QString mediaFolder();
  // Whether `path` names a file inside `folder` (after resolving links and
  // "..", so a path cannot lead out of it).
  static bool isInsideFolder(const QString& path, const QString& folder);
};

}  // namespace Rureva
