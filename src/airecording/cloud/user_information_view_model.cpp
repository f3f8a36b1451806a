/*
 * Holds two account values; a setter stores and signals only a different value, so writing the
 * same one stays silent.
 */
#include "airecording/cloud/user_information_view_model.h"

namespace Rureva {

void UserInformationViewModel::setEnableLogin(bool enable) {
  if (enable_login_ == enable) return;
  enable_login_ = enable;
  emit enableLoginChanged();
}

void UserInformationViewModel::setUserId(const QString& user_id) {
  if (user_id_ == user_id) return;
  user_id_ = user_id;
  emit userIdChanged();
}

}  // namespace Rureva
