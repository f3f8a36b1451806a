#pragma once

#include <functional>
#include <map>
#include <memory>
#include <type_traits>
#include <utility>

#include "trackerv2/tracker_solution.h"

namespace vxa {

class PlaneTracker;
class TrackerAlgorithm;

// Every tracker of the library by solution number: a creator of the target
// tracker around a given algorithm and a creator of the algorithm. The map
// is filled once by the registrations of the registry's own source unit
// while the process starts and only read afterwards.
//
// To make a working tracker: find the solution's entry, call the algorithm
// creator and wrap the result in a shared pointer, hand it to the tracker
// creator, own what it returns, configure it, then Init once and Update per
// frame. Both creators return objects made with new that the caller owns.
class TrackerFactory {
 public:
  using TrackerCreator = std::function<PlaneTracker*(const std::shared_ptr<TrackerAlgorithm>&)>;
  using AlgorithmCreator = std::function<TrackerAlgorithm*()>;
  using Creators = std::pair<TrackerCreator, AlgorithmCreator>;

  static TrackerFactory& Get();

  static std::map<TrackerSolution, Creators> track_map_;

  // Registers Tracker around Algorithm under a solution; the first
  // registration of a number stays and later ones are dropped. A tracker
  // that tracks without an algorithm is made with its default constructor
  // and the algorithm it is given is not kept.
  template <typename Tracker, typename Algorithm>
  class TrackerRegister {
   public:
    explicit TrackerRegister(TrackerSolution solution) {
      Get();
      if (track_map_.find(solution) != track_map_.end()) return;
      track_map_.emplace(
          solution,
          Creators(&MakeTracker<Tracker>, []() -> TrackerAlgorithm* { return new Algorithm(); }));
    }
  };

 private:
  TrackerFactory() = default;

  template <typename Tracker>
  static PlaneTracker* MakeTracker(const std::shared_ptr<TrackerAlgorithm>& algorithm) {
    if constexpr (std::is_constructible_v<Tracker, const std::shared_ptr<TrackerAlgorithm>&>) {
      return new Tracker(algorithm);
    } else {
      static_cast<void>(algorithm);
      return new Tracker();
    }
  }
};

}  // namespace vxa
