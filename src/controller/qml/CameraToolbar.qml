import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import QtQuick.Window
import Rureva 1.0
import CrvUI 1.0
import Corv.ts 1.0

// The slim always-on-top toolbar the application turns into: zoom, reset
// and the way back to the main window. The controller finds it by its
// object names "toolbar" and "bar".
Item {
    id: toolbar
    objectName: "toolbar"

    // The toolbar's own window, for those who place or inspect it.
    readonly property Window barWindow: bar

    function report(name) { Controller.reportToolbarClickEvent(name) }
    // A toolbar button that changes the camera's picture.
    function reportAdjust() { if (Controller.camera) Controller.camera.reportToolbarAdjustCameraEvent() }

    Window {
        id: bar
        objectName: "bar"
        visible: Controller.showToolWin && Controller.curUIMode === Controller.Toolbar
        // Its frame is taken off by the application's toolbar chrome.
        flags: Qt.Tool | Qt.WindowStaysOnTopHint
        Component.onCompleted: {
            if (typeof QmlHelper !== "undefined")
                QmlHelper.macApplyToolbarBarChrome(bar)
        }
        width: row.implicitWidth + 24
        height: 56
        x: Screen.width > 0 ? (Screen.width - width) / 2 : 0
        y: Screen.height > 0 ? Screen.height - height - 48 : 0
        color: "transparent"
        palette.button: CrvUI.hoverColor
        palette.buttonText: CrvUI.textColor
        palette.window: CrvUI.panelColor
        palette.windowText: CrvUI.textColor

        Rectangle {
            anchors.fill: parent
            radius: 12
            color: CrvUI.panelColor
            border.color: CrvUI.dividerColor
        }
        RowLayout {
            id: row
            anchors.centerIn: parent
            spacing: 6
            Button {
                objectName: "toolbarZoomOut"
                text: "\u2212"
                enabled: Controller.camera !== null
                onClicked: { toolbar.report("zoom-"); toolbar.reportAdjust(); PtzController.reduceZoom(0.1) }
            }
            Button {
                objectName: "toolbarZoomIn"
                text: "+"
                enabled: Controller.camera !== null
                onClicked: { toolbar.report("zoom+"); toolbar.reportAdjust(); PtzController.addZoom(0.1) }
            }
            Button {
                objectName: "toolbarReset"
                text: CorvTS.emptyStr + CorvTS.Str("Reset")
                enabled: Controller.camera !== null
                onClicked: { toolbar.report("reset"); toolbar.reportAdjust(); PtzController.resetPTZ() }
            }
            Button {
                objectName: "toolbarMainWindow"
                text: CorvTS.emptyStr + CorvTS.Str("Main window")
                onClicked: { toolbar.report("more setting"); Controller.ShowMainWindow() }
            }
            Button {
                objectName: "toolbarClose"
                text: "\u2715"
                onClicked: {
                    bar.hide()
                    Controller.curUIMode = Controller.SystemTray
                }
            }
        }
    }
}
