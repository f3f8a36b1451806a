#pragma once

// The engine's side of the strategy tests: an effect context with its
// working frames refreshed by the engine's own frame converter, segmentors
// that find a known person, and a camera scene whose person mask is known.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "effects/frame_converter.h"
#include "effects/pipeline.h"
#include "effects/test/effects_test_util.h"
#include "segmentor/rvm/rvm_context.h"
#include "segmentor/segmentor.h"

namespace sttest {

// A private folder for one test's files, removed at the end.
class TempDir {
 public:
  TempDir() {
    char pattern[] = "/tmp/strategy_test_XXXXXX";
    const char* made = mkdtemp(pattern);
    path_ = made != nullptr ? made : "";
    ::chmod(path_.c_str(), 0700);
  }
  ~TempDir() {
    if (!path_.empty()) std::system(("rm -rf '" + path_ + "'").c_str());
  }
  std::string File(const std::string& name) const { return path_ + "/" + name; }
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

inline int Run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()); }

inline std::string WriteBytes(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out << bytes;
  return path;
}

inline std::string ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The person of every scene: an ellipse in frame coordinates.
inline cv::Mat PersonMask(cv::Size size, int grow = 0) {
  cv::Mat m(size, CV_8UC1, cv::Scalar(0));
  const cv::Point centre(size.width / 2, size.height * 5 / 9);
  const cv::Size axes(std::max(1, size.width * 11 / 64 + grow), std::max(1, size.height * 5 / 12 + grow));
  cv::ellipse(m, centre, axes, 0, 0, 360, cv::Scalar(255), cv::FILLED);
  return m;
}

// Finds the scene's person wherever it is asked, at the matting model's
// landscape resolution.
class KnownPersonSegmentor : public vxa::Segmentor {
 public:
  int IsOpen() const override { return 0; }
  int Segment(const cv::Mat&, vxa::SegmentationResult& result) override {
    calls.fetch_add(1);
    cv::Mat alpha;
    PersonMask(cv::Size(256, 144)).convertTo(alpha, CV_32F, 1.0 / 255.0);
    result.mask = alpha;
    return 0;
  }
  std::atomic<int> calls{0};
};

// A matting context as the engine holds it, answering with the known person.
inline std::shared_ptr<vxa::rvm::RvmContext> MakeSegmentor() {
  vxa::rvm::RvmConfig config(1, 0, "4eadeda7");
  auto context = std::make_shared<vxa::rvm::RvmContext>("/nonexistent/4eadeda7.mlmodelc", config,
                                                        vxa::kAIEngineCoreML);
  context->segmentor = std::make_shared<KnownPersonSegmentor>();
  context->status = 0;
  return context;
}

// The engine's members that the effect context refers to.
struct Engine {
  std::shared_ptr<vxa::rvm::RvmContext> landscape;
  std::shared_ptr<vxa::rvm::RvmContext> portrait;
  std::shared_ptr<AVFrame> blur_frame;
  std::shared_ptr<AVFrame> whiteboard_frame;
  uint64_t width;
  uint64_t height;
  std::atomic<bool> stopping{false};
  EffectContext context;
  FrameConverter converter;

  Engine(int w, int h, bool models, const std::string& model_dir = "/nonexistent/bin/")
      : landscape(models ? MakeSegmentor() : nullptr),
        portrait(models ? MakeSegmentor() : nullptr),
        width(static_cast<uint64_t>(w)),
        height(static_cast<uint64_t>(h)),
        context{{std::ref(landscape), std::ref(portrait)}, blur_frame, whiteboard_frame, width, height, stopping,
                model_dir},
        converter(FrameConverter::ScratchRefs{blur_frame, whiteboard_frame}) {}

  // Refreshes both working frames from a camera frame, as the engine does
  // before the strategy runs.
  void Refresh(CVPixelBufferRef nv12) {
    nv12->LockBaseAddress(0);
    VideoFrame frame;
    FrameConverter::ReadPlanes(nv12, frame);
    converter.ExtractBlurScratch(frame, frame.width, frame.height);
    converter.ExtractWhiteboardScratch(frame, frame.width, frame.height);
    nv12->UnlockBaseAddress(0);
  }
};

// A camera frame: a fine checkerboard behind a striped person, colours
// moving with `k` so that neighbouring frames tell apart.
struct Scene {
  cv::Mat bgr;        // what the camera saw
  cv::Mat reference;  // OpenCV's BGR conversion of the NV12 frame
  fxtest::Buffer nv12;
};

inline Scene MakeScene(cv::Size size, int k, cv::Scalar screen = cv::Scalar(-1, -1, -1)) {
  Scene s;
  s.bgr.create(size, CV_8UC3);
  const cv::Scalar back(60 + 25 * k, 140 - 10 * k, 200 - 30 * k);
  for (int y = 0; y < size.height; ++y) {
    for (int x = 0; x < size.width; ++x) {
      cv::Scalar c = screen[0] >= 0 ? screen : back + (((x / 6) + (y / 6)) % 2 == 0 ? cv::Scalar::all(45)
                                                                                      : cv::Scalar::all(-45));
      s.bgr.at<cv::Vec3b>(y, x) = cv::Vec3b(cv::saturate_cast<uchar>(c[0]), cv::saturate_cast<uchar>(c[1]),
                                            cv::saturate_cast<uchar>(c[2]));
    }
  }
  cv::Mat person(size, CV_8UC3);
  const cv::Scalar skin(40 + 20 * k, 110 + 15 * k, 170 - 10 * k);
  for (int y = 0; y < size.height; ++y) person.row(y).setTo(skin + cv::Scalar::all((y / 5) % 2 == 0 ? 30 : -30));
  person.copyTo(s.bgr, PersonMask(size));
  const cv::Mat nv12 = fxtest::BgrToNv12(s.bgr);
  cv::cvtColor(nv12, s.reference, cv::COLOR_YUV2BGR_NV12);
  s.nv12 = fxtest::MakeBuffer(size.width, size.height, corevideo::fmt::k420BiPlanarVideo);
  fxtest::FillNv12(s.nv12.get(), nv12);
  return s;
}

inline cv::Mat ReadBgr(CVPixelBufferRef b) {
  cv::Mat bgr;
  cv::cvtColor(fxtest::ReadBgra(b), bgr, cv::COLOR_BGRA2BGR);
  return bgr;
}

// Fine detail in a region: mean absolute Laplacian of the grey image.
inline double Detail(const cv::Mat& bgr, const cv::Mat& region) {
  cv::Mat grey, lap;
  cv::cvtColor(bgr, grey, cv::COLOR_BGR2GRAY);
  cv::Laplacian(grey, lap, CV_32F);
  return cv::mean(cv::abs(lap), region)[0];
}

inline double MeanDiffIn(const cv::Mat& a, const cv::Mat& b, const cv::Mat& region) {
  cv::Mat d;
  cv::absdiff(a, b, d);
  const cv::Scalar m = cv::mean(d, region);
  return (m[0] + m[1] + m[2]) / 3.0;
}

// Regions well inside the person and well outside it.
inline cv::Mat Inner(cv::Size size) { return PersonMask(size, -size.height / 12); }
inline cv::Mat Outer(cv::Size size) {
  cv::Mat outer;
  cv::bitwise_not(PersonMask(size, size.height / 9), outer);
  return outer;
}

// Waits for a condition with a generous limit; never a fixed sleep.
inline bool WaitFor(const std::function<bool()>& done) {
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!done()) {
    if (std::chrono::steady_clock::now() > limit) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// Count of lines in `text` that contain `s`.
inline int CountLines(const std::string& text, const std::string& s) {
  int n = 0;
  for (size_t at = text.find(s); at != std::string::npos; at = text.find(s, at + s.size())) ++n;
  return n;
}

// Paths that must never be read as a background or corners file, made in
// `dir`: each refused without blocking.
struct BadPath {
  std::string name;
  std::string path;
};

inline std::vector<BadPath> UnreadablePaths(const TempDir& dir, const std::string& suffix) {
  const std::string fifo = dir.File("pipe" + suffix);
  ::mkfifo(fifo.c_str(), 0600);
  const std::string link = dir.File("zero" + suffix);
  ::symlink("/dev/zero", link.c_str());
  ::mkdir(dir.File("folder" + suffix).c_str(), 0700);
  return {
      {"missing", dir.File("missing" + suffix)},
      {"device", "/dev/zero"},
      {"symlink to a device", link},
      {"FIFO", fifo},
      {"folder", dir.File("folder" + suffix)},
      {"network address", "http://127.0.0.1:9/background" + suffix},
      {"empty", ""},
  };
}

// Pictures whose files are small but whose headers name gigabytes of
// pixels: a whole PNG of zeros (made by Python's zlib) and a JPEG header.
inline std::vector<BadPath> PictureBombs(const TempDir& dir) {
  const std::string png = dir.File("bomb.png");
  const std::string make =
      "/usr/bin/python3 -c \"import struct,sys,zlib\n"
      "def chunk(t,d): return struct.pack('>I',len(d))+t+d+struct.pack('>I',zlib.crc32(t+d))\n"
      "side=16000\nz=zlib.compressobj(9)\nrow=bytes(side+1)\n"
      "data=b''.join(z.compress(row*500) for _ in range(side//500))+z.flush()\n"
      "open(sys.argv[1],'wb').write(b'\\x89PNG\\r\\n\\x1a\\n'+chunk(b'IHDR',struct.pack('>IIBBBBB',side,side,8,0,0,0,0))"
      "+chunk(b'IDAT',data)+chunk(b'IEND',b''))\" " +
      png;
  if (std::system(make.c_str()) != 0) return {};
  std::string jpeg("\xFF\xD8\xFF\xC0\x00\x11\x08\xEA\x60\xEA\x60\x03\x01\x22\x00\x02\x11\x01\x03\x11\x01"
                   "\xFF\xD9",
                   23);
  return {{"PNG of 16000x16000", png}, {"JPEG of 60000x60000", WriteBytes(dir.File("bomb.jpg"), jpeg)}};
}

}  // namespace sttest
