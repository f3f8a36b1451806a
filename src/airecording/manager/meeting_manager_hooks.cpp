#include "airecording/manager/meeting_manager_hooks.h"

#include "airecording/cloud/ai_recording_view_model.h"
#include "app/app_service_hooks.h"
#include "utilities/shell_hooks.h"

namespace Rureva {

void InstallMeetingManagerHooks(AllMeetingManager::CameraSourceFunction camera_source) {
  AllMeetingManager::SetCameraSource(std::move(camera_source));
  AppServiceHooks::SetCreateMeetingManager([] { AllMeetingManager::GetSingleton(); });
  ShellHooks::SetMeetingState([] {
    const auto view_model = AllMeetingManager::GetSingleton()->ai_recording_view_model();
    return view_model ? view_model->currentStateValue() : 0;
  });
  ShellHooks::SetMeetingUploadCount([] {
    const auto view_model = AllMeetingManager::GetSingleton()->ai_recording_view_model();
    return view_model ? view_model->uploadProcessorCount() : 0;
  });
}

}  // namespace Rureva
