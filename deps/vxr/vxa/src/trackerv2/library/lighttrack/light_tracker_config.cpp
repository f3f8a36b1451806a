/*
 * Supplies the tensor names, shapes and input normalisation that go with one of two model
 * families. The family is picked by comparing the whole name, and each of its three models goes
 * through one helper that assigns complete lists, so applying a second family leaves nothing of
 * the first behind.
 */
#include "light_tracker_config.h"

#include "util/vxa_log.h"

namespace vxt {

namespace {

void SetInfo(vxa::util::ModelInfo& info, const char* name, std::vector<std::string> inputs,
             std::vector<std::vector<int32_t>> input_shapes, std::vector<std::vector<int32_t>> output_shapes,
             std::vector<std::string> outputs) {
  // Only these five fields are written; others, such as is_image_input, keep what the record held.
  info.description = name;
  info.input_names = std::move(inputs);
  info.input_shapes = std::move(input_shapes);
  info.output_shapes = std::move(output_shapes);
  info.output_names = std::move(outputs);
}

}  // namespace

void LightTrackerConfig::SetModelInfo(const std::string& name) {
  if (name == "official") {
    SetInfo(template_info, "template", {"input"}, {{1, 3, 127, 127}}, {{1, 96, 8, 8}}, {"output"});
    SetInfo(search_info, "search", {"input"}, {{1, 3, 255, 255}}, {{1, 96, 16, 16}}, {"output"});
    // Order matters: the MNN back end feeds input 0 from the template and input 1 from the search,
    // and reads scores, then boxes.
    SetInfo(head_info, "head", {"input1", "input2"}, {{1, 96, 8, 8}, {1, 96, 16, 16}},
            {{1, 1, 16, 16}, {1, 4, 16, 16}}, {"cls", "reg"});
    mean = {123.675f, 116.28f, 103.53f};
    // Stored as a multiplier: 1 / 58.395 is about 0.01712.
    norm = {1.0f / 58.395f, 1.0f / 57.12f, 1.0f / 57.375f};
    grid_offset = 0.0f;
  } else if (name == "mmtracking") {
    // The head inputs of this family are declared with 256 channels although
    // the template and search models produce 96: the back ends refuse such a
    // set of models when they open it.
    SetInfo(template_info, "template", {"template"}, {{1, 3, 127, 127}}, {{1, 96, 8, 8}}, {"kernel"});
    SetInfo(search_info, "search", {"search"}, {{1, 3, 255, 255}}, {{1, 96, 16, 16}}, {"feat"});
    SetInfo(head_info, "head", {"kernel", "feat"}, {{1, 256, 8, 8}, {1, 256, 16, 16}},
            {{1, 1, 16, 16}, {1, 4, 16, 16}}, {"cls", "bbox"});
    mean = {0.0f, 0.0f, 0.0f};
    norm = {1.0f, 1.0f, 1.0f};
    grid_offset = 0.5f;
  } else {
    VXA_LOGE("invalid model name: %s", name.c_str());
  }
}

}  // namespace vxt
