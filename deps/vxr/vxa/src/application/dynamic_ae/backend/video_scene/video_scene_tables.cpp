/*
 * Fills the tables that the scene decision reads: one score threshold per class, the tag lists for
 * each kind of theme, and the detection limits for child and animal. The class names are taken
 * from the classifier's catalogue, and the tags here must be spelled as they are there, because
 * tags are matched to classes by name.
 */
#include "application/dynamic_ae/backend/video_scene/video_scene.h"

#include "classifier/classifier_classes_set.h"

namespace vxa {
namespace dynamic_ae {

// The thresholds are matched to classes by position, so a change in the catalogue's order needs
// the same change here. The order of detection_tags matters too: the merge reads entry 0 as child
// and entry 1 as animal.
VideoSceneRunner::VideoSceneRunner()
    : scene_thresholds{0.792f, 0.803f, 0.826f, 0.737f, 0.862f, 0.854f, 0.824f, 0.793f, 0.919f, 0.85f,  0.678f,
                       0.897f, 0.853f, 0.812f, 0.778f, 0.768f, 0.815f, 0.772f, 0.748f, 0.748f, 0.716f},
      activity_tags{"cycling",     "motorcycling",  "skiing",  "scuba_diving", "animal",   "child",  "ball_sports",
                    "skateboarding", "surfing",     "swimming", "culinary",    "fishing", "aerial_sports"},
      scenery_tags{"road_trip", "cultural_landscape", "natural_scenery", "urban_architecture",
                   "outdoors",  "underwater",         "water_surface",   "beach"},
      ranked_tags{"ball_sports",  "skateboarding", "surfing",       "swimming", "skiing", "scuba_diving",
                  "motorcycling", "cycling",       "aerial_sports", "fishing",  "child",  "animal"},
      landscape_tags{"cultural_landscape", "natural_scenery", "urban_architecture", "pets", "culinary", "road_trip"},
      travel_tags{"cultural_landscape", "natural_scenery", "road_trip", "culinary",
                  "water_surface",      "beach",           "child",     "animal"},
      detection_tags{"child", "animal"},
      detection_thresholds{0.5f, 0.5f} {
  // The class names come from the classifier's own catalogue, so that they
  // stay in the order of its score vector.
  const ClassiferClassesSet catalogue;
  // The catalogue is local to the constructor, so the runner keeps its own list of names.
  scene_classes = catalogue.scene_tag_classes;
}

}  // namespace dynamic_ae
}  // namespace vxa
