/*
 * Compares the patch transforms with cv::dft, in two groups. The whole-matrix pair borrows a
 * growing work buffer and takes a hint on how many leading rows matter; the row-wise pair needs a
 * context created for one row length and released afterwards. Round trips confirm that both
 * inverses scale their results, and the last tests cover refused matrix shapes and repeated or
 * failed context calls.
 */
#include "trackerv2/operations/patch_dft.h"

#include <gtest/gtest.h>

#include <opencv2/core.hpp>

#include "trackerv2/operations/auto_buffer.h"

namespace {

double RelErr(const cv::Mat& a, const cv::Mat& b) {
  // The error is relative for large spectra and absolute for small ones: a peak of 50 allows 5e-4
  // at a limit of 1e-5, while peaks below 1 divide by 1, which also covers an all-zero reference.
  return cv::norm(a, b, cv::NORM_INF) / std::max(1.0, cv::norm(b, cv::NORM_INF));
}

// The row hints are promises about zeros: with them kept, the spectrum is
// the whole-matrix transform's.
TEST(PatchDft, ForwardAndInverseAgreeWithTheFullTransform) {
  struct Case {
    cv::Size canvas;
    // Zero means no hint, so the whole canvas is filled and compared.
    int filled_rows;
  } cases[] = {{{8, 8}, 0}, {{80, 60}, 30}, {{40, 30}, 29}, {{2, 1}, 1}, {{45, 27}, 14}};
  vxa::AutoIncBuffer buf;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.canvas);
    cv::Mat src = cv::Mat::zeros(c.canvas, CV_32FC1);
    const int rows = c.filled_rows ? c.filled_rows : c.canvas.height;
    // Only the leading rows get data. The rest stay zero, as the hint passed to the transform
    // promises.
    cv::randu(src.rowRange(0, rows), -1, 1);
    cv::Mat spectrum, full;
    vxa::PatchDftForwCV(src, spectrum, buf, c.filled_rows);
    cv::dft(src, full);
    ASSERT_EQ(spectrum.type(), CV_32FC1);
    EXPECT_LT(RelErr(spectrum, full), 1e-5);

    cv::Mat back, full_back;
    // For the inverse the hint limits which output rows are wanted, so the comparisons below look
    // at the leading rows only.
    vxa::PatchDftInvCV(spectrum, back, buf, c.filled_rows);
    // The scale divides by the element count, 4800 for the 80 x 60 canvas, as the inverse under
    // test must do too.
    cv::dft(full, full_back, cv::DFT_INVERSE | cv::DFT_SCALE);
    EXPECT_LT(RelErr(back.rowRange(0, rows), full_back.rowRange(0, rows)), 1e-5);
    EXPECT_LT(cv::norm(back.rowRange(0, rows), src.rowRange(0, rows), cv::NORM_INF), 1e-5);
  }
  // Two-channel input takes the complex path: the spectrum and its inverse both keep two channels.
  cv::Mat complex(6, 10, CV_32FC2), spectrum, full, back;
  cv::randu(complex, -1, 1);
  vxa::PatchDftForwCV(complex, spectrum, buf, 0);
  cv::dft(complex, full);
  ASSERT_EQ(spectrum.type(), CV_32FC2);
  EXPECT_LT(RelErr(spectrum, full), 1e-5);
  vxa::PatchDftInvCV(spectrum, back, buf, 0);
  ASSERT_EQ(back.type(), CV_32FC2);
  EXPECT_LT(cv::norm(back, complex, cv::NORM_INF), 1e-5);
}

TEST(PatchDft, RowTransformsMatchOpenCvRowByRow) {
  // Besides powers of two the lengths include 1, the prime 7 and 33 = 3 * 11, so factors other
  // than 2 are exercised as well.
  for (int n : {1, 2, 4, 7, 12, 15, 25, 33, 64}) {
    SCOPED_TRACE(n);
    vxa::Ne10CtxFFT ctx{};
    ASSERT_EQ(vxa::CreateNe10DftCtx(n, &ctx), 0);
    EXPECT_EQ(ctx.n, n);
    // Destinations are allocated up front, since the row transforms refuse one of another size or
    // type instead of reshaping it.
    cv::Mat src(3, n, CV_32FC2), dst(3, n, CV_32FC2), ref;
    cv::randu(src, -1, 1);
    vxa::DftForwNe10(src, dst, &ctx);
    cv::dft(src, ref, cv::DFT_ROWS);
    EXPECT_LT(RelErr(dst, ref), 1e-5);
    cv::Mat back(3, n, CV_32FC2);
    vxa::DftInvNe10(dst, back, &ctx);
    // With DFT_ROWS the scale is one over the row length, not over the whole matrix.
    cv::dft(dst, ref, cv::DFT_ROWS | cv::DFT_INVERSE | cv::DFT_SCALE);
    EXPECT_LT(RelErr(back, ref), 1e-5);
    EXPECT_LT(cv::norm(back, src, cv::NORM_INF), 1e-5);
    vxa::ReleaseNe10DftCtx(&ctx);
  }
  vxa::Ne10CtxFFT ctx{};
  ASSERT_EQ(vxa::CreateNe10DftCtx(4, &ctx), 0);
  // An impulse at index 0 has the spectrum 1 + 0i in every bin, and the inverse sums four ones and
  // divides by 4 to get the 1 back.
  const cv::Mat impulse = (cv::Mat_<cv::Vec2f>(1, 4) << cv::Vec2f(1, 0), cv::Vec2f(0, 0), cv::Vec2f(0, 0),
                           cv::Vec2f(0, 0));
  cv::Mat flat(1, 4, CV_32FC2), back(1, 4, CV_32FC2);
  vxa::DftForwNe10(impulse, flat, &ctx);
  for (int k = 0; k < 4; ++k) EXPECT_EQ(flat.at<cv::Vec2f>(0, k), cv::Vec2f(1, 0));
  vxa::DftInvNe10(flat, back, &ctx);
  EXPECT_LT(cv::norm(back, impulse, cv::NORM_INF), 1e-7);
  cv::Mat none(0, 4, CV_32FC2);
  vxa::DftForwNe10(none, none, &ctx);  // no rows: nothing to do
  vxa::ReleaseNe10DftCtx(&ctx);
  // Without rows nothing is looked at, not even the context.
  cv::Mat untouched;
  vxa::Ne10CtxFFT cleared{};
  vxa::DftForwNe10(none, untouched, &cleared);
  vxa::DftInvNe10(none, untouched, nullptr);
  EXPECT_TRUE(untouched.empty());
}

// A row the context was not prepared for, or a destination of another size
// or type, is refused rather than copied past the work arrays or the
// destination's rows.
TEST(PatchDft, RowTransformsRefuseMismatchedMatrices) {
  vxa::Ne10CtxFFT ctx{};
  ASSERT_EQ(vxa::CreateNe10DftCtx(4, &ctx), 0);
  struct Case {
    const char* what;
    cv::Mat src, dst;
  } cases[] = {
      {"source wider than the context", cv::Mat(2, 5, CV_32FC2, cv::Scalar::all(1)), cv::Mat(2, 5, CV_32FC2)},
      {"destination with fewer rows", cv::Mat(3, 4, CV_32FC2, cv::Scalar::all(1)), cv::Mat(2, 4, CV_32FC2)},
      {"destination of one channel", cv::Mat(2, 4, CV_32FC2, cv::Scalar::all(1)), cv::Mat(2, 4, CV_32FC1)},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_THROW(vxa::DftForwNe10(c.src, c.dst, &ctx), cv::Exception);
    EXPECT_THROW(vxa::DftInvNe10(c.src, c.dst, &ctx), cv::Exception);
  }
  // The refusals leave the context intact, so it is still released in the usual way.
  vxa::ReleaseNe10DftCtx(&ctx);
}

TEST(PatchDft, ContextLifecycle) {
  vxa::Ne10CtxFFT ctx{};
  // Releasing a zeroed record that was never prepared is allowed and leaves it zeroed.
  vxa::ReleaseNe10DftCtx(&ctx);
  EXPECT_EQ(ctx.plan, nullptr);
  EXPECT_EQ(ctx.n, 0);
  ASSERT_EQ(vxa::CreateNe10DftCtx(8, &ctx), 0);
  EXPECT_NE(ctx.plan, nullptr);
  EXPECT_NE(ctx.in, nullptr);
  EXPECT_NE(ctx.out, nullptr);
  // A length that cannot be planned leaves the prepared record as it was.
  EXPECT_EQ(vxa::CreateNe10DftCtx(0, &ctx), -1);
  EXPECT_EQ(ctx.n, 8);
  vxa::ReleaseNe10DftCtx(&ctx);
  // The first release clears the pointers and the length, so a second one finds nothing left to
  // free.
  vxa::ReleaseNe10DftCtx(&ctx);
  EXPECT_EQ(ctx.plan, nullptr);
  EXPECT_EQ(ctx.in, nullptr);
  EXPECT_EQ(ctx.out, nullptr);
  EXPECT_EQ(ctx.n, 0);
}

}  // namespace
