#pragma once

// The device lists that the previewer and the recorder hand to the
// interface: one map per device with its unique id, name and model id.

#include <QString>
#include <QVariantList>
#include <QVariantMap>

namespace Rureva {

template <typename DeviceInfos>
QVariantList DeviceListOf(const DeviceInfos& devices) {
  QVariantList out;
  for (const auto& d : devices) {
    QVariantMap m;
    m["uniqueID"] = QString::fromStdString(d.unique_id);
    m["localizedName"] = QString::fromStdString(d.localized_name);
    m["modelID"] = QString::fromStdString(d.model_id);
    out.push_back(m);
  }
  return out;
}

}  // namespace Rureva
