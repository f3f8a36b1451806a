import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Rureva 1.0
import CrvUI 1.0
import Corv.ts 1.0

// The preset scenes of the active camera on a page of their own.
Pane {
    id: page
    objectName: "presetControlPage"
    padding: 16

    function t(key) { return CorvTS.emptyStr + CorvTS.Str(key) }

    background: Rectangle {
        color: CrvUI.panelColor
        radius: CrvUI.radius
    }
    palette.window: CrvUI.panelColor
    palette.windowText: CrvUI.textColor
    palette.base: CrvUI.windowColor
    palette.alternateBase: CrvUI.hoverColor
    palette.text: CrvUI.textColor
    palette.button: CrvUI.hoverColor
    palette.buttonText: CrvUI.textColor
    palette.highlight: CrvUI.accentColor
    palette.highlightedText: CrvUI.highlightedTextColor
    palette.light: CrvUI.panelColor
    palette.midlight: CrvUI.hoverColor
    palette.mid: CrvUI.dividerColor
    palette.dark: CrvUI.accentColor
    palette.shadow: CrvUI.appBarColor
    palette.placeholderText: CrvUI.secondaryTextColor
    palette.disabled.windowText: CrvUI.secondaryTextColor
    palette.disabled.buttonText: CrvUI.secondaryTextColor
    palette.disabled.text: CrvUI.secondaryTextColor
    font.family: CrvUI.fontFamily
    font.pixelSize: CrvUI.fontSize

    ColumnLayout {
        anchors.fill: parent
        spacing: 12
        Label {
            text: page.t("Presets")
            font.bold: true
            font.pixelSize: CrvUI.titleFontSize
        }
        Label {
            objectName: "presetCameraName"
            visible: Controller.camera !== null
            color: CrvUI.secondaryTextColor
            text: Controller.camera ? Controller.camera.displayName : ""
        }
        Label {
            objectName: "presetNoCameraNotice"
            visible: Controller.camera === null
            text: page.t("No camera connected")
        }
        PresetPanel {
            objectName: "presetPagePanel"
            Layout.fillWidth: true
            Layout.fillHeight: true
            enabled: Controller.camera !== null
            onNotice: function (text, isError) { toast.show(text, isError) }
        }
    }

    Rectangle {
        id: toast
        objectName: "presetToast"
        function show(message, error) {
            toastText.text = message
            color = error ? CrvUI.dangerColor : CrvUI.appBarColor
            visible = true
            hideTimer.restart()
        }
        visible: false
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.bottom: parent.bottom
        width: Math.min(parent.width - 32, toastText.implicitWidth + 32)
        height: toastText.implicitHeight + 16
        radius: CrvUI.radius
        Label {
            id: toastText
            anchors.fill: parent
            anchors.margins: 8
            wrapMode: Text.Wrap
            horizontalAlignment: Text.AlignHCenter
            color: CrvUI.textColor
        }
        Timer { id: hideTimer; interval: 6000; onTriggered: toast.visible = false }
    }
}
