/*
 * Keeps the virtual camera streaming in the chosen format and rate. The setters store and save the
 * choice, then wake a worker thread; that thread runs SyncOnce after a wake and otherwise every
 * poll_ms_, reads what the camera offers and writes what differs. The two sides share the choice,
 * the offers and the flags under mutex_, which is held neither during a hardware call nor while a
 * signal is emitted. Results return as signals queued to the object's own thread.
 */
#include "virtualcameraclient/virtual_cam_stream_format.h"

#include <pthread.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QMetaObject>
#include <QtCore/QPointer>
#include <QtCore/QSettings>

#include <algorithm>
#include <chrono>

#include "coremediaio/cmio.h"
#include "coremediaio/hardware.h"
#include "llog/llog.h"

namespace Rureva {

namespace {

// Picks the camera out of the device list: SyncOnce compares this UID exactly and does not look at
// device names.
constexpr char kStreamFormatUid[] = "4BA85DDE-7965-43F0-BEF3-EF2BD91FB4D3";
// Save writes both keys and the constructor reads them, so a key renamed here loses the saved
// choice and falls back to the defaults, 2 and 30.
constexpr char kFormatIndexKey[] = "VirtualCamera/streamFormatIndex";
constexpr char kFrameRateKey[] = "VirtualCamera/streamFrameRate";
// A write of the format is answered once the camera has changed its
// stream, which can take seconds.
constexpr int kStreamFormatTimeoutMs = 10000;

cmio::PropertyAddress SfAddress(cmio::PropertySelector selector) {
  cmio::PropertyAddress address;
  address.selector = selector;
  return address;
}

// The rate of a duration "value/timescale", 0 when it has none.
int SfRateOf(const QString& duration) {
  // The rate is scale / value in whole numbers: "1/30" gives 30, "1001/30000" gives 29. Text
  // without exactly one slash, or with a part that is not a positive number, gives 0, so the
  // division never meets a zero.
  const QStringList parts = duration.trimmed().split(QLatin1Char('/'));
  if (parts.size() != 2) return 0;
  bool ok_value = false, ok_scale = false;
  const qlonglong value = parts[0].toLongLong(&ok_value);
  const qlonglong scale = parts[1].toLongLong(&ok_scale);
  if (!ok_value || !ok_scale || value <= 0 || scale <= 0) return 0;
  return int(scale / value);
}

}  // namespace

VirtualCamStreamFormat::VirtualCamStreamFormat(QObject* parent, int poll_ms) : QObject(parent), poll_ms_(poll_ms) {
  cmio::HardwareOptions options;
  options.timeout_ms = kStreamFormatTimeoutMs;
  hardware_ = std::make_unique<cmio::Hardware>(options);
  QSettings settings;
  index_ = settings.value(kFormatIndexKey, kDefaultFormatIndex).toInt();
  rate_ = settings.value(kFrameRateKey, kDefaultFrameRate).toInt();
  // Started last: Run uses hardware_, index_ and rate_ at once, and up to here they could be set
  // without the lock.
  thread_ = std::thread([this] { Run(); });
}

VirtualCamStreamFormat::~VirtualCamStreamFormat() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
    wake_.notify_all();
  }
  // The lock has to be free by now, since Run takes it to see stop_. A SyncOnce in progress is
  // finished first, so this can wait for its hardware calls.
  thread_.join();
}

VirtualCamStreamFormat* VirtualCamStreamFormat::Singleton() {
  // The application owns it, so that its thread ends before the rest goes.
  static QPointer<VirtualCamStreamFormat> instance;
  if (!instance) instance = new VirtualCamStreamFormat(QCoreApplication::instance());
  return instance;
}

QStringList VirtualCamStreamFormat::formats() const {
  std::lock_guard<std::mutex> lock(mutex_);
  QStringList labels;
  for (const Offer& offer : offers_) labels << offer.label;
  return labels;
}

QVariantList VirtualCamStreamFormat::rates() const {
  std::lock_guard<std::mutex> lock(mutex_);
  QVariantList list;
  if (index_ >= 0 && size_t(index_) < offers_.size()) {
    for (int rate : offers_[size_t(index_)].rates) list << rate;
  }
  return list;
}

int VirtualCamStreamFormat::formatIndex() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return index_;
}

int VirtualCamStreamFormat::frameRate() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return rate_;
}

bool VirtualCamStreamFormat::applied() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return applied_;
}

void VirtualCamStreamFormat::setFormatIndex(int index) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // While offers_ is empty no upper bound is known, so any index from 0 up is taken; SyncOnce
    // checks it against the real list.
    if (index == index_ || index < 0 || (!offers_.empty() && size_t(index) >= offers_.size())) return;
    index_ = index;
    // A rate the new format does not offer becomes its highest.
    if (size_t(index) < offers_.size()) {
      const std::vector<int>& offered = offers_[size_t(index)].rates;
      if (!offered.empty() && std::find(offered.begin(), offered.end(), rate_) == offered.end()) rate_ = offered.front();
    }
    applied_ = false;
  }
  // Signals go out only after the lock is released: a directly connected slot may read the
  // properties, whose getters take the same non-recursive mutex.
  LLOGI << "virtual camera format chosen: " << index;
  Save();
  emit choiceChanged();
  // The rates property is announced by this signal too, and it changes with the chosen format.
  emit formatsChanged();
  emit appliedChanged();
  Wake();
}

void VirtualCamStreamFormat::setFrameRate(int rate) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (rate == rate_ || rate <= 0) return;
    // With a known list only an offered rate is accepted; without one, any positive rate is kept.
    if (index_ >= 0 && size_t(index_) < offers_.size()) {
      const std::vector<int>& offered = offers_[size_t(index_)].rates;
      if (std::find(offered.begin(), offered.end(), rate) == offered.end()) return;
    }
    rate_ = rate;
    applied_ = false;
  }
  LLOGI << "virtual camera frame rate chosen: " << rate;
  Save();
  emit choiceChanged();
  emit appliedChanged();
  Wake();
}

void VirtualCamStreamFormat::Save() {
  int index, rate;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    index = index_;
    rate = rate_;
  }
  QSettings settings;
  settings.setValue(kFormatIndexKey, index);
  settings.setValue(kFrameRateKey, rate);
  settings.sync();
}

void VirtualCamStreamFormat::Wake() {
  std::lock_guard<std::mutex> lock(mutex_);
  // Set under the lock and tested by the wait in Run, so a choice made while SyncOnce works is not
  // lost: the wait then returns at once.
  dirty_ = true;
  wake_.notify_all();
}

// Works without the lock, on copies of the choice. True means the camera was reached and its lists
// were read, even if nothing could be written; only *applied tells whether the choice was taken.
bool VirtualCamStreamFormat::SyncOnce(int index, int rate, std::vector<Offer>* offers, bool* applied) {
  *applied = false;
  std::vector<cmio::ObjectID> devices;
  if (hardware_->GetDeviceList(&devices) != cmio::kNoError) return false;
  cmio::ObjectID device = cmio::kObjectUnknown;
  for (cmio::ObjectID candidate : devices) {
    std::string uid;
    if (hardware_->GetStringProperty(candidate, SfAddress(cmio::kDevicePropertyDeviceUID), &uid) == cmio::kNoError &&
        uid == kStreamFormatUid) {
      device = candidate;
      break;
    }
  }
  if (device == cmio::kObjectUnknown) return false;
  std::string sizes, durations, active, duration;
  if (hardware_->GetStringProperty(device, SfAddress(cmio::kStreamPropertyFormats), &sizes) != cmio::kNoError ||
      hardware_->GetStringProperty(device, SfAddress(cmio::kStreamPropertyFrameDurations), &durations) !=
          cmio::kNoError) {
    return false;
  }
  // Both lists match by position. "1280x720,1920x1080" with "1/60 1/30 1/60,1/30;1/30 1/30 1/30"
  // gives "1280 x 720" at 60 and 30, then "1920 x 1080" at 30.
  const QStringList size_list = QString::fromStdString(sizes).split(QLatin1Char(','), Qt::SkipEmptyParts);
  const QStringList duration_list = QString::fromStdString(durations).split(QLatin1Char(';'));
  offers->clear();
  for (int i = 0; i < size_list.size(); ++i) {
    Offer offer;
    offer.label = QString(size_list[i]).replace(QLatin1Char('x'), QStringLiteral(" x "));
    // Shortest, longest, then the valid durations.
    const QStringList fields = i < duration_list.size() ? duration_list[i].split(QLatin1Char(' ')) : QStringList();
    if (fields.size() == 3) {
      for (const QString& valid : fields[2].split(QLatin1Char(','))) {
        const int r = SfRateOf(valid);
        if (r > 0 && std::find(offer.rates.begin(), offer.rates.end(), r) == offer.rates.end()) offer.rates.push_back(r);
      }
    }
    // Sorting through reverse iterators puts the highest rate first, which the front() fallbacks
    // here and in setFormatIndex rely on.
    std::sort(offer.rates.rbegin(), offer.rates.rend());
    offers->push_back(offer);
  }
  // The offers still go back to the caller, but nothing is written for an index the camera does
  // not have.
  if (index < 0 || size_t(index) >= offers->size()) return true;
  const std::vector<int>& offered = (*offers)[size_t(index)].rates;
  if (!offered.empty() && std::find(offered.begin(), offered.end(), rate) == offered.end()) rate = offered.front();
  if (hardware_->GetStringProperty(device, SfAddress(cmio::kStreamPropertyActiveFormatIndex), &active) !=
          cmio::kNoError ||
      hardware_->GetStringProperty(device, SfAddress(cmio::kStreamPropertyFrameDuration), &duration) !=
          cmio::kNoError) {
    return true;
  }
  // Only what differs is written, so a poll that finds the choice in force just reads. A write
  // answered without error counts as applied; the next poll reads the values again.
  bool index_ok = active == std::to_string(index);
  bool rate_ok = SfRateOf(QString::fromStdString(duration)) == rate;
  if (!index_ok) {
    const cmio::OSStatus status = hardware_->SetStringProperty(
        device, SfAddress(cmio::kStreamPropertyActiveFormatIndex), std::to_string(index));
    LLOGI << "virtual camera format " << index << " written, status " << status;
    index_ok = status == cmio::kNoError;
  }
  if (!rate_ok) {
    const cmio::OSStatus status =
        hardware_->SetStringProperty(device, SfAddress(cmio::kStreamPropertyFrameDuration), "1/" + std::to_string(rate));
    LLOGI << "virtual camera frame duration 1/" << rate << " written, status " << status;
    rate_ok = status == cmio::kNoError;
  }
  *applied = index_ok && rate_ok;
  return true;
}

void VirtualCamStreamFormat::Run() {
  ::pthread_setname_np(::pthread_self(), "vcam-format");
  for (;;) {
    int index, rate;
    {
      // dirty_ is cleared in the same locked step that copies the choice: cleared later, it could
      // wipe out a choice made after the copy.
      std::lock_guard<std::mutex> lock(mutex_);
      if (stop_) return;
      dirty_ = false;
      index = index_;
      rate = rate_;
    }
    std::vector<Offer> offers;
    bool applied = false;
    const bool reached = SyncOnce(index, rate, &offers, &applied);
    bool offers_changed = false, applied_changed = false;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      // A camera that is reached but lists no formats leaves the held offers as they were.
      if (reached && !offers.empty()) {
        offers_changed = offers.size() != offers_.size();
        for (size_t i = 0; !offers_changed && i < offers.size(); ++i) {
          offers_changed = offers[i].label != offers_[i].label || offers[i].rates != offers_[i].rates;
        }
        if (offers_changed) offers_ = offers;
      } else if (!reached && !offers_.empty()) {
        // No extension answers (it ended): nothing is offered, and nothing
        // is being switched, until one runs again.
        offers_.clear();
        offers_changed = true;
      }
      // Applied only if the choice did not change meanwhile.
      const bool now_applied = applied && index == index_ && rate == rate_;
      applied_changed = now_applied != applied_;
      applied_ = now_applied;
      if (stop_) return;
      if (offers_changed || applied_changed) {
        // Run is on the worker thread, so the signals are queued to the object's thread; a call
        // still queued when the object is deleted is dropped.
        QMetaObject::invokeMethod(
            this,
            [this, offers_changed, applied_changed] {
              if (offers_changed) emit formatsChanged();
              if (applied_changed) emit appliedChanged();
            },
            Qt::QueuedConnection);
      }
      wake_.wait_for(lock, std::chrono::milliseconds(poll_ms_), [this] { return stop_ || dirty_; });
    }
  }
}

}  // namespace Rureva
