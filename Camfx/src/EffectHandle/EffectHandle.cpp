/*
 * Runs frames through the effect SDK object sdk_, with shaders on an own OpenGL context or on the
 * CPU. initEffect picks the path and sets initialised_ only at its end; until then process and
 * render return without touching a frame. Node changes raise need_load_, which is turned into one
 * resource load either at once or by the next frame. Frame functions hold sdk_lock_ for their
 * whole run, and where the context lock is held as well it is taken first. The free functions at
 * the end move pixels between textures and pixel buffers and expect the caller to hold the
 * context.
 */
#include "EffectHandle/EffectHandle.h"

#include <algorithm>
#include <chrono>
#include <functional>
#include <set>

// Has to stand before the GL header, which declares functions such as glGenFramebuffers only when
// this is defined.
#define GL_GLEXT_PROTOTYPES 1
#include <GL/glcorearb.h>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "effectsdk/bef_effect_ai_api.h"
#include "effectsdk/gl_context.h"
#include "foundation/nslog.h"
#include "llog/llog.h"
#include "mtl/metal.h"

namespace {

// Pixel buffers reaching the handle must be single-plane BGRA whose rows
// hold the whole width; anything else would be read or written past a row.
bool UsableBgraBuffer(CVPixelBufferRef buffer) {
  // The null test comes first so that the rest may dereference. A plane count of 0 is how Core
  // Video describes a non-planar buffer. Padding is allowed: a 1920 pixel row needs at least 7680
  // bytes, and 7744 passes too.
  return buffer != nullptr && buffer->PixelFormatType() == corevideo::fmt::k32BGRA &&
         buffer->PlaneCount() == 0 && buffer->Width() > 0 && buffer->Height() > 0 &&
         buffer->BytesPerRow() >= buffer->Width() * 4;
}

// Results that let initEffect go on. Frame and node calls are judged more strictly: there only 0
// counts as success.
bool SetupSucceeded(int ret) { return ret == 0 || ret == 1 || ret == -11; }

// The SDK may have no text for a code. That case gets its own line, since a null char pointer must
// not go into a stream.
void LogSetupFailure(const char* name, int ret) {
  const char* msg = bef_effect_ai_error_code_get(ret);
  if (msg != nullptr) {
    LLOGE << name << " error: " << ret << "; msg: " << msg;
  } else {
    LLOGE << name << " error: " << ret;
  }
}

// Logs and nothing more: a failing call does not end the frame, so the calls after it still run
// and the destination is still written.
void LogFrameFailure(const char* name, int ret) {
  if (ret == 0) return;
  const char* msg = bef_effect_ai_error_code_get(ret);
  LLOGE << name << " error: " << ret << "; msg: " << (msg != nullptr ? msg : "null");
}

// Node paths in their order, empty and repeated ones left out.
std::vector<std::string> DistinctNonEmpty(const std::vector<std::string>& nodes,
                                          const std::vector<std::string>& tags,
                                          std::vector<std::string>* kept_tags) {
  // tags is either empty or as long as nodes, which updateComposerNodes checks before calling;
  // tags[i] is read unchecked. Nodes {a, "", b, a} with tags {1, 2, 3, 4} give {a, b} and kept
  // tags {1, 3}: the first of two equal paths wins, and each tag stays with its node.
  std::vector<std::string> out;
  std::set<std::string> seen;
  for (size_t i = 0; i < nodes.size(); ++i) {
    if (nodes[i].empty() || !seen.insert(nodes[i]).second) continue;
    out.push_back(nodes[i]);
    if (!tags.empty() && kept_tags != nullptr) kept_tags->push_back(tags[i]);
  }
  return out;
}

// Gives the bound texture storage of width x height, re-specifying it only
// when the size changes: re-allocating a frame-sized texture every frame
// costs more than the frame's rendering on a software renderer.
bool EnsureBoundTextureSize(int width, int height) {
  // A texture that never had storage reports 0 x 0, so its first frame always allocates. The new
  // storage has undefined contents until something is uploaded or rendered into it.
  GLint w = 0, h = 0;
  glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &w);
  glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &h);
  if (w == width && h == height) return false;
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, width, height, 0, GL_BGRA, GL_UNSIGNED_BYTE, nullptr);
  return true;
}

// The pointers borrow from the strings in v, so v must stay alive and unchanged until the SDK call
// that takes them has returned. Callers therefore keep the strings in a named local.
std::vector<const char*> CStrings(const std::vector<std::string>& v) {
  std::vector<const char*> out;
  out.reserve(v.size());
  for (const auto& s : v) out.push_back(s.c_str());
  return out;
}

}  // namespace

int ai_log_callback(int level, const char* message) {
  if (level >= 4 && message != nullptr) {
    LLOGI << "bef_effect_ai: logLevel:" << level << ", msg: " << message;
  }
  return 0;
}

// Only stores the path. SDK object, context and textures come with initEffect, so setRenderPath
// can still be called in between.
EffectHandle::EffectHandle(const std::string& model_dir) : model_dir_(model_dir) {}

EffectHandle::~EffectHandle() { releaseEffect(); }

// A case-sensitive substring search, as drivers add versions and vector widths to the name. "LLVM"
// alone is not in the list because hardware drivers mention it too. An empty name gives false, so
// initEffect tests for a missing context separately.
bool EffectHandle::IsSoftwareRenderer(const std::string& renderer) {
  for (const char* name : {"llvmpipe", "softpipe", "Software Rasterizer", "swrast"}) {
    if (renderer.find(name) != std::string::npos) return true;
  }
  return false;
}

int EffectHandle::initEffect(int width, int height) {
  LLOGI << "begin init effect :  " << width << "x" << height;
  // An SDK step that failed earlier leaves the context, textures and sdk_ in place, so a repeated
  // call has to clear them before it creates new ones.
  if (context_ || sdk_ != nullptr || input_texture_ != 0 || output_texture_ != 0) releaseEffect();
  // releaseEffect leaves these two as they were, so they are reset here; otherwise a change from
  // the CPU to the GPU would keep the old path.
  cpu_path_ = false;
  renderer_.clear();

  std::string error;
  if (requested_path_ != RenderPath::kCpu) {
    LLOGI << "create opengl context; ";
    context_ = effectsdk::GlContext::Create(&error);
    if (context_) renderer_ = context_->Renderer();
  }
  // An explicit GPU request fails here instead of falling back. With a context it goes on even if
  // the renderer is a software one; only kAuto looks at the name.
  if (requested_path_ == RenderPath::kGpu && !context_) {
    LLOGE << "failed to create NSOpenGLContext";
    return -1;
  }
  // Past this block context_ is never null: kGpu without a context has returned above, and kAuto
  // without one ends up in here.
  if (requested_path_ == RenderPath::kCpu ||
      (requested_path_ == RenderPath::kAuto && (!context_ || IsSoftwareRenderer(renderer_)))) {
    // A software rasteriser spends several times longer on the shader
    // passes than the CPU renderer does on the same frame.
    context_.reset();
    // From here on context_ is null, which is what makes render do nothing and releaseEffect skip
    // its GL part. renderer_ keeps the name that led to this choice.
    cpu_path_ = true;
    width_ = static_cast<uint32_t>(std::max(width, 0));
    height_ = static_cast<uint32_t>(std::max(height, 0));
    int ret = bef_effect_ai_create(&sdk_);
    // Each step runs only if the one before was accepted, so ret ends up holding the first
    // failure. No render API is set on this path, in contrast to the shader path below.
    if (SetupSucceeded(ret)) ret = bef_effect_ai_init(sdk_, width, height, model_dir_.c_str(), "");
    if (SetupSucceeded(ret)) ret = bef_effect_ai_composer_set_mode(sdk_, 1, 0);
    if (!SetupSucceeded(ret)) {
      LogSetupFailure("bef_effect_ai_init", ret);
      return ret;
    }
    bef_effect_ai_set_log_level(5);
    bef_effect_ai_set_log_callback(ai_log_callback);
    LLOGI << "EffectHandle: CPU render path (OpenGL renderer: "
          << (renderer_.empty() ? std::string("none, ") + error : renderer_) << ")";
    // Set last, as process relies on a fully set up SDK object once this is true.
    initialised_ = true;
    return 0;
  }
  LLOGI << "setting opengl context; ";
  // Nothing but the context exists yet, so dropping it is all the cleanup needed.
  if (!context_->Lock()) {
    LLOGE << "failed to create NSOpenGLContext";
    context_.reset();
    return -1;
  }
  glFinish();
  width_ = static_cast<uint32_t>(std::max(width, 0));
  height_ = static_cast<uint32_t>(std::max(height, 0));
  LLOGI << "create input texture ";
  // Both textures start without storage. The first frame gives them their size, so width and
  // height need not match the frames that follow.
  input_texture_ = createTexture();
  LLOGI << "create output texture ";
  output_texture_ = createTexture();

  struct Step {
    const char* name;
    std::function<int()> call;
  };
  // The order matters: the first step fills sdk_ and the later ones use it. They capture by
  // reference and so read sdk_ when called, not when this table is built, at which time it is
  // still null.
  const Step steps[] = {
      {"bef_effect_ai_create", [&] { return bef_effect_ai_create(&sdk_); }},
      {"bef_effect_ai_set_render_api", [&] { return bef_effect_ai_set_render_api(sdk_, 1); }},
      {"bef_effect_ai_init",
       [&] {
         LLOGI << "modelDir: " << model_dir_;
         return bef_effect_ai_init(sdk_, width, height, model_dir_.c_str(), "");
       }},
      {"bef_effect_ai_composer_set_mode", [&] { return bef_effect_ai_composer_set_mode(sdk_, 1, 0); }},
  };
  for (const Step& step : steps) {
    LLOGI << "begin call " << step.name;
    const int ret = step.call();
    LLOGI << "end call " << step.name << ", ret: " << ret;
    // The lock must be given back on this exit too. sdk_ and the textures stay until the next
    // initEffect, releaseEffect or the destructor frees them, while initialised_ stays false.
    if (!SetupSucceeded(ret)) {
      LogSetupFailure(step.name, ret);
      context_->Unlock();
      return ret;
    }
  }
  bef_effect_ai_set_log_level(5);
  bef_effect_ai_set_log_callback(ai_log_callback);
  // Intel and discrete GPUs keep the output on the read-back path: a blit
  // into a surface that the overlay stage writes too is not reliably
  // synchronised there. Without any device the blit is still tried.
  bool zero_copy = true;
  // The device comes with a reference owned by the caller and is needed only for this one
  // question, so it is released at once.
  if (mtl::Device* device = mtl::CreateSystemDefaultDevice()) {
    zero_copy = device->hasUnifiedMemory();
    device->Release();
  }
  if (!zero_copy) {
    LLOGI << "EffectHandle: Intel/discrete GPU 检测到,禁用 IOSurface zero-copy(Beauty/Overlay 同 IOSurface 时 sync 不可靠)";
  } else {
    corevideo::OpenGLTextureCache* cache = nullptr;
    const corevideo::Return status = corevideo::OpenGLTextureCache::Create(context_.get(), &cache);
    // Failing here is not an error of initEffect: texture_cache_ stays null, usesZeroCopyPath
    // gives false and each frame is read back instead.
    if (status != corevideo::kReturnSuccess || cache == nullptr) {
      LLOGE << "CVOpenGLTextureCacheCreate failed: " << status << ", fallback to glReadPixels path";
      if (cache != nullptr) cache->Release();
    } else {
      // The member takes over the reference and releaseEffect gives it back. The two framebuffers
      // are made once and get new attachments for each frame.
      texture_cache_ = cache;
      glGenFramebuffers(1, &read_framebuffer_);
      glGenFramebuffers(1, &draw_framebuffer_);
      LLOGI << "EffectHandle: IOSurface zero-copy path enabled";
    }
  }
  context_->Unlock();
  initialised_ = true;
  return 0;
}

// Can be called repeatedly and after a partly failed initEffect, since each handle is tested and
// then cleared. On the CPU path there is no context, so only the SDK object is destroyed.
void EffectHandle::releaseEffect() {
  const bool locked = context_ && context_->Lock();
  if (sdk_ != nullptr) {
    bef_effect_ai_destroy(sdk_);
    sdk_ = nullptr;
  }
  // GL names have a meaning only in their own context, so they are deleted only while it is held.
  // They are zeroed in either case, so no stale name reaches a later context.
  if (locked) {
    if (input_texture_ != 0) glDeleteTextures(1, &input_texture_);
    if (output_texture_ != 0) glDeleteTextures(1, &output_texture_);
    if (read_framebuffer_ != 0) glDeleteFramebuffers(1, &read_framebuffer_);
    if (draw_framebuffer_ != 0) glDeleteFramebuffers(1, &draw_framebuffer_);
  }
  input_texture_ = 0;
  output_texture_ = 0;
  read_framebuffer_ = 0;
  draw_framebuffer_ = 0;
  // The cache was created on context_, so it has to go before the context does.
  if (texture_cache_ != nullptr) {
    texture_cache_->Flush(0);
    texture_cache_->Release();
    texture_cache_ = nullptr;
  }
  // The unlock must come before the reset, which destroys the object being unlocked.
  if (locked) context_->Unlock();
  context_.reset();
  initialised_ = false;
}

void EffectHandle::process(int width, int height, double timestamp, CVPixelBufferRef source,
                           CVPixelBufferRef destination) {
  if (!initialised_) return;
  if (!UsableBgraBuffer(source) || (destination != nullptr && !UsableBgraBuffer(destination))) {
    LLOGE << "EffectHandle: process needs single-plane BGRA pixel buffers";
    return;
  }
  if (cpu_path_) {
    processOnCpu(width, height, timestamp, source, destination);
    return;
  }
  // The CPU path has branched off above, so context_ is set here. A frame whose lock fails is
  // dropped and the destination keeps its old pixels.
  if (!context_->Lock()) return;
  // Taken after the context lock, as in render. Code that holds both through lockSDK and
  // lockOpenGLContext has to keep this order, or two threads can wait for each other.
  std::lock_guard<std::recursive_mutex> sdk(sdk_lock_);
  if (need_load_) {
    // Cleared before the load, so one request leads to one attempt and not to one per frame.
    need_load_ = false;
    bef_effect_ai_load_resource_with_timeout(sdk_, -1);
  }
  // The blit takes its rectangle from width_ and height_, so they must follow the frame before
  // anything is rendered.
  if (static_cast<uint32_t>(width) != width_ || static_cast<uint32_t>(height) != height_) {
    width_ = static_cast<uint32_t>(width);
    height_ = static_cast<uint32_t>(height);
    LLOGI << "bef_effect_ai: res changed, cur width: " << width << "; cur height: " << height;
  }
  updatePixelBuffer(input_texture_, source);
  glBindTexture(GL_TEXTURE_2D, output_texture_);
  EnsureBoundTextureSize(width, height);
  glBindTexture(GL_TEXTURE_2D, 0);

  // Measures the SDK calls in milliseconds, without the upload before and the copy after. OpenGL
  // may still be working on queued commands when the second reading is taken.
  const double start = currentTime();
  LogFrameFailure("bef_effect_ai_set_width_height", bef_effect_ai_set_width_height(sdk_, width, height));
  // Analysis and rendering get the same texture and the same timestamp, so both refer to one
  // frame.
  LogFrameFailure("bef_effect_ai_algorithm_texture",
                  bef_effect_ai_algorithm_texture(sdk_, input_texture_, timestamp));
  LogFrameFailure("bef_effect_ai_process_texture",
                  bef_effect_ai_process_texture(sdk_, input_texture_, output_texture_, timestamp));
  render_time_ = currentTime() - start;

  // The order of the tests matters: usesZeroCopyPath makes sure texture_cache_ is set before the
  // blit dereferences it. A blit that fails gives false, and the same frame is then read back.
  const bool blitted = usesZeroCopyPath() && destination != nullptr &&
                       destination->GetIOSurface() != nullptr &&
                       BlitTextureToIOSurfacePixelBuffer(destination);
  if (!blitted) CopyTextureToPixelBuffer(destination, output_texture_);
  context_->Unlock();
}

// Needs the context held, texture_cache_ set and width_ and height_ already at the frame's size.
// False means that nothing was copied and the caller should take the other way.
bool EffectHandle::BlitTextureToIOSurfacePixelBuffer(CVPixelBufferRef destination) {
  corevideo::OpenGLTexture* wrapped = nullptr;
  // The new texture stands for the destination's own surface, so drawing into it fills the pixel
  // buffer without a pass through CPU memory.
  const corevideo::Return status = texture_cache_->CreateTextureFromImage(destination, &wrapped);
  if (status != corevideo::kReturnSuccess || wrapped == nullptr) {
    LLOGE << "CVOpenGLTextureCacheCreateTextureFromImage failed: " << status;
    if (wrapped != nullptr) wrapped->Release();
    return false;
  }
  // The SDK renders on this same context, so its framebuffer bindings are put back at the end.
  GLint prev_read = 0, prev_draw = 0;
  glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &prev_read);
  glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &prev_draw);
  glBindFramebuffer(GL_READ_FRAMEBUFFER, read_framebuffer_);
  glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, output_texture_, 0);
  glBindFramebuffer(GL_DRAW_FRAMEBUFFER, draw_framebuffer_);
  // Target and name are asked of the wrapper, since a surface-backed texture need not be a
  // GL_TEXTURE_2D.
  glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, wrapped->Target(), wrapped->Name(), 0);
  const GLenum read_status = glCheckFramebufferStatus(GL_READ_FRAMEBUFFER);
  const GLenum draw_status = glCheckFramebufferStatus(GL_DRAW_FRAMEBUFFER);
  bool ok = false;
  // A blit with an incomplete framebuffer on either side only raises a GL error and copies
  // nothing, so it is reported as a failure instead.
  if (read_status == GL_FRAMEBUFFER_COMPLETE && draw_status == GL_FRAMEBUFFER_COMPLETE) {
    const auto w = static_cast<GLint>(width_);
    const auto h = static_cast<GLint>(height_);
    glBlitFramebuffer(0, 0, w, h, 0, 0, w, h, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    // Sends the blit to the GPU now. It does not wait for the blit to finish.
    glFlush();
    ok = true;
  } else {
    LLOGE << "FBO incomplete read=" << static_cast<unsigned>(read_status)
          << " draw=" << static_cast<unsigned>(draw_status);
  }
  glBindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(prev_read));
  glBindFramebuffer(GL_DRAW_FRAMEBUFFER, static_cast<GLuint>(prev_draw));
  // Released before the flush, so that the cache no longer finds this texture in use and can drop
  // it.
  wrapped->Release();
  texture_cache_->Flush(0);
  return ok;
}

void EffectHandle::processOnCpu(int width, int height, double timestamp, CVPixelBufferRef source,
                                CVPixelBufferRef destination) {
  // No context is involved on this path; the SDK lock alone keeps node changes out of the frame.
  std::lock_guard<std::recursive_mutex> sdk(sdk_lock_);
  if (need_load_) {
    need_load_ = false;
    bef_effect_ai_load_resource_with_timeout(sdk_, -1);
  }
  if (destination == nullptr) return;  // nothing reads the result back
  // The SDK call gets a single width and height for input and output. Both buffers must have
  // exactly that size, or it would run over the smaller one.
  if (static_cast<int>(source->Width()) != width || static_cast<int>(source->Height()) != height ||
      destination->Width() != source->Width() || destination->Height() != source->Height()) {
    LLOGE << "EffectHandle: frame size differs from the pixel buffers";
    return;
  }
  if (source->LockBaseAddress(1) != corevideo::kReturnSuccess) return;
  if (destination != source && destination->LockBaseAddress(0) != corevideo::kReturnSuccess) {
    // The flag given to an unlock has to match the one its lock was taken with.
    source->UnlockBaseAddress(1);
    return;
  }
  width_ = static_cast<uint32_t>(width);
  height_ = static_cast<uint32_t>(height);
  // The closing 1 marks BGRA, as in BEBuffer. The input's row length travels in this struct and
  // the output's separately, because the two buffers may be padded differently.
  const bef_ai_buffer in{static_cast<const uint8_t*>(source->BaseAddress()), width, height,
                         static_cast<int>(source->BytesPerRow()), 1};
  const double start = currentTime();
  LogFrameFailure("bef_effect_ai_process_buffer",
                  bef_effect_ai_process_buffer(sdk_, &in, static_cast<uint8_t*>(destination->BaseAddress()),
                                               static_cast<int>(destination->BytesPerRow()), timestamp));
  render_time_ = currentTime() - start;
  if (destination != source) destination->UnlockBaseAddress(0);
  source->UnlockBaseAddress(1);
}

bool EffectHandle::updateComposerNodes(const std::vector<std::string>& nodes,
                                       const std::vector<std::string>& tags) {
  if (!tags.empty() && tags.size() != nodes.size()) {
    LLOGI << "bef_effect_ai_composer_set_nodes error: count of tags must equal to nodes";
    return false;
  }
  std::vector<std::string> kept_tags;
  const std::vector<std::string> kept = DistinctNonEmpty(nodes, tags, &kept_tags);
  // An empty result is refused, not taken as a request to clear: the SDK keeps the nodes it has.
  // removeComposerNodes is the way to take nodes out.
  if (kept.empty()) {
    LLOGI << "bef_effect_ai_composer_set_nodes skipped: no valid node";
    return false;
  }
  std::vector<const char*> paths = CStrings(kept);
  {
    // The block ends the SDK lock before the context lock is taken below, which keeps the order
    // process uses.
    std::lock_guard<std::recursive_mutex> sdk(sdk_lock_);
    int ret;
    if (!tags.empty()) {
      std::vector<const char*> tag_ptrs = CStrings(kept_tags);
      ret = bef_effect_ai_composer_set_nodes_with_tags(sdk_, paths.data(), tag_ptrs.data(),
                                                       static_cast<int>(paths.size()));
    } else {
      ret = bef_effect_ai_composer_set_nodes(sdk_, paths.data(), static_cast<int>(paths.size()));
    }
    if (ret != 0) {
      LLOGE << "bef_effect_ai_composer_set_nodes error: " << ret;
      return false;
    }
    // Raised even though a load follows below: if the context cannot be locked there, the next
    // frame finds the flag and loads.
    need_load_ = true;
  }
  if (initialised_ && cpu_path_) {
    std::lock_guard<std::recursive_mutex> sdk(sdk_lock_);
    need_load_ = false;
    bef_effect_ai_load_resource_with_timeout(sdk_, -1);
  } else if (initialised_ && context_ && context_->Lock()) {
    need_load_ = false;
    bef_effect_ai_load_resource_with_timeout(sdk_, -1);
    context_->Unlock();
  }
  return true;
}

// Leaves need_load_ alone, so moving a slider does not cost a resource load. A failure only shows
// in the log.
void EffectHandle::updateComposerNodeIntensity(const std::string& path, const std::string& key,
                                               float value) {
  std::lock_guard<std::recursive_mutex> sdk(sdk_lock_);
  const int ret = bef_effect_ai_composer_update_node(sdk_, path.c_str(), key.c_str(), value);
  if (ret != 0) LLOGE << "bef_effect_ai_composer_update_node error: " << ret;
}

bool EffectHandle::removeComposerNodes(const std::vector<std::string>& nodes) {
  // Nothing to remove counts as success, unlike in updateComposerNodes, where an empty list gives
  // false.
  if (nodes.empty()) return true;
  std::set<std::string> distinct;
  for (const auto& n : nodes) {
    if (!n.empty()) distinct.insert(n);
  }
  if (distinct.empty()) return true;
  // The set drops repeats and orders by path, so the SDK sees the nodes sorted and not in the
  // caller's order. This copy owns the strings that paths points into.
  const std::vector<std::string> sorted(distinct.begin(), distinct.end());
  std::vector<const char*> paths = CStrings(sorted);
  std::lock_guard<std::recursive_mutex> sdk(sdk_lock_);
  const int ret = bef_effect_ai_composer_remove_nodes(sdk_, paths.data(), static_cast<int>(paths.size()));
  if (ret != 0) LLOGE << "bef_effect_ai_composer_remove_nodes error: " << ret;
  return ret == 0;
}

void EffectHandle::setNeedLoadRes() {
  std::lock_guard<std::recursive_mutex> sdk(sdk_lock_);
  need_load_ = true;
}

// Stored inverted, so the default false means that effects are on. It is read by render and
// processWithBuffer, not by process.
void EffectHandle::setProcessEffect(bool process) { bypass_ = !process; }

// The returned texture belongs to the handle and lives until releaseEffect. On the CPU path render
// returns at once and the result is 0, as no textures exist there.
unsigned int EffectHandle::processWithBuffer(int width, int height, const uint8_t* bgra,
                                             double timestamp) {
  pending_width_ = width;
  pending_height_ = height;
  // Only the pointer is kept. The pixels must stay readable until render has returned, and for as
  // long as render is called again without new ones.
  pending_pixels_ = bgra;
  render(timestamp);
  return (!bypass_ && initialised_) ? output_texture_ : input_texture_;
}

void EffectHandle::render(double timestamp) {
  if (!initialised_ || !context_ || !context_->Lock()) return;
  std::lock_guard<std::recursive_mutex> sdk(sdk_lock_);
  if (need_load_) {
    need_load_ = false;
    bef_effect_ai_load_resource_with_timeout(sdk_, -1);
  }
  if (static_cast<uint32_t>(pending_width_) != width_ ||
      static_cast<uint32_t>(pending_height_) != height_) {
    width_ = static_cast<uint32_t>(pending_width_);
    height_ = static_cast<uint32_t>(pending_height_);
  }
  // The bypass still needs this upload, because processWithBuffer then returns the input texture.
  // The null pixels for the output only give it storage of the right size.
  updateTexture(input_texture_, pending_width_, pending_height_, pending_pixels_);
  updateTexture(output_texture_, pending_width_, pending_height_, nullptr);
  if (!bypass_) {
    const double start = currentTime();
    int ret = bef_effect_ai_set_width_height(sdk_, pending_width_, pending_height_);
    if (ret != 0) LLOGE << "bef_effect_ai_set_width_height error: " << ret;
    ret = bef_effect_ai_algorithm_texture(sdk_, input_texture_, timestamp);
    if (ret != 0) LLOGE << "bef_effect_ai_algorithm_texture error: " << ret;
    ret = bef_effect_ai_process_texture(sdk_, input_texture_, output_texture_, timestamp);
    if (ret != 0) LLOGE << "bef_effect_ai_process_texture error: " << ret;
    render_time_ = currentTime() - start;
    checkGLError();
  }
  context_->Unlock();
}

// This and the following setters wait for sdk_lock_, so a call from another thread takes hold
// between two frames and never in the middle of one.
void EffectHandle::setFilterPath(const std::string& path) {
  std::lock_guard<std::recursive_mutex> sdk(sdk_lock_);
  const int ret = bef_effect_ai_set_color_filter_v2(sdk_, path.c_str());
  if (ret != 0) LLOGE << "Error setting filter path: " << ret;
}

void EffectHandle::setFilterIntensity(float value) {
  std::lock_guard<std::recursive_mutex> sdk(sdk_lock_);
  const int ret = bef_effect_ai_set_intensity(sdk_, 12, value);
  if (ret != 0) LLOGE << "bef_effect_ai_set_intensity err: " << ret;
}

void EffectHandle::setStickerPath(const std::string& path) {
  std::lock_guard<std::recursive_mutex> sdk(sdk_lock_);
  const int ret = bef_effect_ai_set_effect(sdk_, path.c_str());
  if (ret != 0) LLOGE << "bef_effect_ai_set_effect err: " << ret;
}

bool EffectHandle::setRenderCacheTexture(const std::string& key, const std::string& path) {
  std::lock_guard<std::recursive_mutex> sdk(sdk_lock_);
  const int ret = bef_effect_ai_set_render_cache_texture(sdk_, key.c_str(), path.c_str());
  if (ret != 0) LLOGE << "bef_effect_ai_set_render_cache_texture: " << ret;
  return ret == 0;
}

bool EffectHandle::setRenderCacheTexture(const std::string& key, const BEBuffer& buffer) {
  std::lock_guard<std::recursive_mutex> sdk(sdk_lock_);
  // A field-by-field copy of the description; the pixels themselves stay with the caller. stride
  // is in bytes, as in processOnCpu.
  bef_ai_buffer b{buffer.data, buffer.width, buffer.height, buffer.stride, buffer.format};
  const int ret = bef_effect_ai_set_render_cache_texture_with_buffer(sdk_, key.c_str(), &b);
  if (ret != 0) LLOGE << "Error setting render cache texture with buffer: " << ret;
  return ret == 0;
}

// Passes the SDK's result on. need_load_ is not cleared, so a pending request still loads again at
// the next frame.
int EffectHandle::loadResource(int timeout) {
  return bef_effect_ai_load_resource_with_timeout(sdk_, timeout);
}

// Expects rows without padding: row i starts at i * width * 4. Padded pixel buffers have to go
// through updatePixelBuffer. Null pixels give storage with undefined contents.
void EffectHandle::updateTexture(unsigned int texture, int width, int height, const uint8_t* bgra) {
  glBindTexture(GL_TEXTURE_2D, texture);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, width, height, 0, GL_BGRA, GL_UNSIGNED_BYTE, bgra);
  glBindTexture(GL_TEXTURE_2D, 0);
}

// Does nothing on the CPU path, where there is no context.
void EffectHandle::lockOpenGLContext() {
  if (context_) context_->Lock();
}

void EffectHandle::unlockOpenGLContext() {
  if (context_) context_->Unlock();
}

// The mutex is recursive, so a thread holding it can still call the setters and process. Each lock
// needs its own unlock from the same thread.
void EffectHandle::lockSDK() { sdk_lock_.lock(); }
void EffectHandle::unLockSDK() { sdk_lock_.unlock(); }

unsigned int EffectHandle::createTexture() {
  GLuint t = 0;
  glGenTextures(1, &t);
  glBindTexture(GL_TEXTURE_2D, t);
  // Only level 0 is ever allocated. The default minifying filter expects mipmaps and would leave
  // the texture incomplete, so it has to be replaced.
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  glBindTexture(GL_TEXTURE_2D, 0);
  return t;
}

// Milliseconds with microsecond steps: 12345 us gives 12.345. The steady clock has an arbitrary
// start, so only differences between two calls mean anything.
double EffectHandle::currentTime() const {
  const auto us = std::chrono::duration_cast<std::chrono::microseconds>(
      std::chrono::steady_clock::now().time_since_epoch());
  return static_cast<double>(us.count()) / 1000.0;
}

void EffectHandle::checkGLError() {
  const GLenum err = glGetError();
  if (err != GL_NO_ERROR) LLOGE << "OpenGL error: " << err;
}

// Row 0 of the texture lands in row 0 of the buffer. updatePixelBuffer uploads the same way round,
// so a frame passes through without being flipped.
bool CopyTextureToPixelBuffer(CVPixelBufferRef buffer, unsigned int texture) {
  if (buffer == nullptr) {
    foundation::NSLog("Invalid CVPixelBufferRef");
    return false;
  }
  if (!UsableBgraBuffer(buffer)) {
    foundation::NSLog("CopyTextureToPixelBuffer: not a single-plane BGRA pixel buffer");
    return false;
  }
  if (buffer->LockBaseAddress(0) != corevideo::kReturnSuccess) {
    foundation::NSLog("Failed to lock base address of CVPixelBufferRef");
    return false;
  }
  auto* base = static_cast<uint8_t*>(buffer->BaseAddress());
  if (base == nullptr) {
    foundation::NSLog("Base address of CVPixelBufferRef is NULL");
    buffer->UnlockBaseAddress(0);
    return false;
  }
  const int width = static_cast<int>(buffer->Width());
  const int height = static_cast<int>(buffer->Height());
  const size_t bpr = buffer->BytesPerRow();
  GLint prev_read = 0, prev_pack = 4;
  glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &prev_read);
  GLuint fbo = 0;
  // glReadPixels reads from a framebuffer and not from a texture, so the texture is attached to a
  // temporary one that lives for this call only.
  glGenFramebuffers(1, &fbo);
  glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo);
  glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
  glGetIntegerv(GL_PACK_ALIGNMENT, &prev_pack);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  bool ok = false;
  const GLenum status = glCheckFramebufferStatus(GL_READ_FRAMEBUFFER);
  if (status != GL_FRAMEBUFFER_COMPLETE) {
    foundation::NSLog("Read FBO incomplete: %d", static_cast<int>(status));
  } else if (bpr == static_cast<size_t>(width) * 4) {
    // Without padding the whole image is one block and a single call fills it. The pixels have
    // arrived in memory when glReadPixels returns, so unlocking afterwards is early enough.
    glReadPixels(0, 0, width, height, GL_BGRA, GL_UNSIGNED_BYTE, base);
    const GLenum err = glGetError();
    if (err != GL_NO_ERROR) {
      foundation::NSLog("OpenGL error occurred: %d", static_cast<int>(err));
    } else {
      ok = true;
    }
  } else {
    // For a width of 1918 and 7680 bytes per row, a row holds 7672 bytes of pixels. Starting row i
    // at i * 7680 keeps the rows aligned and leaves the 8 padding bytes untouched.
    for (int i = 0; i < height; ++i) {
      glReadPixels(0, i, width, 1, GL_BGRA, GL_UNSIGNED_BYTE, base + static_cast<size_t>(i) * bpr);
    }
    const GLenum err = glGetError();
    if (err != GL_NO_ERROR) {
      foundation::NSLog("OpenGL error during row-by-row read: %d", static_cast<int>(err));
    } else {
      ok = true;
    }
  }
  glPixelStorei(GL_PACK_ALIGNMENT, prev_pack);
  glBindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(prev_read));
  glDeleteFramebuffers(1, &fbo);
  buffer->UnlockBaseAddress(0);
  return ok;
}

void updatePixelBuffer(unsigned int texture, CVPixelBufferRef buffer) {
  // An unusable or unlockable buffer leaves the texture as it was, with the previous frame's
  // pixels.
  if (!UsableBgraBuffer(buffer) || buffer->LockBaseAddress(1) != corevideo::kReturnSuccess) return;
  const int width = static_cast<int>(buffer->Width());
  const int height = static_cast<int>(buffer->Height());
  const size_t bpr = buffer->BytesPerRow();
  const auto* base = static_cast<const uint8_t*>(buffer->BaseAddress());
  glBindTexture(GL_TEXTURE_2D, texture);
  GLint prev_unpack = 4;
  glGetIntegerv(GL_UNPACK_ALIGNMENT, &prev_unpack);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  // glTexSubImage2D can only fill storage that exists, so the size is settled before the upload.
  // OpenGL has read the client memory when each upload call returns, which allows the unlock at
  // the end.
  EnsureBoundTextureSize(width, height);
  if (bpr == static_cast<size_t>(width) * 4) {
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, width, height, GL_BGRA, GL_UNSIGNED_BYTE, base);
  } else {
    for (int i = 0; i < height; ++i) {
      glTexSubImage2D(GL_TEXTURE_2D, 0, 0, i, width, 1, GL_BGRA, GL_UNSIGNED_BYTE,
                      base + static_cast<size_t>(i) * bpr);
    }
  }
  glPixelStorei(GL_UNPACK_ALIGNMENT, prev_unpack);
  glBindTexture(GL_TEXTURE_2D, 0);
  buffer->UnlockBaseAddress(1);
}

void writeImageWithPixelBuffer(CVPixelBufferRef buffer, int width, int height, const std::string& path) {
  if (!UsableBgraBuffer(buffer) || buffer->LockBaseAddress(1) != corevideo::kReturnSuccess) return;
  size_t bpr = buffer->BytesPerRow();
  if (bpr == 0) bpr = static_cast<size_t>(width) * 4;
  // Clamped to the buffer, so asking for 1920x1080 from a 1280x720 buffer writes a 1280x720 image.
  const int rows = std::min(height, static_cast<int>(buffer->Height()));
  const int cols = std::min(width, static_cast<int>(buffer->Width()));
  // The Mat only wraps the buffer's memory, with bpr as its step to skip padding, so the image
  // must be written before the unlock. OpenCV's channel order is BGRA as well, so nothing is
  // converted.
  cv::Mat view(rows, cols, CV_8UC4, buffer->BaseAddress(), bpr);
  cv::imwrite(path, view);
  buffer->UnlockBaseAddress(1);
}
