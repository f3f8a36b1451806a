pragma Singleton
import QtQuick
import Corv.ts 1.0

// Interface texts by key, re-read whenever the language changes: binding to
// emptyStr makes every text depend on the translator's language signal.
QtObject {
    function tr(key) { return CorvTS.emptyStr + CorvTS.Str(key) }

    readonly property string appName: "Corvana Veyra Controller"
    readonly property string camera: tr("Camera")
    readonly property string presets: tr("Presets")
    readonly property string effects: tr("Effects")
    readonly property string settings: tr("Settings")
    readonly property string noCamera: tr("No camera connected")
    readonly property string noCameraHint: tr("Connect a Veyra camera with a USB cable.")
    readonly property string noPresets: tr("Presets appear here once a camera is connected.")
    readonly property string noEffects: tr("Effects appear here once a camera is connected.")
    readonly property string version: tr("Version")
    readonly property string language: tr("Language")
}
