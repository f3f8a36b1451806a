import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import QtMultimedia
import Rureva 1.0
import Corv.ts 1.0

// The camera page: camera selection, the live picture, gimbal and image
// settings of the active camera.
Pane {
    id: page
    objectName: "cameraControlPage"
    padding: 16

    function selectCamera(index) { selector.selectCamera(index) }
    function panTiltStep(pan, tilt) { ptzPad.panTiltStep(pan, tilt) }
    function openAreaPage(url, surface) {
        areaLoader.setSource(url, { surface: surface })
        areaPopup.open()
    }

    CameraFeaturesDrawer {
        id: cameraFeatures
    }

    Popup {
        id: areaPopup
        objectName: "areaPopup"
        modal: true
        anchors.centerIn: parent
        padding: 0
        onClosed: areaLoader.source = ""
        Loader { id: areaLoader; objectName: "areaLoader" }
    }

    // Scrolls when the window is too low for the whole page.
    Flickable {
        id: scroller
        objectName: "cameraPageScroller"
        anchors.fill: parent
        contentWidth: width
        contentHeight: content.implicitHeight
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar {}

        ColumnLayout {
            id: content
            width: scroller.width
            spacing: 16

            RowLayout {
                spacing: 12
                CameraSelector {
                    id: selector
                }
                Button {
                    objectName: "showToolbarButton"
                    text: qsTr("Toolbar")
                    onClicked: Controller.SwitchUIMode()
                }
                Button {
                    objectName: "cameraFeaturesButton"
                    text: CorvTS.emptyStr + CorvTS.Str("cf_title")
                    onClicked: cameraFeatures.open()
                }
            }
            Label {
                objectName: "noCameraNotice"
                visible: !Controller.camera
                text: qsTr("No camera connected")
            }
            RowLayout {
                objectName: "cameraInitFailedNotice"
                visible: Controller.cameraInitFailed
                spacing: 12
                Label {
                    color: "#d04040"
                    text: qsTr("The camera connection is abnormal. Please replug the camera.")
                }
                Button {
                    objectName: "cameraInitFailedConfirm"
                    text: qsTr("OK")
                    onClicked: Controller.cameraInitFailed = false
                }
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
                    CapturePanel {
                        objectName: "capturePanel"
                    }
                    PtzPad {
                        id: ptzPad
                    }
                    RowLayout {
                        spacing: 8
                        Button {
                            objectName: "trackAreaButton"
                            text: qsTr("Tracking area")
                            onClicked: page.openAreaPage("qrc:/controller/qml/areas/TrackAreaPage.qml", TrackAreaSurface)
                        }
                        Button {
                            objectName: "forbiddenAreaButton"
                            text: qsTr("Forbidden areas")
                            onClicked: page.openAreaPage("qrc:/controller/qml/areas/ForbiddenAreaPage.qml",
                                                         TrackForbiddenAreaSurface)
                        }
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
        }
    }
}
