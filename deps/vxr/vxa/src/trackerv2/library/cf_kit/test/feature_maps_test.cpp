// Feature maps of the correlation-filter tracker: the grey and colour-names
// maps against OpenCV's own resize and area averaging, the feature list of
// a configuration, the colour-names table files it accepts and refuses (the
// first one a process needs decides for it), and the scale samples.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <opencv2/imgproc.hpp>
#include <random>
#include <string>
#include <vector>

#include "trackerv2/library/cf_kit/feature_maps.h"
#include "trackerv2/library/cf_kit/fhog.h"

namespace {

cv::Mat RandomPatch(int rows, int cols, unsigned seed) {
  cv::Mat patch(rows, cols, CV_8UC3);
  cv::RNG rng(seed);
  rng.fill(patch, cv::RNG::UNIFORM, 0, 256);
  return patch;
}

class TempDir {
 public:
  TempDir() {
    char t[] = "/tmp/vxa-cn-XXXXXX";
    path_ = mkdtemp(t) ? t : "";
  }
  ~TempDir() {
    for (const std::string& f : files_) std::remove(f.c_str());
    rmdir(path_.c_str());
  }
  // A file of `lines` table lines; line r holds r, its red, green and blue
  // fifths of 8 bits, then six constants, and ends with `eol`. `damage`
  // replaces one line with `damaged`.
  std::string Table(const std::string& name, int lines, int damage = -1,
                    const char* damaged = "0\t1\tnot-a-number\n", const char* eol = "\n") {
    const std::string f = path_ + "/" + name;
    std::ofstream out(f, std::ios::binary);
    for (int r = 0; r < lines; ++r) {
      if (r == damage) {
        out << damaged;
        continue;
      }
      out << r << '\t' << (r % 32) << '\t' << (r / 32 % 32) << '\t' << (r / 1024);
      for (int k = 4; k < 10; ++k) out << '\t' << k * 0.5;
      out << eol;
    }
    files_.push_back(f);
    return f;
  }

 private:
  std::string path_;
  std::vector<std::string> files_;
};

TEST(FeatureMaps, DefaultListIsGreyThenHogAndGreyMatchesOpenCv) {
  const cv::Mat patch = RandomPatch(100, 100, 3);
  std::vector<cv::Mat> maps(1);
  vxt::GetFeatureMap(patch, vxt::CfFeatureCfg(), maps);
  ASSERT_EQ(maps.size(), 29u);
  for (size_t i = 1; i < maps.size(); ++i) {
    EXPECT_EQ(maps[i].size(), cv::Size(25, 25));
    EXPECT_EQ(maps[i].type(), CV_32F);
  }
  cv::Mat small, grey, expected;
  cv::resize(patch, small, cv::Size(25, 25), 0, 0, cv::INTER_LINEAR);
  cv::cvtColor(small, grey, cv::COLOR_BGR2GRAY);
  grey.convertTo(expected, CV_32F, 1.0 / 255.0, -0.5);
  EXPECT_LT(cv::norm(maps[1], expected, cv::NORM_INF), 1e-6);
  // Then the 18 contrast-sensitive and 9 insensitive planes of 9
  // orientations clipped at 0.2.
  std::vector<cv::Mat> hog;
  vxt::GetHogFeatureSlices(hog, patch, 4, 9, 0, 0.2f);
  ASSERT_EQ(hog.size(), 32u);
  for (size_t k = 0; k < 27; ++k) EXPECT_EQ(cv::norm(maps[2 + k], hog[k], cv::NORM_INF), 0.0) << "plane " << k;

  cv::Mat ends;
  vxt::GetGrayScaleFeature(ends, (cv::Mat_<uchar>(1, 2) << 0, 255), 1);
  EXPECT_FLOAT_EQ(ends.at<float>(0, 0), -0.5f);
  EXPECT_FLOAT_EQ(ends.at<float>(0, 1), 0.5f);

  vxt::CfFeatureCfg none;
  none.feature_types = {vxt::kFeatureRGB};
  std::vector<cv::Mat> empty;
  vxt::GetFeatureMap(patch, none, empty);
  none.feature_types.clear();
  vxt::GetFeatureMap(patch, none, empty);
  EXPECT_TRUE(empty.empty());

  // A patch that does not divide into cells: every map has the same grid.
  std::vector<cv::Mat> odd;
  vxt::GetFeatureMap(RandomPatch(102, 98, 4), vxt::CfFeatureCfg(), odd);
  ASSERT_EQ(odd.size(), 28u);
  for (const cv::Mat& m : odd) EXPECT_EQ(m.size(), cv::Size(24, 25));
}

// The colour-names table is decided once per process by the first call
// that needs it, so each case runs in a child process of its own; a child
// exits with 0 when every check held, else with 1 and the failed checks on
// its error output.
#define CN_CHECK(cond)                                            \
  do {                                                            \
    if (!(cond)) {                                                \
      std::fprintf(stderr, "line %d: %s\n", __LINE__, #cond);     \
      failed = true;                                              \
    }                                                             \
  } while (0)

void FirstTableUnusable(const std::string& first, const std::string& good) {
  bool failed = false;
  const cv::Mat patch = RandomPatch(102, 98, 5);
  vxt::CfFeatureCfg cfg;
  cfg.feature_types = {vxt::kFeatureHOG, vxt::kFeatureGray, vxt::kFeatureColorNames};
  cfg.color_names_path = first;
  std::vector<cv::Mat> kept(2);
  vxt::GetColorNamesFeature(kept, patch, cfg);
  CN_CHECK(kept.size() == 2u);
  std::vector<cv::Mat> list(1);
  vxt::GetFeatureMap(patch, cfg, list);
  // The HOG and grey maps, after the entry already there.
  CN_CHECK(list.size() == 1u + 28u);
  // A whole table named later is not read: the process has no colour names.
  cfg.color_names_path = good;
  vxt::GetColorNamesFeature(kept, patch, cfg);
  CN_CHECK(kept.size() == 2u);
  list.clear();
  vxt::GetFeatureMap(patch, cfg, list);
  CN_CHECK(list.size() == 28u);
  std::_Exit(failed ? 1 : 0);
}

void FirstTableWhole(const std::string& good) {
  bool failed = false;
  const cv::Mat patch = RandomPatch(102, 98, 5);
  vxt::CfFeatureCfg cfg;
  cfg.feature_types = {vxt::kFeatureHOG, vxt::kFeatureGray, vxt::kFeatureColorNames};
  cfg.color_names_path = good;
  std::vector<cv::Mat> names;
  vxt::GetColorNamesFeature(names, patch, cfg);
  CN_CHECK(names.size() == 10u);
  if (names.size() != 10u) std::_Exit(1);
  // Each cell is the mean of its 4 x 4 pixels: OpenCV's area resize of the
  // whole cells (rows 0 .. 99, columns 0 .. 95).
  std::vector<cv::Mat> bgr;
  cv::split(patch(cv::Rect(0, 0, 96, 100)), bgr);
  const int channel_of_column[4] = {-1, 2, 1, 0};
  for (int k = 1; k <= 3; ++k) {
    cv::Mat fifth, expected;
    bgr[static_cast<size_t>(channel_of_column[k])].convertTo(fifth, CV_32F, 0.125);
    for (float* p = fifth.ptr<float>(); p != fifth.ptr<float>() + fifth.total(); ++p) *p = std::floor(*p);
    cv::resize(fifth, expected, cv::Size(24, 25), 0, 0, cv::INTER_AREA);
    CN_CHECK(names[k].size() == cv::Size(24, 25));
    CN_CHECK(cv::norm(names[k], expected, cv::NORM_INF) < 1e-4);
  }
  CN_CHECK(std::fabs(names[9].at<float>(7, 7) - 4.5f) < 1e-6f);

  // The colour index: red 31, blue 31744, white 32767. A loaded table is
  // kept, whatever path a later call names.
  cfg.cell_size = 1;
  cfg.color_names_path = "/nonexistent/colour_names.txt";
  const cv::Mat colours = (cv::Mat_<cv::Vec3b>(1, 3) << cv::Vec3b(0, 0, 255), cv::Vec3b(255, 0, 0),
                           cv::Vec3b(255, 255, 255));
  vxt::GetColorNamesFeature(names, colours, cfg);
  CN_CHECK(names.size() == 10u && names[0].size() == cv::Size(3, 1));
  if (names[0].size() == cv::Size(3, 1)) {
    CN_CHECK(names[0].at<float>(0, 0) == 31.0f);
    CN_CHECK(names[0].at<float>(0, 1) == 31744.0f);
    CN_CHECK(names[0].at<float>(0, 2) == 32767.0f);
  }

  cfg.cell_size = 4;
  std::vector<cv::Mat> all;
  vxt::GetFeatureMap(patch, cfg, all);
  CN_CHECK(all.size() == 38u);
  for (const cv::Mat& m : all) CN_CHECK(m.size() == cv::Size(24, 25));
  if (all.size() == 38u) CN_CHECK(std::fabs(all[37].at<float>(0, 0) - 4.5f) < 1e-6f);
  // A one-channel patch has no colour index: the list is left as it was.
  std::vector<cv::Mat> from_grey(2);
  vxt::GetColorNamesFeature(from_grey, cv::Mat(20, 20, CV_8UC1, cv::Scalar(7)), cfg);
  CN_CHECK(from_grey.size() == 2u && from_grey[0].empty());
  std::_Exit(failed ? 1 : 0);
}

#undef CN_CHECK

TEST(FeatureMaps, TheFirstColourNamesFileDecidesForTheProcess) {
  TempDir dir;
  const std::string good = dir.Table("good.txt", 32768);
  // Files that are not a whole table: missing, short, a word for a number,
  // a line of five numbers or of eleven.
  const std::string unusable[] = {"", "/nonexistent/colour_names.txt", dir.Table("short.txt", 1000),
                                  dir.Table("damaged.txt", 32768, 20000),
                                  dir.Table("five.txt", 32768, 300, "0\t1\t2\t3\t4\n"),
                                  dir.Table("eleven.txt", 32768, 300, "0\t1\t2\t3\t4\t5\t6\t7\t8\t9\t10\n")};
  for (const std::string& first : unusable) {
    EXPECT_EXIT(FirstTableUnusable(first, good), ::testing::ExitedWithCode(0), "") << "first file '" << first << "'";
  }
  EXPECT_EXIT(FirstTableWhole(good), ::testing::ExitedWithCode(0), "");
  // Lines that end with a carriage return too, or with blanks before their
  // end, are a whole table. (Written here: a file the child wrote would
  // outlive the folder's list.)
  const std::string crlf = dir.Table("crlf.txt", 32768, -1, "", "\r\n");
  const std::string blanks = dir.Table("blanks.txt", 32768, -1, "", " \t\n");
  EXPECT_EXIT(FirstTableWhole(crlf), ::testing::ExitedWithCode(0), "");
  EXPECT_EXIT(FirstTableWhole(blanks), ::testing::ExitedWithCode(0), "");
}

TEST(FeatureMaps, ScaleSamplesHaveOneValuePerCell) {
  const cv::Mat image = RandomPatch(120, 160, 6);
  const cv::Point2f centre(80, 60);
  cv::Mat hog, grey, rgb;
  vxt::GetScaleFeature(vxt::kFeatureHOG, image, centre, cv::Size(64, 32), 4, cv::Size(32, 16), hog);
  EXPECT_EQ(hog.size(), cv::Size(32, 1));
  EXPECT_EQ(hog.channels(), 31);
  vxt::GetScaleFeature(vxt::kFeatureGray, image, centre, cv::Size(64, 32), 4, cv::Size(32, 16), grey);
  EXPECT_EQ(grey.size(), cv::Size(8, 4));
  EXPECT_EQ(grey.type(), CV_32F);
  vxt::GetScaleFeature(vxt::kFeatureRGB, image, centre, cv::Size(64, 32), 4, cv::Size(32, 16), rgb);
  EXPECT_EQ(rgb.size(), cv::Size(8, 4));
  EXPECT_EQ(rgb.type(), CV_32FC3);
  // The RGB sample is OpenCV's resize of the region the patch sampler takes
  // around a one-based centre, scaled to -0.5 .. 0.5.
  cv::Mat region, expected;
  cv::resize(image(cv::Rect(49, 45, 64, 32)), region, cv::Size(8, 4), 0, 0, cv::INTER_LINEAR);
  region.convertTo(expected, CV_32FC3, 1.0 / 255.0, -0.5);
  EXPECT_LT(cv::norm(rgb, expected, cv::NORM_INF), 1e-5);
  // The grey sample: OpenCV's BGR-to-grey picture, then the same region;
  // a fourth channel, whatever it holds, is left out.
  cv::Mat grey_image, grey_region, want_grey;
  cv::cvtColor(image, grey_image, cv::COLOR_BGR2GRAY);
  cv::resize(grey_image(cv::Rect(49, 45, 64, 32)), grey_region, cv::Size(8, 4), 0, 0, cv::INTER_LINEAR);
  grey_region.convertTo(want_grey, CV_32F, 1.0 / 255.0, -0.5);
  EXPECT_LT(cv::norm(grey, want_grey, cv::NORM_INF), 1e-5);
  cv::Mat bgra(image.size(), CV_8UC4), alpha = RandomPatch(120, 160, 7);
  const int from_to[] = {0, 0, 1, 1, 2, 2, 3, 3};
  const cv::Mat sources[] = {image, alpha};
  cv::mixChannels(sources, 2, &bgra, 1, from_to, 4);
  cv::Mat grey4;
  vxt::GetScaleFeature(vxt::kFeatureGray, bgra, centre, cv::Size(64, 32), 4, cv::Size(32, 16), grey4);
  EXPECT_EQ(cv::norm(grey4, grey, cv::NORM_INF), 0.0);
  // The HOG sample: all 31 planes of 9 orientations clipped at 0.2, of the
  // same region brought to the model size.
  cv::Mat model_patch, want_hog;
  cv::resize(image(cv::Rect(49, 45, 64, 32)), model_patch, cv::Size(32, 16), 0, 0, cv::INTER_LINEAR);
  vxt::GetHogFeatureStack(want_hog, model_patch, 4, 9, 31, 0.2f);
  ASSERT_EQ(want_hog.size(), hog.size());
  ASSERT_EQ(want_hog.type(), hog.type());
  EXPECT_LT(cv::norm(hog.reshape(1), want_hog.reshape(1), cv::NORM_INF), 1e-6);

  cv::Mat untouched(3, 3, CV_32F, cv::Scalar(7.0f));
  vxt::GetScaleFeature(vxt::kFeatureColorNames, image, centre, cv::Size(64, 32), 4, cv::Size(32, 16), untouched);
  EXPECT_EQ(untouched.at<float>(1, 1), 7.0f);
}

}  // namespace
