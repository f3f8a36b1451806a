pragma Singleton
import QtQuick

// Glyphs of the interface, drawn as text so that no icon font is needed.
QtObject {
    readonly property string minimize: "\u2013"
    readonly property string maximize: "\u25a1"
    readonly property string restore: "\u2750"
    readonly property string close: "\u2715"
    readonly property string camera: "\u25c9"
    readonly property string preset: "\u2630"
    readonly property string effect: "\u2726"
    readonly property string settings: "\u2699"
    readonly property string teleprompter: "\u25a4"
    readonly property string whiteboard: "\u25ad"
    readonly property string aiMeeting: "\u25cf"
    readonly property string remoteControl: "\u25a3"
}
