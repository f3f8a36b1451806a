#pragma once

// The panorama stitcher as the forbidden-area editor reaches it: the
// application's start-up installs a factory of the stitcher's facade here;
// until one is installed CreateElasticBlender answers null and the editor
// reports that stitching is not available. Tests install a stand-in.

#include <functional>
#include <memory>

#include "elastic_flow_stitch/blend/elastic_blender.h"

namespace vxc {
namespace elasticflow {

using ElasticBlenderFactory = std::function<std::shared_ptr<ElasticBlender>()>;

// Installs (or, with an empty function, removes) the stitcher's factory.
void SetElasticBlenderFactory(ElasticBlenderFactory factory);
// A new, unopened blender; null while no stitcher is installed.
std::shared_ptr<ElasticBlender> CreateElasticBlender();
bool ElasticBlenderAvailable();

}  // namespace elasticflow
}  // namespace vxc
