#include "effects/overlay/overlay_compositor.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <mutex>
#include <unordered_map>

#include "effects/overlay/font_cache.h"
#include "effects/overlay/overlay_layer.h"
#include "llog/llog.h"
#include "mtl/metal.h"

namespace {

// The per-draw constant block of one layer.
struct LayerUniformsCpu {
  float model[16];  // column-major, model space [0,1]^2 to device coordinates
  float opacity;
  float mirror_h;
  float mirror_v;
  float _pad;
  float uv_rect[4];  // scale x, scale y, offset x, offset y
};
static_assert(sizeof(LayerUniformsCpu) == 96, "uniform block layout");

// What the compute kernel needs beyond the block: the inverse of the model
// mapping in pixels and the rectangle of pixels it may touch.
struct OverlayDrawArgs {
  LayerUniformsCpu u;
  float corner_x, corner_y, cos_t, sin_t, sw, sh;
  int32_t x0, y0, x1, y1;
};

constexpr float kQuadVerts[16] = {0, 1, 0, 1, 1, 1, 1, 1, 0, 0, 0, 0, 1, 0, 1, 0};
constexpr int kMaxLayerSide = 15000;
const char* const kOverlayShaderSource =
    "library overlay_compositor\n"
    "kernel overlay_draw_layer\n";

using Clock = std::chrono::steady_clock;

int64_t MicrosSince(Clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - t).count();
}

// Draws one straight-alpha RGBA layer over the BGRA target with the over
// operator on premultiplied colour, sampling the layer bilinearly with
// clamped coordinates after the crop and mirror mapping.
void OverlayDrawLayerKernel(const mtl::KernelArgs& args, const mtl::GridBlock& b) {
  mtl::Texture* target = args.texture(0);
  mtl::Texture* layer = args.texture(1);
  const auto* a = args.buffer_as<OverlayDrawArgs>(1);
  if (target == nullptr || layer == nullptr || a == nullptr) return;
  const int tw = layer->width();
  const int th = layer->height();
  const int y_end = std::min<int64_t>(a->y0 + static_cast<int64_t>(b.y_end), a->y1);
  const int x_end = std::min<int64_t>(a->x0 + static_cast<int64_t>(b.x_end), a->x1);
  const float inv_sw = 1.f / a->sw;
  const float inv_sh = 1.f / a->sh;
  const float* uv = a->u.uv_rect;
  for (int y = a->y0 + static_cast<int>(b.y_begin); y < y_end; ++y) {
    uint8_t* row = target->RowBytes(y);
    if (row == nullptr) continue;
    const float dy = static_cast<float>(y) + 0.5f - a->corner_y;
    for (int x = a->x0 + static_cast<int>(b.x_begin); x < x_end; ++x) {
      const float dx = static_cast<float>(x) + 0.5f - a->corner_x;
      const float u = (dx * a->cos_t + dy * a->sin_t) * inv_sw;
      const float v = (-dx * a->sin_t + dy * a->cos_t) * inv_sh;
      if (!(u >= 0.f && u < 1.f && v >= 0.f && v < 1.f)) continue;
      float tu = u * uv[0] + uv[2];
      float tv = v * uv[1] + uv[3];
      if (a->u.mirror_h > 0.5f) tu = 1.f - tu;
      if (a->u.mirror_v > 0.5f) tv = 1.f - tv;
      const float fx = std::min(std::max(tu * tw - 0.5f, 0.f), static_cast<float>(tw - 1));
      const float fy = std::min(std::max(tv * th - 0.5f, 0.f), static_cast<float>(th - 1));
      const int sx0 = static_cast<int>(fx);
      const int sy0 = static_cast<int>(fy);
      const int sx1 = std::min(sx0 + 1, tw - 1);
      const int sy1 = std::min(sy0 + 1, th - 1);
      const float wx = fx - sx0;
      const float wy = fy - sy0;
      const uint8_t* r0 = layer->RowBytes(sy0);
      const uint8_t* r1 = layer->RowBytes(sy1);
      float s[4];
      for (int c = 0; c < 4; ++c) {
        const float top = r0[sx0 * 4 + c] * (1.f - wx) + r0[sx1 * 4 + c] * wx;
        const float bottom = r1[sx0 * 4 + c] * (1.f - wx) + r1[sx1 * 4 + c] * wx;
        s[c] = (top * (1.f - wy) + bottom * wy) / 255.f;
      }
      const float alpha = s[3] * a->u.opacity;
      uint8_t* d = row + x * 4;  // B, G, R, A
      const float inv = 1.f - alpha;
      const float out[4] = {s[2] * alpha + inv * d[0] / 255.f, s[1] * alpha + inv * d[1] / 255.f,
                            s[0] * alpha + inv * d[2] / 255.f, alpha + inv * d[3] / 255.f};
      for (int c = 0; c < 4; ++c) {
        d[c] = static_cast<uint8_t>(std::lround(std::min(std::max(out[c], 0.f), 1.f) * 255.f));
      }
    }
  }
}

bool RegisterOverlayKernels() {
  static const bool registered = [] {
    mtl::KernelDef def;
    def.block = OverlayDrawLayerKernel;
    return mtl::RegisterKernel("overlay_draw_layer", def) || mtl::HasKernel("overlay_draw_layer");
  }();
  return registered;
}

const char* StatusName(int status) {
  switch (status) {
    case mtl::kStatusNotEnqueued: return "NotEnqueued";
    case mtl::kStatusEnqueued: return "Enqueued";
    case mtl::kStatusCommitted: return "Committed";
    case mtl::kStatusScheduled: return "Scheduled";
    case mtl::kStatusCompleted: return "Completed";
    case mtl::kStatusError: return "Error";
    default: return "?";
  }
}

// At most one line every 10 s; the clock starts with the first call, which
// itself logs nothing.
bool RateLimitDue(std::mutex& m, bool& armed, Clock::time_point& last) {
  std::lock_guard<std::mutex> lock(m);
  const auto now = Clock::now();
  if (!armed) {
    armed = true;
    last = now;
    return false;
  }
  if (now - last < std::chrono::seconds(10)) return false;
  last = now;
  return true;
}

struct RunRenderStepTiming {
  int64_t prepare = 0, upload_frame = 0, upload_layers = 0, encode = 0, gpu_wait = 0, readback = 0;
};

struct Drawable {
  const OverlayLayerData* item;
  mtl::Texture* texture;
};

}  // namespace

struct OverlayCompositor::Impl {
  explicit Impl(const OverlayState& state) : state_(state) {
    layers_.max_load_factor(1.0f);
    layer_textures_.max_load_factor(1.0f);
  }
  ~Impl() { DestroyMetal(); }

  bool EnsureMetal();
  bool EnsurePipeline();
  bool EnsureTargets(int w, int h);
  mtl::Texture* EnsureLayerTexture(int id, int w, int h);
  struct Rect {
    int x, y, w, h;
  };
  void UploadFrameAreas(CVPixelBufferRef frame, const std::vector<Rect>& areas);
  bool UploadLayerPixels(mtl::Texture* texture, const LayerPixels& pixels);
  void SyncLayerCache(const OverlayState& state);
  void RunRender(CVPixelBufferRef frame, const OverlayState& state, int64_t timestamp_ms);
  void ReleaseRenderResources();
  void DestroyMetal();
  bool Apply(CVPixelBufferRef frame, int64_t timestamp_ms);
  std::vector<LayerStatus> SnapshotOverlayStatus() const;
  OverlayDrawArgs DrawArgsFor(const OverlayLayerData& item, const mtl::Texture* tex, float W, float H) const;
  void LogTimingIfDue(int64_t total, const RunRenderStepTiming& t);

  mtl::Ref<mtl::Device> device_;
  mtl::Ref<mtl::CommandQueue> queue_;
  mtl::Ref<mtl::ComputePipelineState> pipeline_;
  mtl::Ref<mtl::SamplerState> sampler_;
  mtl::Ref<mtl::Buffer> quad_buffer_;
  mtl::Ref<mtl::Texture> target_tex_;
  int32_t target_w_ = 0, target_h_ = 0;
  std::unordered_map<int32_t, std::unique_ptr<IOverlayLayer>> layers_;
  std::unordered_map<int32_t, mtl::Ref<mtl::Texture>> layer_textures_;
  std::unique_ptr<FontCache> font_cache_;
  mutable std::mutex mutex_;
  const OverlayState& state_;
  bool init_failed_ = false;
  bool unified_memory_ = true;
  MediaPolicy media_;
};

bool OverlayCompositor::Impl::EnsureMetal() {
  if (device_ && queue_) return true;
  if (init_failed_) return false;
  device_ = mtl::Ref<mtl::Device>::Adopt(mtl::CreateSystemDefaultDevice());
  if (!device_) {
    LLOGE << "OverlayCompositor: MTLCreateSystemDefaultDevice failed";
    init_failed_ = true;
    return false;
  }
  unified_memory_ = device_->hasUnifiedMemory();
  LLOGI << "OverlayCompositor: Metal device=" << device_->name()
        << " unified_memory=" << (unified_memory_ ? 1 : 0);
  queue_ = mtl::Ref<mtl::CommandQueue>::Adopt(device_->newCommandQueue());
  if (!queue_) {
    LLOGE << "OverlayCompositor: newCommandQueue failed";
    init_failed_ = true;
    return false;
  }
  quad_buffer_ = mtl::Ref<mtl::Buffer>::Adopt(device_->newBuffer(sizeof kQuadVerts, mtl::kResourceStorageModeShared));
  if (quad_buffer_) std::memcpy(quad_buffer_->contents(), kQuadVerts, sizeof kQuadVerts);
  mtl::SamplerDescriptor sd;
  sd.min_filter = sd.mag_filter = mtl::kSamplerFilterLinear;
  sd.s_address = sd.t_address = mtl::kAddressClampToEdge;
  sampler_ = mtl::Ref<mtl::SamplerState>::Adopt(device_->newSamplerState(sd));
  return EnsurePipeline();
}

bool OverlayCompositor::Impl::EnsurePipeline() {
  if (pipeline_) return true;
  RegisterOverlayKernels();
  std::string error;
  mtl::Ref<mtl::Library> lib =
      mtl::Ref<mtl::Library>::Adopt(device_->newLibraryWithSource(kOverlayShaderSource, &error));
  if (!lib) {
    LLOGE << "OverlayCompositor: newLibraryWithSource failed: " << (error.empty() ? "?" : error);
    init_failed_ = true;
    return false;
  }
  mtl::Ref<mtl::Function> fn = mtl::Ref<mtl::Function>::Adopt(lib->newFunctionWithName("overlay_draw_layer"));
  if (!fn) {
    LLOGE << "OverlayCompositor: MSL function lookup failed";
    init_failed_ = true;
    return false;
  }
  pipeline_ = mtl::Ref<mtl::ComputePipelineState>::Adopt(
      device_->newComputePipelineStateWithFunction(fn.get(), &error));
  if (!pipeline_) {
    LLOGE << "OverlayCompositor: newRenderPipelineState failed: " << (error.empty() ? "?" : error);
    init_failed_ = true;
    return false;
  }
  LLOGI << "OverlayCompositor: pipeline ready (BGRA8 target, premul-alpha blend)";
  return true;
}

bool OverlayCompositor::Impl::EnsureTargets(int w, int h) {
  if (target_tex_ && w == target_w_ && h == target_h_) return true;
  target_tex_ = {};
  layer_textures_.clear();
  mtl::TextureDescriptor d;
  d.pixel_format = mtl::kBGRA8Unorm;
  d.width = w;
  d.height = h;
  d.usage = mtl::kTextureUsageShaderRead;
  d.storage_mode = unified_memory_ ? mtl::kStorageModeShared : mtl::kStorageModeManaged;
  d.usage = mtl::kTextureUsageShaderRead | mtl::kTextureUsageShaderWrite | mtl::kTextureUsageRenderTarget;
  target_tex_ = mtl::Ref<mtl::Texture>::Adopt(device_->newTexture(d));
  if (!target_tex_) {
    LLOGE << "OverlayCompositor: target_tex_ create failed";
    return false;
  }
  target_w_ = w;
  target_h_ = h;
  LLOGI << "OverlayCompositor: targets " << w << "x" << h;
  return true;
}

mtl::Texture* OverlayCompositor::Impl::EnsureLayerTexture(int id, int w, int h) {
  if (w < 1 || h < 1) {
    LLOGE << "OverlayCompositor: invalid layer texture size " << w << "x" << h << " for id=" << id << ", skip";
    return nullptr;
  }
  if (w > kMaxLayerSide || h > kMaxLayerSide) {
    LLOGW << "OverlayCompositor: layer " << id << " oversize " << w << "x" << h << ", clamping to "
          << kMaxLayerSide;
    w = std::min(w, kMaxLayerSide);
    h = std::min(h, kMaxLayerSide);
  }
  auto it = layer_textures_.find(id);
  if (it != layer_textures_.end()) {
    if (it->second->width() == w && it->second->height() == h) return it->second.get();
    layer_textures_.erase(it);
  }
  mtl::TextureDescriptor d;
  d.pixel_format = mtl::kRGBA8Unorm;
  d.width = w;
  d.height = h;
  d.usage = mtl::kTextureUsageShaderRead;
  d.storage_mode = unified_memory_ ? mtl::kStorageModeShared : mtl::kStorageModeManaged;
  mtl::Ref<mtl::Texture> tex = mtl::Ref<mtl::Texture>::Adopt(device_->newTexture(d));
  if (!tex) {
    LLOGE << "OverlayCompositor: layer_tex create failed for id=" << id;
    return nullptr;
  }
  mtl::Texture* raw = tex.get();
  layer_textures_[id] = std::move(tex);
  return raw;
}

void OverlayCompositor::Impl::UploadFrameAreas(CVPixelBufferRef frame, const std::vector<Rect>& areas) {
  if (areas.empty()) return;
  if (frame->LockBaseAddress(1) != corevideo::kReturnSuccess) {
    LLOGE << "OverlayCompositor: CVPixelBufferLockBaseAddress(read) failed";
    return;
  }
  const auto* base = static_cast<const uint8_t*>(frame->BaseAddress());
  const size_t bpr = frame->BytesPerRow();
  if (base != nullptr) {
    for (const Rect& r : areas) {
      target_tex_->ReplaceRegion({r.x, r.y, 0}, {r.w, r.h, 1}, 0,
                                 base + static_cast<size_t>(r.y) * bpr + static_cast<size_t>(r.x) * 4, bpr);
    }
  }
  frame->UnlockBaseAddress(1);
}

bool OverlayCompositor::Impl::UploadLayerPixels(mtl::Texture* texture, const LayerPixels& p) {
  if (texture == nullptr || p.data == nullptr || p.width < 1 || p.height < 1) return false;
  const int w = std::min(texture->width(), p.width);
  const int h = std::min(texture->height(), p.height);
  return texture->ReplaceRegion({0, 0, 0}, {w, h, 1}, 0, p.data, static_cast<size_t>(p.stride));
}

void OverlayCompositor::Impl::SyncLayerCache(const OverlayState& state) {
  std::unordered_map<int32_t, const OverlayLayerData*> wanted;
  wanted.reserve(state.layers.size());
  for (const auto& item : state.layers) wanted.emplace(item.id, &item);
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto it = layers_.begin(); it != layers_.end();) {
    if (wanted.count(it->first) == 0) {
      layer_textures_.erase(it->first);
      it = layers_.erase(it);
    } else {
      ++it;
    }
  }
  for (const auto& [id, item] : wanted) {
    if (layers_.count(id) != 0) continue;
    std::unique_ptr<IOverlayLayer> layer = MakeOverlayLayer(item->type, font_cache_.get(), &media_);
    if (layer) layers_.emplace(id, std::move(layer));
  }
}

OverlayDrawArgs OverlayCompositor::Impl::DrawArgsFor(const OverlayLayerData& item, const mtl::Texture* tex,
                                                     float W, float H) const {
  OverlayDrawArgs a{};
  const float sw = item.width * W * item.scale;
  const float sh = item.height * H * item.scale;
  const float t = item.rotation * 3.1415927f / 180.f;
  const float c = std::cos(t), s = std::sin(t);
  const float px = item.x * W, py = item.y * H;
  const float ox = -item.anchor_x * sw, oy = -item.anchor_y * sh;
  const float cx = px + c * ox - s * oy;
  const float cy = py + s * ox + c * oy;
  float* m = a.u.model;
  m[0] = 2 * sw * c / W, m[1] = -2 * sw * s / H, m[2] = 0, m[3] = 0;
  m[4] = -2 * sh * s / W, m[5] = -2 * sh * c / H, m[6] = 0, m[7] = 0;
  m[8] = 0, m[9] = 0, m[10] = 1, m[11] = 0;
  m[12] = 2 * cx / W - 1, m[13] = 1 - 2 * cy / H, m[14] = 0, m[15] = 1;
  a.u.opacity = item.opacity;
  a.u._pad = 0;
  float* uv = a.u.uv_rect;
  uv[0] = 1, uv[1] = 1, uv[2] = 0, uv[3] = 0;
  if (item.type == 3) {
    a.u.mirror_h = a.u.mirror_v = 0;
  } else {
    a.u.mirror_h = item.mirror_h ? 1.f : 0.f;
    a.u.mirror_v = item.mirror_v ? 1.f : 0.f;
    const float tw = static_cast<float>(tex->width()), th = static_cast<float>(tex->height());
    if (sw > 0 && sh > 0 && tw > 0 && th > 0) {
      const float ta = tw / th, qa = sw / sh;
      if (ta <= qa) {
        uv[1] = (tw / qa) / th;
        uv[3] = (th - tw / qa) * 0.5f / th;
      } else {
        uv[0] = (th * qa) / tw;
        uv[2] = (tw - th * qa) * 0.5f / tw;
      }
    }
  }
  a.corner_x = cx, a.corner_y = cy, a.cos_t = c, a.sin_t = s, a.sw = sw, a.sh = sh;
  // The pixels the rotated rectangle can touch, clamped to the frame.
  const float xs[4] = {cx, cx + sw * c, cx - sh * s, cx + sw * c - sh * s};
  const float ys[4] = {cy, cy + sw * s, cy + sh * c, cy + sw * s + sh * c};
  const float minx = *std::min_element(xs, xs + 4), maxx = *std::max_element(xs, xs + 4);
  const float miny = *std::min_element(ys, ys + 4), maxy = *std::max_element(ys, ys + 4);
  a.x0 = static_cast<int32_t>(std::max(0.f, std::floor(minx)));
  a.y0 = static_cast<int32_t>(std::max(0.f, std::floor(miny)));
  a.x1 = static_cast<int32_t>(std::min(W, std::ceil(maxx)));
  a.y1 = static_cast<int32_t>(std::min(H, std::ceil(maxy)));
  return a;
}

void OverlayCompositor::Impl::RunRender(CVPixelBufferRef frame, const OverlayState& state,
                                        int64_t timestamp_ms) {
  const auto start = Clock::now();
  RunRenderStepTiming t;
  if (!EnsureMetal()) return;
  const int W = static_cast<int>(frame->Width());
  const int H = static_cast<int>(frame->Height());
  if (W < 1 || H < 1) return;
  // Only single-plane BGRA frames can be read as the BGRA target.
  if (frame->PixelFormatType() != corevideo::fmt::k32BGRA || frame->PlaneCount() != 0 ||
      frame->BytesPerRow() < static_cast<size_t>(W) * 4) {
    return;
  }
  if (!EnsureTargets(W, H)) return;
  if (!font_cache_) font_cache_ = std::make_unique<FontCache>(&media_);
  SyncLayerCache(state);
  t.prepare = MicrosSince(start);

  auto step = Clock::now();
  std::vector<Drawable> drawables;
  for (const auto& item : state.layers) {
    if (!item.visible) continue;
    auto it = layers_.find(item.id);
    if (it == layers_.end()) continue;
    if (!it->second->Prepare(item)) continue;
    LayerPixels pixels{};
    if (!it->second->GetPixels(timestamp_ms, pixels)) continue;
    if (pixels.data == nullptr || pixels.width < 1 || pixels.height < 1) continue;
    mtl::Texture* tex = EnsureLayerTexture(item.id, pixels.width, pixels.height);
    if (tex == nullptr) continue;
    if (!UploadLayerPixels(tex, pixels)) continue;
    drawables.push_back({&item, tex});
  }
  std::sort(drawables.begin(), drawables.end(),
            [](const Drawable& a, const Drawable& b) { return a.item->z_index < b.item->z_index; });
  t.upload_layers = MicrosSince(step);

  // Only the areas the layers cover change: the frame stays where it is
  // and just those areas go up to the target and come back.
  std::vector<OverlayDrawArgs> draw_args(drawables.size());
  std::vector<Rect> areas;
  for (size_t i = 0; i < drawables.size(); ++i) {
    draw_args[i] = DrawArgsFor(*drawables[i].item, drawables[i].texture, static_cast<float>(W),
                               static_cast<float>(H));
    const OverlayDrawArgs& a = draw_args[i];
    if (std::isfinite(a.sw) && std::isfinite(a.sh) && a.sw != 0 && a.sh != 0 && a.x1 > a.x0 && a.y1 > a.y0) {
      areas.push_back({a.x0, a.y0, a.x1 - a.x0, a.y1 - a.y0});
    }
  }
  step = Clock::now();
  UploadFrameAreas(frame, areas);
  t.upload_frame = MicrosSince(step);

  step = Clock::now();

  step = Clock::now();
  mtl::Ref<mtl::CommandBuffer> cb = mtl::Ref<mtl::CommandBuffer>::Adopt(queue_->commandBuffer());
  if (!cb) return;
  mtl::Ref<mtl::Buffer> args;
  if (!drawables.empty()) {
    args = mtl::Ref<mtl::Buffer>::Adopt(
        device_->newBuffer(sizeof(OverlayDrawArgs) * drawables.size(), mtl::kResourceStorageModeShared));
  }
  if (args) {
    auto* packed = static_cast<OverlayDrawArgs*>(args->contents());
    mtl::Ref<mtl::ComputeCommandEncoder> enc =
        mtl::Ref<mtl::ComputeCommandEncoder>::Adopt(cb->computeCommandEncoder());
    if (enc) {
      enc->setComputePipelineState(pipeline_.get());
      enc->setTexture(target_tex_.get(), 0);
      enc->setSamplerState(sampler_.get(), 0);
      for (size_t i = 0; i < drawables.size(); ++i) {
        packed[i] = draw_args[i];
        const OverlayDrawArgs& a = packed[i];
        if (!(std::isfinite(a.sw) && std::isfinite(a.sh)) || a.sw == 0 || a.sh == 0 || a.x1 <= a.x0 ||
            a.y1 <= a.y0) {
          continue;
        }
        enc->setTexture(drawables[i].texture, 1);
        enc->setBuffer(args.get(), i * sizeof(OverlayDrawArgs), 1);
        const int bw = a.x1 - a.x0, bh = a.y1 - a.y0;
        enc->dispatchThreadgroups({(bw + 15) / 16, (bh + 15) / 16, 1}, {16, 16, 1});
      }
      enc->endEncoding();
    }
  }
  if (!unified_memory_) {
    mtl::Ref<mtl::BlitCommandEncoder> sync = mtl::Ref<mtl::BlitCommandEncoder>::Adopt(cb->blitCommandEncoder());
    if (sync) {
      sync->synchronizeResource(target_tex_.get());
      sync->endEncoding();
    }
  }
  t.encode = MicrosSince(step);

  step = Clock::now();
  cb->commit();
  cb->waitUntilCompleted();
  if (cb->status() != mtl::kStatusCompleted) {
    static std::mutex m;
    static bool armed = false;
    static Clock::time_point last;
    if (RateLimitDue(m, armed, last)) {
      LLOGE << "OverlayCompositor: commandBuffer status=" << StatusName(cb->status()) << "("
            << cb->status() << ") error=(none)";
    }
  }
  t.gpu_wait = MicrosSince(step);

  step = Clock::now();
  if (frame->LockBaseAddress(0) != corevideo::kReturnSuccess) {
    LLOGE << "OverlayCompositor: CVPixelBufferLockBaseAddress(write) failed";
    return;
  }
  auto* base = static_cast<uint8_t*>(frame->BaseAddress());
  const size_t bpr = frame->BytesPerRow();
  if (base != nullptr) {
    for (const Rect& r : areas) {
      target_tex_->GetBytes(base + static_cast<size_t>(r.y) * bpr + static_cast<size_t>(r.x) * 4, bpr,
                            {r.x, r.y, 0}, {r.w, r.h, 1}, 0);
    }
  }
  frame->UnlockBaseAddress(0);
  t.readback = MicrosSince(step);
  LogTimingIfDue(MicrosSince(start), t);
}

void OverlayCompositor::Impl::LogTimingIfDue(int64_t total, const RunRenderStepTiming& t) {
  static std::mutex m;
  static bool armed = false;
  static Clock::time_point last;
  if (!RateLimitDue(m, armed, last)) return;
  LLOGI << "Overlay RunRender process time(ms): total=" << total / 1000.0 << " prepare=" << t.prepare / 1000.0
        << " upload_frame=" << t.upload_frame / 1000.0 << " upload_layers=" << t.upload_layers / 1000.0
        << " encode=" << t.encode / 1000.0 << " gpu_wait=" << t.gpu_wait / 1000.0
        << " readback=" << t.readback / 1000.0;
}

void OverlayCompositor::Impl::ReleaseRenderResources() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    layers_.clear();
  }
  layer_textures_.clear();
  target_tex_ = {};
  target_w_ = 0;
  target_h_ = 0;
  font_cache_.reset();
}

void OverlayCompositor::Impl::DestroyMetal() {
  ReleaseRenderResources();
  quad_buffer_ = {};
  sampler_ = {};
  pipeline_ = {};
  queue_ = {};
  device_ = {};
}

bool OverlayCompositor::Impl::Apply(CVPixelBufferRef frame, int64_t timestamp_ms) {
  if (!state_.enabled || state_.layers.empty()) {
    ReleaseRenderResources();
    return true;
  }
  if (frame == nullptr) return false;
  if (init_failed_) {
    static std::mutex m;
    static bool armed = false;
    static Clock::time_point last;
    if (RateLimitDue(m, armed, last)) LLOGE << "OverlayCompositor: init_failed=1, overlays are not drawn";
    return false;
  }
  RunRender(frame, state_, timestamp_ms);
  return !init_failed_;
}

std::vector<OverlayCompositor::LayerStatus> OverlayCompositor::Impl::SnapshotOverlayStatus() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<LayerStatus> out;
  out.reserve(layers_.size());
  for (const auto& [id, layer] : layers_) out.push_back({id, layer->GetPlaybackState().finished});
  return out;
}

OverlayCompositor::OverlayCompositor(const OverlayState& state) : impl_(std::make_unique<Impl>(state)) {
  LLOGI << "OverlayCompositor: constructed (native Metal)";
}

OverlayCompositor::~OverlayCompositor() {
  LLOGI << "OverlayCompositor: destructed";
  impl_.reset();
}

bool OverlayCompositor::Apply(CVPixelBufferRef frame, int64_t timestamp_ms) {
  return impl_->Apply(frame, timestamp_ms);
}

std::vector<OverlayCompositor::LayerStatus> OverlayCompositor::SnapshotOverlayStatus() const {
  return impl_->SnapshotOverlayStatus();
}

void OverlayCompositor::ReleaseRenderResources() { impl_->ReleaseRenderResources(); }

void OverlayCompositor::SetMediaRoots(const std::vector<std::string>& roots) {
  impl_->media_.SetRoots(roots);
}
