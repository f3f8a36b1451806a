/*
 * Turns a report operation, given as a name and a positional argument list, into a named event
 * with JSON properties and passes it to EventTracker. A table built on first use maps operation
 * names to builders; a builder reads its arguments by position, fills the event and returns false
 * when there is nothing to send. AnalyticsReportOperation answers the tracker's setters itself,
 * then checks the table, builds and sends. Argument positions are a contract with the callers: a
 * moved one puts values under the wrong keys without an error.
 */
#include "main/analytics_events.h"

#include <QtCore/QElapsedTimer>
#include <QtCore/QHash>
#include <QtCore/QSet>

#include <cmath>
#include <functional>
#include <mutex>

#include "llog/llog.h"
#include "modules/analysis/event_tracker.h"

namespace Rureva {

namespace {

using EventBuilder = std::function<bool(const QVariantList& args, AnalyticsEvent* event)>;

// A missing argument reads as an empty string, and the three readers below likewise give false, 0
// and 0.0, so a short list still yields an event. Only the upper end is checked: the index must
// not be negative.
std::string AnText(const QVariantList& args, int i) {
  return i < args.size() ? args[i].toString().toStdString() : std::string();
}
bool AnFlag(const QVariantList& args, int i) { return i < args.size() && args[i].toBool(); }
long long AnInt(const QVariantList& args, int i) { return i < args.size() ? args[i].toLongLong() : 0; }
double AnNumber(const QVariantList& args, int i) { return i < args.size() ? args[i].toDouble() : 0.0; }

// Modes 1 and 7 share a name, so a switch between them is reported as tracking to tracking. A
// number without a case, including the 0 that AnInt gives for a missing argument, becomes "none";
// the name functions below fall back to their defaults in the same way.
std::string AnModeName(long long mode) {
  switch (mode) {
    case 1: case 7: return "tracking";
    case 4: return "whiteboard";
    case 5: return "overhead";
    case 6: return "desk_view";
    default: return "none";
  }
}

std::string AnTriggerName(long long trigger) {
  switch (trigger) {
    case 1: return "app";
    case 3: return "preset";
    case 5: return "h5";
    default: return "gesture";
  }
}

std::string AnWindowStatus(long long status) {
  switch (status) {
    case 1: return "toolbar";
    case 2: return "system_tray";
    default: return "main_window";
  }
}

// The labels are sent as event values. They are not ASCII, and nlohmann::json accepts only UTF-8
// when it serialises a string, so this source must be compiled with UTF-8 literals. A missing or
// unlisted mode gives the default label, which means "not used".
std::string AnFilterName(long long mode) {
  switch (mode) {
    case 1: return "预留1";
    case 2: return "预留2";
    case 3: return "人像";
    case 4: return "质感";
    case 5: return "复古1";
    case 6: return "复古2";
    case 7: return "氛围";
    case 8: return "清澈";
    default: return "不使用";
  }
}

// The streamed format that the preview and recording events end with: its
// size as "WIDTHxHEIGHT" at `at` and its frame rate after it.
void AnVideo(const QVariantList& args, int at, AnalyticsEvent* e) {
  e->properties["video_resolution"] = AnText(args, at);
  e->properties["frame_rate"] = AnInt(args, at + 1);
}

// An operation whose event carries its arguments, in order, under `keys`
// (texts, flags and numbers as the arguments hold them).
EventBuilder AnPlain(const char* name, std::vector<const char*> keys, bool needs_camera = false) {
  // The builder copies the key pointers, not their text, so the name and keys must be string
  // literals or live as long as the table.
  return [name, keys, needs_camera](const QVariantList& args, AnalyticsEvent* e) {
    e->name = name;
    e->needs_camera = needs_camera;
    // Keys pair with arguments by position. With three keys and two arguments the third property
    // is left out rather than sent empty; arguments beyond the last key are ignored, so an empty
    // key list gives an event without properties.
    for (size_t i = 0; i < keys.size(); ++i) {
      const int at = static_cast<int>(i);
      if (at >= args.size()) break;
      const QVariant& v = args[at];
      // The type stored in the variant picks the JSON type: the integer 5 stays a number, the
      // string "5" stays a text. A type without a case is sent as toString gives it, which is
      // empty for one with no text form, such as a list.
      switch (v.typeId()) {
        case QMetaType::Bool: e->properties[keys[i]] = v.toBool(); break;
        case QMetaType::Int: case QMetaType::UInt: case QMetaType::LongLong: case QMetaType::ULongLong:
          e->properties[keys[i]] = v.toLongLong();
          break;
        case QMetaType::Double: case QMetaType::Float: e->properties[keys[i]] = v.toDouble(); break;
        default: e->properties[keys[i]] = v.toString().toStdString(); break;
      }
    }
    return true;
  };
}

// C++ initialises this local static once, even if several threads arrive together, and it is only
// read afterwards, so lookups need no lock. A builder that keeps state between calls has to guard
// it itself, as the gesture guide does.
const QHash<QString, EventBuilder>& AnOperations() {
  static const QHash<QString, EventBuilder> table = [] {
    QHash<QString, EventBuilder> t;
    t["ReportAdjustCameraEvent"] = AnPlain("adjust_camera_settings", {"reset"});
    t["ReportAdjustImageEvent"] = AnPlain("adjust_image_settings", {"reset"});
    t["ReportH5AdjustImageEvent"] = AnPlain("h5_adjust_image_settings", {"reset"}, true);
    t["ReportH5AdjustTouchPadEvent"] = AnPlain("h5_adjust_touchpad_settings", {"reset"});
    t["ReportH5AdjustCameraEvent"] = AnPlain("h5_adjust_camera_settings", {"reset"});
    t["ReportToolbarAdjustCameraEvent"] = AnPlain("toolbar_camera_settings", {});
    t["ReportMoveWindowEvent"] = AnPlain("move_window", {});
    t["ReportTrackSuccessEvent"] = AnPlain("track_success", {"set_tracking_type", "tracking_number"});
    t["ReportSwitchVoicePlusEvent"] = AnPlain("switch_voice_plus", {"mode"});
    t["ReportAudioModeEvent"] = AnPlain("audio_mode_switch", {"mode"});
    // The keys are positional, so a caller that sends old_name has to pass something for the three
    // arguments before it, and those are sent as well, even when empty.
    t["ReportPresetManagementEvent"] =
        AnPlain("preset_management", {"action_type", "preset_name", "preset_id", "old_name", "new_name"});
    t["ReportAreaTrackingOperationEvent"] =
        AnPlain("area_tracking_operation", {"action_type", "tracking_status", "boundary_angle"});
    t["ReportClickToolbarFunctionEvent"] = AnPlain("click_toolbar_function", {"current_type"});
    t["ReportClickWhiteboardButtonEvent"] = AnPlain("click_whiteboard_button", {"button_name"});
    t["ReportRemoteControlClickEvent"] = AnPlain("remote_mode_click", {});
    t["ReportRemoteControlOnEvent"] = AnPlain("remote_mode_on", {});
    t["ReportHotKeyEvent"] = AnPlain("hotkey", {"key", "function", "isglobal"});
    t["ReportAddBackgroundEvent"] = AnPlain("add_background", {"background_number"});
    t["ReportFinishBackgroundEvent"] = AnPlain("finish_background", {"current_type"});
    t["ReportClickAddPatch"] = AnPlain("click_add_patch", {"sticker_type"});
    t["ReportStickerMaterialManagement"] = AnPlain("sticker_material_management", {"action_type"});
    t["ReportImagePreviewManagement"] = AnPlain("image_preview_management", {"action_type"});
    t["ReportVideoPreviewManagement"] = AnPlain("video_preview_management", {"action_type"});
    t["ReportTextPreviewManagement"] = AnPlain("text_preview_management", {"action_type"});
    t["ReportClickTeleprompterEvent"] = AnPlain("click_teleprompter", {});
    t["ReportDialogueListManagementEvent"] = AnPlain("dialogue_list_managemen", {"action_type"});
    t["ReportFinishCreatingScriptEvent"] = AnPlain("finish_creating_script", {"creation_method"});
    t["ReportStartPromptingEvent"] = AnPlain("start_prompting", {"script_character_count"});
    t["ReportPromptControlActionsEvent"] = AnPlain("prompt_control_actions", {"action_type"});
    t["ReportPromptDisplaySettingsEvent"] = AnPlain("prompt_display_settings", {"param_name", "param_value"});
    t["ReportPromptColorSettingsEvent"] = AnPlain("prompt_color_settings", {"param_name", "param_color"});
    t["ReportPromptPlaybackSettingsEvent"] = AnPlain("prompt_playback_settings", {"param_name", "switch_state"});
    t["ReportBeautyParamsAdjustEvent"] = AnPlain("beauty_params_adjust", {"param_type"});
    t["ReportBeautyAdjust"] = AnPlain("adjust_beauty_template", {"template_name", "beauty_number"});
    t["ReportGreenScreenSettingClickEvent"] = AnPlain("greenscreen_setting_click", {}, true);
    t["ReportGreenScreenPipetteClickEvent"] = AnPlain("pipette_click", {}, true);
    t["ReportGreenScreenColorSelectEvent"] =
        AnPlain("greenscreen_color_select", {"color_type", "rgb_value", "selection_method"}, true);
    t["ReportGreenScreenParamsAdjustEvent"] =
        AnPlain("greenscreen_params_adjust", {"param_type", "param_value", "is_reset"});
    t["ReportMicrophoneOperationEvent"] =
        AnPlain("microphone_operation", {"action_type", "mic_status", "current_device", "device_name"});
    t["ReportZoomEvent"] = [](const QVariantList& a, AnalyticsEvent* e) {
      e->name = "zoom";
      e->needs_camera = true;
      e->properties["switch_method"] = AnText(a, 0);
      // Zoom arrives in hundredths: 150 is reported as 1.5. Dividing by 100.0 rather than 100
      // keeps the fraction.
      e->properties["starting_zoom"] = AnInt(a, 1) / 100.0;
      e->properties["ending_zoom"] = AnInt(a, 2) / 100.0;
      return true;
    };
    t["ReportSwitchModeEvent"] = [](const QVariantList& a, AnalyticsEvent* e) {
      e->name = "switch_mode";
      e->properties["switch_method"] = AnTriggerName(AnInt(a, 0));
      e->properties["last_mode"] = AnModeName(AnInt(a, 1));
      e->properties["current_mode"] = AnModeName(AnInt(a, 2));
      return true;
    };
    t["ReportFinishDeskViewEvent"] = [](const QVariantList& a, AnalyticsEvent* e) {
      // A reset gives no event. The test stands before the first write, so the event is left
      // untouched, and AnalyticsReportOperation still counts the call as done.
      if (AnText(a, 1) == "reset") return false;
      e->name = "finish_deskview";
      e->properties["enter_status"] = AnFlag(a, 0) ? "success" : "fail";
      e->properties["enter_type"] = AnText(a, 1);
      e->properties["vertical_adjustment"] = AnInt(a, 2);
      return true;
    };
    t["ReportSwitchFilterEvent"] = [](const QVariantList& a, AnalyticsEvent* e) {
      e->name = "switch_filter";
      e->properties["filter_number"] = 6;
      e->properties["filter_type"] = AnFilterName(AnInt(a, 0));
      e->properties["switch"] = AnFlag(a, 1) ? "on" : "off";
      return true;
    };
    t["ReportFinishFilterEvent"] = [](const QVariantList& a, AnalyticsEvent* e) {
      e->name = "finish_filter";
      e->properties["filter_type"] = AnFilterName(AnInt(a, 0));
      e->properties["create_method"] = AnFlag(a, 1) ? "manual" : "apply";
      return true;
    };
    t["ReportMoveJoystickEvent"] = [](const QVariantList& a, AnalyticsEvent* e) {
      e->name = "move_joystick";
      e->properties["move_method"] = AnFlag(a, 0) ? "click" : "move";
      e->properties["source"] = AnFlag(a, 1) ? "h5" : "main_window";
      return true;
    };
    t["ReportWindowSwitchStatusEvent"] = [](const QVariantList& a, AnalyticsEvent* e) {
      e->name = "window_switch_status";
      e->properties["starting_status"] = AnWindowStatus(AnInt(a, 0));
      e->properties["ending_status"] = AnWindowStatus(AnInt(a, 1));
      return true;
    };
    t["ReportRemoteControlOffEvent"] = [](const QVariantList& a, AnalyticsEvent* e) {
      e->name = "remote_mode_off";
      e->properties["is_manual"] = AnFlag(a, 0);
      e->properties["crv_duration"] = AnNumber(a, 1);
      // The method is added only for a manual disconnect; otherwise the key is absent rather than
      // empty.
      if (AnFlag(a, 0)) e->properties["disconnect_method"] = AnText(a, 2);
      return true;
    };
    t["ReportStopPromptingEvent"] = [](const QVariantList& a, AnalyticsEvent* e) {
      e->name = "stop_prompting";
      // Rounds to two decimals: 12.3456 becomes 1234.56, then 1235, then 12.35.
      e->properties["prompting_duration"] = std::round(AnNumber(a, 0) * 100.0) / 100.0;
      return true;
    };
    t["ReportShowAboutCollectionWinEvent"] = [](const QVariantList& a, AnalyticsEvent* e) {
      e->name = "show_about_collection_window";
      e->properties["window_type"] = AnFlag(a, 0) ? "about" : "collection";
      return true;
    };
    t["ReportWhetherAllowDataCollectionEvent"] = [](const QVariantList& a, AnalyticsEvent* e) {
      e->name = "click_about_collection";
      // The first flag chooses the pair of words and the second the word within it: true then
      // false gives "untick", false then false gives "cancel".
      if (AnFlag(a, 0)) {
        e->properties["result"] = AnFlag(a, 1) ? "tick" : "untick";
      } else {
        e->properties["result"] = AnFlag(a, 1) ? "agree" : "cancel";
      }
      return true;
    };
    t["ReportGreenScreenToggleClickEvent"] = [](const QVariantList& a, AnalyticsEvent* e) {
      e->name = "greenscreen_toggle_click";
      e->needs_camera = true;
      e->properties["toggle_status"] = AnFlag(a, 0) ? "enable" : "disable";
      return true;
    };
    t["ReportGreenScreenConfirmEvent"] = [](const QVariantList& a, AnalyticsEvent* e) {
      e->name = "greenscreen_confirm";
      e->needs_camera = true;
      e->properties["confirm_status"] = AnFlag(a, 0) ? "enable" : "disable";
      return true;
    };
    t["ReportBeautyChoice"] = AnPlain("choose_beauty_template", {"template_name"}, true);
    t["ReportBeautyTemplateSelectEvent"] = [](const QVariantList& a, AnalyticsEvent* e) {
      e->name = "beauty_template_select";
      const long long id = AnInt(a, 0);
      // An id other than 0, 1 and 2 is reported as "close". A missing id reads as 0 and so gives
      // "natural".
      e->properties["template_name"] = id == 0 ? "natural" : id == 1 ? "delicate" : id == 2 ? "original" : "close";
      // Each inner pair starts with a string, so nlohmann::json builds an object from the braces,
      // not an array of arrays: arguments 1 to 3 of 30, 20 and 10 give whitening 30, smooth 20 and
      // clear 10.
      e->properties["template_params"] = {{"whitening", AnInt(a, 1)}, {"smooth", AnInt(a, 2)}, {"clear", AnInt(a, 3)}};
      return true;
    };
    t["ReportCameraConnectionEvent"] = [](const QVariantList& a, AnalyticsEvent* e) {
      e->name = "camera_connection";
      e->properties["camera_serial_number"] = AnText(a, 0);
      e->properties["current_mode"] = AnModeName(AnInt(a, 1));
      e->properties["firmware_version"] = AnText(a, 2);
      return true;
    };
    t["ReportCameraDisconnected"] = [](const QVariantList& a, AnalyticsEvent* e) {
      e->name = "camera_disconnected";
      e->properties["camera_serial_number"] = AnText(a, 0);
      e->properties["reason_string"] = AnText(a, 1);
      e->properties["firmware_version"] = AnText(a, 2);
      e->properties["gimbal_version"] = AnText(a, 3);
      return true;
    };
    t["ReportFirmwareData"] = AnPlain("firmware_data", {"report_data"});
    t["ReportGestureGuideEvent"] = [](const QVariantList& a, AnalyticsEvent* e) {
      // The guide's time on screen runs from its last showing.
      static std::mutex shown_lock;
      static QElapsedTimer shown;
      std::lock_guard<std::mutex> lock(shown_lock);
      if (AnFlag(a, 0)) {
        shown.start();
        e->name = "gesture_tutorial_on";
        return true;
      }
      e->name = "gesture_tutorial_off";
      // Without an earlier showing the timer has not started and elapsed() would be meaningless,
      // so isValid() is asked first. The timer is not stopped here: a second hide measures from
      // the same showing.
      e->properties["crv_duration"] = ((shown.isValid() ? shown.elapsed() : 0) + 5) / 1000.0;
      return true;
    };
    t["ReportResetPTZEvent"] = [](const QVariantList& a, AnalyticsEvent* e) {
      e->name = "click_reset";
      e->properties["current_mode"] = AnModeName(AnInt(a, 0));
      return true;
    };
    for (const auto& [operation, name] : {std::pair{"ReportAddPresetEvent", "add_preset"},
                                          std::pair{"ReportUpdatePresetEvent", "update_preset"},
                                          std::pair{"ReportDelPresetEvent", "delete_preset"}}) {
      // A structured binding cannot be captured by its plain name before C++20, so `name = name`
      // copies the pointer. The copy outlives the loop because it points to a string literal.
      t[QString::fromLatin1(operation)] = [name = name](const QVariantList& a, AnalyticsEvent* e) {
        e->name = name;
        e->properties["current_mode"] = AnModeName(AnInt(a, 0));
        e->properties["preset_number"] = AnInt(a, 1);
        return true;
      };
    }
    t["ReportPreviewChangeEvent"] = [](const QVariantList& a, AnalyticsEvent* e) {
      // Argument 1 is the on/off flag. Going off sends only the reason from argument 0; coming on
      // sends the format from arguments 2 and 3 and leaves the reason out.
      if (!AnFlag(a, 1)) {
        e->name = "preview_off";
        e->properties["reason"] = AnText(a, 0);
        return true;
      }
      e->name = "preview_on";
      AnVideo(a, 2, e);
      return true;
    };
    t["ReportRecordingStartEvent"] = [](const QVariantList& a, AnalyticsEvent* e) {
      e->name = "start_recording";
      // The audio device is argument 0, so the format starts at 1 here. It starts at 3 for the end
      // of a recording and at 2 for a screenshot.
      AnVideo(a, 1, e);
      e->properties["audio_device"] = AnText(a, 0);
      return true;
    };
    t["ReportRecordingEndEvent"] = [](const QVariantList& a, AnalyticsEvent* e) {
      e->name = "finish_recording";
      AnVideo(a, 3, e);
      e->properties["ending_reason"] = AnText(a, 0);
      e->properties["file_size"] = std::round(AnNumber(a, 1) * 100.0) / 100.0;
      e->properties["crv_duration"] = AnInt(a, 2);
      return true;
    };
    t["ReportScreenShotEvent"] = [](const QVariantList& a, AnalyticsEvent* e) {
      e->name = "click_screenshot";
      AnVideo(a, 2, e);
      // Megabytes, from the size in kilobytes.
      e->properties["file_size"] = (AnInt(a, 0) + 5) / 1000.0;
      e->properties["success"] = AnFlag(a, 1);
      return true;
    };
    return t;
  }();
  return table;
}

}  // namespace

// The builder writes into `event` without clearing it, so pass a fresh one, and not null;
// properties left from an earlier event would stay in it. The false result does not tell an
// unknown operation from one with nothing to send.
bool AnalyticsEventForOperation(const QString& operation, const QVariantList& args, AnalyticsEvent* event) {
  const auto& table = AnOperations();
  auto it = table.find(operation);
  if (it == table.end()) return false;
  return it.value()(args, event);
}

// The three setters are named here because the table has no builder for them. Keep the list in
// step with the branches at the top of AnalyticsReportOperation: a setter added only there would
// work but be unknown here.
bool AnalyticsKnowsOperation(const QString& operation) {
  return AnOperations().contains(operation) || operation == QLatin1String("SetCameraSerialNum") ||
         operation == QLatin1String("SetCameraModel") || operation == QLatin1String("SetShowToolWin");
}

bool AnalyticsReportOperation(const QString& operation, const QVariantList& args) {
  EventTracker* tracker = EventTracker::getInstance();
  if (operation == QLatin1String("SetCameraSerialNum")) {
    tracker->SetCameraSerialNum(AnText(args, 0));
    return true;
  }
  if (operation == QLatin1String("SetCameraModel")) {
    tracker->SetCameraModel(AnText(args, 0));
    return true;
  }
  if (operation == QLatin1String("SetShowToolWin")) {
    tracker->SetShowToolWin(AnFlag(args, 0));
    return true;
  }
  // Asked before building, because a false from AnalyticsEventForOperation alone would not
  // separate an unknown name, which is a failure, from a known operation with nothing to send,
  // which counts as success.
  if (!AnOperations().contains(operation)) {
    static std::mutex told_lock;
    static QSet<QString> told;
    // The lock covers the check and the insert together; otherwise two threads could both log the
    // same name. The set keeps its names until the process ends.
    std::lock_guard<std::mutex> lock(told_lock);
    if (!told.contains(operation)) {
      told.insert(operation);
      LLOGE << "no usage event for the report operation " << operation.toStdString();
    }
    return false;
  }
  AnalyticsEvent event;
  // An operation whose arguments call for no event has done its part.
  if (!AnalyticsEventForOperation(operation, args, &event)) return true;
  return tracker->ReportEvent(event.name, event.properties, event.needs_camera);
}

}  // namespace Rureva
