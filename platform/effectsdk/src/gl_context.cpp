#include "effectsdk/gl_context.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>
#define GL_GLEXT_PROTOTYPES 1
#include <GL/glcorearb.h>

#include <cstring>

namespace effectsdk {

namespace {

bool EglHasExtension(const char* list, const char* name) {
  if (list == nullptr) return false;
  const size_t n = std::strlen(name);
  for (const char* p = std::strstr(list, name); p != nullptr; p = std::strstr(p + n, name)) {
    const bool starts = (p == list) || p[-1] == ' ';
    const bool ends = p[n] == '\0' || p[n] == ' ';
    if (starts && ends) return true;
  }
  return false;
}

EGLDisplay OpenEglDisplay(bool* surfaceless) {
  *surfaceless = false;
  const char* client = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
  if (EglHasExtension(client, "EGL_MESA_platform_surfaceless")) {
    auto get_platform_display = reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(
        eglGetProcAddress("eglGetPlatformDisplayEXT"));
    if (get_platform_display != nullptr) {
      EGLDisplay d = get_platform_display(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
      if (d != EGL_NO_DISPLAY && eglInitialize(d, nullptr, nullptr)) {
        *surfaceless = true;
        return d;
      }
    }
  }
  EGLDisplay d = eglGetDisplay(EGL_DEFAULT_DISPLAY);
  if (d != EGL_NO_DISPLAY && eglInitialize(d, nullptr, nullptr)) return d;
  return EGL_NO_DISPLAY;
}

}  // namespace

std::unique_ptr<GlContext> GlContext::Create(std::string* error) {
  auto fail = [&](const std::string& text) -> std::unique_ptr<GlContext> {
    if (error != nullptr) *error = text + " (egl error 0x" + [] {
      char buf[16];
      std::snprintf(buf, sizeof buf, "%x", eglGetError());
      return std::string(buf);
    }() + ")";
    return nullptr;
  };
  bool surfaceless = false;
  EGLDisplay display = OpenEglDisplay(&surfaceless);
  if (display == EGL_NO_DISPLAY) return fail("no EGL display");
  if (!eglBindAPI(EGL_OPENGL_API)) return fail("eglBindAPI(OpenGL) failed");

  const EGLint surface_type = surfaceless ? 0 : EGL_PBUFFER_BIT;
  const EGLint config_attribs[] = {EGL_SURFACE_TYPE, surface_type, EGL_RED_SIZE, 8,
                                   EGL_GREEN_SIZE, 8, EGL_BLUE_SIZE, 8, EGL_ALPHA_SIZE, 8,
                                   EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT, EGL_NONE};
  EGLConfig config = nullptr;
  EGLint count = 0;
  if (!eglChooseConfig(display, config_attribs, &config, 1, &count) || count < 1) {
    return fail("no EGL config for OpenGL");
  }
  const EGLint context_attribs[] = {EGL_CONTEXT_MAJOR_VERSION, 3, EGL_CONTEXT_MINOR_VERSION, 3,
                                    EGL_CONTEXT_OPENGL_PROFILE_MASK,
                                    EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT, EGL_NONE};
  EGLContext context = eglCreateContext(display, config, EGL_NO_CONTEXT, context_attribs);
  if (context == EGL_NO_CONTEXT) return fail("eglCreateContext(OpenGL 3.3 core) failed");
  EGLSurface surface = EGL_NO_SURFACE;
  if (!surfaceless) {
    const EGLint pbuffer_attribs[] = {EGL_WIDTH, 1, EGL_HEIGHT, 1, EGL_NONE};
    surface = eglCreatePbufferSurface(display, config, pbuffer_attribs);
    if (surface == EGL_NO_SURFACE) {
      eglDestroyContext(display, context);
      return fail("eglCreatePbufferSurface failed");
    }
  }
  std::unique_ptr<GlContext> out(new GlContext());
  out->display_ = display;
  out->surface_ = surface;
  out->context_ = context;
  if (!out->Lock()) return fail("eglMakeCurrent failed");
  const GLubyte* renderer = glGetString(GL_RENDERER);
  out->renderer_ = renderer != nullptr ? reinterpret_cast<const char*>(renderer) : "?";
  out->Unlock();
  return out;
}

GlContext::~GlContext() {
  if (display_ == nullptr) return;
  eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
  if (context_ != nullptr) eglDestroyContext(display_, context_);
  if (surface_ != nullptr) eglDestroySurface(display_, surface_);
  // The display is shared by every context of the process and stays open.
}

bool GlContext::MakeCurrent() {
  return eglMakeCurrent(display_, surface_, surface_, context_) == EGL_TRUE;
}

void GlContext::ReleaseCurrent() {
  eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
}

bool GlContext::Lock() {
  mutex_.lock();
  if (depth_ == 0 && !MakeCurrent()) {
    mutex_.unlock();
    return false;
  }
  ++depth_;
  return true;
}

void GlContext::Unlock() {
  if (depth_ <= 0) return;
  if (--depth_ == 0) {
    glFlush();
    ReleaseCurrent();
  }
  mutex_.unlock();
}

}  // namespace effectsdk
