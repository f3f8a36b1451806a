// Cube-map face detection through the library's exports. A cube-map frame
// built with numpy from the layout's own definition carries the astronaut's
// face in every face; the composite tiles are cut out of it through the
// composite-to-cube-map mapping, the installed face model finds the face in
// each tile, and the found point must map back to the direction numpy
// placed it at. A face detector needs the face upright: the frame for the
// turned tiles has the photograph turned against their turn.
// The camera's projection is checked against OpenCV's projectPoints.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <opencv2/calib3d.hpp>
#include <opencv2/core/quaternion.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "cubemap_face_detect/cubemap_face_detect.h"
#include "face_detect_context/face_detect_context.h"
#include "models_folder.h"

namespace {

constexpr int S = 1082;

std::string& Dir() {
  static std::string dir;
  return dir;
}

std::string Model() {
  return veyra_models_test::ModelsFolder() + "/043882d3.mnn";
}

class Fixtures : public testing::Environment {
 public:
  void SetUp() override {
    Dir() = testing::TempDir() + "vxb_cubemap_XXXXXX";
    ASSERT_NE(mkdtemp(Dir().data()), nullptr) << Dir();
    const std::string make = std::string(VEYRA_PYTHON " ") + VEYRA_SOURCE_DIR +
                             "/deps/vxr/vxb/src/cubemap_face_detect/test/make_cubemap.py " + Dir();
    // In the second frame the photograph is turned in -Y, +Z and -Z (quarter
    // turns counter-clockwise) so that it stands upright in their turned tiles.
    for (const std::string& cmd : {make + "/upright", make + "/turned -Y=3,+Z=1,-Z=1"})
      ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
  }
  void TearDown() override { std::system(("rm -rf " + Dir()).c_str()); }
};
const auto* const kEnv = testing::AddGlobalTestEnvironment(new Fixtures);

double AngleDeg(const cv::Vec3f& a, const cv::Vec3d& b) {
  const cv::Vec3d ad(a[0], a[1], a[2]);
  return std::acos(std::min(1.0, ad.dot(b) / (cv::norm(ad) * cv::norm(b)))) * 180.0 / CV_PI;
}

TEST(CubemapFaceDetect, TheFaceOfEveryCubeFaceMapsBackToItsDirection) {
  const cv::Mat upright = cv::imread(Dir() + "/upright.png", cv::IMREAD_COLOR);
  const cv::Mat turned = cv::imread(Dir() + "/turned.png", cv::IMREAD_COLOR);
  ASSERT_EQ(cv::Size(3264, 2176), upright.size());
  ASSERT_EQ(cv::Size(3264, 2176), turned.size());
  std::vector<cv::Vec3d> truth;
  {
    std::ifstream in(Dir() + "/upright.txt");
    double x, y, z;
    while (in >> x >> y >> z) truth.emplace_back(x, y, z);
  }
  ASSERT_EQ(6u, truth.size());

  vxb::CubemapFaceDetect cubemap(Model());
  ASSERT_EQ(0, cubemap.IsOpen()) << Model() << ": run scripts/install-deps";
  vxb::FaceDetectContext detector;
  vxb::FaceDetectConfig config(vxa::mmdet::MMDetectionTask(17), vxa::mmdet::InputAspectRatio(0), "043882d3");
  // The network scores up to about 0.65 where there is no face.
  config.detection_params.score_threshold = 0.75f;
  ASSERT_EQ(vxc::kOk, detector.Init(Model(), config, vxa::kAIEngineMNN, vxc::CPU).code_);

  vxb::PerspectiveProjection rays;
  // One composite tile per face (the face's place in the composite, in
  // tiles), the turned ones among them, and the face's index in the truth.
  // The frame each is cut from.
  struct Tile {
    const char* face;
    int col, row;
    int truth_index;
    const cv::Mat* cube;
  } tiles[] = {{"-X", 1, 1, 0, &upright},          {"+Y", 2, 1, 1, &upright},
               {"+X", 3, 1, 2, &upright},          {"-Y, turned", 0, 1, 4, &turned},
               {"+Z, turned", 2, 0, 5, &turned},   {"-Z, turned", 2, 2, 3, &turned},
               {"-Z, half turn", 3, 2, 3, &upright}};
  for (const Tile& t : tiles) {
    cv::Mat map(S, S, CV_32FC2);
    for (int y = 0; y < S; ++y)
      for (int x = 0; x < S; ++x) {
        cv::Point2d p(t.col * S + x + 0.5, t.row * S + y + 0.5);
        ASSERT_TRUE(cubemap.GetCubemapPoint(p)) << t.face;
        map.at<cv::Vec2f>(y, x) = cv::Vec2f(static_cast<float>(p.x - 0.5), static_cast<float>(p.y - 0.5));
      }
    cv::Mat tile;
    cv::remap(*t.cube, tile, map, cv::noArray(), cv::INTER_LINEAR, cv::BORDER_REPLICATE);
    std::vector<vxa::ObjectDetection> found;
    ASSERT_EQ(vxc::kOk, detector.Detect(tile, found, true).code_) << t.face;
    ASSERT_EQ(1u, found.size()) << t.face;
    const cv::Rect2d& b = found[0].box;
    cv::Point2d p(t.col * S + b.x + b.width / 2, t.row * S + b.y + b.height / 2);
    ASSERT_TRUE(cubemap.GetCubemapPoint(p)) << t.face;
    cv::Vec3f ray;
    ASSERT_EQ(0, rays.CalculateRay(p, ray)) << t.face;
    EXPECT_LT(AngleDeg(ray, truth[t.truth_index]), 2.5) << t.face;
  }
}

TEST(CubemapFaceDetect, CompositeAndCubeMapPoints) {
  vxb::CubemapFaceDetect cubemap(Model());
  ASSERT_EQ(0, cubemap.IsOpen());
  struct Case {
    cv::Point2d composite, cube;
  } cases[] = {
      {{1082.0, 1082.0}, {3, 3}},                         // tile 1 at local (0, 0)
      {{541.0, 1082.0 + 541.0}, {1088 + 544, 1088 + 544}},  // tile 13, turned, at its centre
      {{1081.9, 1500}, {0, 0}},                           // tile 13: only the cell is checked
      {{1081.9, 500}, {0, 0}},                            // tile 15
  };
  for (size_t i = 0; i < 2; ++i) {
    cv::Point2d p = cases[i].composite;
    ASSERT_TRUE(cubemap.GetCubemapPoint(p));
    EXPECT_NEAR(cases[i].cube.x, p.x, 1e-6);
    EXPECT_NEAR(cases[i].cube.y, p.y, 1e-6);
  }
  cv::Point2d in13(1081.9, 1500), in15(1081.9, 500);
  ASSERT_TRUE(cubemap.GetCubemapPoint(in13));
  EXPECT_EQ(1, static_cast<int>(in13.x / 1088));  // the -Y cell
  EXPECT_EQ(1, static_cast<int>(in13.y / 1088));
  ASSERT_TRUE(cubemap.GetCubemapPoint(in15));
  EXPECT_EQ(2, static_cast<int>(in15.x / 1088));  // the +Z cell
  EXPECT_EQ(1, static_cast<int>(in15.y / 1088));
  cv::Point2d outside(5410.0, 10.0), nan_point(std::nan(""), 1.0);
  EXPECT_FALSE(cubemap.GetCubemapPoint(outside));
  EXPECT_FALSE(cubemap.GetCubemapPoint(nan_point));

  // Rays of cube-map points.
  vxb::PerspectiveProjection proj;
  cv::Vec3f ray;
  ASSERT_EQ(0, proj.CalculateRay({1088 + 544, 544}, ray));  // centre of the +Y cell
  EXPECT_NEAR(0.0, ray[0], 1e-6);
  EXPECT_NEAR(0.0, ray[1], 1e-6);
  EXPECT_NEAR(1.0, ray[2], 1e-6);
  EXPECT_EQ(0, proj.CalculateRay({3, 3}, ray));
  EXPECT_EQ(0, proj.CalculateRay({3 + 1082, 3 + 1082}, ray));
  for (const cv::Point2d& bad : {cv::Point2d(3264, 10), cv::Point2d(10, 2176), cv::Point2d(2.5, 10),
                                 cv::Point2d(-1, 10), cv::Point2d(1087.5, 10)}) {
    cv::Vec3f untouched(7, 7, 7);
    EXPECT_EQ(200, proj.CalculateRay(bad, untouched)) << bad;
    EXPECT_EQ(cv::Vec3f(7, 7, 7), untouched);
  }

  // The equi-angular coordinate.
  float x = 0.5f;
  EXPECT_EQ(0, vxb::EAC(x));
  EXPECT_NEAR(0.5f, x, 1e-6);
  x = -0.5f;
  EXPECT_EQ(0, vxb::EAC(x));
  EXPECT_NEAR(-0.5f, x, 1e-6);
  x = 1.6f;
  EXPECT_EQ(200, vxb::EAC(x));
  EXPECT_EQ(1.6f, x);
  cv::Vec3f r(1, 2, 3);
  EXPECT_EQ(200, vxb::EACProcess(r, vxb::CubemapDirection(9)));
  EXPECT_EQ(cv::Vec3f(1, 2, 3), r);

  cv::Point2d q(12.25, -3.5);
  vxb::RotatePoint(q, 0.0f, cv::Point2d(1, 1));
  EXPECT_EQ(cv::Point2d(12.25, -3.5), q);
  EXPECT_TRUE(vxb::IsPointInRec({9.9, 0.0}, cv::Rect2d(9, 0, 1, 1)));
  EXPECT_FALSE(vxb::IsPointInRec({10.0, 0.0}, cv::Rect2d(9, 0, 1, 1)));

  // Model types: only the three known ones make a detector.
  for (const std::string& path : {Dir() + "/model.onnx", std::string("no_dot_at_all")}) {
    vxb::CubemapFaceDetect other(path);
    EXPECT_EQ(201, other.IsOpen()) << path;
  }
  vxb::CubemapFaceDetect missing(Dir() + "/missing.crv");
  EXPECT_NE(0, missing.IsOpen());
}

// A pixel outside the 3264 x 2176 frame, or in a cell's 3-pixel margin, has
// no ray: 200, with the log line that names the reason. x = 0 and y = 0 lie
// in the frame (their cell's margin), 3264 and 2176 do not.
TEST(CubemapFaceDetect, PixelsWithoutARayAreRefusedWithTheirReason) {
  vxb::PerspectiveProjection proj;
  const struct {
    double x, y;
    int code;
    const char* line;
  } cases[] = {
      {-0.5, 10, 200, "input point error: -0.500000, 10.000000"},
      {0, 10, 200, "point is not in cube width plane: -3.000000, 7.000000"},
      {10, 0, 200, "point is not in cube width plane: 7.000000, -3.000000"},
      {3264, 10, 200, "input point error: 3264.000000, 10.000000"},
      {5000, 10, 200, "input point error: 5000.000000, 10.000000"},
      {10, -1, 200, "input point error: 10.000000, -1.000000"},
      {10, 2176, 200, "input point error: 10.000000, 2176.000000"},
      {3263, 2175, 200, "point is not in cube width plane: 1084.000000, 1084.000000"},
      {3, 3, 0, nullptr},
      {2 * 1088 + 1085, 1088 + 1085, 0, nullptr},
  };
  for (const auto& c : cases) {
    cv::Vec3f ray(0, 0, 0);
    testing::internal::CaptureStderr();
    const int code = proj.CalculateRay(cv::Point2d(c.x, c.y), ray);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(code, c.code) << c.x << ", " << c.y;
    if (c.line != nullptr) {
      EXPECT_NE(log.find(c.line), std::string::npos) << c.x << ", " << c.y << ": " << log;
    } else {
      EXPECT_EQ(log, "") << c.x << ", " << c.y;
      EXPECT_NEAR(cv::norm(ray), 1.0, 1e-6) << c.x << ", " << c.y;
    }
  }
}

TEST(CubemapFaceDetect, TheCameraProjectsAsOpenCvDoes) {
  vxb::PerspectiveProjection proj;
  const glm::vec2 c = proj.Project(glm::vec3(0, 0, 0));
  EXPECT_NEAR(0.0, c.x, 1e-7);
  EXPECT_NEAR(0.0, c.y, 1e-7);
  const glm::vec2 e = proj.Project(glm::vec3(0.1f, 0, 0));
  EXPECT_NEAR(0.1 / (16.0 / 9.0 * std::tan(24.5 * CV_PI / 180.0)), e.x, 1e-5);

  // A turned camera further out: the same points through OpenCV's pinhole
  // model (looking along +z, y down), in normalised device coordinates.
  vxb::CubemapFaceDetect cubemap(Model());
  ASSERT_EQ(0, cubemap.IsOpen());
  const cv::Quatd q = cv::Quatd::createFromAngleAxis(0.6, cv::Vec3d(0.3, 1.0, -0.2)).normalize();
  vxb::CubemapFaceDetect::CameraInfo info{1.0f, 2.5f, 1.5f, static_cast<float>(q.w), static_cast<float>(q.x),
                                          static_cast<float>(q.y), static_cast<float>(q.z)};
  ASSERT_EQ(0, cubemap.SetCameraInfo(info));
  std::vector<vxb::CubemapFaceDetect::FaceInfo> faces(3);
  faces[0].first_point = {1088 + 544, 544};
  faces[0].second_point = {1088 + 300, 1088 + 700};
  faces[1].first_point = {2 * 1088 + 900, 1088 + 100};
  faces[1].second_point = {2.0, 2.0};  // a margin: the zero ray
  faces[2].first_point = {-5.0, 10.0};  // outside the frame: the zero ray
  faces[2].second_point = {1088 + 544, 1088 + 544};
  ASSERT_EQ(0, cubemap.GetPerspectiveProjection(faces));
  EXPECT_EQ(cv::Vec3f(0, 0, 0), faces[1].second_ray);
  EXPECT_EQ(cv::Vec3f(0, 0, 0), faces[2].first_ray);

  const cv::Matx33d R = q.toRotMat3x3();
  const cv::Vec3d position = -2.5 * (R * cv::Vec3d(0, 0, -1));
  const cv::Matx33d flip(1, 0, 0, 0, -1, 0, 0, 0, -1);
  const cv::Matx33d to_cam = flip * R.t();
  cv::Vec3d rvec;
  cv::Rodrigues(to_cam, rvec);
  const cv::Vec3d tvec = -(to_cam * position);
  const double fy = 1.0 / std::tan(0.5), fx = fy / 1.5;
  const cv::Matx33d K(fx, 0, 0, 0, fy, 0, 0, 0, 1);
  for (const auto& f : faces) {
    for (const auto& pr : {std::make_pair(f.first_ray, f.first_projected),
                           std::make_pair(f.second_ray, f.second_projected)}) {
      std::vector<cv::Point3d> obj{cv::Point3d(pr.first[0], pr.first[1], pr.first[2])};
      std::vector<cv::Point2d> img;
      cv::projectPoints(obj, rvec, tvec, K, cv::noArray(), img);
      EXPECT_NEAR(img[0].x, pr.second.x, 1e-4);
      EXPECT_NEAR(-img[0].y, pr.second.y, 1e-4);
    }
  }
}


// Equi-angular faces: the centre of each of the six faces of the 3264 x 2176
// frame (3 columns, 2 rows of 1088 pixels with a 3-pixel border) looks
// along a cube axis, a different one for each face, and the angle from it
// grows linearly with the distance from the centre, 45 degrees at the
// face's edge (541 pixels out).
TEST(CubemapFaceDetect, FaceCentresLookAlongTheAxesAndAnglesGrowLinearly) {
  vxb::PerspectiveProjection rays;
  std::vector<int> axes;
  for (int row = 0; row < 2; ++row)
    for (int col = 0; col < 3; ++col) {
      SCOPED_TRACE(testing::Message() << row << " " << col);
      const double cx = 3 + 1088.0 * col + 541, cy = 3 + 1088.0 * row + 541;
      cv::Vec3f c;
      ASSERT_EQ(0, rays.CalculateRay(cv::Point2d(cx, cy), c));
      int axis = -1;
      for (int i = 0; i < 3; ++i)
        if (std::fabs(c[i]) > 0.5f) axis = i;
      ASSERT_GE(axis, 0);
      for (int i = 0; i < 3; ++i) EXPECT_NEAR(std::fabs(c[i]), i == axis ? 1.0 : 0.0, 1e-5) << c;
      axes.push_back(axis * 2 + (c[axis] > 0));
      for (int d : {-541, -400, -270, 135, 300, 541}) {
        cv::Vec3f r;
        ASSERT_EQ(0, rays.CalculateRay(cv::Point2d(cx + d, cy), r));
        EXPECT_NEAR(AngleDeg(r, cv::Vec3d(c[0], c[1], c[2])), 45.0 * std::abs(d) / 541, 0.01) << d;
        ASSERT_EQ(0, rays.CalculateRay(cv::Point2d(cx, cy + d), r));
        EXPECT_NEAR(AngleDeg(r, cv::Vec3d(c[0], c[1], c[2])), 45.0 * std::abs(d) / 541, 0.01) << d;
      }
    }
  std::sort(axes.begin(), axes.end());
  EXPECT_EQ(axes, (std::vector<int>{0, 1, 2, 3, 4, 5}));
}

}  // namespace
