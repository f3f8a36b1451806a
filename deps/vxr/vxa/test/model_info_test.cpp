#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "util/model_info.h"

namespace {

using vxa::util::NormalisedModelInfo;

TEST(RunParameterRecords, StartAtTheDefaultsEveryConfigurationWrites) {
  // An MNN model runs on the CPU, four threads, no GPU tuning, normal
  // precision and no shared runtime or tuning cache unless configured.
  const vxa::MNNParams mnn;
  EXPECT_FALSE(mnn.option_flag);
  EXPECT_EQ(mnn.forward_type, 0);
  EXPECT_EQ(mnn.precision, 0);
  EXPECT_EQ(mnn.num_thread, 4);
  EXPECT_EQ(mnn.gpu_mode, 1);
  EXPECT_FALSE(mnn.runtime);
  EXPECT_TRUE(mnn.cache_file.empty());
  // A CoreML model may use every compute unit.
  EXPECT_EQ(vxa::CoremlParams{}.compute_units, 2);
  const vxa::OrtParams ort;
  EXPECT_EQ((std::vector<int32_t>{ort.value0, ort.value1, ort.value2, ort.value3}),
            (std::vector<int32_t>{-1, 2, 1, 1}));
  EXPECT_TRUE(ort.text0.empty() && ort.text1.empty());
  EXPECT_FALSE(ort.flag);
}

TEST(NormalisedModelInfo, SetParamFillsOutputNamesOnlyWhileEmpty) {
  NormalisedModelInfo info;
  info.SetParam({"src"}, {{1, 3, 8, 8}}, {{1, 1, 8, 8}}, {"pha"}, {0.5f, 0.5f, 0.5f}, {2.f, 2.f, 2.f});
  EXPECT_EQ(info.output_names, (std::vector<std::string>{"pha"}));

  // A second call replaces every other list but keeps the names already held.
  info.SetParam({"x_1", "r1i"}, {{1, 3, 4, 4}, {1, 16, 2, 2}}, {{1, 2, 4, 4}}, {"var_1537", "fgr"}, {0.1f},
                {10.f});
  EXPECT_EQ(info.output_names, (std::vector<std::string>{"pha"}));
  EXPECT_EQ(info.input_names, (std::vector<std::string>{"x_1", "r1i"}));
  EXPECT_EQ(info.input_shapes, (std::vector<std::vector<int32_t>>{{1, 3, 4, 4}, {1, 16, 2, 2}}));
  EXPECT_EQ(info.output_shapes, (std::vector<std::vector<int32_t>>{{1, 2, 4, 4}}));
  EXPECT_EQ(info.means, (std::vector<float>{0.1f}));
  EXPECT_EQ(info.norms, (std::vector<float>{10.f}));

  // Names set beforehand by the caller win over the setter's too.
  NormalisedModelInfo named;
  named.output_names = {"alpha"};
  named.SetParam({"src"}, {{1, 3, 8, 8}}, {{1, 1, 8, 8}}, {"pha"}, {}, {});
  EXPECT_EQ(named.output_names, (std::vector<std::string>{"alpha"}));

  // Handing the record its own lists leaves them as they are.
  named.SetParam(named.input_names, named.input_shapes, named.output_shapes, named.output_names, named.means,
                 named.norms);
  EXPECT_EQ(named.output_names, (std::vector<std::string>{"alpha"}));
  EXPECT_EQ(named.input_names, (std::vector<std::string>{"src"}));
}

}  // namespace
