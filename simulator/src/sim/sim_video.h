#pragma once

// The picture of a simulated camera: a synthetic panorama seen at the
// camera's pan, tilt and zoom, encoded in the pixel formats its video node
// announces. The simulated kernel streams these frames.

#include <cstddef>
#include <cstdint>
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

// Renders the scene into a BGRA image of the given size. The top-left 32
// blocks of 16 x 16 pixels carry `sequence` in binary (white = 1, most
// significant bit first) so that a test can tell frames apart.
void RenderScene(const Pose& pose, int width, int height, uint32_t sequence, uint8_t* bgra,
                 size_t stride);
// Reads that number back from a luma plane; returns false when the blocks
// are not plainly black or white.
bool ReadFrameMarker(const uint8_t* luma, size_t stride, int width, int height, uint32_t* sequence);

// One frame as the camera sends it: YUYV (exactly width * height * 2 bytes)
// or MJPEG. Returns false for another pixel format or an encoder failure.
bool EncodeFrame(const Pose& pose, uint32_t fourcc, int width, int height, uint32_t sequence,
                 std::vector<uint8_t>& out);
// The buffer size the driver reports for a format (an upper bound for MJPEG).
uint32_t FrameSizeImage(uint32_t fourcc, int width, int height);

}  // namespace sim
