import QtQuick
import QtQuick.Layouts
import CrvUI 1.0
import CrvIcon 1.0
import CrvTS 1.0

// The title bar drawn in place of the system's: title and window buttons.
Rectangle {
    id: bar
    property var window
    property alias minimizeButton: minButton
    property alias maximizeButton: maxButton
    property alias closeButton: closeButton
    property alias buttonRow: buttons
    signal minimizeClicked()
    signal maximizeClicked()
    signal closeClicked()

    height: CrvUI.appBarHeight
    color: CrvUI.appBarColor

    CrvText {
        anchors.left: parent.left
        anchors.leftMargin: 16
        anchors.verticalCenter: parent.verticalCenter
        text: TS.appName
        font.bold: true
    }

    Row {
        id: buttons
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.bottom: parent.bottom
        CrvIconButton { id: minButton; objectName: "minimizeButton"; glyph: CrvIcon.minimize; onClicked: bar.minimizeClicked() }
        CrvIconButton {
            id: maxButton
            objectName: "maximizeButton"
            glyph: bar.window && bar.window.visibility === Window.Maximized ? CrvIcon.restore : CrvIcon.maximize
            onClicked: bar.maximizeClicked()
        }
        CrvIconButton {
            id: closeButton
            objectName: "closeButton"
            glyph: CrvIcon.close
            hoverColor: CrvUI.dangerColor
            onClicked: bar.closeClicked()
        }
    }
}
