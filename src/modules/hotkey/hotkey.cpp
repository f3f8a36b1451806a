/*
 * Holds one hotkey's key and enabled flag; setEnabled() notifies on every call, setKey() not at
 * all.
 */
#include "modules/hotkey/hotkey.h"

namespace Rureva {

Hotkey::Hotkey(Type id, const QString& key, QObject* parent) : QObject(parent), id_(id), key_(key) {}

void Hotkey::setKey(const QString& key) {
  if (key != key_) key_ = key;
}

void Hotkey::setEnabled(bool enabled) {
  enabled_ = enabled;
  emit enabledChanged();
}

}  // namespace Rureva
