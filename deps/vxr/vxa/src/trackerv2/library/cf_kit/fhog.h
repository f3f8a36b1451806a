#pragma once

// 31-channel HOG features: 18 contrast-sensitive orientation channels, 9
// contrast-insensitive ones and 4 texture channels, each cell normalised by
// the four 2 x 2-cell blocks it belongs to and clipped.
//
// The low-level functions work on planar float arrays: a plane of inner
// length h and outer length w holds element (x, y) at x * h + y. A row-major
// image of R rows and C columns is such a plane with h = C and w = R, so x
// runs down the image and y to the right. Features are planar too: plane k,
// cell (xc, yc) at k * nb + xc * hb + yc, with wb = w / bin, hb = h / bin and
// nb = wb * hb.

#include <opencv2/core/mat.hpp>
#include <vector>

namespace vxt {

// Gradient magnitude M and orientation O (in [0, 2pi) from +x towards +y
// when `full`, may be null) of the channel with the strongest gradient.
// `vector` false keeps to the portable loops (the vector ones, where the
// processor has them, give the same values).
void gradMag(float* I, float* M, float* O, int h, int w, int d, bool full, bool vector = true);
// Adds the magnitudes into nOrients orientation planes of H (zeroed by the
// caller), nearest orientation bin, bilinear over cells.
void gradHist(float* M, float* O, float* H, int h, int w, int bin, int nOrients, int softBin, bool full);
// Block normalisers, (wb + 1) x (hb + 1), from nOrients planes of H;
// allocated with calloc, released by the caller with free.
float* hogNormMatrix(float* H, int nOrients, int hb, int wb, int bin);
// Adds the normalised channels of R into H: type 1 one channel per
// orientation, type 2 the four texture channels.
void hogChannels(float* H, const float* R, const float* N, int hb, int wb, int nOrients, float clip, int type,
                 bool vector = true);
// The 3 * nOrients + 4 planes into H (zeroed by the caller).
void fhog(float* M, float* O, float* H, int h, int w, int binSize, int nOrients, int softBin, float clip,
          bool vector = true);

// Features of an image (any channel count, converted to float unscaled):
// rows = image rows / bin, cols = image columns / bin, channels =
// 3 * nOrients + 5 (the last plane is zero). Owned by the caller (delete[]).
float* GetHogFeature(const cv::Mat& image, int bin, int nOrients, float clip, int& rows, int& cols,
                     int& channels);
// Appends planes 0 .. count - 1 (count 0: all) as rows x cols CV_32F maps.
void GetHogFeatureSlices(std::vector<cv::Mat>& out, const cv::Mat& image, int bin, int nOrients, int count,
                         float clip);
// The first count planes (count 0: all) as one 1 x (rows * cols) matrix of
// count channels over the planar values, in their memory order.
void GetHogFeatureStack(cv::Mat& out, const cv::Mat& image, int bin, int nOrients, int count, float clip);

}  // namespace vxt
