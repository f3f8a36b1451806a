// The remote-control page's QR code, read back by OpenCV's own QR decoder.
#include <gtest/gtest.h>

#include <QtCore/QUrl>
#include <QtGui/QImage>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/wechat_qrcode.hpp>

#include <string>
#include <vector>

#include "controller/remote_qr_image_provider.h"

namespace {

// The Mat borrows the pixels of rgb with its row stride, so rgb has to live until cvtColor has
// copied them. The copy is in BGR, the channel order OpenCV works in.
std::vector<std::string> DecodeQr(const QImage& image) {
  const QImage rgb = image.convertToFormat(QImage::Format_RGB888);
  cv::Mat view(rgb.height(), rgb.width(), CV_8UC3, const_cast<uchar*>(rgb.constBits()), size_t(rgb.bytesPerLine()));
  cv::Mat bgr;
  cv::cvtColor(view, bgr, cv::COLOR_RGB2BGR);
  cv::wechat_qrcode::WeChatQRCode decoder;
  return decoder.detectAndDecode(bgr);
}

TEST(RemoteQrImageProviderTest, TheCodeReadsBackAsTheAddressItWasAskedFor) {
  const std::string long_address =
      "http://192.168.1.20:41234/v3/veyra/?ip=192.168.1.20&port=45129&token=DBT8Of4Ma3J4zVeijIZ6EefDzXdQka"
      "&language=English&version=2.2.5.25";
  struct Case {
    const char* name;
    std::string text;
  } cases[] = {
      {"short", "http://10.0.0.2/v3/veyra/?ip=10.0.0.2&port=1&token=a"},
      {"page address", long_address},
      {"non-ASCII language name", "http://10.0.0.2:8080/v3/veyra/?token=x&language=\xE4\xB8\xAD\xE6\x96\x87"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // As the page asks for it: percent-encoded in the image address.
    Rureva::RemoteQrImageProvider provider;
    QSize size;
    // Percent-encoding turns the slashes, ampersands and non-ASCII bytes of the text into plain
    // ASCII, so the id passes as one opaque string that the provider has to decode again.
    const QString id = QString::fromUtf8(QUrl::toPercentEncoding(QString::fromStdString(c.text)));
    const QImage image = provider.requestImage(id, &size, QSize(280, 280));
    ASSERT_FALSE(image.isNull());
    EXPECT_EQ(size, image.size());
    EXPECT_LE(image.width(), 280) << "larger than the room the page gave it";
    EXPECT_GE(image.width(), 140) << "a phone needs whole, not tiny, modules";
    const std::vector<std::string> read = DecodeQr(image);
    // A fatal check, because read[0] below would index an empty vector if nothing was decoded.
    ASSERT_EQ(read.size(), 1u);
    EXPECT_EQ(read[0], c.text);
  }
}

// A QR code holds at most 2953 bytes even at its lowest error-correction level, so 4000 cannot
// fit. The single character drawn with the same second argument shows that the nulls come from the
// text and not from that argument.
TEST(RemoteQrImageProviderTest, NothingIsDrawnForTextNoCodeCanHold) {
  EXPECT_TRUE(Rureva::RemoteQrImageProvider::Render(QByteArray(), 4).isNull());
  // Beyond the largest code at this error-correction level.
  EXPECT_TRUE(Rureva::RemoteQrImageProvider::Render(QByteArray(4000, 'a'), 4).isNull());
  EXPECT_FALSE(Rureva::RemoteQrImageProvider::Render(QByteArray("x"), 4).isNull());
}

}  // namespace
