/*
 * Runs one shared sequence of reads, writes and removals against three stores: the memory store,
 * the system store in an environment without a session bus, and the store chosen under
 * VEYRA_SIMULATOR. Each test also expects its store to report that it is not persistent.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "security/secret_store.h"

namespace {

void ExerciseStore(platform::security::SecretStore& store) {
  std::string value;
  EXPECT_FALSE(store.Read("missing", &value));
  EXPECT_TRUE(store.Write("userinfo/pc_token", "abc"));
  // The second write to the same key has to replace the first value, and removing a key that was
  // never written counts as success.
  EXPECT_TRUE(store.Write("userinfo/pc_token", "def"));
  ASSERT_TRUE(store.Read("userinfo/pc_token", &value));
  EXPECT_EQ(value, "def");
  EXPECT_TRUE(store.Remove("userinfo/pc_token"));
  EXPECT_FALSE(store.Read("userinfo/pc_token", &value));
  EXPECT_TRUE(store.Remove("never-there"));
}

TEST(SecretStoreTest, MemoryStoreRoundTrip) {
  auto store = platform::security::CreateMemorySecretStore();
  ExerciseStore(*store);
  EXPECT_FALSE(store->Persistent());
}

TEST(SecretStoreTest, SystemStoreWithoutServiceKeepsSecretsInMemoryOnly) {
  namespace fs = std::filesystem;
  const fs::path home = fs::temp_directory_path() / ("secret_home_" + std::to_string(::getpid()));
  fs::create_directories(home);
  ::setenv("HOME", home.c_str(), 1);
  ::setenv("XDG_RUNTIME_DIR", home.c_str(), 1);
  ::setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
  ::unsetenv("DBUS_SESSION_BUS_ADDRESS");

  // The environment has to be changed before this call, so that the store is created without a bus
  // address.
  auto store = platform::security::CreateSystemSecretStore("test-app");
  EXPECT_FALSE(store->Persistent());
  ExerciseStore(*store);
  // ExerciseStore removed its own key, so a secret is left in place here for the disk scan to look
  // for.
  ASSERT_TRUE(store->Write("kept", "secret-value"));
  // Nothing may reach the disk as a fallback.
  for (const auto& entry : fs::recursive_directory_iterator(home)) {
    EXPECT_FALSE(entry.is_regular_file()) << entry.path();
  }
  fs::remove_all(home);
}

TEST(SecretStoreTest, SimulatorSwitchChoosesMemoryStore) {
  ::setenv("VEYRA_SIMULATOR", "1", 1);
  auto store = platform::security::CreateSecretStore("test-app");
  ::unsetenv("VEYRA_SIMULATOR");
  EXPECT_FALSE(store->Persistent());
  ExerciseStore(*store);
}

}  // namespace
