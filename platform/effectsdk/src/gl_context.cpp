/*
 * Opens an EGL display, builds an OpenGL 3.3 core context on it, and lends that context to one
 * thread at a time. Create finds a display, prepares a 1 x 1 pbuffer if the display needs a
 * surface, and uses the first Lock to read the renderer's name. Lock and Unlock must be paired:
 * the outermost pair makes the context current and releases it, while inner pairs only count. The
 * two buffer-texture methods take the lock themselves, copying a pixel buffer into a rectangle
 * texture and later back again. Process-wide hooks let a caller force failures along these paths.
 */
#include "effectsdk/gl_context.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>
#define GL_GLEXT_PROTOTYPES 1
#include <GL/glcorearb.h>

#include <cstring>

namespace effectsdk {

namespace {

// Guards g_simulated_renderer, which SimulateRenderer writes and Create reads, possibly on
// different threads.
std::mutex g_renderer_mutex;
std::string g_simulated_renderer;

// Uses up one count and reports whether there was one. A failed exchange reloads n, so the loop
// tests the fresh value and the counter is not taken below zero here. From 1, two calls give true
// and then false.
bool TakeGlHook(std::atomic<int>& counter) {
  int n = counter.load();
  while (n > 0) {
    if (counter.compare_exchange_weak(n, n - 1)) return true;
  }
  return false;
}

// Row length and alignment of a BGRA buffer's rows, for unpacking or packing.
struct RowLayout {
  // The object's lifetime is the span in which the changed pixel-store state holds, so the
  // transfer must happen while it exists. The destructor puts back what the constructor read.
  GLenum row_length_name, alignment_name;
  GLint saved_row_length = 0, saved_alignment = 4;
  RowLayout(GLenum row_length, GLenum alignment, const corevideo::PixelBuffer& buffer)
      : row_length_name(row_length), alignment_name(alignment) {
    glGetIntegerv(row_length_name, &saved_row_length);
    glGetIntegerv(alignment_name, &saved_alignment);
    // GL counts row length in pixels, and a BGRA pixel takes 4 bytes: a 128-byte row gives 32,
    // even if the image is only 30 wide. GL then steps over the padding at each row's end.
    glPixelStorei(row_length_name, static_cast<GLint>(buffer.BytesPerRow() / 4));
    glPixelStorei(alignment_name, 1);
  }
  ~RowLayout() {
    glPixelStorei(row_length_name, saved_row_length);
    glPixelStorei(alignment_name, saved_alignment);
  }
};

// Matches whole names in a space-separated list. A bare strstr would also accept a name that is
// only the beginning of a longer one, so both neighbours of a hit are checked and the search goes
// on after a false hit. A null list counts as empty.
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

// Prefers a display that needs no window system and falls back to the default one when the
// extension, its entry point or its initialisation is not there. The flag is set only on the first
// route, and Create uses it to decide whether a pbuffer is needed.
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

void GlHooks::Reset() {
  unrenderable_buffer_textures = 0;
  // MakeCurrent counts down only from zero or above, so -1 means idle.
  failing_make_current = -1;
  composer_mode_result = 0;
}

GlHooks& gl_hooks() {
  static GlHooks hooks;
  return hooks;
}

// Takes effect for contexts created afterwards, since Create copies the name into the context. An
// empty name brings back the driver's own string.
void SimulateRenderer(const std::string& name) {
  std::lock_guard<std::mutex> lock(g_renderer_mutex);
  g_simulated_renderer = name;
}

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
  // The bound API decides what eglCreateContext makes. EGL starts out with OpenGL ES, so this has
  // to come before the context is created.
  if (!eglBindAPI(EGL_OPENGL_API)) return fail("eglBindAPI(OpenGL) failed");

  // A zero mask asks for no surface type, so configs without pbuffer support also qualify on a
  // surfaceless display.
  const EGLint surface_type = surfaceless ? 0 : EGL_PBUFFER_BIT;
  const EGLint config_attribs[] = {EGL_SURFACE_TYPE, surface_type, EGL_RED_SIZE, 8,
                                   EGL_GREEN_SIZE, 8, EGL_BLUE_SIZE, 8, EGL_ALPHA_SIZE, 8,
                                   EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT, EGL_NONE};
  EGLConfig config = nullptr;
  EGLint count = 0;
  // eglChooseConfig can succeed and still find nothing, hence the separate test of count.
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
  // From here the object owns the context and surface, so a failed Lock below frees both through
  // the destructor.
  std::unique_ptr<GlContext> out(new GlContext());
  out->display_ = display;
  out->surface_ = surface;
  out->context_ = context;
  // glGetString needs a current context. The matching Unlock leaves the new context current on no
  // thread.
  if (!out->Lock()) return fail("eglMakeCurrent failed");
  const GLubyte* renderer = glGetString(GL_RENDERER);
  out->renderer_ = renderer != nullptr ? reinterpret_cast<const char*>(renderer) : "?";
  {
    std::lock_guard<std::mutex> lock(g_renderer_mutex);
    if (!g_simulated_renderer.empty()) out->renderer_ = g_simulated_renderer;
  }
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
  // A hook value of n lets n calls through and fails the next: from 2, the old values read are 2,
  // 1 and 0, and the third call fails. The counter then rests at -1.
  if (gl_hooks().failing_make_current.load() >= 0 && gl_hooks().failing_make_current.fetch_sub(1) == 0) return false;
  return eglMakeCurrent(display_, surface_, surface_, context_) == EGL_TRUE;
}

void GlContext::ReleaseCurrent() {
  eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
}

// On success the mutex stays held until the matching Unlock. On failure it is already released, so
// the caller must not call Unlock.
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
    // Flushed while the context is still current, because GL calls need one.
    glFlush();
    ReleaseCurrent();
  }
  mutex_.unlock();
}

bool GlContext::MakeBufferTexture(corevideo::PixelBuffer* buffer, uint32_t* target, uint32_t* name) {
  // Lock stands last so that a null argument returns without taking it.
  if (buffer == nullptr || target == nullptr || name == nullptr || !Lock()) return false;
  GLint bound = 0;
  glGetIntegerv(GL_TEXTURE_BINDING_RECTANGLE, &bound);
  GLuint texture = 0;
  glGenTextures(1, &texture);
  glBindTexture(GL_TEXTURE_RECTANGLE, texture);
  // When the hook fires, the texture keeps its name but gets no image, and the method still
  // returns true.
  if (!TakeGlHook(gl_hooks().unrenderable_buffer_textures)) {
    RowLayout rows(GL_UNPACK_ROW_LENGTH, GL_UNPACK_ALIGNMENT, *buffer);
    // GL copies the pixels here, so later drawing into the texture does not reach the buffer until
    // ReleaseBufferTexture reads it back.
    glTexImage2D(GL_TEXTURE_RECTANGLE, 0, GL_RGBA8, static_cast<GLsizei>(buffer->Width()),
                 static_cast<GLsizei>(buffer->Height()), 0, GL_BGRA, GL_UNSIGNED_BYTE, buffer->BaseAddress());
  }
  // A texture whose image could not be made shows as an incomplete
  // framebuffer attachment to its user.
  glBindTexture(GL_TEXTURE_RECTANGLE, static_cast<GLuint>(bound));
  Unlock();
  *target = GL_TEXTURE_RECTANGLE;
  *name = texture;
  return true;
}

void GlContext::ReleaseBufferTexture(corevideo::PixelBuffer* buffer, uint32_t target, uint32_t name) {
  if (!Lock()) return;
  GLint bound = 0;
  glGetIntegerv(GL_TEXTURE_BINDING_RECTANGLE, &bound);
  glBindTexture(target, name);
  GLint width = 0, height = 0;
  // A texture that never got an image reports 0 x 0, which fails the size test below and leaves
  // the buffer's bytes alone.
  glGetTexLevelParameteriv(target, 0, GL_TEXTURE_WIDTH, &width);
  glGetTexLevelParameteriv(target, 0, GL_TEXTURE_HEIGHT, &height);
  // A texture without its image has nothing to give back.
  if (width == static_cast<GLint>(buffer->Width()) && height == static_cast<GLint>(buffer->Height())) {
    // With the buffer's own row length set, GL writes just the pixels and leaves the padding of
    // each row untouched.
    RowLayout rows(GL_PACK_ROW_LENGTH, GL_PACK_ALIGNMENT, *buffer);
    glGetTexImage(target, 0, GL_BGRA, GL_UNSIGNED_BYTE, buffer->BaseAddress());
  }
  glBindTexture(target, static_cast<GLuint>(bound));
  GLuint texture = name;
  glDeleteTextures(1, &texture);
  Unlock();
}

}  // namespace effectsdk
