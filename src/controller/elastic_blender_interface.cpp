#include "controller/elastic_blender_interface.h"

#include <mutex>

namespace vxc {
namespace elasticflow {

namespace {
std::mutex g_blender_factory_mutex;
ElasticBlenderFactory& BlenderFactorySlot() {
  static ElasticBlenderFactory factory;
  return factory;
}
}  // namespace

void SetElasticBlenderFactory(ElasticBlenderFactory factory) {
  std::lock_guard<std::mutex> lock(g_blender_factory_mutex);
  BlenderFactorySlot() = std::move(factory);
}

std::shared_ptr<ElasticBlender> CreateElasticBlender() {
  ElasticBlenderFactory factory;
  {
    std::lock_guard<std::mutex> lock(g_blender_factory_mutex);
    factory = BlenderFactorySlot();
  }
  return factory ? factory() : nullptr;
}

bool ElasticBlenderAvailable() {
  std::lock_guard<std::mutex> lock(g_blender_factory_mutex);
  return static_cast<bool>(BlenderFactorySlot());
}

}  // namespace elasticflow
}  // namespace vxc
