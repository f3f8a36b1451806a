import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Rureva 1.0
import CrvUI 1.0
import CrvTS 1.0
import Corv.ts 1.0

// The hotkey table: one row per hotkey of the active camera with its name,
// its chord and whether it is on; a reset of all hotkeys to their defaults.
Item {
    id: page
    // Chord fields with the focus; registrations wait while one records.
    property int editingCount: 0
    // Rows re-read their marks after a reset.
    property bool resetting: false
    readonly property bool hasCamera: typeof Controller !== "undefined" && Controller.camera !== null

    function editorFocusChanged(focused) {
        editingCount = Math.max(0, editingCount + (focused ? 1 : -1))
        HotkeyManager.setHotkeyEditing(editingCount > 0)
    }

    function rowName(index, names) {
        var name = index < names.length ? names[index] : ""
        if (index < 4 && typeof Controller !== "undefined" && index < Controller.cameraList.length) {
            var camera = Controller.cameraList[index]
            if (camera)
                name += " (" + camera.serialNumSimple + ")"
        }
        return name
    }

    Connections {
        target: typeof Controller !== "undefined" ? Controller : null
        ignoreUnknownSignals: true
        function onWebUpdateDeviceName(index, name) { HotkeyManager.updateHotkeyName(index, name) }
    }
    Connections {
        target: CorvTS
        function onLanguageChanged() { HotkeyManager.retranslate() }
    }

    // A click outside the chord fields ends the recording.
    MouseArea {
        anchors.fill: parent
        onClicked: page.forceActiveFocus()
    }

    CrvText {
        objectName: "hotkeyNoCamera"
        anchors.centerIn: parent
        visible: !page.hasCamera
        text: TS.noCameraConnected
        color: CrvUI.secondaryTextColor
    }

    ColumnLayout {
        anchors.fill: parent
        visible: page.hasCamera
        spacing: 8

        CrvText {
            objectName: "hotkeyActiveOnly"
            Layout.fillWidth: true
            visible: !HotkeyManager.systemWide
            text: TS.hotkeyActiveOnly
            color: CrvUI.dangerColor
            wrapMode: Text.WordWrap
            elide: Text.ElideNone
        }

        RowLayout {
            objectName: "hotkeyHeader"
            Layout.fillWidth: true
            spacing: 16
            CrvText { Layout.preferredWidth: 260; text: TS.setFunction; color: CrvUI.secondaryTextColor }
            CrvText { Layout.preferredWidth: 240; text: TS.setShortcutKey; color: CrvUI.secondaryTextColor }
            CrvText { text: TS.hotkeySwitch; color: CrvUI.secondaryTextColor }
            Rectangle {
                objectName: "hotkeySwitchHelp"
                width: 18
                height: 18
                radius: 9
                color: "transparent"
                border.color: CrvUI.secondaryTextColor
                Text {
                    anchors.centerIn: parent
                    text: "?"
                    color: CrvUI.secondaryTextColor
                    font.pixelSize: 12
                }
                MouseArea {
                    id: helpArea
                    anchors.fill: parent
                    hoverEnabled: true
                }
                ToolTip.visible: helpArea.containsMouse
                ToolTip.text: TS.hotkeySwitchTips
            }
            Item { Layout.fillWidth: true }
            Button {
                objectName: "reloadHotkeyButton"
                text: TS.reloadHotkey
                enabled: HotkeyManager.hasHotkeyChanges
                onClicked: confirm.open()
            }
        }

        ListView {
            id: rows
            objectName: "hotkeyRows"
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true
            spacing: 2
            boundsBehavior: Flickable.StopAtBounds
            model: HotkeyManager.hotkeySize
            ScrollBar.vertical: ScrollBar {}

            delegate: Item {
                id: row
                width: rows.width
                height: 58
                property var hotkey: HotkeyManager.hotkeyGroup[index]
                property bool conflict: false
                property string conflictName: ""
                property bool registrationFailed: HotkeyManager.isHotkeyRegistrationFailed(index)

                function lookUpConflict() {
                    if (conflict)
                        conflictName = HotkeyManager.getConflictHotkeyName(index, chord.text.trim())
                }

                Connections {
                    target: HotkeyManager
                    function onHotkeyGroupChanged() {
                        row.hotkey = HotkeyManager.hotkeyGroup[index]
                        if (page.resetting) {
                            row.conflict = false
                            row.registrationFailed = HotkeyManager.isHotkeyRegistrationFailed(index)
                        }
                        if (!row.conflict && row.hotkey)
                            chord.text = row.hotkey.key
                    }
                    function onHotkeyRegistrationFailedIndicesChanged() {
                        row.registrationFailed = HotkeyManager.isHotkeyRegistrationFailed(index)
                    }
                    function onHotkeyNamesChanged() { row.lookUpConflict() }
                }

                RowLayout {
                    anchors.left: parent.left
                    anchors.right: parent.right
                    anchors.top: parent.top
                    spacing: 16

                    TextField {
                        objectName: "hotkeyName" + index
                        Layout.preferredWidth: 260
                        implicitHeight: 34
                        readOnly: !HotkeyManager.hotkeyNameEditable(index)
                        text: page.rowName(index, HotkeyManager.hotkeyNames)
                        color: CrvUI.textColor
                        background: Rectangle {
                            radius: 4
                            color: parent.readOnly ? "transparent" : CrvUI.windowColor
                            border.color: parent.readOnly ? "transparent" : CrvUI.dividerColor
                        }
                        onEditingFinished: {
                            if (!readOnly)
                                HotkeyManager.updateHotkeyName(index, text.replace(/ \([^)]*\)$/, ""))
                            text = Qt.binding(function () { return page.rowName(index, HotkeyManager.hotkeyNames) })
                        }
                    }

                    Column {
                        Layout.preferredWidth: 240
                        spacing: 2
                        DefHotKeyEditor {
                            id: chord
                            objectName: "hotkeyChord" + index
                            width: 240
                            index: model.index
                            text: row.hotkey ? row.hotkey.key : ""
                            conflict: row.conflict
                            registrationFailed: row.registrationFailed
                            onActiveFocusChanged: page.editorFocusChanged(activeFocus)
                            onChordFinished: {
                                var typed = text.trim()
                                if (typed !== "" && !HotkeyManager.hotkeyValid(index, typed)) {
                                    var other = HotkeyManager.getConflictHotkeyName(index, typed)
                                    row.conflict = true
                                    row.conflictName = other
                                    return
                                }
                                row.conflict = false
                                row.registrationFailed = false
                                HotkeyManager.updateHotKey(index, typed)
                            }
                        }
                        CrvText {
                            objectName: "hotkeyHint" + index
                            visible: chord.activeFocus || row.conflict || row.registrationFailed
                            font.pixelSize: 11
                            color: row.conflict || row.registrationFailed ? CrvUI.dangerColor : CrvUI.secondaryTextColor
                            text: row.conflict ? TS.hotkeyConflictWith.arg(row.conflictName)
                                  : row.registrationFailed ? TS.hotkeyOccupiedBySystem : TS.moresetKeyHint
                        }
                    }

                    CheckBox {
                        objectName: "hotkeyEnabled" + index
                        checked: row.hotkey ? row.hotkey.enabled : false
                        onToggled: {
                            HotkeyManager.setHotkeyEnabled(index, checked)
                            if (!checked)
                                chord.focus = false
                        }
                    }
                    Item { Layout.fillWidth: true }
                }
            }
        }
    }

    Dialog {
        id: confirm
        objectName: "hotkeyReloadConfirm"
        anchors.centerIn: parent
        modal: true
        title: TS.hotkeyReloadConfirm
        CrvText {
            text: TS.hotkeyReloadConfirmDescription
            wrapMode: Text.WordWrap
            elide: Text.ElideNone
        }
        footer: DialogButtonBox {
            Button {
                text: TS.factoryResetButton
                DialogButtonBox.buttonRole: DialogButtonBox.AcceptRole
            }
            Button {
                text: TS.popCancel
                DialogButtonBox.buttonRole: DialogButtonBox.RejectRole
            }
        }
        onAccepted: {
            page.forceActiveFocus()
            page.resetting = true
            HotkeyManager.reloadHotkey()
            page.resetting = false
        }
    }
}
