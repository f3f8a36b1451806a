/*
 * Keeps the newest preview frame and passes it to whichever sink is assigned, so a view attached
 * between two frames has a picture at once.
 */
#include "previewer/ai_record_surface.h"

namespace Rureva {

void AiRecordSurface::setVideoSurface(QVideoSink* sink) {
  if (sink == video_sink_) return;
  if (video_sink_) video_sink_->setVideoFrame(QVideoFrame());
  video_sink_ = sink;
  // Frames are remembered even without a sink, so this shows the latest one. After stop() nothing
  // is left to show.
  if (video_sink_ && last_frame_.isValid()) video_sink_->setVideoFrame(last_frame_);
  if (!video_sink_) frame_size_ = QSize(-1, -1);
  emit videoSurfaceChanged();
}

void AiRecordSurface::onProcessVideoFrame(const QVideoFrame& frame) {
  if (!frame.isValid()) return;
  last_frame_ = frame;
  if (!video_sink_) return;
  if (frame.size() != frame_size_) frame_size_ = frame.size();
  video_sink_->setVideoFrame(frame);
}

void AiRecordSurface::onUpdateVideoData(std::shared_ptr<QVideoFrame> frame) {
  if (frame) onProcessVideoFrame(*frame);
}

void AiRecordSurface::stop() {
  if (video_sink_) video_sink_->setVideoFrame(QVideoFrame());
  last_frame_ = QVideoFrame();
  frame_size_ = QSize(-1, -1);
}

}  // namespace Rureva
