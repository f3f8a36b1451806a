// Orientation smoothing through libcamfx's exports, judged against scipy's
// Rotation.mean and Slerp.
#include "filter/SimpleFilter.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <unistd.h>

#include "python_oracle.h"

namespace {

using QSeq = crv::QuaternionSeq;

// Random turns about a slowly moving axis from scipy, with the means of
// the centred windows of 7 (shrinking at the ends) and the Slerp midpoints of neighbours.
nlohmann::json ScipyWindows() {
  const std::string base = testing::TempDir() + "quat_oracle_" + std::to_string(getpid());
  // The temporary stream closes at the end of this statement, so the script is complete on disk
  // before Python starts. The half-width is min(3, k, 29 - k): sample 1 averages samples 0 to 2,
  // sample 5 averages 2 to 8. Midpoints exist for samples 1 to 28 only, so entry k - 1 of mid
  // belongs to sample k.
  std::ofstream(base + ".py") << "import json,sys,numpy as np\n"
                                 "from scipy.spatial.transform import Rotation as R, Slerp\n"
                                 "rng=np.random.default_rng(4)\n"
                                 "rv=np.cumsum(rng.normal(0,0.05,(30,3)),axis=0)\n"
                                 "r=R.from_rotvec(rv)\n"
                                 "q=r.as_quat()\n"
                                 "means=[R.from_quat(q[k-m:k+m+1]).mean().as_quat().tolist() for k in range(30) for m in [min(3,k,29-k)]]\n"
                                 "mid=[Slerp([0,1],R.from_quat(q[[k-1,k+1]]))([0.5]).as_quat()[0].tolist() for k in range(1,29)]\n"
                                 "json.dump({'q':q.tolist(),'means':means,'mid':mid},open(sys.argv[1],'w'))\n";
  const std::string cmd = std::string(VEYRA_PYTHON " ") + base + ".py " + base + ".json";
  // gtest's fatal assertions need a void function, so a failed run can't end the test here. With
  // no answer file the result stays null, and the callers' check for "q" stops them.
  EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
  nlohmann::json out;
  std::ifstream in(base + ".json");
  if (in.good()) in >> out;
  std::remove((base + ".py").c_str());
  std::remove((base + ".json").c_str());
  return out;
}

// scipy writes x, y, z, w while Eigen's constructor takes w first, so index 3 leads.
Eigen::Quaterniond Xyzw(const nlohmann::json& v) { return Eigen::Quaterniond(v[3], v[0], v[1], v[2]); }

// Eigen takes the absolute value of the relative w, so q and -q are at distance zero and signs
// need no aligning before a comparison.
double AngleBetween(const Eigen::Quaterniond& a, const Eigen::Quaterniond& b) { return a.angularDistance(b); }

TEST(QuaternionFilters, BoxFilterMatchesScipyMeanAndClampHolds) {
  const nlohmann::json ref = ScipyWindows();
  ASSERT_TRUE(ref.contains("q"));
  QSeq q;
  for (const auto& v : ref["q"]) q.push_back(Xyzw(v));
  QSeq out(q.size(), Eigen::Quaterniond(0, 0, 0, 0));
  crv::QuaternionBoxFilter(q, out, 7);
  // The window shrinks symmetrically at both ends.
  for (size_t k = 0; k < 30; ++k) EXPECT_LT(AngleBetween(out[k], Xyzw(ref["means"][k])), 1e-9) << k;
  EXPECT_LT(AngleBetween(out[0], q[0]), 1e-12);
  QSeq even(q.size(), Eigen::Quaterniond(0, 0, 0, 0));
  crv::QuaternionBoxFilter(q, even, 6);  // raised to 7
  for (size_t k = 0; k < q.size(); ++k) EXPECT_LT(AngleBetween(even[k], out[k]), 1e-12);
  QSeq untouched(12, Eigen::Quaterniond(0, 0, 0, 0));
  // A window of 40 is longer than the 12 samples: the filter is expected to leave the output
  // alone, so w keeps the 0 it was filled with.
  crv::QuaternionBoxFilter(QSeq(q.begin(), q.begin() + 12), untouched, 40);
  EXPECT_EQ(untouched[5].w(), 0.0);

  QSeq clamped = q;
  // The list covers samples 0 and 1 only. The smaller of list entry and scalar 0.05 holds, so
  // sample 0 may deviate by 0.01, sample 1 by 0.05 in spite of its 0.5, and the samples after them
  // by the scalar.
  const crv::AngleLimits limits{0.01, 0.5};
  QSeq reference(q.size(), Eigen::Quaterniond::Identity());
  crv::QuaternionBoxFilter(clamped, reference, limits, 0.05, 7);
  EXPECT_LE(AngleBetween(clamped[0], reference[0]), 0.01 + 1e-9);
  for (size_t k = 1; k < q.size(); ++k) EXPECT_LE(AngleBetween(clamped[k], reference[k]), 0.05 + 1e-9) << k;
}

// One pass of the neighbour midpoint is Slerp's midpoint; the three-sample
// means leave a sequence along one geodesic where it is.
TEST(QuaternionFilters, IteratedMeansAgainstSlerp) {
  const nlohmann::json ref = ScipyWindows();
  ASSERT_TRUE(ref.contains("q"));
  QSeq q;
  for (const auto& v : ref["q"]) q.push_back(Xyzw(v));
  QSeq simple = q;
  // The limit is in degrees, and two rotations are never more than 180 apart, so it can't bind and
  // the plain midpoint shows.
  crv::SimpleQuaternionFilter(simple, 180.0, 1);
  for (size_t k = 1; k + 1 < q.size(); ++k) EXPECT_LT(AngleBetween(simple[k], Xyzw(ref["mid"][k - 1])), 1e-9) << k;
  // Two passes without a binding limit are the midpoint pass run twice.
  QSeq twoPasses = q, twice = q;
  crv::SimpleQuaternionFilter(twoPasses, 180.0, 2);
  crv::SimpleQuaternionFilter(twice, 180.0, 1);
  crv::SimpleQuaternionFilter(twice, 180.0, 1);
  // This equality needs a limit that doesn't bind: the deviation is measured from the sequence a
  // call starts with, and the second single-pass call starts from an already smoothed one.
  for (size_t k = 0; k < q.size(); ++k) EXPECT_LT(AngleBetween(twoPasses[k], twice[k]), 1e-12) << k;
  for (size_t k = 2; k + 2 < q.size(); ++k) EXPECT_GT(AngleBetween(twoPasses[k], simple[k]), 1e-9) << k;

  QSeq line;
  // Equal steps about one axis put each inner sample exactly midway between its neighbours, so
  // symmetric weights return it unchanged. The last turn is 0.95 rad.
  for (int i = 0; i < 20; ++i) line.emplace_back(Eigen::AngleAxisd(0.05 * i, Eigen::Vector3d(1, 2, 2).normalized()));
  QSeq a = line, b;
  crv::QuaternionIteratorWindowFilterNoBoundry(a, 4);
  crv::SmoothQuaternions(line, b, 4);
  for (size_t k = 0; k < line.size(); ++k) {
    EXPECT_LT(AngleBetween(a[k], line[k]), 1e-9) << k;
    EXPECT_LT(AngleBetween(b[k], line[k]), 1e-9) << k;
  }
  // A spike is smoothed away; the clamped form keeps it within its limit.
  QSeq spike = line;
  spike[10] = Eigen::Quaterniond(Eigen::AngleAxisd(1.0, Eigen::Vector3d::UnitX())) * line[10];
  QSeq smooth = spike, clamp = spike;
  crv::QuaternionIteratorWindowFilterNoBoundry(smooth, 3);
  EXPECT_LT(AngleBetween(smooth[10], line[10]), 0.5);
  crv::QuaternionIteratorWindowFilter(clamp, spike, crv::AngleLimits(), 0.1, 3);
  for (size_t k = 0; k < line.size(); ++k) EXPECT_LE(AngleBetween(clamp[k], spike[k]), 0.1 + 1e-9) << k;
  // Masked samples stay put only after pass T = 7 of 10.
  crv::SampleMask mask(20, 0);
  mask[10] = 1;
  QSeq masked, free;
  crv::SmoothQuaternions(10, mask, spike, masked);
  // Passes count from 0, so passes 0 to 7 still move sample 10, which makes 8. Its neighbours go
  // on moving in passes 8 and 9, but that no longer reaches the masked sample, so an unmasked run
  // of 8 passes gives the same value.
  crv::SmoothQuaternions(spike, free, 7 + 1);
  EXPECT_LT(AngleBetween(masked[10], free[10]), 1e-12);
}

// The iterated kernels, the deviation clamp and the bounded midpoint on a
// random walk with random signs, rebuilt from scipy's Slerp and rotation
// composition: binomial passes (with a mask after pass 7 of 10), clamped
// three-sample passes with a limit list shorter than the sequence and
// entries above and below the scalar limit, and the midpoint filter with a
// limit that binds.
TEST(QuaternionFilters, KernelsAndClampsAgainstScipy) {
  // Each request gives one list of quaternions, in request order. A pass reads from prev, never
  // from values it has just written, and leaves the first and last samples alone. clamp limits the
  // angle from the reference, toward the angle from the sample as it stood before the first pass.
  // For ten passes T is int(0.7 * 10 + 0.5) = 7.
  const std::string script =
      "import json,sys,numpy as np\n"
      "from scipy.spatial.transform import Rotation as R, Slerp\n"
      "def sl(a,b,t): return Slerp([0,1],R.concatenate([a,b]))([t])[0]\n"
      "def clamp(s,r,th):\n"
      "  d=s*r.inv();a=d.magnitude()\n"
      "  return s if a<=th else R.from_rotvec(d.as_rotvec()/a*th)*r\n"
      "def toward(o,m,th):\n"
      "  d=o.inv()*m;a=d.magnitude()\n"
      "  return m if a<=th else o*R.from_rotvec(d.as_rotvec()/a*th)\n"
      "out=[]\n"
      "for r in json.load(open(sys.argv[1])):\n"
      "  q=[R.from_quat(v) for v in r['q']];n=len(q);ref=[R.from_quat(v) for v in r['ref']]\n"
      "  orig=list(q);T=int(0.7*r['it']+0.5)\n"
      "  for p in range(r['it']):\n"
      "    prev=list(q)\n"
      "    for i in range(1,n-1):\n"
      "      a,c,b=prev[i-1],prev[i],prev[i+1]\n"
      "      if r['kind']=='binomial':\n"
      "        if p>T and r['mask'][i]: continue\n"
      "        q[i]=sl(sl(a,c,0.5),sl(c,b,0.5),0.5)\n"
      "      elif r['kind']=='clamped':\n"
      "        lim=r['limits'];th=lim[i] if i<len(lim) and r['max']>lim[i] else r['max']\n"
      "        q[i]=clamp(sl(sl(a,c,1/3),sl(c,b,2/3),0.5),ref[i],th)\n"
      "      else:\n"
      "        q[i]=toward(orig[i],sl(a,b,0.5),np.radians(r['max']))\n"
      "  out.append([x.as_quat().tolist() for x in q])\n"
      "json.dump(out,open(sys.argv[2],'w'))\n";
  // Another standard library may draw other numbers from the same seed; that does no harm, because
  // the walk actually drawn is what goes to the oracle.
  std::mt19937 rng(9);
  std::normal_distribution<double> g(0.0, 0.08);
  QSeq walk, ref;
  Eigen::Quaterniond at = Eigen::Quaterniond::Identity();
  for (int i = 0; i < 14; ++i) {
    const Eigen::Vector3d step(g(rng), g(rng), g(rng));
    at = Eigen::Quaterniond(Eigen::AngleAxisd(step.norm(), step.normalized())) * at;
    const double jolt = (i % 4 == 2) ? 0.3 : 0.0;  // outliers for the limits to bind on
    Eigen::Quaterniond s = Eigen::Quaterniond(Eigen::AngleAxisd(jolt, Eigen::Vector3d::UnitY())) * at;
    // Samples 1, 4, 7, 10 and 13 change sign but not rotation, so a kernel that blends neighbours
    // must take the shorter arc itself.
    if (i % 3 == 1) s.coeffs() = -s.coeffs();
    walk.push_back(s);
    ref.push_back(at);
  }
  auto toJson = [](const QSeq& q) {
    nlohmann::json j = nlohmann::json::array();
    for (const auto& v : q) j.push_back({v.x(), v.y(), v.z(), v.w()});
    return j;
  };
  crv::SampleMask mask(walk.size(), 0);
  mask[4] = mask[9] = 1;
  // Against the scalar 0.06 the limits in force are 0.02, 0.06, 0.01, 0.04 and 0.06 for samples 1
  // to 5, then 0.06 for the rest. Entry 0 never applies, as the end samples aren't filtered.
  const crv::AngleLimits limits{0.0, 0.02, 0.5, 0.01, 0.04, 0.2};
  nlohmann::json requests = nlohmann::json::array();
  // The binomial kernel uses no reference, but the script reads ref from every request, so it must
  // be sent.
  requests.push_back({{"kind", "binomial"}, {"it", 10}, {"mask", std::vector<int>(mask.begin(), mask.end())},
                      {"q", toJson(walk)}, {"ref", toJson(ref)}});
  requests.push_back({{"kind", "clamped"}, {"it", 3}, {"limits", std::vector<double>(limits.begin(), limits.end())},
                      {"max", 0.06}, {"q", toJson(walk)}, {"ref", toJson(ref)}});
  requests.push_back({{"kind", "clamped"}, {"it", 1}, {"limits", std::vector<double>(limits.begin(), limits.end())},
                      {"max", 0.06}, {"q", toJson(walk)}, {"ref", toJson(ref)}});
  requests.push_back({{"kind", "midpoint"}, {"it", 2}, {"max", 4.0}, {"q", toJson(walk)}, {"ref", toJson(ref)}});
  const nlohmann::json want = RunInlinePythonOracle("quaternion_kernel_oracle", script, requests);
  ASSERT_EQ(want.size(), 4u);
  QSeq binomial, clamped = walk, onePass = walk, midpoint = walk;
  crv::SmoothQuaternions(10, mask, walk, binomial);
  crv::QuaternionIteratorWindowFilter(clamped, ref, limits, 0.06, 3);
  crv::QuaternionIteratorWindowFilter(onePass, ref, limits, 0.06, 1);
  crv::SimpleQuaternionFilter(midpoint, 4.0, 2);
  // These must stand in the order the requests were pushed, since want is matched by position.
  const QSeq* got[] = {&binomial, &clamped, &onePass, &midpoint};
  for (size_t c = 0; c < 4; ++c) {
    SCOPED_TRACE(c);
    ASSERT_EQ(got[c]->size(), walk.size());
    for (size_t k = 0; k < walk.size(); ++k) EXPECT_LT(AngleBetween((*got[c])[k], Xyzw(want[c][k])), 1e-9) << k;
  }
}

}  // namespace
