// The pop-ups' links: only absolute https addresses reach the browser.

#include <gtest/gtest.h>

#include <QtCore/QObject>
#include <QtCore/QUrl>
#include <QtGui/QDesktopServices>

#include "modules/network/ad_popup_manager.h"

namespace {

// Stands in for the browser: records every address handed to it.
class PopupBrowser : public QObject {
  Q_OBJECT
 public slots:
  void open(const QUrl& url) { opened << url.toString(); }

 public:
  QStringList opened;
};

TEST(AdPopupLinkTest, OnlyHttpsLinksAreOpened) {
  PopupBrowser browser;
  const char* schemes[] = {"https", "http", "file", "javascript", "ftp", "data", "mailto"};
  for (const char* scheme : schemes) QDesktopServices::setUrlHandler(scheme, &browser, "open");
  struct Case {
    const char* url;
    bool opened;
  } cases[] = {
      {"https://shop.example.test/offer?id=7&lang=en", true},
      {"HTTPS://shop.example.test/", true},  // schemes are case-insensitive
      {"http://shop.example.test/offer", false},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"ftp://files.example.test/x", false},
      {"data:text/html,<b>x</b>", false},
      {"mailto:someone@example.test", false},
      {"https:///no-host", false},
      {"https://user:secret@shop.example.test/", false},
      {"//shop.example.test/offer", false},
      {"", false},
  };
  Rureva::AdPopupManager* popups = Rureva::AdPopupManager::GetSingleton();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    browser.opened.clear();
    EXPECT_EQ(popups->openLink(QString::fromUtf8(c.url)), c.opened);
    EXPECT_EQ(browser.opened.size(), c.opened ? 1 : 0);
  }
  for (const char* scheme : schemes) QDesktopServices::unsetUrlHandler(scheme);
}

}  // namespace

#include "ad_popup_manager_test.moc"
