#pragma once

// A synthetic studio frame with a known alpha: a lit, slightly noisy screen
// of one key colour with a soft shadow on it, and a subject (face, shirt,
// a loose strand of hair) whose outline is anti-aliased and softened and
// whose colours near the outline carry spill of the screen colour.

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

namespace chroma_key_scene {

struct Scene {
  cv::Mat frame;       // 8-bit BGRA, what the camera sees
  cv::Mat alpha;       // 32-bit float, 1 subject, 0 screen
  cv::Mat foreground;  // 32-bit float BGR 0..255, the subject's true colours
  cv::Scalar key_rgb;  // the screen colour as red, green, blue
};

// `blue_screen` selects a blue screen instead of a green one.
inline Scene MakeScene(int width, int height, bool blue_screen, int seed = 7) {
  Scene s;
  const cv::Vec3f screen = blue_screen ? cv::Vec3f(190.f, 90.f, 35.f) : cv::Vec3f(70.f, 175.f, 50.f);  // B, G, R
  s.key_rgb = cv::Scalar(screen[2], screen[1], screen[0]);

  // Alpha drawn at four times the size, reduced by area for anti-aliasing.
  const int k = width > 640 ? 1 : 4;
  cv::Mat big = cv::Mat::zeros(height * k, width * k, CV_32F);
  const double sx = width * k / 320.0, sy = height * k / 180.0;
  auto pt = [&](double x, double y) { return cv::Point(cvRound(x * sx), cvRound(y * sy)); };
  auto sz = [&](double w, double h) { return cv::Size(cvRound(w * sx), cvRound(h * sy)); };
  cv::ellipse(big, pt(160, 62), sz(28, 36), 0, 0, 360, cv::Scalar(1), cv::FILLED);              // head
  cv::ellipse(big, pt(160, 180), sz(85, 80), 0, 180, 360, cv::Scalar(1), cv::FILLED);           // shoulders
  cv::rectangle(big, pt(146, 90), pt(174, 110), cv::Scalar(1), cv::FILLED);                     // neck
  cv::line(big, pt(185, 40), pt(215, 20), cv::Scalar(0.55), std::max(1, cvRound(1.5 * sx)));   // hair strand
  cv::line(big, pt(184, 48), pt(222, 34), cv::Scalar(0.4), std::max(1, cvRound(1.0 * sx)));
  cv::resize(big, s.alpha, cv::Size(width, height), 0, 0, cv::INTER_AREA);
  cv::GaussianBlur(s.alpha, s.alpha, cv::Size(0, 0), 0.6 * width / 320.0 + 0.3);

  // Subject colours: skin on the head and neck, a red shirt below, dark
  // hair, each with some texture.
  cv::RNG rng(seed);
  s.foreground.create(height, width, CV_32FC3);
  cv::Mat texture(height, width, CV_32F);
  rng.fill(texture, cv::RNG::NORMAL, 0.0, 6.0);
  cv::GaussianBlur(texture, texture, cv::Size(0, 0), 1.0);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const double u = x * 320.0 / width, v = y * 180.0 / height;
      cv::Vec3f c;
      if (v > 108) {
        c = cv::Vec3f(45.f, 40.f, 160.f);  // shirt
      } else if (u > 180 && v < 52) {
        c = cv::Vec3f(30.f, 40.f, 55.f);  // hair strand
      } else {
        c = cv::Vec3f(135.f, 160.f, 210.f);  // skin
      }
      const float t = texture.at<float>(y, x);
      s.foreground.at<cv::Vec3f>(y, x) = cv::Vec3f(c[0] + t, c[1] + t, c[2] + t);
    }
  }

  // Screen: a lighting gradient, a soft shadow to the lower left of the
  // subject and sensor noise.
  cv::Mat lit(height, width, CV_32F);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const double u = x / static_cast<double>(width), v = y / static_cast<double>(height);
      lit.at<float>(y, x) = static_cast<float>(1.08 - 0.16 * u - 0.08 * v);
    }
  }
  cv::Mat shadow = cv::Mat::zeros(height, width, CV_32F);
  cv::ellipse(shadow, cv::Point(cvRound(width * 0.28), cvRound(height * 0.78)),
              cv::Size(cvRound(width * 0.14), cvRound(height * 0.18)), 0, 0, 360, cv::Scalar(0.35), cv::FILLED);
  cv::GaussianBlur(shadow, shadow, cv::Size(0, 0), width / 40.0);
  lit = lit.mul(1.0 - shadow);
  cv::Mat noise(height, width, CV_32FC3);
  rng.fill(noise, cv::RNG::NORMAL, 0.0, 2.0);

  s.frame.create(height, width, CV_8UC4);
  cv::Mat inside = s.alpha > 0.02f;
  cv::Mat inside_dist;
  cv::distanceTransform(inside, inside_dist, cv::DIST_L2, 3);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const float a = s.alpha.at<float>(y, x);
      const float l = lit.at<float>(y, x);
      const cv::Vec3f bg(screen[0] * l, screen[1] * l, screen[2] * l);
      // Spill: light from the screen on the subject, strongest at the
      // outline and gone a few pixels inside.
      const float d = inside_dist.at<float>(y, x) * 320.f / width;
      const float spill = d < 6.f ? 0.35f * (1.f - d / 6.f) : 0.f;
      const cv::Vec3f f = s.foreground.at<cv::Vec3f>(y, x);
      const cv::Vec3f fs = f + (cv::Vec3f(screen) - f) * spill;
      const cv::Vec3f n = noise.at<cv::Vec3f>(y, x);
      cv::Vec4b& o = s.frame.at<cv::Vec4b>(y, x);
      for (int c = 0; c < 3; ++c) o[c] = cv::saturate_cast<uchar>(a * fs[c] + (1.f - a) * bg[c] + n[c]);
      o[3] = 255;
    }
  }
  return s;
}

// A replacement background: a colour gradient with a grid, 8-bit BGRA.
inline cv::Mat MakeBackground(int width, int height) {
  cv::Mat bg(height, width, CV_8UC4);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const bool line = (x / 16 + y / 16) % 2 == 0;
      bg.at<cv::Vec4b>(y, x) = cv::Vec4b(cv::saturate_cast<uchar>(60 + 120 * x / width),
                                         cv::saturate_cast<uchar>(line ? 90 : 120),
                                         cv::saturate_cast<uchar>(200 - 100 * y / height), 255);
    }
  }
  return bg;
}

}  // namespace chroma_key_scene
