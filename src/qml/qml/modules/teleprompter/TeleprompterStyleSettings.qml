import QtQuick
import QtQuick.Controls.Basic
import Rureva 1.0
import CrvUI 1.0
import CrvTS 1.0

// The player's style panel: font size, text colour, background transparency
// and colour.
Rectangle {
    id: panel
    objectName: "teleprompterStyleSettings"
    implicitHeight: content.implicitHeight + 24
    color: CrvUI.panelColor
    radius: CrvUI.radius
    border.color: CrvUI.dividerColor
    function tr(key) { return TS.crvTr(key) }

    MouseArea { anchors.fill: parent }

    Column {
        id: content
        anchors.fill: parent
        anchors.margins: 12
        spacing: 6
        Text { text: panel.tr("teleprompter_style_settings"); color: CrvUI.textColor; font.bold: true }
        Text { text: panel.tr("teleprompter_font_size") + "  " + TeleprompterViewModel.fontSize; color: CrvUI.secondaryTextColor }
        Slider {
            width: parent.width
            from: 24; to: 270; stepSize: 1
            value: TeleprompterViewModel.fontSize
            onMoved: TeleprompterViewModel.fontSize = Math.round(value)
        }
        Text { text: panel.tr("teleprompter_text_color"); color: CrvUI.secondaryTextColor }
        TeleprompterSwatches {
            colors: ["#FFFFFF", "#292929", "#FF6B8A", "#FA9947", "#23F29B", "#4CCCFF", "#A97DFF"]
            current: TeleprompterViewModel.textColor
            defaultMeans: CrvUI.isLightMode ? "#292929" : "#FFFFFF"
            onPicked: function(color) { TeleprompterViewModel.textColor = color }
        }
        Text {
            text: panel.tr("teleprompter_background_opacity") + "  "
                  + Math.round((1 - TeleprompterViewModel.backgroundOpacity) * 100) + "%"
            color: CrvUI.secondaryTextColor
        }
        Slider {
            width: parent.width
            from: 0; to: 100; stepSize: 1
            value: Math.round((1 - TeleprompterViewModel.backgroundOpacity) * 100)
            onMoved: TeleprompterViewModel.backgroundOpacity = 1 - Math.round(value) / 100
        }
        Text { text: panel.tr("teleprompter_background_color"); color: CrvUI.secondaryTextColor }
        TeleprompterSwatches {
            colors: ["default", "#FFFFFF", "#000000", "#222528", "#F48CA2", "#F4B773", "#5AEBAE", "#76D0F4", "#B799F4"]
            current: TeleprompterViewModel.backgroundColor
            onPicked: function(color) { TeleprompterViewModel.backgroundColor = color }
        }
        Button {
            text: panel.tr("reset")
            onClicked: {
                TeleprompterViewModel.fontSize = 32
                TeleprompterViewModel.textColor = "default"
                TeleprompterViewModel.backgroundColor = "default"
                TeleprompterViewModel.backgroundOpacity = 1.0
            }
        }
    }
}
