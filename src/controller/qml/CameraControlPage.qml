import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import QtMultimedia
import Rureva 1.0

// The camera page: camera selection, the live picture, gimbal and image
// settings of the active camera.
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
            ColumnLayout {
                Layout.alignment: Qt.AlignTop
                spacing: 8
                Rectangle {
                    objectName: "previewFrame"
                    color: "black"
                    implicitWidth: 320
                    implicitHeight: 180
                    VideoOutput {
                        id: previewOutput
                        objectName: "previewOutput"
                        anchors.fill: parent
                        fillMode: VideoOutput.PreserveAspectFit
                        Component.onCompleted: Previewer.videoSurface = videoSink
                        Component.onDestruction: {
                            if (Previewer.videoSurface === videoSink) Previewer.videoSurface = null
                        }
                    }
                    Label {
                        objectName: "previewNotice"
                        anchors.centerIn: parent
                        visible: Previewer.state !== PreviewRecordEnums.PreviewState.Previewing
                        color: "#c0c0c0"
                        text: Previewer.state === PreviewRecordEnums.PreviewState.PreviewClosed
                              ? qsTr("Preview is closed") : qsTr("No preview")
                    }
                }
                ComboBox {
                    id: formatBox
                    objectName: "previewFormat"
                    Layout.preferredWidth: 320
                    model: PreviewFormat
                    textRole: "formatShowName"
                    valueRole: "formatName"
                    enabled: !Previewer.resolutionSwitching
                    currentIndex: indexOfValue(Previewer.curFormat)
                    onActivated: Previewer.curFormat = currentValue
                }
                PtzPad {
                    id: ptzPad
                }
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
