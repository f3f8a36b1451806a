import QtQuick
import QtQuick.Controls.Basic
import CrvUI 1.0

// A round glyph button of the teleprompter windows, with an optional tip.
AbstractButton {
    id: control
    property string glyph
    property string tip
    property color glyphColor: CrvUI.textColor
    implicitWidth: 32
    implicitHeight: 32
    hoverEnabled: true
    focusPolicy: Qt.NoFocus
    ToolTip.visible: tip !== "" && hovered
    ToolTip.text: tip
    contentItem: Text {
        text: control.glyph
        color: control.enabled ? control.glyphColor : CrvUI.secondaryTextColor
        font.pixelSize: 15
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
    }
    background: Rectangle {
        radius: width / 2
        color: control.pressed ? CrvUI.pressedColor : control.hovered ? CrvUI.hoverColor : "transparent"
    }
}
