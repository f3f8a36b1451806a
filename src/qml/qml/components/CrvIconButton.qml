import QtQuick
import QtQuick.Controls.Basic
import CrvUI 1.0

// A flat square button showing one glyph.
AbstractButton {
    id: control
    property string glyph
    property color hoverColor: CrvUI.hoverColor
    implicitWidth: 46
    implicitHeight: CrvUI.appBarHeight
    hoverEnabled: true
    focusPolicy: Qt.NoFocus
    contentItem: Text {
        text: control.glyph
        color: CrvUI.textColor
        font.pixelSize: 14
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
    }
    background: Rectangle {
        color: control.pressed ? CrvUI.pressedColor : control.hovered ? control.hoverColor : "transparent"
    }
}
