/*
 * Moves pixels between CPU matrices and CoreVideo pixel buffers, and between two pixel buffers, by
 * locking the buffer memory and copying row by row. A pack starts from one of two constructors,
 * and its transfer methods then check the other side against the stored size and format before
 * touching memory. Single-plane formats go through Upload and Download, two-plane buffers through
 * the NV12 pair, and CopyFrom and CopyTo hand over to CopyCVPixelBuffer. The matrix and plane
 * paths end in CopyRows, which bridges differing row pitches. A pack whose creation failed holds a
 * null buffer, which the transfer methods test for.
 */
#include "metal/cv_pixel_buffer_pack.h"

#include <algorithm>
#include <cstring>

#include <opencv2/core.hpp>

#include "llog/llog.h"
#include "metal/metal_resources.h"

namespace vxc {

namespace {

namespace cvf = ::corevideo::fmt;

// The step of the last dimension is the distance between neighbouring elements, so a four-channel
// 8-bit matrix gives 4. A matrix without dimensions gives 0 instead of indexing step with -1.
size_t MatElemSize(const cv::Mat& m) { return m.dims > 0 ? m.step[m.dims - 1] : 0; }

// Copies `rows` rows of `row_bytes` each between two pitched images.
void CopyRows(uint8_t* dst, size_t dst_pitch, const uint8_t* src, size_t src_pitch, size_t rows,
              size_t row_bytes) {
  // One memcpy works only when neither side has padding. With 400 pixel bytes per row and both
  // pitches at 448, a block of rows * 400 bytes would misplace every row after the first, so equal
  // pitches alone are not enough.
  if (dst_pitch == src_pitch && row_bytes == src_pitch) {
    std::memcpy(dst, src, rows * row_bytes);
    return;
  }
  // Padding bytes beyond row_bytes are neither read nor written here, which also leaves the
  // neighbouring pixels alone when a matrix views part of a wider image.
  for (size_t r = 0; r < rows; ++r) std::memcpy(dst + r * dst_pitch, src + r * src_pitch, row_bytes);
}

}  // namespace

int GetPixelBufferFormatSize(uint32_t format) {
  switch (format) {
    case cvf::kOneComponent8: return 1;
    case cvf::kTwoComponent8:
    case cvf::kOneComponent16Half: return 2;
    case cvf::k32BGRA:
    case cvf::k32RGBA:
    case cvf::kOneComponent32Float:
    case cvf::kTwoComponent16Half: return 4;
    case cvf::kTwoComponent32Float:
    case cvf::k64RGBAHalf:
    case cvf::k64ARGB:
    case cvf::k64RGBALE: return 8;
    case cvf::k128RGBAFloat: return 16;
    // Upload and Download compare this 0 with the matrix element size, so a planar buffer is
    // refused there and has to use the NV12 methods.
    default: return 0;
  }
}

// Null on either side makes this a no-op. When just one of the buffers is planar nothing is copied
// either: a planar dst gets a plane count of min(0, n) = 0, and a planar src fails the test of the
// second branch.
void CopyCVPixelBuffer(CVPixelBufferRef src, CVPixelBufferRef dst) {
  if (src == nullptr || dst == nullptr) return;
  // CoreVideo requires the base address to be locked before the CPU reads or writes it, and
  // unlocked with the same flags afterwards.
  src->LockBaseAddress(0);
  dst->LockBaseAddress(0);
  if (dst->PlaneCount() > 0) {
    // Only planes both buffers have, and within each only the rows and
    // bytes both planes hold.
    const size_t planes = std::min(src->PlaneCount(), dst->PlaneCount());
    for (size_t p = 0; p < planes; ++p) {
      const size_t sp = src->BytesPerRowOfPlane(p), dp = dst->BytesPerRowOfPlane(p);
      const size_t rows = std::min(src->HeightOfPlane(p), dst->HeightOfPlane(p));
      // The smaller pitch bounds the row: with pitches of 1024 and 1280, 1024 bytes are copied
      // from one row start to the next.
      CopyRows(static_cast<uint8_t*>(dst->BaseAddressOfPlane(p)), dp,
               static_cast<const uint8_t*>(src->BaseAddressOfPlane(p)), sp, rows, std::min(sp, dp));
    }
  } else if (src->PlaneCount() == 0) {
    const size_t sp = src->BytesPerRow(), dp = dst->BytesPerRow();
    // With equal pitches the rows line up at the same offsets, padding included, so one block will
    // do. The smaller data size bounds it if the heights differ.
    if (sp == dp) {
      std::memcpy(dst->BaseAddress(), src->BaseAddress(), std::min(src->DataSize(), dst->DataSize()));
    } else {
      CopyRows(static_cast<uint8_t*>(dst->BaseAddress()), dp, static_cast<const uint8_t*>(src->BaseAddress()), sp,
               std::min(src->Height(), dst->Height()), std::min(sp, dp));
    }
  }
  src->UnlockBaseAddress(0);
  dst->UnlockBaseAddress(0);
}

// On failure the constructor logs and leaves the fields at their defaults, so callers detect it
// through a null cv_px_buf_ or through the kUninited error of a later Upload, Download or copy.
CVPixelBufferPack::CVPixelBufferPack(size_t width, size_t height, uint32_t format, bool opengl_compatible) {
  if (format == 0) {
    LLOGE << "vxc: Invalid format: 0";
    return;
  }
  corevideo::PixelBufferAttributes attributes;
  attributes.metal_compatible = true;
  attributes.opengl_compatible = opengl_compatible;
  const int status = corevideo::PixelBuffer::Create(width, height, format, &attributes, &cv_px_buf_);
  if (status != corevideo::kReturnSuccess) {
    LLOGE << "vxc: CVPixelBufferCreate error:" << status;
    cv_px_buf_ = nullptr;
    return;
  }
  // Set only after creation succeeded, so the destructor releases just the buffers this pack made.
  owned_ = true;
  width_ = width;
  height_ = height;
  format_ = format;
}

// Leaves owned_ false: no reference is taken here, so the caller must keep the buffer alive for as
// long as the pack uses it. Size and format are read once and not refreshed.
CVPixelBufferPack::CVPixelBufferPack(CVPixelBufferRef buffer) : cv_px_buf_(buffer) {
  if (buffer != nullptr) {
    width_ = buffer->Width();
    height_ = buffer->Height();
    format_ = buffer->PixelFormatType();
  }
}

CVPixelBufferPack::~CVPixelBufferPack() {
  if (cv_px_buf_ != nullptr && owned_) {
    cv_px_buf_->Release();
    cv_px_buf_ = nullptr;
  }
}

// Needs a matrix of exactly the pack's rows, columns and bytes per pixel. Only the element size is
// compared, not the channel type, so a four-channel 8-bit matrix and a one-channel float matrix
// both match a 4-byte format.
aError CVPixelBufferPack::Upload(const cv::Mat& src_mat) {
  if (cv_px_buf_ == nullptr) return MetalCheckFailed("Upload", "nullptr == cv_px_buf_", kUninited);
  if (static_cast<size_t>(src_mat.rows) != height_) return MetalCheckFailed("Upload", "src_mat.rows != height_", kInvalidParam);
  if (static_cast<size_t>(src_mat.cols) != width_) return MetalCheckFailed("Upload", "src_mat.cols != width_", kInvalidParam);
  if (MatElemSize(src_mat) != static_cast<size_t>(GetPixelBufferFormatSize(format_))) {
    return MetalCheckFailed("Upload", "src_mat.elemSize() != GetPixelBufferFormatSize(format_)", kInvalidParam);
  }
  // All argument checks come before the lock, so no early return can leave the buffer locked.
  if (cv_px_buf_->LockBaseAddress(0) != corevideo::kReturnSuccess) {
    return aError(kMetalError, "Could not lock CVPixelBuffer base address.", "vxc");
  }
  const size_t bpr = cv_px_buf_->BytesPerRow();
  // Rows of a matrix that views part of a wider image are cut to the
  // matrix's own pixels, never read past them.
  CopyRows(static_cast<uint8_t*>(cv_px_buf_->BaseAddress()), bpr, src_mat.data, src_mat.step[0], height_,
           std::min(width_ * MatElemSize(src_mat), bpr));
  cv_px_buf_->UnlockBaseAddress(0);
  return MetalOk();
}

// Mirror of Upload. The matrix must already be allocated at the right size, because unlike
// DownloadNV12 this method never creates it.
aError CVPixelBufferPack::Download(cv::Mat& dst_mat) {
  if (cv_px_buf_ == nullptr) return MetalCheckFailed("Download", "nullptr == cv_px_buf_", kUninited);
  if (static_cast<size_t>(dst_mat.rows) != height_) return MetalCheckFailed("Download", "dst_mat.rows != height_", kInvalidParam);
  if (static_cast<size_t>(dst_mat.cols) != width_) return MetalCheckFailed("Download", "dst_mat.cols != width_", kInvalidParam);
  if (MatElemSize(dst_mat) != static_cast<size_t>(GetPixelBufferFormatSize(format_))) {
    return MetalCheckFailed("Download", "dst_mat.elemSize() != GetPixelBufferFormatSize(format_)", kInvalidParam);
  }
  if (cv_px_buf_->LockBaseAddress(0) != corevideo::kReturnSuccess) {
    return aError(kMetalError, "Could not lock CVPixelBuffer base address.", "vxc");
  }
  const size_t bpr = cv_px_buf_->BytesPerRow();
  CopyRows(dst_mat.data, dst_mat.step[0], static_cast<const uint8_t*>(cv_px_buf_->BaseAddress()), bpr, height_,
           std::min(width_ * MatElemSize(dst_mat), bpr));
  cv_px_buf_->UnlockBaseAddress(0);
  return MetalOk();
}

// Expects the planes stacked in one matrix. For a 1920x1080 image with 540 chroma rows that is
// 1920 columns and 1080 + 540 = 1620 rows.
aError CVPixelBufferPack::UploadNV12(const cv::Mat& src_mat) {
  if (cv_px_buf_ == nullptr || cv_px_buf_->PlaneCount() != 2) {
    return MetalCheckFailed("UploadNV12", "2 != CVPixelBufferGetPlaneCount(cv_px_buf_)", kUnsupport);
  }
  if (src_mat.type() != CV_8UC1) return MetalCheckFailed("UploadNV12", "CV_8UC1 != src_mat.type()", kInvalidParam);
  const size_t luma_width = cv_px_buf_->WidthOfPlane(0), luma_height = cv_px_buf_->HeightOfPlane(0);
  const size_t chroma_height = cv_px_buf_->HeightOfPlane(1);
  if (luma_width != static_cast<size_t>(src_mat.cols)) {
    return MetalCheckFailed("UploadNV12", "luma_width != src_mat.cols", kInvalidParam);
  }
  if (luma_height + chroma_height != static_cast<size_t>(src_mat.rows)) {
    return MetalCheckFailed("UploadNV12", "luma_height + chroma_height != src_mat.rows", kInvalidParam);
  }
  if (cv_px_buf_->LockBaseAddress(0) != corevideo::kReturnSuccess) {
    return aError(kMetalError, "Could not lock CVPixelBuffer base address.", "vxc");
  }
  const size_t cols = static_cast<size_t>(src_mat.cols);
  for (size_t p = 0; p < 2; ++p) {
    const size_t bpr = cv_px_buf_->BytesPerRowOfPlane(p);
    // Plane 1 starts at matrix row luma_height. A row of interleaved CbCr pairs at half width
    // takes as many bytes as a luma row, so cols serves as the byte count for both planes.
    const size_t rows = p == 0 ? luma_height : chroma_height;
    const uint8_t* src = src_mat.ptr<uint8_t>(p == 0 ? 0 : static_cast<int>(luma_height));
    CopyRows(static_cast<uint8_t*>(cv_px_buf_->BaseAddressOfPlane(p)), bpr, src, src_mat.step[0], rows,
             std::min(cols, bpr));
  }
  cv_px_buf_->UnlockBaseAddress(0);
  return MetalOk();
}

aError CVPixelBufferPack::DownloadNV12(cv::Mat& dst_mat) {
  if (cv_px_buf_ == nullptr || cv_px_buf_->PlaneCount() != 2) {
    return MetalCheckFailed("DownloadNV12", "2 != CVPixelBufferGetPlaneCount(cv_px_buf_)", kUnsupport);
  }
  const size_t luma_width = cv_px_buf_->WidthOfPlane(0), luma_height = cv_px_buf_->HeightOfPlane(0);
  const size_t chroma_height = cv_px_buf_->HeightOfPlane(1);
  // Only a matrix without data is allocated. One that already has data must match in type and
  // size, and is refused rather than reallocated.
  if (dst_mat.data == nullptr) {
    dst_mat.create(static_cast<int>(luma_height + chroma_height), static_cast<int>(luma_width), CV_8UC1);
  }
  if (dst_mat.type() != CV_8UC1) return MetalCheckFailed("DownloadNV12", "CV_8UC1 != dst_mat.type()", kInvalidParam);
  if (luma_width != static_cast<size_t>(dst_mat.cols)) {
    return MetalCheckFailed("DownloadNV12", "luma_width != dst_mat.cols", kInvalidParam);
  }
  if (luma_height + chroma_height != static_cast<size_t>(dst_mat.rows)) {
    return MetalCheckFailed("DownloadNV12", "luma_height + chroma_height != dst_mat.rows", kInvalidParam);
  }
  if (cv_px_buf_->LockBaseAddress(0) != corevideo::kReturnSuccess) {
    return aError(kMetalError, "Could not lock CVPixelBuffer base address.", "vxc");
  }
  const size_t cols = static_cast<size_t>(dst_mat.cols);
  for (size_t p = 0; p < 2; ++p) {
    const size_t bpr = cv_px_buf_->BytesPerRowOfPlane(p);
    const size_t rows = p == 0 ? luma_height : chroma_height;
    // Addressing by row goes through the matrix step, so the chroma rows land correctly even when
    // the matrix has padded rows.
    uint8_t* dst = dst_mat.ptr<uint8_t>(p == 0 ? 0 : static_cast<int>(luma_height));
    CopyRows(dst, dst_mat.step[0], static_cast<const uint8_t*>(cv_px_buf_->BaseAddressOfPlane(p)), bpr, rows,
             std::min(cols, bpr));
  }
  cv_px_buf_->UnlockBaseAddress(0);
  return MetalOk();
}

aError CVPixelBufferPack::CopyFrom(CVPixelBufferRef src) {
  // Copying a buffer onto itself is finished before it starts, and would otherwise lock the same
  // buffer twice and memcpy over itself. The test precedes the null checks, so null passed to an
  // empty pack also returns here.
  if (src == cv_px_buf_) return MetalOk();
  if (cv_px_buf_ == nullptr) return MetalCheckFailed("CopyFrom", "nullptr == cv_px_buf_", kUninited);
  if (src == nullptr) return MetalCheckFailed("CopyFrom", "nullptr == src", kInvalidParam);
  if (src->Width() != width_ || src->Height() != height_) {
    return aError(kInvalidParam, "CVPixelBuffer size not match.", "vxc");
  }
  if (src->PlaneCount() != cv_px_buf_->PlaneCount()) {
    return aError(kInvalidParam, "CVPixelBuffer PlaneCount not match.", "vxc");
  }
  CopyCVPixelBuffer(src, cv_px_buf_);
  return MetalOk();
}

aError CVPixelBufferPack::CopyTo(CVPixelBufferRef dst) {
  if (dst == cv_px_buf_) return MetalOk();
  if (cv_px_buf_ == nullptr) return MetalCheckFailed("CopyTo", "nullptr == cv_px_buf_", kUninited);
  if (dst == nullptr) return MetalCheckFailed("CopyTo", "nullptr == dst", kInvalidParam);
  // The pixel format has to match as well as the size, although a format mismatch is reported with
  // the same message.
  if (dst->Width() != width_ || dst->Height() != height_ || dst->PixelFormatType() != format_) {
    return aError(kInvalidParam, "CVPixelBuffer size not match.", "vxc");
  }
  if (dst->PlaneCount() != cv_px_buf_->PlaneCount()) {
    return aError(kInvalidParam, "CVPixelBuffer PlaneCount not match.", "vxc");
  }
  CopyCVPixelBuffer(cv_px_buf_, dst);
  return MetalOk();
}

}  // namespace vxc
