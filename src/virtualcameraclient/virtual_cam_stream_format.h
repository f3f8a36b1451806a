#pragma once

// The virtual camera's output format and frame rate as the user chooses
// them. On this platform no program that reads the virtual camera chooses
// them itself, so the application does what such a program would: it reads
// the formats and frame durations the extension publishes and writes the
// chosen format index and frame duration to the extension's stream
// properties. The choice is kept in the application's settings and written
// again whenever the extension (a new start of it, too) shows other values.
// The extension is talked to on a thread of its own, never the window's.

#include <QtCore/QObject>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtCore/QVariantList>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace cmio {
class Hardware;
}

namespace Rureva {

class VirtualCamStreamFormat : public QObject {
  Q_OBJECT
  // "1920 x 1080" per format the extension offers, in its index order;
  // empty until the extension was reached once.
  Q_PROPERTY(QStringList formats READ formats NOTIFY formatsChanged)
  // The frame rates the chosen format offers, highest first.
  Q_PROPERTY(QVariantList rates READ rates NOTIFY formatsChanged)
  Q_PROPERTY(int formatIndex READ formatIndex WRITE setFormatIndex NOTIFY choiceChanged)
  Q_PROPERTY(int frameRate READ frameRate WRITE setFrameRate NOTIFY choiceChanged)
  // Whether the extension streams in the chosen format and rate now.
  Q_PROPERTY(bool applied READ applied NOTIFY appliedChanged)

 public:
  // `poll_ms`: how often the extension is looked at.
  explicit VirtualCamStreamFormat(QObject* parent = nullptr, int poll_ms = 2000);
  ~VirtualCamStreamFormat() override;
  static VirtualCamStreamFormat* Singleton();

  QStringList formats() const;
  QVariantList rates() const;
  int formatIndex() const;
  int frameRate() const;
  bool applied() const;
  void setFormatIndex(int index);
  void setFrameRate(int rate);

  static constexpr int kDefaultFormatIndex = 2;  // 1920 x 1080
  static constexpr int kDefaultFrameRate = 30;

 signals:
  void formatsChanged();
  void choiceChanged();
  void appliedChanged();

 private:
  struct Offer {
    QString label;
    std::vector<int> rates;  // highest first
  };
  void Run();
  // One look at the extension: reads what it offers and streams, writes
  // the choice where it differs. False when the extension is not there.
  bool SyncOnce(int index, int rate, std::vector<Offer>* offers, bool* applied);
  void Save();
  void Wake();

  const int poll_ms_;
  std::unique_ptr<cmio::Hardware> hardware_;
  mutable std::mutex mutex_;  // everything below
  std::condition_variable wake_;
  std::vector<Offer> offers_;
  int index_ = kDefaultFormatIndex;
  int rate_ = kDefaultFrameRate;
  bool applied_ = false;
  bool dirty_ = false;
  bool stop_ = false;
  std::thread thread_;
};

}  // namespace Rureva
