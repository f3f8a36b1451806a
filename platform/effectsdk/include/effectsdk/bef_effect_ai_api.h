#pragma once

// The effect SDK: beauty and makeup rendering on OpenGL textures. An effect
// object renders, on the OpenGL context current on the calling thread, the
// composer nodes it was given, each a named node with float parameters:
//   - a node whose path ends in "beauty_IOS_standard": "smooth" (skin
//     smoothing), "whiten" (whitening), "clear" (clarity, local contrast) and
//     "sharp" (sharpening), each 0..1, 0 = off;
//   - a node whose path contains "fenbai" or "lengbai": a warm or cool
//     whitening tone with the parameter "intensity" (0 until set);
//   - any other node: a makeup style, rendered as a colour look chosen by
//     the node's name, with "Makeup_ALL" (0..1, default 1) and "Filter_ALL"
//     (0..1, default 0) as its strengths.
// No resource files are read; the model folder is recorded only.
// Results: 0 success, negative failures (bef_effect_ai_error_code_get gives
// the text).

#include <cstdint>

extern "C" {

typedef struct bef_effect_object* bef_effect_handle_t;

enum bef_effect_result {
  BEF_RESULT_SUC = 0,
  BEF_RESULT_FAIL = -1,
  BEF_RESULT_INVALID_HANDLE = -2,
  BEF_RESULT_INVALID_PARAM = -3,
  BEF_RESULT_NOT_INITED = -4,
  BEF_RESULT_GL_ERROR = -5,
  BEF_RESULT_NO_CONTEXT = -6,
  BEF_RESULT_ALREADY_INITED = -11,
};

typedef int (*bef_log_callback)(int level, const char* message);

// Layout of a CPU pixel buffer handed to the render cache.
typedef struct bef_ai_buffer {
  const uint8_t* data;
  int width;
  int height;
  int stride;
  int format;  // 0 RGBA, 1 BGRA
} bef_ai_buffer;

int bef_effect_ai_create(bef_effect_handle_t* handle);
void bef_effect_ai_destroy(bef_effect_handle_t handle);
int bef_effect_ai_set_render_api(bef_effect_handle_t handle, int api);
int bef_effect_ai_init(bef_effect_handle_t handle, int width, int height, const char* model_dir,
                       const char* device_name);
int bef_effect_ai_composer_set_mode(bef_effect_handle_t handle, int mode, int order_type);
void bef_effect_ai_set_log_level(int level);
void bef_effect_ai_set_log_callback(bef_log_callback callback);
const char* bef_effect_ai_error_code_get(int result);

int bef_effect_ai_composer_set_nodes(bef_effect_handle_t handle, const char* nodes[], int count);
int bef_effect_ai_composer_set_nodes_with_tags(bef_effect_handle_t handle, const char* nodes[],
                                               const char* tags[], int count);
int bef_effect_ai_composer_update_node(bef_effect_handle_t handle, const char* node,
                                       const char* key, float value);
int bef_effect_ai_composer_remove_nodes(bef_effect_handle_t handle, const char* nodes[], int count);
int bef_effect_ai_load_resource_with_timeout(bef_effect_handle_t handle, int timeout_ms);

int bef_effect_ai_set_width_height(bef_effect_handle_t handle, int width, int height);
int bef_effect_ai_algorithm_texture(bef_effect_handle_t handle, unsigned int texture,
                                    double timestamp);
int bef_effect_ai_process_texture(bef_effect_handle_t handle, unsigned int input,
                                  unsigned int output, double timestamp);
// The same rendering on the CPU, for BGRA buffers in memory (no OpenGL
// context needed): input format 1 only; output rows of output_stride bytes,
// the output may be the input's own memory.
int bef_effect_ai_process_buffer(bef_effect_handle_t handle, const bef_ai_buffer* input,
                                 uint8_t* output, int output_stride, double timestamp);

int bef_effect_ai_set_color_filter_v2(bef_effect_handle_t handle, const char* path);
int bef_effect_ai_set_intensity(bef_effect_handle_t handle, int type, float value);
int bef_effect_ai_set_effect(bef_effect_handle_t handle, const char* path);
int bef_effect_ai_set_render_cache_texture(bef_effect_handle_t handle, const char* key,
                                           const char* path);
int bef_effect_ai_set_render_cache_texture_with_buffer(bef_effect_handle_t handle,
                                                       const char* key, bef_ai_buffer* buffer);

}  // extern "C"
