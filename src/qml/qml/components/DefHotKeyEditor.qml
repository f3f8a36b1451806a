import QtQuick
import QtQuick.Controls.Basic
import Rureva 1.0
import CrvUI 1.0
import CrvTS 1.0

// Records a key chord: the modifiers held, then one main key. Typed text is
// never taken; the chord is written "Ctrl + Shift + Alt + Super + KEY".
TextField {
    id: editor
    property int index: -1
    property bool conflict: false
    property bool registrationFailed: false
    // The modifier names held since the recording started, and the main key
    // pressed with them (its release completes the chord, also when a
    // modifier went up first).
    property var held: []
    property string pendingMain: ""
    // A finished edit: the row checks and stores the text.
    signal chordFinished()

    readonly property var modifierOrder: ["Ctrl", "Shift", "Alt", "Super"]
    readonly property var shiftedDigits: ({ "!": "1", "@": "2", "#": "3", "$": "4", "%": "5",
                                            "^": "6", "&": "7", "*": "8", "(": "9", ")": "0" })

    implicitWidth: 220
    implicitHeight: 34
    readOnly: !activeFocus
    placeholderText: "Click to edit"
    placeholderTextColor: CrvUI.secondaryTextColor
    color: CrvUI.textColor
    selectByMouse: false
    inputMethodHints: Qt.ImhNoPredictiveText | Qt.ImhNoAutoUppercase | Qt.ImhPreferLatin
    rightPadding: 56
    hoverEnabled: true
    ToolTip.visible: hovered && !activeFocus
    ToolTip.text: TS.clickEditHotkey
    background: Rectangle {
        radius: 4
        color: CrvUI.windowColor
        border.width: 1
        border.color: editor.conflict || editor.registrationFailed ? CrvUI.dangerColor
                      : editor.activeFocus ? "#2fbf71" : CrvUI.dividerColor
    }

    function modifierName(key) {
        switch (key) {
        case Qt.Key_Control: return "Ctrl"
        case Qt.Key_Shift: return "Shift"
        case Qt.Key_Alt: return "Alt"
        case Qt.Key_Meta:
        case Qt.Key_Super_L:
        case Qt.Key_Super_R: return "Super"
        }
        return ""
    }

    function keyCode2String(key, text) {
        if (key >= Qt.Key_0 && key <= Qt.Key_9)
            return String.fromCharCode(48 + key - Qt.Key_0)
        if (key >= Qt.Key_A && key <= Qt.Key_Z)
            return String.fromCharCode(65 + key - Qt.Key_A)
        if (shiftedDigits[text] !== undefined)
            return shiftedDigits[text]
        switch (key) {
        case Qt.Key_Left: return "Left"
        case Qt.Key_Up: return "Up"
        case Qt.Key_Right: return "Right"
        case Qt.Key_Down: return "Down"
        case Qt.Key_Minus: return "-"
        case Qt.Key_Plus:
        case Qt.Key_Equal: return "+"
        }
        return ""
    }

    // Two to five parts, known modifiers each once, a key the hotkeys know.
    function validChord(chord) {
        var parts = chord.split(" + ")
        if (parts.length < 2 || parts.length > 5)
            return false
        var words = ["Ctrl", "Shift", "Alt", "Super"]
        var seen = []
        for (var i = 0; i < parts.length - 1; ++i) {
            if (words.indexOf(parts[i]) < 0 || seen.indexOf(parts[i]) >= 0)
                return false
            seen.push(parts[i])
        }
        return /^([A-Z0-9+-]|Left|Up|Down|Right)$/.test(parts[parts.length - 1])
    }

    function finish() {
        held = []
        pendingMain = ""
        chordFinished()
    }

    onActiveFocusChanged: {
        if (activeFocus) {
            held = []
            pendingMain = ""
        } else {
            finish()
        }
    }

    Keys.onPressed: function (event) {
        event.accepted = true
        if (event.key === Qt.Key_Escape) {
            text = ""
            finish()
            focus = false
            return
        }
        var name = modifierName(event.key)
        if (name !== "") {
            if (held.indexOf(name) < 0)
                held = held.concat([name])
        } else if (!event.isAutoRepeat) {
            pendingMain = keyCode2String(event.key, event.text)
        }
    }

    Keys.onReleased: function (event) {
        event.accepted = true
        if (event.isAutoRepeat)
            return
        if (event.key === Qt.Key_Backspace) {
            text = ""
            held = []
            pendingMain = ""
            return
        }
        if (modifierName(event.key) !== "" && pendingMain !== "")
            return
        var main = modifierName(event.key) !== "" ? "" : pendingMain
        pendingMain = ""
        if (main === "" || held.length === 0) {
            held = []
            return
        }
        var chord = ""
        for (var i = 0; i < modifierOrder.length; ++i) {
            if (held.indexOf(modifierOrder[i]) >= 0)
                chord += modifierOrder[i] + " + "
        }
        chord += main.toUpperCase()
        if (validChord(chord)) {
            text = chord
            finish()
        }
    }

    Row {
        anchors.right: parent.right
        anchors.rightMargin: 6
        anchors.verticalCenter: parent.verticalCenter
        spacing: 4
        Text {
            objectName: "hotkeyResetIcon"
            visible: (editor.hovered || editor.activeFocus) && editor.text !== HotkeyManager.getHotkeyDefault(editor.index)
            text: "\u21ba"
            color: CrvUI.secondaryTextColor
            font.pixelSize: 16
            MouseArea {
                anchors.fill: parent
                hoverEnabled: true
                ToolTip.visible: containsMouse
                ToolTip.text: TS.resetToDefault
                onClicked: {
                    editor.text = HotkeyManager.getHotkeyDefault(editor.index)
                    editor.finish()
                }
            }
        }
        Text {
            objectName: "hotkeyDeleteIcon"
            visible: editor.text !== ""
            text: "\u2715"
            color: CrvUI.secondaryTextColor
            font.pixelSize: 14
            MouseArea {
                anchors.fill: parent
                hoverEnabled: true
                ToolTip.visible: containsMouse
                ToolTip.text: TS.clickDeleteHotkey
                onClicked: {
                    editor.text = ""
                    editor.finish()
                }
            }
        }
    }
}
