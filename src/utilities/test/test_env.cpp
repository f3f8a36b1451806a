/*
 * Registers the shared Qt environment during static initialisation, so gtest, which then owns it,
 * sets it up before the first test.
 */
#include <gtest/gtest.h>

#include "test_env.h"

namespace {
const auto* const kUtilitiesEnv = ::testing::AddGlobalTestEnvironment(new UtilitiesQtEnvironment);
}  // namespace
