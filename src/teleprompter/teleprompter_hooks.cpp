/*
 * Gives the shell a callback that publishes three singletons to QML.
 */
#include "teleprompter/teleprompter_hooks.h"

#include <QtQml/QQmlEngine>

#include "app/app_service_hooks.h"
#include "llog/llog.h"
#include "teleprompter/teleprompter_controller.h"
#include "teleprompter/teleprompter_text_layout.h"
#include "teleprompter/teleprompter_view_model.h"

namespace Rureva {

void InstallTeleprompterHooks() {
  // The singletons are asked for inside the callback, so installing the hook creates none of them;
  // the controller, for one, is built when the shell runs it.
  AppServiceHooks::SetRegisterTeleprompterQmlTypes([] {
    qmlRegisterSingletonInstance("Rureva", 1, 0, "TeleprompterViewModel", TeleprompterViewModel::Singleton());
    qmlRegisterSingletonInstance("Rureva", 1, 0, "TeleprompterController", TeleprompterController::Singleton());
    qmlRegisterSingletonInstance("Rureva", 1, 0, "TeleprompterTextLayout", TeleprompterTextLayout::Singleton());
    LLOGV << "teleprompter registered for the interface";
  });
}

}  // namespace Rureva
