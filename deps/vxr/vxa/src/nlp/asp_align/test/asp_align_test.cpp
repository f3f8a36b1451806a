#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <unistd.h>

#include "asp_align_handler.h"
#include "asp_test_util.h"
#include "llog/log_capture.h"
#include "mix_align.h"
#include "tde_core.h"
#include "util/vxa_log.h"

// Allocation failures on demand: calloc of this test program fails for the
// chosen call among those asking for `calloc_fail_count` elements of 4 bytes.
namespace {
size_t calloc_fail_count = 0;
int calloc_fail_at = -1;
int calloc_seen = 0;
}  // namespace

// A sanitizer brings its own allocator: the seam is left out there.
#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(memory_sanitizer) || __has_feature(thread_sanitizer)
#define ASP_TEST_SANITIZED 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define ASP_TEST_SANITIZED 1
#endif

#if !defined(ASP_TEST_SANITIZED)
extern "C" void* __libc_calloc(size_t n, size_t size);
extern "C" void* calloc(size_t n, size_t size) {
  if (calloc_fail_count != 0 && n == calloc_fail_count && size == 4 && calloc_seen++ == calloc_fail_at) return nullptr;
  return __libc_calloc(n, size);
}
#endif

namespace {

using namespace vxa::asp;

constexpr double kAlignQ31 = 2147483648.0;

struct AlignSegment {
  int delay;         // samples the microphone lags the system audio
  double mic_gain;   // level of the echo in the microphone
  double noise_db;   // microphone noise, dBFS
  int seconds;       // length of the segment
};

// System audio (speech) and a microphone that hears it late, at another
// level and with noise. For each segment the applied delay of the alignment
// core is compared with numpy's GCC-PHAT estimate of the inserted delay:
// the system audio leaves one block ahead of its echo, give or take one
// 192-sample block, also after jumps.
TEST(AspAlign, FindsInsertedDelaysAndRelocks) {
  std::vector<float> speech;
  for (int v = 0; v < 4; ++v) {
    const auto s = asp_test::Speech48k(v);
    ASSERT_FALSE(s.empty());
    speech.insert(speech.end(), s.begin(), s.end());
  }
  // After a jump the estimator's slowly adapting bit statistics and its
  // validation histogram take tens of seconds to move (measured: 15-40 s).
  const AlignSegment segments[] = {
      {1920, 0.5, -50.0, 10}, {5000, 0.15, -45.0, 50}, {960, 0.8, -55.0, 40}, {7000, 0.3, -50.0, 50}};
  const int d = 50;  // the recorder's default: 50 blocks ahead and behind
  objALIGN* a = align_init(1, 480, d, d, kAlignUnset, 3, 1);
  ASSERT_NE(a, nullptr);
  ASSERT_EQ(align_reset(a), 0);
  std::mt19937 rng(3);
  std::normal_distribution<double> g(0.0, 1.0);
  const std::string dir = asp_test::ScratchDir();
  int seg_index = 0;
  for (const auto& seg : segments) {
    const size_t len = static_cast<size_t>(48000) * seg.seconds;
    std::vector<float> far(len), near(len);
    const double noise = std::pow(10.0, seg.noise_db / 20.0);
    for (size_t i = 0; i < len; ++i) {
      const size_t k = (i + seg_index * 100000) % speech.size();
      far[i] = static_cast<float>(0.3 * speech[k] + 1e-4 * g(rng));
      const size_t kd = (i + speech.size() * 4 + seg_index * 100000 - seg.delay) % speech.size();
      near[i] = static_cast<float>(seg.mic_gain * 0.3 * speech[kd] + noise * g(rng));
    }
    std::vector<int32_t> fi(480), ni(480), fo(480), no(480);
    int lock_frame = -1;
    for (size_t fr = 0; fr < len / 480; ++fr) {
      for (int i = 0; i < 480; ++i) {
        fi[i] = static_cast<int32_t>(far[fr * 480 + i] * kAlignQ31);
        ni[i] = static_cast<int32_t>(near[fr * 480 + i] * kAlignQ31);
      }
      bool ready = false;
      ASSERT_EQ(align_process(a, ni.data(), fi.data(), no.data(), fo.data(), &ready), 0);
      const int applied = a->tde->applied_delay;
      if (lock_frame < 0 && applied != kAlignUnset && std::abs((applied + 1) * 192 - seg.delay) <= 192) {
        lock_frame = static_cast<int>(fr);
      }
    }
    asp_test::WriteFloats(dir + "/align_far.f32", far);
    asp_test::WriteFloats(dir + "/align_near.f32", near);
    const auto v = asp_test::ParseNumbers(asp_test::RunPython(
        "import numpy as np\n"
        "a = np.fromfile('" + dir + "/align_far.f32', np.float32).astype(np.float64)\n"
        "b = np.fromfile('" + dir + "/align_near.f32', np.float32).astype(np.float64)\n"
        "n = 2 * len(a); A = np.fft.rfft(a, n); B = np.fft.rfft(b, n)\n"
        "R = B * np.conj(A); r = np.fft.irfft(R / (np.abs(R) + 1e-12), n)\n"
        "print(int(np.argmax(r[:48000])))\n"));
    ASSERT_EQ(v.size(), 1u);
    const int applied = a->tde->applied_delay;
    std::printf("inserted %d samples, numpy %g samples, applied %d blocks (%d samples), locked after %.2f s\n",
                seg.delay, v[0], applied, applied * 192, lock_frame * 0.01);
    EXPECT_NEAR(v[0], seg.delay, 2.0);
    ASSERT_NE(applied, kAlignUnset);
    EXPECT_LE(std::abs((applied + 1) * 192 - v[0]), 192.0) << "segment " << seg_index;
    EXPECT_GE(lock_frame, 0) << "segment " << seg_index;
    ++seg_index;
  }
  align_uninit(a);
}

// Framing of the alignment core: 480-sample frames alternate between two and
// three blocks and come back whole; 960 has no pre-fill; a behind-delay of
// one leaves the first stream undelayed; silence feeds no estimate.
TEST(AspAlign, FramingAndFixedDelays) {
  objALIGN* a = align_init(1, 480, 10, 10, kAlignUnset, 3, 1);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->first_out[0]->fill, 96);
  std::vector<int32_t> in(480), out1(480), out2(480);
  // A ramp on the first stream shows its delay: (10 - 1) blocks + 96 samples.
  std::vector<int32_t> ramp;
  for (int fr = 0; fr < 20; ++fr) {
    for (int i = 0; i < 480; ++i) in[i] = fr * 480 + i + 1;
    align_process(a, in.data(), in.data(), out1.data(), out2.data(), nullptr);
    ramp.insert(ramp.end(), out1.begin(), out1.end());
  }
  size_t first = 0;
  while (ramp[first] == 0) ++first;
  EXPECT_EQ(first, 9u * 192u + 96u);
  EXPECT_EQ(ramp[first], 1);
  EXPECT_EQ(a->tde->applied_delay, kAlignUnset);  // silence-free ramp, but no estimate committed
  align_uninit(a);

  objALIGN* b = align_init(1, 960, 5, 1, kAlignUnset, 3, 1);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->first_out[0]->fill, 0);
  std::vector<int32_t> in2(960), o1(960), o2(960);
  for (int i = 0; i < 960; ++i) in2[i] = i + 1;
  align_process(b, in2.data(), in2.data(), o1.data(), o2.data(), nullptr);
  EXPECT_EQ(o1, in2);  // behind-delay 1: no delay on the first stream
  align_uninit(b);

  EXPECT_EQ(align_init(1, 0, 10, 10, kAlignUnset, 3, 1), nullptr);
  EXPECT_EQ(align_init(1, 1 << 28, 10, 10, kAlignUnset, 3, 1), nullptr);
  EXPECT_EQ(align_init(0, 480, 10, 10, kAlignUnset, 3, 1), nullptr);
  EXPECT_EQ(align_init(1, 480, 0, 10, kAlignUnset, 3, 1), nullptr);
  EXPECT_EQ(align_init(1, 480, 10, 1 << 20, kAlignUnset, 3, 1), nullptr);
  EXPECT_EQ(align_tde_init(1, 1, 191, 10, 10, 0, 3, 1), nullptr);
  EXPECT_EQ(align_process(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(align_tde_reset(nullptr), -1);
}

// A committed estimator value of 12 lags with behind-delay 10 moves the
// system audio by 2 blocks once seen in more than one further block.
TEST(AspAlign, DecisionRuleFromEstimatorValue) {
  objALIGNTDE* t = align_tde_init(1, 1, 192, 10, 10, kAlignUnset, 3, 1);
  ASSERT_NE(t, nullptr);
  ASSERT_NE(t->estimator, nullptr);
  std::vector<int32_t> b1(192, 1 << 20), b2(192, 1 << 20);
  int raw = 0;
  for (int i = 0; i < 3; ++i) {
    t->estimator->final_delay = 64 * 12;
    // Keep the estimator from overwriting the planted value: silence feeds none.
    std::fill(b1.begin(), b1.end(), 0);
    align_tde_process_mobile(t, b1.data(), b2.data(), nullptr, nullptr, &raw);
    EXPECT_EQ(raw, 2);
    EXPECT_EQ(t->applied_delay, i < 2 ? kAlignUnset : 2);
  }
  align_tde_uninit(t);
}

// Two interleaved channels per stream, whole blocks and behind-delay 1: the
// first stream comes back sample for sample, channels in place, and
// nothing is written past the caller's frame.
TEST(AspAlign, TwoChannelsKeepTheirInterleaving) {
  constexpr int kFrame = 960, kGuard = 4;
  constexpr int32_t kSentinel = 0x5A5A5A5A;
  objALIGN* a = align_init(2, kFrame, 5, 1, kAlignUnset, 3, 1);
  ASSERT_NE(a, nullptr);
  std::vector<int32_t> in1(2 * kFrame), in2(2 * kFrame);
  for (int i = 0; i < kFrame; ++i) {
    in1[2 * i] = 1000 + i;
    in1[2 * i + 1] = -1000 - i;
    in2[2 * i] = 7 * i;
    in2[2 * i + 1] = -7 * i;
  }
  std::vector<int32_t> o1(2 * kFrame + kGuard, kSentinel), o2(2 * kFrame + kGuard, kSentinel);
  ASSERT_EQ(align_process(a, in1.data(), in2.data(), o1.data(), o2.data(), nullptr), 0);
  EXPECT_TRUE(std::equal(in1.begin(), in1.end(), o1.begin()));
  for (int g = 0; g < kGuard; ++g) {
    EXPECT_EQ(o1[2 * kFrame + g], kSentinel);
    EXPECT_EQ(o2[2 * kFrame + g], kSentinel);
  }
  align_uninit(a);
}

// In mode 3 a block whose first or second stream is below -99 dB does not
// reach the estimator; in mode 0 every block does. With behind-delay 1 the
// estimator sees both fresh blocks, so feeding shows in its buffers.
TEST(AspAlign, SilentBlocksAreNotFedInMode3) {
  struct Row {
    int mode;
    bool first_silent, second_silent, fed;
  };
  for (const Row r : {Row{3, true, false, false}, Row{3, false, true, false}, Row{3, true, true, false},
                      Row{3, false, false, true}, Row{0, true, false, true}, Row{0, false, true, true}}) {
    objALIGNTDE* t = align_tde_init(1, 1, 192, 10, 1, kAlignUnset, r.mode, 1);
    ASSERT_NE(t, nullptr);
    std::vector<int32_t> b1(192, r.first_silent ? 0 : (1 << 20)), b2(192, r.second_silent ? 0 : -(1 << 20));
    int l1 = 0, l2 = 0, raw = 0;
    ASSERT_EQ(align_tde_process_mobile(t, b1.data(), b2.data(), &l1, &l2, &raw), 0);
    // Silence: 20 log10(2^-31 + 2^-31) = -180.6 dB; 2^20: 20 log10(2^-11) = -66.2 dB.
    EXPECT_EQ(l1, r.first_silent ? -180 : -66);
    EXPECT_EQ(l2, r.second_silent ? -180 : -66);
    bool changed = false;
    for (int i = 0; i < 128; ++i) changed = changed || t->estimator->far_buf[i] != 0.0f || t->estimator->near_buf[i] != 0.0f;
    EXPECT_EQ(changed, r.fed) << "mode " << r.mode << " first silent " << r.first_silent << " second silent "
                              << r.second_silent;
    align_tde_uninit(t);
  }
}

// Frames of one block each: `ready` stays false for the first
// behind-delay blocks and is true from then on.
TEST(AspAlign, ReadyAfterTheWarmUp) {
  objALIGN* a = align_init(1, 192, 10, 3, kAlignUnset, 3, 1);
  ASSERT_NE(a, nullptr);
  std::vector<int32_t> in1(192, 5), in2(192, 7), o1(192), o2(192);
  for (int call = 0; call < 6; ++call) {
    bool ready = call < 3;
    ASSERT_EQ(align_process(a, in1.data(), in2.data(), o1.data(), o2.data(), &ready), 0);
    EXPECT_EQ(ready, call >= 3) << "call " << call;
  }
  align_uninit(a);
}

// With an estimate already held (lag 5), a new candidate (lag 12) whose
// validation histogram is already full enough still needs more than ten
// consecutive blocks as candidate: it is taken on the eleventh. A later
// candidate that only the histogram supports must outgrow the histogram
// the held lag had when it was taken.
TEST(AspDelayEstimator, NewCandidateNeedsMoreThanTenHits) {
  namespace tde = vxa::nlp::asp_align;
  constexpr int kHistory = 20, kLag = 12;
  tde::BinaryDelayEstimatorFarend* far = tde::nn_aec_tde_creatbinarydelayestimatorfarend(kHistory);
  ASSERT_NE(far, nullptr);
  tde::nn_aec_tde_initbinarydelayestimatorfarend(far);
  tde::BinaryDelayEstimator* e = tde::nn_aec_tde_creatbinarydelayestimator(far, 0);
  ASSERT_NE(e, nullptr);
  tde::nn_aec_tde_initbinarydelayestimator(e);
  std::mt19937 rng(7);
  std::vector<uint32_t> words;
  for (int i = 0; i < kHistory; ++i) {
    words.push_back(static_cast<uint32_t>(rng()));
    tde::nn_aec_tde_addbinaryfarspectrum(far, words.back());
  }
  e->last_delay = 5;
  e->compare_delay = 5;
  e->histogram[5] = 1.0f;
  e->histogram[kLag] = 10.0f;
  for (int i = 0; i < kHistory; ++i) e->mean_bit_counts[i] = i == kLag ? 2000 : 10240;
  for (int block = 1; block <= 12; ++block) {
    words.push_back(static_cast<uint32_t>(rng()));
    tde::nn_aec_tde_addbinaryfarspectrum(far, words.back());
    const int got = tde::nn_aec_tde_processbinaryspectrum(e, words[words.size() - 1 - kLag]);
    EXPECT_EQ(e->candidate_hits, block);
    EXPECT_EQ(got, block <= 10 ? 5 : kLag) << "block " << block;
  }
  // Then lag 18 becomes the candidate without immediate validity (its cost
  // is above the adaptive threshold). Its histogram passes the validation
  // threshold after eleven hits but stays below the histogram lag 12 had
  // when it was taken, so lag 12 is kept.
  const float taken_at = e->histogram[kLag];
  for (int i = 0; i < kHistory; ++i) e->mean_bit_counts[i] = i == 18 ? 3000 : 10240;
  e->minimum_probability = 2500;
  e->histogram[kLag] = 2.0f;
  e->histogram[18] = 2.0f;
  for (int block = 1; block <= 12; ++block) {
    words.push_back(static_cast<uint32_t>(rng()));
    tde::nn_aec_tde_addbinaryfarspectrum(far, words.back());
    EXPECT_EQ(tde::nn_aec_tde_processbinaryspectrum(e, words[words.size() - 1 - 18]), kLag) << "block " << block;
    EXPECT_EQ(e->last_candidate_delay, 18);
  }
  EXPECT_LT(e->histogram[18], taken_at);
  EXPECT_GT(e->histogram[18], 1.5f);
  tde::nn_aec_tde_freebinarydelayestimator(e);
  tde::nn_aec_tde_freebinarydelayestimatorfarend(far);
}

TEST(AspDelayEstimator, VoteAndCreation) {
  vxa::nlp::asp_align::TdeCore_t* core = nullptr;
  ASSERT_EQ(vxa::nlp::asp_align::nn_aec_tde_creatcore(&core, 20, 100), 0);
  ASSERT_EQ(vxa::nlp::asp_align::nn_aec_tde_initcore(core), 0);
  // Silent far end: nothing is ever committed.
  std::vector<float> zero(64, 0.0f), near(64);
  std::mt19937 rng(1);
  std::normal_distribution<float> g(0.0f, 1e6f);
  for (int i = 0; i < 500; ++i) {
    for (auto& v : near) v = g(rng);
    EXPECT_NE(vxa::nlp::asp_align::nn_aec_tde_ProcessBlock(core, zero.data(), near.data()), 1);
  }
  EXPECT_EQ(vxa::nlp::asp_align::get_tde_final(core), 0);
  vxa::nlp::asp_align::nn_aec_tde_freecore(core);
  // A core that was never initialised has no transform: no block runs.
  ASSERT_EQ(vxa::nlp::asp_align::nn_aec_tde_creatcore(&core, 20, 100), 0);
  EXPECT_EQ(vxa::nlp::asp_align::nn_aec_tde_ProcessBlock(core, zero.data(), near.data()), -1);
  vxa::nlp::asp_align::nn_aec_tde_freecore(core);
  EXPECT_EQ(vxa::nlp::asp_align::nn_aec_tde_ProcessBlock(nullptr, zero.data(), near.data()), -1);
  vxa::nlp::asp_align::TdeCore_t* bad = nullptr;
  EXPECT_EQ(vxa::nlp::asp_align::nn_aec_tde_creatcore(&bad, 1, 100), -1);
  EXPECT_EQ(bad, nullptr);
  EXPECT_EQ(vxa::nlp::asp_align::nn_aec_tde_creatbinarydelayestimator(nullptr, 0), nullptr);
  EXPECT_EQ(vxa::nlp::asp_align::nn_aec_tde_processbinaryspectrum(nullptr, 0), -1);
  EXPECT_EQ(vxa::nlp::asp_align::nn_aec_tde_freecore(nullptr), -1);
}

// The vote over the last 100 estimates: a lag needs more than 80 of them
// and a distance of more than two lags from the committed one; lag 0 never
// wins. The history is planted with `votes` entries of the lag in front;
// the silent block puts an estimate of 0 first and pushes the oldest
// entry out.
TEST(AspDelayEstimator, TheVoteCommitsMovesOfThreeLagsOrMoreWithMoreThan80Votes) {
  namespace tde = vxa::nlp::asp_align;
  struct Case {
    int committed, lag, votes;
    bool commits;
  } cases[] = {
      {5, 8, 81, true},  {5, 7, 81, false}, {5, 2, 81, true},  {5, 3, 81, false}, {5, 9, 80, false},
      {5, 9, 99, true},  {0, 3, 81, true},  {0, 2, 81, false}, {5, 0, 99, false}, {5, 19, 81, true},
  };
  const std::vector<float> zero(64, 0.0f);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.committed) + " -> " + std::to_string(c.lag) + " x" + std::to_string(c.votes));
    tde::TdeCore_t* core = nullptr;
    ASSERT_EQ(tde::nn_aec_tde_creatcore(&core, 20, 100), 0);
    ASSERT_EQ(tde::nn_aec_tde_initcore(core), 0);
    core->last_committed = c.committed;
    core->final_delay = c.committed * 64;
    for (int i = 0; i < 100; ++i) core->delay_history[i] = i < c.votes ? c.lag : 1;
    EXPECT_EQ(tde::nn_aec_tde_ProcessBlock(core, zero.data(), zero.data()), c.commits ? 1 : 0);
    EXPECT_EQ(core->delay_history[0], 0);
    EXPECT_EQ(tde::get_tde_final(core), (c.commits ? c.lag : c.committed) * 64);
    tde::nn_aec_tde_freecore(core);
  }
  // Entries outside the searched lags are skipped with a warning each; the
  // estimate 0 that the block adds is counted without one.
  tde::TdeCore_t* core = nullptr;
  ASSERT_EQ(tde::nn_aec_tde_creatcore(&core, 20, 100), 0);
  ASSERT_EQ(tde::nn_aec_tde_initcore(core), 0);
  for (int i = 0; i < 100; ++i) core->delay_history[i] = i < 3 ? 20 : (i < 5 ? -1 : 1);
  crv::testing::LogCapture log;
  EXPECT_EQ(tde::nn_aec_tde_ProcessBlock(core, zero.data(), zero.data()), 0);
  const std::string text = log.Text();
  int warned = 0;
  for (size_t at = text.find("Delay exceed the estimate range!"); at != std::string::npos;
       at = text.find("Delay exceed the estimate range!", at + 1)) {
    ++warned;
  }
  EXPECT_EQ(warned, 5);
  tde::nn_aec_tde_freecore(core);
}

// Every block of the estimator against tde_oracle.py, a numpy model of the
// estimator: the magnitudes within float tolerance of numpy's FFT, and
// from those magnitudes on, exactly: both binary spectra, the Q9 costs, the
// adaptive probability, the candidate hits, the validation histogram, the
// estimator's lag, the block's return value and the committed delay. The
// far end is noise with a syllable-like envelope after a silent start, and
// a silent pause later; the near end hears it 6 blocks late, then 13, then
// 14, 12, 11 and 15 (moves the estimator's hysteresis holds back).
TEST(AspDelayEstimator, EveryBlockMatchesTheNumpyModel) {
  namespace tde = vxa::nlp::asp_align;
  constexpr int kHistory = 20, kVotes = 100, kBlocks = 9600, kSwitch = 1200;
  tde::TdeCore_t* core = nullptr;
  ASSERT_EQ(tde::nn_aec_tde_creatcore(&core, kHistory, kVotes), 0);
  ASSERT_EQ(tde::nn_aec_tde_initcore(core), 0);
  std::mt19937 rng(121);
  std::normal_distribution<float> g(0.0f, 1.0f);
  std::vector<float> far_all(static_cast<size_t>(kBlocks) * 64);
  for (size_t i = 0; i < far_all.size(); ++i) {
    const size_t b = i / 64;
    const bool silent = b < 8 || (b >= 600 && b < 640);
    const float env = 0.2f + 0.8f * static_cast<float>(std::fabs(std::sin(static_cast<double>(b) * 0.07)));
    far_all[i] = silent ? 0.0f : 3000.0f * env * g(rng);
  }
  nlohmann::json blocks = nlohmann::json::array();
  struct Got {
    int ret, last_delay, final_delay, min_prob, last_prob, hits;
    uint32_t far_bits, near_bits;
    std::vector<int32_t> mean;
    std::vector<float> hist;
  };
  std::vector<Got> got;
  std::vector<float> far(64), near(64);
  for (int b = 0; b < kBlocks; ++b) {
    const int lag = b < kSwitch ? 6 : b < 3 * kSwitch ? 13 : b < 4 * kSwitch ? 14 : b < 5 * kSwitch ? 12 : b < 7 * kSwitch ? 11 : 15;
    for (int i = 0; i < 64; ++i) {
      const long k = static_cast<long>(b) * 64 + i;
      far[i] = far_all[k];
      near[i] = (k - lag * 64 >= 0 ? 0.5f * far_all[k - lag * 64] : 0.0f) + 30.0f * g(rng);
    }
    Got r;
    r.ret = tde::nn_aec_tde_ProcessBlock(core, far.data(), near.data());
    const tde::BinaryDelayEstimator* e = core->estimator;
    r.last_delay = e->last_delay;
    r.final_delay = tde::get_tde_final(core);
    r.min_prob = e->minimum_probability;
    r.last_prob = e->last_delay_probability;
    r.hits = e->candidate_hits;
    r.far_bits = core->farend->binary_far_history[0];
    r.near_bits = e->binary_near_history[0];
    r.mean.assign(e->mean_bit_counts, e->mean_bit_counts + kHistory);
    r.hist.assign(e->histogram, e->histogram + kHistory);
    got.push_back(r);
    blocks.push_back({{"far", far},
                      {"near", near},
                      {"far_mag", std::vector<float>(core->far_mag, core->far_mag + 65)},
                      {"near_mag", std::vector<float>(core->near_mag, core->near_mag + 65)}});
  }
  tde::nn_aec_tde_freecore(core);

  const std::string base = testing::TempDir() + "tde_oracle_" + std::to_string(getpid());
  std::ofstream(base + "_in.json") << nlohmann::json::array({{{"history", kHistory}, {"votes", kVotes}, {"blocks", blocks}}}).dump();
  const std::string cmd = std::string(VEYRA_PYTHON " ") + VEYRA_SOURCE_DIR +
                          "/deps/vxr/vxa/src/nlp/asp_align/test/tde_oracle.py " + base + "_in.json " + base + "_out.json";
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
  nlohmann::json answers;
  std::ifstream(base + "_out.json") >> answers;
  std::remove((base + "_in.json").c_str());
  std::remove((base + "_out.json").c_str());
  ASSERT_EQ(answers.size(), 1u);
  const nlohmann::json& want = answers[0];
  ASSERT_EQ(want["ret"].size(), static_cast<size_t>(kBlocks));

  // The model must see both delays committed, or the comparison proves little.
  EXPECT_EQ(want["final"][kSwitch - 1].get<int>(), 6 * 64);
  EXPECT_EQ(want["final"][3 * kSwitch - 1].get<int>(), 13 * 64);
  EXPECT_GT(want["held"].get<int>(), 0);
  for (int b = 0; b < kBlocks; ++b) {
    const Got& r = got[b];
    const nlohmann::json& w = want;
    ASSERT_LT(w["mag_err"][b].get<double>(), 1e-5) << "block " << b;
    ASSERT_EQ(r.far_bits, w["far_bits"][b].get<uint32_t>()) << "block " << b;
    ASSERT_EQ(r.near_bits, w["near_bits"][b].get<uint32_t>()) << "block " << b;
    ASSERT_EQ(r.mean, w["mean"][b].get<std::vector<int32_t>>()) << "block " << b;
    ASSERT_EQ(r.min_prob, w["min_prob"][b].get<int>()) << "block " << b;
    ASSERT_EQ(r.last_prob, w["last_prob"][b].get<int>()) << "block " << b;
    ASSERT_EQ(r.hits, w["hits"][b].get<int>()) << "block " << b;
    ASSERT_EQ(r.hist, w["hist"][b].get<std::vector<float>>()) << "block " << b;
    ASSERT_EQ(r.last_delay, w["last_delay"][b].get<int>()) << "block " << b;
    ASSERT_EQ(r.ret, w["ret"][b].get<int>()) << "block " << b;
    ASSERT_EQ(r.final_delay, w["final"][b].get<int>()) << "block " << b;
  }
}

AudioData AlignView(std::vector<float>& v, int channels, int index, int rate) {
  AudioData d;
  d.data = v.data();
  d.size = static_cast<int32_t>(v.size() * sizeof(float));
  d.channels = channels;
  d.channel_index = index;
  d.samplerate = rate;
  return d;
}

// The handler: re-initialises for 480-sample frames, refuses mismatched or
// broken views without touching the output view, and uses only the chosen
// interleaved channel.
TEST(AspAlignHandler, ProcessCodesAndViews) {
  AspAlignHandler h({48000, 1024, 10, 10});
  ASSERT_EQ(h.Init(), 0);
  std::vector<float> mic(480, 0.25f), spk(480, 0.25f);
  AudioData out;
  out.channels = 1;
  AudioData m = AlignView(mic, 1, 0, 48000), s = AlignView(spk, 1, 0, 48000);
  ASSERT_EQ(h.Process(m, s, out), 0);
  EXPECT_EQ(h.config().cache, 480);
  EXPECT_EQ(out.size, 480 * 4);
  EXPECT_EQ(out.samplerate, 48000);
  ASSERT_NE(out.data, nullptr);

  struct Bad {
    AudioData mic, spk;
    int code;
  };
  std::vector<float> mic44(480, 0.1f), stereo(960, 0.1f), short_spk(479, 0.1f);
  const Bad bad[] = {
      {AudioData{}, s, 200},
      {m, AudioData{}, 200},
      {AlignView(mic44, 1, 0, 44100), s, 430},
      {m, AlignView(short_spk, 1, 0, 48000), 430},
      {AlignView(stereo, 2, 2, 48000), s, 430},
      {AlignView(stereo, 0, 0, 48000), s, 430},
      {AlignView(stereo, -2, 0, 48000), s, 430},
  };
  for (const auto& b : bad) {
    AudioData o;
    o.data = reinterpret_cast<float*>(&o);
    o.size = 123;
    EXPECT_EQ(h.Process(b.mic, b.spk, o), b.code);
    EXPECT_EQ(o.size, 123);
  }
  // Zero-length and huge frames fail to re-initialise and report it; the
  // handler recovers at the next good frame.
  std::vector<float> empty(0);
  AudioData e = AlignView(empty, 1, 0, 48000);
  e.data = mic.data();
  EXPECT_EQ(h.Process(e, e, out), kAspAlignInitCore);
  EXPECT_EQ(out.data, nullptr);
  std::vector<float> huge(48001, 0.1f);
  EXPECT_EQ(h.Process(AlignView(huge, 1, 0, 48000), AlignView(huge, 1, 0, 48000), out), kAspAlignInitCore);
  EXPECT_EQ(h.Process(m, s, out), 0);

  // Two interleaved channels, second one used: the first carries NaN and
  // huge values that must not matter.
  std::vector<float> mic2(960), spk2(960);
  for (int i = 0; i < 480; ++i) {
    mic2[2 * i] = NAN;
    spk2[2 * i] = 1e30f;
    mic2[2 * i + 1] = 0.0f;
    spk2[2 * i + 1] = 0.0f;
  }
  AspAlignHandler h2({48000, 480, 10, 10});
  ASSERT_EQ(h2.Init(), 0);
  for (int k = 0; k < 30; ++k) {
    ASSERT_EQ(h2.Process(AlignView(mic2, 2, 1, 48000), AlignView(spk2, 2, 1, 48000), out), 0);
    EXPECT_EQ(out.size, 960 * 4);
    for (int i = 0; i < 480; ++i) ASSERT_EQ(out.data[i], 0.0f);
  }
  h2.Reset();
  h2.Reset();

  // Configurations the alignment core or the chain refuse.
  const struct {
    AspAlignConfig cfg;
    int code;
  } refused[] = {
      {{48000, 0, 10, 10}, kAspAlignInitCore},      {{48000, 1 << 24, 10, 10}, kAspAlignInitCore},
      {{48000, 480, 0, 10}, kAspAlignInitCore},     {{48000, 480, 10, 1 << 20}, kAspAlignInitCore},
      {{8000, 480, 10, 10}, kAspAlignInitChain},    {{0, 480, 10, 10}, kAspAlignInitChain},
      {{400000, 480, 10, 10}, kAspAlignInitChain},
  };
  for (const auto& r : refused) {
    AspAlignHandler bad(r.cfg);
    EXPECT_EQ(bad.Init(), r.code) << r.cfg.samplerate << " " << r.cfg.cache;
  }
}

#if !defined(ASP_TEST_SANITIZED)
// Any one of the three frame buffers that cannot be had fails the Init, which
// leaves nothing half made; the next frame initialises the handler afresh.
TEST(AspAlignHandler, ABufferThatCannotBeAllocatedFailsTheInit) {
  const int cache = 733;
  calloc_fail_count = 2 * cache;
  calloc_seen = 0;
  int made = 0;
  {
    AspAlignHandler h({48000, cache, 10, 10});
    ASSERT_EQ(h.Init(), 0);
    made = calloc_seen;
  }
  // The three buffers are the last allocations of this size in an Init.
  ASSERT_GE(made, 3);
  std::vector<float> mic(cache, 0.25f), spk(cache, 0.25f);
  for (int which = made - 3; which < made; ++which) {
    SCOPED_TRACE(which);
    AspAlignHandler h({48000, cache, 10, 10});
    calloc_seen = 0;
    calloc_fail_at = which;
    EXPECT_EQ(h.Init(), kAspAlignInitChain);
    calloc_fail_at = -1;
    AudioData out;
    out.channels = 1;
    ASSERT_EQ(h.Process(AlignView(mic, 1, 0, 48000), AlignView(spk, 1, 0, 48000), out), 0);
    ASSERT_NE(out.data, nullptr);
    EXPECT_EQ(out.size, cache * 4);
  }
  calloc_fail_count = 0;
}
#endif

// Speech through the whole handler as the recorder uses it: one tenth of the
// input level goes in, the gain control brings it back up (at most 20 dB) and
// nothing clips.
TEST(AspAlignHandler, SpeechComesOutLevelled) {
  const auto speech = asp_test::Speech48k(1);
  ASSERT_FALSE(speech.empty());
  AspAlignHandlerImpl h({48000, 1024, 50, 50});
  ASSERT_EQ(h.Init(), 0);
  std::vector<float> mic(480), spk(480), out_all;
  AudioData out;
  double peak_out = 0.0;
  for (size_t fr = 0; fr + 1 < speech.size() / 480; ++fr) {
    for (int i = 0; i < 480; ++i) {
      mic[i] = 0.5f * speech[fr * 480 + i];
      spk[i] = 0.0f;
    }
    ASSERT_EQ(h.Process(AlignView(mic, 1, 0, 48000), AlignView(spk, 1, 0, 48000), out), 0);
    for (int i = 0; i < 480; ++i) peak_out = std::max(peak_out, static_cast<double>(std::fabs(out.data[i])));
  }
  // 0.5 x 0.1 / 2 = -32 dBFS in the chain, +20 dB of gain: about -12 dBFS.
  EXPECT_NEAR(20.0 * std::log10(peak_out), -12.0, 1.5);
}

}  // namespace

namespace {

// Sound from the first sample leaves the handler after the fixed delays:
// (d - 1) blocks in the microphone's line, the alignment FIFO's 96 samples
// and the chain's 480 + 512.
TEST(AspAlignHandler, OutputStartsAfterTheFixedDelay) {
  vxa::g_log_level = 0;
  for (int source = 0; source < 2; ++source) {
    vxa::asp::AspAlignHandler h({48000, 1024, 50, 50});
    ASSERT_EQ(h.Init(), 0);
    std::mt19937 rng(1);
    std::normal_distribution<float> g(0.0f, 0.3f);
    std::vector<float> mic(480, 0.0f), spk(480, 0.0f);
    std::vector<float>& live = source == 0 ? mic : spk;
    vxa::asp::AudioData out;
    long first = -1;
    double late_energy = 0.0;
    for (int fr = 0; fr < 300; ++fr) {
      for (auto& v : live) v = std::max(-1.0f, std::min(1.0f, g(rng)));
      ASSERT_EQ(h.Process(AlignView(mic, 1, 0, 48000), AlignView(spk, 1, 0, 48000), out), 0);
      for (int i = 0; i < 480; ++i) {
        if (first < 0 && out.data[i] != 0.0f) first = fr * 480L + i;
        if (fr >= 200) late_energy += out.data[i] * out.data[i];
      }
    }
    EXPECT_EQ(first, 49 * 192 + 96 + 480 + 512) << (source == 0 ? "microphone" : "system audio");
    EXPECT_GT(late_energy, 0.0) << (source == 0 ? "microphone" : "system audio");
  }
}

}  // namespace

namespace {

// The handler frame by frame against the steps it is made of, driven here
// by hand: the 0.1-of-full-scale conversion with truncation, the alignment
// core made for (1, frame, ahead, behind, unset, 3, 1), the average halved
// toward zero, the chain set up for its single-band gain control, and the
// exact 2^-31 way back. Frames of 480 after an Init for 1024 make the
// handler re-initialise; the views are stereo and only channel 1 counts.
int32_t SaturatedQ31(float x) {
  if (std::isnan(x)) return 0;
  if (static_cast<double>(x) >= 2147483647.0) return INT32_MAX;
  if (static_cast<double>(x) <= -2147483648.0) return INT32_MIN;
  return static_cast<int32_t>(x);
}

TEST(AspAlignHandler, EveryFrameIsTheAlignedHalvedMixThroughTheGainChain) {
  vxa::g_log_level = 0;
  constexpr int kFrame = 480;
  const auto speech = asp_test::Speech48k(1);
  ASSERT_GT(speech.size(), 200u * kFrame);

  AspAlignHandler h({48000, 1024, 10, 12});
  ASSERT_EQ(h.Init(), 0);

  objALIGN* align = align_init(1, kFrame, 10, 12, kAlignUnset, 3, 1);
  ASSERT_NE(align, nullptr);
  align_reset(align);
  objQVO3Config q = asp_test::HandlerChainConfig(kFrame);
  objQVO3* chain = aspQVO3InitApi(&q);
  ASSERT_NE(chain, nullptr);
  ASSERT_EQ(aspQVO3ResetApi(chain), 0);

  std::mt19937 rng(146);
  std::uniform_real_distribution<float> junk(-4.0f, 4.0f);
  std::vector<float> mic(2 * kFrame), spk(2 * kFrame);
  std::vector<int32_t> mq(kFrame), sq(kFrame);
  long differing = 0, odd_negative_pairs = 0;
  for (int fr = 0; fr < 200; ++fr) {
    for (int i = 0; i < kFrame; ++i) {
      const size_t t = static_cast<size_t>(fr) * kFrame + i;
      // The microphone hears the system audio 700 samples late, quieter.
      // The second half is loud enough for the gain control's level-dependent
      // limit to act.
      const float gain = fr < 100 ? 1.0f : 4.0f;
      const float far = std::max(-1.0f, std::min(1.0f, gain * speech[t]));
      const float near = t >= 700 ? std::max(-1.0f, std::min(1.0f, 0.6f * gain * speech[t - 700])) : 0.0f;
      mic[2 * i] = junk(rng);
      spk[2 * i] = junk(rng);
      mic[2 * i + 1] = near;
      spk[2 * i + 1] = far;
    }
    // Full scale both ways in a few places.
    if (fr == 120) {
      spk[1] = 1.0f;
      spk[3] = -1.0f;
      mic[5] = -1.0f;
    }
    // Samples a broken source may send: out-of-range values saturate and NaN
    // is silence. 10.000003 is the first input that scales to 2^31; the one
    // below it scales to 2147483392 and is kept as it is.
    if (fr == 150) {
      const float bad[] = {20.0f, -20.0f, INFINITY, -INFINITY, NAN, 10.000003f, std::nextafter(10.000003f, 0.0f)};
      for (int k = 0; k < 7; ++k) {
        mic[2 * (10 + k) + 1] = bad[k];
        spk[2 * (40 + k) + 1] = bad[6 - k];
      }
    }
    for (int i = 0; i < kFrame; ++i) {
      mq[i] = SaturatedQ31(mic[2 * i + 1] * 214748300.0f);
      sq[i] = SaturatedQ31(spk[2 * i + 1] * 214748300.0f);
    }
    if (fr == 150) {
      EXPECT_EQ(mq[10], INT32_MAX);
      EXPECT_EQ(mq[11], INT32_MIN);
      EXPECT_EQ(mq[14], 0);
      EXPECT_EQ(mq[15], INT32_MAX);
      EXPECT_EQ(mq[16], 2147483392);
    }
    if (fr == 120) {
      EXPECT_EQ(sq[0], 214748304);
      EXPECT_EQ(sq[1], -214748304);
    }
    ASSERT_EQ(align_process(align, mq.data(), sq.data(), mq.data(), sq.data(), nullptr), 0);
    for (int i = 0; i < kFrame; ++i) {
      if (mq[i] < 0 && sq[i] < 0 && (mq[i] & 1) && (sq[i] & 1)) ++odd_negative_pairs;
      sq[i] = sq[i] / 2 + mq[i] / 2;
    }
    ASSERT_EQ(aspQVO3ProcessApi(chain, sq.data(), sq.data()), 0);

    AudioData out;
    out.channels = 1;
    ASSERT_EQ(h.Process(AlignView(mic, 2, 1, 48000), AlignView(spk, 2, 1, 48000), out), 0) << "frame " << fr;
    ASSERT_NE(out.data, nullptr);
    ASSERT_EQ(out.size, 2 * kFrame * 4);
    ASSERT_EQ(out.samplerate, 48000);
    ASSERT_EQ(out.channels, 1);
    for (int i = 0; i < kFrame; ++i) {
      const float want = static_cast<float>(sq[i] * (1.0 / 2147483648.0));
      if (out.data[i] != want) ++differing;
    }
    ASSERT_EQ(differing, 0) << "frame " << fr;
  }
  EXPECT_EQ(h.config().cache, kFrame);
  // The mix really held odd negative pairs, where halving each before the
  // sum differs from halving the sum.
  EXPECT_GT(odd_negative_pairs, 100);
  aspQVO3UninitApi(chain);
  align_uninit(align);
}

}  // namespace
