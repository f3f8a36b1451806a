#pragma once

// A private OpenGL context for off-screen rendering: desktop OpenGL 3.3 core
// through EGL, on a surfaceless display when the driver offers one and on a
// 1x1 pixel-buffer surface otherwise (Mesa's software renderer where there
// is no GPU). The context is current on at most one thread at a time: Lock
// makes it current on the calling thread and takes its lock, Unlock releases
// both, so any thread may drive it between the two.

#include <memory>
#include <mutex>
#include <string>

namespace effectsdk {

class GlContext {
 public:
  // Null (with `error` filled) when no context can be made.
  static std::unique_ptr<GlContext> Create(std::string* error);
  ~GlContext();
  GlContext(const GlContext&) = delete;
  GlContext& operator=(const GlContext&) = delete;

  // Recursive: nested Lock/Unlock pairs on one thread keep the context current.
  bool Lock();
  void Unlock();
  // The renderer string of the driver (for logs).
  const std::string& Renderer() const { return renderer_; }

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
