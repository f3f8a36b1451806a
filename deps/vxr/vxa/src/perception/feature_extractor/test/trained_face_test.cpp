// The installed face-embedding network through both back ends of the
// feature extractor. (Its agreement with the network's own runtime is
// checked by tools/models/test/face_embedding_check.py.)
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <cstdlib>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <string>
#include <vector>

#include "perception/feature_extractor/feature_extractor.h"
#include "models_folder.h"

namespace {

// Dot product divided by the product of the lengths, so the size of the vectors does not matter:
// (1, 0) and (1, 1) give 1 / sqrt(2), about 0.707. The sums are kept in double to limit rounding
// over 256 terms.
double FaceCosine(const std::vector<float>& a, const std::vector<float>& b) {
  double ab = 0, aa = 0, bb = 0;
  for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
    ab += static_cast<double>(a[i]) * b[i];
    aa += static_cast<double>(a[i]) * a[i];
    bb += static_cast<double>(b[i]) * b[i];
  }
  return ab / std::sqrt(aa * bb);
}

// Each view of a face first has to give nearly the same 256 values on both engines. After that,
// the views of one person must resemble each other more than any view resembles the other person.
TEST(TrainedFaceEmbedding, BothEnginesAgreeAndTellFacesApart) {
  const std::string folder = veyra_models_test::ModelsFolder();
  struct stat st {};
  ASSERT_EQ(stat((folder + "/feature_face112.mnn").c_str(), &st), 0)
      << "no face-embedding model in " << folder << ": run scripts/install-deps";
  struct Face {
    std::string path;
    cv::Rect box;  // found by the frontal-face cascade python3-skimage ships
  };
  const std::vector<Face> faces = {
      {"/usr/lib/python3/dist-packages/skimage/data/astronaut.png", cv::Rect(174, 66, 96, 96)},
      {"/usr/share/matplotlib/mpl-data/sample_data/grace_hopper.jpg", cv::Rect(166, 123, 201, 201)}};
  const vxa::FeatureExtractorConfig config(vxa::kFace112);
  vxa::FeatureExtractorContext coreml(folder + "/feature_face112.mlmodelc", config, vxa::kAIEngineCoreML);
  vxa::FeatureExtractorContext mnn(folder + "/feature_face112.mnn", config, vxa::kAIEngineMNN);
  ASSERT_EQ(coreml.IsOpen(), 0);
  ASSERT_EQ(mnn.IsOpen(), 0);
  // Per face: the box, the box moved by 3 pixels and the box made brighter.
  std::vector<std::vector<std::vector<float>>> views;
  for (const Face& f : faces) {
    const cv::Mat photo = cv::imread(f.path, cv::IMREAD_COLOR);
    ASSERT_FALSE(photo.empty()) << f.path;
    cv::Mat brighter;
    // The type stays 8-bit, so results saturate: 200 becomes 230, while 240 would be 276 and is
    // cut to 255.
    photo(f.box).convertTo(brighter, -1, 1.15, 0);
    views.emplace_back();
    // The first two are windows into the photo that share its pixels, so their rows are not
    // adjacent in memory. The box must lie far enough inside the photo for the shift of 3 right
    // and 2 up.
    for (const cv::Mat& face : {photo(f.box), photo(f.box + cv::Point(3, -2)), brighter}) {
      vxa::FeatureExtractorResult a, b;
      ASSERT_EQ(coreml.Extract(face, a), 0);
      ASSERT_EQ(mnn.Extract(face, b), 0);
      ASSERT_EQ(a.features.size(), 1u);
      ASSERT_EQ(b.features.size(), 1u);
      ASSERT_EQ(a.features[0].size(), 256u);
      ASSERT_EQ(b.features[0].size(), 256u);
      for (size_t i = 0; i < 256; ++i) ASSERT_NEAR(a.features[0][i], b.features[0][i], 2e-3) << f.path << " #" << i;
      // Keeping one engine's vector is enough, as the loop above has just shown that the two
      // agree.
      views.back().push_back(b.features[0]);
    }
  }
  // Starts at the lowest possible cosine and ends as the highest similarity among the 3 x 3 pairs
  // of different people.
  double across = -1;
  for (const auto& a : views[0]) {
    for (const auto& b : views[1]) across = std::max(across, FaceCosine(a, b));
  }
  for (size_t k = 0; k < views.size(); ++k) {
    for (size_t v = 1; v < views[k].size(); ++v) {
      // The limit is measured from the images themselves instead of being a fixed threshold. View
      // 0 is the unchanged box that the other two are compared with.
      EXPECT_GT(FaceCosine(views[k][0], views[k][v]), across) << faces[k].path << " view " << v;
    }
  }
}

}  // namespace
