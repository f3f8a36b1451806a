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
    // The width that holds the label's longest word on one line beside the
    // glyph.
    readonly property real neededWidth: {
        let longest = 0
        for (const word of String(control.text).split(/\s+/))
            longest = Math.max(longest, metrics.advanceWidth(word))
        return Math.ceil(label.x + longest + 4 + 2)
    }
    FontMetrics {
        id: metrics
        font: label.font
    }
    // The label takes the width the glyph leaves, on two lines where the
    // words do not fit on one; a line breaks only between words.
    contentItem: Item {
        implicitWidth: glyphText.x + glyphText.implicitWidth + 12 + label.implicitWidth + 8
        implicitHeight: Math.max(glyphText.implicitHeight, label.implicitHeight)
        Text {
            id: glyphText
            x: 16
            anchors.verticalCenter: parent.verticalCenter
            text: control.glyph
            color: control.selected ? CrvUI.accentColor : CrvUI.secondaryTextColor
            font.pixelSize: 16
        }
        CrvText {
            id: label
            x: glyphText.x + glyphText.width + 12
            width: Math.max(0, parent.width - x - 4)
            anchors.verticalCenter: parent.verticalCenter
            text: control.text
            color: control.selected ? CrvUI.textColor : CrvUI.secondaryTextColor
            wrapMode: Text.WordWrap
            maximumLineCount: 2
            elide: Text.ElideRight
            lineHeight: 0.9
        }
    }
    background: Rectangle {
        radius: CrvUI.radius
        color: control.selected ? CrvUI.hoverColor : control.hovered ? CrvUI.pressedColor : "transparent"
        opacity: control.selected || control.hovered ? 1 : 0
    }
}
