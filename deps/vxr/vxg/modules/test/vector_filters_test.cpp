// Whole-sequence box, FIR and direction smoothing through libcamfx's
// exports.
#include "filter/SimpleFilter.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "python_oracle.h"

namespace {

using Doubles = std::vector<double, Eigen::aligned_allocator<double>>;

TEST(VectorFilters, BoxFiltersShrinkAtTheEnds) {
  // r is a half-width, and a negative one leaves the data alone. Near an end the window shrinks
  // equally on both sides: with r = 2, index 1 uses one neighbour per side, (0 + 0 + 3) / 3 = 1,
  // while index 2 has all five values and gives 3 / 5 = 0.6.
  struct Case {
    Doubles in;
    int r;
    Doubles out;
  } cases[] = {{{1, 2, 3, 4, 5}, 1, {1, 2, 3, 4, 5}},
               {{0, 0, 3, 0, 0}, 1, {0, 1, 1, 1, 0}},
               {{0, 0, 3, 0, 0}, 2, {0, 1, 0.6, 1, 0}},
               {{0, 0, 3, 0, 0}, -1, {0, 0, 3, 0, 0}}};
  for (const Case& c : cases) {
    Doubles v = c.in;
    crv::BoxFilter1d(v, c.r);
    ASSERT_EQ(v.size(), c.out.size());
    for (size_t i = 0; i < v.size(); ++i) EXPECT_NEAR(v[i], c.out[i], 1e-12) << c.r << " " << i;
  }
  crv::Vector3dSeq in;
  for (double x : {0.0, 0.0, 3.0, 0.0, 0.0}) in.emplace_back(x, 2 * x, -x);
  // BoxFilter3d takes a full width, and an even one counts as the next odd one, so 4 and 5 both
  // match the r = 2 row above: y at index 2 is 2 * 0.6 = 1.2.
  for (int w : {4, 5}) {
    crv::Vector3dSeq out;
    crv::BoxFilter3d(in, out, w);
    ASSERT_EQ(out.size(), 5u);
    EXPECT_NEAR(out[2].y(), 1.2, 1e-12);
    EXPECT_NEAR(out[1].z(), -1.0, 1e-12);
    Eigen::Matrix3Xd m(3, 5), mo;
    for (int i = 0; i < 5; ++i) m.col(i) = in[i];
    crv::BoxFilter3d(m, mo, w);
    // isApprox is relative, so beside a zero vector nothing but exact zero passes. The end columns
    // average to zero, and isZero covers them.
    for (int i = 0; i < 5; ++i) EXPECT_TRUE(mo.col(i).isApprox(out[i]) || out[i].isZero());
  }
  crv::Vector3dSeq same;
  crv::BoxFilter3d(in, same, 1);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(same[i], in[i]);
}

TEST(VectorFilters, FirLowPassKeepsAConstantInsideAndShortens) {
  Eigen::Matrix3Xd m = Eigen::Matrix3Xd::Constant(3, 40, 2.5);
  crv::LowPassFilter(m, 20.0, 500.0, 4);
  // Column 35 is the last with four samples after it. Samples beyond the matrix count as zero,
  // which pulls the outer columns below 2.5.
  for (int i = 3; i <= 40 - 1 - 4; ++i) EXPECT_NEAR(m(1, i), 2.5, 1e-9) << i;
  EXPECT_LT(m(0, 0), 2.5);
  EXPECT_LT(m(2, 39), 2.5);
  std::vector<crv::Stabilizer::GyroData, Eigen::aligned_allocator<crv::Stabilizer::GyroData>> s(10);
  for (size_t i = 0; i < s.size(); ++i) {
    s[i].timestamp = 0.002 * i;
    s[i].gyro = Eigen::Vector3d(1, 2, 3);
  }
  // There is no padding here: 2 * 2 + 1 = 5 taps over 10 samples leave 10 - 5 = 5 outputs, and the
  // first already has the constant's full value.
  crv::LowPassProcessGyroData(s, 20.0, 500.0, 2);
  ASSERT_EQ(s.size(), 5u);
  EXPECT_TRUE(s[0].gyro.isApprox(Eigen::Vector3d(1, 2, 3)));
  s.resize(5);
  // With as many samples as taps, 5 - 5 = 0 outputs remain and the vector ends up empty.
  crv::LowPassProcessGyroData(s, 20.0, 500.0, 2);
  EXPECT_TRUE(s.empty());
}

TEST(VectorFilters, DirectionSmoothersUseUnitMidpoints) {
  const Eigen::Vector3d a = Eigen::Vector3d(1, 0.2, 0).normalized(), b(0, 0, 1), c = Eigen::Vector3d(0, 1, 0.3).normalized();
  crv::Vector3dSeq d{a, b, c};
  // A pass count of 0 still runs one pass. The middle element becomes the midpoint of its
  // neighbours, its own value playing no part, and the ends stay exactly as they were.
  crv::filterViewPort(d, 0);
  EXPECT_EQ(d[0], a);
  EXPECT_TRUE(d[1].isApprox((a + c).normalized(), 1e-12));
  EXPECT_EQ(d[2], c);
  crv::Vector3dSeq back{a, b, c};
  // The float is the fraction by which a midpoint is pulled back to the input direction; at 1 the
  // pull is complete, so b returns.
  crv::filterViewPort(back, 1.0f, 3);
  EXPECT_TRUE(back[1].isApprox(b, 1e-9));
  crv::Vector3dSeq sphere{a, b, c}, plain{a, b, c};
  // The pull grows with cos(limit) - dot and is 0 when that is negative. At 180 degrees it cannot
  // exceed 0 for unit vectors, so the plain smoother's result is left.
  crv::SpherePositionFilter(sphere, 180.0, 2);
  crv::filterViewPort(plain, 2);
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(sphere[i].isApprox(plain[i], 1e-12));
  crv::Vector3dSeq tight{a, b, c};
  // The midpoint of a and c has a dot product of about 0.19 with b, so a 1 degree limit pulls it
  // (1.00 - 0.19) / 2, or about 0.41, of the way back to b.
  crv::SpherePositionFilter(tight, 1.0, 1);
  EXPECT_LT(std::acos(std::min(1.0, tight[1].dot(b))), std::acos(d[1].dot(b)));
  crv::Vector3dSeq loop{a, b};
  // In a cycle of two, both neighbours are the other element, so one pass swaps them. Updating in
  // place would give b twice, so a pass must read the values from before it.
  crv::SpherePositionCycleFilter(loop, 180.0, 1);
  EXPECT_TRUE(loop[0].isApprox(b, 1e-12));
  EXPECT_TRUE(loop[1].isApprox(a, 1e-12));
}

// numpy's centred means (window shrinking at both ends) and its zero-padded
// convolution with the design's own taps, on random data: every window
// position, lengths around the half-width, and the FIR's half-sample shift.
TEST(VectorFilters, BoxAndFirAgainstNumpy) {
  // A request with h is a box filter, one with taps a FIR. In "pad" mode zeros surround the data,
  // so the length stays; otherwise output i starts at sample i and N - F outputs exist.
  const std::string script =
      "import json,sys,numpy as np\n"
      "out=[]\n"
      "for r in json.load(open(sys.argv[1])):\n"
      "  x=np.array(r['x'],float)\n"
      "  if 'h' in r:\n"
      "    h=r['h'];N=x.shape[1]\n"
      "    res=[[sum(x[c,j-m:j+m+1].sum() for _ in [0])/(2*m+1) for j in range(N) for m in [min(h,j,N-1-j)]] for c in range(3)]\n"
      "    out.append(res)\n"
      "  else:\n"
      "    taps=np.array(r['taps']);R=(len(taps)-1)//2\n"
      "    if r['mode']=='pad':\n"
      "      p=np.zeros((3,x.shape[1]+len(taps)));p[:,R:R+x.shape[1]]=x\n"
      "      out.append([[float(np.dot(taps,p[c,i:i+len(taps)])) for i in range(x.shape[1])] for c in range(3)])\n"
      "    else:\n"
      "      N=x.shape[1];F=len(taps)\n"
      "      out.append([[float(np.dot(taps,x[c,i:i+F])) for i in range(N-F)] for c in range(x.shape[0])])\n"
      "json.dump(out,open(sys.argv[2],'w'))\n";
  std::mt19937 rng(11);
  std::uniform_real_distribution<double> u(-2.0, 2.0);
  auto randomMatrix = [&](int rows, int cols) {
    Eigen::MatrixXd m(rows, cols);
    for (int i = 0; i < rows; ++i)
      for (int j = 0; j < cols; ++j) m(i, j) = u(rng);
    return m;
  };
  auto toJson = [](const Eigen::MatrixXd& m) {
    nlohmann::json j = nlohmann::json::array();
    for (int i = 0; i < m.rows(); ++i) {
      nlohmann::json row = nlohmann::json::array();
      for (int k = 0; k < m.cols(); ++k) row.push_back(m(i, k));
      j.push_back(row);
    }
    return j;
  };
  // Width 20 exceeds the 9 columns, so only the ends limit its windows. Lengths 1 and 2 leave no
  // room for neighbours and come back unchanged.
  struct BoxCase {
    int n, w;
  } boxes[] = {{9, 3}, {9, 4}, {9, 9}, {9, 20}, {2, 5}, {1, 3}, {14, 7}};
  struct FirCase {
    int n, r;
    double fc, fs;
  } firs[] = {{30, 4, 20.0, 500.0}, {12, 1, 60.0, 400.0}, {7, 5, 10.0, 200.0}};
  std::vector<Eigen::MatrixXd> boxIn, firIn, gyroIn;
  std::vector<crv::FirCoefs> firTaps;
  nlohmann::json requests = nlohmann::json::array();
  for (const BoxCase& c : boxes) {
    boxIn.push_back(randomMatrix(3, c.n));
    // The script wants the half-width: 4 becomes 5 and then 2, 20 becomes 21 and then 10.
    requests.push_back({{"x", toJson(boxIn.back())}, {"h", ((c.w | 1) - 1) / 2}});
  }
  for (const FirCase& c : firs) {
    firIn.push_back(randomMatrix(3, c.n));
    crv::FirCoefs taps;
    // The script gets the library's own taps, so the comparison covers how they are applied, not
    // how they are designed.
    crv::createFIRCoefs(taps, c.fc, c.fs, 2 * c.r + 1);
    firTaps.push_back(taps);
    requests.push_back({{"x", toJson(firIn.back())}, {"taps", std::vector<double>(taps.begin(), taps.end())}, {"mode", "pad"}});
  }
  // The first two FIR cases leave 30 - 9 = 21 and 12 - 3 = 9 outputs; the third, with 11 taps for
  // 7 samples, would leave none.
  for (size_t c = 0; c < 2; ++c) {
    gyroIn.push_back(randomMatrix(10, firs[c].n));
    requests.push_back({{"x", toJson(gyroIn.back())}, {"taps", std::vector<double>(firTaps[c].begin(), firTaps[c].end())}, {"mode", "gyro"}});
  }
  const nlohmann::json ref = RunInlinePythonOracle("vector_filter_oracle", script, requests);
  ASSERT_EQ(ref.size(), requests.size());
  // Runs on through the three loops below, which must keep the order in which the requests were
  // added: boxes, padded FIR, gyro.
  size_t at = 0;
  for (size_t c = 0; c < std::size(boxes); ++c, ++at) {
    SCOPED_TRACE(boxes[c].n * 100 + boxes[c].w);
    const Eigen::MatrixXd& x = boxIn[c];
    crv::Vector3dSeq seq;
    for (int j = 0; j < x.cols(); ++j) seq.emplace_back(x.col(j));
    crv::Vector3dSeq out;
    crv::BoxFilter3d(seq, out, boxes[c].w);
    Eigen::Matrix3Xd m = x, mo;
    crv::BoxFilter3d(m, mo, boxes[c].w);
    Doubles row(x.cols());
    for (int j = 0; j < x.cols(); ++j) row[j] = x(1, j);
    // The 1-D filter takes a half-width where the 3-D ones take a width, hence the conversion.
    crv::BoxFilter1d(row, ((boxes[c].w | 1) - 1) / 2);
    ASSERT_EQ(out.size(), size_t(x.cols()));
    ASSERT_EQ(mo.cols(), x.cols());
    for (int j = 0; j < x.cols(); ++j) {
      for (int k = 0; k < 3; ++k) {
        const double want = ref[at][k][j];
        EXPECT_NEAR(out[j][k], want, 1e-12) << j;
        EXPECT_NEAR(mo(k, j), want, 1e-12) << j;
      }
      EXPECT_NEAR(row[j], ref[at][1][j].get<double>(), 1e-12) << j;
    }
  }
  for (size_t c = 0; c < std::size(firs); ++c, ++at) {
    SCOPED_TRACE(firs[c].n);
    Eigen::Matrix3Xd m = firIn[c];
    crv::LowPassFilter(m, firs[c].fc, firs[c].fs, firs[c].r);
    for (int j = 0; j < m.cols(); ++j)
      for (int k = 0; k < 3; ++k) EXPECT_NEAR(m(k, j), ref[at][k][j].get<double>(), 1e-12) << j;
  }
  for (size_t c = 0; c < 2; ++c, ++at) {
    SCOPED_TRACE(c);
    const Eigen::MatrixXd& x = gyroIn[c];
    std::vector<crv::Stabilizer::GyroData, Eigen::aligned_allocator<crv::Stabilizer::GyroData>> s(x.cols());
    for (int j = 0; j < x.cols(); ++j) {
      s[j].acc = x.block<3, 1>(0, j);
      s[j].gyro = x.block<3, 1>(3, j);
      s[j].mag = x.block<3, 1>(6, j);
      s[j].timestamp = x(9, j);
    }
    crv::LowPassProcessGyroData(s, firs[c].fc, firs[c].fs, firs[c].r);
    ASSERT_EQ(s.size(), ref[at][0].size());
    for (size_t j = 0; j < s.size(); ++j) {
      for (int k = 0; k < 3; ++k) {
        EXPECT_NEAR(s[j].acc[k], ref[at][k][j].get<double>(), 1e-12) << j;
        EXPECT_NEAR(s[j].gyro[k], ref[at][3 + k][j].get<double>(), 1e-12) << j;
        EXPECT_NEAR(s[j].mag[k], ref[at][6 + k][j].get<double>(), 1e-12) << j;
      }
      // Timestamps pass through the same taps as the signals, so an output's time comes from the
      // same window as its samples.
      EXPECT_NEAR(s[j].timestamp, ref[at][9][j].get<double>(), 1e-12) << j;
    }
  }
}

// Several passes over a random walk of directions, against scipy: each
// midpoint is the half-way point of the rotation carrying one neighbour
// onto the other, and each pull-back a fraction of the rotation carrying
// the midpoint onto the element's input direction.
TEST(VectorFilters, DirectionSmoothersAgainstScipyRotations) {
  // towards turns a by the fraction t of its angle to b. A pass builds nxt from prev alone, while
  // u stays the input and the target of the pull. For 8 degrees and a midpoint 60 degrees off, the
  // pull is (0.990 - 0.5) / 2 = 0.245.
  const std::string script =
      "import json,sys,numpy as np\n"
      "from scipy.spatial.transform import Rotation as R\n"
      "def towards(a,b,t):\n"
      "  ax=np.cross(a,b);s=np.linalg.norm(ax);ang=np.arctan2(s,np.dot(a,b))\n"
      "  return a if s==0 else R.from_rotvec(ax/s*ang*t).apply(a)\n"
      "out=[]\n"
      "for r in json.load(open(sys.argv[1])):\n"
      "  u=np.array(r['d'],float);N=len(u);prev=u.copy();cyc=r['mode']=='cycle'\n"
      "  c=np.cos(np.radians(r['deg']))\n"
      "  for _ in range(max(r['n'],1)):\n"
      "    nxt=prev.copy()\n"
      "    for k in range(N):\n"
      "      if not cyc and k in (0,N-1):\n"
      "        nxt[k]=u[k] if r['mode']=='fixed' else prev[k];continue\n"
      "      m=towards(prev[(k-1)%N],prev[(k+1)%N],0.5)\n"
      "      if r['mode']=='plain': nxt[k]=m\n"
      "      elif r['mode']=='fixed': nxt[k]=towards(m,u[k],r['t'])\n"
      "      else:\n"
      "        R_=c-np.dot(u[k],m);nxt[k]=towards(m,u[k],0.0 if R_<0 else R_*0.5)\n"
      "    prev=nxt\n"
      "  out.append(prev.tolist())\n"
      "json.dump(out,open(sys.argv[2],'w'))\n";
  std::mt19937 rng(5);
  std::normal_distribution<double> g(0.0, 0.25);
  crv::Vector3dSeq walk;
  Eigen::Vector3d d(0, 0, 1);
  for (int i = 0; i < 9; ++i) {
    d = (d + Eigen::Vector3d(g(rng), g(rng), g(rng))).normalized();
    walk.push_back(d);
  }
  struct Case {
    const char* mode;
    double deg;
    float t;
    int n;
  } cases[] = {{"plain", 0, 0, 3}, {"fixed", 0, 0.3f, 2}, {"sphere", 8.0, 0, 3}, {"sphere", 30.0, 0, 1},
               {"cycle", 8.0, 0, 2}, {"cycle", 180.0, 0, 2}};
  nlohmann::json requests = nlohmann::json::array();
  nlohmann::json dirs = nlohmann::json::array();
  for (const Eigen::Vector3d& v : walk) dirs.push_back({v.x(), v.y(), v.z()});
  // Widening the float t hands the script the very fraction the library gets; 0.3f is not exactly
  // the double 0.3.
  for (const Case& c : cases)
    requests.push_back({{"mode", c.mode}, {"deg", c.deg}, {"t", double(c.t)}, {"n", c.n}, {"d", dirs}});
  const nlohmann::json ref = RunInlinePythonOracle("direction_filter_oracle", script, requests);
  ASSERT_EQ(ref.size(), std::size(cases));
  for (size_t c = 0; c < std::size(cases); ++c) {
    SCOPED_TRACE(c);
    crv::Vector3dSeq v = walk;
    const std::string mode = cases[c].mode;
    // The arguments pick the overload: an int alone is a pass count, a float before it the
    // pull-back fraction.
    if (mode == "plain") crv::filterViewPort(v, cases[c].n);
    if (mode == "fixed") crv::filterViewPort(v, cases[c].t, cases[c].n);
    if (mode == "sphere") crv::SpherePositionFilter(v, cases[c].deg, cases[c].n);
    if (mode == "cycle") crv::SpherePositionCycleFilter(v, cases[c].deg, cases[c].n);
    ASSERT_EQ(v.size(), walk.size());
    for (size_t k = 0; k < v.size(); ++k) {
      const Eigen::Vector3d want(ref[c][k][0], ref[c][k][1], ref[c][k][2]);
      EXPECT_LT((v[k] - want).norm(), 1e-7) << k;
    }
  }
}

}  // namespace
