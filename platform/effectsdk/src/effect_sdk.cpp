/*
 * Applies beauty effects to video frames behind a C interface, with all settings kept in a handle.
 * A caller creates a handle, gives it a frame size through init, names the nodes to use, marks
 * their resources loaded and stores float values per node and key. Every frame call turns that
 * state into one parameter set through ResolveParams, then renders it either with OpenGL, from
 * texture to texture, or on the CPU, from buffer to buffer. The OpenGL path builds a shader
 * program per combination of active stages, runs up to two reduced-size passes and combines them
 * in a full-size draw. Only the log settings and the count of live handles are shared between
 * handles.
 */
#include <algorithm>
#include <atomic>
#include <cmath>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// Must come before the OpenGL header, which otherwise declares only the function pointer types and
// not the functions called below.
#define GL_GLEXT_PROTOTYPES 1
#include <GL/glcorearb.h>

#include "cpu_render.h"
#include "effectsdk/bef_effect_ai_api.h"
#include "effectsdk/gl_context.h"

// One handle's whole state. It holds no lock, so calls on the same handle must not overlap.
struct bef_effect_object {
  // Set once by init; the texture, buffer and algorithm calls refuse to work before that.
  bool inited = false;
  // The frame size of the OpenGL path, in pixels. The CPU path takes its size from each input
  // buffer instead.
  int width = 0, height = 0;
  std::string model_dir;
  // In the caller's order, which matters: ResolveParams lets a later node override an earlier one
  // of the same kind.
  std::vector<std::string> nodes;
  // Values by node name, then by key. They live apart from the node list, so a value may be stored
  // before its node is set and survives a new node list; only removing the node drops it.
  std::map<std::string, std::map<std::string, float>> params;
  // Serves as a switch: while it is empty, filter_intensity has no effect.
  std::string color_filter;
  float filter_intensity = 0.f;
  // False from each new node list until the load call; ResolveParams skips the nodes meanwhile.
  bool resources_ready = false;
  // OpenGL objects, made on the context current at the first render.
  std::map<unsigned, GLuint> programs;  // by mask of active stages
  // Zero until the first program links, then made together, so a nonzero vao means that all three
  // exist.
  GLuint vao = 0, fbo = 0, read_fbo = 0;
  GLuint small_tex = 0, wide_tex = 0;  // reduced-size pass targets
  // The sizes the two textures were last allocated for, compared by EnsurePassTexture to notice a
  // change of frame size.
  int small_w = 0, small_h = 0, wide_w = 0, wide_h = 0;
  // The CPU renderer and its scratch buffers, made at the first CPU frame.
  std::unique_ptr<effectsdk::CpuBeautyRenderer> cpu;
};

namespace {

// Messages below this level are dropped; at 0, both levels used here (4 and 6) get through.
std::atomic<int> g_sdk_log_level{0};
std::atomic<bef_log_callback> g_sdk_log_callback{nullptr};

// The callback is loaded once into a local, so the pointer tested is the pointer called even if
// another thread replaces it in between. The text is valid only during the call.
void SdkLog(int level, const std::string& text) {
  bef_log_callback cb = g_sdk_log_callback.load();
  if (cb != nullptr && level >= g_sdk_log_level.load()) cb(level, text.c_str());
}

// Draws one triangle that covers the viewport, without any vertex buffer. Vertex numbers 0, 1 and
// 2 give p = (0,0), (2,0) and (0,2), hence the corners (-1,-1), (3,-1) and (-1,3); the part left
// after clipping has v_uv running from 0 to 1 on both axes.
const char* kVertexShader = R"(#version 330 core
out vec2 v_uv;
void main() {
  vec2 p = vec2(float((gl_VertexID << 1) & 2), float(gl_VertexID & 2));
  v_uv = p;
  gl_Position = vec4(p * 2.0 - 1.0, 0.0, 1.0);
}
)";

// One pass, compiled per set of active stages (STAGE_* switches): skin smoothing (edge-preserving, on skin tones only), tone
// whitening, the makeup look, clarity (wide local contrast) and sharpening
// (narrow unsharp mask). Every term is weighted by its parameter, so all
// parameters at 0 give the input texel back unchanged.
const char* kFragmentShaderBody = R"(
uniform sampler2D u_tex;
uniform sampler2D u_small;
uniform sampler2D u_wide;
uniform float u_smooth, u_whiten, u_clear, u_sharp;
uniform float u_fenbai, u_lengbai;
uniform float u_makeup, u_filter;
uniform vec3 u_gain, u_lift;
uniform float u_sat;
in vec2 v_uv;
out vec4 o_color;

vec4 fetch(ivec2 p) {
  ivec2 s = textureSize(u_tex, 0);
  return texelFetch(u_tex, clamp(p, ivec2(0), s - 1), 0);
}
float luma(vec3 c) { return dot(c, vec3(0.299, 0.587, 0.114)); }
float skin_weight(vec3 c) {
  float y = luma(c);
  float cb = (c.b - y) * 0.564 + 0.5;
  float cr = (c.r - y) * 0.713 + 0.5;
  float a = smoothstep(0.27, 0.31, cb) * (1.0 - smoothstep(0.49, 0.53, cb));
  float b = smoothstep(0.50, 0.53, cr) * (1.0 - smoothstep(0.67, 0.71, cr));
  return a * b;
}
vec3 look(vec3 c, float sat_scale) {
  vec3 g = c * u_gain + u_lift;
  float y = luma(g);
  return clamp(mix(vec3(y), g, u_sat * sat_scale), 0.0, 1.0);
}

void main() {
  ivec2 p = ivec2(gl_FragCoord.xy);
  vec4 src = fetch(p);
  vec3 c = src.rgb;

#if STAGE_SMOOTH
  {
    vec3 smoothed = texture(u_small, v_uv).rgb;
    c = mix(c, smoothed, clamp(u_smooth, 0.0, 1.0) * skin_weight(src.rgb));
  }
#endif
#if STAGE_WHITEN
  {
    float beta = 2.0 + 6.0 * u_whiten;
    vec3 lifted = log(c * (beta - 1.0) + 1.0) / log(beta);
    c = mix(c, lifted, clamp(u_whiten, 0.0, 1.0));
  }
#endif
#if STAGE_TONE
  {
    vec3 tone = clamp(c * vec3(1.06, 1.02, 1.03) + vec3(0.02, 0.01, 0.02), 0.0, 1.0);
    c = mix(c, tone, clamp(u_fenbai, 0.0, 1.0));
  }
  {
    vec3 tone = clamp(c * vec3(1.01, 1.03, 1.07) + vec3(0.01, 0.02, 0.03), 0.0, 1.0);
    c = mix(c, tone, clamp(u_lengbai, 0.0, 1.0));
  }
#endif
#if STAGE_LOOK
  c = mix(c, look(c, 1.0), clamp(u_makeup, 0.0, 1.0));
  c = mix(c, look(c, 1.3), clamp(u_filter, 0.0, 1.0));
#endif
#if STAGE_CLEAR
  {
    float wide = texture(u_wide, v_uv).r;
    c += vec3((luma(src.rgb) - wide) * 1.5 * u_clear);
  }
#endif
#if STAGE_SHARP
  {
    vec3 n = (fetch(p + ivec2(1, 0)).rgb + fetch(p + ivec2(-1, 0)).rgb +
              fetch(p + ivec2(0, 1)).rgb + fetch(p + ivec2(0, -1)).rgb) * 0.25;
    c += (src.rgb - n) * 4.0 * u_sharp;
  }
#endif
  o_color = vec4(clamp(c, 0.0, 1.0), src.a);
}
)";

// Reduced-size passes the final pass reads: the edge-preserving average of
// skin smoothing at half size, and the wide luma average of clarity at a
// quarter size. Offsets are in pixels of the full frame (u_texel).
const char* kSmallPassBody = R"(
uniform sampler2D u_tex;
uniform vec2 u_texel;
uniform float u_radius;
in vec2 v_uv;
out vec4 o_color;
void main() {
  vec3 c = texture(u_tex, v_uv).rgb;
  vec3 acc = c;
  float wsum = 1.0;
  for (int ring = 1; ring <= 2; ++ring) {
    float r = u_radius * (0.5 + 0.5 * float(ring));
    for (int k = 0; k < 8; ++k) {
      float a = 0.785398 * float(k) + 0.3927 * float(ring - 1);
      vec3 s = texture(u_tex, v_uv + vec2(cos(a), sin(a)) * r * u_texel).rgb;
      vec3 d = s - c;
      float w = exp(-dot(d, d) / 0.02);
      acc += s * w;
      wsum += w;
    }
  }
  o_color = vec4(acc / wsum, 1.0);
}
)";

// Averages the luma of eight points, 45 degrees apart, on a circle of three radii around the
// pixel; the centre itself is not sampled. With a radius of 6 the circle lies 18 full-frame pixels
// out. The result goes to red alone, which is all that the GL_R8 target stores and the final pass
// reads.
const char* kWidePassBody = R"(
uniform sampler2D u_tex;
uniform vec2 u_texel;
uniform float u_radius;
in vec2 v_uv;
out vec4 o_color;
float luma(vec3 c) { return dot(c, vec3(0.299, 0.587, 0.114)); }
void main() {
  float wide = 0.0;
  for (int k = 0; k < 8; ++k) {
    float a = 0.785398 * float(k);
    wide += luma(texture(u_tex, v_uv + vec2(cos(a), sin(a)) * u_radius * 3.0 * u_texel).rgb);
  }
  o_color = vec4(wide / 8.0, 0.0, 0.0, 1.0);
}
)";

// Channels run red, green, blue. The shader multiplies by gain, adds lift, then mixes between the
// pixel's luma and its colour by sat: 0 would give grey, 1 leaves the colour, and above 1
// strengthens it.
struct Look {
  float gain[3], lift[3], sat;
};
// The colour looks that stand in for makeup styles, picked by node name.
const Look kLooks[] = {
    {{1.06f, 0.97f, 0.98f}, {0.02f, 0.0f, 0.01f}, 1.12f},   // rosy
    {{1.05f, 1.00f, 0.92f}, {0.01f, 0.01f, 0.0f}, 1.05f},   // warm
    {{0.95f, 1.00f, 1.06f}, {0.0f, 0.01f, 0.02f}, 0.95f},   // cool
    {{1.00f, 1.00f, 1.00f}, {0.0f, 0.0f, 0.0f}, 1.25f},     // vivid
    {{1.03f, 1.01f, 0.99f}, {0.03f, 0.02f, 0.02f}, 0.90f},  // soft
};

// Hashes the name with 32-bit FNV-1a and takes the remainder by the table size, so a name gets the
// same look in every run. For example "a" hashes to 3826002220, and modulo 5 that is 0, the first
// row. Adding or reordering rows changes which look existing names get.
const Look& LookFor(const std::string& node) {
  uint32_t h = 2166136261u;
  // Reading bytes as unsigned char keeps values above 127 from being sign-extended into the upper
  // bits of the hash. The multiplication wraps modulo 2^32 by design of the hash.
  for (unsigned char ch : node) h = (h ^ ch) * 16777619u;
  return kLooks[h % (sizeof(kLooks) / sizeof(kLooks[0]))];
}

// The length test has to come first, because the unsigned subtraction would wrap for a string
// shorter than the tail.
bool EndsWith(const std::string& s, const char* tail) {
  const std::string t(tail);
  return s.size() >= t.size() && s.compare(s.size() - t.size(), t.size(), t) == 0;
}

// Decides which keys ResolveParams reads for a node and which parameters they feed.
enum class NodeKind { kStandard, kFenbai, kLengbai, kStyle };
// The first match wins, so a name with the standard ending is kStandard even if "fenbai" occurs
// earlier in its path. Any name that matches nothing counts as a style, and thereby selects a
// colour look.
NodeKind KindOf(const std::string& node) {
  if (EndsWith(node, "beauty_IOS_standard")) return NodeKind::kStandard;
  if (node.find("fenbai") != std::string::npos) return NodeKind::kFenbai;
  if (node.find("lengbai") != std::string::npos) return NodeKind::kLengbai;
  return NodeKind::kStyle;
}

// Returns a shader the caller must delete, or 0 with the driver's message in *log. On success *log
// is left as it was.
GLuint CompileShader(GLenum type, const char* text, std::string* log) {
  GLuint s = glCreateShader(type);
  glShaderSource(s, 1, &text, nullptr);
  glCompileShader(s);
  GLint ok = 0;
  glGetShaderiv(s, GL_COMPILE_STATUS, &ok);
  if (!ok) {
    // Zero-filled, so the text is a valid empty string even if the driver writes nothing; longer
    // messages are cut to fit.
    char buf[1024] = {0};
    glGetShaderInfoLog(s, sizeof buf - 1, nullptr, buf);
    *log = buf;
    glDeleteShader(s);
    return 0;
  }
  return s;
}

// The low six bits combine freely. The two pass bits lie well above them and are used alone, so
// that all programs can share one map without their keys colliding.
enum StageBits : unsigned {
  kStageSmooth = 1, kStageWhiten = 2, kStageTone = 4, kStageLook = 8, kStageClear = 16, kStageSharp = 32,
  kSmallPass = 1u << 16, kWidePass = 1u << 17
};

// The program for one set of active stages, compiled at its first use.
GLuint ProgramFor(bef_effect_object* h, unsigned mask) {
  auto it = h->programs.find(mask);
  // Compilation is costly, so a mask is built once; after that a frame pays for a map lookup only.
  if (it != h->programs.end()) return it->second;
  std::string text = "#version 330 core\n";
  const struct {
    unsigned bit;
    const char* name;
  } stages[] = {{kStageSmooth, "STAGE_SMOOTH"}, {kStageWhiten, "STAGE_WHITEN"}, {kStageTone, "STAGE_TONE"},
                {kStageLook, "STAGE_LOOK"},     {kStageClear, "STAGE_CLEAR"},   {kStageSharp, "STAGE_SHARP"}};
  if (mask == kSmallPass) {
    text += kSmallPassBody;
  } else if (mask == kWidePass) {
    text += kWidePassBody;
  } else {
    // Each switch is defined, as 1 or 0, because the body tests them with #if. Mask 33 gives
    // STAGE_SMOOTH 1, STAGE_SHARP 1 and 0 for the rest. The lines go after #version, which GLSL
    // requires to come first.
    for (const auto& st : stages) text += std::string("#define ") + st.name + ((mask & st.bit) ? " 1\n" : " 0\n");
    text += kFragmentShaderBody;
  }
  std::string log;
  GLuint vs = CompileShader(GL_VERTEX_SHADER, kVertexShader, &log);
  // Skipped when the vertex shader failed, so the log keeps the message of the stage that broke.
  GLuint fs = vs != 0 ? CompileShader(GL_FRAGMENT_SHADER, text.c_str(), &log) : 0;
  if (vs == 0 || fs == 0) {
    if (vs != 0) glDeleteShader(vs);
    SdkLog(6, "shader compilation failed: " + log);
    return 0;
  }
  GLuint prog = glCreateProgram();
  glAttachShader(prog, vs);
  glAttachShader(prog, fs);
  glLinkProgram(prog);
  // Deleting an attached shader only marks it; the driver frees it together with the program.
  glDeleteShader(vs);
  glDeleteShader(fs);
  GLint ok = 0;
  glGetProgramiv(prog, GL_LINK_STATUS, &ok);
  if (!ok) {
    glDeleteProgram(prog);
    SdkLog(6, "program link failed");
    return 0;
  }
  // Done at the first program that links, before process_texture binds any of these. OpenGL does
  // not share vertex arrays or framebuffers between contexts, so later frames must run on this
  // same context.
  if (h->vao == 0) {
    glGenVertexArrays(1, &h->vao);
    glGenFramebuffers(1, &h->fbo);
    glGenFramebuffers(1, &h->read_fbo);
  }
  // Only a linked program is stored, so a mask that failed is tried again at the next frame.
  h->programs[mask] = prog;
  return prog;
}

// Gives the fallback when either the node or the key is absent. It uses find because reading must
// not insert entries, which operator[] would do.
float Param(const bef_effect_object* h, const std::string& node, const char* key, float fallback) {
  auto n = h->params.find(node);
  if (n == h->params.end()) return fallback;
  auto k = n->second.find(key);
  return k == n->second.end() ? fallback : k->second;
}

// Reallocates only when the size changes, and leaves the texture bound on the active unit whenever
// it does. The format is not compared, so a given texture must be requested with the same format
// each time.
void EnsurePassTexture(GLuint* tex, int* tw, int* th, int w, int h, GLenum internal_format) {
  if (*tex != 0 && *tw == w && *th == h) return;
  if (*tex == 0) glGenTextures(1, tex);
  glBindTexture(GL_TEXTURE_2D, *tex);
  // The default minifying filter expects mipmaps, and without them the texture would be
  // incomplete. Linear filtering also smooths the enlargement to full size in the final pass.
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  // A null pointer reserves storage with undefined content; the pass that follows fills it.
  glTexImage2D(GL_TEXTURE_2D, 0, internal_format, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
  *tw = w;
  *th = h;
}

// Renders one reduced-size pass from `input` into `target` (w x h).
bool RunPass(bef_effect_object* h, unsigned which, GLuint input, GLuint target, int w, int hgt, float radius) {
  // Expects the handle's framebuffer to be bound for drawing already. It changes the attachment,
  // viewport and program, which the caller has to set again for the final draw.
  const GLuint prog = ProgramFor(h, which);
  if (prog == 0) return false;
  glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, target, 0);
  if (glCheckFramebufferStatus(GL_DRAW_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) return false;
  glViewport(0, 0, w, hgt);
  glUseProgram(prog);
  glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, input);
  glUniform1i(glGetUniformLocation(prog, "u_tex"), 0);
  // One full-frame pixel in texture coordinates, not one pixel of the smaller target, so the
  // radius means the same distance in both passes.
  glUniform2f(glGetUniformLocation(prog, "u_texel"), 1.f / static_cast<float>(h->width),
              1.f / static_cast<float>(h->height));
  glUniform1f(glGetUniformLocation(prog, "u_radius"), radius);
  glDrawArrays(GL_TRIANGLES, 0, 3);
  return true;
}

// The parameters of the nodes set, as both renderers apply them.
effectsdk::BeautyParams ResolveParams(const bef_effect_object* handle) {
  effectsdk::BeautyParams bp;
  // The look used when a colour filter is set but no style node is active.
  const Look* look = &kLooks[0];
  if (handle->resources_ready) {
    // Nodes add up across kinds, but within a kind the last one decides: a second standard node
    // replaces all four values, with 0 for those it has no entry for.
    for (const std::string& node : handle->nodes) {
      switch (KindOf(node)) {
        case NodeKind::kStandard:
          bp.smooth = Param(handle, node, "smooth", 0.f);
          bp.whiten = Param(handle, node, "whiten", 0.f);
          bp.clear = Param(handle, node, "clear", 0.f);
          bp.sharp = Param(handle, node, "sharp", 0.f);
          break;
        case NodeKind::kFenbai: bp.fenbai = Param(handle, node, "intensity", 0.f); break;
        case NodeKind::kLengbai: bp.lengbai = Param(handle, node, "intensity", 0.f); break;
        case NodeKind::kStyle:
          // The fallback is 1 here, so naming a style node is enough to apply its look at full
          // strength.
          bp.makeup = Param(handle, node, "Makeup_ALL", 1.f);
          bp.filter = Param(handle, node, "Filter_ALL", 0.f);
          look = &LookFor(node);
          break;
      }
    }
  }
  // The separate filter can only raise the strength. With Filter_ALL at 0.5, an intensity of 0.3
  // changes nothing and 0.8 gives 0.8. It applies even while the nodes' resources are not loaded.
  if (!handle->color_filter.empty() && handle->filter_intensity > bp.filter) {
    bp.filter = handle->filter_intensity;
  }
  for (int i = 0; i < 3; ++i) {
    bp.gain[i] = look->gain[i];
    bp.lift[i] = look->lift[i];
  }
  bp.sat = look->sat;
  return bp;
}

// Copies the names, so the caller's array need not outlive the call, and skips null entries.
std::vector<std::string> CollectNodes(const char* nodes[], int count) {
  std::vector<std::string> out;
  for (int i = 0; i < count; ++i) {
    if (nodes[i] != nullptr) out.emplace_back(nodes[i]);
  }
  return out;
}

std::atomic<int> g_live_effect_objects{0};

}  // namespace

int effectsdk::LiveEffectObjects() { return g_live_effect_objects.load(); }

extern "C" {

// The caller owns the new handle and gives it back through bef_effect_ai_destroy.
int bef_effect_ai_create(bef_effect_handle_t* handle) {
  if (handle == nullptr) return BEF_RESULT_INVALID_PARAM;
  *handle = new bef_effect_object();
  ++g_live_effect_objects;
  return BEF_RESULT_SUC;
}

void bef_effect_ai_destroy(bef_effect_handle_t handle) {
  if (handle == nullptr) return;
  // The GL objects belong to the context the caller holds current while
  // destroying; without one they go with the context itself.
  for (const auto& p : handle->programs) glDeleteProgram(p.second);
  // A handle that never rendered with OpenGL has no programs and only zero names, so none of these
  // deletions run and no context is needed.
  if (handle->small_tex != 0) glDeleteTextures(1, &handle->small_tex);
  if (handle->wide_tex != 0) glDeleteTextures(1, &handle->wide_tex);
  if (handle->vao != 0) {
    glDeleteVertexArrays(1, &handle->vao);
    glDeleteFramebuffers(1, &handle->fbo);
    glDeleteFramebuffers(1, &handle->read_fbo);
  }
  // Also frees the CPU renderer and its scratch buffers, which the handle owns.
  delete handle;
  --g_live_effect_objects;
}

// Accepts only the value 1 and stores nothing.
int bef_effect_ai_set_render_api(bef_effect_handle_t handle, int api) {
  if (handle == nullptr) return BEF_RESULT_INVALID_HANDLE;
  return api == 1 ? BEF_RESULT_SUC : BEF_RESULT_INVALID_PARAM;
}

// A second call is refused and leaves the stored size alone; bef_effect_ai_set_width_height is the
// way to change it.
int bef_effect_ai_init(bef_effect_handle_t handle, int width, int height, const char* model_dir,
                       const char* /*device_name*/) {
  if (handle == nullptr) return BEF_RESULT_INVALID_HANDLE;
  if (width <= 0 || height <= 0) return BEF_RESULT_INVALID_PARAM;
  if (handle->inited) return BEF_RESULT_ALREADY_INITED;
  handle->width = width;
  handle->height = height;
  handle->model_dir = model_dir != nullptr ? model_dir : "";
  handle->inited = true;
  SdkLog(4, "effect initialised " + std::to_string(width) + "x" + std::to_string(height));
  return BEF_RESULT_SUC;
}

int bef_effect_ai_composer_set_mode(bef_effect_handle_t handle, int mode, int /*order_type*/) {
  if (handle == nullptr) return BEF_RESULT_INVALID_HANDLE;
  // The exchange takes a pending result and clears it in one step, so each one refuses a single
  // call and the next call is judged by its mode.
  if (const int refused = effectsdk::gl_hooks().composer_mode_result.exchange(0); refused != 0) return refused;
  return mode == 0 || mode == 1 ? BEF_RESULT_SUC : BEF_RESULT_INVALID_PARAM;
}

void bef_effect_ai_set_log_level(int level) { g_sdk_log_level.store(level); }
void bef_effect_ai_set_log_callback(bef_log_callback callback) { g_sdk_log_callback.store(callback); }

// Returns string literals, which the caller must not free, and null for an unknown code.
const char* bef_effect_ai_error_code_get(int result) {
  switch (result) {
    case BEF_RESULT_SUC: return "success";
    case BEF_RESULT_FAIL: return "failure";
    case BEF_RESULT_INVALID_HANDLE: return "invalid handle";
    case BEF_RESULT_INVALID_PARAM: return "invalid parameter";
    case BEF_RESULT_NOT_INITED: return "effect not initialised";
    case BEF_RESULT_GL_ERROR: return "OpenGL error";
    case BEF_RESULT_NO_CONTEXT: return "no current OpenGL context";
    case BEF_RESULT_ALREADY_INITED: return "already initialised";
    default: return nullptr;
  }
}

// Replaces the whole list; a count of 0 clears it, with or without an array.
int bef_effect_ai_composer_set_nodes(bef_effect_handle_t handle, const char* nodes[], int count) {
  if (handle == nullptr) return BEF_RESULT_INVALID_HANDLE;
  if (count < 0 || (count > 0 && nodes == nullptr)) return BEF_RESULT_INVALID_PARAM;
  handle->nodes = CollectNodes(nodes, count);
  // The new nodes stay without effect until the load call sets this again.
  handle->resources_ready = false;
  return BEF_RESULT_SUC;
}

int bef_effect_ai_composer_set_nodes_with_tags(bef_effect_handle_t handle, const char* nodes[],
                                               const char* /*tags*/[], int count) {
  return bef_effect_ai_composer_set_nodes(handle, nodes, count);
}

int bef_effect_ai_composer_update_node(bef_effect_handle_t handle, const char* node,
                                       const char* key, float value) {
  if (handle == nullptr) return BEF_RESULT_INVALID_HANDLE;
  // NaN and infinity are refused because stored values go into the rendering arithmetic. Finite
  // values are kept as given, without a range check.
  if (node == nullptr || key == nullptr || !std::isfinite(value)) return BEF_RESULT_INVALID_PARAM;
  handle->params[node][key] = value;
  return BEF_RESULT_SUC;
}

int bef_effect_ai_composer_remove_nodes(bef_effect_handle_t handle, const char* nodes[], int count) {
  if (handle == nullptr) return BEF_RESULT_INVALID_HANDLE;
  if (count < 0 || (count > 0 && nodes == nullptr)) return BEF_RESULT_INVALID_PARAM;
  for (const std::string& n : CollectNodes(nodes, count)) {
    // Removes every occurrence of the name. erase invalidates the current iterator, so the loop
    // goes on from the one it returns.
    for (auto it = handle->nodes.begin(); it != handle->nodes.end();) {
      it = (*it == n) ? handle->nodes.erase(it) : it + 1;
    }
    // A node added again later starts from the fallbacks, not from its old values.
    handle->params.erase(n);
  }
  return BEF_RESULT_SUC;
}

// Returns at once: it only sets the flag that lets ResolveParams read the nodes.
int bef_effect_ai_load_resource_with_timeout(bef_effect_handle_t handle, int /*timeout_ms*/) {
  if (handle == nullptr) return BEF_RESULT_INVALID_HANDLE;
  handle->resources_ready = true;
  return BEF_RESULT_SUC;
}

// The reduced-size textures follow at the next frame that uses them, through EnsurePassTexture.
int bef_effect_ai_set_width_height(bef_effect_handle_t handle, int width, int height) {
  if (handle == nullptr) return BEF_RESULT_INVALID_HANDLE;
  if (width <= 0 || height <= 0) return BEF_RESULT_INVALID_PARAM;
  handle->width = width;
  handle->height = height;
  return BEF_RESULT_SUC;
}

// Checks its arguments only; the texture is neither read nor changed.
int bef_effect_ai_algorithm_texture(bef_effect_handle_t handle, unsigned int texture,
                                    double /*timestamp*/) {
  if (handle == nullptr) return BEF_RESULT_INVALID_HANDLE;
  if (!handle->inited) return BEF_RESULT_NOT_INITED;
  return texture != 0 ? BEF_RESULT_SUC : BEF_RESULT_INVALID_PARAM;
}

int bef_effect_ai_process_texture(bef_effect_handle_t handle, unsigned int input,
                                  unsigned int output, double /*timestamp*/) {
  if (handle == nullptr) return BEF_RESULT_INVALID_HANDLE;
  if (!handle->inited) return BEF_RESULT_NOT_INITED;
  // Input and output must differ, since sampling a texture while drawing into it is undefined in
  // OpenGL.
  if (input == 0 || output == 0 || input == output) return BEF_RESULT_INVALID_PARAM;
  if (glGetString(GL_VERSION) == nullptr) return BEF_RESULT_NO_CONTEXT;

  const effectsdk::BeautyParams bp = ResolveParams(handle);
  const float smooth = bp.smooth, whiten = bp.whiten, clear = bp.clear, sharp = bp.sharp;
  const float fenbai = bp.fenbai, lengbai = bp.lengbai, makeup = bp.makeup, filter = bp.filter;

  // Stages at zero or below are left out of the program altogether. Smooth 0.5 with sharp 0.2
  // gives 1 | 32 = 33.
  unsigned mask = 0;
  if (smooth > 0) mask |= kStageSmooth;
  if (whiten > 0) mask |= kStageWhiten;
  if (fenbai > 0 || lengbai > 0) mask |= kStageTone;
  if (makeup > 0 || filter > 0) mask |= kStageLook;
  if (clear > 0) mask |= kStageClear;
  if (sharp > 0) mask |= kStageSharp;
  // Programs (and the framebuffers) are made even for a plain copy.
  const GLuint prog = ProgramFor(handle, mask);
  // Nothing has to be restored on this return, because ProgramFor changes no binding.
  if (prog == 0) return BEF_RESULT_GL_ERROR;

  // The caller's bindings and viewport are remembered here and put back at the end, on the error
  // paths too.
  GLint prev_fbo = 0, prev_read_fbo = 0, prev_tex = 0, prev_prog = 0, prev_vao = 0;
  GLint vp[4] = {0, 0, 0, 0};
  glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &prev_fbo);
  glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &prev_read_fbo);
  glGetIntegerv(GL_TEXTURE_BINDING_2D, &prev_tex);
  glGetIntegerv(GL_CURRENT_PROGRAM, &prev_prog);
  glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &prev_vao);
  glGetIntegerv(GL_VIEWPORT, vp);

  glBindFramebuffer(GL_DRAW_FRAMEBUFFER, handle->fbo);
  glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, output, 0);
  int result = BEF_RESULT_SUC;
  if (glCheckFramebufferStatus(GL_DRAW_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) {
    result = BEF_RESULT_GL_ERROR;
  } else if (mask == 0) {
    // Nothing to render: the output is the input.
    glBindFramebuffer(GL_READ_FRAMEBUFFER, handle->read_fbo);
    glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, input, 0);
    // Both rectangles are equal, so nothing is scaled.
    glBlitFramebuffer(0, 0, handle->width, handle->height, 0, 0, handle->width, handle->height,
                      GL_COLOR_BUFFER_BIT, GL_NEAREST);
    glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, 0, 0);
    if (glGetError() != GL_NO_ERROR) result = BEF_RESULT_GL_ERROR;
  } else {
    // Blending would mix the result with what the output texture held before.
    glDisable(GL_BLEND);
    glBindVertexArray(handle->vao);
    // Scales the effect with the shorter side: 1280x720 gives 720 / 180 = 4 pixels, while 320x240
    // would give 1.33 and is raised to 2.
    const float radius = std::max(2.f, static_cast<float>(std::min(handle->width, handle->height)) / 180.f);
    bool passes_ok = true;
    if (mask & kStageSmooth) {
      // Rounded up, so a width of 721 gives 361 and a width of 1 still gives 1, never an empty
      // texture.
      const int w2 = (handle->width + 1) / 2, h2 = (handle->height + 1) / 2;
      EnsurePassTexture(&handle->small_tex, &handle->small_w, &handle->small_h, w2, h2, GL_RGBA8);
      passes_ok &= RunPass(handle, kSmallPass, input, handle->small_tex, w2, h2, radius);
    }
    if (mask & kStageClear) {
      const int w4 = (handle->width + 3) / 4, h4 = (handle->height + 3) / 4;
      EnsurePassTexture(&handle->wide_tex, &handle->wide_w, &handle->wide_h, w4, h4, GL_R8);
      passes_ok &= RunPass(handle, kWidePass, input, handle->wide_tex, w4, h4, radius);
    }
    // RunPass left a reduced-size texture attached, which the final draw is about to sample, so
    // the output has to take its place first. The viewport is reset below for the same reason.
    glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, output, 0);
    if (!passes_ok) result = BEF_RESULT_GL_ERROR;
    glViewport(0, 0, handle->width, handle->height);
    glUseProgram(prog);
    glActiveTexture(GL_TEXTURE1);
    // This name may be 0 or left from an earlier frame when its stage is off; the program then
    // contains no code that samples it.
    glBindTexture(GL_TEXTURE_2D, handle->small_tex);
    glActiveTexture(GL_TEXTURE2);
    glBindTexture(GL_TEXTURE_2D, handle->wide_tex);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, input);
    // Uniforms of stages compiled out have location -1, which OpenGL ignores, so all can be set
    // without looking at the mask.
    glUniform1i(glGetUniformLocation(prog, "u_tex"), 0);
    glUniform1i(glGetUniformLocation(prog, "u_small"), 1);
    glUniform1i(glGetUniformLocation(prog, "u_wide"), 2);
    glUniform1f(glGetUniformLocation(prog, "u_smooth"), smooth);
    glUniform1f(glGetUniformLocation(prog, "u_whiten"), whiten);
    glUniform1f(glGetUniformLocation(prog, "u_clear"), clear);
    glUniform1f(glGetUniformLocation(prog, "u_sharp"), sharp);
    glUniform1f(glGetUniformLocation(prog, "u_fenbai"), fenbai);
    glUniform1f(glGetUniformLocation(prog, "u_lengbai"), lengbai);
    glUniform1f(glGetUniformLocation(prog, "u_makeup"), makeup);
    glUniform1f(glGetUniformLocation(prog, "u_filter"), filter);
    glUniform3fv(glGetUniformLocation(prog, "u_gain"), 1, bp.gain);
    glUniform3fv(glGetUniformLocation(prog, "u_lift"), 1, bp.lift);
    glUniform1f(glGetUniformLocation(prog, "u_sat"), bp.sat);
    glDrawArrays(GL_TRIANGLES, 0, 3);
    if (glGetError() != GL_NO_ERROR) result = BEF_RESULT_GL_ERROR;
    glActiveTexture(GL_TEXTURE1);
    glBindTexture(GL_TEXTURE_2D, 0);
    glActiveTexture(GL_TEXTURE2);
    glBindTexture(GL_TEXTURE_2D, 0);
    // Unit 0 must be active again, because the previous texture is rebound below on the active
    // unit.
    glActiveTexture(GL_TEXTURE0);
  }
  // Detaches the output while the handle's own framebuffer is still bound; after the rebinding
  // below, this call would alter the caller's framebuffer.
  glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, 0, 0);
  glBindVertexArray(static_cast<GLuint>(prev_vao));
  glUseProgram(static_cast<GLuint>(prev_prog));
  glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(prev_tex));
  glBindFramebuffer(GL_DRAW_FRAMEBUFFER, static_cast<GLuint>(prev_fbo));
  glBindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(prev_read_fbo));
  glViewport(vp[0], vp[1], vp[2], vp[3]);
  return result;
}

int bef_effect_ai_process_buffer(bef_effect_handle_t handle, const bef_ai_buffer* input,
                                 uint8_t* output, int output_stride, double /*timestamp*/) {
  if (handle == nullptr) return BEF_RESULT_INVALID_HANDLE;
  if (!handle->inited) return BEF_RESULT_NOT_INITED;
  // Strides are in bytes at four bytes per pixel and may include padding: a width of 100 needs at
  // least 400.
  if (input == nullptr || input->data == nullptr || output == nullptr || input->format != 1 ||
      input->width <= 0 || input->height <= 0 || input->stride < input->width * 4 ||
      output_stride < input->width * 4) {
    return BEF_RESULT_INVALID_PARAM;
  }
  // Made on first use, so a handle that only processes textures never allocates it, and kept so
  // that its scratch buffers are reused.
  if (!handle->cpu) handle->cpu = std::make_unique<effectsdk::CpuBeautyRenderer>();
  handle->cpu->Render(ResolveParams(handle), input->data, static_cast<size_t>(input->stride), output,
                      static_cast<size_t>(output_stride), input->width, input->height);
  return BEF_RESULT_SUC;
}

// The path is not opened; ResolveParams only tests whether it is empty. Null switches the filter
// off.
int bef_effect_ai_set_color_filter_v2(bef_effect_handle_t handle, const char* path) {
  if (handle == nullptr) return BEF_RESULT_INVALID_HANDLE;
  handle->color_filter = path != nullptr ? path : "";
  return BEF_RESULT_SUC;
}

// Only type 12 is accepted. The value may be set before the filter path, and counts once a path is
// present.
int bef_effect_ai_set_intensity(bef_effect_handle_t handle, int type, float value) {
  if (handle == nullptr) return BEF_RESULT_INVALID_HANDLE;
  if (type != 12 || !std::isfinite(value)) return BEF_RESULT_INVALID_PARAM;
  handle->filter_intensity = value;
  return BEF_RESULT_SUC;
}

int bef_effect_ai_set_effect(bef_effect_handle_t handle, const char* /*path*/) {
  // Stickers have no renderer here.
  return handle == nullptr ? BEF_RESULT_INVALID_HANDLE : BEF_RESULT_FAIL;
}

// Nothing is cached: a valid handle gets BEF_RESULT_FAIL, as in the buffer variant below.
int bef_effect_ai_set_render_cache_texture(bef_effect_handle_t handle, const char* /*key*/,
                                           const char* /*path*/) {
  return handle == nullptr ? BEF_RESULT_INVALID_HANDLE : BEF_RESULT_FAIL;
}

int bef_effect_ai_set_render_cache_texture_with_buffer(bef_effect_handle_t handle,
                                                       const char* /*key*/,
                                                       bef_ai_buffer* /*buffer*/) {
  return handle == nullptr ? BEF_RESULT_INVALID_HANDLE : BEF_RESULT_FAIL;
}

}  // extern "C"
