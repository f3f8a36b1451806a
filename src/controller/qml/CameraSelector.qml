import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Rureva 1.0
import CrvUI 1.0
import Corv.ts 1.0

// The connected cameras; choosing one makes it the active camera.
RowLayout {
    id: root
    spacing: 8

    function selectCamera(index) {
        Controller.cameraIdx = index
    }

    Label {
        text: (CorvTS.emptyStr + CorvTS.Str("Camera"))
    }
    ComboBox {
        popup.palette.light: CrvUI.hoverColor
        popup.palette.midlight: CrvUI.pressedColor
        id: cameraBox
        objectName: "cameraBox"
        // Narrower, down to 120, where the page has less room (a narrow
        // window, a language with longer button labels beside it).
        Layout.fillWidth: true
        Layout.preferredWidth: 260
        Layout.maximumWidth: 260
        Layout.minimumWidth: 120
        model: CameraDeviceInfo
        textRole: "cameraName"
        currentIndex: Controller.cameraSize > 0 ? Controller.cameraIdx : -1
        displayText: Controller.camera ? Controller.camera.displayName : (CorvTS.emptyStr + CorvTS.Str("No camera"))
        enabled: Controller.cameraSize > 1
        onActivated: function (index) { root.selectCamera(index) }
    }
    Label {
        objectName: "cameraSerial"
        text: Controller.camera ? Controller.camera.serialNum : ""
        opacity: 0.7
        // Whole pixels: a layout's rounding would otherwise cut the last
        // character of a number that has room.
        // The whole number always: the list beside it is the one that
        // gives way in a narrow window.
        Layout.fillWidth: true
        Layout.minimumWidth: Math.ceil(implicitWidth)
        Layout.preferredWidth: Math.ceil(implicitWidth)
        Layout.maximumWidth: Math.ceil(implicitWidth)
        elide: Text.ElideRight
    }
}
