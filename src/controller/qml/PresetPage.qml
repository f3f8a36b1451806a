import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Rureva 1.0

// The preset scenes of the active camera on a page of their own.
Pane {
    id: page
    objectName: "presetControlPage"
    padding: 16

    ColumnLayout {
        anchors.fill: parent
        spacing: 12
        Label {
            text: qsTr("Presets")
            font.bold: true
            font.pixelSize: 20
        }
        Label {
            objectName: "presetCameraName"
            visible: Controller.camera !== null
            opacity: 0.7
            text: Controller.camera ? Controller.camera.displayName : ""
        }
        Label {
            objectName: "presetNoCameraNotice"
            visible: Controller.camera === null
            text: qsTr("No camera connected")
        }
        PresetPanel {
            objectName: "presetPagePanel"
            enabled: Controller.camera !== null
        }
        Item { Layout.fillHeight: true }
    }
}
