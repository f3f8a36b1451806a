#pragma once

#include <QtCore/QList>
#include <QtCore/QString>
#include <QtNetwork/QHostAddress>

namespace Rureva {

// Requests to the AI meeting service; here only the network check that the
// meeting records consult before an upload.
class AiCloudRequest {
 public:
  struct InterfaceView {
    QString name;
    bool up = false;
    bool running = false;
    bool loopback = false;
    QList<QHostAddress> addresses;
  };

  // True when an interface that is up, running and not a loopback one has an
  // IPv4 or IPv6 address that is neither loopback nor link-local.
  static bool IsNetworkAvailable();
  // The same decision over a given list of interfaces.
  static bool AnyRoutableInterface(const QList<InterfaceView>& interfaces);

  AiCloudRequest() = delete;
};

}  // namespace Rureva
