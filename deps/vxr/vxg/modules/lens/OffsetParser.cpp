/*
 * Translates calibration text, numbers joined by underscores, into camera records and back. The
 * first piece is the lens count and the last one selects the record layout, so Parse reads both
 * ends before anything between them. Fisheye layouts store an image radius instead of a focal
 * length, and both directions convert through the lens polynomial at half the GetFov angle.
 * ParamsToOffset mirrors Parse field by field, so a change to a layout, an angle order or a width
 * rule has to be made in both.
 */
#include "lens/OffsetParser.h"

#include <Eigen/Geometry>

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <vector>

namespace CorvanaLens {

namespace {

constexpr double kParserPerRadian = 180.0 / M_PI;
constexpr double kParserDegree = M_PI / 180.0;
// No camera has more lenses; a larger count that the text cannot hold is
// refused before anything is allocated for it.
constexpr long kParserMaxPlausibleLenses = 8;

// One trailing underscore adds no piece, so "a_b_" and "a_b" both give two. Empty pieces elsewhere
// are kept, which keeps the later ones at their positions. The result holds at least one piece
// unless the text is a lone underscore run of length one, which leaves one empty piece.
std::vector<std::string> splitPieces(const std::string& text) {
  std::vector<std::string> pieces(1);
  for (char ch : text) {
    if (ch == '_')
      pieces.emplace_back();
    else
      pieces.back().push_back(ch);
  }
  if (!text.empty() && text.back() == '_') pieces.pop_back();
  return pieces;
}

// A piece reads as what its field holds: an integer within 32 bits, a real
// within the range of a float. Beyond them atoi would wrap and atof give an
// infinity, which no lens model works with and no calibration text prints.
bool parserIntegerInRange(const std::string& piece) {
  // strtoll sets errno on overflow but does not clear it on success, so an old value would be
  // taken for a failure.
  errno = 0;
  const long long v = std::strtoll(piece.c_str(), nullptr, 10);
  return errno != ERANGE && v >= std::numeric_limits<int32_t>::min() && v <= std::numeric_limits<int32_t>::max();
}

bool parserRealInRange(const std::string& piece) {
  const double v = std::strtod(piece.c_str(), nullptr);
  // An overflowing number reads as infinity and fails the comparison, and so does NaN.
  return std::fabs(v) <= static_cast<double>(std::numeric_limits<float>::max());
}

// The radian polynomial (1, D2 k / D1, D3 k^2 / D1, D4 k^3 / D1).
Eigen::Vector4d radianPolynomial(int lens_type) {
  Eigen::Matrix<double, 5, 1> D;
  GetDegreeCoeffs(D, lens_type);
  const double k = kParserPerRadian;
  // Dividing by D[1] makes the linear term 1 and leaves the scale to the focal length; D[0] is not
  // used. For type 21 the second term is -0.000198467 * 57.2958 = -0.01137.
  return {1.0, D[2] * k / D[1], D[3] * k * k / D[1], D[4] * k * k * k / D[1]};
}

// Sums c[j] * theta^(j + 1) over at most four terms. unitFirst takes the first coefficient as 1
// whatever the record holds, which matches the 1 that Parse assumes.
double polynomialRadius(const Eigen::VectorXd& c, double theta, bool unitFirst) {
  double p = 0.0, power = theta;
  for (int j = 0; j < 4 && j < c.size(); ++j, power *= theta) p += (j == 0 && unitFirst ? 1.0 : c[j]) * power;
  return p;
}

Eigen::Matrix3d lensRotation(double yaw, double pitch, double roll) {
  // The order Y, Z, X is the one ParamsToOffset takes apart with eulerAngles(1, 2, 0), and the 90
  // degrees added to pitch are subtracted there.
  const Eigen::Quaterniond q = Eigen::Quaterniond(Eigen::AngleAxisd((pitch + 90.0) * kParserDegree, Eigen::Vector3d::UnitY())) *
                               Eigen::Quaterniond(Eigen::AngleAxisd(yaw * kParserDegree, Eigen::Vector3d::UnitZ())) *
                               Eigen::Quaterniond(Eigen::AngleAxisd(roll * kParserDegree, Eigen::Vector3d::UnitX()));
  return q.toRotationMatrix();
}

// Distance between the record's polynomial and the one its lens type implies; missing coefficients
// count as 0.
double deviation(const CameraParams& p) {
  const Eigen::Vector4d d = radianPolynomial(p.lens_type);
  Eigen::Vector4d c = Eigen::Vector4d::Zero();
  for (int j = 0; j < 4 && j < p.coeffs.size(); ++j) c[j] = p.coeffs[j];
  return (c - d).norm();
}

}  // namespace

void GetDegreeCoeffs(Eigen::Matrix<double, 5, 1>& coeffs, int lens_type) {
  // Polynomial over degrees, constant term first. Only the low byte selects, and an unlisted type
  // gets a plain linear lens.
  switch (lens_type & 0xFF) {
    case 1: case 2: coeffs << -0.0004, 0.0192, -7.897e-06, -1.045e-07, -2.494e-09; break;
    case 3: coeffs << 0, 0.033707, 0.00010995, -3.4202e-06, 9.3345e-09; break;
    case 21: coeffs << 0, 1.0, -0.000198467, 4.4154e-06, -1.77966e-08; break;
    case 63: coeffs << 0.001616, 0.08131, 0.0001412, 5.571e-06, 6.811e-08; break;
    case 140:
      coeffs << 0, 0.02347874251877121, -2.7674053581301105e-05, 1.3785975546613045e-06,
          -1.1205771662550173e-08;
      break;
    default: coeffs << 0, 1, 0, 0, 0; break;
  }
}

// Full angle in degrees; callers halve it and convert. Changing an entry changes the focal length
// read from existing fisheye texts of that type.
double GetFov(int lens_type) {
  switch (lens_type & 0xFF) {
    case 1: case 8: return 220;
    case 2: case 9: case 13: case 14: case 16: case 17: case 26: case 32: return 210;
    case 3: return 170;
    case 4: return 236;
    case 6: return 211;
    case 10: return 200.3;
    case 11: return 214;
    case 12: case 19: case 25: case 31: case 33: case 38: case 40: case 41: case 44: case 45:
    case 62: case 64: case 70: case 71: case 85: case 113: case 131: case 142: case 149: case 150:
      return 200;
    case 15: case 28: return 203;
    case 18: return 191;
    case 22: return 208;
    case 23: return 205;
    case 24: case 29: return 196;
    case 34: case 68: return 151;
    case 35: return 156.6;
    case 37: return 133.774;
    case 50: case 58: case 74: case 75: case 80: case 81: case 82: case 89: case 151: case 152:
      return 150;
    case 63: return 82;
    case 102: return 158;
    case 103: return 155;
    case 111: return 147.1;
    case 126: return 157.3;
    case 132: return 156;
    case 140: case 141: case 156: return 195;
    default: return 190;
  }
}

int getProperOffsetVersion(const CameraParamsList& params) {
  // Layout 0 carries no coefficients, so it will do only if Parse can rebuild them from the lens
  // type. One lens that differs is enough to need layout 2.
  for (Eigen::Index i = 0; i < params.size(); ++i)
    if (deviation(params[i]) > 1.5e-7) return 2;
  return 0;
}

// Returns 0 on success, 1 for a count of zero, 3 when a layout 0 text for one or two lenses has
// the wrong number of pieces, and -1 for other refusals.
int OffsetParser::Parse(const std::string& offset, CameraParamsList& params) {
  if (offset.empty()) return -1;
  const std::vector<std::string> pieces = splitPieces(offset);
  if (!parserIntegerInRange(pieces.back()) || !parserIntegerInRange(pieces[0])) return -1;
  const int L = std::atoi(pieces.back().c_str());
  // The layout number sits above bit 15. 197888 is 3 * 65536 + 5 * 256, so layout 3 with lens
  // version 5. A negative L becomes large as unsigned, shifts to a negative number and is refused
  // below.
  const int version = static_cast<unsigned>(L) <= 0xFFFFu ? 0 : (L >> 16);
  if (version != 0 && version != 2 && version != 3 && version != 6) return -1;
  const long n = std::atoi(pieces[0].c_str());
  if (n == 0) return 1;
  if (n < 0) {
    params.resize(0);
    return -1;
  }
  const size_t count = pieces.size();
  if (n > kParserMaxPlausibleLenses && static_cast<size_t>(n) > count) return -1;
  if (params.size() != n) params.resize(n);

  size_t group = 0;
  if (version == 0 && n <= 2) {
    // The count, six values for each lens, then width, height and the last piece: 16 pieces for
    // two lenses.
    if (count != static_cast<size_t>(6 * n + 4)) return 3;
    group = 6;
  } else if (version == 0) {
    // Three or more lenses carry their own size and type. The longer record adds a translation, so
    // three lenses take 38 pieces or 29.
    if (count == static_cast<size_t>(12 * n + 2))
      group = 12;
    else if (count == static_cast<size_t>(9 * n + 2))
      group = 9;
    else
      return -1;
  } else {
    // Layouts 3 and 6 hold 11 values, then 5 or 13 coefficients, then width, height and type: 19
    // or 27.
    group = version == 2 ? 16 : (version == 3 ? 19 : 27);
    if (count != group * static_cast<size_t>(n) + 2) return -1;
  }

  // The records are filled in a copy: a number beyond its field refuses the
  // whole text, and the caller's records stay as a refused count leaves them.
  CameraParamsList parsed = params;
  bool inRange = true;
  // A bad number only clears inRange; filling goes on and the flag is tested once after the loop.
  auto num = [&](size_t k) {
    inRange = inRange && parserRealInRange(pieces[k]);
    return std::atof(pieces[k].c_str());
  };
  auto whole = [&](size_t k) {
    inRange = inRange && parserIntegerInRange(pieces[k]);
    return std::atoi(pieces[k].c_str());
  };
  const bool pairImage = (version == 0 && n <= 2) || (version != 0 && n == 2);
  for (long i = 0; i < n; ++i) {
    CameraParams& p = parsed[i];
    // The 1 skips the count. With groups of 6, lens 1 starts at piece 7.
    const size_t b = 1 + group * static_cast<size_t>(i);
    double yaw = 0, pitch = 0, roll = 0, r = 0;
    if (version == 0 || version == 2) {
      p.model_type = FISHEYE_POLYNOMIAL;
      r = num(b);
      p.center = {num(b + 1), num(b + 2)};
      yaw = num(b + 3);
      pitch = num(b + 4);
      roll = num(b + 5);
    }
    if (version == 0 && n <= 2) {
      const size_t tail = 6 * static_cast<size_t>(n) + 1;
      // The last piece packs both values here: 1301 is 5 * 256 + 21, lens version 5 and type 21.
      p.lens_type = L & 0xFF;
      p.lens_version = L >> 8;
      p.width = whole(tail) / static_cast<int>(n);
      p.height = whole(tail + 1);
    } else if (version == 0) {
      p.lens_type = whole(b + 8);
      p.lens_version = L;
      p.width = whole(b + 6);
      p.height = whole(b + 7);
      if (group == 12) p.translation = {num(b + 9), num(b + 10), num(b + 11)};
    } else if (version == 2) {
      p.translation = {num(b + 6), num(b + 7), num(b + 8)};
      p.coeffs.resize(4);
      // Piece b + 9 is passed over, since the first coefficient is fixed at 1 and the writer
      // prints 1 there.
      p.coeffs << 1.0, num(b + 10), num(b + 11), num(b + 12);
      p.width = whole(b + 13);
      p.height = whole(b + 14);
      p.lens_type = whole(b + 15);
    } else {
      const int terms = version == 3 ? 5 : 13;
      p.model_type = version == 3 ? OMNI_RADTAN : OMNI_RADTAN_PRO;
      p.xi = num(b);
      p.fx = num(b + 1);
      p.fy = num(b + 2);
      p.center = {num(b + 3), num(b + 4)};
      yaw = num(b + 5);
      pitch = num(b + 6);
      roll = num(b + 7);
      p.translation = {num(b + 8), num(b + 9), num(b + 10)};
      p.coeffs.resize(terms);
      for (int k = 0; k < terms; ++k) p.coeffs[k] = num(b + 11 + static_cast<size_t>(k));
      p.width = whole(b + 11 + static_cast<size_t>(terms));
      p.height = whole(b + 12 + static_cast<size_t>(terms));
      p.lens_type = whole(b + 13 + static_cast<size_t>(terms));
    }
    if (version != 0) {
      p.lens_version = (L >> 8) & 0xFF;
      // Two lenses share one image side by side and the text gives its full width. The halving
      // must come before the centre shift below.
      if (n == 2) p.width /= 2;
    }
    // Moves the centre from the shared image into the lens's own half: with a half width of 3000,
    // lens 1 at 4500 becomes 1500.
    if (pairImage) p.center.x() -= static_cast<double>(i) * p.width;
    if (version == 0) {
      const Eigen::Vector4d c = radianPolynomial(p.lens_type);
      p.coeffs = c;
    }
    if (version == 0 || version == 2) {
      const double thetaM = GetFov(p.lens_type) / 2.0 * kParserDegree;
      // r is the image radius at half the field of view. For an unlisted type the polynomial is
      // linear and the half angle is 95 degrees or 1.658, so r = 1658 gives a focal length of
      // about 1000. The coefficients must be set by now.
      p.fx = p.fy = r / polynomialRadius(p.coeffs, thetaM, false);
    }
    p.rotation = lensRotation(yaw, pitch, roll);
  }
  if (!inRange) return -1;
  if (n == 2 && parsed[0].lens_version == 5) parsed[0].flip = 1;
  params = parsed;
  return 0;
}

// The model of lens 0 decides the layout for all lenses. offset is assigned only at the end, so a
// refusal leaves it unchanged.
int OffsetParser::ParamsToOffset(const CameraParamsList& params, std::string& offset) {
  if (params.size() == 0) return -1;
  const int model = params[0].model_type;
  int version = 0;
  if (model == FISHEYE_POLYNOMIAL)
    version = getProperOffsetVersion(params);
  else if (model == OMNI_RADTAN)
    version = 3;
  else if (model == OMNI_RADTAN_PRO)
    version = 6;
  else
    return -1;
  const long n = static_cast<long>(params.size());
  std::string out;
  char buffer[512];
  std::snprintf(buffer, sizeof buffer, "%u_", static_cast<unsigned>(n));
  out += buffer;
  for (long i = 0; i < n; ++i) {
    const CameraParams& p = params[i];
    const Eigen::Matrix3d R = Eigen::Quaterniond(p.rotation).toRotationMatrix();
    // e holds pitch, yaw and roll in that order, following the axes Y, Z, X.
    const Eigen::Vector3d e = R.eulerAngles(1, 2, 0);
    const double yaw = e[1] * kParserPerRadian;
    const double pitch = e[0] * kParserPerRadian - 90.0;
    const double roll = e[2] * kParserPerRadian;
    const int width = n == 2 ? 2 * p.width : p.width;
    // Reverses the shift made in Parse: lens 1 at 1500 with width 3000 is written as 4500.
    const double cx = n == 2 ? p.center.x() + static_cast<double>(i) * p.width : p.center.x();
    const double cy = p.center.y();
    auto coeff = [&](int k) { return k < p.coeffs.size() ? p.coeffs[k] : 0.0; };
    double r = 0.0;
    // The polynomial is evaluated at the same angle as in Parse, so dividing there gives fx back,
    // up to the printed digits.
    if (version == 0 || version == 2)
      r = p.fx * polynomialRadius(p.coeffs, GetFov(p.lens_type) / 2.0 * kParserDegree, true);
    const Eigen::Vector3d& t = p.translation;
    if (version == 0 && n <= 2) {
      std::snprintf(buffer, sizeof buffer, "%0.3f_%0.3f_%0.3f_%0.3f_%0.3f_%0.3f_", r, cx, cy, yaw, pitch, roll);
    } else if (version == 0) {
      std::snprintf(buffer, sizeof buffer, "%0.3f_%0.3f_%0.3f_%0.3f_%0.3f_%0.3f_%d_%d_%d_%0.3f_%0.3f_%0.3f_", r,
                    cx, cy, yaw, pitch, roll, width, p.height, p.lens_type, t.x(), t.y(), t.z());
    } else if (version == 2) {
      std::snprintf(buffer, sizeof buffer,
                    "%0.3f_%0.3f_%0.3f_%0.3f_%0.3f_%0.3f_%0.6f_%0.6f_%0.6f_%0.8f_%0.8f_%0.8f_%0.8f_%d_%d_%d_", r, cx,
                    cy, yaw, pitch, roll, t.x(), t.y(), t.z(), 1.0, coeff(1), coeff(2), coeff(3), width, p.height,
                    p.lens_type);
    } else {
      int used = std::snprintf(buffer, sizeof buffer,
                               "%0.6f_%0.3f_%0.3f_%0.3f_%0.3f_%0.3f_%0.3f_%0.3f_%0.6f_%0.6f_%0.6f_", p.xi, p.fx,
                               p.fy, cx, cy, yaw, pitch, roll, t.x(), t.y(), t.z());
      const int terms = version == 3 ? 5 : 13;
      // snprintf returns the length it wanted, so used can pass the buffer size; the test must
      // come before the subtraction, which would wrap to a huge size.
      for (int k = 0; k < terms && used < static_cast<int>(sizeof buffer); ++k)
        used += std::snprintf(buffer + used, sizeof buffer - static_cast<size_t>(used), "%0.8f_", coeff(k));
      if (used < static_cast<int>(sizeof buffer))
        std::snprintf(buffer + used, sizeof buffer - static_cast<size_t>(used), "%d_%d_%d_", width, p.height,
                      p.lens_type);
    }
    out += buffer;
  }
  const CameraParams& first = params[0];
  // For one or two lenses the last piece also carries the lens type; longer lists store it in each
  // record. Layouts above 0 add their number above bit 15: layout 2 with lens version 1 gives
  // 131328.
  if (version == 0 && n <= 2)
    std::snprintf(buffer, sizeof buffer, "%d_%d_%d", first.width * static_cast<int>(n), first.height,
                  (first.lens_version << 8) | (first.lens_type & 0xFF));
  else if (version == 0)
    std::snprintf(buffer, sizeof buffer, "%d", first.lens_version);
  else
    std::snprintf(buffer, sizeof buffer, "%d", (version << 16) | (first.lens_version << 8));
  out += buffer;
  offset = out;
  return 0;
}

}  // namespace CorvanaLens
