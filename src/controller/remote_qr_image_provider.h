#pragma once

#include <QtGui/QImage>
#include <QtQuick/QQuickImageProvider>

namespace Rureva {

// Draws the remote-control page address as a QR code for the interface:
// "image://remoteqr/<percent-encoded text>". Black modules on white with the
// standard four-module quiet zone, so that a phone's camera finds it on any
// theme.
class RemoteQrImageProvider : public QQuickImageProvider {
 public:
  RemoteQrImageProvider();
  QImage requestImage(const QString& id, QSize* size, const QSize& requested_size) override;

  // The QR code of `text`, each module `scale` pixels wide; a null image
  // when the text cannot be encoded.
  static QImage Render(const QByteArray& text, int scale);
};

}  // namespace Rureva
