#pragma once

namespace cv {
class Mat;
}

namespace vxa {

struct AutoIncBuffer;

// Whole-patch 2-D transforms. A real CV_32FC1 patch gives the packed CCS
// spectrum of the same size, a CV_32FC2 patch the complex one.
// nonzero_rows > 0: forward, only that many leading rows of src can be
// non-zero; inverse, only that many leading rows of the result are needed.
void PatchDftForwCV(const cv::Mat& src, cv::Mat& dst, AutoIncBuffer& buf, int nonzero_rows);
// Inverse, divided by rows x cols.
void PatchDftInvCV(const cv::Mat& src, cv::Mat& dst, AutoIncBuffer& buf, int nonzero_rows);

// A prepared plan for 1-D complex transforms of n points, row by row.
// A cleared record (all zero) holds nothing.
struct Ne10CtxFFT {
  int n;
  void* plan;
  float* in;
  float* out;
};

// 0 on success; -1 (ctx untouched) when n cannot be planned or memory is
// short. Creating over a prepared record does not free the old one.
int CreateNe10DftCtx(int n, Ne10CtxFFT* ctx);
void ReleaseNe10DftCtx(Ne10CtxFFT* ctx);
// src: CV_32FC2 with ctx->n columns; dst: already of src's size and type.
void DftForwNe10(const cv::Mat& src, cv::Mat& dst, Ne10CtxFFT* ctx);
// Inverse of each row, divided by n.
void DftInvNe10(const cv::Mat& src, cv::Mat& dst, Ne10CtxFFT* ctx);

}  // namespace vxa
