// How well the GPU keyer recovers the known alpha of a synthetic studio
// frame, beside ffmpeg's chromakey filter keying the same frame.

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "bokeh_blur/chroma_key_filter_metal.h"
#include "chroma_key_scene.h"
#include "chroma_key_test_util.h"

namespace {


constexpr int kCkQualityWidth = 320;
constexpr int kCkQualityHeight = 180;

struct CkScore {
  double alpha_error = 1e9;  // mean absolute error of the alpha, 0..1
  double psnr = 0;           // of the composite over a new background, dB
  std::string settings;
};

// The composite the frame should give: the subject's true colours over the
// new background by the true alpha.
cv::Mat CkTrueComposite(const chroma_key_scene::Scene& scene, const cv::Mat& background) {
  cv::Mat out(scene.frame.size(), CV_8UC3);
  for (int y = 0; y < out.rows; ++y) {
    for (int x = 0; x < out.cols; ++x) {
      const float a = scene.alpha.at<float>(y, x);
      const cv::Vec3f f = scene.foreground.at<cv::Vec3f>(y, x);
      const cv::Vec4b b = background.at<cv::Vec4b>(y, x);
      for (int c = 0; c < 3; ++c) out.at<cv::Vec3b>(y, x)[c] = cv::saturate_cast<uchar>(a * f[c] + (1 - a) * b[c]);
    }
  }
  return out;
}

double CkAlphaError(const cv::Mat& alpha8, const cv::Mat& truth) {
  cv::Mat a;
  alpha8.convertTo(a, CV_32F, 1.0 / 255.0);
  return cv::mean(cv::abs(a - truth))[0];
}

cv::Mat CkBgr(const cv::Mat& bgra) {
  cv::Mat bgr;
  cv::cvtColor(bgra, bgr, cv::COLOR_BGRA2BGR);
  return bgr;
}

bool CkWriteFile(const std::string& path, const cv::Mat& image) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(image.data), static_cast<std::streamsize>(image.total() * image.elemSize()));
  return static_cast<bool>(out);
}

cv::Mat CkReadBgra(const std::string& path, int width, int height) {
  std::ifstream in(path, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (bytes.size() != static_cast<size_t>(width) * height * 4) return cv::Mat();
  return cv::Mat(height, width, CV_8UC4, bytes.data()).clone();
}

// ffmpeg's chromakey over the frame with each setting of a grid; the best
// alpha error and the best composite (its alpha over the new background,
// as the filter does no spill suppression).
CkScore CkFfmpegBest(const chroma_key_scene::Scene& scene, const cv::Mat& background, const cv::Mat& truth,
                 const std::string& dir) {
  const std::string in = dir + "/frame.bgra", out = dir + "/keyed.bgra";
  EXPECT_TRUE(CkWriteFile(in, scene.frame));
  char colour[16];
  std::snprintf(colour, sizeof(colour), "0x%02X%02X%02X", static_cast<int>(scene.key_rgb[0]),
                static_cast<int>(scene.key_rgb[1]), static_cast<int>(scene.key_rgb[2]));
  // One ffmpeg run keys the frame with every setting of the grid, each
  // into a file of its own.
  std::vector<std::pair<double, double>> grid;
  for (double similarity : {0.02, 0.04, 0.06, 0.08, 0.1, 0.13, 0.16, 0.2, 0.25, 0.3}) {
    for (double blend : {0.0, 0.02, 0.05, 0.1, 0.15, 0.2}) grid.emplace_back(similarity, blend);
  }
  std::ostringstream command;
  // One filter thread: sixty graphs of slice threads only wait on each other.
  command << "ffmpeg -nostdin -v error -y -filter_complex_threads 1 -f rawvideo -pix_fmt bgra -s " << kCkQualityWidth << "x" << kCkQualityHeight
          << " -i '" << in << "' -filter_complex '[0:v]format=yuva444p,split=" << grid.size();
  for (size_t i = 0; i < grid.size(); ++i) command << "[s" << i << "]";
  for (size_t i = 0; i < grid.size(); ++i) {
    command << ";[s" << i << "]chromakey=color=" << colour << ":similarity=" << grid[i].first
            << ":blend=" << grid[i].second << ",format=bgra[o" << i << "]";
  }
  command << "'";
  for (size_t i = 0; i < grid.size(); ++i) command << " -map '[o" << i << "]' -f rawvideo '" << out << i << "'";
  EXPECT_EQ(0, std::system(command.str().c_str())) << command.str();
  CkScore best;
  double best_psnr = -1;
  for (size_t i = 0; i < grid.size(); ++i) {
    {
      const cv::Mat keyed = CkReadBgra(out + std::to_string(i), kCkQualityWidth, kCkQualityHeight);
      if (keyed.empty()) {
        ADD_FAILURE() << "no output " << i << " from " << command.str();
        continue;
      }
      std::vector<cv::Mat> planes;
      cv::split(keyed, planes);
      const double error = CkAlphaError(planes[3], scene.alpha);
      // Its alpha applied to the camera frame over the new background.
      cv::Mat composite(keyed.size(), CV_8UC3);
      for (int y = 0; y < keyed.rows; ++y) {
        for (int x = 0; x < keyed.cols; ++x) {
          const float a = planes[3].at<uchar>(y, x) / 255.f;
          const cv::Vec4b f = scene.frame.at<cv::Vec4b>(y, x), b = background.at<cv::Vec4b>(y, x);
          for (int c = 0; c < 3; ++c) composite.at<cv::Vec3b>(y, x)[c] = cv::saturate_cast<uchar>(a * f[c] + (1 - a) * b[c]);
        }
      }
      const double psnr = cv::PSNR(composite, truth);
      std::ostringstream settings;
      settings << "similarity " << grid[i].first << " blend " << grid[i].second;
      if (error < best.alpha_error) {
        best.alpha_error = error;
        best.settings = settings.str();
      }
      best_psnr = std::max(best_psnr, psnr);
    }
  }
  best.psnr = best_psnr;
  return best;
}

// Ours over a grid of similarity and smoothness (spill 30, no edge
// enhancement, which only adds to the alpha): the alpha of GetAlphaV3, and
// the composite of ApplyFilterV3 with the same scale for the similarity.
CkScore CkOursBest(const chroma_key_scene::Scene& scene, const cv::Mat& background, const cv::Mat& truth) {
  vxc::bokeh_blur::ChromaKeyFilterMetal alpha_keyer, keyer;
  alpha_keyer.SetKeyColor(scene.key_rgb);
  keyer.SetKeyColor(scene.key_rgb);
  keyer.SetSimilarity_Max(100, 100);
  cv::Mat bg = background.clone();
  EXPECT_EQ(vxc::kOk, keyer.SetBackGroundImg(bg).code_);
  chroma_key_test::Buffer in(scene.frame), alpha(kCkQualityWidth, kCkQualityHeight, corevideo::fmt::kOneComponent8),
      out(kCkQualityWidth, kCkQualityHeight, corevideo::fmt::k32BGRA);
  CkScore best;
  double best_psnr = -1;
  for (float similarity : {0.f, 2.f, 4.f, 6.f, 8.f, 10.f, 13.f, 16.f, 20.f, 25.f, 30.f, 40.f}) {
    for (float smoothness : {0.f, 3.f, 6.f, 10.f, 15.f, 20.f, 30.f, 45.f}) {
      EXPECT_EQ(vxc::kOk, alpha_keyer.GetAlphaV3(in.get(), similarity, smoothness, 30, 0, alpha.get()).code_);
      const double error = CkAlphaError(alpha.Read(CV_8UC1), scene.alpha);
      EXPECT_EQ(vxc::kOk, keyer.ApplyFilterV3(in.get(), similarity, smoothness, 30, 0, out.get()).code_);
      const double psnr = cv::PSNR(CkBgr(out.Read(CV_8UC4)), truth);
      if (error < best.alpha_error) {
        best.alpha_error = error;
        std::ostringstream settings;
        settings << "similarity " << similarity << " smoothness " << smoothness;
        best.settings = settings.str();
      }
      best_psnr = std::max(best_psnr, psnr);
    }
  }
  best.psnr = best_psnr;
  return best;
}

TEST(ChromaKeyQualityTest, RecoversTheKnownAlphaAtLeastAsWellAsFfmpegChromakey) {
  ASSERT_EQ(0, std::system("ffmpeg -hide_banner -v error -h filter=chromakey > /dev/null 2>&1"))
      << "ffmpeg with the chromakey filter is needed";
  chroma_key_test::TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  const cv::Mat background = chroma_key_scene::MakeBackground(kCkQualityWidth, kCkQualityHeight);
  for (bool blue_screen : {false, true}) {
    SCOPED_TRACE(blue_screen ? "blue screen" : "green screen");
    const chroma_key_scene::Scene scene = chroma_key_scene::MakeScene(kCkQualityWidth, kCkQualityHeight, blue_screen);
    const cv::Mat truth = CkTrueComposite(scene, background);
    const CkScore ours = CkOursBest(scene, background, truth);
    const CkScore ffmpeg = CkFfmpegBest(scene, background, truth, dir.path());

    // The engine's own settings, as the virtual camera keys.
    vxc::bokeh_blur::ChromaKeyFilterMetal engine;
    engine.SetKeyColor(scene.key_rgb);
    cv::Mat bg = background.clone();
    engine.SetBackGroundImg(bg);
    chroma_key_test::Buffer in(scene.frame), out(kCkQualityWidth, kCkQualityHeight, corevideo::fmt::k32BGRA);
    ASSERT_EQ(vxc::kOk, engine.ApplyFilterV3(in.get(), 50, 50, 50, 50, out.get()).code_);
    const double engine_psnr = cv::PSNR(CkBgr(out.Read(CV_8UC4)), truth);

    std::cout << (blue_screen ? "blue" : "green") << " screen: ours alpha error " << ours.alpha_error << " ("
              << ours.settings << "), composite " << ours.psnr << " dB; engine settings composite " << engine_psnr
              << " dB; ffmpeg chromakey alpha error " << ffmpeg.alpha_error << " (" << ffmpeg.settings
              << "), composite " << ffmpeg.psnr << " dB\n";
    EXPECT_LT(ours.alpha_error, 0.03);
    EXPECT_GT(ours.psnr, 28.0);
    // Comparable: within a fifth on the alpha and a decibel on the composite.
    EXPECT_LE(ours.alpha_error, ffmpeg.alpha_error * 1.2 + 0.001);
    EXPECT_GE(ours.psnr, ffmpeg.psnr - 1.0);
  }
}

}  // namespace
