/*
 * Checks control points and spline curves against values worked out by hand. A spline built from
 * two or more control points holds one extra point at each end of its list, so control point i
 * sits at list index i + 1, and part k blends entries k to k + 3. The tests cover that layout, the
 * sampled values of the curve families, editing of the list, and refused calls. Refusals are
 * counted from the log, which a scoped helper copies to a temporary file.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "llog/llog.h"
#include "modules/spline/spline.h"

namespace {

using Rureva::ControlPoint;
using Rureva::Spline;

// Collects the log lines written while it lives.
class SplineLogCapture {
 public:
  SplineLogCapture() {
    // A writable array is required, because mkstemp overwrites the six X characters with the name
    // it picked.
    char path[] = "/tmp/spline-log-XXXXXX";
    const int fd = mkstemp(path);
    // Only the unique name is needed here, since the logger is given the path and not this
    // descriptor.
    if (fd >= 0) close(fd);
    path_ = path;
    crv::LLog::Instance().DupLogToFile(path_, false);
  }
  ~SplineLogCapture() {
    // The log is pointed elsewhere before the file is removed, so the order of these two calls
    // matters.
    crv::LLog::Instance().DupLogToFile("/dev/null", false);
    std::remove(path_.c_str());
  }
  std::string Text() const {
    std::ifstream in(path_);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }

 private:
  std::string path_;
};

int CountOf(const std::string& text, const std::string& what) {
  int n = 0;
  // The search resumes one character further on, so overlapping matches count too: "aa" is found
  // twice in "aaa".
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

QList<QPointF> DefaultCurve() { return {QPointF(0, 1), QPointF(1, 0)}; }

TEST(ControlPointTest, SizeIsTruncatedAndDrivesTheDrawingProperties) {
  ControlPoint p(5.9f, 0.25f, 0.75f);
  EXPECT_EQ(p.size(), 5);
  // The radius comes from the truncated size, 5 / 2 = 2.5, not from 5.9 and not by integer
  // division.
  EXPECT_FLOAT_EQ(p.radius(), 2.5f);
  EXPECT_FLOAT_EQ(p.width(), 5.0f);
  EXPECT_FLOAT_EQ(p.height(), 5.0f);
  p.Update(0.5f, 0.125f);
  EXPECT_FLOAT_EQ(p.x(), 0.5f);
  EXPECT_FLOAT_EQ(p.y(), 0.125f);

  // Declared before its child so that the child is destroyed first and detaches itself. In the
  // other order the owner would delete an object that lives on the stack.
  QObject owner;
  ControlPoint owned(6, 0.1f, 0.2f, &owner);
  const ControlPoint copy(owned);
  // A copy keeps the values but takes no parent, so the owner of the source never deletes it.
  EXPECT_EQ(copy.parent(), nullptr);
  EXPECT_EQ(copy.size(), 6);
  EXPECT_FLOAT_EQ(copy.x(), 0.1f);
  EXPECT_FLOAT_EQ(copy.y(), 0.2f);
  // QML reads the fields as properties.
  EXPECT_FLOAT_EQ(owned.property("radius").toFloat(), 3.0f);
  EXPECT_FLOAT_EQ(owned.property("y").toFloat(), 0.2f);
}

TEST(SplineTest, ExtensionPointsFrameTheDefaultCurve) {
  Spline spline(DefaultCurve());
  const QList<QPointF> expected = {QPointF(-0.1, 1.1), QPointF(0, 1), QPointF(1, 0), QPointF(1.1, -0.1)};
  // ASSERT stops the test here on a wrong size, which keeps the loop below from indexing past the
  // end.
  ASSERT_EQ(spline.GetPoints().size(), expected.size());
  for (int i = 0; i < expected.size(); ++i) {
    EXPECT_DOUBLE_EQ(spline.GetPoints()[i].x(), expected[i].x()) << i;
    EXPECT_DOUBLE_EQ(spline.GetPoints()[i].y(), expected[i].y()) << i;
  }
  // The number of parts is the list size minus three: 4 - 3 = 1 here, and 5 + 2 - 3 = 4 for the
  // five-point curve.
  EXPECT_EQ(spline.GetNumParts(), 1);
  Spline five({QPointF(0, 1), QPointF(0.2, 0.9), QPointF(0.4, 0.5), QPointF(0.7, 0.3), QPointF(1, 0)});
  EXPECT_EQ(five.GetNumParts(), 4);
}

TEST(SplineTest, EachFamilyAtTheStartOfAPart) {
  Spline spline({QPointF(0, 1), QPointF(0.3, 0.5), QPointF(1, 0)});
  const QPointF c1(0.3, 0.5);
  // Part 1 starts at control point 1 for every family but the Hermite form,
  // which starts at its first list entry.
  QPointF p = spline.GetPoint(0, 1, Spline::CatmullRom);
  // Narrowing to float allows an exact comparison, so at t = 0 the control point must come back
  // without any rounding error beyond float precision.
  EXPECT_EQ(static_cast<float>(p.x()), 0.3f);
  EXPECT_EQ(static_cast<float>(p.y()), 0.5f);
  p = spline.GetPoint(0, 1, Spline::Linear);
  EXPECT_EQ(static_cast<float>(p.x()), 0.3f);
  EXPECT_EQ(static_cast<float>(p.y()), 0.5f);
  p = spline.GetPoint(0, 1, Spline::Centripetal);
  EXPECT_NEAR(p.x(), c1.x(), 1e-6);
  EXPECT_NEAR(p.y(), c1.y(), 1e-6);
  p = spline.GetPoint(0, 0, Spline::Hermite);
  EXPECT_NEAR(p.x(), -0.1, 1e-6);
  EXPECT_NEAR(p.y(), 1.1, 1e-6);
  // A zero coordinate stays exactly zero.
  p = spline.GetPoint(0, 0, Spline::Centripetal);
  EXPECT_EQ(p.x(), 0.0);
  EXPECT_NEAR(p.y(), 1.0, 1e-6);
}

TEST(SplineTest, FamiliesAgainstHandComputedValues) {
  // Uniform Catmull-Rom at t = 0.5: weights -1/8, 9/8, 9/8, -1/8 (halved).
  Spline s({QPointF(1, 0), QPointF(2, 1)});
  // GetPoints gives access to the stored list, so the end points can be replaced to make P0 to P3
  // equal (0,0), (1,0), (2,1) and (3,1).
  s.GetPoints()[0] = QPointF(0, 0);
  s.GetPoints()[3] = QPointF(3, 1);
  QPointF p = s.GetPoint(0.5f, 0, Spline::CatmullRom);
  // For x this is (-0 + 9*1 + 9*2 - 3) / 16 = 1.5.
  EXPECT_NEAR(p.x(), 1.5, 1e-6);
  EXPECT_NEAR(p.y(), 0.5, 1e-6);
  p = s.GetPoint(0.25f, 0, Spline::Linear);
  EXPECT_NEAR(p.x(), 1.25, 1e-6);
  EXPECT_NEAR(p.y(), 0.25, 1e-6);
  // Hermite at t = 1 ends at P2.
  p = s.GetPoint(1.0f, 0, Spline::Hermite);
  EXPECT_NEAR(p.x(), 2.0, 1e-6);
  EXPECT_NEAR(p.y(), 1.0, 1e-6);
  // Hermite at t = 0.5: 1/2 P0 + 1/8 P1 + 1/2 P2 - 1/8 P3.
  p = s.GetPoint(0.5f, 0, Spline::Hermite);
  // P0 and P2 act as end points, P1 and P3 as tangents. P0 is the origin and adds nothing, so x =
  // 0.125*1 + 0.5*2 - 0.125*3 = 0.75.
  EXPECT_NEAR(p.x(), 0.125 + 1.0 - 0.375, 1e-6);
  EXPECT_NEAR(p.y(), 0.5 - 0.125, 1e-6);

  // Centripetal Catmull-Rom of the editor's three-point curve, against the
  // Barry-Goldman pyramid computed in double precision.
  Spline curve({QPointF(0, 1), QPointF(0.3, 0.5), QPointF(1, 0)});
  const struct {
    int part;
    float t;
    double x, y;
  } cases[] = {
      {0, 0.25f, 0.060017001, 0.901108981}, {0, 0.5f, 0.126284372, 0.769883607},
      {0, 0.75f, 0.204409557, 0.628716430}, {1, 0.25f, 0.464235902, 0.358273493},
      {1, 0.5f, 0.667313204, 0.220109204},  {1, 0.75f, 0.861733905, 0.096890312},
  };
  for (const auto& c : cases) {
    p = curve.GetPoint(c.t, c.part, Spline::Centripetal);
    EXPECT_NEAR(p.x(), c.x, 2e-6) << c.part << " " << c.t;
    EXPECT_NEAR(p.y(), c.y, 2e-6) << c.part << " " << c.t;
  }
  // The identity is symmetric about its middle.
  Spline identity(DefaultCurve());
  // The four list entries mirror each other about (0.5, 0.5), so the middle of the curve must land
  // there.
  p = identity.GetPoint(0.5f, 0, Spline::Centripetal);
  EXPECT_NEAR(p.x(), 0.5, 1e-6);
  EXPECT_NEAR(p.y(), 0.5, 1e-6);
}

TEST(SplineTest, UnknownFamiliesGiveTheOrigin) {
  Spline spline(DefaultCurve());
  // Part and t are valid in these calls, which leaves the type as the only cause of the zero
  // result.
  for (int type : {1, 5, -1}) {
    const QPointF p = spline.GetPoint(0.5f, 0, static_cast<Spline::SplineType>(type));
    EXPECT_EQ(p, QPointF(0, 0)) << type;
  }
}

TEST(SplineTest, RefusedCallsLogAndChangeNothing) {
  // The capture has to exist before the first refused call, or the count at the end comes up
  // short.
  SplineLogCapture log;
  Spline single({QPointF(0.5, 0.5)});
  EXPECT_EQ(single.GetPoints().size(), 1);
  // A single point gets no end points, so the list size is 1 and the part count is 1 - 3 = -2.
  // Code that loops over parts must cope with a negative count.
  EXPECT_EQ(single.GetNumParts(), -2);
  EXPECT_EQ(single.GetPoint(0, 0, Spline::Centripetal), QPointF(0, 0));

  Spline spline(DefaultCurve());
  EXPECT_EQ(spline.GetPoint(0.5f, 1, Spline::Linear), QPointF(0, 0));
  EXPECT_EQ(spline.GetPoint(0.5f, -1, Spline::Linear), QPointF(0, 0));
  // Valid indices are 0 and 1. With the shift by one, 2 and -1 would hit the end points, which
  // must not be removable.
  spline.DelPoint(2);
  spline.DelPoint(-1);
  EXPECT_EQ(spline.GetPoints().size(), 4);
  EXPECT_EQ(CountOf(log.Text(), "assert failed!"), 6);
}

TEST(SplineTest, PointsAreAddedAndRemovedBetweenTheExtensionPoints) {
  Spline spline(DefaultCurve());
  spline.AddPoint(1, QPointF(0.5, 0.4));
  // Index 3 equals the current number of control points and therefore appends, just before the
  // closing end point. Points are not sorted by x: 0.9 stays behind 1.0.
  spline.AddPoint(3, QPointF(0.9, 0.05));  // after the last control point
  ASSERT_EQ(spline.GetPoints().size(), 6);
  EXPECT_EQ(spline.GetPoints()[2], QPointF(0.5, 0.4));
  EXPECT_EQ(spline.GetPoints()[4], QPointF(0.9, 0.05));
  EXPECT_EQ(spline.GetPoints().back(), QPointF(1.1, -0.1));
  EXPECT_EQ(spline.GetNumParts(), 3);
  spline.DelPoint(1);
  ASSERT_EQ(spline.GetPoints().size(), 5);
  EXPECT_EQ(spline.GetPoints()[1], QPointF(0, 1));
  EXPECT_EQ(spline.GetPoints()[2], QPointF(1, 0));
  // The extension points stay where construction put them.
  spline.GetPoints()[1] = QPointF(0, 0.6);
  EXPECT_EQ(spline.GetPoints().front(), QPointF(-0.1, 1.1));
}

TEST(SplineTest, CoincidentPointsGiveNonFiniteCentripetalSamples) {
  Spline spline({QPointF(0, 1), QPointF(0.5, 0.5), QPointF(0.5, 0.5), QPointF(1, 0)});
  // Part 1 runs between the two equal points, whose zero distance leaves the centripetal form with
  // a zero knot interval to divide by.
  const QPointF p = spline.GetPoint(0.5f, 1, Spline::Centripetal);
  EXPECT_FALSE(std::isfinite(p.x()) && std::isfinite(p.y()));
  // Part 0 has distinct ends but uses the equal pair as its P2 and P3, so a neighbouring part is
  // spoiled as well.
  const QPointF q = spline.GetPoint(0.5f, 0, Spline::Centripetal);
  EXPECT_FALSE(std::isfinite(q.x()) && std::isfinite(q.y()));
}

}  // namespace
