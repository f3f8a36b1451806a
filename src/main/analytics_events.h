#pragma once

#include <QtCore/QString>
#include <QtCore/QVariantList>

#include <nlohmann/json.hpp>

#include <string>

namespace Rureva {

// One usage event as the application's report operations produce it.
struct AnalyticsEvent {
  std::string name;
  nlohmann::json properties = nlohmann::json::object();
  bool needs_camera = false;
};

// The event of a report operation (named as the tracker names it) with its
// arguments; false for an operation that sends nothing (an unknown one, a
// setter, or arguments for which the operation reports nothing).
bool AnalyticsEventForOperation(const QString& operation, const QVariantList& args, AnalyticsEvent* event);

// Hands every report operation of the application to the analytics tracker.
void AnalyticsReportOperation(const QString& operation, const QVariantList& args);

}  // namespace Rureva
