/*
 * Ties solution numbers to pairs of types: a controller class first, then the tracking algorithm
 * class it is paired with. No function has to be called for this, because the constructors of the
 * registration objects do the work during static initialisation. What they share is the static map
 * track_map_, so its definition has to stay above them. A new solution needs its controller's
 * header, a solution number and one more registration object. Code in another source file that
 * looks up a solution during its own static initialisation has no guaranteed order against these
 * objects and may run before the map is filled.
 */
#include "trackerv2/tracker_factory.h"

#include "trackerv2/controller/detectiontracker/person_tracker.h"
#include "trackerv2/controller/detectiontracker/pet_tracker.h"
#include "trackerv2/controller/detectiontracker/shoulder_tracker.h"
#include "trackerv2/controller/longtermtracker/longterm_ball_tracker.h"
#include "trackerv2/controller/longtermtracker/longterm_cf_tracker.h"
#include "trackerv2/controller/longtermtracker/longterm_deep_tracker.h"
#include "trackerv2/controller/longtermtracker/longterm_face_tracker.h"
#include "trackerv2/controller/longtermtracker/longterm_fear_tracker.h"
#include "trackerv2/controller/longtermtracker/longterm_head_tracker.h"
#include "trackerv2/controller/longtermtracker/longterm_light_mb_tracker.h"
#include "trackerv2/controller/longtermtracker/longterm_light_tracker.h"
#include "trackerv2/controller/longtermtracker/longterm_static_tracker.h"
#include "trackerv2/controller/longtermtracker/longterm_test_tracker.h"
#include "trackerv2/controller/longtermtracker/pano_person_deep_det_tracker.h"
#include "trackerv2/controller/longtermtracker/staple_person_tracker.h"
#include "trackerv2/controller/longtermtracker/tvk2_head_tracker.h"
#include "trackerv2/controller/longtermtracker/tvk_face_tracker.h"
#include "trackerv2/controller/longtermtracker/tvk_head_tracker.h"
#include "trackerv2/controller/longtermtracker/tvk_horse_tracker.h"
#include "trackerv2/controller/longtermtracker/tvk_person_tracker.h"
#include "trackerv2/controller/longtermtracker/tvk_pet_tracker.h"
#include "trackerv2/controller/longtermtracker/uav_person_deep_tracker.h"
#include "trackerv2/controller/longtermtracker/uav_person_tracker.h"
#include "trackerv2/controller/multitracker/tvk_multiperson_tracker.h"
#include "trackerv2/controller/shorttermtracker/shortterm_tracker.h"
#include "trackerv2/infinite_tracker.h"
#include "trackerv2/library/feartrack/fear_tracker.h"
#include "trackerv2/library/lighttrack/light_tracker.h"
#include "trackerv2/library/siamrpn/siamrpn_tracker.h"
#include "trackerv2/library/staple/staple_tracker.h"
#include "trackerv2/person_tracker_lite.h"
#include "trackerv2/plane_tracker.h"

namespace vxa {

// The local static is built on the first call, and the language guarantees a single construction
// even when several threads arrive together. The map is a static member, so it does not depend on
// this object having been built.
TrackerFactory& TrackerFactory::Get() {
  static TrackerFactory factory;
  return factory;
}

// Defined before the registrations below, so it is built before they run.
std::map<TrackerSolution, TrackerFactory::Creators> TrackerFactory::track_map_;

namespace {

using vxt::FearTracker;
using vxt::LightTracker;
using vxt::SiamRPNTrackerv2;
using vxt::StapleTrackerv2;
using vxt_zede::PersonTrackerLite;
using vxt_zede::StapleTrackerZede;

// Registration order is part of start-up: a number registered twice keeps
// its first pair.
const TrackerFactory::TrackerRegister<LongTermCFTracker, StapleTrackerv2> reg_long_term_cf(LONG_TERM_CF);
// Nothing reads these variables by name; they exist for the effect of their constructors. Deleting
// one still compiles here and simply leaves its number without a pair.
const TrackerFactory::TrackerRegister<LongTermDeepTracker, SiamRPNTrackerv2> reg_long_term_deep(LONG_TERM_DEEP);
const TrackerFactory::TrackerRegister<LongTermLightTracker, LightTracker> reg_long_term_light(LONG_TERM_LIGHT);
// LightTracker also serves LONG_TERM_LIGHT, UAV_PERSON_DEEP and PANO_PERSON_DEEP_DET, each under a
// different controller, so a change to that algorithm reaches four solutions.
const TrackerFactory::TrackerRegister<LongTermLightMbTracker, LightTracker> reg_long_term_light_mb(LONG_TERM_LIGHT_MB);
const TrackerFactory::TrackerRegister<LongTermFEARTracker, FearTracker> reg_long_term_fear(LONG_TERM_FEAR);
const TrackerFactory::TrackerRegister<LongTermBallTracker, SiamRPNTrackerv2> reg_long_term_ball(LONG_TERM_BALL);
const TrackerFactory::TrackerRegister<LongTermHeadTracker, SiamRPNTrackerv2> reg_long_term_head(LONG_TERM_HEAD);
const TrackerFactory::TrackerRegister<StaplePersonTracker, StapleTrackerv2> reg_staple_person(STAPLE_PERSON);
const TrackerFactory::TrackerRegister<PersonTrackerv2, SiamRPNTrackerv2> reg_person_v2(PERSON_V2);
// PersonTrackerLite comes from vxt_zede, as the using-declarations above show, while the Staple,
// SiamRPN, Light and Fear trackers named without a suffix of their own there come from vxt.
const TrackerFactory::TrackerRegister<UavPersonTracker, PersonTrackerLite> reg_uav_person(UAV_PERSON);
const TrackerFactory::TrackerRegister<UavPersonDeepTracker, LightTracker> reg_uav_person_deep(UAV_PERSON_DEEP);
const TrackerFactory::TrackerRegister<PanoPersonDeepDetTracker, LightTracker> reg_pano_person_deep_det(
    PANO_PERSON_DEEP_DET);
// ShortTermTracker is registered twice, with Staple here and with SiamRPN on the next line. Only
// the number tells the two apart, so they must stay distinct: with equal numbers the Staple pair
// would be kept and the SiamRPN pair could not be selected.
const TrackerFactory::TrackerRegister<ShortTermTracker, StapleTrackerv2> reg_short_term_staple(SHORT_TERM_STAPLE);
const TrackerFactory::TrackerRegister<ShortTermTracker, SiamRPNTrackerv2> reg_short_term_siam(SHORT_TERM_SIAM);
// StapleTrackerZede and StapleTrackerv2 are separate types from separate namespaces. Changing one
// for the other changes the algorithm behind the solution, even though the controller stays the
// same.
const TrackerFactory::TrackerRegister<InfiniteTracker, StapleTrackerZede> reg_infinite(INFINITE);
const TrackerFactory::TrackerRegister<LongTermFaceTracker, StapleTrackerZede> reg_long_term_face(LONG_TERM_FACE);
const TrackerFactory::TrackerRegister<LongTermShoulderTracker, StapleTrackerZede> reg_long_term_shoulder(
    LONG_TERM_SHOULDER);
const TrackerFactory::TrackerRegister<TvkPersonTracker, PersonTrackerLite> reg_tvk_person(TVK_PERSON);
const TrackerFactory::TrackerRegister<TvkHeadTracker, PersonTrackerLite> reg_tvk_head(TVK_HEAD);
const TrackerFactory::TrackerRegister<TvkFaceTracker, StapleTrackerZede> reg_tvk_face(TVK_FACE);
const TrackerFactory::TrackerRegister<LongTermPetTracker, StapleTrackerZede> reg_long_term_pet(LONG_TERM_PET);
// The two pet solutions differ in both halves of the pair: LONG_TERM_PET combines its own
// controller with StapleTrackerZede, this one uses FearTracker.
const TrackerFactory::TrackerRegister<TvkPetTracker, FearTracker> reg_tvk_pet(TVK_PET);
const TrackerFactory::TrackerRegister<TvkHorseTracker, StapleTrackerv2> reg_tvk_horse(TVK_HORSE);
// The time-lapse tracker drops the algorithm it is given for a slower
// learning Staple filter of its own.
const TrackerFactory::TrackerRegister<LongtermTimelaspeTracker, StapleTrackerv2> reg_long_term_timelapse(
    LONG_TERM_TIMELAPSE);
const TrackerFactory::TrackerRegister<TvkAutoCaptureTracker, StapleTrackerv2> reg_tvk_auto_capture(TVK_AUTO_CAPTURE);
const TrackerFactory::TrackerRegister<TvkMultiPersonTracker, StapleTrackerv2> reg_tvk_multi_person(TVK_MULTI_PERSON);
// Shares PersonTrackerLite with TVK_HEAD but has its own controller, so both head solutions can be
// registered side by side.
const TrackerFactory::TrackerRegister<Tvk2HeadTracker, PersonTrackerLite> reg_tvk2_head(TVK2_HEAD);
const TrackerFactory::TrackerRegister<LongTermTestTracker, PersonTrackerLite> reg_long_term_test(LONG_TERM_TEST);

}  // namespace

}  // namespace vxa
