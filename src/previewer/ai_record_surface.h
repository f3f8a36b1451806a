#pragma once

// Carries the live preview into the video sink of the AI recording view.

#include <QObject>
#include <QPointer>
#include <QSize>
#include <QVideoFrame>
#include <QVideoSink>
#include <memory>

namespace Rureva {

class AiRecordSurface : public QObject {
  Q_OBJECT
  Q_PROPERTY(QVideoSink* videoSurface READ videoSurface WRITE setVideoSurface NOTIFY videoSurfaceChanged)

 public:
  explicit AiRecordSurface(QObject* parent = nullptr) : QObject(parent) {}

  QVideoSink* videoSurface() const { return video_sink_; }
  void setVideoSurface(QVideoSink* sink);
  void stop();
  QSize frameSize() const { return frame_size_; }

 public slots:
  void onUpdateVideoData(std::shared_ptr<QVideoFrame> frame);
  void onProcessVideoFrame(const QVideoFrame& frame);

 signals:
  void videoSurfaceChanged();

 private:
  // The view owns its sink and may destroy it while it is still assigned.
  QPointer<QVideoSink> video_sink_;
  QSize frame_size_{-1, -1};
  QVideoFrame last_frame_;
};

}  // namespace Rureva
