#pragma once

#include <string>
#include <vector>

namespace vxa {

// The class names of every classification task; entry i names score i of
// the task's model. Built on the stack by whoever needs a list.
struct ClassiferClassesSet {
  ClassiferClassesSet();

  std::vector<std::string> face_quality6_classes;
  std::vector<std::string> face_quality5_classes;
  std::vector<std::string> lens_stain_classes;
  std::vector<std::string> gender_classes;
  std::vector<std::string> age_group_classes;
  std::vector<std::string> palm_v_classes;
  std::vector<std::string> palm_v_good_classes;
  std::vector<std::string> scene10_classes;
  std::vector<std::string> speaker_classes;
  std::vector<std::string> normal_occlusion_classes;
  std::vector<std::string> gesture6_classes;
  std::vector<std::string> palm_classes;
  std::vector<std::string> palm_v_l_classes;
  std::vector<std::string> yes_no_classes;
  std::vector<std::string> no_yes_img224_classes;
  std::vector<std::string> no_yes_400_classes;
  std::vector<std::string> back_side_front_classes;
  std::vector<std::string> special_normal_classes;
  std::vector<std::string> auto_view_classes;
  std::vector<std::string> pov_part_feature_classes;
  std::vector<std::string> edge_occlusion_classes;
  std::vector<std::string> indoor_outdoor_classes;
  std::vector<std::string> clean_heavy_light_classes;
  std::vector<std::string> emotion_classes;
  std::vector<std::string> none_score_classes;
  std::vector<std::string> head_tail_classes;
  std::vector<std::string> ethnicity_classes;
  std::vector<std::string> environment6_classes;
  std::vector<std::string> camera_movement_classes;
  std::vector<std::string> scene59_classes;
  std::vector<std::string> scene29_classes;
  std::vector<std::string> scene36_classes;
  std::vector<std::string> scene9_classes;
  std::vector<std::string> places122_classes;
  std::vector<std::string> imagenet156_classes;
  std::vector<std::string> video_action_classes;
  std::vector<std::string> no_yes_classes;
  std::vector<std::string> highlight_classes;
  std::vector<std::string> places_indoor_outdoor_classes;
  std::vector<std::string> miss_hit_classes;
  std::vector<std::string> pov_part_classes;
  std::vector<std::string> riding_classes;
  std::vector<std::string> child_classes;
  std::vector<std::string> expression3_classes;
  std::vector<std::string> people_and_boards_classes;
  std::vector<std::string> pov_classes;
  std::vector<std::string> occlusion_classes;
  std::vector<std::string> scene_tag_classes;
  std::vector<std::string> waste_clip_classes;
  std::vector<std::string> pano_dewaste_classes;
};

}  // namespace vxa
