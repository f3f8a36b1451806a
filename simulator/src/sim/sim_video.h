#pragma once

// The picture of a simulated camera: a synthetic panorama seen at the
// camera's pan, tilt and zoom, encoded in the pixel formats its video node
// announces. The simulated kernel streams these frames.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "sim/sim_camera.h"

namespace sim {

struct Pose {
  double pan_deg = 0.0;   // -180 .. 180, positive to the right
  double tilt_deg = 0.0;  // -90 .. 90, positive up
  double zoom = 1.0;      // 1 = widest
};

// Where the camera looks now: its gimbal position and its zoom control.
Pose PoseOf(const SimCamera& camera);

// The capture formats of a Veyra camera in every resolution class it offers
// (landscape and portrait MJPEG, YUYV at the smaller sizes).
std::vector<SimFrameSize> VeyraCaptureFormats();

// Renders the camera's view of the room at `pose` (a pinhole lens of 67.3
// degrees along the longer side at zoom 1) into a BGRA image of the given
// size. The top-left 32 blocks of 16 x 16 pixels carry `sequence` in binary
// (white = 1, most significant bit first) so that a test can tell frames
// apart.
void RenderScene(const Pose& pose, int width, int height, uint32_t sequence, uint8_t* bgra,
                 size_t stride);
// Writes the room the cameras look into, an equirectangular BGR picture (pan
// -180 to 180 degrees across, tilt 90 to -90 down), as PNG.
bool WriteRoomPicture(const std::string& path);
// Reads that number back from a luma plane; returns false when the blocks
// are not plainly black or white.
bool ReadFrameMarker(const uint8_t* luma, size_t stride, int width, int height, uint32_t* sequence);

class SimVideoReader;

// The part of a video frame of `width` x `height` pixels that a camera at
// `pose` shows, in the frame's pixels; it may reach past the frame's edges,
// where the picture is black. The frame is what the camera sees at its home
// position and widest zoom: the lens's 67.3 degrees span the frame's longer
// side, a pan (tilt) of one degree moves the crop by 1/67.3 of that side to
// the right (up), and a zoom of z keeps 1/z of the width and height about
// the crop's centre.
struct VideoCrop {
  int x = 0, y = 0, width = 0, height = 0;
};
VideoCrop VideoCropAt(const Pose& pose, int width, int height);

// A person the camera sees, as a fraction of the picture it shows: left,
// top, width and height (the face).
struct SeenPerson {
  double x = 0, y = 0, width = 0, height = 0;
};

// The frames of a video file (or one picture) that a camera shows in a loop
// in place of its rendered scene, at most 300. The first frames are decoded
// once and kept, as many as fit in a byte budget; the later ones are decoded
// again from the file each time they are shown. Frames carry no marker.
class SceneVideo {
 public:
  // What the kept frames may take: 21 frames of 3840 x 2160, 86 of 1080p.
  static constexpr size_t kKeptBytes = size_t{512} << 20;
  // Null, with the reason in `error`, when nothing can be decoded.
  static std::shared_ptr<const SceneVideo> Load(const std::string& path, std::string* error,
                                                size_t kept_bytes = kKeptBytes);
  // A named scene of its own: "tagged-board" is a whiteboard seen at an
  // angle with a fiducial tag in each corner (TaggedBoardCorners). Null for
  // an unknown name.
  static std::shared_ptr<const SceneVideo> Named(const std::string& name);
  ~SceneVideo();
  size_t FrameCount() const { return frame_count_; }
  // The frames held in memory (the first ones) and their bytes.
  size_t KeptFrames() const { return frames_.size(); }
  size_t KeptBytes() const;
  // Frame `sequence` modulo the count, the crop of it that `pose` shows
  // (VideoCropAt) stretched to width x height. Frames past the kept ones are
  // decoded as they are asked for (one at a time for a loop played in
  // order); a frame that no longer decodes is black.
  void Render(uint32_t sequence, const Pose& pose, int width, int height, uint8_t* bgra, size_t stride) const;
  // The faces in the frame shown last, in its pixels, left to right, found
  // by OpenCV's frontal-face cascade (from the opencv-data package; without
  // it nobody is seen). A frame is searched once; while the loop plays, the
  // people of a frame searched within the last second stand for those of
  // the frames since, so that a camera's requests stay quick.
  struct Face {
    double x = 0, y = 0, width = 0, height = 0;
  };
  std::vector<Face> FacesShown(int* frame_width, int* frame_height) const;
  // The people a camera at `pose` sees in the frame shown last: the faces
  // whose centre lies in its crop, clipped to it.
  std::vector<SeenPerson> PeopleInView(const Pose& pose) const;

 private:
  struct Picture {
    int width = 0, height = 0;
    std::vector<uint8_t> bgr;
  };
  SceneVideo();
  void RenderPicture(const Picture& picture, const Pose& pose, int width, int height, uint8_t* bgra,
                     size_t stride) const;
  // The picture of frame `index` when it is at hand without decoding (a
  // kept frame or the one played last), else the first frame; null when no
  // frame is kept. Caller holds player_mutex_.
  const Picture* PictureAtHandLocked(size_t index) const;

  std::vector<Picture> frames_;
  size_t frame_count_ = 0;
  std::string path_;
  // The reader of the frames past the kept ones, the number of the frame it
  // gives next, and the frame it gave last.
  mutable std::mutex player_mutex_;
  mutable std::unique_ptr<SimVideoReader> player_;
  mutable size_t player_next_ = 0;
  mutable size_t played_index_ = SIZE_MAX;
  mutable Picture played_;
  // The sequence number of the frame rendered last.
  mutable std::atomic<uint32_t> shown_sequence_{0};
  // Faces found per frame index, the frame searched last and when.
  mutable std::mutex faces_mutex_;
  mutable std::map<size_t, std::vector<Face>> faces_;
  mutable size_t faces_index_ = SIZE_MAX;
  mutable int faces_width_ = 0, faces_height_ = 0;
  mutable std::chrono::steady_clock::time_point faces_at_;
};

// The board corners of the "tagged-board" scene as fractions of the
// picture's width and height (the outer corners of the tags' black squares
// at the board's corners): top-left, bottom-left, bottom-right, top-right.
// The scene is drawn at 1920 x 1080 and scaled to each capture size.
void TaggedBoardCorners(double xy[4][2]);

// One frame as the camera sends it: YUYV (exactly width * height * 2 bytes)
// or MJPEG, of the rendered scene or of `video` when given. Returns false
// for another pixel format or an encoder failure.
bool EncodeFrame(const Pose& pose, uint32_t fourcc, int width, int height, uint32_t sequence,
                 std::vector<uint8_t>& out, const SceneVideo* video = nullptr);
// The buffer size the driver reports for a format (an upper bound for MJPEG).
uint32_t FrameSizeImage(uint32_t fourcc, int width, int height);

}  // namespace sim
