import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Rureva 1.0
import CrvUI 1.0
import Corv.ts 1.0

// The preset scenes of the active camera, newest first, each with the
// picture it was saved with: save the current scene, recall one with a
// click; rename, update, make default or delete it from its menu.
ColumnLayout {
    id: root
    spacing: 6

    signal notice(string text, bool isError)
    function t(key) { return CorvTS.emptyStr + CorvTS.Str(key) }

    readonly property var manager: Controller.presetSceneManager()
    readonly property int maxPresets: 10

    function recall(id) {
        const previous = manager.getSelectId()
        manager.use(id)
        if (previous >= 0 && previous !== id && !manager.isFilterEqual(previous, id))
            notice(t("The preset's image filter is applied."), false)
    }

    RowLayout {
        Layout.fillWidth: true
        Label {
            objectName: "presetCount"
            Layout.fillWidth: true
            elide: Text.ElideRight
            text: root.t("Presets") + " (" + root.manager.presetSceneCount + "/" + root.maxPresets + ")"
            font.bold: true
        }
        Button {
            objectName: "addPreset"
            text: root.t("Save current")
            enabled: Controller.camera !== null && root.manager.presetSceneCount < root.maxPresets
            onClicked: root.manager.add()
        }
    }
    Label {
        objectName: "presetEmptyNotice"
        visible: root.manager.presetSceneCount === 0
        Layout.fillWidth: true
        wrapMode: Text.Wrap
        color: CrvUI.secondaryTextColor
        text: root.t("Save the camera's current position and picture settings as a preset to return to them with one click.")
    }
    ListView {
        id: list
        objectName: "presetList"
        Layout.fillWidth: true
        Layout.fillHeight: true
        Layout.minimumHeight: 80
        clip: true
        model: Controller.presetSceneProxyModel()
        spacing: 4
        ScrollBar.vertical: ScrollBar {}
        delegate: Rectangle {
            id: row
            objectName: "presetRow" + index
            width: ListView.view.width
            height: 64
            radius: CrvUI.radius
            color: dataSelected ? CrvUI.pressedColor : rowMouse.containsMouse ? CrvUI.hoverColor : CrvUI.windowColor
            border.color: dataSelected ? CrvUI.accentColor : "transparent"
            MouseArea {
                id: rowMouse
                anchors.fill: parent
                hoverEnabled: true
                onClicked: root.recall(dataId)
            }
            RowLayout {
                anchors.fill: parent
                anchors.margins: 5
                spacing: 8
                Rectangle {
                    Layout.preferredWidth: 96
                    Layout.preferredHeight: 54
                    radius: 4
                    color: CrvUI.appBarColor
                    clip: true
                    // A preset saved without a picture has the default
                    // thumbnail, which this build does not ship: its name
                    // stands in.
                    readonly property bool hasPicture: String(dataSource) !== ""
                                                       && String(dataSource).indexOf("default_thumbnail") < 0
                    Image {
                        objectName: "presetThumbnail"
                        anchors.fill: parent
                        fillMode: Image.PreserveAspectCrop
                        asynchronous: true
                        cache: false
                        source: parent.hasPicture ? dataSource : ""
                    }
                    Label {
                        anchors.centerIn: parent
                        visible: !parent.hasPicture
                        color: CrvUI.secondaryTextColor
                        text: dataName.substring(0, 2)
                    }
                }
                Label {
                    objectName: "presetName"
                    Layout.fillWidth: true
                    elide: Text.ElideRight
                    text: dataName + (dataDefault ? "  \u2605" : "")
                }
                ToolButton {
                    objectName: "presetMenuButton"
                    text: "\u22EF"
                    onClicked: menu.popup()
                    Menu {
                        id: menu
                        MenuItem { text: root.t("Update"); onTriggered: root.manager.update(dataId) }
                        MenuItem { text: root.t("Rename"); onTriggered: renameDialog.openFor(dataId, dataName) }
                        MenuItem {
                            text: dataDefault ? root.t("Not default") : root.t("Make default")
                            onTriggered: root.manager.setDefault(dataDefault ? -1 : dataId)
                        }
                        MenuItem { text: root.t("Delete"); onTriggered: root.manager.del(dataId) }
                    }
                }
            }
        }
    }

    Dialog {
        id: renameDialog
        objectName: "presetRenameDialog"
        property int presetId: -1
        function openFor(id, name) {
            presetId = id
            nameField.text = name
            open()
            nameField.forceActiveFocus()
        }
        parent: Overlay.overlay
        anchors.centerIn: parent
        modal: true
        title: root.t("Rename preset")
        standardButtons: Dialog.Ok | Dialog.Cancel
        TextField {
            id: nameField
            objectName: "presetNameField"
            // The dialog takes its width from the field's.
            implicitWidth: 260
            maximumLength: 32
        }
        onAccepted: {
            const name = nameField.text.trim()
            if (name === "")
                root.notice(root.t("A preset needs a name."), true)
            else
                root.manager.rename(presetId, name)
        }
    }
}
