#pragma once

#include <QtCore/QObject>
#include <QtCore/QString>

namespace Rureva {

// The account as the meeting records see it: whether a user is logged in and
// that user's id.
class UserInformationViewModel : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool enableLogin READ enableLogin WRITE setEnableLogin NOTIFY enableLoginChanged)
  Q_PROPERTY(QString userId READ userId WRITE setUserId NOTIFY userIdChanged)

 public:
  UserInformationViewModel() = default;

  bool enableLogin() const { return enable_login_; }
  void setEnableLogin(bool enable);
  QString userId() const { return user_id_; }
  void setUserId(const QString& user_id);

 signals:
  void enableLoginChanged();
  void userIdChanged();

 private:
  bool enable_login_ = false;
  QString user_id_;
};

}  // namespace Rureva
