/*
 * Keeps lists of class names as plain strings in one default-constructible struct. A name's
 * position in its list carries its meaning, so inserting, removing or sorting entries gives later
 * classes the wrong names. Each instance owns its strings, so a list copied out of it outlives it.
 */
#pragma once

#include <string>
#include <vector>

namespace vxa {

// The class-name lists of every detection model, in each model's class
// order. A configuration copies the one list of its model.
struct DetectorClassesSet {
  // The members have no initializers here, so a list this constructor does not fill stays an empty
  // vector, and a new member needs its names added in the constructor's definition as well.
  DetectorClassesSet();

  std::vector<std::string> pet2cls_classes;
  std::vector<std::string> hand_classes;
  std::vector<std::string> head_classes;
  std::vector<std::string> ball_classes;
  std::vector<std::string> basketball_3cls_classes;
  std::vector<std::string> bike_moto_classes;
  std::vector<std::string> whiteboard_2cls_classes;
  std::vector<std::string> whiteboard_classes;
  std::vector<std::string> face_and_mask_classes;
  std::vector<std::string> face_classes;
  std::vector<std::string> person_car_dog_classes;
  std::vector<std::string> person_classes;
  std::vector<std::string> car_classes;
  std::vector<std::string> horse_classes;
  // Nested, unlike its neighbours: each inner vector is a separate class list with positions
  // starting again at 0, so a name takes two indices, list first.
  std::vector<std::vector<std::string>> multi_person_head_classes;
  std::vector<std::string> person_pet_classes;
  std::vector<std::string> tvk_classes;
  std::vector<std::string> coco_classes;
  std::vector<std::string> animal_8cls_classes;
  std::vector<std::string> animal_9cls_classes;
  std::vector<std::string> animal_4cls_classes;
  std::vector<std::string> vehicle_classes;
  std::vector<std::string> sport_equipment_classes;
  std::vector<std::string> building_classes;
  std::vector<std::string> building_kinds_classes;
  std::vector<std::string> sculpture_classes;
  std::vector<std::string> building_sculpture_classes;
  std::vector<std::string> camholder_classes;
  std::vector<std::string> landscape_classes;
  std::vector<std::string> person_rider_classes;
  std::vector<std::string> person_rbkc_classes;
  std::vector<std::string> vehicle_sport_classes;
  std::vector<std::string> open_images_classes;
  std::vector<std::string> person_sports_classes;
  std::vector<std::string> auto_edit_classes;
  std::vector<std::string> person_single_classes;
};

}  // namespace vxa
