import QtQuick
import CrvUI 1.0

// A row of colour swatches; "default" is drawn as the theme's colour with a
// slash. Colours compare without regard to letter case.
Row {
    id: row
    property var colors: []
    property string current
    property string defaultMeans: ""
    signal picked(string color)
    spacing: 6
    function same(a, b) { return String(a).toUpperCase() === String(b).toUpperCase() }
    Repeater {
        model: row.colors
        delegate: Rectangle {
            readonly property bool isDefault: modelData === "default"
            readonly property bool selected: row.same(modelData, row.current)
                                             || (row.current === "default" && row.defaultMeans !== ""
                                                 && row.same(modelData, row.defaultMeans))
            width: 22
            height: 22
            radius: 11
            color: isDefault ? CrvUI.panelColor : modelData
            border.width: selected ? 2 : 1
            border.color: selected ? CrvUI.accentColor : CrvUI.dividerColor
            Text {
                anchors.centerIn: parent
                visible: parent.isDefault
                text: "\u2215"
                color: CrvUI.dangerColor
            }
            MouseArea {
                anchors.fill: parent
                onClicked: row.picked(modelData)
            }
        }
    }
}
