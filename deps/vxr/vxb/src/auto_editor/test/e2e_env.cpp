// The one set of fixtures of the end-to-end program, shared by the tests of
// both editors.
#include "e2e_job.h"

namespace edit_e2e {
namespace {

const auto* const kEnv = testing::AddGlobalTestEnvironment(new JobEnvironment);

}  // namespace
}  // namespace edit_e2e
