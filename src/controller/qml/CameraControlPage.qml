import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Rureva 1.0

// The camera page: camera selection, gimbal and image settings of the
// active camera.
Pane {
    id: page
    objectName: "cameraControlPage"
    padding: 16

    function selectCamera(index) { selector.selectCamera(index) }
    function panTiltStep(pan, tilt) { ptzPad.panTiltStep(pan, tilt) }

    ColumnLayout {
        anchors.fill: parent
        spacing: 16

        CameraSelector {
            id: selector
        }
        Label {
            objectName: "noCameraNotice"
            visible: !Controller.camera
            text: qsTr("No camera connected")
        }
        Label {
            visible: Controller.cameraInitFailed
            color: "#d04040"
            text: qsTr("The camera connection is abnormal. Please replug the camera.")
        }
        RowLayout {
            spacing: 32
            enabled: Controller.camera !== null
            Layout.fillWidth: true
            PtzPad {
                id: ptzPad
                Layout.alignment: Qt.AlignTop
            }
            ImageParamPanel {
                Layout.alignment: Qt.AlignTop
                Layout.fillWidth: true
            }
        }
        PresetPanel {
            enabled: Controller.camera !== null
        }
        Item { Layout.fillHeight: true }
    }
}
