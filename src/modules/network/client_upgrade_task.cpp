#include "modules/network/client_upgrade_task.h"

#include <QtCore/QDateTime>
#include <QtCore/QMutex>
#include <QtCore/QPointer>
#include <QtCore/QRegularExpression>
#include <QtCore/QUrlQuery>
#include <QtGui/QDesktopServices>

#include "llog/llog.h"
#include "modules/network/network_manager.h"
#include "settings/app_settings.h"

namespace Rureva {

namespace {

struct ClientTaskShared {
  QMutex lock;
  std::function<bool(const QUrl&)> opener;
  QString support_host;
};

ClientTaskShared& ClientShared() {
  static ClientTaskShared shared;
  return shared;
}

QStringList ClientVersionParts(QString text) {
  text.remove(QLatin1Char('v'), Qt::CaseInsensitive);
  text.replace(QLatin1String("_build"), QLatin1String("."));
  return text.split(QLatin1Char('.'));
}

}  // namespace

ClientUpgradeTask* ClientUpgradeTask::Singleton() {
  static ClientUpgradeTask task;
  return &task;
}

ClientUpgradeTask::ClientUpgradeTask(QObject* parent) : QObject(parent) {
  check_timer_.setObjectName(QStringLiteral("client-check-timer"));
  check_timer_.setSingleShot(true);
  connect(&check_timer_, &QTimer::timeout, this, [this] {
    setState(Checking);
    update_version_.clear();
    download_url_.clear();
    StartCheck();
    setCheckUpdateTimerInterval();
    check_timer_.start();
  });
}

QString ClientUpgradeTask::curVersion() const { return AppSettings::Singleton()->getVersion(); }

void ClientUpgradeTask::setState(State state) {
  if (state == state_) return;
  state_ = state;
  LLOGI << "change state: " << static_cast<int>(state);
  emit stateChanged();
}

void ClientUpgradeTask::setCheckUpdateTimerInterval() {
  const QDateTime now = QDateTime::currentDateTime();
  const QTime nine(9, 0, 0, 0);
  if (now.time() == nine) return;
  QDateTime next(now.date(), nine);
  if (now.time() > nine) next = next.addDays(1);
  check_timer_.setInterval(static_cast<int>(now.msecsTo(next)));
}

void ClientUpgradeTask::StartCheck() {
  if (!NetWorkManager::Singleton()->GetClientVerInfo(this)) {
    LLOGI << "client update check skipped: no update service host is set";
    setState(None);
  }
}

void ClientUpgradeTask::checkNewVersion() {
  setCheckUpdateTimerInterval();
  if (!check_timer_.isActive()) check_timer_.start();
  if (state_ == FoundNew) {
    downloadClient();
  } else if (state_ == None) {
    setState(Checking);
    update_version_.clear();
    download_url_.clear();
    StartCheck();
  }
  LLOGI << "STATE: " << static_cast<int>(state_);
}

bool ClientUpgradeTask::IsNewerClientVersion(const QString& current, const QString& offered) {
  const QStringList a = ClientVersionParts(current);
  const QStringList b = ClientVersionParts(offered);
  for (int i = 0; i < a.size() && i < b.size(); ++i) {
    bool ok = false;
    const long long x = a[i].toInt(&ok);
    const long long cur = ok ? x : 0;
    const long long y = b[i].toInt(&ok);
    const long long next = ok ? y : 0;
    if (next != cur) return next > cur;
  }
  return b.size() > a.size();
}

void ClientUpgradeTask::CheckNewCallBack(const VersionInfo& info) {
  if (!info.success_) {
    setState(None);
    return;
  }
  if (!IsNewerClientVersion(curVersion(), info.new_version_)) {
    setState(NoNew);
    return;
  }
  QString shown = info.new_version_;
  shown.remove(QLatin1Char(' '));
  if (!shown.startsWith(QLatin1Char('v'), Qt::CaseInsensitive)) shown.prepend(QLatin1Char('v'));
  update_version_ = shown;
  download_url_ = info.download_url_;
  emit updateVersionChanged();
  emit downloadUrlChanged();
  important_update_ = info.important_;
  force_update_ = info.forced_;
  update_notes_.clear();
  for (const QString& line : info.notes_.split(QLatin1Char('\n'))) {
    if (!line.isEmpty()) update_notes_.append(line);
  }
  emit updateNotesChanged();
  if (force_update_) {
    emit forceUpdateChanged();
  } else if (important_update_) {
    const QString format = QStringLiteral("yyyyMMdd-hhmmss");
    const QString until =
        QDateTime::fromString(AppSettings::Singleton()->AppIgnoreUpdateTime(), format).addDays(1).toString(format);
    const QString now = QDateTime::currentDateTime().toString(format);
    if (now < until) {
      ignore_important_update_ = true;
    } else {
      LLOGI << "It is an important app update!";
      ignore_important_update_ = false;
      emit importantUpdateChanged();
      emit updateNotesChanged();
    }
    emit ignoreImportantUpdateChanged();
  }
  QTimer::singleShot(found_new_delay_ms_, Qt::CoarseTimer, this, [this] { setState(FoundNew); });
}

bool ClientUpgradeTask::OpenHttpsLink(const QString& url) {
  const QUrl parsed(url, QUrl::TolerantMode);
  if (!parsed.isValid() || parsed.scheme() != QLatin1String("https") || parsed.host().isEmpty()) {
    LLOGW << "refused to open a link that is not https: " << url.toStdString();
    return false;
  }
  std::function<bool(const QUrl&)> opener;
  {
    QMutexLocker locker(&ClientShared().lock);
    opener = ClientShared().opener;
  }
  return opener ? opener(parsed) : QDesktopServices::openUrl(parsed);
}

void ClientUpgradeTask::SetLinkOpener(std::function<bool(const QUrl&)> opener) {
  QMutexLocker locker(&ClientShared().lock);
  ClientShared().opener = std::move(opener);
}

void ClientUpgradeTask::SetSupportHost(const QString& host) {
  QMutexLocker locker(&ClientShared().lock);
  ClientShared().support_host = host;
}

void ClientUpgradeTask::downloadClient() {
  LLOGI << "ready to open: " << download_url_.toStdString();
  const bool opened = OpenHttpsLink(download_url_);
  LLOGI << "open url " << (opened ? "successful" : "failed!");
}

void ClientUpgradeTask::OpenSupportPage(int post_id) {
  QString host;
  {
    QMutexLocker locker(&ClientShared().lock);
    host = ClientShared().support_host;
  }
  if (host.isEmpty()) {
    LLOGW << "support page not opened: no support host is set";
    return;
  }
  QUrl url;
  url.setScheme(QStringLiteral("https"));
  url.setHost(host);
  url.setPath(AppSettings::Singleton()->curLanguage() == QLatin1String("Chinese-Simplified")
                  ? QStringLiteral("/cn/support/supportcourse")
                  : QStringLiteral("/support/supportcourse"));
  QUrlQuery query;
  query.addQueryItem(QStringLiteral("post_id"), QString::number(post_id));
  url.setQuery(query);
  OpenHttpsLink(url.toString());
}

void ClientUpgradeTask::onPrivacyPolicyBtnClick() { OpenSupportPage(20079); }
void ClientUpgradeTask::onUserAgreement() { OpenSupportPage(20732); }
void ClientUpgradeTask::onHeadDetection() { OpenSupportPage(20786); }

}  // namespace Rureva
