import QtQuick
import QtQuick.Window
import QtQuick.Controls.Basic
import Rureva 1.0
import CrvUI 1.0
import CrvTS 1.0

// The smart-whiteboard window, opened from the main window's entry. Opening
// turns the view on and starts a scan; closing the window, or leaving from
// the page, turns the view off and gives the camera back its mode and zoom.
Window {
    id: win
    objectName: "smartWhiteboardWindow"
    title: TS.smartWhiteboard
    width: 900
    height: 560
    minimumWidth: 760
    minimumHeight: 480
    visible: false
    color: "#1f2329"

    property var mainWindow: null

    function openFromEntry() {
        if (!SmartVideo.isSmartboard) {
            SmartVideo.isSmartboard = true
            SmartVideo.smartWhiteBoardClicked(true)
        }
        // The page binds its picture to the view when it is built.
        pageLoader.active = true
        win.show()
        win.raise()
        win.requestActivate()
    }

    function leave() {
        if (SmartVideo.isSmartboard) {
            SmartVideo.isSmartboard = false
            SmartVideo.smartWhiteBoardClicked(false)
        }
        win.hide()
    }

    onClosing: function(close) { win.leave() }

    // The view turned off elsewhere (the page's own button, another camera
    // mode, the privacy switch): the window has nothing left to show. The
    // camera's mode is left to whoever turned the view off.
    Connections {
        target: SmartVideo
        function onIsSmartboardChanged() {
            if (!SmartVideo.isSmartboard && win.visible)
                win.hide()
        }
    }

    // The camera's whiteboard mode pauses the background effect; the user
    // is told, and the effect comes back when the whiteboard is left.
    function notify(text) {
        noticeText.text = text
        notice.visible = true
        noticeTimer.restart()
    }

    Connections {
        target: VirtualController
        function onNoticeBlurredTimeLine() { win.notify(TS.whiteboardPausedBlur) }
        function onNoticeBackgroudTimeLine() { win.notify(TS.whiteboardPausedBackground) }
    }

    Loader {
        id: pageLoader
        objectName: "smartWhiteboardPageLoader"
        anchors.fill: parent
        active: false
        source: active ? "SmartWhiteboardPage.qml" : ""
    }

    Rectangle {
        id: notice
        objectName: "whiteboardNotice"
        visible: false
        z: 10
        // Over the picture, clear of the page's buttons.
        anchors.centerIn: parent
        width: Math.min(parent.width - 48, noticeText.implicitWidth + 32)
        height: noticeText.implicitHeight + 16
        radius: CrvUI.radius
        color: CrvUI.panelColor
        border.color: CrvUI.dividerColor
        Label {
            id: noticeText
            objectName: "whiteboardNoticeText"
            anchors.fill: parent
            anchors.margins: 8
            color: CrvUI.textColor
            font.family: CrvUI.fontFamily
            font.pixelSize: CrvUI.fontSize
            wrapMode: Text.WordWrap
            horizontalAlignment: Text.AlignHCenter
        }
        Timer {
            id: noticeTimer
            interval: 5000
            onTriggered: notice.visible = false
        }
    }
}
