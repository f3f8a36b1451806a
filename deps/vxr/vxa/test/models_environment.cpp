// The generated test models, for a test program whose files use them but
// do not set them up themselves.
#include "model_test_env.h"

namespace {
const auto* const kModelsEnvironment = testing::AddGlobalTestEnvironment(new VxaModelsEnvironment);
}  // namespace
