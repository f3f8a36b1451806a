#include "airecording/cloud/ai_cloud_request.h"

#include <QNetworkInterface>

#include "llog/llog.h"

namespace Rureva {

namespace {

bool IsRoutableCloudAddress(const QHostAddress& a) {
  if (a.isNull() || a.isLoopback() || a.isLinkLocal()) return false;
  const auto protocol = a.protocol();
  return protocol == QAbstractSocket::IPv4Protocol || protocol == QAbstractSocket::IPv6Protocol;
}

}  // namespace

bool AiCloudRequest::AnyRoutableInterface(const QList<InterfaceView>& interfaces) {
  for (const InterfaceView& i : interfaces) {
    if (!i.up || !i.running || i.loopback) continue;
    for (const QHostAddress& a : i.addresses) {
      if (!IsRoutableCloudAddress(a)) continue;
      LLOGI << "Network is available, interface: " << i.name.toStdString()
            << ", IP: " << a.toString().toStdString();
      return true;
    }
  }
  LLOGW << "No available network interface found";
  return false;
}

bool AiCloudRequest::IsNetworkAvailable() {
  QList<InterfaceView> views;
  for (const QNetworkInterface& iface : QNetworkInterface::allInterfaces()) {
    InterfaceView v;
    v.name = iface.name();
    const auto flags = iface.flags();
    v.up = flags.testFlag(QNetworkInterface::IsUp);
    v.running = flags.testFlag(QNetworkInterface::IsRunning);
    v.loopback = flags.testFlag(QNetworkInterface::IsLoopBack);
    for (const QNetworkAddressEntry& e : iface.addressEntries()) v.addresses.append(e.ip());
    views.append(v);
  }
  return AnyRoutableInterface(views);
}

}  // namespace Rureva
