// The cube map of scalar samples: face coordinates and rays invert each
// other, directions on an edge belong to the first face that claims them,
// and the lookup interpolates a function that is linear in the face
// coordinates exactly.

#include <gtest/gtest.h>

#include <cmath>

#include "pr_pipeline/cube_map.h"

namespace {

using Map = crv::CubeMap<double>;

TEST(CubeMap, RaysAndFaceCoordinatesInvertEachOther) {
  const int w = 16;
  Map map(w, w);
  Map::Vec2 uv;
  EXPECT_EQ(0, map.toCubeUV(Map::Vec3(1, 0, 0), uv));
  EXPECT_DOUBLE_EQ(w / 2.0, uv.x());
  EXPECT_DOUBLE_EQ(w / 2.0, uv.y());
  for (int f = 0; f < 6; ++f)
    for (double u : {0.5, 3.25, 8.0, 15.5})
      for (double v : {0.75, 7.0, 12.5}) {
        const int face = map.toCubeUV(map.toRay(f, Map::Vec2(u, v)), uv);
        EXPECT_EQ(f, face) << u << " " << v;
        EXPECT_NEAR(u, uv.x(), 1e-12);
        EXPECT_NEAR(v, uv.y(), 1e-12);
      }
  // x = y > 0, z = 0: the edge between faces 0 and 2 is face 0's.
  EXPECT_EQ(0, map.toCubeUV(Map::Vec3(1, 1, 0), uv));
  EXPECT_EQ(-1, map.toCubeUV(Map::Vec3(std::nan(""), 0, 0), uv));
  EXPECT_EQ(Map::Vec3(0, 0, 0), map.toRay(6, Map::Vec2(1, 1)));
}

constexpr int kLookupWidth = 8;

TEST(CubeMap, LookupInterpolatesBetweenSamples) {
  const int w = kLookupWidth;
  Map map(w, w);
  // On face 4 (z = 1) a sample's value is 3 u + 5 v of its pixel.
  map.UpdateCubeData([](const Map::Vec3& r) {
    const double k = kLookupWidth;
    const double u = (r.x() / r.z() * k + k) / 2, v = (r.y() / r.z() * k + k) / 2;
    return 3 * u + 5 * v;
  });
  Map::Vec2 uv;
  // Inside the face: its border directions belong to the faces before it.
  for (double u : {0.5, 2.5, 6.25})
    for (double v : {0.25, 1.75, 6.5}) {
      const Map::Vec3 dir = map.toRay(4, Map::Vec2(u, v));
      EXPECT_NEAR(3 * u + 5 * v, map(dir), 1e-9) << u << " " << v;
    }
  // Past the last sample the lookup stays on the face's last row and column.
  EXPECT_NEAR(3 * 7 + 5 * 7, map(map.toRay(4, Map::Vec2(7.5, 7.5))), 1e-9);
  EXPECT_NEAR(3 * 2.5 + 5 * 7, map(map.toRay(4, Map::Vec2(2.5, 7.5))), 1e-9);
  EXPECT_EQ(w, map.getCubeWidth());
  EXPECT_EQ(6 * w, map.GetCubeMap().rows());
}

}  // namespace
