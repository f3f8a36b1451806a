pragma Singleton
import QtQuick
import Corv.ts 1.0

// Interface texts by key, re-read whenever the language changes: binding to
// emptyStr makes every text depend on the translator's language signal.
QtObject {
    function crvTr(key) { return CorvTS.emptyStr + CorvTS.Str(key) }

    readonly property string appName: "Corvana Veyra Controller"
    readonly property string camera: crvTr("Camera")
    readonly property string presets: crvTr("Presets")
    readonly property string effects: crvTr("Effects")
    readonly property string settings: crvTr("Settings")
    readonly property string teleprompter: crvTr("teleprompter")
    readonly property string smartWhiteboard: crvTr("smart_whiteboard")
    readonly property string noCamera: crvTr("No camera connected")
    readonly property string noCameraHint: crvTr("Connect a Veyra camera with a USB cable.")
    readonly property string noPresets: crvTr("Presets are kept by the camera controller, which is not part of this application.")
    readonly property string noEffects: crvTr("Virtual-camera effects are not part of this version of the application.")
    readonly property string noEffectsHint: crvTr("Backgrounds, filters and overlays for the virtual camera are not available.")
    readonly property string version: crvTr("Version")
    readonly property string language: crvTr("Language")
    readonly property string change: crvTr("Change…")
    readonly property string photoFolder: crvTr("Photo folder")
    readonly property string recordingFolder: crvTr("Recording folder")
    readonly property string recordingFormat: crvTr("Recording format")
    readonly property string closeButton: crvTr("Close button")
    readonly property string closeHides: crvTr("Hides the window")
    readonly property string closeQuits: crvTr("Quits the application")
    readonly property string microphoneVolume: crvTr("Camera may set the microphone volume")
    readonly property string usageData: crvTr("Share anonymous usage data")
    readonly property string usageDataHint: crvTr("Helps us improve the application. No pictures, sound or personal files are sent.")
    readonly property string legalNotice: crvTr("Legal notice")
    readonly property string openSourceNotice: crvTr("Open-source licences")

    readonly property string general: crvTr("General")
    readonly property string hotkeys: crvTr("set_subtitle_hotkey")
    readonly property string noCameraConnected: crvTr("no_camera_connected")
    readonly property string hotkeyActiveOnly: crvTr("hotkey_active_only")
    readonly property string setFunction: crvTr("set_function")
    readonly property string setShortcutKey: crvTr("set_shortcut_Key")
    readonly property string hotkeySwitch: crvTr("hotkey_switch")
    readonly property string hotkeySwitchTips: crvTr("hotkey_switch_tips")
    readonly property string reloadHotkey: crvTr("reload_hotkey")
    readonly property string hotkeyConflictWith: crvTr("hotkey_conflict_with%1")
    readonly property string hotkeyOccupiedBySystem: crvTr("hotkey_occupied_by_system")
    readonly property string moresetKeyHint: crvTr("moreset_key_hint")
    readonly property string hotkeyReloadConfirm: crvTr("hotkey_reload_confirm")
    readonly property string hotkeyReloadConfirmDescription: crvTr("hotkey_reload_confirm_description")
    readonly property string factoryResetButton: crvTr("factory_reset_button")
    readonly property string popCancel: crvTr("pop_cancel")
    readonly property string clickEditHotkey: crvTr("click_edit_hotkey")
    readonly property string clickDeleteHotkey: crvTr("click_delete_hotkey")
    readonly property string resetToDefault: crvTr("reset_to_default")
    readonly property string aiMeetings: crvTr("ai_meetings")
    readonly property string remoteControl: crvTr("remote_control")
    readonly property string deviceEntry: crvTr("device_entry")
    readonly property string whiteboardPausedBlur: crvTr("whiteboard_paused_blur")
    readonly property string whiteboardPausedBackground: crvTr("whiteboard_paused_background")
}
