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
    readonly property string noCamera: crvTr("No camera connected")
    readonly property string noCameraHint: crvTr("Connect a Veyra camera with a USB cable.")
    readonly property string noPresets: crvTr("Presets appear here once a camera is connected.")
    readonly property string noEffects: crvTr("Effects appear here once a camera is connected.")
    readonly property string version: crvTr("Version")
    readonly property string language: crvTr("Language")
}
