import QtQuick
import QtQuick.Layouts
import CrvUI 1.0

// A page whose content is not available yet: title, glyph and a hint.
Rectangle {
    property string title
    property string glyph
    property string message
    property string hint
    color: CrvUI.panelColor
    radius: CrvUI.radius

    CrvText {
        anchors.left: parent.left
        anchors.top: parent.top
        anchors.margins: 24
        text: parent.title
        font.pixelSize: CrvUI.titleFontSize
        font.bold: true
    }
    Column {
        anchors.centerIn: parent
        spacing: 12
        Text {
            anchors.horizontalCenter: parent.horizontalCenter
            text: glyph
            color: CrvUI.secondaryTextColor
            font.pixelSize: 64
        }
        CrvText {
            anchors.horizontalCenter: parent.horizontalCenter
            text: message
            font.pixelSize: 18
        }
        CrvText {
            anchors.horizontalCenter: parent.horizontalCenter
            text: hint
            color: CrvUI.secondaryTextColor
        }
    }
}
