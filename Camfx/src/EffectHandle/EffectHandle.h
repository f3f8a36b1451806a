#pragma once

// The engine's door to the effect SDK: one SDK object on a private OpenGL
// context with an input and an output texture. Each frame uploads a BGRA
// pixel buffer into the input texture, lets the SDK render its composer
// nodes into the output texture and writes the result into a BGRA pixel
// buffer: by a framebuffer blit into the buffer's shared surface where the
// GPU shares memory with the CPU and the buffer has one, else by reading
// the pixels back. Where the OpenGL driver is a software rasteriser, or there
// is no OpenGL at all, the SDK renders the same effects on the CPU straight
// from and into the pixel buffers instead.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "corevideo/corevideo.h"

#define EFFECT_HANDLE_EXPORT __attribute__((visibility("default")))

using CVPixelBufferRef = ::corevideo::PixelBuffer*;

namespace effectsdk {
class GlContext;
}
struct bef_effect_object;

// A CPU pixel buffer for the SDK's render cache.
struct BEBuffer {
  const uint8_t* data = nullptr;
  int width = 0;
  int height = 0;
  int stride = 0;
  int format = 1;  // 0 RGBA, 1 BGRA
};

class EFFECT_HANDLE_EXPORT EffectHandle {
 public:
  // kAuto: the GPU when the OpenGL renderer is a hardware one, else the CPU.
  enum class RenderPath { kAuto, kGpu, kCpu };
  explicit EffectHandle(const std::string& model_dir);
  ~EffectHandle();
  EffectHandle(const EffectHandle&) = delete;
  EffectHandle& operator=(const EffectHandle&) = delete;

  // 0 on success, -1 without an OpenGL context, else the SDK's result.
  int initEffect(int width, int height);
  void releaseEffect();
  // Source and destination may be the same buffer; timestamp in seconds.
  void process(int width, int height, double timestamp, CVPixelBufferRef source,
               CVPixelBufferRef destination);

  bool updateComposerNodes(const std::vector<std::string>& nodes,
                           const std::vector<std::string>& tags);
  void updateComposerNodeIntensity(const std::string& path, const std::string& key, float value);
  bool removeComposerNodes(const std::vector<std::string>& nodes);
  void setNeedLoadRes();
  void setProcessEffect(bool process);
  unsigned int processWithBuffer(int width, int height, const uint8_t* bgra, double timestamp);
  void render(double timestamp);

  void setFilterPath(const std::string& path);
  void setFilterIntensity(float value);
  void setStickerPath(const std::string& path);
  bool setRenderCacheTexture(const std::string& key, const std::string& path);
  bool setRenderCacheTexture(const std::string& key, const BEBuffer& buffer);
  int loadResource(int timeout);
  void updateTexture(unsigned int texture, int width, int height, const uint8_t* bgra);

  void lockOpenGLContext();
  void unlockOpenGLContext();
  void lockSDK();
  void unLockSDK();
  unsigned int createTexture();
  double currentTime() const;
  void checkGLError();
  double getRenderTime() const { return render_time_; }
  bool initialised() const { return initialised_; }
  // Takes effect at the next initEffect.
  void setRenderPath(RenderPath path) { requested_path_ = path; }
  // True when frames are rendered on the CPU (known after initEffect).
  bool usesCpuPath() const { return cpu_path_; }
  // True while frames are written by a blit into the destination's surface
  // when it has one (known after initEffect).
  bool usesZeroCopyPath() const {
    return texture_cache_ != nullptr && read_framebuffer_ != 0 && draw_framebuffer_ != 0;
  }
  // The OpenGL renderer found at initEffect ("" without OpenGL).
  const std::string& rendererName() const { return renderer_; }
  // Software rasterisers, which render slower than the CPU path.
  static bool IsSoftwareRenderer(const std::string& renderer);

 private:
  void processOnCpu(int width, int height, double timestamp, CVPixelBufferRef source,
                    CVPixelBufferRef destination);
  bool BlitTextureToIOSurfacePixelBuffer(CVPixelBufferRef destination);

  bef_effect_object* sdk_ = nullptr;
  bool need_load_ = false;
  bool bypass_ = false;
  uint32_t width_ = 0;
  uint32_t height_ = 0;
  unsigned int input_texture_ = 0;
  unsigned int output_texture_ = 0;
  bool initialised_ = false;
  std::string model_dir_;
  int32_t pending_width_ = 0;
  int32_t pending_height_ = 0;
  const uint8_t* pending_pixels_ = nullptr;
  double render_time_ = 0.0;
  std::unique_ptr<effectsdk::GlContext> context_;
  corevideo::OpenGLTextureCache* texture_cache_ = nullptr;
  unsigned int read_framebuffer_ = 0;
  unsigned int draw_framebuffer_ = 0;
  RenderPath requested_path_ = RenderPath::kAuto;
  bool cpu_path_ = false;
  std::string renderer_;
  std::recursive_mutex sdk_lock_;
};

// Read-back of a texture into a BGRA pixel buffer (row by row when rows are
// padded). False when nothing or only part was written.
EFFECT_HANDLE_EXPORT bool CopyTextureToPixelBuffer(CVPixelBufferRef buffer, unsigned int texture);
// Uploads a BGRA pixel buffer into a texture (row by row when padded).
EFFECT_HANDLE_EXPORT void updatePixelBuffer(unsigned int texture, CVPixelBufferRef buffer);
EFFECT_HANDLE_EXPORT void writeImageWithPixelBuffer(CVPixelBufferRef buffer, int width, int height,
                                                    const std::string& path);
// The SDK's log sink: levels 4 and above reach the engine's log.
EFFECT_HANDLE_EXPORT int ai_log_callback(int level, const char* message);
