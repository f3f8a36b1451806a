#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "detector/mmdetection/configs/config.h"
#include "detector/mmdetection/configs/model_config/animal4cls_model_config.h"
#include "detector/mmdetection/configs/model_config/animal8cls_model_config.h"
#include "detector/mmdetection/configs/model_config/animal9cls_model_config.h"
#include "detector/mmdetection/configs/model_config/ball_model_config.h"
#include "detector/mmdetection/configs/model_config/basketball3cls_model_config.h"
#include "detector/mmdetection/configs/model_config/bikemoto_model_config.h"
#include "detector/mmdetection/configs/model_config/building_model_config.h"
#include "detector/mmdetection/configs/model_config/building_sculpture_config.h"
#include "detector/mmdetection/configs/model_config/camholder_model_config.h"
#include "detector/mmdetection/configs/model_config/coco_model_config.h"
#include "detector/mmdetection/configs/model_config/face_and_mask_model_config.h"
#include "detector/mmdetection/configs/model_config/hand_model_config.h"
#include "detector/mmdetection/configs/model_config/multidet_person_model_config.h"
#include "detector/mmdetection/configs/model_config/horse_model_config.h"
#include "detector/mmdetection/configs/model_config/landscape_model_config.h"
#include "detector/mmdetection/configs/model_config/openimages_model_config.h"
#include "detector/mmdetection/configs/model_config/person_pet_model_config.h"
#include "detector/mmdetection/configs/model_config/person_rbkc_model_config.h"
#include "detector/mmdetection/configs/model_config/pet2cls_model_config.h"
#include "detector/mmdetection/configs/model_config/sculpture_model_config.h"
#include "detector/mmdetection/configs/model_config/sportequip_model_config.h"
#include "detector/mmdetection/configs/model_config/tvk10cls_model_config.h"
#include "detector/mmdetection/configs/model_config/vehicle_model_config.h"
#include "detector/mmdetection/configs/model_config/vehicle_sport_model_config.h"
#include "detector/mmdetection/configs/model_config/whiteboard2cls_model_config.h"
#include "detector/mmdetection/configs/model_config/whiteboard_model_config.h"
#include "util/vxa_log.h"

// Every version of the ball, two-wheeler, COCO, Open Images, animal, hand,
// whiteboard, face-and-mask, pet, tracker, basketball, vehicle, building,
// sculpture, camera-holder, sports, landscape, person, horse and person-pet
// models against the values of the model
// tables, written out card by card; the records are preset with markers so
// that a field a card must leave alone is seen to stay as it was.

namespace model_cards_test {

using namespace vxa::mmdet;
using Floats = std::vector<float>;
using Names = std::vector<std::string>;
using Shapes = std::vector<std::vector<int32_t>>;
using Grid = std::vector<std::pair<int, int>>;
using Maker = std::function<std::unique_ptr<CustomConfig>(InputAspectRatio, const std::string&)>;

template <typename T>
Maker Make() {
  return [](InputAspectRatio r, const std::string& v) { return std::make_unique<T>(r, v); };
}

const Floats kImageNetMean = {123.675f, 116.28f, 103.53f};
const Floats kImageNetNorm = {0.017124753f, 0.017507004f, 0.017429193f};
const Floats kOctaveRatios = {0.5f, 1.0f, 2.0f};
const Floats kOctaveScales = {4.0f, 5.0397f, 6.3496f};
const Floats kZero4 = {0, 0, 0, 0};
const Floats kDeltaStds = {0.1f, 0.1f, 0.2f, 0.2f};
const Floats kUnitStds = {1, 1, 1, 1};
const Floats kThreeStrides = {8, 16, 32};
const Floats kFiveStrides = {8, 16, 32, 64, 128};
const Grid k416 = {{52, 52}, {26, 26}, {13, 13}};
const Grid k640 = {{80, 80}, {40, 40}, {20, 20}};
const Grid k3x1 = {{128, 384}, {64, 192}, {32, 96}, {16, 48}, {8, 24}};

// One family's maps, channel count per level in the order given.
Shapes Maps(const std::vector<int>& channels, const Grid& grid) {
  Shapes s;
  for (int c : channels) {
    for (const auto& [h, w] : grid) s.push_back({1, c, h, w});
  }
  return s;
}

struct Card {
  std::string version;
  std::string input = "img";
  int height = 0, width = 0;
  Names cls, box, obj;
  Shapes shapes;
  Names explicit_names;  // as the card writes them; empty: not written
  Floats mean = kImageNetMean, norm = kImageNetNorm;
  bool keep_ratio = true, center_pad = true;
  bool yolox = false;  // assigns its fields instead of the setters
  bool assigns_info = false;  // assigns the record's lists but fills the head with the setters
  bool writes_resize = true;  // false: keep_ratio and center_pad stay as the record had them
  bool writes_offset = true;
  HeadType type = KNoHead;
  int classes = 0;
  bool sigmoid = false, background_first = false;
  Floats ratios, strides, scales, bases, stds;
  bool use_centers = false;
  float offset = 0.5f;
  Floats centers;
};

struct Family {
  const char* name;
  int task;
  Maker make;
  std::vector<std::string> releases;  // per aspect-ratio index 0 to 4
  std::vector<Card> cards;
  bool release_known = true;  // false: the release of index 0 is no version the model knows
};

Card Anchor(const std::string& v, int h, int w, Names cls, Names box, Shapes shapes, HeadType type, int classes,
            bool sigmoid, bool bg, Floats ratios, Floats strides, Floats scales, Floats bases, Floats stds,
            bool use_centers, float offset, Floats centers) {
  Card c;
  c.version = v;
  c.height = h;
  c.width = w;
  c.cls = std::move(cls);
  c.box = std::move(box);
  c.shapes = std::move(shapes);
  c.type = type;
  c.classes = classes;
  c.sigmoid = sigmoid;
  c.background_first = bg;
  c.ratios = std::move(ratios);
  c.strides = std::move(strides);
  c.scales = std::move(scales);
  c.bases = std::move(bases);
  c.stds = std::move(stds);
  c.use_centers = use_centers;
  c.offset = offset;
  c.centers = std::move(centers);
  return c;
}

Card Yolox(const std::string& v, int h, int w, Names cls, Names box, Names obj, Shapes shapes, int classes,
           Names explicit_names, bool center_pad, bool imagenet = true) {
  Card c;
  c.version = v;
  c.height = h;
  c.width = w;
  c.cls = std::move(cls);
  c.box = std::move(box);
  c.obj = std::move(obj);
  c.shapes = std::move(shapes);
  c.explicit_names = std::move(explicit_names);
  c.center_pad = center_pad;
  if (!imagenet) {
    c.mean = {0, 0, 0};
    c.norm = {0.003921569f, 0.003921569f, 0.003921569f};
  }
  c.yolox = true;
  c.type = KYOLOXHead;
  c.classes = classes;
  c.strides = kThreeStrides;
  c.offset = 0.0f;
  return c;
}

std::vector<Family> Families() {
  std::vector<Family> f;
  const Names n660 = {"660", "670", "680"}, n661 = {"661", "671", "681"};
  const Names cls = {"cls_0", "cls_1", "cls_2"}, reg = {"reg_0", "reg_1", "reg_2"}, obj = {"obj_0", "obj_1", "obj_2"},
              det = {"det_0", "det_1", "det_2"};

  {
    Family b{"ball", 6, Make<BallModelConfig>(), {"7ba67e75", "", "", "", ""}, {}};
    for (const char* v : {"efbd2f62", "7ba67e75", "4fd725ed"}) {
      b.cards.push_back(Anchor(v, 416, 416, n660, n661, Maps({9, 36}, k416), KAnchorBHead, 2, true, true,
                               kOctaveRatios, kThreeStrides, kOctaveScales, {}, kDeltaStds, false, 0.5f, {}));
    }
    b.cards.push_back(Anchor("fe17fbd7", 640, 640, {"461", "463", "465"}, {"462", "464", "466"},
                             Maps({10, 20}, k640), KAnchorAHead, 2, false, true, {1.0f}, kThreeStrides,
                             {1.0f, 1.26f, 1.587f, 2.0f, 2.52f}, {16.0f, 50.8f, 161.27f}, kDeltaStds, false, 0.5f,
                             {}));
    f.push_back(b);
  }
  {
    Family b{"bikemoto", 13, Make<BikeMotoModelConfig>(), {"92b2a201", "", "", "", ""}, {}};
    for (const char* v : {"92b2a201", "95f9b6f3"}) {
      b.cards.push_back(Anchor(v, 416, 416, n660, n661, Maps({18, 36}, k416), KAnchorBHead, 3, true, true,
                               kOctaveRatios, kThreeStrides, kOctaveScales, {}, kDeltaStds, false, 0.5f, {}));
    }
    f.push_back(b);
  }
  {
    Family c{"coco", 9, Make<CocoModelConfig>(), {"a8d06303", "", "", "", ""}, {}};
    const Names s = {"557", "575", "593", "611", "629"}, b = {"558", "576", "594", "612", "630"};
    c.cards.push_back(Anchor("a8d06303", 640, 640, s, b, {}, KAnchorCHead, 81, true, true, kOctaveRatios,
                             kFiveStrides, kOctaveScales, {}, kUnitStds, false, 0.5f, {}));
    c.cards.push_back(Anchor("1263e389", 416, 832, s, b, {}, KAnchorCHead, 81, true, true, kOctaveRatios,
                             kFiveStrides, kOctaveScales, {}, kUnitStds, false, 0.5f, {}));
    f.push_back(c);
  }
  const Names s3x1 = {"1063", "1081", "1099", "1117", "1135"}, b3x1 = {"1064", "1082", "1100", "1118", "1136"};
  f.push_back({"openimages", 10, Make<OpenImagesModelConfig>(), {"", "", "", "", "1b3d7f1c"},
               {Anchor("1b3d7f1c", 1024, 3072, s3x1, b3x1, Maps({900, 36}, k3x1), KAnchorCHead, 101, true, false,
                       kOctaveRatios, kFiveStrides, kOctaveScales, {}, kUnitStds, false, 0.5f, {})}});
  f.push_back({"animal8", 11, Make<Aninal8CLSModelConfig>(), {"", "", "", "", "ca631b56"},
               {Anchor("ca631b56", 1024, 3072, s3x1, b3x1, Maps({72, 36}, k3x1), KAnchorCHead, 9, true, false,
                       kOctaveRatios, kFiveStrides, kOctaveScales, {}, kUnitStds, false, 0.5f, {})}});
  f.push_back({"animal9", 12, Make<Aninal9CLSModelConfig>(), {"", "", "", "", "d35a0c0d"},
               {Anchor("d35a0c0d", 1024, 3072, s3x1, b3x1, Maps({81, 36}, k3x1), KAnchorCHead, 10, true, false,
                       kOctaveRatios, kFiveStrides, kOctaveScales, {}, kUnitStds, false, 0.5f, {})}});
  {
    Family a{"animal4", 15, Make<Aninal4CLSModelConfig>(), {"", "", "", "", "6efc9409"}, {}};
    for (const char* v : {"6efc9409", "6ed0bd13", "0cc39302"}) {
      a.cards.push_back(Yolox(v, 640, 640, cls, det, obj, Maps({4, 4, 1}, k640), 4, {}, true, false));
    }
    a.cards.push_back(Yolox("6b2f64e6", 640, 1280, cls, det, obj,
                            Maps({4, 4, 1}, {{80, 160}, {40, 80}, {20, 40}}), 4, {}, false));
    for (const char* v : {"fcb26b6c", "e4196c6a"}) {
      a.cards.push_back(Yolox(v, 640, 640, cls, det, obj, Maps({4, 4, 1}, k640), 4,
                              {"cls_0", "cls_1", "cls_2", "obj_0", "obj_1", "obj_2", "det_0", "det_1", "det_2"},
                              true));
    }
    f.push_back(a);
  }
  {
    Family h{"hand", 14, Make<HandModelConfig>(), {"77e51635", "", "", "", ""}, {}};
    struct Row {
      std::vector<const char*> versions;
      int height, width;
      Grid grid;
      int channels, classes;
      Floats centers;
    };
    const Grid g168 = {{21, 21}, {11, 11}, {6, 6}}, g224 = {{28, 28}, {14, 14}, {7, 7}},
               g320 = {{40, 40}, {20, 20}, {10, 10}}, g208 = {{26, 32}, {13, 16}, {7, 8}},
               g176 = {{22, 38}, {11, 19}, {6, 10}};
    const Floats near = {4.0f, 8.0f, 16.0f}, far = {4.0f, 8.0f, 32.0f};
    const std::vector<Row> rows = {
        {{"77e51635", "bb30c1f2", "08976b01"}, 168, 168, g168, 6, 2, {}},
        {{"9b599b34"}, 224, 224, g224, 6, 2, {}},
        {{"32sdgd0d", "32886b1f"}, 320, 320, g320, 6, 2, {}},
        {{"ea922eac"}, 208, 256, g208, 6, 2, {}},
        {{"33d4fbfa"}, 320, 320, g320, 6, 2, near},
        {{"62f5e84b"}, 320, 320, g320, 6, 2, far},
        {{"50475b4c", "5851504b"}, 208, 256, g208, 6, 2, far},
        {{"0f009b4e", "1448a1d1"}, 208, 256, g208, 9, 3, far},
        {{"570f9e57", "6e52cd8c"}, 176, 304, g176, 9, 3, far},
        {{"c5df8b87"}, 176, 304, g176, 6, 2, far},
    };
    for (const Row& r : rows) {
      for (const char* v : r.versions) {
        h.cards.push_back(Anchor(v, r.height, r.width, cls, reg, Maps({r.channels, 12}, r.grid), KAnchorAHead,
                                 r.classes, false, false, {1.0f}, kThreeStrides, {1.0f, 1.4142135f, 2.0f},
                                 {11.313708f, 32.0f, 90.50967f}, kDeltaStds, true, 0.5f, r.centers));
      }
    }
    Card last = Anchor("61d7c96f", 416, 416, {"505", "515", "525"}, {"506", "516", "526"}, Maps({9, 36}, k416),
                       KAnchorBHead, 2, true, true, kOctaveRatios, kThreeStrides, kOctaveScales, {}, kDeltaStds,
                       false, 0.5f, {});
    last.keep_ratio = false;
    last.center_pad = false;
    h.cards.push_back(last);
    f.push_back(h);
  }
  f.push_back({"whiteboard2cls", 16, Make<WhiteBoard2clsModelConfig>(), {"fc1a5b62", "", "", "", ""},
               {Anchor("fc1a5b62", 416, 416, n660, n661, Maps({18, 36}, k416), KAnchorBHead, 3, true, true,
                       kOctaveRatios, kThreeStrides, kOctaveScales, {}, kUnitStds, false, 0.5f, {})}});
  {
    const Names by_objectness = {"cls_0", "cls_1", "cls_2", "obj_0", "obj_1", "obj_2", "reg_0", "reg_1", "reg_2"};
    Family w{"whiteboard", 28, Make<WhiteBoardModelConfig>(), {"418f3ca8", "", "", "", ""}, {}};
    w.cards.push_back(Yolox("e18133be", 416, 416, cls, reg, obj, Maps({1, 4, 1}, k416), 1, {}, false));
    for (const char* v : {"418f3ca8", "40597dd4"}) {
      w.cards.push_back(Yolox(v, 640, 640, cls, reg, obj, Maps({1, 4, 1}, k640), 1, by_objectness, false));
    }
    f.push_back(w);
  }
  {
    Family m{"face_and_mask", 17, Make<FaceAndMaskModelConfig>(), {"c83802e2", "", "", "", ""}, {}};
    const Grid g192 = {{24, 44}, {12, 22}, {6, 11}}, g352t = {{44, 24}, {22, 12}, {11, 6}},
               g352 = {{44, 44}, {22, 22}, {11, 11}}, g256 = {{32, 32}, {16, 16}, {8, 8}};
    const Floats two = {1.0f, 2.0f}, three = {1.0f, 1.41f, 2.0f};
    const Floats wide = {8.0f, 32.0f, 128.0f}, narrow = {8.0f, 22.63f, 64.0f};
    struct Row {
      std::vector<const char*> versions;
      int height, width;
      Grid grid;
      bool sigmoid;
      Floats scales, bases;
    };
    const std::vector<Row> anchors = {
        {{"647789a0", "e4a11c6a", "c83802e2", "f30b2d6b"}, 416, 416, k416, false, two, wide},
        {{"be8c9a62", "cfd0c91f"}, 192, 352, g192, true, three, narrow},
        {{"b8f8fbae", "a9d9763a"}, 352, 192, g352t, true, three, narrow},
        {{"1e2d51d7"}, 192, 352, g192, false, two, wide},
        {{"02ceccab"}, 352, 192, g352t, false, two, wide},
    };
    for (const Row& r : anchors) {
      for (const char* v : r.versions) {
        m.cards.push_back(Anchor(v, r.height, r.width, cls, reg, Maps({18, 36}, r.grid), KAnchorCHead, 3,
                                 r.sigmoid, false, {1.0f}, kThreeStrides, r.scales, r.bases, kDeltaStds, true, 0.0f,
                                 {4.0f, 8.0f, 16.0f}));
      }
    }
    const Names by_objectness = {"cls_0", "cls_1", "cls_2", "obj_0", "obj_1", "obj_2", "reg_0", "reg_1", "reg_2"};
    struct YRow {
      const char* version;
      int height, width;
      Grid grid;
      Names names;
    };
    const std::vector<YRow> yolox = {
        {"741f328b", 352, 352, g352, {}},      {"0c32c3f8", 352, 352, g352, {}},
        {"043882d3", 192, 352, g192, {}},      {"1f6ffd97", 192, 352, g192, {}},
        {"f4531387", 192, 352, g192, {}},      {"1d684150", 352, 192, g352t, {}},
        {"297b44d7", 352, 192, g352t, {}},     {"ea4e43b9", 352, 192, g352t, {}},
        {"21dc696c", 256, 256, g256, {}},      {"7a928457", 256, 256, g256, {}},
        {"c8fa1074", 256, 256, g256, {}},      {"99e4d5d0", 352, 192, g352, {}},
        {"5512a0c5", 192, 352, g352, {}},      {"2b2ded32", 256, 256, g352, {}},
        {"9f71fc44", 640, 640, k640, by_objectness}, {"c0b56526", 352, 352, g352, by_objectness},
    };
    for (const YRow& r : yolox) {
      m.cards.push_back(Yolox(r.version, r.height, r.width, cls, reg, obj, Maps({2, 4, 1}, r.grid), 2, r.names,
                              true));
    }
    f.push_back(m);
  }
  const Grid k320 = {{40, 40}, {20, 20}, {10, 10}}, k384x640 = {{48, 80}, {24, 40}, {12, 20}},
             k288x512 = {{36, 64}, {18, 32}, {9, 16}}, k640x1280 = {{80, 160}, {40, 80}, {20, 40}},
             k576x1152 = {{72, 144}, {36, 72}, {18, 36}}, k320x640 = {{40, 80}, {20, 40}, {10, 20}},
             k416x832 = {{52, 104}, {26, 52}, {13, 26}}, k384x768 = {{48, 96}, {24, 48}, {12, 24}};
  const Names pt = {"pt_0", "pt_1", "pt_2"}, box = {"box_0", "box_1", "box_2"};
  // A YOLOX card that leaves the letterbox flags as the record had them.
  const auto framed = [](Card c) {
    c.writes_resize = false;
    c.keep_ratio = true;
    c.center_pad = true;
    return c;
  };
  // A 640 x 1280 YOLOX card of K classes that keeps the ratio at the top left.
  const auto wide = [&](const std::string& v, int k, bool imagenet) {
    return Yolox(v, 640, 1280, cls, det, obj, Maps({k, 4, 1}, k640x1280), k, {}, false, imagenet);
  };
  {
    Family p{"pet2cls", 18, Make<Pet2ClsModelConfig>(), {"520b8331", "", "", "", ""}, {}};
    Card g1 = Yolox("520b8331", 416, 416, cls, reg, pt, Maps({2, 4, 1}, k416), 2, {}, false, false);
    g1.keep_ratio = false;
    p.cards.push_back(g1);
    for (const auto& [v, side, grid] :
         {std::make_tuple("6069f6b1", 416, k416), std::make_tuple("08f463f6", 320, k320)}) {
      Card c = framed(Yolox(v, side, side, cls, reg, {}, Maps({2, 4}, grid), 2, {}, true, false));
      c.input = "images";
      c.type = KYOLOv8Head;
      c.offset = 0.5f;
      p.cards.push_back(c);
    }
    f.push_back(p);
  }
  {
    Family t{"tvk10cls", 19, Make<TVKModelConfig>(), {"7cdadb7b", "", "", "", ""}, {}};
    Card c = Yolox("7cdadb7b", 416, 416, {"887", "914", "941"}, {"888", "915", "942"}, {"889", "916", "943"},
                   Maps({10, 4, 1}, k416), 10, {}, false, false);
    c.keep_ratio = false;
    t.cards.push_back(c);
    f.push_back(t);
  }
  {
    // Three classes read from one-channel score maps.
    Family b{"basketball3cls", 20, Make<BasketBall3ClsModelConfig>(), {"b8b21ad2", "", "", "", ""}, {}};
    b.cards.push_back(framed(Yolox("b8b21ad2", 640, 640, cls, reg, obj, Maps({1, 4, 1}, k640), 3, {}, true)));
    for (const char* v : {"96d66987", "29fc3089", "581a9ce7"}) {
      b.cards.push_back(framed(Yolox(v, 384, 640, cls, reg, obj, Maps({1, 4, 1}, k384x640), 3, {}, true)));
    }
    b.cards.push_back(framed(Yolox("43905497", 288, 512, cls, reg, obj, Maps({1, 4, 1}, k288x512), 3, {}, true)));
    f.push_back(b);
  }
  f.push_back({"vehicle", 21, Make<VehicleModelConfig>(), {"eeb8f772", "", "", "", ""}, {wide("eeb8f772", 11, false)}});
  // The one-class sigmoid anchor model: its lists are assigned, its head set whole.
  const auto building_anchor = [&](const std::string& v, int h, int w, const Grid& grid) {
    Card c = Anchor(v, h, w, cls, det, Maps({9, 36}, grid), KAnchorBHead, 2, true, true, kOctaveRatios,
                    kThreeStrides, kOctaveScales, {}, kDeltaStds, false, 0.5f, {});
    c.assigns_info = true;
    c.center_pad = false;
    return c;
  };
  f.push_back({"building", 22, Make<BuildingModelConfig>(), {"3ee5f428", "", "", "", ""},
               {building_anchor("3ee5f428", 576, 1152, k576x1152), wide("0cf59baf", 7, false)}});
  f.push_back({"sculpture", 23, Make<SculptureModelConfig>(), {"323a4d2c", "", "", "", ""},
               {building_anchor("323a4d2c", 640, 1280, k640x1280)}});
  f.push_back({"camholder", 24, Make<CamholderModelConfig>(), {"d584abd7", "", "", "", ""},
               {Yolox("d584abd7", 640, 1280, cls, box, obj, Maps({1, 4, 1}, k640x1280), 1, {}, false, false),
                Yolox("0e6c616c", 320, 640, cls, box, obj, Maps({1, 4, 1}, k320x640), 1, {}, false, false),
                Yolox("e85c3db6", 416, 832, cls, det, obj, Maps({1, 4, 1}, k416x832), 1, {}, true, false),
                Yolox("c7e0ef7f", 384, 768, cls, det, obj, Maps({1, 4, 1}, k384x768), 1, {}, true, false),
                Yolox("76affe5c", 384, 768, cls, det, obj, Maps({2, 4, 1}, k384x768), 2, {}, true, false)}});
  f.push_back({"sportequip", 25, Make<SportEquipmentModelConfig>(), {"fc6aee39", "", "", "", ""},
               {wide("fc6aee39", 6, false), wide("speq0612", 6, true), wide("d7aca0b1", 6, true)}});
  f.push_back({"landscape", 26, Make<LandscapeModelConfig>(), {"3f9e5b41", "", "", "", ""},
               {wide("7083b154", 1, false), wide("3f9e5b41", 1, true), wide("41138f9d", 1, true)}});
  f.push_back({"building_sculpture", 27, Make<BuildingSculptureModelConfig>(), {"47521ec6", "", "", "", ""},
               {wide("47521ec6", 11, true), wide("a6ed42cf", 8, true)}});
  f.push_back({"person_rbkc", 30, Make<PersonRBKCModelConfig>(), {"5172eb34", "", "", "", ""},
               {wide("5172eb34", 5, true), wide("146b9be6", 5, true), wide("94d45304", 5, true)}});
  f.push_back({"vehicle_sport", 31, Make<VehicleSportModelConfig>(), {"3e0ac5c9", "", "", "", ""},
               {wide("3e0ac5c9", 14, true)}});
  {
    Family h{"horse", 32, Make<HorseModelConfig>(), {"da8762be", "", "", "", ""}, {}};
    h.cards.push_back(framed(Yolox("da8762be", 384, 640, cls, reg, obj, Maps({1, 4, 1}, k384x640), 1, {}, true)));
    // Three anchors a location, given as (width, height) pairs per stride.
    Card v5 = framed(Yolox("57a0f470", 416, 416, cls, reg, obj, Maps({3, 12, 3}, k416), 1, {}, true, false));
    v5.type = KYOLOv5Head;
    v5.bases = {12, 16, 19, 36, 40, 28, 36, 75, 76, 55, 72, 146, 142, 110, 192, 243, 459, 401};
    v5.writes_offset = false;
    h.cards.push_back(v5);
    f.push_back(h);
  }
  {
    Family p{"person_pet", 36, Make<PersonPetModelConfig>(), {"3fc52900", "", "", "", ""}, {}};
    p.cards.push_back(framed(Yolox("a94fbe94", 416, 416, cls, det, obj, Maps({2, 4, 1}, k416), 2, {}, true, false)));
    p.release_known = false;
    f.push_back(p);
  }
  return f;
}

// Records preset with markers: whatever a card does not write keeps them.
ModelExtraInfo MarkedInfo() {
  ModelExtraInfo i;
  i.description = "marked";
  i.is_image_input = true;
  i.keep_ratio = false;
  i.center_pad = false;
  i.pad_value = 33;
  i.multi_cls_output_names = {{"m"}};
  i.multi_box_output_names = {{"m"}};
  i.multi_obj_output_names = {{"m"}};
  return i;
}

BboxHead MarkedHead() {
  BboxHead h;
  h.use_sigmoid_cls = true;
  h.use_anchor_centers = true;
  h.background_first = true;
  h.num_keypoints = 7;
  h.keypoint_variance = 7.0f;
  h.head_type = KYOLOv8Head;
  h.num_classes = 77;
  h.center_offset = 7.0f;
  for (Floats* l : {&h.anchor_ratios, &h.strides, &h.target_means, &h.target_stds, &h.anchor_base_sizes,
                    &h.anchor_scales, &h.anchor_centers, &h.base_edges}) {
    *l = {7.0f};
  }
  h.attr_class_counts = {7};
  h.attr_class_names = {{"marker"}};
  return h;
}

void ExpectInfoUntouched(const ModelExtraInfo& a, const ModelExtraInfo& b) {
  EXPECT_EQ(a.description, b.description);
  EXPECT_EQ(a.is_image_input, b.is_image_input);
  EXPECT_EQ(a.input_names, b.input_names);
  EXPECT_EQ(a.input_shapes, b.input_shapes);
  EXPECT_EQ(a.output_names, b.output_names);
  EXPECT_EQ(a.output_shapes, b.output_shapes);
  EXPECT_EQ(a.cls_output_names, b.cls_output_names);
  EXPECT_EQ(a.box_output_names, b.box_output_names);
  EXPECT_EQ(a.obj_output_names, b.obj_output_names);
  EXPECT_EQ(a.mean, b.mean);
  EXPECT_EQ(a.scale, b.scale);
  EXPECT_EQ(a.output_level_index, b.output_level_index);
  EXPECT_EQ(a.keep_ratio, b.keep_ratio);
  EXPECT_EQ(a.center_pad, b.center_pad);
}

void ExpectHeadUntouched(const BboxHead& a, const BboxHead& b) {
  EXPECT_EQ(a.head_type, b.head_type);
  EXPECT_EQ(a.num_classes, b.num_classes);
  EXPECT_EQ(a.use_sigmoid_cls, b.use_sigmoid_cls);
  EXPECT_EQ(a.background_first, b.background_first);
  EXPECT_EQ(a.use_anchor_centers, b.use_anchor_centers);
  EXPECT_EQ(a.center_offset, b.center_offset);
  EXPECT_EQ(a.anchor_ratios, b.anchor_ratios);
  EXPECT_EQ(a.strides, b.strides);
  EXPECT_EQ(a.anchor_scales, b.anchor_scales);
  EXPECT_EQ(a.anchor_base_sizes, b.anchor_base_sizes);
  EXPECT_EQ(a.target_means, b.target_means);
  EXPECT_EQ(a.target_stds, b.target_stds);
  EXPECT_EQ(a.anchor_centers, b.anchor_centers);
}

std::vector<int32_t> TwiceLevels(size_t levels) {
  std::vector<int32_t> v;
  for (int k = 0; k < 2; ++k) {
    for (size_t l = 0; l < levels; ++l) v.push_back(static_cast<int32_t>(l));
  }
  return v;
}

class ModelCards : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = vxa::g_log_level;
    vxa::g_log_level = 0;
  }
  void TearDown() override { vxa::g_log_level = saved_; }
  int saved_ = 0;
};

TEST_F(ModelCards, EveryVersionFillsItsCardAndLeavesTheRestAlone) {
  for (const Family& fam : Families()) {
    for (const Card& c : fam.cards) {
      SCOPED_TRACE(std::string(fam.name) + " " + c.version);
      ModelExtraInfo info = MarkedInfo();
      BboxHead head = MarkedHead();
      const ModelExtraInfo info0 = info;
      const BboxHead head0 = head;
      ASSERT_EQ(fam.make(kRatio1x1, c.version)->SetParam(info, head), 0);

      EXPECT_EQ(info.input_names, Names{c.input});
      EXPECT_EQ(info.input_shapes, (Shapes{{1, 3, c.height, c.width}}));
      EXPECT_EQ(info.output_shapes, c.shapes);
      EXPECT_EQ(info.cls_output_names, c.cls);
      EXPECT_EQ(info.box_output_names, c.box);
      EXPECT_EQ(info.obj_output_names, c.obj);
      EXPECT_EQ(info.mean, c.mean);
      EXPECT_EQ(info.scale, c.norm);
      if (c.yolox || c.assigns_info) {
        EXPECT_EQ(info.output_names, c.explicit_names);
        EXPECT_TRUE(info.output_level_index.empty());
        EXPECT_EQ(info.keep_ratio, c.writes_resize ? c.keep_ratio : info0.keep_ratio);
        EXPECT_EQ(info.center_pad, c.writes_resize ? c.center_pad : info0.center_pad);
      } else {
        Names derived = c.cls;
        derived.insert(derived.end(), c.box.begin(), c.box.end());
        EXPECT_EQ(info.output_names, derived);
        EXPECT_EQ(info.output_level_index, TwiceLevels(c.cls.size()));
        // Only the one card that scales each axis on its own writes the pair.
        if (c.keep_ratio) {
          EXPECT_FALSE(info.keep_ratio);
          EXPECT_FALSE(info.center_pad);
        }
      }
      EXPECT_EQ(info.description, info0.description);
      EXPECT_EQ(info.is_image_input, info0.is_image_input);
      EXPECT_EQ(info.attr_output_names, info0.attr_output_names);
      EXPECT_EQ(info.kpt_output_names, info0.kpt_output_names);
      EXPECT_EQ(info.pad_value, 33);
      EXPECT_EQ(info.multi_cls_output_names, info0.multi_cls_output_names);
      EXPECT_EQ(info.multi_box_output_names, info0.multi_box_output_names);
      EXPECT_EQ(info.multi_obj_output_names, info0.multi_obj_output_names);

      EXPECT_EQ(head.head_type, c.type);
      EXPECT_EQ(head.num_classes, c.classes);
      EXPECT_EQ(head.strides, c.strides);
      EXPECT_FLOAT_EQ(head.center_offset, c.writes_offset ? c.offset : head0.center_offset);
      if (c.yolox) {
        EXPECT_EQ(head.use_sigmoid_cls, head0.use_sigmoid_cls);
        EXPECT_EQ(head.background_first, head0.background_first);
        EXPECT_EQ(head.use_anchor_centers, head0.use_anchor_centers);
        EXPECT_EQ(head.anchor_ratios, head0.anchor_ratios);
        EXPECT_EQ(head.anchor_scales, head0.anchor_scales);
        EXPECT_EQ(head.anchor_base_sizes, c.bases.empty() ? head0.anchor_base_sizes : c.bases);
        EXPECT_EQ(head.target_means, head0.target_means);
        EXPECT_EQ(head.target_stds, head0.target_stds);
        EXPECT_EQ(head.anchor_centers, head0.anchor_centers);
      } else {
        EXPECT_EQ(head.use_sigmoid_cls, c.sigmoid);
        EXPECT_EQ(head.background_first, c.background_first);
        EXPECT_EQ(head.use_anchor_centers, c.use_centers);
        EXPECT_EQ(head.anchor_ratios, c.ratios);
        EXPECT_EQ(head.anchor_scales, c.scales);
        EXPECT_EQ(head.anchor_base_sizes, c.bases);
        EXPECT_EQ(head.target_means, kZero4);
        EXPECT_EQ(head.target_stds, c.stds);
        EXPECT_EQ(head.anchor_centers, c.centers);
      }
      EXPECT_EQ(head.num_keypoints, head0.num_keypoints);
      EXPECT_EQ(head.keypoint_variance, head0.keypoint_variance);
      EXPECT_EQ(head.base_edges, head0.base_edges);
      EXPECT_EQ(head.attr_class_counts, head0.attr_class_counts);
      EXPECT_EQ(head.attr_class_names, head0.attr_class_names);
    }
  }
}

// Through the detection configuration: the description then holds the
// derived names and level index, and the fresh record's framing flags.
TEST_F(ModelCards, TheDescriptionDerivesNamesAndLevelsOfEveryVersion) {
  for (const Family& fam : Families()) {
    for (const Card& c : fam.cards) {
      SCOPED_TRACE(std::string(fam.name) + " " + c.version);
      const MMDetectionConfig config(static_cast<MMDetectionTask>(fam.task), kRatio1x1, c.version);
      EXPECT_EQ(config.version, c.version);
      const ModelExtraInfo& info = config.GetModelDescription()->GetExtraInfo();
      Names names = c.explicit_names;
      if (names.empty()) {
        for (const Names* l : {&c.cls, &c.box, &c.obj}) names.insert(names.end(), l->begin(), l->end());
      }
      EXPECT_EQ(info.output_names, names);
      EXPECT_EQ(info.output_level_index, TwiceLevels(c.cls.size()));
      EXPECT_EQ(info.keep_ratio, c.keep_ratio);
      EXPECT_EQ(info.center_pad, c.center_pad);
      EXPECT_EQ(info.pad_value, 127);
      EXPECT_EQ(info.input_shapes, (Shapes{{1, 3, c.height, c.width}}));
      EXPECT_EQ(config.GetBboxHead().head_type, c.type);
      EXPECT_EQ(config.GetBboxHead().num_classes, c.classes);
    }
  }
}

TEST_F(ModelCards, ReleaseVersionsByAspectRatioIndex) {
  for (const Family& fam : Families()) {
    SCOPED_TRACE(fam.name);
    // The index given is answered, whatever the object was built with.
    const auto config = fam.make(kRatio9x16, "");
    for (int r = 0; r < 5; ++r) {
      EXPECT_EQ(config->GetReleaseVersion(static_cast<InputAspectRatio>(r)), fam.releases[r]) << r;
    }
    EXPECT_EQ(config->GetReleaseVersion(static_cast<InputAspectRatio>(5)), "");
    EXPECT_EQ(config->GetReleaseVersion(static_cast<InputAspectRatio>(-1)), "");
    // An empty version resolves only where there is a release.
    for (int r = 0; r < 5; ++r) {
      const MMDetectionConfig c(static_cast<MMDetectionTask>(fam.task), static_cast<InputAspectRatio>(r), "");
      const std::string resolved = fam.release_known ? fam.releases[r] : "";
      EXPECT_EQ(c.version, resolved) << r;
      EXPECT_EQ(c.GetModelDescription()->GetExtraInfo().input_shapes.empty(), resolved.empty()) << r;
    }
  }
}

TEST_F(ModelCards, NearMissVersionsWriteNothing) {
  for (const Family& fam : Families()) {
    std::vector<std::string> misses = {"", "00000000"};
    for (const Card& c : fam.cards) {
      std::string upper = c.version;
      std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char ch) { return std::toupper(ch); });
      if (upper != c.version) misses.push_back(upper);
      misses.push_back(c.version.substr(0, 7));
      misses.push_back(c.version + "0");
      misses.push_back(" " + c.version.substr(1));
    }
    for (const std::string& v : misses) {
      SCOPED_TRACE(std::string(fam.name) + " '" + v + "'");
      ModelExtraInfo info = MarkedInfo();
      BboxHead head = MarkedHead();
      // At log level 0 a refusal is silent.
      testing::internal::CaptureStderr();
      EXPECT_EQ(fam.make(kRatio1x1, v)->SetParam(info, head), -1);
      EXPECT_EQ(fam.make(kRatio1x1, v)->GetReleaseVersion(kRatioReserved), "");
      EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
      ExpectInfoUntouched(info, MarkedInfo());
      EXPECT_EQ(info.pad_value, 33);
      ExpectHeadUntouched(head, MarkedHead());
    }
  }
}

// A refusal is one error-level record per operation, at the line the model
// keeps for it; only some models name the version they were given.
TEST_F(ModelCards, RefusalsLogTheirTextsAtErrorLevel) {
  struct Case {
    Maker make;
    const char* file;
    int ratio_line, version_line;
    bool names_version;
  };
  const std::vector<Case> cases = {
      {Make<BallModelConfig>(), "ball_model_config.h", 17, 42, true},
      {Make<BikeMotoModelConfig>(), "bikemoto_model_config.h", 18, 43, false},
      {Make<CocoModelConfig>(), "coco_model_config.h", 18, 37, false},
      {Make<OpenImagesModelConfig>(), "openimages_model_config.h", 18, 45, false},
      {Make<Aninal8CLSModelConfig>(), "animal8cls_model_config.h", 18, 45, false},
      {Make<Aninal9CLSModelConfig>(), "animal9cls_model_config.h", 18, 45, false},
      {Make<Aninal4CLSModelConfig>(), "animal4cls_model_config.h", 18, 107, false},
      {Make<HandModelConfig>(), "hand_model_config.h", 18, 210, true},
      {Make<WhiteBoard2clsModelConfig>(), "whiteboard2cls_model_config.h", 17, 33, true},
      {Make<WhiteBoardModelConfig>(), "whiteboard_model_config.h", 17, 75, true},
      {Make<FaceAndMaskModelConfig>(), "face_and_mask_model_config.h", 17, 293, true},
  };
  // The text after the record's head "E file:line:  ", up to its end.
  auto text_at = [](const std::string& log, const std::string& file, int line) {
    char head[96];
    std::snprintf(head, sizeof(head), " E %s:%04d:  ", file.c_str(), line);
    const size_t at = log.find(head);
    if (at == std::string::npos) return std::string("<no error record at ") + head + ">";
    const size_t from = at + std::strlen(head);
    return log.substr(from, log.find('\n', from) - from);
  };
  vxa::g_log_level = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    ModelExtraInfo info = MarkedInfo();
    BboxHead head = MarkedHead();
    testing::internal::CaptureStderr();
    const auto config = c.make(kRatio1x1, "0bad0bad");
    EXPECT_EQ(config->GetReleaseVersion(static_cast<InputAspectRatio>(7)), "");
    EXPECT_EQ(config->SetParam(info, head), -1);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(text_at(log, c.file, c.ratio_line), "invalid aspect ratio");
    EXPECT_EQ(text_at(log, c.file, c.version_line),
              c.names_version ? "invalid version number: 0bad0bad" : "invalid version number");
    // One record each: the texts end in a line feed of their own.
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 4) << log;
  }
}

TEST_F(ModelCards, OneMultiHeadCallChangesNothing) {
  for (const Family& fam : Families()) {
    SCOPED_TRACE(fam.name);
    ModelExtraInfo info = MarkedInfo();
    std::vector<BboxHead> heads = {MarkedHead()};
    EXPECT_EQ(fam.make(kRatio1x1, fam.cards.front().version)->MultiSetParam(info, heads), 0);
    ExpectInfoUntouched(info, MarkedInfo());
    ASSERT_EQ(heads.size(), 1u);
    ExpectHeadUntouched(heads[0], MarkedHead());
  }
}

// The two-head card appends its heads to the list it is given and fills only
// the multi-head lists of the record; a version it does not know leaves both.
TEST_F(ModelCards, TheTwoHeadCardAppendsItsHeadsAndRefusesNearMisses) {
  ModelExtraInfo info = MarkedInfo();
  info.cls_output_names = {"single"};
  std::vector<BboxHead> heads = {MarkedHead()};
  for (const char* v : {"", "f9a9246", "f9a9246d0", "F9A9246D", " 9a9246d"}) {
    SCOPED_TRACE(v);
    EXPECT_EQ(MultiDetPersonHeadFaceModelConfig(kRatio1x1, v).MultiSetParam(info, heads), -1);
    ExpectInfoUntouched(info, [] {
      ModelExtraInfo i = MarkedInfo();
      i.cls_output_names = {"single"};
      return i;
    }());
    EXPECT_EQ(info.multi_cls_output_names, MarkedInfo().multi_cls_output_names);
    ASSERT_EQ(heads.size(), 1u);
  }
  BboxHead single = MarkedHead();
  EXPECT_EQ(MultiDetPersonHeadFaceModelConfig(kRatio1x1, "f9a9246d").SetParam(info, single), -1);
  ExpectHeadUntouched(single, MarkedHead());

  // The version is used whatever the aspect ratio.
  ASSERT_EQ(MultiDetPersonHeadFaceModelConfig(kRatio3x1, "f9a9246d").MultiSetParam(info, heads), 0);
  ASSERT_EQ(heads.size(), 3u);
  ExpectHeadUntouched(heads[0], MarkedHead());
  for (size_t i = 1; i < heads.size(); ++i) {
    const BboxHead& h = heads[i];
    EXPECT_EQ(h.head_type, KMultiYOLOXHead);
    EXPECT_EQ(h.num_classes, 1);
    EXPECT_EQ(h.strides, kThreeStrides);
    EXPECT_EQ(h.center_offset, 0.0f);
    EXPECT_FALSE(h.use_sigmoid_cls || h.background_first || h.use_anchor_centers);
    EXPECT_EQ(h.num_keypoints, 0);
    EXPECT_EQ(h.keypoint_variance, 0.0f);
    for (const Floats* l : {&h.anchor_ratios, &h.target_means, &h.target_stds, &h.anchor_base_sizes,
                            &h.anchor_scales, &h.anchor_centers, &h.base_edges}) {
      EXPECT_TRUE(l->empty());
    }
  }
  // The names and shapes themselves are checked through the detection configuration.
  EXPECT_EQ(info.input_shapes, (Shapes{{1, 3, 416, 416}}));
  EXPECT_EQ(info.output_shapes.size(), 18u);
  EXPECT_EQ(info.multi_cls_output_names.size(), 2u);
  EXPECT_EQ(info.mean, (Floats{0, 0, 0}));
  // The single-head lists, the letterbox flags and the padding are not the card's.
  EXPECT_EQ(info.cls_output_names, Names{"single"});
  EXPECT_TRUE(info.box_output_names.empty() && info.obj_output_names.empty() && info.output_names.empty());
  EXPECT_FALSE(info.keep_ratio);
  EXPECT_FALSE(info.center_pad);
  EXPECT_EQ(info.pad_value, 33);
  EXPECT_EQ(MultiDetPersonHeadFaceModelConfig(kRatio3x1, "").GetReleaseVersion(kRatio1x1), "f9a9246d");
  for (int r = 1; r < 5; ++r) {
    EXPECT_EQ(MultiDetPersonHeadFaceModelConfig(kRatio1x1, "").GetReleaseVersion(static_cast<InputAspectRatio>(r)), "");
  }
}

}  // namespace model_cards_test
