#pragma once

#include <QtCore/QObject>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtCore/QTimer>
#include <QtCore/QUrl>

#include <functional>

#include "utilities/helper/version_info.h"

namespace Rureva {

// Tells the user about a newer desktop client and opens its download page in
// the browser. Nothing downloaded is ever run: the update is the user's to
// install from that page.
class ClientUpgradeTask : public QObject {
  Q_OBJECT
  Q_PROPERTY(State state READ state NOTIFY stateChanged)
  Q_PROPERTY(QString curVersion READ curVersion NOTIFY curVersionChanged)
  Q_PROPERTY(QString updateVersion READ updateVersion NOTIFY updateVersionChanged)
  Q_PROPERTY(QString errorInfo READ errorInfo NOTIFY errorInfoChanged)
  Q_PROPERTY(QString downloadUrl READ downloadUrl NOTIFY downloadUrlChanged)
  Q_PROPERTY(bool importantUpdate READ importantUpdate NOTIFY importantUpdateChanged)
  Q_PROPERTY(bool ignoreImportantUpdate READ ignoreImportantUpdate NOTIFY ignoreImportantUpdateChanged)
  Q_PROPERTY(bool forceUpdate READ forceUpdate NOTIFY forceUpdateChanged)
  Q_PROPERTY(QStringList updateNotes READ updateNotes NOTIFY updateNotesChanged)

 public:
  enum State { None = 0, Checking = 1, NoNew = 2, FoundNew = 3, CheckFailed = 4 };
  Q_ENUM(State)

  static ClientUpgradeTask* Singleton();
  explicit ClientUpgradeTask(QObject* parent = nullptr);

  State state() const { return state_; }
  QString curVersion() const;
  QString updateVersion() const { return update_version_; }
  QString errorInfo() const { return error_info_; }
  QString downloadUrl() const { return download_url_; }
  bool importantUpdate() const { return important_update_; }
  bool ignoreImportantUpdate() const { return ignore_important_update_; }
  bool forceUpdate() const { return force_update_; }
  QStringList updateNotes() const { return update_notes_; }

  // Where the update check answers; virtual so that a recording task can
  // stand in for this one.
  virtual void CheckNewCallBack(const VersionInfo& info);
  void setCheckUpdateTimerInterval();
  // Whether `offered` is newer than `current` by the client's version rule.
  static bool IsNewerClientVersion(const QString& current, const QString& offered);
  // Opens a link in the browser; only https links are opened.
  static bool OpenHttpsLink(const QString& url);
  // Replaces the browser (tests); returns whether the link was taken.
  static void SetLinkOpener(std::function<bool(const QUrl&)> opener);
  // The host of the support pages (a setting).
  static void SetSupportHost(const QString& host);
  // Delay between a newer answer and FoundNew (3 s; tests shorten it).
  void SetFoundNewDelayMs(int ms) { found_new_delay_ms_ = ms; }

 public slots:
  void setState(State state);
  void checkNewVersion();
  void onPrivacyPolicyBtnClick();
  void onUserAgreement();
  void onHeadDetection();
  Q_INVOKABLE void downloadClient();

 signals:
  void stateChanged();
  void curVersionChanged();
  void updateVersionChanged();
  void errorInfoChanged();
  void downloadUrlChanged();
  void importantUpdateChanged();
  void ignoreImportantUpdateChanged();
  void forceUpdateChanged();
  void updateNotesChanged();

 private:
  void StartCheck();
  void OpenSupportPage(int post_id);

  State state_ = None;
  QString update_version_;
  QString download_url_;
  QString error_info_;
  bool important_update_ = false;
  bool ignore_important_update_ = false;
  bool force_update_ = false;
  QStringList update_notes_;
  QTimer check_timer_{this};
  int found_new_delay_ms_ = 3000;
};

}  // namespace Rureva
