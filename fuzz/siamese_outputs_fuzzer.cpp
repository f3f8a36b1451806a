// Model outputs as the Siamese trackers decode them after a run: a model
// file decides the sizes and values of its maps, and a wrong or hostile
// model must be refused with the tracker's code, never read past its maps.
// Input layout:
//   byte 0: which decoder (0 FEAR search maps, 1 FEAR step, 2 LightTrack step)
//   bytes 1-3: score map channels % 3, height % 20, width % 20
//   bytes 4-6: box map channels % 7, height % 20, width % 20
//   byte 7: number of box planes handed back (% 7); byte 8: bit 0 a short
//           score list, bit 1 a short first box plane
//   the rest: the maps' values, 4 bytes a float, repeated to fill them.
// Besides not crashing, a refusal leaves the caller's outputs as they were,
// and a success hands back a grid that matches every list.

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <opencv2/core.hpp>
#include <vector>

#include "feartrack/base_fear_track.h"
#include "feartrack/fear_outputs.h"
#include "feartrack/fear_tracker_impl.h"
#include "fuzz_support.h"
#include "lighttrack/light_track.h"
#include "lighttrack/light_tracker.h"

namespace {

void SiameseFault(const char* what) {
  std::fprintf(stderr, "siamese_outputs: %s\n", what);
  std::abort();
}

uint8_t SiameseByte(const uint8_t* data, size_t size, size_t at) { return at < size ? data[at] : 0; }

// A map of its own values, as the model runtime hands one out.
class OwnedFeatureMap : public vxa::FeatureMap<float> {
 public:
  OwnedFeatureMap(int c, int h, int w, const std::vector<float>& pool)
      : c_(c), h_(h), w_(w), data_(static_cast<size_t>(c) * h * w + 1) {
    for (size_t i = 0; i < data_.size(); ++i) data_[i] = pool.empty() ? 0.0f : pool[i % pool.size()];
  }
  int Channel() const override { return c_; }
  int Width() const override { return w_; }
  int Height() const override { return h_; }
  int ElementSize() const override { return c_ * h_ * w_; }
  float* Ptr() const override { return const_cast<float*>(data_.data()); }
  float At(int n, int c, int h, int w) const override {
    return data_[static_cast<size_t>(((n * c_ + c) * h_ + h) * w_ + w)];
  }

 private:
  int c_, h_, w_;
  std::vector<float> data_;
};

struct Made {
  cv::Size grid;
  std::vector<float> scores;
  std::vector<std::vector<float>> boxes;
};

class FuzzFearTrack : public vxt::BaseFearTrack {
 public:
  explicit FuzzFearTrack(Made m) : m_(std::move(m)) {}
  int RunTemplate(const cv::Mat&, cv::Mat& kernel) override {
    kernel = cv::Mat(8, 8, CV_32FC(256), cv::Scalar::all(0));
    return 0;
  }
  int RunSearch(const cv::Mat&, cv::Mat&, cv::Size& grid, std::vector<float>& scores,
                std::vector<std::vector<float>>& boxes) override {
    grid = m_.grid;
    scores = m_.scores;
    boxes = m_.boxes;
    return 0;
  }
  int IsOpen() override { return 0; }

 private:
  Made m_;
};

class FuzzLightTrack : public vxt::LightTrack {
 public:
  explicit FuzzLightTrack(Made m) : m_(std::move(m)) {}
  int IsOpen() const override { return 0; }
  int CreateTemplate(const cv::Mat&) override { return 0; }
  int RunInference(const cv::Mat&, cv::Size_<int>& map_size, std::vector<float>& cls,
                   std::vector<std::vector<float>>& reg) override {
    map_size = m_.grid;
    cls = m_.scores;
    reg = m_.boxes;
    return 0;
  }

 private:
  Made m_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  veyra_fuzz::QuietLog();
  const int which = SiameseByte(data, size, 0) % 3;
  const int sc = SiameseByte(data, size, 1) % 3, sh = SiameseByte(data, size, 2) % 20,
            sw = SiameseByte(data, size, 3) % 20;
  const int bc = SiameseByte(data, size, 4) % 7, bh = SiameseByte(data, size, 5) % 20,
            bw = SiameseByte(data, size, 6) % 20;
  const size_t planes = SiameseByte(data, size, 7) % 7;
  const uint8_t flags = SiameseByte(data, size, 8);
  std::vector<float> pool;
  for (size_t at = 9; at + 4 <= size; at += 4) {
    float v;
    std::memcpy(&v, data + at, 4);
    pool.push_back(v);
  }

  if (which == 0) {
    const OwnedFeatureMap scores(sc, sh, sw, pool), boxes(bc, bh, bw, pool);
    cv::Size grid(-1, -1);
    std::vector<float> s{7.0f};
    std::vector<std::vector<float>> b(6);
    const int rc = vxt::FearDecodeSearchOutputs(boxes, scores, grid, s, b);
    if (rc != 0) {
      if (grid != cv::Size(-1, -1) || s.size() != 1 || b.size() != 6) SiameseFault("a refusal wrote its outputs");
    } else {
      const size_t n = static_cast<size_t>(grid.width) * grid.height;
      if (n == 0 || s.size() != n || b.size() != 4) SiameseFault("a success with lists not of the grid");
      for (const auto& p : b) {
        if (p.size() != n) SiameseFault("a box plane not of the grid");
      }
    }
    return 0;
  }

  // Lists as a back end could hand them back, of any sizes.
  Made m;
  m.grid = cv::Size(sw, sh);
  const size_t n = static_cast<size_t>(sw) * sh;
  m.scores.assign((flags & 1) && n > 0 ? n - 1 : n, 0.0f);
  for (size_t i = 0; i < m.scores.size(); ++i) m.scores[i] = pool.empty() ? 0.0f : pool[i % pool.size()];
  m.boxes.assign(planes, std::vector<float>(static_cast<size_t>(bw) * bh, 8.0f));
  if ((flags & 2) && !m.boxes.empty() && !m.boxes[0].empty()) m.boxes[0].pop_back();
  const cv::Mat frame(240, 320, CV_8UC3, cv::Scalar(90, 120, 150));
  const cv::Rect_<double> box(100, 80, 60, 50);
  cv::Rect_<double> result(-1, -1, -1, -1);
  float score = -1;
  int rc;
  if (which == 1) {
    vxt::FearTrackerImpl impl(vxt::FearTrackerConfig(), std::make_shared<FuzzFearTrack>(m));
    if (impl.Init(frame, box) != 0) SiameseFault("FEAR start refused");
    rc = impl.Update(frame, box, result, score);
  } else {
    vxt::LightTrackerConfig config;
    config.SetModelInfo("official");
    vxt::LightTrackerImpl impl(config, std::make_shared<FuzzLightTrack>(m));
    if (impl.Init(frame, box) != 0) SiameseFault("LightTrack start refused");
    rc = impl.Update(frame, box, result, score);
  }
  const bool fits = n == 256 && sw == 16 && m.scores.size() == n && planes == 4 &&
                    static_cast<size_t>(bw) * bh == n && !(flags & 2);
  if (rc == 0 && !fits) SiameseFault("maps of another size decoded as a success");
  if (rc != 0 && (result != cv::Rect_<double>(-1, -1, -1, -1) || score != -1)) {
    SiameseFault("a refused step wrote its result");
  }
  return 0;
}
