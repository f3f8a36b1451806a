#include "classifier/classifier_classes_set.h"

namespace vxa {

ClassiferClassesSet::ClassiferClassesSet() {
  face_quality6_classes = {"mask", "mask_pose", "normal", "occlusion", "other", "pose"};
  face_quality5_classes = {"mask", "mask_pose", "normal", "occlusion", "pose"};
  lens_stain_classes = {"clean", "water_stains", "oil_stains", "fingerprints"};
  gender_classes = {"man", "woman"};
  age_group_classes = {"baby", "adult", "kids", "unknow"};
  palm_v_classes = {"palm", "V", "other"};
  palm_v_good_classes = {"palm", "V", "good", "other"};
  scene10_classes = {"natural", "park", "beach_ocean", "city", "home", "food", "sports_normal", "basketball_filed", "gym", "other"};
  speaker_classes = {"silent", "speak"};
  normal_occlusion_classes = {"normal", "occlusion"};
  gesture6_classes = {"palm", "ok", "L", "V", "rock", "other"};
  palm_classes = {"palm", "other"};
  palm_v_l_classes = {"palm", "V", "L", "other"};
  yes_no_classes = {"yes", "no"};
  no_yes_img224_classes = {"no", "yes"};
  no_yes_400_classes = {"no", "yes"};
  back_side_front_classes = {"back", "side", "front"};
  special_normal_classes = {"special", "normal"};
  auto_view_classes = {"wide_view", "extreme_wide_view"};
  pov_part_feature_classes = {"arm", "hand", "selfie", "other"};
  edge_occlusion_classes = {"hand", "head", "hair", "clear"};
  indoor_outdoor_classes = {"indoor", "outdoor"};
  clean_heavy_light_classes = {"clean", "heavy", "light"};
  emotion_classes = {"expressive", "neutral"};
  none_score_classes = {"none", "score"};
  head_tail_classes = {"other", "perpendicular", "head", "tail"};
  ethnicity_classes = {"black", "east_asian", "white"};
  environment6_classes = {"onroad", "underwater", "snow", "inthesky", "others", "waterside"};
  camera_movement_classes = {"no_movement", "slow_push", "fast_push", "slow_pull", "fast_pull", "move_up", "move_down", "forward_push_and_pull", "slowly_browsing", "asteroid", "highlight_push_and_pull", "highlight_pull_and_push", "rotate_roll_axis_to_follow", "forward_acceleration", "freeze", "look_up_and_shuttle_building", "rotate_roll_axis", "interactive_camera", "forward_overturn", "look_follow_the_trend", "look_against_the_trend", "asteroid_unfold", "region_watching", "forward_change_asteroids", "forward_and_backward_change", "follow_focus_surrounding_target", "follow_focus", "surrounding", "protagonist_from_north_pole", "follow_focus_with_speed_change_surrounding_target", "point_out", "focus_change_asteroids", "forward_up_rotate", "super_camera_movement_of_forward", "change_target_during_highlight", "three_steps", "flip_down"};
  scene59_classes = {"waterfall", "forest", "Artistic performance", "Underwater", "Track and field sports", "cemetery", "Work scenario", "Flower garden", "Aircraft scene", "volcano", "cinema", "baseball", "Vehicle scene", "laundry", "Pavilion", "banquet", "Basketball", "Lecture hall", "mountain", "Playground", "Football Field", "camping area", "drift", "bowling", "Shop", "indoor pool", "gym", "Pagoda", "temple", "On the water, by the sea", "hospital", "Ordinary indoor", "bullfight", "On the way", "Eating and drinking scenes", "field", "desert", "school", "riding", "gas station", "library", "Bridge", "Catacombs", "aerial sports", "Curling", "Boxing martial arts", "Ordinary outdoor", "bedroom", "Waste dump", "Hairdressing", "Art Workshop", "Military scene", "kitchen", "Inside the mall", "Farm, ranch, plantation", "Volleyball", "Inside the train", "Snow", "Railway platform"};
  scene29_classes = {"building", "forest", "snow_field", "mountain", "path", "road", "desert", "football_field", "basketball_field", "oldtown", "livingroom", "kitchen", "beach", "ocean", "gym", "water", "street", "picnic", "park", "zen_garden", "pagoda", "historic_building", "grass_field", "waterfall", "roadtrip", "porch", "boardwalk", "grotto", "food"};
  scene36_classes = {"airport", "building", "bedroom", "basketball_field", "beach", "boardwalk", "desert", "Europe_building", "flower", "food", "football_field", "forest", "grass_field", "grotto", "gym", "kitchen", "livingroom", "mountain", "ocean", "oldtown", "pagoda", "path", "pavillion", "park", "picnic", "porch", "road", "roadtrip", "ruin", "snow_field", "street", "water", "waterfall", "wooden_house", "zen_garden", "other"};
  scene9_classes = {"natural", "park", "beach_ocean", "city", "home_food", "sports_normal", "basketball_filed", "gym", "other"};
  places122_classes = {"alley", "store", "hotel", "bar", "plaza", "coffee_shop", "restaurant", "food_court", "office_building", "harbor", "crosswalk", "highway", "street", "subway", "campus", "bazaar", "church", "fountain", "museum", "palace", "windmill", "library", "athletic_spaces", "campsite", "lawn", "golf_course", "picnic_area", "water_park", "movie_theater", "construction_site", "industrial_area", "balcony", "chalet", "greenhouse", "kennel", "mansion", "pasture", "beach", "creek", "canal", "pond", "glacier", "hot_spring", "lake", "mountain_snowy", "raft", "ski", "skating", "snowfield", "underwater_ocean", "waterfall", "surfing", "canyon", "desert", "cliff", "mountain", "sky", "rock", "volcano", "bamboo", "botanical_garden", "forest", "garden", "field", "park", "orchard", "farm", "bridge", "playground", "boathouse", "boardwalk", "banquet_hall", "auto_showroom", "bakery_shop", "beauty_salon", "bookstore", "drugstore", "clothing_store", "atrium_public", "corridor", "elevator", "escalator", "parking", "repair_shop", "staircase", "shower", "utility_room", "amusement", "arena", "basketball_courts", "bowling", "boxing_ring", "jacuzzi", "swimming_pool", "aquarium", "arcade", "archive", "art_scene", "auditorium", "classroom", "conference", "kindergarden", "lecture_room", "music_studio", "stage", "office", "train_scene", "airfield", "bus_scene", "car_scene", "apartment_building", "kitchen", "living_room", "gymnasium_indoor", "hospital", "supermarket", "coast_river", "cafeteria", "shopping_mall", "bathroom", "football_court", "volleyball_court_outdoor"};
  imagenet156_classes = {"vessel", "box", "sleeping_bag", "basket", "wallet", "package", "envelope", "bag", "cat", "dog", "cattle", "sheep", "rodent", "aquatic_vertebrate", "rabbit", "bird", "timepiece", "compass", "sunglasses", "portable_computer", "desktop_computer", "web_site", "machine", "farm_machine", "vending_machine", "cash_machine", "musical_instrument", "wheel", "control", "seat_belt", "tripod", "loudspeaker", "microphone", "candle", "electronic_device", "mirror", "wing", "snorkel", "fan", "stove", "keyboard", "crane", "ski", "lighter", "bathing_cap", "nightwear", "apron", "suit", "academic_gown", "kimono", "glove", "knee_pad", "swimsuit", "lab_coat", "helmet", "shirt", "sweater", "shoe_shop", "umbrella", "ski_mask", "dome", "thatch", "tile_roof", "quilt", "footwear", "shoji", "window", "door", "gate", "bannister", "dam", "tent", "castle", "greenhouse", "bottle_opener", "hammer", "plunger", "screwdriver", "shovel", "garden_tool", "plow", "cooker", "pan", "spatula", "stick", "pen", "paintbrush", "cleaning_implement", "paddle", "sports_implement", "shop", "marketplace", "car", "motorcycle", "boat", "bus", "wheeled_vehicle", "truck", "train", "bicycle", "plane", "electronic_equipment", "game_equipment", "ball", "photocopier", "camera", "bedroom_furniture", "table", "seat", "lamp", "baby_bed", "wall_unit", "office_furniture", "bookcase", "wardrobe", "dessert", "entree", "soup", "dish", "swing", "scoreboard", "pillow", "stage", "sandbar", "coral_reef", "mountain", "valley", "shore", "spring", "cliff", "alcohol", "coffee", "flower", "nipple", "bib", "teddy", "person", "fungus", "instrument", "television", "cosmetic", "bridge", "memorial", "column", "housing", "tower", "fountain", "vegetable", "feed", "sandwich", "foodstuff", "bubble", "menu", "traffic_light", "street_sign", "basketball_board"};
  video_action_classes = {"doing", "idle"};
  no_yes_classes = {"no", "yes"};
  highlight_classes = {"highlight", "meaningful", "meaningless", "waste"};
  places_indoor_outdoor_classes = {"indoor", "outdoor"};
  miss_hit_classes = {"miss", "hit"};
  pov_part_classes = {"arm", "hand", "selfie", "other"};
  riding_classes = {"riding", "other"};
  child_classes = {"adult", "baby_kids"};
  expression3_classes = {"expressive", "neutral", "other"};
  people_and_boards_classes = {"adult", "child", "ski", "snowboard", "surfboard", "skateboard"};
  pov_classes = {"pov", "other"};
  occlusion_classes = {"clean", "occlusion", "pov"};
  scene_tag_classes = {"cycling", "motorcycling", "skiing", "scuba_diving", "animal", "child", "ball_sports", "skateboarding", "surfing", "swimming", "culinary", "fishing", "aerial_sports", "road_trip", "cultural_landscape", "natural_scenery", "urban_architecture", "outdoors", "underwater", "water_surface", "beach"};
  waste_clip_classes = {"clean", "wasted"};
  pano_dewaste_classes = {"clean", "waste"};
}

}  // namespace vxa
