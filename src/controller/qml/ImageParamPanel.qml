import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Rureva 1.0

// Exposure, white balance and picture levels of the active camera.
ColumnLayout {
    id: root
    spacing: 4

    component LevelRow: RowLayout {
        property alias label: caption.text
        property real level: 0.5
        signal levelMoved(real value)
        Label { id: caption; Layout.preferredWidth: 110 }
        Slider {
            Layout.fillWidth: true
            from: 0
            to: 1
            stepSize: 0.01
            value: level
            onMoved: levelMoved(value)
        }
        Label { text: Math.round(level * 100) }
    }

    Label {
        text: qsTr("Image")
        font.bold: true
    }
    Switch {
        objectName: "autoExposure"
        text: qsTr("Auto exposure")
        checked: ImageParamController.autoExposure
        onToggled: ImageParamController.autoExposure = checked
    }
    Switch {
        objectName: "autoWhiteBalance"
        text: qsTr("Auto white balance")
        checked: ImageParamController.autoWhiteBalance
        onToggled: ImageParamController.autoWhiteBalance = checked
    }
    LevelRow {
        objectName: "brightnessRow"
        label: qsTr("Brightness")
        level: ImageParamController.brightness
        onLevelMoved: function (v) { ImageParamController.brightness = v }
    }
    LevelRow {
        label: qsTr("Contrast")
        level: ImageParamController.contrast
        onLevelMoved: function (v) { ImageParamController.contrast = v }
    }
    LevelRow {
        label: qsTr("Saturation")
        level: ImageParamController.saturation
        onLevelMoved: function (v) { ImageParamController.saturation = v }
    }
    LevelRow {
        label: qsTr("Sharpness")
        level: ImageParamController.sharpeningLevel
        onLevelMoved: function (v) { ImageParamController.sharpeningLevel = v }
    }
    Button {
        objectName: "resetImage"
        text: qsTr("Reset image settings")
        onClicked: ImageParamController.resetImageSettings()
    }
    DefSplineCanvas {
        objectName: "exposureCurve"
        Layout.topMargin: 8
    }
}
