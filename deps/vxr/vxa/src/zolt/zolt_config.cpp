/*
 * Fills the built-in settings of a model that can be described whole or as a backbone followed by
 * a transformer. The constructors create the three descriptions and call SetVersion, which loads
 * each one through a temporary ZoltModelExtraInfo. The backbone's output "cache" has the name and
 * shape of the transformer's input, so the two have to change together. setCachePath is a
 * separate, later step that needs the transformer's model path.
 */
#include "zolt/zolt_config.h"

#include "util/vxa_log.h"

namespace vxa {

void ZoltModelExtraInfo::SetParam(const std::vector<std::string>& input_names,
                                  const std::vector<std::vector<int32_t>>& input_shapes,
                                  const std::vector<std::vector<int32_t>>& output_shapes,
                                  const std::vector<std::string>& output_names_in, const std::vector<float>& mean_in,
                                  const std::vector<float>& norm_in) {
  model_info.input_shapes = input_shapes;
  model_info.output_shapes = output_shapes;
  model_info.input_names = input_names;
  output_names = output_names_in;
  mean = mean_in;
  norm = norm_in;
  // Names already present in model_info are kept; only an empty list takes over the ones passed
  // in.
  if (model_info.output_names.empty()) model_info.output_names = output_names;
}

void ZoltModelDescription::SetModelInfo(const ZoltModelExtraInfo& extra) {
  model_info = extra.model_info;
  text = extra.text;
  output_names = extra.output_names;
  mean = extra.mean;
  norm = extra.norm;
}

ZoltConfig::ZoltConfig(const ZoltIDTask& task_in, const std::string& version) : ZoltConfig(task_in, false, version) {}

// The descriptions must exist before the body runs, because SetVersion writes through these
// pointers without checking them.
ZoltConfig::ZoltConfig(const ZoltIDTask& task_in, bool sep, const std::string& version)
    : sep_infer(sep),
      model_description(std::make_shared<ZoltModelDescription>()),
      backbone_model_description(std::make_shared<ZoltModelDescription>()),
      transformer_model_description(std::make_shared<ZoltModelDescription>()),
      task(task_in) {
  SetVersion(version);
}

// The version has no effect: every call writes the same values and returns 0. sep_infer is logged
// but selects nothing here, so all three descriptions are filled either way.
int32_t ZoltConfig::SetVersion(const std::string& /*version*/) {
  VXA_LOGI("[vxa] sep_infer: %d", sep_infer ? 1 : 0);
  const std::vector<float> mean{0.485f, 0.456f, 0.406f};
  // In the form (value * scale - mean) * norm, as GeneralModelPreprocess has it, a scaled value of
  // 1 in the first channel gives 0.515 * 4.366812, about 2.249.
  const std::vector<float> norm{4.366812f, 4.4642854f, 4.4444447f};
  // Shapes and names are matched by position, so this order has to follow the output shapes listed
  // below.
  const std::vector<std::string> heads{"pred_view_sfovs", "pred_view_logits", "pred_view_attrs", "pred_view_scores"};
  {
    ZoltModelExtraInfo whole;
    whole.SetParam({"images"}, {{1, 3, 448, 896}}, {{1, 100, 6}, {1, 100, 256}, {1, 100, 8}, {1, 100, 1}}, heads,
                   mean, norm);
    model_description->SetModelInfo(whole);
  }
  {
    ZoltModelExtraInfo backbone;
    // The 14 x 28 grid is the 448 x 896 input divided by 32; another input size needs new shapes
    // here and in the transformer.
    backbone.SetParam({"images"}, {{1, 3, 448, 896}}, {{1, 2048, 14, 28}}, {"cache"}, mean, norm);
    backbone_model_description->SetModelInfo(backbone);
  }
  {
    ZoltModelExtraInfo transformer;
    transformer.SetParam({"cache"}, {{1, 2048, 14, 28}}, {{1, 100, 6}, {1, 100, 256}, {1, 100, 7}, {1, 100, 1}},
                         heads, mean, norm);
    transformer_model_description->SetModelInfo(transformer);
  }
  backbone_model_params.forward_type = 6;
  backbone_model_params.precision = 1;
  transformer_mnn_params.forward_type = 1;
  transformer_mnn_params.precision = 1;
  transformer_mnn_params.gpu_mode = 16;
  VXA_LOGI("[vxa] backbone_model_params.mnn_device: %d", backbone_model_params.forward_type);
  VXA_LOGI("[vxa] transformer_mnn_params.mnn_device: %d", transformer_mnn_params.forward_type);
  mnn_params.forward_type = 4;
  mnn_params.precision = 1;
  aux_params.enabled = true;
  return 0;
}

// Set transformer_model_path first, since its file name becomes part of the cache name. With the
// path "m/t.mnn" and the directories "/c" and "/b", the transformer gets "/c/cache_t.mnn" and the
// backbone "/b/".
void ZoltConfig::setCachePath(const std::string& transformer_cache_dir, const std::string& backbone_cache_dir) {
  backbone_model_params.cache_file = backbone_cache_dir + "/";
  VXA_LOGI("backbone nnapi cache path %s", backbone_model_params.cache_file.c_str());
  const size_t slash = transformer_model_path.rfind('/');
  // A path without a slash is used whole; an empty one leaves just "cache_" as the file name.
  const std::string name = slash == std::string::npos ? transformer_model_path : transformer_model_path.substr(slash + 1);
  transformer_mnn_params.cache_file = transformer_cache_dir + "/cache_" + name;
  VXA_LOGI("transformer opencl cache path %s", transformer_mnn_params.cache_file.c_str());
}

}  // namespace vxa
