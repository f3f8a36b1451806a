#pragma once

// The effect engine's settings store over a private home folder, as the
// camera extension builds it: one store with its records, the documents
// folder (settings file, overlay scenes) inside the process's private
// folder.

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

#include <google/protobuf/stubs/logging.h>

#include "effects/config_store.h"
#include "fuzz_support.h"
#include "llog/llog.h"

namespace veyra_fuzz {

struct EffectStoreFixture {
  std::mutex mutex;
  UserConfig user_config;
  int32_t blur_radius = 30;
  int32_t blur_mode = 0;
  ChromaKeyState chroma_key;
  BeautyState beauty;
  OverlayState overlay;
  std::atomic<bool> pause_effects{false};
  std::unique_ptr<ConfigStore> store;
  std::string documents;

  EffectStoreFixture() {
    QuietLog();
    // The protobuf library reports every message missing a required field.
    google::protobuf::SetLogHandler(nullptr);
    const std::string home = PrivateDir() + "/home";
    setenv("HOME", home.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (PrivateDir() + "/config").c_str(), 1);
    std::filesystem::create_directories(PrivateDir() + "/config");
    documents = home + "/Documents";
    std::filesystem::create_directories(documents + "/overlay");
    beauty.node_paths = {documents + "/effects/smooth_skin", documents + "/effects/bright_eyes"};
    Reset();
  }

  // A fresh store and records for each input, so no input depends on the
  // one before it.
  void Reset() {
    user_config = UserConfig();
    blur_radius = 30;
    blur_mode = 0;
    chroma_key = ChromaKeyState();
    beauty.effect_path.clear();
    beauty.template_path.clear();
    overlay = OverlayState();
    pause_effects = false;
    store = std::make_unique<ConfigStore>(
        mutex, documents,
        ConfigStore::Refs{user_config, blur_radius, blur_mode, chroma_key, beauty, overlay, pause_effects});
  }

  static EffectStoreFixture& Instance() {
    // Never destroyed: the fuzzer leaves through exit().
    static EffectStoreFixture* fixture = new EffectStoreFixture();
    return *fixture;
  }
};

}  // namespace veyra_fuzz
