/*
 * Holds the calibration of each lens of a camera and converts it between a text record, image
 * geometry, focal lengths, camera matrices and rotations. setOffset parses a text into parallel
 * per-lens lists, and getOffset writes those lists back in the layout chosen by offsetVersion. The
 * getters read the same lists, so list lengths must agree with circleNum: an index that a needed
 * list lacks is refused. Lens supplies the fallback optics for a lens type when a record stores no
 * distortion.
 */
#pragma once

#include "Utils/camfx_api.h"

#include <opencv2/core/mat.hpp>
#include <opencv2/core/matx.hpp>

#include <string>
#include <vector>

namespace crv {

class CAMFX_API Lens {
 public:
  using LENSTYPE = int;
  using LENSVER = int;

  // The built-in lens table, keyed by the low 8 bits of the type.
  static void getCoeff(std::vector<double>& out, int type);
  static double getFov(int type);
  // Divides the radius by the lens polynomial at half the field of view. A type with field of view
  // 0 therefore gives infinity: radius 1000 gives about 727.46 for type 1 and infinity for type
  // 200.
  static float getFocalLength(int type, float radius);
};

// The lens calibration record of a one- or multi-lens camera and its
// underscore-separated text form.
class CAMFX_API Offset {
 public:
  Offset();
  Offset(const Offset&);
  Offset& operator=(const Offset&);
  ~Offset();

  // A text that isValidOffset refuses leaves the record as it was.
  void setOffset(const std::string& text);
  // Returns 0 for a readable text and -1 otherwise, so the result must not be tested as a bool.
  // Numbers too large for their float or int field are refused, while underflow to 0 is accepted.
  int isValidOffset(const std::string& text);
  void parseOffset(const std::string& text);
  // Selects the layout getOffset writes. Unsupported values such as 4 or -1 are ignored and the
  // current layout stays.
  void setOffsetVersion(int version);
  int getOffsetVersion();
  // Returns 1 on success. On 0, for example when a list is too short or a derived radius is
  // infinite, out keeps its old content.
  int getOffset(std::string& out);
  int getOffset(std::string& out, const std::vector<bool>& selection);

  void setCircleNum(int n);
  bool getCircleNum(int& n);
  void setVersion(Lens::LENSVER v);
  bool getVersion(Lens::LENSVER& v);
  void setLensType(const std::vector<Lens::LENSTYPE>& types);
  bool getLensType(std::vector<Lens::LENSTYPE>& types);
  bool getLensType(Lens::LENSTYPE& type, int i);
  void setSize(const std::vector<int>& w, const std::vector<int>& h);
  void setWidthAndHeight(const std::vector<int>& w, const std::vector<int>& h);
  bool getSize(std::vector<int>& w, std::vector<int>& h);
  bool getWidthAndHeight(std::vector<int>& w, std::vector<int>& h);
  bool getSize(int& w, int& h, int i);
  void setCenter(const std::vector<float>& x, const std::vector<float>& y);
  // Centres come back in source pixels, unaffected by setDstSize; getCircle gives the scaled ones.
  bool getCenter(std::vector<float>& x, std::vector<float>& y) const;
  bool getCenter(float& x, float& y, int i) const;
  void setCircle(const std::vector<float>& x, const std::vector<float>& y, const std::vector<float>& r);
  void setCircle(const std::vector<float>& x, const std::vector<float>& y, const std::vector<float>& fx,
                 const std::vector<float>& fy, const std::vector<float>& xi);
  bool getCircle(std::vector<float>& x, std::vector<float>& y, std::vector<float>& r);
  // For a version 3 record the radius is derived from the mirror model: with xi 1, f 500, no
  // distortion and a half angle of 100 degrees, 500 * sin / (1 + cos) = 595.877.
  bool getCircle(float& x, float& y, float& r, int i);
  bool getCircle(std::vector<float>& x, std::vector<float>& y, std::vector<float>& fx,
                 std::vector<float>& fy, std::vector<float>& xi);
  bool getCircle(float& x, float& y, float& fx, float& fy, float& xi, int i);
  void setEuler(const std::vector<float>& roll, const std::vector<float>& pitch,
                const std::vector<float>& yaw);
  bool getEuler(std::vector<float>& roll, std::vector<float>& pitch, std::vector<float>& yaw);
  bool getEuler(float& roll, float& pitch, float& yaw, int i);
  void setTs(const std::vector<cv::Vec3f>& ts);
  bool getTs(std::vector<cv::Vec3f>& ts);
  bool getTs(cv::Vec3f& t, int i);
  void setDistortion(const std::vector<std::vector<float>>& d);
  void getDistortion(std::vector<std::vector<float>>& d);
  void getDistortion(std::vector<float>& d, int i);
  void getCoefficients(std::vector<std::vector<double>>& c);
  void getCoefficients(std::vector<double>& c, int i);
  // Scales later circles, focal lengths and camera matrices, but not xi. A 1920x1920 lens sent to
  // 960x960 halves them; a destination of another shape makes them 0.
  void setDstSize(const std::vector<int>& w, const std::vector<int>& h);
  void getFocalLength(std::vector<float>& f);
  void getFocalLength(float& f, int i);
  void getFocalLength(std::vector<float>& fx, std::vector<float>& fy);
  void getFocalLength(float& fx, float& fy, int i);
  void getKs(cv::Mat& K, int i);
  void getKs(std::vector<cv::Mat>& Ks);
  // Lens rotations: R_i = Ry(pitch + 90) Rz(yaw) Rx(roll), degrees.
  static void rotPitch(float angle, float* m);
  static void rotYaw(float angle, float* m);
  static void rotRoll(float angle, float* m);
  static void mul(float* a, float* b);
  void getRot(cv::Mat& R, int i);
  void getRot(std::vector<cv::Mat>& Rs);
  void getRefRot(cv::Mat& R, int i);
  void getRefRot(std::vector<cv::Mat>& Rs);
  // Multiplies every lens rotation on the right by Ry(pitch) Rz(yaw) Rx(roll), then decomposes it
  // again with pitch within -90..90. Even a zero turn can thus store a different, equivalent
  // triple.
  void rotEuler(float roll, float pitch, float yaw);

  // Least-squares fit of theta (1 + d1 theta + d2 theta^2 + d3 theta^3) by
  // theta (1 + k1 theta^2 + k2 theta^4 + k3 theta^6 + k4 theta^8) up to half
  // of fov (degrees); out = {1, k1, k2, k3, k4}.
  static void distortion2OpencvFisheye(const std::vector<float>& dist, std::vector<float>& out, float fov);
  static void coeffs2OpencvFisheye(const std::vector<float>& dist, std::vector<float>& out, float fov);
  void getDistortionOpencvFisheye(std::vector<float>& out, int i);
  void getDistortionOpencvFisheye(std::vector<std::vector<float>>& out);

  // One record per lens; a two-lens shared image is cut in two.
  std::vector<Offset> Split();
  void printParams();

  // Capture-mode conversions of a two-lens calibration text; the output is
  // untouched for a text that is not one.
  static void normal2One120fps(const std::string& in, std::string& out);
  // Doubles the height h and moves the centre to y - c + h, where c = 24 * width / 1152 + 0.5. For
  // 3840x960, c is 80.5, so y 80.5 becomes 960.
  static void one120fps2Normal(const std::string& in, std::string& out);
  static void cvtOffsetRgb2Raw(const std::string& in, std::string& out);
  static void cvtOffsetRaw2Rgb(const std::string& in, std::string& out);

  // Returns false (mask untouched) for a record without a usable image size.
  bool getFisheyeMask(cv::Mat& mask);
  // Marks the full circle of lens i, on the first lens's image size; the form without an index
  // shrinks a lone lens to 0.7 of its radius.
  bool getFisheyeMask(cv::Mat& mask, int i);

 private:
#define CRV_OFFSET_PRIVATE __attribute__((visibility("hidden")))
  CRV_OFFSET_PRIVATE float scaled(float v, int i) const;
  CRV_OFFSET_PRIVATE bool fitsLayout() const;
  CRV_OFFSET_PRIVATE void appendf(const char* format, ...);
  CRV_OFFSET_PRIVATE void writeLegacyGroup(int i, bool withTranslation);
  CRV_OFFSET_PRIVATE void writeLegacyPair();
  CRV_OFFSET_PRIVATE void deriveOmniRadius();
  CRV_OFFSET_PRIVATE bool lensAngles(int i) const;
  template <typename Change>
  CRV_OFFSET_PRIVATE static void convertPair(const std::string& in, std::string& out, Change change);

  std::string offsetText;
  int circleNum = 0;
  Lens::LENSVER version = 4;
  std::vector<float> dstScales;
  std::vector<Lens::LENSTYPE> lensTypes;
  std::vector<int> widths;
  std::vector<int> heights;
  std::vector<float> centerX;
  std::vector<float> centerY;
  std::vector<float> radius;
  std::vector<float> roll;
  std::vector<float> pitch;
  std::vector<float> yaw;
  std::vector<cv::Vec3f> translations;
  std::vector<std::vector<float>> distortions;
  std::vector<std::vector<double>> coefficients;
  // Parsing a later text without focal lengths leaves xi, fx and fy filled, so offsetVersion, not
  // their size, tells whether they apply.
  std::vector<float> xi;
  std::vector<float> fx;
  std::vector<float> fy;
  unsigned offsetVersion = 0;
#undef CRV_OFFSET_PRIVATE
};

}  // namespace crv
