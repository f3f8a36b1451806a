#pragma once

#include "airecording/manager/all_meeting_manager.h"

namespace Rureva {

// Connects the meeting manager to the application: the start-up creates it
// after the controllers, new meetings learn the active camera through
// `camera_source`, and the shell reads the meeting state and the upload count
// from the recording view model.
void InstallMeetingManagerHooks(AllMeetingManager::CameraSourceFunction camera_source);

}  // namespace Rureva
