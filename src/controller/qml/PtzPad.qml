import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Rureva 1.0
import Corv.ts 1.0

// Steps the gimbal of the active camera and sets its zoom.
ColumnLayout {
    id: root
    spacing: 6
    readonly property real step: 0.5

    function panTiltStep(pan, tilt) {
        PtzController.addPanTilt(pan, tilt)
    }

    Label {
        text: (CorvTS.emptyStr + CorvTS.Str("Pan and tilt"))
        font.bold: true
    }
    // The pad's buttons share the panel's width, up to their usual size, so
    // that a narrow panel (a narrow window, a longer word for "Reset")
    // keeps them all in view.
    component PadButton: Button {
        Layout.fillWidth: true
        Layout.maximumWidth: implicitWidth
        Layout.minimumWidth: Math.min(implicitWidth, implicitContentWidth + leftPadding + rightPadding)
    }
    GridLayout {
        columns: 3
        Layout.fillWidth: true
        enabled: PtzController.enablePanTilt
        Item { width: 1; height: 1 }
        PadButton { objectName: "tiltUp"; text: "\u25B2"; onClicked: root.panTiltStep(0, root.step) }
        Item { width: 1; height: 1 }
        PadButton { objectName: "panLeft"; text: "\u25C0"; onClicked: root.panTiltStep(-root.step, 0) }
        PadButton { objectName: "ptzReset"; text: (CorvTS.emptyStr + CorvTS.Str("Reset")); onClicked: PtzController.resetPTZ() }
        PadButton { objectName: "panRight"; text: "\u25B6"; onClicked: root.panTiltStep(root.step, 0) }
        Item { width: 1; height: 1 }
        PadButton { objectName: "tiltDown"; text: "\u25BC"; onClicked: root.panTiltStep(0, -root.step) }
        Item { width: 1; height: 1 }
    }
    RowLayout {
        Layout.fillWidth: true
        enabled: PtzController.enableZoom
        Button { objectName: "zoomOut"; text: "\u2212"; Layout.preferredWidth: 40; onClicked: PtzController.reduceZoom(0.1) }
        Slider {
            id: zoomSlider
            objectName: "zoomSlider"
            Layout.fillWidth: true
            Layout.minimumWidth: 60
            from: 1.0
            to: 4.0
            value: PtzController.zoom
            onMoved: PtzController.zoom = value
        }
        Button { objectName: "zoomIn"; text: "+"; Layout.preferredWidth: 40; onClicked: PtzController.addZoom(0.1) }
        Label { text: PtzController.zoom.toFixed(1) + "\u00D7" }
    }
}
