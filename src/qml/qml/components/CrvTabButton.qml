import QtQuick
import QtQuick.Controls.Basic
import CrvUI 1.0

// A tab of the theme: the open one on the page's colour with its text in
// full and an accent bar under it, the others recessed with muted text, in
// the light and the dark theme alike.
TabButton {
    id: control
    width: implicitWidth + 24
    contentItem: Text {
        text: control.text
        font: control.font
        color: control.checked ? CrvUI.textColor : CrvUI.secondaryTextColor
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideRight
    }
    background: Rectangle {
        implicitHeight: 40
        color: control.checked ? CrvUI.panelColor : control.hovered ? CrvUI.hoverColor : CrvUI.windowColor
        Rectangle {
            objectName: "tabMarker"
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            height: 2
            color: CrvUI.accentColor
            visible: control.checked
        }
    }
}
