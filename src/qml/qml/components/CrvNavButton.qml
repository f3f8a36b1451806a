import QtQuick
import QtQuick.Controls.Basic
import CrvUI 1.0

// One entry of the navigation column.
AbstractButton {
    id: control
    property string glyph
    property bool selected: false
    implicitHeight: 44
    hoverEnabled: true
    contentItem: Row {
        spacing: 12
        leftPadding: 16
        Text {
            anchors.verticalCenter: parent.verticalCenter
            text: control.glyph
            color: control.selected ? CrvUI.accentColor : CrvUI.secondaryTextColor
            font.pixelSize: 16
        }
        CrvText {
            anchors.verticalCenter: parent.verticalCenter
            text: control.text
            color: control.selected ? CrvUI.textColor : CrvUI.secondaryTextColor
        }
    }
    background: Rectangle {
        radius: CrvUI.radius
        color: control.selected ? CrvUI.hoverColor : control.hovered ? CrvUI.pressedColor : "transparent"
        opacity: control.selected || control.hovered ? 1 : 0
    }
}
