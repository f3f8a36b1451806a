// The face detection context through the library's exports, with the
// installed face model (the trained face network adapted to the context's
// detector): on a frame of two astronauts, in every input form (BGR image,
// NV12 and planar 4:2:0 images, NV12 and BGRA pixel buffers through the GPU
// path), the faces come back where the network run by its own runtime finds
// them in the frame; the astronaut's face is also where the LBP cascade of
// the image library finds it, and a photograph without a face gives none.
// The YUV coefficient table is checked against OpenCV's own conversion.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "corevideo/corevideo.h"
#include "face_detect_context/face_detect_context.h"
#include "face_detect_context/image_process_metal.h"
#include "models_folder.h"

namespace {

const char* const kPhotos = "/usr/lib/python3/dist-packages/skimage/data/";
// The network scores up to about 0.65 on photographs without a face.
constexpr float kScore = 0.75f;

std::string& Dir() {
  static std::string dir;
  return dir;
}

vxb::FaceDetectConfig Config(vxc::ePixelFormat format) {
  vxb::FaceDetectConfig c(vxa::mmdet::MMDetectionTask(17), vxa::mmdet::InputAspectRatio(0), "043882d3");
  c.detection_params.score_threshold = kScore;
  c.in_format = format;
  c.yuv_enc = vxc::BT601;
  c.color_range = vxc::VIDEO_RANGE;
  return c;
}

// Two astronauts side by side (the right one mirrored) on a dark frame.
cv::Mat Frame() {
  cv::Mat bgr(1080, 1920, CV_8UC3);
  cv::RNG rng(7);
  rng.fill(bgr, cv::RNG::UNIFORM, cv::Scalar::all(20), cv::Scalar::all(100));
  const cv::Mat astronaut = cv::imread(std::string(kPhotos) + "astronaut.png", cv::IMREAD_COLOR);
  EXPECT_FALSE(astronaut.empty());
  cv::Mat big, mirrored;
  cv::resize(astronaut, big, cv::Size(900, 900), 0, 0, cv::INTER_AREA);
  cv::flip(big, mirrored, 1);
  big.copyTo(bgr(cv::Rect(40, 120, 900, 900)));
  mirrored.copyTo(bgr(cv::Rect(980, 60, 900, 900)));
  return bgr;
}

std::vector<double> ReadDoubles(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<double> out;
  double v = 0;
  while (in.read(reinterpret_cast<char*>(&v), sizeof v)) out.push_back(v);
  return out;
}

// The pictures judged and the faces the network run by its own runtime finds
// in them (score, x, y, w, h per face), all from one run of the runtime.
const char* const kPictures[] = {"frame.png", "astronaut.png", "coffee.png"};
std::vector<std::vector<double>>& References() {
  static std::vector<std::vector<double>> refs;
  return refs;
}

class Models : public testing::Environment {
 public:
  void SetUp() override {
    Dir() = testing::TempDir() + "vxb_face_ctx_XXXXXX";
    ASSERT_NE(mkdtemp(Dir().data()), nullptr) << Dir();
    ASSERT_TRUE(cv::imwrite(Dir() + "/frame.png", Frame()));
    std::string cmd = std::string(VEYRA_PYTHON " ") + VEYRA_SOURCE_DIR +
                      "/tools/models/test/face_context_reference.py " + Dir() + " " + std::to_string(kScore) + " " +
                      std::to_string(Config(vxc::BGR24).detection_params.iou_threshold) + " " + Dir() + "/frame.png";
    for (size_t k = 1; k < std::size(kPictures); ++k) cmd += std::string(" ") + kPhotos + kPictures[k];
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    for (size_t k = 0; k < std::size(kPictures); ++k)
      References().push_back(ReadDoubles(Dir() + "/reference_" + std::to_string(k) + ".f64"));
  }
  void TearDown() override { std::system(("rm -rf " + Dir()).c_str()); }
  static std::string Model() { return veyra_models_test::ModelsFolder() + "/043882d3.mnn"; }
};
const auto* const kEnv = testing::AddGlobalTestEnvironment(new Models);

// I420 as OpenCV writes it, and NV12 from its planes.
cv::Mat I420(const cv::Mat& bgr) {
  cv::Mat yuv;
  cv::cvtColor(bgr, yuv, cv::COLOR_BGR2YUV_I420);
  return yuv;
}
cv::Mat Nv12(const cv::Mat& i420) {
  const int h = i420.rows * 2 / 3, w = i420.cols;
  cv::Mat nv12(i420.rows, w, CV_8UC1);
  i420.rowRange(0, h).copyTo(nv12.rowRange(0, h));
  const uchar* u = i420.ptr(h);
  const uchar* v = u + (h / 2) * (w / 2);
  uchar* uv = nv12.ptr(h);
  for (int i = 0; i < (h / 2) * (w / 2); ++i) {
    uv[2 * i] = u[i];
    uv[2 * i + 1] = v[i];
  }
  return nv12;
}

// Every face the network finds, found once, its box within `tol` picture
// pixels and its score within 0.03, labelled a face (the mask class never
// wins); nothing else.
void ExpectNetworkFaces(const std::vector<vxa::ObjectDetection>& found, size_t picture, double tol,
                        const std::string& what) {
  const std::vector<double>& ref = References()[picture];
  std::string boxes;
  for (const auto& d : found)
    boxes += " [" + std::to_string(d.box.x) + "," + std::to_string(d.box.y) + " " + std::to_string(d.box.width) + "x" +
             std::to_string(d.box.height) + ": " + std::to_string(d.score) + "]";
  ASSERT_EQ(ref.size() % 5, 0u);
  ASSERT_EQ(ref.size() / 5, found.size()) << what << boxes;
  for (size_t r = 0; r < ref.size(); r += 5) {
    const cv::Rect2d want(ref[r + 1], ref[r + 2], ref[r + 3], ref[r + 4]);
    int hits = 0;
    for (const auto& d : found) {
      if (std::abs(d.box.x - want.x) < tol && std::abs(d.box.y - want.y) < tol &&
          std::abs(d.box.br().x - want.br().x) < tol && std::abs(d.box.br().y - want.br().y) < tol) {
        ++hits;
        EXPECT_NEAR(ref[r], d.score, 0.03) << what;
        EXPECT_EQ("face", d.label) << what;
      }
    }
    EXPECT_EQ(1, hits) << what << " face at " << want << ", found" << boxes;
  }
}

corevideo::PixelBuffer* Buffer(const cv::Mat& image, uint32_t format) {
  corevideo::PixelBuffer* b = nullptr;
  EXPECT_EQ(corevideo::kReturnSuccess, corevideo::PixelBuffer::Create(1920, 1080, format, nullptr, &b));
  if (format == corevideo::fmt::k32BGRA) {
    cv::Mat view(1080, 1920, CV_8UC4, b->BaseAddress(), b->BytesPerRow());
    image.copyTo(view);
  } else {
    cv::Mat y(1080, 1920, CV_8UC1, b->BaseAddressOfPlane(0), b->BytesPerRowOfPlane(0));
    image.rowRange(0, 1080).copyTo(y);
    cv::Mat uv(540, 960, CV_8UC2, b->BaseAddressOfPlane(1), b->BytesPerRowOfPlane(1));
    cv::Mat(540, 960, CV_8UC2, const_cast<uchar*>(image.ptr(1080))).copyTo(uv);
  }
  return b;
}

// One model pixel is 1080 / 192 = 5.6 frame pixels: the frame's faces may
// differ from the network's by about a model pixel, as the context shrinks
// and converts the frame its own way.
constexpr double kFrameTol = 8.0;

TEST(FaceDetectContext, FacesComeBackWhereTheNetworkFindsThemForEveryInput) {
  const cv::Mat bgr = Frame();
  const cv::Mat i420 = I420(bgr), nv12 = Nv12(i420);
  cv::Mat bgra;
  cv::cvtColor(bgr, bgra, cv::COLOR_BGR2BGRA);
  struct Case {
    const char* what;
    vxc::ePixelFormat format;
    const cv::Mat* image;
  } cases[] = {{"BGR image", vxc::BGR24, &bgr}, {"NV12 image", vxc::NV12, &nv12}, {"I420 image", vxc::YUV420, &i420}};
  for (const Case& c : cases) {
    vxb::FaceDetectContext ctx;
    ASSERT_EQ(vxc::kOk, ctx.Init(Models::Model(), Config(c.format), vxa::kAIEngineMNN, vxc::CPU).code_) << c.what;
    std::vector<vxa::ObjectDetection> found;
    ASSERT_EQ(vxc::kOk, ctx.Detect(*c.image, found, true).code_) << c.what;
    ExpectNetworkFaces(found, 0, kFrameTol, c.what);
  }
  struct BufferCase {
    const char* what;
    vxc::ePixelFormat format;
    uint32_t type;
    const cv::Mat* image;
  } buffers[] = {{"NV12 pixel buffer", vxc::NV12, corevideo::fmt::k420BiPlanarVideo, &nv12},
                 {"BGRA pixel buffer", vxc::BGRA32, corevideo::fmt::k32BGRA, &bgra}};
  for (const BufferCase& c : buffers) {
    vxb::FaceDetectContext ctx;
    ASSERT_EQ(vxc::kOk, ctx.Init(Models::Model(), Config(c.format), vxa::kAIEngineMNN, vxc::METAL).code_) << c.what;
    corevideo::PixelBuffer* b = Buffer(*c.image, c.type);
    std::vector<vxa::ObjectDetection> found;
    ASSERT_EQ(vxc::kOk, ctx.Detect(b, found, true).code_) << c.what;
    ExpectNetworkFaces(found, 0, kFrameTol, c.what);
    // An image still takes the CPU path on a GPU context.
    found.clear();
    if (c.format == vxc::NV12) {
      ASSERT_EQ(vxc::kOk, ctx.Detect(nv12, found, true).code_);
      ExpectNetworkFaces(found, 0, kFrameTol, "NV12 image on a GPU context");
    }
    b->Release();
  }
}

// The astronaut as the photograph it is (a square picture, padded on both
// sides) against the network and the image library's LBP cascade, and a
// photograph without a face.
TEST(FaceDetectContext, TheAstronautsFaceAndNoFaceOnCoffee) {
  vxb::FaceDetectContext ctx;
  ASSERT_EQ(vxc::kOk, ctx.Init(Models::Model(), Config(vxc::BGR24), vxa::kAIEngineMNN, vxc::CPU).code_)
      << "no face model in " << veyra_models_test::ModelsFolder() << ": run scripts/install-deps";
  for (size_t k = 1; k < std::size(kPictures); ++k) {
    const cv::Mat photo = cv::imread(std::string(kPhotos) + kPictures[k], cv::IMREAD_COLOR);
    ASSERT_FALSE(photo.empty()) << kPictures[k];
    std::vector<vxa::ObjectDetection> found;
    ASSERT_EQ(vxc::kOk, ctx.Detect(photo, found, true).code_) << kPictures[k];
    // One model pixel is 512 / 192 = 2.7 photograph pixels.
    ExpectNetworkFaces(found, k, 2.0, kPictures[k]);
    if (k == 1) {
      ASSERT_EQ(1u, found.size());
      // The cascade's face: (174, 66) 96 x 96.
      const cv::Rect2d cascade(174, 66, 96, 96), box = found[0].box;
      const double inter = (box & cascade).area();
      EXPECT_GT(inter / (box.area() + cascade.area() - inter), 0.6) << box;
    } else {
      EXPECT_TRUE(found.empty()) << kPictures[k];
    }
  }
}

TEST(FaceDetectContext, RefusalsAndReconfiguration) {
  std::vector<vxa::ObjectDetection> found(2);
  vxb::FaceDetectContext ctx;
  const cv::Mat bgr = Frame();
  vxc::aError e = ctx.Detect(bgr, found, true);
  EXPECT_EQ(vxc::kUninited, e.code_);
  EXPECT_EQ("!image_proc_impl_", e.message_);
  EXPECT_EQ(2u, found.size());
  found.clear();

  e = ctx.Init(Dir() + "/missing.crv", Config(vxc::BGR24), vxa::kAIEngineMNN, vxc::CPU);
  EXPECT_EQ(vxc::kUninited, e.code_);
  EXPECT_EQ("vxa::ErrorCode::SUCCESS != detector_->IsOpen()", e.message_);
  e = ctx.Init(Models::Model(), Config(vxc::BGR24), vxa::kAIEngineMNN, vxc::eComputeType(2));
  EXPECT_EQ(vxc::kUninited, e.code_);
  EXPECT_EQ("!image_proc_impl_", e.message_);

  // Compute type 2 after a CPU Init keeps the CPU pre-processing.
  ASSERT_EQ(vxc::kOk, ctx.Init(Models::Model(), Config(vxc::BGR24), vxa::kAIEngineMNN, vxc::CPU).code_);
  ASSERT_EQ(vxc::kOk, ctx.Init(Models::Model(), Config(vxc::BGR24), vxa::kAIEngineMNN, vxc::eComputeType(2)).code_);
  ASSERT_EQ(vxc::kOk, ctx.Detect(bgr, found, true).code_);
  ExpectNetworkFaces(found, 0, kFrameTol, "after compute type 2");

  // A pixel buffer with the CPU pre-processing is not implemented.
  corevideo::PixelBuffer* b = nullptr;
  ASSERT_EQ(corevideo::kReturnSuccess, corevideo::PixelBuffer::Create(64, 64, corevideo::fmt::k32BGRA, nullptr, &b));
  e = ctx.Detect(b, found, true);
  EXPECT_EQ(vxc::kNotImplement, e.code_);
  EXPECT_EQ("", e.message_);

  // The GPU path takes NV12 and BGRA only, and buffers that match the format.
  for (vxc::ePixelFormat f : {vxc::YV12, vxc::NV21, vxc::GRAY}) {
    vxb::FaceDetectContext gpu;
    ASSERT_EQ(vxc::kOk, gpu.Init(Models::Model(), Config(f), vxa::kAIEngineMNN, vxc::METAL).code_);
    e = gpu.Detect(b, found, true);
    EXPECT_EQ(vxc::kUnsupport, e.code_) << f;
    EXPECT_EQ("in_format_ != ePixelFormat::NV12 && in_format_ != ePixelFormat::BGRA32", e.message_);
  }
  vxb::FaceDetectContext gpu;
  ASSERT_EQ(vxc::kOk, gpu.Init(Models::Model(), Config(vxc::NV12), vxa::kAIEngineMNN, vxc::METAL).code_);
  EXPECT_EQ(vxc::kInvalidParam, gpu.Detect(b, found, true).code_);  // a BGRA buffer for NV12
  EXPECT_EQ(vxc::kInvalidParam, gpu.Detect(static_cast<corevideo::PixelBuffer*>(nullptr), found, true).code_);
  b->Release();

  // A 4:2:0 image whose rows are no 3/2 of a frame is refused, not read past.
  vxb::FaceDetectContext nv;
  ASSERT_EQ(vxc::kOk, nv.Init(Models::Model(), Config(vxc::NV12), vxa::kAIEngineMNN, vxc::CPU).code_);
  EXPECT_EQ(vxc::kInvalidParam, nv.Detect(cv::Mat(100, 64, CV_8UC1, cv::Scalar(0)), found, true).code_);
  EXPECT_EQ(vxc::kInvalidParam, nv.Detect(cv::Mat(), found, true).code_);
}

TEST(FaceDetectContext, YuvTableMatchesOpenCvsConversion) {
  // OpenCV's NV12 conversion is BT.601 video range; the table's offsets of
  // 0.0625 and 0.5 on a 0..1 scale are 16 and 127.5 levels, not 16 and 128,
  // hence up to two levels apart.
  const cv::Mat m = vxc::GetYuv2RGBMatrix(vxc::BT601, vxc::VIDEO_RANGE, vxc::BGR24);
  ASSERT_EQ(3, m.rows);
  ASSERT_EQ(4, m.cols);
  cv::Mat nv12(6, 4, CV_8UC1);
  const uchar ys[] = {16, 60, 128, 235};
  const uchar uvs[][2] = {{128, 128}, {60, 200}, {220, 40}, {100, 160}};
  for (int k = 0; k < 4; ++k) {
    nv12.setTo(ys[k]);
    for (int i = 0; i < 2; ++i)
      for (int j = 0; j < 2; ++j) nv12.at<uchar>(4 + i, 2 * j) = uvs[k][0], nv12.at<uchar>(4 + i, 2 * j + 1) = uvs[k][1];
    cv::Mat bgr;
    cv::cvtColor(nv12, bgr, cv::COLOR_YUV2BGR_NV12);
    const float y = ys[k] / 255.0f - 0.0625f, cb = uvs[k][0] / 255.0f - 0.5f, cr = uvs[k][1] / 255.0f - 0.5f;
    for (int c = 0; c < 3; ++c) {
      const float v = (y * m.at<float>(c, 0) + cb * m.at<float>(c, 1) + cr * m.at<float>(c, 2)) * 255.0f;
      EXPECT_NEAR(std::min(255.0f, std::max(0.0f, v)), bgr.at<cv::Vec3b>(0, 0)[c], 2.0) << k << " channel " << c;
    }
  }
  const cv::Mat bt709 = vxc::GetYuv2RGBMatrix(vxc::BT709, vxc::VIDEO_RANGE, vxc::BGRA32);
  const float expected[3][4] = {{1.164384f, 2.112402f, 0, 0.5f},
                                {1.164384f, -0.213249f, -0.532909f, 0.5f},
                                {1.164384f, 0, 1.792741f, 0.0625f}};
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 4; ++c) EXPECT_FLOAT_EQ(expected[r][c], bt709.at<float>(r, c));
  EXPECT_TRUE(vxc::GetYuv2RGBMatrix(vxc::eYuvEnc(2), vxc::FULL_RANGE, vxc::RGB24).empty());
}

}  // namespace
