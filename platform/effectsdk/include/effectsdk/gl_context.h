#pragma once

// A private OpenGL context for off-screen rendering: desktop OpenGL 3.3 core
// through EGL, on a surfaceless display when the driver offers one and on a
// 1x1 pixel-buffer surface otherwise (Mesa's software renderer where there
// is no GPU). The context is current on at most one thread at a time: Lock
// makes it current on the calling thread and takes its lock, Unlock releases
// both, so any thread may drive it between the two.
//
// The context also makes the textures of its OpenGL texture cache over
// surface-backed pixel buffers. The driver cannot view their CPU memory in
// place, so such a texture starts as a copy of the buffer and goes back into
// the buffer when it is released, which is when its user is done drawing.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "corevideo/corevideo.h"

namespace effectsdk {

// Simulation hooks for tests.
struct GlHooks {
  // That many of the next textures over pixel buffers get no image, as a
  // surface that the driver cannot draw into.
  std::atomic<int> unrenderable_buffer_textures{0};
  // When 0 or more: the attempt that many attempts from now to make a
  // context current fails, as with a context whose surface went away.
  std::atomic<int> failing_make_current{-1};
  // When not 0: the next bef_effect_ai_composer_set_mode returns it, as an
  // SDK that refuses the composer mode.
  std::atomic<int> composer_mode_result{0};
  void Reset();
};
GlHooks& gl_hooks();
// Contexts made from now on report `name` as their renderer, as on a
// machine with that GPU; "" gives the driver's own name again.
void SimulateRenderer(const std::string& name);
// Effect objects created and not yet destroyed (for inspection).
int LiveEffectObjects();

class GlContext : public corevideo::OpenGLTextureMaker {
 public:
  // Null (with `error` filled) when no context can be made.
  static std::unique_ptr<GlContext> Create(std::string* error);
  ~GlContext() override;
  GlContext(const GlContext&) = delete;
  GlContext& operator=(const GlContext&) = delete;

  // Recursive: nested Lock/Unlock pairs on one thread keep the context current.
  bool Lock();
  void Unlock();
  // The renderer string of the driver (for logs).
  const std::string& Renderer() const { return renderer_; }

  bool MakeBufferTexture(corevideo::PixelBuffer* buffer, uint32_t* target, uint32_t* name) override;
  void ReleaseBufferTexture(corevideo::PixelBuffer* buffer, uint32_t target, uint32_t name) override;

 private:
  GlContext() = default;
  bool MakeCurrent();
  void ReleaseCurrent();

  void* display_ = nullptr;
  void* surface_ = nullptr;
  void* context_ = nullptr;
  std::string renderer_;
  std::recursive_mutex mutex_;
  int depth_ = 0;
};

}  // namespace effectsdk
