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

// Whether the operation has an event or is one of the tracker's setters.
bool AnalyticsKnowsOperation(const QString& operation);

// Hands every report operation of the application to the analytics tracker;
// false for an operation it has no event for (logged once per name) and for
// an event the tracker could not record.
bool AnalyticsReportOperation(const QString& operation, const QVariantList& args);

}  // namespace Rureva
