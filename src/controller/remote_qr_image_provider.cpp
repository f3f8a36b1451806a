/*
 * Turns the percent-encoded id of an image request into a QR code picture. When a width is
 * requested, requestImage first encodes the text to learn how many modules it needs and picks a
 * scale; Render then encodes it again and draws it.
 */
#include "controller/remote_qr_image_provider.h"

#include <qrencode.h>

#include <QtCore/QUrl>
#include <QtGui/QPainter>

#include <memory>

#include "llog/llog.h"

namespace Rureva {

namespace {

// The QR standard asks for this light margin on all sides so that scanners can find the code.
constexpr int kQuietZoneModules = 4;

}  // namespace

RemoteQrImageProvider::RemoteQrImageProvider() : QQuickImageProvider(QQuickImageProvider::Image) {}

QImage RemoteQrImageProvider::Render(const QByteArray& text, int scale) {
  if (text.isEmpty() || scale <= 0) return QImage();
  std::unique_ptr<QRcode, void (*)(QRcode*)> code(QRcode_encodeString8bit(text.constData(), 0, QR_ECLEVEL_M),
                                                  QRcode_free);
  if (!code) {
    LLOGE << "the remote-control address could not be encoded as a QR code";
    return QImage();
  }
  // A code of 21 modules at scale 6 gives (21 + 8) times 6, or 174 pixels a side.
  const int modules = code->width;
  const int side = (modules + 2 * kQuietZoneModules) * scale;
  QImage image(side, side, QImage::Format_RGB32);
  image.fill(Qt::white);
  QPainter painter(&image);
  for (int y = 0; y < modules; ++y) {
    for (int x = 0; x < modules; ++x) {
      // The lowest bit of each byte is the module's colour: 1 is dark.
      if (code->data[y * modules + x] & 1) {
        painter.fillRect((x + kQuietZoneModules) * scale, (y + kQuietZoneModules) * scale, scale, scale, Qt::black);
      }
    }
  }
  return image;
}

QImage RemoteQrImageProvider::requestImage(const QString& id, QSize* size, const QSize& requested_size) {
  const QByteArray text = QUrl::fromPercentEncoding(id.toUtf8()).toUtf8();
  // Whole pixels per module keep the edges sharp; the smallest scale that
  // reaches the requested size.
  int scale = 6;
  if (requested_size.width() > 0) {
    std::unique_ptr<QRcode, void (*)(QRcode*)> probe(QRcode_encodeString8bit(text.constData(), 0, QR_ECLEVEL_M),
                                                     QRcode_free);
    // The margins count towards the width: for 300 pixels and 21 modules, 300 / 29 gives scale 10.
    // The floor of 1 matters because Render returns a null image for scale 0.
    if (probe) scale = qMax(1, requested_size.width() / (probe->width + 2 * kQuietZoneModules));
  }
  QImage image = Render(text, scale);
  if (size != nullptr) *size = image.size();
  return image;
}

}  // namespace Rureva
