#pragma once

#include "airecording/helper/ai_record_helper.h"
#include "airecording/manager/all_meeting_manager.h"

namespace Rureva {

// Connects the meeting manager to the application: the start-up creates it
// after the controllers, new meetings learn the active camera through
// `camera_source`, and the shell reads the meeting state and the upload count
// from the recording view model. The checks before a meeting starts learn the
// camera and microphone facts from `camera_gates`; the login, the
// screen-recording permission of those checks and that of screen marks are
// filled in here.
void InstallMeetingManagerHooks(AllMeetingManager::CameraSourceFunction camera_source,
                                RecordingGateSource camera_gates);

}  // namespace Rureva
