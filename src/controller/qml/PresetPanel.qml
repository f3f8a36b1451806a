import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Rureva 1.0

// The preset scenes of the active camera, newest first: save the current
// scene, recall one with a click, rename, update or delete it.
ColumnLayout {
    id: root
    spacing: 6

    RowLayout {
        Label {
            text: qsTr("Presets") + " (" + PresetSceneManager.presetSceneCount + "/10)"
            font.bold: true
        }
        Button {
            objectName: "addPreset"
            text: qsTr("Save current")
            enabled: Controller.camera !== null && PresetSceneManager.presetSceneCount < 10
            onClicked: PresetSceneManager.add()
        }
    }
    ListView {
        objectName: "presetList"
        Layout.preferredWidth: 360
        Layout.preferredHeight: 160
        clip: true
        model: PresetSceneProxyModel
        spacing: 2
        delegate: Rectangle {
            width: ListView.view.width
            height: 30
            radius: 4
            color: dataSelected ? "#cfe3ff" : "#f4f4f4"
            RowLayout {
                anchors.fill: parent
                anchors.leftMargin: 8
                Label {
                    Layout.fillWidth: true
                    text: dataName + (dataDefault ? "  \u2605" : "")
                }
                ToolButton { text: qsTr("Use"); onClicked: PresetSceneManager.use(dataId) }
                ToolButton { text: qsTr("Update"); onClicked: PresetSceneManager.update(dataId) }
                ToolButton { text: qsTr("Default"); onClicked: PresetSceneManager.setDefault(dataDefault ? -1 : dataId) }
                ToolButton { text: "\u2715"; onClicked: PresetSceneManager.del(dataId) }
            }
        }
    }
}
