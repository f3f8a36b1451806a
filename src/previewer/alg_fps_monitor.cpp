/*
 * Samples the last reported rate on a timer and signals after enough low readings in a row; a
 * reading is counted once, however many ticks pass.
 */
#include "previewer/alg_fps_monitor.h"

#include "llog/llog.h"
#include "settings/app_settings.h"

namespace Rureva {

AlgFpsMonitor::AlgFpsMonitor(QObject* parent) : QObject(parent), timer_(new QTimer(this)) {
  timer_->setInterval(kIntervalMs);
  connect(timer_, &QTimer::timeout, this, &AlgFpsMonitor::onTimeout);
  timer_->start();
  tip_ignored_ = [] { return AppSettings::Singleton()->enableFPSToLowTip(); };
}

AlgFpsMonitor::~AlgFpsMonitor() {
  if (timer_->isActive()) timer_->stop();
  can_detect_ = nullptr;
}

void AlgFpsMonitor::UpdateFps(int fps) {
  fps_ = fps;
  fps_updated_ = true;
}

void AlgFpsMonitor::onTimeout() {
  if (fps_ == 0 || (can_detect_ && !can_detect_())) {
    low_fps_count_ = 0;
    return;
  }
  LLOGI << "FPS: " << fps_;
  if (!fps_updated_) return;
  fps_updated_ = false;
  if (fps_ > kLowFps) {
    low_fps_count_ = 0;
    return;
  }
  // With eight readings required, counts 0 to 6 return here and the eighth low one, at count 7,
  // goes on.
  if (low_fps_count_++ < kLowReadings - 1) return;
  if (!(tip_ignored_ && tip_ignored_())) emit lowFpsDetected();
  low_fps_count_ = 0;
}

}  // namespace Rureva
