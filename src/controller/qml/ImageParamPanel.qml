import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Rureva 1.0
import CrvUI 1.0
import Corv.ts 1.0

// Exposure, white balance, focus, HDR and picture levels of the active
// camera, with its exposure curve.
ColumnLayout {
    id: root
    spacing: 6

    signal notice(string text, bool isError)
    function t(key) { return CorvTS.emptyStr + CorvTS.Str(key) }

    // The step of the minus and plus buttons; held down they repeat.
    readonly property real levelStep: 0.03

    // A switch as wide as the panel: a longer label of another language is
    // cut short with an ellipsis rather than widening the panel.
    component PanelSwitch: Switch {
        Layout.fillWidth: true
    }
    component SectionTitle: Label {
        Layout.topMargin: 6
        font.bold: true
        color: CrvUI.textColor
    }

    // A level from 0 to 1 with a slider and step buttons.
    component LevelRow: ColumnLayout {
        id: levelRow
        property alias label: caption.text
        property real level: 0.5
        signal levelMoved(real value)
        signal stepDown()
        signal stepUp()
        Layout.fillWidth: true
        spacing: 0
        RowLayout {
            Layout.fillWidth: true
            Label { id: caption; Layout.fillWidth: true; elide: Text.ElideRight }
            Label { objectName: levelRow.objectName + "Value"; text: Math.round(levelRow.level * 100) }
        }
        RowLayout {
            Layout.fillWidth: true
            spacing: 4
            Button {
                objectName: levelRow.objectName + "Down"
                text: "\u2212"
                implicitWidth: 32
                autoRepeat: true
                onClicked: levelRow.stepDown()
            }
            Slider {
                objectName: levelRow.objectName + "Slider"
                Layout.fillWidth: true
                from: 0
                to: 1
                stepSize: 0.01
                value: levelRow.level
                onMoved: levelRow.levelMoved(value)
            }
            Button {
                objectName: levelRow.objectName + "Up"
                text: "+"
                implicitWidth: 32
                autoRepeat: true
                onClicked: levelRow.stepUp()
            }
        }
    }

    // A value in a camera range, shown while its automatic mode is off.
    component RangeRow: RowLayout {
        id: rangeRow
        property real from: 0
        property real to: 1
        property real value: 0
        property real stepSize: 1
        property string unit: ""
        property int decimals: 0
        signal valueMoved(real value)
        Layout.fillWidth: true
        Slider {
            objectName: rangeRow.objectName + "Slider"
            Layout.fillWidth: true
            from: rangeRow.from
            to: Math.max(rangeRow.to, rangeRow.from)
            stepSize: rangeRow.stepSize
            value: rangeRow.value
            onMoved: rangeRow.valueMoved(value)
        }
        Label {
            Layout.minimumWidth: 56
            horizontalAlignment: Text.AlignRight
            text: rangeRow.value.toFixed(rangeRow.decimals) + rangeRow.unit
        }
    }

    SectionTitle { text: root.t("Exposure") }
    PanelSwitch {
        objectName: "autoExposure"
        text: root.t("Auto exposure")
        checked: ImageParamController.autoExposure
        onToggled: ImageParamController.setAutoExposure(checked, false, false)
    }
    Label {
        visible: ImageParamController.autoExposure
        text: root.t("Compensation")
    }
    RangeRow {
            objectName: "compensation"
            visible: ImageParamController.autoExposure
            from: -3
            to: 3
            stepSize: 0.1
            decimals: 1
            unit: " EV"
            value: ImageParamController.compensation
            onValueMoved: function (v) { ImageParamController.setCompensation(v, false, false) }
    }
    GridLayout {
        objectName: "manualExposureRows"
        visible: !ImageParamController.autoExposure
        Layout.fillWidth: true
        columns: 2
        Label { text: root.t("ISO") }
        ComboBox {
            popup.palette.light: CrvUI.hoverColor
            popup.palette.midlight: CrvUI.pressedColor
            objectName: "isoBox"
            Layout.fillWidth: true
            model: ImageParamController.isoList
            currentIndex: ImageParamController.iso
            onActivated: function (index) { ImageParamController.setIso(index, false, false) }
        }
        Label { text: root.t("Shutter") }
        ComboBox {
            popup.palette.light: CrvUI.hoverColor
            popup.palette.midlight: CrvUI.pressedColor
            objectName: "shutterBox"
            Layout.fillWidth: true
            model: ImageParamController.shutterList.map(function (n) {
                return n >= 1 ? "1/" + Math.round(n) + " s" : (1 / n).toFixed(1) + " s"
            })
            currentIndex: ImageParamController.shutter
            onActivated: function (index) { ImageParamController.setShutter(index, false, false) }
        }
    }
    PanelSwitch {
        objectName: "hdrSwitch"
        text: root.t("HDR")
        visible: Previewer.enableHDR
        checked: ImageParamController.hdrChecked
        onToggled: ImageParamController.setHdrChecked(checked, false)
    }

    SectionTitle { text: root.t("White balance") }
    PanelSwitch {
        objectName: "autoWhiteBalance"
        text: root.t("Auto white balance")
        checked: ImageParamController.autoWhiteBalance
        onToggled: ImageParamController.setAutoWhiteBalance(checked, false, false)
    }
    RangeRow {
        objectName: "whiteBalance"
        visible: !ImageParamController.autoWhiteBalance
        from: ImageParamController.whiteBalanceMin
        to: ImageParamController.whiteBalanceMax
        stepSize: 100
        unit: " K"
        value: ImageParamController.whiteBalance
        onValueMoved: function (v) { ImageParamController.setWhiteBalance(Math.round(v), false, false) }
    }

    SectionTitle { text: root.t("Focus") }
    PanelSwitch {
        objectName: "autoFocus"
        text: root.t("Auto focus")
        checked: ImageParamController.autoFocusChecked
        onToggled: ImageParamController.setAutoFocusChecked(checked)
    }
    RangeRow {
        objectName: "manualFocus"
        visible: !ImageParamController.autoFocusChecked
        from: ImageParamController.minManualFocusValue
        to: ImageParamController.maxManualFocusValue
        stepSize: 1
        value: ImageParamController.manualFocusValue
        onValueMoved: function (v) { ImageParamController.setManualFocusValue(Math.trunc(v)) }
    }

    SectionTitle { text: root.t("Picture") }
    LevelRow {
        objectName: "brightnessRow"
        label: root.t("Brightness")
        level: ImageParamController.brightness
        onLevelMoved: function (v) { ImageParamController.setBrightness(v, false, false) }
        onStepDown: ImageParamController.reduceBrightness(root.levelStep)
        onStepUp: ImageParamController.addBrightness(root.levelStep)
    }
    LevelRow {
        objectName: "contrastRow"
        label: root.t("Contrast")
        level: ImageParamController.contrast
        onLevelMoved: function (v) { ImageParamController.setContrast(v, false, false) }
        onStepDown: ImageParamController.reduceContrast(root.levelStep)
        onStepUp: ImageParamController.addContrast(root.levelStep)
    }
    LevelRow {
        objectName: "saturationRow"
        label: root.t("Saturation")
        level: ImageParamController.saturation
        onLevelMoved: function (v) { ImageParamController.setSaturation(v, false, false) }
        onStepDown: ImageParamController.reduceSaturation(root.levelStep)
        onStepUp: ImageParamController.addSaturation(root.levelStep)
    }
    LevelRow {
        objectName: "sharpnessRow"
        label: root.t("Sharpness")
        level: ImageParamController.sharpeningLevel
        onLevelMoved: function (v) { ImageParamController.setSharpeningLevel(v, false, false) }
        onStepDown: ImageParamController.reduceSharpness(root.levelStep)
        onStepUp: ImageParamController.addSharpness(root.levelStep)
    }

    // The image settings the camera keeps under a number in its memory.
    // Its title on a line of its own: beside the number and two buttons a
    // narrow drawer left it no room to be read.
    Label {
        objectName: "imageTemplateTitle"
        text: root.t("Stored settings")
        enabled: imageTemplateRow.enabled
        wrapMode: Text.WordWrap
        Layout.fillWidth: true
    }
    GridLayout {
        id: imageTemplateRow
        objectName: "imageTemplateRow"
        // Only a camera whose firmware keeps stored settings offers them.
        enabled: Controller.camera !== null && Controller.camera.supportImageTemplate
        Layout.fillWidth: true
        // The row shares a narrow panel's width instead of widening it: the
        // number on a line of its own, the two buttons under it, each as
        // wide as its label in any language.
        columns: 2
        SpinBox {
            id: templateIndex
            objectName: "imageTemplateIndex"
            from: 0
            to: 9
            implicitWidth: 110
            Layout.minimumWidth: 90
            Layout.columnSpan: 2
        }
        Button {
            id: templateApply
            objectName: "imageTemplateApply"
            Layout.fillWidth: true
            // Never narrower than its label.
            Layout.minimumWidth: implicitWidth
            text: root.t("Apply")
            onClicked: {
                if (!ImageParamController.useImageTemplate(templateIndex.value))
                    root.notice(root.t("The camera has no stored settings under %1.").arg(templateIndex.value), true)
            }
        }
        Button {
            id: templateDelete
            objectName: "imageTemplateDelete"
            Layout.fillWidth: true
            // Never narrower than its label.
            Layout.minimumWidth: implicitWidth
            text: root.t("image_template_delete")
            onClicked: {
                if (Controller.camera.removeImageTemplate(templateIndex.value))
                    root.notice(root.t("image_template_deleted").arg(templateIndex.value), false)
                else
                    root.notice(root.t("image_template_delete_failed").arg(templateIndex.value), true)
            }
        }
    }
    Button {
        objectName: "resetImage"
        text: root.t("Reset image settings")
        onClicked: ImageParamController.resetImageSettings()
    }
    DefSplineCanvas {
        objectName: "exposureCurve"
        Layout.fillWidth: true
        Layout.topMargin: 8
    }
}
