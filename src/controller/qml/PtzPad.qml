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
    GridLayout {
        columns: 3
        enabled: PtzController.enablePanTilt
        Item { width: 1; height: 1 }
        Button { objectName: "tiltUp"; text: "\u25B2"; onClicked: root.panTiltStep(0, root.step) }
        Item { width: 1; height: 1 }
        Button { objectName: "panLeft"; text: "\u25C0"; onClicked: root.panTiltStep(-root.step, 0) }
        Button { objectName: "ptzReset"; text: (CorvTS.emptyStr + CorvTS.Str("Reset")); onClicked: PtzController.resetPTZ() }
        Button { objectName: "panRight"; text: "\u25B6"; onClicked: root.panTiltStep(root.step, 0) }
        Item { width: 1; height: 1 }
        Button { objectName: "tiltDown"; text: "\u25BC"; onClicked: root.panTiltStep(0, -root.step) }
        Item { width: 1; height: 1 }
    }
    RowLayout {
        enabled: PtzController.enableZoom
        Button { objectName: "zoomOut"; text: "\u2212"; onClicked: PtzController.reduceZoom(0.1) }
        Slider {
            id: zoomSlider
            objectName: "zoomSlider"
            from: 1.0
            to: 4.0
            value: PtzController.zoom
            onMoved: PtzController.zoom = value
        }
        Button { objectName: "zoomIn"; text: "+"; onClicked: PtzController.addZoom(0.1) }
        Label { text: PtzController.zoom.toFixed(1) + "\u00D7" }
    }
}
