#pragma once

// Watches the rate at which the virtual camera's effect algorithms run and
// reports when it has stayed low for eight consecutive fresh readings.

#include <QObject>
#include <QTimer>
#include <functional>

namespace Rureva {

class AlgFpsMonitor : public QObject {
  Q_OBJECT

 public:
  static constexpr int kIntervalMs = 3000;
  static constexpr int kLowFps = 11;
  static constexpr int kLowReadings = 8;

  explicit AlgFpsMonitor(QObject* parent = nullptr);
  ~AlgFpsMonitor() override;

  void UpdateFps(int fps);
  void SetCanDetectPredicate(std::function<bool()> predicate) { can_detect_ = std::move(predicate); }
  // Whether the user chose to ignore the tip for this run; the settings
  // answer unless a test replaces it.
  void SetTipIgnoredQuery(std::function<bool()> query) { tip_ignored_ = std::move(query); }

 signals:
  void lowFpsDetected();

 private slots:
  void onTimeout();

 private:
  QTimer* timer_;
  int32_t fps_ = 0;
  bool fps_updated_ = false;
  int32_t low_fps_count_ = 0;
  std::function<bool()> can_detect_;
  std::function<bool()> tip_ignored_;
};

}  // namespace Rureva
