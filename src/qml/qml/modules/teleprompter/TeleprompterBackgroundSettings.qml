import QtQuick
import QtQuick.Controls.Basic
import Rureva 1.0
import CrvUI 1.0
import CrvTS 1.0

// The player's playback panel: scroll speed, countdown, reading line, loop
// and keeping the player on top.
Rectangle {
    id: panel
    objectName: "teleprompterPlaybackSettings"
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
        spacing: 4
        Text { text: panel.tr("teleprompter_playback_settings"); color: CrvUI.textColor; font.bold: true }
        Row {
            spacing: 8
            Text { text: panel.tr("teleprompter_scroll_speed"); color: CrvUI.secondaryTextColor; anchors.verticalCenter: parent.verticalCenter }
            SpinBox {
                from: 0; to: 100
                editable: true
                value: Math.round(TeleprompterViewModel.scrollSpeed)
                onValueModified: TeleprompterViewModel.scrollSpeed = value
            }
        }
        Slider {
            width: parent.width
            from: 0; to: 100; stepSize: 1
            value: TeleprompterViewModel.scrollSpeed
            onMoved: TeleprompterViewModel.scrollSpeed = Math.round(value)
        }
        Switch {
            text: panel.tr("teleprompter_enable_countdown")
            checked: TeleprompterViewModel.countdownEnabled
            onToggled: TeleprompterViewModel.countdownEnabled = checked
        }
        Text {
            visible: TeleprompterViewModel.countdownEnabled
            text: panel.tr("teleprompter_countdown") + "  " + TeleprompterViewModel.countdownSec
            color: CrvUI.secondaryTextColor
        }
        Slider {
            visible: TeleprompterViewModel.countdownEnabled
            width: parent.width
            from: 1; to: 10; stepSize: 1
            value: TeleprompterViewModel.countdownSec
            onMoved: TeleprompterViewModel.countdownSec = Math.round(value)
        }
        Switch {
            text: panel.tr("teleprompter_show_reading_line")
            checked: TeleprompterViewModel.guideLineEnabled
            onToggled: TeleprompterViewModel.guideLineEnabled = checked
        }
        Switch {
            text: panel.tr("teleprompter_loop_scrolling")
            checked: TeleprompterViewModel.loopEnabled
            onToggled: TeleprompterViewModel.loopEnabled = checked
        }
        Switch {
            text: panel.tr("teleprompter_player_always_on_top")
            checked: TeleprompterViewModel.playerAlwaysOnTop
            onToggled: TeleprompterViewModel.playerAlwaysOnTop = checked
        }
        Button {
            text: panel.tr("reset")
            onClicked: {
                TeleprompterViewModel.scrollSpeed = 32
                TeleprompterViewModel.countdownEnabled = true
                TeleprompterViewModel.countdownSec = 3
                TeleprompterViewModel.guideLineEnabled = true
                TeleprompterViewModel.loopEnabled = false
                TeleprompterViewModel.playerAlwaysOnTop = true
            }
        }
    }
}
