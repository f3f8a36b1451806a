/*
 * Checks the rule that tells whether the machine has a usable network, first on interface views
 * built by hand and then against what the `ip` tool reports for the running system.
 */
#include <gtest/gtest.h>

#include <QProcess>

#include "airecording/cloud/ai_cloud_request.h"

namespace {

using View = Rureva::AiCloudRequest::InterfaceView;

View MakeView(bool up, bool running, bool loopback, const QStringList& addresses) {
  View v;
  v.name = "if0";
  v.up = up;
  v.running = running;
  v.loopback = loopback;
  for (const QString& a : addresses) v.addresses.append(QHostAddress(a));
  return v;
}

TEST(AiCloudRequestTest, RoutableInterfaceDecision) {
  struct Case {
    View view;
    bool available;
  };
  const Case cases[] = {
      {MakeView(true, true, false, {"192.0.2.7"}), true},
      {MakeView(true, true, false, {"2001:db8::1"}), true},
      {MakeView(true, true, false, {"169.254.1.1", "fe80::1"}), false},
      {MakeView(true, true, true, {"127.0.0.1", "10.0.0.1"}), false},
      {MakeView(false, true, false, {"10.0.0.1"}), false},
      {MakeView(true, false, false, {"10.0.0.1"}), false},
      {MakeView(true, true, false, {}), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Rureva::AiCloudRequest::AnyRoutableInterface({c.view}), c.available)
        << c.view.addresses.value(0).toString().toStdString();
  }
  EXPECT_FALSE(Rureva::AiCloudRequest::AnyRoutableInterface({}));
}

TEST(AiCloudRequestTest, AgreesWithTheSystemsOwnView) {
  // `ip` lists the global-scope addresses of interfaces that are up.
  QProcess ip;
  ip.start("ip", {"-o", "addr", "show", "up", "scope", "global"});
  if (!ip.waitForFinished(30000) || ip.exitCode() != 0) GTEST_FAIL() << "ip not usable";
  const bool system_has_one = !ip.readAllStandardOutput().trimmed().isEmpty();
  // The expected value comes from the host, so a machine without a global address passes too, as
  // long as both sides say false.
  EXPECT_EQ(Rureva::AiCloudRequest::IsNetworkAvailable(), system_has_one);
}

}  // namespace
