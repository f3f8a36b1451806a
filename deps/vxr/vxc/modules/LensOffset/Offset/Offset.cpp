/*
 * Reads and writes the underscore-separated texts that describe the fisheye lenses of a rig, and
 * derives circles, focal lengths, camera matrices, rotations and masks from them. setOffset checks
 * a text, parseOffset spreads it over parallel lists with one entry per lens, and getOffset prints
 * the lists back in the layout that offsetVersion selects. Layouts 3 and 6 carry focal lengths
 * instead of a radius, so the radius is derived after parsing. setDstSize has to follow setOffset,
 * which resets the scales that the circle, focal length and camera matrix getters multiply in.
 * Setters replace whole lists unchecked, so the writers compare list sizes before they read.
 */
#include "Offset/Offset.h"

#include <tbb/parallel_for.h>

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <limits>

namespace crv {

namespace {

constexpr double kDegree = 0.017453292519943295;  // pi / 180
constexpr double kPerRadian = 57.29577951308232;  // 180 / pi

struct LensRow {
  double fov;
  double c[5];
};

// The linear term c[1] must not be zero in this or any measured row, because rowDistortion divides
// by it.
const LensRow kDefaultRow{0.0, {0.0, 1.0, 0.0, 0.0, 0.0}};

// Gives the full field of view in degrees for the low byte of a lens type; callers halve it. An
// unlisted type gives 0, which makes their half angle zero as well.
double tableFov(int low) {
  switch (low) {
    case 63: return 82.0;
    case 37: return 133.774;
    case 111: return 147.1;
    case 50: case 58: case 74: case 75: case 80: case 81: case 82: case 89: return 150.0;
    case 34: case 68: return 151.0;
    case 103: return 155.0;
    case 132: return 156.0;
    case 35: return 156.6;
    case 126: return 157.3;
    case 102: case 114: return 158.0;
    case 3: return 170.0;
    case 21: case 27: case 30: case 39: case 42: case 43: case 51: case 52: case 53: case 54:
    case 55: case 59: case 76: case 77: case 78: case 79: case 83: case 84: case 86: case 87:
    case 106: case 107: case 108: case 117: case 119: case 147: case 148: case 151: case 152:
      return 190.0;
    case 18: return 191.0;
    case 115: case 140: case 141: case 156: return 195.0;
    case 24: case 29: return 196.0;
    case 12: case 19: case 25: case 31: case 33: case 38: case 40: case 41: case 44: case 45:
    case 62: case 64: case 70: case 71: case 85: case 113: case 118: case 120: case 131:
    case 142: case 149: case 150:
      return 200.0;
    case 10: return 200.3;
    case 15: case 28: return 203.0;
    case 23: return 205.0;
    case 22: return 208.0;
    case 2: case 9: case 13: case 14: case 16: case 17: case 26: case 32: case 56: return 210.0;
    case 6: return 211.0;
    case 11: return 214.0;
    case 1: case 8: return 220.0;
    case 4: return 236.0;
    default: return 0.0;
  }
}

// Measured projection rows; the other lens types follow the equidistant
// projection until their rows are measured.
void tableCoeff(int low, double c[5]) {
  // Each row lists coefficients by rising power of the angle in degrees, beginning with the
  // constant term. rowDistortion turns them into radians and leaves the constant out.
  static const double r1[5] = {-0.0004, 0.0192, -7.897e-06, -1.045e-07, -2.494e-09};
  static const double r3[5] = {0, 0.033707, 0.00010995, -3.4202e-06, 9.3345e-09};
  static const double r21[5] = {0, 1, -0.000198467, 4.4154e-06, -1.77966e-08};
  static const double r31[5] = {0, 0.10392, 1.8477e-05, 3.6264e-08, -2.2362e-08};
  static const double r37[5] = {0, 0.025880234, -0.000100010007, 5.29093e-06, -4.71066e-08};
  static const double r63[5] = {0, 0.08178, 0.0001012, 6.863e-06, 5.401e-08};
  static const double r131[5] = {0, 0.023131495646825446, -2.12708367786106e-05,
                                 1.1958655661577231e-06, -9.898998170471309e-09};
  static const double r148[5] = {0, 0.02260293905255172, 6.611044993729214e-05,
                                 -6.106791008246924e-07, -5.671030078810894e-10};
  const double* row = kDefaultRow.c;
  switch (low) {
    case 1: case 2: row = r1; break;
    case 3: row = r3; break;
    case 21: row = r21; break;
    case 31: row = r31; break;
    case 37: row = r37; break;
    case 63: row = r63; break;
    case 131: row = r131; break;
    case 148: row = r148; break;
    default: break;
  }
  for (int k = 0; k < 5; ++k) c[k] = row[k];
}

// {1, c2 k / c1, c3 k^2 / c1, c4 k^3 / c1}: the radius polynomial in radians.
void rowDistortion(int type, double d[4]) {
  double c[5];
  tableCoeff(type & 0xFF, c);
  // Dividing by c[1] makes the linear term 1, and each higher power of the angle brings one more
  // factor of 180 / pi. For type 21, c[1] is 1 and d[1] is -0.000198467 * 57.2958, about -0.0114.
  d[0] = 1.0;
  d[1] = c[2] * kPerRadian / c[1];
  d[2] = c[3] * kPerRadian * kPerRadian / c[1];
  d[3] = c[4] * kPerRadian * kPerRadian * kPerRadian / c[1];
}

// There is at least one token, even for an empty text, so the first and last token can be read
// without a test. Neighbouring or trailing separators give empty tokens, which keeps the later
// fields in their positions.
std::vector<std::string> splitTokens(const std::string& text) {
  std::vector<std::string> tokens(1);
  for (char ch : text) {
    if (ch == '_')
      tokens.emplace_back();
    else
      tokens.back().push_back(ch);
  }
  return tokens;
}

// An empty token reads as 0. atoi has no defined result outside the range of int, so isValidOffset
// runs tokenInRange on the count and the trailing number before converting them.
int toInt(const std::string& s) { return std::atoi(s.c_str()); }

// A token reads as what it says: an integer field within 32 bits, a real
// field within the range of a float. Beyond them the reader would keep a
// wrapped integer or an infinity that the writer cannot print as a number.
bool tokenInRange(const std::string& s, bool integer) {
  // strtoll sets errno on overflow but does not clear it on success, so an old ERANGE would make a
  // good token fail.
  errno = 0;
  if (integer) {
    const long long v = std::strtoll(s.c_str(), nullptr, 10);
    return errno != ERANGE && v >= std::numeric_limits<int32_t>::min() && v <= std::numeric_limits<int32_t>::max();
  }
  // A real too large for a double comes back as infinity and fails the comparison below, so errno
  // is not needed here.
  const double v = std::strtod(s.c_str(), nullptr);
  return std::fabs(v) <= static_cast<double>(std::numeric_limits<float>::max());
}

// The position (1-based) of the first of the three integer fields of a lens
// group (width, height, lens type) in each layout.
int firstIntegerField(int groupSize) {
  // In the 16-field group the integers are fields 14 to 16, at its end. In the 12-field group they
  // are 7 to 9, followed by the translation. The 15-field pair is not listed because isValidOffset
  // handles it apart.
  switch (groupSize) {
    case 9: case 12: return 7;
    case 16: return 14;
    case 19: return 17;
    case 27: return 25;
    default: return 0;
  }
}
float toFloat(const std::string& s) { return static_cast<float>(std::atof(s.c_str())); }

}  // namespace

// Only the low byte of the type selects a row, so higher bits in a packed type do no harm.
void Lens::getCoeff(std::vector<double>& out, int type) {
  double c[5];
  tableCoeff(type & 0xFF, c);
  out.assign(c, c + 5);
}

double Lens::getFov(int type) { return tableFov(type & 0xFF); }

// The radius is the image height of a ray at half the field of view, so the focal length is the
// radius divided by the polynomial at that angle. Type 50 has 150 degrees and the default row: the
// polynomial at 75 degrees is 1.309, and a radius of 1309 gives a focal length of about 1000.
float Lens::getFocalLength(int type, float radius) {
  double d[4];
  rowDistortion(type, d);
  // Dividing by 360 instead of 180 halves the field of view while converting it to radians.
  const double theta = getFov(type) * M_PI / 360.0;
  double s = 0.0, power = theta;
  for (int j = 0; j < 4; ++j, power *= theta)
    if (d[j] != 0.0) s += d[j] * power;
  return radius / static_cast<float>(s);
}

Offset::Offset() = default;
Offset::Offset(const Offset&) = default;
Offset& Offset::operator=(const Offset&) = default;
Offset::~Offset() = default;

// Returns 0 for an accepted text and -1 otherwise, so the result must not be read as a boolean. It
// looks at the text alone and changes nothing in the record.
int Offset::isValidOffset(const std::string& text) {
  for (char ch : text) {
    const bool ok = (ch >= '0' && ch <= '9') || ch == '-' || ch == '.' || ch == '_' || ch == 'e';
    if (!ok) return -1;
  }
  const std::vector<std::string> tokens = splitTokens(text);
  for (size_t t = 0; t < tokens.size(); ++t) {
    // A token may hold one decimal point, but the first token is the lens count and may hold none.
    int dots = 0;
    for (char ch : tokens[t]) dots += ch == '.';
    if (dots > 1 || (t == 0 && dots > 0)) return -1;
  }
  if (!tokenInRange(tokens[0], true) || !tokenInRange(tokens.back(), true)) return -1;
  const long n = toInt(tokens[0]);
  if (n < 1 || n > 8) return -1;
  const long count = static_cast<long>(tokens.size());
  const int T = toInt(tokens.back());
  // The size of a lens group; the legacy one- and two-lens layouts end with
  // their three integer fields (width, height, packed type).
  long group = 0;
  // The trailing number tells the layouts apart: below 65536 it is a legacy text. The unsigned
  // comparison sends negative numbers to the other branch, where their high half matches no known
  // version and they are refused.
  if (static_cast<unsigned>(T) < 65536u) {
    // A single lens has the count and nine fields, the last being the trailing number itself,
    // hence 10 tokens. A pair has the count, two groups of six and three shared fields, hence 16.
    // Larger rigs have the count, full groups and a separate trailing number: three lenses take 29
    // or 38 tokens.
    if (n == 1) {
      if (count != 10) return -1;
      group = 9;
    } else if (n == 2) {
      if (count != 16) return -1;
      group = 15;
    } else if (count == 9 * n + 2) {
      group = 9;
    } else if (count == 12 * n + 2) {
      group = 12;
    } else {
      return -1;
    }
  } else {
    // The high 16 bits name the layout. A trailing number of 196608 is 3 * 65536, so groups have
    // 19 fields and two lenses need 19 * 2 + 2 = 40 tokens.
    const int V = T >> 16;
    if (V == 2) group = 16;
    else if (V == 3) group = 19;
    else if (V == 6) group = 27;
    else return -1;
    if (count != group * n + 2) return -1;
  }
  // The first and last tokens were checked above, so the loop covers only what lies between them.
  for (long t = 1; t + 1 < count; ++t) {
    bool integer = false;
    if (group == 15) {
      // Tokens 13 and 14 are the width and height shared by the pair; token 15 is the trailing
      // number.
      integer = t >= 13;
    } else {
      // The position within the group counts from 1. With 16 fields, token 30 gives 29 % 16 + 1 =
      // 14, the width of the second lens.
      const long field = (t - 1) % group + 1;
      const long first = firstIntegerField(static_cast<int>(group));
      integer = field >= first && field < first + 3;
    }
    if (!tokenInRange(tokens[static_cast<size_t>(t)], integer)) return -1;
  }
  return 0;
}

// Expects a text that isValidOffset accepted. It fills the lists but leaves offsetText, the scales
// and the radius of layouts 3 and 6 to setOffset.
void Offset::parseOffset(const std::string& text) {
  const std::vector<std::string> tok = splitTokens(text);
  const int T = toInt(tok.back());
  offsetVersion = static_cast<unsigned>(T >> 16);
  const int n = toInt(tok[0]);
  circleNum = n;
  const size_t un = static_cast<size_t>(n < 0 ? 0 : n);
  // Both readers give 0 for a position past the last token instead of reading beyond the list.
  auto f = [&](size_t index) { return index < tok.size() ? toFloat(tok[index]) : 0.0f; };
  auto i32 = [&](size_t index) { return index < tok.size() ? toInt(tok[index]) : 0; };

  if (static_cast<unsigned>(T) < 65536u) {
    offsetVersion = 0;
    for (auto* list : {&radius, &centerX, &centerY, &roll, &pitch, &yaw}) list->resize(un);
    widths.resize(un);
    heights.resize(un);
    lensTypes.resize(un);
    if (n == 2) {
      // A pair packs version and lens type into the trailing number, and both lenses share the
      // type and the size. A value of 515 is 2 * 256 + 3: version 2, type 3.
      version = T >> 8;
      for (size_t i = 0; i < 2; ++i) {
        const size_t b = 1 + 6 * i;
        radius[i] = f(b);
        centerX[i] = f(b + 1);
        centerY[i] = f(b + 2);
        yaw[i] = f(b + 3);
        pitch[i] = f(b + 4);
        roll[i] = f(b + 5);
        widths[i] = i32(13);
        heights[i] = i32(14);
        lensTypes[i] = T & 0xFF;
      }
      return;
    }
    // With three or more lenses the token count alone tells whether the groups carry translations:
    // three lenses give 29 tokens without them and 38 with them.
    const bool twelve = tok.size() == 12 * un + 2;
    if (twelve) translations.assign(un, cv::Vec3f());
    // A single lens packs its type into the low byte, so the version is shifted down. Larger rigs
    // keep types in their groups and the trailing number is the version itself.
    version = (n == 1) ? (T >> 8) : T;
    const size_t group = twelve ? 12 : 9;
    for (size_t i = 0; i < un; ++i) {
      const size_t b = 1 + group * i;
      radius[i] = f(b);
      centerX[i] = f(b + 1);
      centerY[i] = f(b + 2);
      yaw[i] = f(b + 3);
      pitch[i] = f(b + 4);
      roll[i] = f(b + 5);
      widths[i] = i32(b + 6);
      heights[i] = i32(b + 7);
      // For a single lens this field is the packed trailing number, so the mask strips the version
      // from it. The twelve-field layout stores the type whole.
      lensTypes[i] = twelve ? i32(b + 8) : (i32(b + 8) & 0xFF);
      if (twelve) translations[i] = cv::Vec3f(f(b + 9), f(b + 10), f(b + 11));
    }
    return;
  }

  // In the newer layouts the version is the second byte of the trailing number. For example,
  // 132352 is 2 * 65536 + 5 * 256, which gives offsetVersion 2 and version 5.
  version = (T >> 8) & 0xFF;
  translations.resize(un);
  distortions.resize(un);
  widths.resize(un);
  heights.resize(un);
  lensTypes.resize(un);
  for (auto* list : {&centerX, &centerY, &roll, &pitch, &yaw}) list->resize(un);
  if (offsetVersion == 2) {
    radius.resize(un);
    coefficients.resize(un);
    for (size_t i = 0; i < un; ++i) {
      const size_t b = 1 + 16 * i;
      radius[i] = f(b);
      centerX[i] = f(b + 1);
      centerY[i] = f(b + 2);
      yaw[i] = f(b + 3);
      pitch[i] = f(b + 4);
      roll[i] = f(b + 5);
      translations[i] = cv::Vec3f(f(b + 6), f(b + 7), f(b + 8));
      distortions[i] = {f(b + 9), f(b + 10), f(b + 11), f(b + 12)};
      // The text's terms belong to powers of the angle in radians, while coefficients belong to
      // degrees, so each further power takes one more factor of pi / 180. The linear term is set
      // to 1, the reverse of what rowDistortion does.
      const double d1 = distortions[i][1], d2 = distortions[i][2], d3 = distortions[i][3];
      coefficients[i] = {0.0, 1.0, d1 * kDegree, d2 * kDegree * kDegree,
                         d3 * kDegree * kDegree * kDegree};
      widths[i] = i32(b + 13);
      heights[i] = i32(b + 14);
      lensTypes[i] = i32(b + 15);
    }
    return;
  }
  // A group is eleven leading fields, the distortion terms and three integers: 11 + 5 + 3 = 19 or
  // 11 + 13 + 3 = 27. Both numbers must change together, and fitsLayout and getOffset use the same
  // term counts.
  const size_t terms = offsetVersion == 3 ? 5 : 13;
  const size_t group = offsetVersion == 3 ? 19 : 27;
  xi.resize(un);
  fx.resize(un);
  fy.resize(un);
  for (size_t i = 0; i < un; ++i) {
    const size_t b = 1 + group * i;
    xi[i] = f(b);
    fx[i] = f(b + 1);
    fy[i] = f(b + 2);
    centerX[i] = f(b + 3);
    centerY[i] = f(b + 4);
    yaw[i] = f(b + 5);
    pitch[i] = f(b + 6);
    roll[i] = f(b + 7);
    translations[i] = cv::Vec3f(f(b + 8), f(b + 9), f(b + 10));
    distortions[i].resize(terms);
    for (size_t k = 0; k < terms; ++k) distortions[i][k] = f(b + 11 + k);
    widths[i] = i32(b + 11 + terms);
    heights[i] = i32(b + 12 + terms);
    lensTypes[i] = i32(b + 13 + terms);
  }
}

// Projects the ray at half the field of view through the lens model and takes its distance from
// the centre as the radius. It needs the parsed types, xi, focal lengths and distortions. With xi
// 1, a lens of 200 degrees, no distortion and a focal length of 800, rho is sin 100 / (1 + cos
// 100) = 1.192 and the radius about 953.
void Offset::deriveOmniRadius() {
  const size_t n = static_cast<size_t>(circleNum);
  radius.resize(n);
  for (size_t i = 0; i < n; ++i) {
    const double theta = Lens::getFov(lensTypes[i] & 0xFF) * M_PI / 360.0;
    // Past 90 degrees the cosine is negative and the divisor can drop below zero; the absolute
    // value keeps rho a distance.
    const double rho = std::fabs(std::sin(theta) / (xi[i] + std::cos(theta)));
    const std::vector<float>& d = distortions[i];
    const double r2 = rho * rho;
    double P = rho + d[0] * rho * r2 + d[1] * rho * r2 * r2 + d[2] * rho * r2 * r2 * r2;
    // Version 6 adds the terms for the ninth and eleventh power of rho. Of the five terms of
    // version 3, only the first three enter the radius.
    if (offsetVersion == 6) P += d[3] * rho * std::pow(r2, 4) + d[4] * rho * std::pow(r2, 5);
    const float focal = std::sqrt(fx[i] * fy[i]);
    radius[i] = static_cast<float>(focal * P);
  }
}

// A refused text leaves the whole record as it was and gives no signal, so a caller who needs to
// know asks isValidOffset first. The radius is derived after parsing because it reads the new
// lists, and the scales go back to 1, which drops any earlier setDstSize.
void Offset::setOffset(const std::string& text) {
  if (isValidOffset(text) != 0) return;
  offsetText = text;
  parseOffset(text);
  if (offsetVersion == 3 || offsetVersion == 6) deriveOmniRadius();
  dstScales.assign(static_cast<size_t>(circleNum), 1.0f);
}

// Unknown versions are ignored. The lists are not converted: switching from 0 to 3 without filling
// xi, fx and fy makes getOffset refuse the record.
void Offset::setOffsetVersion(int v) {
  if (v == 0 || v == 2 || v == 3 || v == 6) offsetVersion = static_cast<unsigned>(v);
}

int Offset::getOffsetVersion() { return static_cast<int>(offsetVersion); }

// vsnprintf returns the length it wanted even when it had to cut, so the length is capped at 1023
// before appending. The longest call prints 16 fields, under 700 characters even for the largest
// finite floats.
void Offset::appendf(const char* format, ...) {
  char buffer[1024];
  va_list args;
  va_start(args, format);
  const int len = std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  if (len > 0) offsetText.append(buffer, static_cast<size_t>(std::min<int>(len, sizeof buffer - 1)));
}

bool Offset::fitsLayout() const {
  const size_t n = static_cast<size_t>(circleNum < 0 ? 0 : circleNum);
  auto all = [n](std::initializer_list<size_t> sizes) {
    for (size_t s : sizes)
      if (s != n) return false;
    return true;
  };
  // The writers also read heights and lens types, and every distortion
  // entry's leading terms: a record shortened through the setters is
  // refused rather than read past its lists.
  bool ok = all({centerX.size(), centerY.size(), yaw.size(), pitch.size(), roll.size(),
                 widths.size(), heights.size(), lensTypes.size()});
  if (!ok) return false;
  switch (offsetVersion) {
    // Translations are optional in the legacy layout: without one per lens, getOffset writes the
    // shorter groups instead of refusing.
    case 0: return radius.size() == n;
    case 2:
    case 3:
    case 6: {
      // These are the term counts the writer reads. A longer entry passes, and its surplus terms
      // are not written.
      const size_t terms = offsetVersion == 2 ? 4 : (offsetVersion == 3 ? 5 : 13);
      if (!all({translations.size(), distortions.size()})) return false;
      if (offsetVersion == 2 && radius.size() != n) return false;
      if (offsetVersion != 2 && !all({xi.size(), fx.size(), fy.size()})) return false;
      for (const auto& d : distortions)
        if (d.size() < terms) return false;
      return true;
    }
    default: return false;
  }
}

// The group ends with a separator so that the next group or the trailing number can follow
// directly. Three decimals are kept, so 1.23456 comes back as 1.235.
void Offset::writeLegacyGroup(int i, bool withTranslation) {
  const size_t k = static_cast<size_t>(i);
  appendf("%0.3f_%0.3f_%0.3f_%0.3f_%0.3f_%0.3f_%d_%d_%d_", radius[k], centerX[k], centerY[k], yaw[k],
          pitch[k], roll[k], widths[k], heights[k], lensTypes[k]);
  if (withTranslation)
    appendf("%0.3f_%0.3f_%0.3f_", translations[k][0], translations[k][1], translations[k][2]);
}

// Size and lens type are taken from the first lens alone, because the pair layout has room for one
// set. No separator follows, since the packed number ends the text.
void Offset::writeLegacyPair() {
  for (size_t k = 0; k < 2; ++k)
    appendf("%0.3f_%0.3f_%0.3f_%0.3f_%0.3f_%0.3f_", radius[k], centerX[k], centerY[k], yaw[k],
            pitch[k], roll[k]);
  appendf("%d_%d_%d", widths[0], heights[0], (version << 8) | lensTypes[0]);
}

// Returns 1 when a text was written. On 0, both out and offsetText are as before. The text is
// built in offsetText because appendf appends there, so after success it is also the record's own
// text.
int Offset::getOffset(std::string& out) {
  if (!fitsLayout()) return 0;
  const std::string before = offsetText;
  offsetText.clear();
  appendf("%u_", static_cast<unsigned>(circleNum));
  const size_t n = static_cast<size_t>(circleNum);
  // The low byte stays zero because these layouts store the type with each lens. With
  // offsetVersion 3 and version 2 this is 196608 + 512 = 197120.
  const int trailing = static_cast<int>(offsetVersion << 16) | (version << 8);
  if (offsetVersion == 0) {
    if (n == 1) {
      appendf("%0.3f_%0.3f_%0.3f_%0.3f_%0.3f_%0.3f_%d_%d_%d", radius[0], centerX[0], centerY[0],
              yaw[0], pitch[0], roll[0], widths[0], heights[0], (version << 8) | lensTypes[0]);
    } else if (n == 2) {
      writeLegacyPair();
    } else {
      const bool withT = translations.size() == n;
      for (size_t i = 0; i < n; ++i) writeLegacyGroup(static_cast<int>(i), withT);
      // For larger legacy rigs the version is written unshifted, as parseOffset reads it back.
      appendf("%d", version);
    }
  } else if (offsetVersion == 2) {
    for (size_t i = 0; i < n; ++i) {
      const auto& d = distortions[i];
      appendf("%0.3f_%0.3f_%0.3f_%0.3f_%0.3f_%0.3f_%0.6f_%0.6f_%0.6f_%0.8f_%0.8f_%0.8f_%0.8f_%d_%d_%d_",
              radius[i], centerX[i], centerY[i], yaw[i], pitch[i], roll[i], translations[i][0],
              translations[i][1], translations[i][2], d[0], d[1], d[2], d[3], widths[i], heights[i],
              lensTypes[i]);
    }
    appendf("%d", trailing);
  } else {
    const size_t terms = offsetVersion == 3 ? 5 : 13;
    for (size_t i = 0; i < n; ++i) {
      appendf("%0.6f_%0.3f_%0.3f_%0.3f_%0.3f_%0.3f_%0.3f_%0.3f_%0.6f_%0.6f_%0.6f_", xi[i], fx[i], fy[i],
              centerX[i], centerY[i], yaw[i], pitch[i], roll[i], translations[i][0], translations[i][1],
              translations[i][2]);
      for (size_t k = 0; k < terms; ++k) appendf("%0.8f_", distortions[i][k]);
      appendf("%d_%d_%d_", widths[i], heights[i], lensTypes[i]);
    }
    appendf("%d", trailing);
  }
  // A value the text cannot carry (a radius derived from huge focal
  // lengths is infinite) would make a text this reader refuses: nothing is
  // written then, as for a record that does not fit the layout.
  if (isValidOffset(offsetText) != 0) {
    offsetText = before;
    return 0;
  }
  out = offsetText;
  return 1;
}

// Writes the legacy layout whatever offsetVersion says, so distortions and xi are not part of the
// text. A selection whose length differs from the lens count selects every lens. After success
// offsetText describes the chosen lenses, while the lists still hold all of them.
int Offset::getOffset(std::string& out, const std::vector<bool>& selection) {
  const size_t n = static_cast<size_t>(circleNum < 0 ? 0 : circleNum);
  std::vector<size_t> chosen;
  for (size_t i = 0; i < n; ++i)
    if (selection.size() != n || selection[i]) chosen.push_back(i);
  // Only selections that make a readable text are written: both lenses
  // of a pair, or three or more lenses of a larger rig.
  const bool pair = n == 2 && chosen.size() == 2;
  const bool rig = n >= 3 && chosen.size() >= 3;
  const bool legacyOk = centerX.size() >= n && centerY.size() >= n && radius.size() >= n &&
                        yaw.size() >= n && pitch.size() >= n && roll.size() >= n &&
                        widths.size() >= n && heights.size() >= n && lensTypes.size() >= n;
  if ((!pair && !rig) || !legacyOk) return 0;
  const std::string before = offsetText;
  offsetText.clear();
  // The count must be that of the chosen lenses, since the reader works out the group size from
  // it.
  appendf("%u_", static_cast<unsigned>(chosen.size()));
  if (pair) {
    writeLegacyPair();
  } else {
    const bool withT = translations.size() == n;
    for (size_t i : chosen) writeLegacyGroup(static_cast<int>(i), withT);
    appendf("%d", version);
  }
  if (isValidOffset(offsetText) != 0) {
    offsetText = before;
    return 0;
  }
  out = offsetText;
  return 1;
}

// Accessors.

float Offset::scaled(float v, int i) const {
  // Scales apply only when there is one for each lens; otherwise the value passes unchanged. In
  // the first case the index has to be below circleNum, which callers ensure.
  if (dstScales.size() == static_cast<size_t>(circleNum)) return v * dstScales[static_cast<size_t>(i)];
  return v;
}

// Stores the number and leaves the lists and scales at their sizes. If the scales no longer match
// the count, scaled passes values through until setDstSize or setOffset makes new ones.
void Offset::setCircleNum(int n) { circleNum = n; }
bool Offset::getCircleNum(int& n) { n = circleNum; return true; }
void Offset::setVersion(Lens::LENSVER v) { version = v; }
bool Offset::getVersion(Lens::LENSVER& v) { v = version; return true; }
void Offset::setLensType(const std::vector<Lens::LENSTYPE>& types) { lensTypes = types; }
bool Offset::getLensType(std::vector<Lens::LENSTYPE>& types) { types = lensTypes; return true; }
// An index outside the list returns false and leaves the output as it was, whereas the list form
// above copies whatever is there and returns true even for an empty list.
bool Offset::getLensType(Lens::LENSTYPE& type, int i) {
  if (i < 0 || static_cast<size_t>(i) >= lensTypes.size()) return false;
  type = lensTypes[static_cast<size_t>(i)];
  return true;
}
void Offset::setSize(const std::vector<int>& w, const std::vector<int>& h) { widths = w; heights = h; }
void Offset::setWidthAndHeight(const std::vector<int>& w, const std::vector<int>& h) { setSize(w, h); }
bool Offset::getSize(std::vector<int>& w, std::vector<int>& h) { w = widths; h = heights; return true; }
bool Offset::getWidthAndHeight(std::vector<int>& w, std::vector<int>& h) { return getSize(w, h); }
bool Offset::getSize(int& w, int& h, int i) {
  const size_t k = static_cast<size_t>(i);
  if (i < 0 || k >= widths.size() || k >= heights.size()) return false;
  w = widths[k];
  h = heights[k];
  return true;
}
void Offset::setCenter(const std::vector<float>& x, const std::vector<float>& y) { centerX = x; centerY = y; }
// Centres are returned in the pixels of the source image, without the scale that getCircle
// applies.
bool Offset::getCenter(std::vector<float>& x, std::vector<float>& y) const {
  if (centerX.empty() || centerY.empty()) return false;
  x = centerX;
  y = centerY;
  return true;
}
bool Offset::getCenter(float& x, float& y, int i) const {
  if (centerX.empty() || centerY.empty() || i < 0 || i >= circleNum) return false;
  const size_t k = static_cast<size_t>(i);
  if (k >= centerX.size() || k >= centerY.size()) return false;
  x = centerX[k];
  y = centerY[k];
  return true;
}
void Offset::setCircle(const std::vector<float>& x, const std::vector<float>& y, const std::vector<float>& r) {
  centerX = x; centerY = y; radius = r;
}
// The radius keeps its former value here; it is not derived again from the new focal lengths.
void Offset::setCircle(const std::vector<float>& x, const std::vector<float>& y, const std::vector<float>& fxs,
                       const std::vector<float>& fys, const std::vector<float>& xis) {
  centerX = x; centerY = y; fx = fxs; fy = fys; xi = xis;
}
// Sizes are tested before any output is resized, so a false result leaves the outputs alone.
// Values come out in destination pixels: a radius of 1500 at scale 0.5 gives 750.
bool Offset::getCircle(std::vector<float>& x, std::vector<float>& y, std::vector<float>& r) {
  if (!(offsetVersion == 0 || offsetVersion == 2 || offsetVersion == 3 || offsetVersion == 6)) return false;
  const size_t n = static_cast<size_t>(circleNum);
  if (centerX.size() < n || centerY.size() < n || radius.size() < n) return false;
  x.resize(n); y.resize(n); r.resize(n);
  for (size_t i = 0; i < n; ++i) {
    x[i] = scaled(centerX[i], static_cast<int>(i));
    y[i] = scaled(centerY[i], static_cast<int>(i));
    r[i] = scaled(radius[i], static_cast<int>(i));
  }
  return true;
}
bool Offset::getCircle(float& x, float& y, float& r, int i) {
  if (!(offsetVersion == 0 || offsetVersion == 2 || offsetVersion == 3 || offsetVersion == 6)) return false;
  const size_t k = static_cast<size_t>(i);
  if (i < 0 || k >= centerX.size() || k >= centerY.size() || k >= radius.size()) return false;
  x = scaled(centerX[k], i);
  y = scaled(centerY[k], i);
  r = scaled(radius[k], i);
  return true;
}
bool Offset::getCircle(std::vector<float>& x, std::vector<float>& y, std::vector<float>& fxs,
                       std::vector<float>& fys, std::vector<float>& xis) {
  if (!(offsetVersion == 3 || offsetVersion == 6)) return false;
  const size_t n = static_cast<size_t>(circleNum);
  if (centerX.size() < n || centerY.size() < n || fx.size() < n || fy.size() < n || xi.size() < n) return false;
  x.resize(n); y.resize(n); fxs.resize(n); fys.resize(n); xis.resize(n);
  for (size_t i = 0; i < n; ++i) {
    const int ii = static_cast<int>(i);
    x[i] = scaled(centerX[i], ii);
    y[i] = scaled(centerY[i], ii);
    fxs[i] = scaled(fx[i], ii);
    fys[i] = scaled(fy[i], ii);
    // xi is a ratio without a unit, so it is not scaled as the pixel values are.
    xis[i] = xi[i];
  }
  return true;
}
bool Offset::getCircle(float& x, float& y, float& fxo, float& fyo, float& xio, int i) {
  if (!(offsetVersion == 3 || offsetVersion == 6)) return false;
  const size_t k = static_cast<size_t>(i);
  if (i < 0 || k >= centerX.size() || k >= centerY.size() || k >= fx.size() || k >= fy.size() || k >= xi.size())
    return false;
  x = scaled(centerX[k], i);
  y = scaled(centerY[k], i);
  fxo = scaled(fx[k], i);
  fyo = scaled(fy[k], i);
  xio = xi[k];
  return true;
}
// The arguments run roll, pitch, yaw, while the texts store yaw, pitch, roll.
void Offset::setEuler(const std::vector<float>& r, const std::vector<float>& p, const std::vector<float>& y) {
  roll = r; pitch = p; yaw = y;
}
bool Offset::getEuler(std::vector<float>& r, std::vector<float>& p, std::vector<float>& y) {
  r = roll; p = pitch; y = yaw;
  return true;
}
bool Offset::getEuler(float& r, float& p, float& y, int i) {
  const size_t k = static_cast<size_t>(i);
  if (i < 0 || k >= roll.size() || k >= pitch.size() || k >= yaw.size()) return false;
  r = roll[k]; p = pitch[k]; y = yaw[k];
  return true;
}
void Offset::setTs(const std::vector<cv::Vec3f>& ts) { translations = ts; }
bool Offset::getTs(std::vector<cv::Vec3f>& ts) { ts = translations; return true; }
bool Offset::getTs(cv::Vec3f& t, int i) {
  if (i < 0 || static_cast<size_t>(i) >= translations.size()) return false;
  t = translations[static_cast<size_t>(i)];
  return true;
}
void Offset::setDistortion(const std::vector<std::vector<float>>& d) { distortions = d; }
// Stored distortions are used when there is one entry per lens; the index must then be valid.
// Otherwise the terms come from the measured row of the lens type, and a lens without a type gets
// type 0, whose row gives {1, 0, 0, 0}.
void Offset::getDistortion(std::vector<float>& d, int i) {
  if (distortions.size() == static_cast<size_t>(circleNum)) {
    d = distortions[static_cast<size_t>(i)];
    return;
  }
  double row[4];
  rowDistortion(static_cast<size_t>(i) < lensTypes.size() ? lensTypes[static_cast<size_t>(i)] : 0, row);
  d.assign({static_cast<float>(row[0]), static_cast<float>(row[1]), static_cast<float>(row[2]),
            static_cast<float>(row[3])});
}
void Offset::getDistortion(std::vector<std::vector<float>>& d) {
  d.assign(static_cast<size_t>(std::max(circleNum, 0)), {});
  for (size_t i = 0; i < d.size(); ++i) getDistortion(d[i], static_cast<int>(i));
}
// For versions 3 and 6 the output is left as it was, as their distortion is no polynomial of the
// angle. Version 2 fills the stored list while parsing; a legacy record falls back to the table.
void Offset::getCoefficients(std::vector<double>& c, int i) {
  if (!(offsetVersion == 0 || offsetVersion == 2)) return;
  if (coefficients.size() == static_cast<size_t>(circleNum)) {
    c = coefficients[static_cast<size_t>(i)];
    return;
  }
  Lens::getCoeff(c, static_cast<size_t>(i) < lensTypes.size() ? lensTypes[static_cast<size_t>(i)] : 0);
}
void Offset::getCoefficients(std::vector<std::vector<double>>& c) {
  if (!(offsetVersion == 0 || offsetVersion == 2)) return;
  c.resize(static_cast<size_t>(std::max(circleNum, 0)));
  for (size_t i = 0; i < c.size(); ++i) getCoefficients(c[i], static_cast<int>(i));
}
void Offset::setDstSize(const std::vector<int>& w, const std::vector<int>& h) {
  const size_t n = static_cast<size_t>(std::max(circleNum, 0));
  // A record that has no scales yet gets them now, one per lens.
  if (dstScales.size() != n) dstScales.assign(n, 1.0f);
  for (size_t i = 0; i < n && i < w.size() && i < h.size() && i < widths.size() && i < heights.size(); ++i) {
    // The scale is valid only if the aspect ratio stays exactly the same. Cross-multiplying in 64
    // bits avoids both rounding and overflow. Going from 3840x1920 to 1920x960 gives 3686400 on
    // both sides and a scale of 0.5; 1920x1080 does not match and sets the scale, and so every
    // scaled value, to 0.
    if (static_cast<long long>(w[i]) * heights[i] == static_cast<long long>(widths[i]) * h[i] && widths[i] != 0)
      dstScales[i] = static_cast<float>(w[i]) / static_cast<float>(widths[i]);
    else
      dstScales[i] = 0.0f;
  }
}
// Takes the geometric mean of fx and fy if they exist, else the table row of the lens type when no
// distortions are stored, else the stored polynomial. The index is not tested here, so it must
// name an existing lens.
void Offset::getFocalLength(float& f, int i) {
  const size_t k = static_cast<size_t>(i);
  if (!fx.empty() && !fy.empty()) {
    f = scaled(std::sqrt(fx[k] * fy[k]), i);
    return;
  }
  if (distortions.empty()) {
    f = scaled(Lens::getFocalLength(lensTypes[k], radius[k]), i);
    return;
  }
  const double theta = Lens::getFov(lensTypes[k]) * M_PI / 360.0;
  double s = 0.0, power = theta;
  if (k < distortions.size())
    for (float term : distortions[k]) {
      if (term != 0.0f) s += term * power;
      // The power grows even when a zero term is skipped, so every term keeps its own power of the
      // angle.
      power *= theta;
    }
  f = scaled(radius[k] / static_cast<float>(s), i);
}
void Offset::getFocalLength(std::vector<float>& f) {
  f.clear();
  for (int i = 0; i < circleNum; ++i) {
    float v = 0.0f;
    getFocalLength(v, i);
    f.push_back(v);
  }
}
// Without fx and fy, both outputs get the same value, computed from the table row of the lens
// type.
void Offset::getFocalLength(float& fxo, float& fyo, int i) {
  const size_t k = static_cast<size_t>(i);
  if (!fx.empty() && !fy.empty()) {
    fxo = scaled(fx[k], i);
    fyo = scaled(fy[k], i);
    return;
  }
  fxo = fyo = scaled(Lens::getFocalLength(lensTypes[k], radius[k]), i);
}
void Offset::getFocalLength(std::vector<float>& fxs, std::vector<float>& fys) {
  const size_t n = static_cast<size_t>(std::max(circleNum, 0));
  fxs.resize(n);
  fys.resize(n);
  for (size_t i = 0; i < n; ++i) getFocalLength(fxs[i], fys[i], static_cast<int>(i));
}
// Fills a 3x3 float matrix with focal lengths on the diagonal and the centre in the last column,
// in destination pixels. getFocalLength has already applied the scale, so f is not scaled again.
// For any other version the matrix stays the identity.
void Offset::getKs(cv::Mat& K, int i) {
  K = cv::Mat::eye(3, 3, CV_32F);
  const size_t k = static_cast<size_t>(i);
  if (offsetVersion == 0 || offsetVersion == 2) {
    float f = 0.0f;
    getFocalLength(f, i);
    K.at<float>(0, 0) = K.at<float>(1, 1) = f;
    K.at<float>(0, 2) = scaled(centerX[k], i);
    K.at<float>(1, 2) = scaled(centerY[k], i);
  } else if (offsetVersion == 3 || offsetVersion == 6) {
    K.at<float>(0, 0) = scaled(fx[k], i);
    K.at<float>(1, 1) = scaled(fy[k], i);
    K.at<float>(0, 2) = scaled(centerX[k], i);
    K.at<float>(1, 2) = scaled(centerY[k], i);
  }
}
void Offset::getKs(std::vector<cv::Mat>& Ks) {
  Ks.clear();
  Ks.resize(static_cast<size_t>(std::max(circleNum, 0)));
  for (size_t i = 0; i < Ks.size(); ++i) getKs(Ks[i], static_cast<int>(i));
}

namespace {

// The widest sensor image a mask is made for; larger sizes come only from
// damaged calibration texts.
constexpr long long kMaxMaskPixels = 1LL << 28;

// Only the first lens's size counts, because the mask is made in that size. The product is taken
// in 64 bits; 16384 by 16384 is exactly the limit and still passes.
bool maskSizeUsable(const std::vector<int>& w, const std::vector<int>& h) {
  if (w.empty() || h.empty() || w[0] <= 0 || h[0] <= 0) return false;
  return static_cast<long long>(w[0]) * h[0] <= kMaxMaskPixels;
}

// Sets to 1 every pixel closer to one of the centres first to last - 1 than the shrunken radius,
// and never clears one, so the mask must be zeroed before. Tasks split the image by rows, so no
// two of them write the same pixel and no lock is needed.
void markCircles(cv::Mat& mask, const std::vector<float>& cx, const std::vector<float>& cy,
                 const std::vector<float>& r, size_t first, size_t last, float factor) {
  tbb::parallel_for(tbb::blocked_range<int>(0, mask.rows, 1), [&](const tbb::blocked_range<int>& rows) {
    for (int y = rows.begin(); y < rows.end(); ++y) {
      unsigned char* row = mask.ptr<unsigned char>(y);
      for (int x = 0; x < mask.cols; ++x)
        for (size_t j = first; j < last; ++j) {
          const float dx = cx[j] - static_cast<float>(x), dy = cy[j] - static_cast<float>(y);
          if (r[j] * factor > std::sqrt(dx * dx + dy * dy)) row[x] = 1;
        }
    }
  });
}

}  // namespace

// Marks the circles of all lenses in one mask, in unscaled source pixels. A lone lens is marked at
// 0.7 of its radius, so 1000 becomes 700; the indexed form below uses the full radius.
bool Offset::getFisheyeMask(cv::Mat& mask) {
  const size_t n = static_cast<size_t>(std::max(circleNum, 0));
  if (!maskSizeUsable(widths, heights) || centerX.size() < n || centerY.size() < n || radius.size() < n)
    return false;
  mask.create(heights[0], widths[0], CV_8UC1);
  // create keeps the existing memory when size and type already fit, so old marks have to be
  // cleared.
  mask.setTo(0);
  markCircles(mask, centerX, centerY, radius, 0, n, circleNum == 1 ? 0.7f : 1.0f);
  return true;
}

bool Offset::getFisheyeMask(cv::Mat& mask, int i) {
  const size_t k = static_cast<size_t>(i);
  if (!maskSizeUsable(widths, heights) || i < 0 || k >= centerX.size() || k >= centerY.size() ||
      k >= radius.size())
    return false;
  mask.create(heights[0], widths[0], CV_8UC1);
  mask.setTo(0);
  markCircles(mask, centerX, centerY, radius, k, k + 1, 1.0f);
  return true;
}

}  // namespace crv

// Lens rotations, conversions, splitting and printing.

#include <Eigen/Dense>

#include <iostream>
#include <opencv2/core.hpp>

namespace crv {

namespace {

constexpr float kFloatPi = 3.14159274f;

// The angle is reduced while still in degrees, where fmod is exact, so large angles lose no
// precision in the conversion. The sign is kept: -450 becomes -90.
void angleSinCos(float angle, float& s, float& c) {
  const float reduced = std::fmod(angle, 360.0f);
  const float rad = static_cast<float>(reduced * kDegree);
  s = std::sin(rad);
  c = std::cos(rad);
}

// Computes m = m * r for row-major 3x3 matrices. The product is collected in out first, because
// each row of m is still needed while its new values are formed, and r may be the same array as m.
void mulRight(float* m, const float* r) {
  float out[9];
  for (int a = 0; a < 3; ++a)
    for (int b = 0; b < 3; ++b) {
      float sum = 0.0f;
      for (int k = 0; k < 3; ++k) sum += m[a * 3 + k] * r[k * 3 + b];
      out[a * 3 + b] = sum;
    }
  for (int k = 0; k < 9; ++k) m[k] = out[k];
}

// Finds k1 to k4 so that theta * (1 + k1 theta^2 + ... + k4 theta^8) follows theta * (1 + d1 theta
// + d2 theta^2 + d3 theta^3) up to half the field of view. The leading term of dist is taken as 1
// and not read.
void fitOpencvFisheye(const std::vector<float>& dist, std::vector<float>& out, float fov, double step) {
  const float h = fov * 0.5f;
  std::vector<Eigen::Vector4d> rows;
  std::vector<double> ys;
  const double d1 = dist.size() > 1 ? dist[1] : 0.0, d2 = dist.size() > 2 ? dist[2] : 0.0,
               d3 = dist.size() > 3 ? dist[3] : 0.0;
  if (h >= 0.0f) {
    double t = 0.0;
    // Samples run from 0 to the half angle in degrees. At 200 degrees and a step of 0.5 that makes
    // 201 samples; a field of view of 0 leaves the single sample at 0.
    do {
      const double theta = t * 3.141592653589793 / 180.0;
      const double t2 = theta * theta, t4 = t2 * t2, t6 = t4 * t2, t8 = t6 * t2;
      // Both sides are divided by theta and reduced by 1, which leaves a system linear in the four
      // unknowns.
      rows.emplace_back(t2, t4, t6, t8);
      ys.push_back(d1 * theta + d2 * t2 + d3 * theta * t2);
      t += step;
    } while (h >= t);
  }
  Eigen::MatrixXd A(static_cast<Eigen::Index>(rows.size()), 4);
  Eigen::VectorXd y(static_cast<Eigen::Index>(ys.size()));
  for (size_t r = 0; r < rows.size(); ++r) {
    A.row(static_cast<Eigen::Index>(r)) = rows[r].transpose();
    y[static_cast<Eigen::Index>(r)] = ys[r];
  }
  // The normal equations shrink any number of samples to a 4x4 system.
  const Eigen::Matrix4d N = A.transpose() * A;
  // A singular normal matrix (a single sample) fits nothing.
  Eigen::Vector4d k = Eigen::Vector4d::Zero();
  if (rows.size() > 0 && Eigen::FullPivLU<Eigen::Matrix4d>(N).isInvertible())
    k = N.partialPivLu().inverse() * A.transpose() * y;
  out = {1.0f, static_cast<float>(k[0]), static_cast<float>(k[1]), static_cast<float>(k[2]),
         static_cast<float>(k[3])};
}

}  // namespace

// Multiplies m from the right by a turn about the second axis, with the angle in degrees. m must
// already hold a matrix, such as the identity; rotYaw and rotRoll do the same about the third and
// first axis.
void Offset::rotPitch(float angle, float* m) {
  float s, c;
  angleSinCos(angle, s, c);
  const float r[9] = {c, 0, s, 0, 1, 0, -s, 0, c};
  mulRight(m, r);
}
void Offset::rotYaw(float angle, float* m) {
  float s, c;
  angleSinCos(angle, s, c);
  const float r[9] = {c, -s, 0, s, c, 0, 0, 0, 1};
  mulRight(m, r);
}
void Offset::rotRoll(float angle, float* m) {
  float s, c;
  angleSinCos(angle, s, c);
  const float r[9] = {1, 0, 0, 0, c, -s, 0, s, c};
  mulRight(m, r);
}
void Offset::mul(float* a, float* b) { mulRight(a, b); }

// True only if all three angle lists reach lens i, so testing the last lens covers the whole rig.
bool Offset::lensAngles(int i) const {
  const size_t k = static_cast<size_t>(i);
  return i >= 0 && k < roll.size() && k < pitch.size() && k < yaw.size();
}

// Builds R as pitch, yaw, roll, multiplied in that order, with 90 degrees added to the pitch;
// rotEuler relies on this order and offset when it recovers the angles. A lens without angles gets
// the identity.
void Offset::getRot(cv::Mat& R, int i) {
  float m[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  if (lensAngles(i)) {
    const size_t k = static_cast<size_t>(i);
    rotPitch(pitch[k] + 90.0f, m);
    rotYaw(yaw[k], m);
    rotRoll(roll[k], m);
  }
  // The matrix header only points at the local array, so the clone is needed for R to outlive this
  // call.
  R = cv::Mat(3, 3, CV_32F, m).clone();
}
void Offset::getRot(std::vector<cv::Mat>& Rs) {
  Rs.clear();
  Rs.resize(static_cast<size_t>(std::max(circleNum, 0)));
  for (size_t i = 0; i < Rs.size(); ++i) getRot(Rs[i], static_cast<int>(i));
}
void Offset::getRefRot(cv::Mat& R, int i) {
  if (i == 0) {
    R = cv::Mat::eye(3, 3, CV_32F);
    return;
  }
  cv::Mat Ri, R0;
  getRot(Ri, i);
  getRot(R0, 0);
  // The transpose of a rotation is its inverse, so this is the rotation of lens i relative to lens
  // 0. Lens 0 returned early with an exact identity, free of rounding.
  R = Ri * R0.t();
}
void Offset::getRefRot(std::vector<cv::Mat>& Rs) {
  Rs.clear();
  Rs.resize(static_cast<size_t>(std::max(circleNum, 0)));
  for (size_t i = 0; i < Rs.size(); ++i) getRefRot(Rs[i], static_cast<int>(i));
}

// Turns the whole rig by the given angles. Each lens's rotation is multiplied from the right by
// the same turn, so the rotations between lenses stay as they were, and the new matrices are split
// back into angles. If the last lens has no angles nothing changes; without lenses the lists are
// emptied.
void Offset::rotEuler(float r, float p, float y) {
  const size_t n = static_cast<size_t>(std::max(circleNum, 0));
  if (n == 0 || !lensAngles(static_cast<int>(n) - 1)) {
    if (n == 0) roll.clear(), pitch.clear(), yaw.clear();
    return;
  }
  float d[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  rotPitch(p, d);
  rotYaw(y, d);
  rotRoll(r, d);
  cv::Mat R0;
  getRot(R0, 0);
  const cv::Mat P = R0 * cv::Mat(3, 3, CV_32F, d);
  // The results go to separate lists because getRefRot reads the stored angles of lens 0 and lens
  // i in each pass. Writing them back at once would turn later lenses against an already changed
  // lens 0.
  std::vector<float> nr(n), np(n), ny(n);
  for (size_t i = 0; i < n; ++i) {
    cv::Mat ref;
    getRefRot(ref, static_cast<int>(i));
    const cv::Mat M = ref * P;
    auto m = [&](int a, int b) { return M.at<float>(a, b); };
    // A, B and C are the negated angles, which is why they are multiplied by -180 below.
    float A = std::atan2(m(2, 0), m(0, 0));
    float g = std::sqrt(m(1, 1) * m(1, 1) + m(1, 2) * m(1, 2));
    // The same rotation can be written with two sets of angles. A positive A is moved by half a
    // turn and the cosine g changes sign with it, which keeps the pitch between -90 and 90. An A
    // of 30 degrees becomes -150, and the pitch 150 - 90 = 60.
    if (A > 0) {
      A -= kFloatPi;
      g = -g;
    }
    const float B = std::atan2(-m(1, 0), g);
    const float C = std::atan2(m(0, 1) * std::sin(A) - m(2, 1) * std::cos(A),
                               m(2, 2) * std::cos(A) - m(0, 2) * std::sin(A));
    // The 90 degrees that getRot adds are taken off again.
    np[i] = A * -180.0f / kFloatPi - 90.0f;
    ny[i] = B * -180.0f / kFloatPi;
    nr[i] = C * -180.0f / kFloatPi;
  }
  roll = nr;
  pitch = np;
  yaw = ny;
}

// Samples every 0.05 degrees, ten times as densely as coeffs2OpencvFisheye; otherwise the two are
// the same fit.
void Offset::distortion2OpencvFisheye(const std::vector<float>& dist, std::vector<float>& out, float fov) {
  fitOpencvFisheye(dist, out, fov, 0.05);
}
void Offset::coeffs2OpencvFisheye(const std::vector<float>& dist, std::vector<float>& out, float fov) {
  fitOpencvFisheye(dist, out, fov, 0.5);
}
void Offset::getDistortionOpencvFisheye(std::vector<float>& out, int i) {
  std::vector<float> dist;
  getDistortion(dist, i);
  const size_t k = static_cast<size_t>(i);
  // A lens without a type gets type 0 with a field of view of 0. The fit then has one sample, its
  // matrix is singular, and the result is {1, 0, 0, 0, 0}.
  const int type = k < lensTypes.size() ? lensTypes[k] : 0;
  distortion2OpencvFisheye(dist, out, static_cast<float>(Lens::getFov(type)));
}
void Offset::getDistortionOpencvFisheye(std::vector<std::vector<float>>& out) {
  out.clear();
  out.resize(static_cast<size_t>(std::max(circleNum, 0)));
  for (size_t i = 0; i < out.size(); ++i) getDistortionOpencvFisheye(out[i], static_cast<int>(i));
}

// Makes one single-lens record per lens, or none at all if a required list is too short. Each part
// starts as a full copy, so its offsetText is still that of the whole rig until getOffset rewrites
// it.
std::vector<Offset> Offset::Split() {
  const size_t n = static_cast<size_t>(std::max(circleNum, 0));
  std::vector<Offset> parts;
  const bool complete = widths.size() >= n && heights.size() >= n && centerX.size() >= n && centerY.size() >= n &&
                        radius.size() >= n && lensAngles(static_cast<int>(n) - 1);
  if (n == 0 || !complete) return parts;
  for (size_t i = 0; i < n; ++i) {
    Offset c(*this);
    c.circleNum = 1;
    c.widths = {widths[i]};
    c.heights = {heights[i]};
    c.centerX = {centerX[i]};
    c.centerY = {centerY[i]};
    c.radius = {radius[i]};
    c.roll = {roll[i]};
    c.pitch = {pitch[i]};
    c.yaw = {yaw[i]};
    // Optional lists are cut to one entry only if they have one per lens; otherwise the part keeps
    // them unchanged.
    auto one = [&](auto& list) {
      if (list.size() == n) list = {list[i]};
    };
    one(c.dstScales);
    one(c.lensTypes);
    one(c.translations);
    one(c.distortions);
    one(c.coefficients);
    one(c.xi);
    one(c.fx);
    one(c.fy);
    parts.push_back(c);
  }
  // A pair whose size is not square is treated as two lenses in one image, side by side or
  // stacked. With 3840x1920 and a second centre at x = 2880, the width becomes 1920 and the centre
  // 2880 - 1920 = 960. The size is halved first because the shift is the new size.
  if (n == 2 && parts[1].widths[0] != parts[1].heights[0]) {
    if (parts[1].widths[0] > parts[1].heights[0]) {
      for (auto& c : parts) c.widths[0] /= 2;
      parts[1].centerX[0] -= static_cast<float>(parts[1].widths[0]);
    } else {
      for (auto& c : parts) c.heights[0] /= 2;
      parts[1].centerY[0] -= static_cast<float>(parts[1].heights[0]);
    }
  }
  return parts;
}

void Offset::printParams() {
  const size_t n = static_cast<size_t>(std::max(circleNum, 0));
  if (centerX.size() < n || centerY.size() < n || lensTypes.size() < n) return;
  for (size_t i = 0; i < n; ++i) {
    const int ii = static_cast<int>(i);
    std::cout << "Cam" << ii << std::endl;
    float f = 0.0f;
    getFocalLength(f, ii);
    // getFocalLength has already applied the scale, so only the centres, read straight from the
    // lists, need it here.
    const float s = dstScales.size() == n ? dstScales[i] : 1.0f;
    cv::Mat K = cv::Mat::eye(3, 3, CV_32F);
    K.at<float>(0, 0) = K.at<float>(1, 1) = f;
    K.at<float>(0, 2) = centerX[i] * s;
    K.at<float>(1, 2) = centerY[i] * s;
    std::cout << "K:" << std::endl << K << std::endl << std::endl;
    cv::Mat R;
    getRefRot(R, ii);
    std::cout << "R:" << std::endl << R << std::endl << std::endl;
    std::vector<float> d;
    getDistortion(d, ii);
    // The print below reads terms 1 to 3, so a shorter list is padded with zeros.
    d.resize(std::max<size_t>(d.size(), 4), 0.0f);
    std::cout << "distortion:\r\n"
              << "radius = theta*(1 + " << d[1] << " * theta + " << d[2] << " * theta^2 +" << d[3] << " * theta^3)"
              << std::endl
              << std::endl;
    std::vector<float> o;
    distortion2OpencvFisheye(d, o, static_cast<float>(Lens::getFov(lensTypes[i])));
    std::cout << "distortion:\r\n"
              << "radius = theta*(1 + " << o[1] << " * theta^2 + " << o[2] << " * theta^4 + " << o[3]
              << " * theta^6 + " << o[4] << " * theta^8)" << std::endl
              << std::endl;
  }
}

// Reads a text into a temporary record, lets change edit sizes and centres, and writes it back in
// the same layout. out is assigned last and only on success, so it keeps its value when a text is
// refused or has a single lens. The fresh record has scales of 1, so getCircle returns the stored
// values.
template <typename Change>
void Offset::convertPair(const std::string& in, std::string& out, Change change) {
  Offset record;
  if (record.isValidOffset(in) != 0) return;
  record.setOffset(in);
  if (record.circleNum < 2) return;
  std::vector<int> w = record.widths, h = record.heights;
  std::vector<float> cx, cy, r;
  if (!record.getCircle(cx, cy, r) || w.size() < 2 || h.size() < 2) return;
  change(w, h, cx, cy);
  record.widths = w;
  record.heights = h;
  record.centerX = cx;
  record.centerY = cy;
  record.radius = r;
  std::string written;
  if (record.getOffset(written) == 1) out = written;
}

// Halves the height and moves both centres vertically. With a width of 2304 and a height of 1152,
// c is 48.5, the height becomes 576 and cy moves by 48.5 - 576 = -527.5.
void Offset::normal2One120fps(const std::string& in, std::string& out) {
  convertPair(in, out, [](std::vector<int>& w, std::vector<int>& h, std::vector<float>& cx, std::vector<float>& cy) {
    (void)cx;
    const float c = static_cast<float>(24 * w[0]) / 1152.0f + 0.5f;
    for (size_t k = 0; k < 2; ++k) {
      h[k] = h[k] / 2;
      cy[k] = cy[k] + (c - static_cast<float>(h[k]));
    }
  });
}

// Undoes normal2One120fps: the width is unchanged, so c is the same, and half the doubled height
// is the height that was subtracted there. An odd height does not return, as 1153 is halved to 576
// and doubled to 1152.
void Offset::one120fps2Normal(const std::string& in, std::string& out) {
  convertPair(in, out, [](std::vector<int>& w, std::vector<int>& h, std::vector<float>& cx, std::vector<float>& cy) {
    (void)cx;
    const float c = static_cast<float>(24 * w[0]) / 1152.0f + 0.5f;
    for (size_t k = 0; k < 2; ++k) {
      h[k] = 2 * h[k];
      cy[k] = cy[k] - (c - static_cast<float>(h[k] / 2));
    }
  });
}

void Offset::cvtOffsetRgb2Raw(const std::string& in, std::string& out) {
  convertPair(in, out, [](std::vector<int>& w, std::vector<int>& h, std::vector<float>& cx, std::vector<float>& cy) {
    // Moves the second lens from beside the first to below it. With 3840x1920, a centre of (2880,
    // 960) becomes (960, 2880) and the size 1920x3840. The centre must be moved before the loop,
    // since it needs the old width and height.
    cx[1] = static_cast<float>(cx[1] - w[1] * 0.5);
    cy[1] = static_cast<float>(h[1]) + cy[1];
    for (size_t k = 0; k < 2; ++k) {
      w[k] = static_cast<int>(w[k] * 0.5);
      h[k] = 2 * h[k];
    }
  });
}

void Offset::cvtOffsetRaw2Rgb(const std::string& in, std::string& out) {
  convertPair(in, out, [](std::vector<int>& w, std::vector<int>& h, std::vector<float>& cx, std::vector<float>& cy) {
    // The reverse order of cvtOffsetRgb2Raw: sizes are restored first because the shift uses the
    // side-by-side size. From 1920x3840 the size becomes 3840x1920, and the centre (960, 2880)
    // returns to (2880, 960).
    for (size_t k = 0; k < 2; ++k) {
      w[k] = 2 * w[k];
      h[k] = static_cast<int>(h[k] * 0.5);
    }
    cx[1] = static_cast<float>(w[1] * 0.5 + cx[1]);
    cy[1] = cy[1] - static_cast<float>(h[1]);
  });
}

}  // namespace crv
