#pragma once

#include "trackerv2/library/staple_zede/staple_tracker.h"

namespace vxt_zede {

// The person variant of the fixed-memory Staple tracker: the default
// settings with a grey-level translation filter instead of gradient
// histograms, which is cheaper on the large boxes of people. Its settings
// come from its constructor; ReadParam keeps the algorithm's default.
class PersonTrackerLite : public StapleTrackerZede {
 public:
  PersonTrackerLite() : StapleTrackerZede(LiteCfg()) {}

 private:
  static StapleCfg LiteCfg() {
    StapleCfg cfg;
    cfg.translation.feature_type = CF_GRAY;
    return cfg;
  }
};

}  // namespace vxt_zede
