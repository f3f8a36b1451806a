import QtQuick
import QtQuick.Window
import QtQuick.Controls.Basic
import Rureva 1.0
import CrvUI 1.0
import CrvTS 1.0
import "../components/WindowPlacement.js" as Placement

// The smart-whiteboard window, opened from the main window's entry. Opening
// turns the view on and starts a scan; closing the window, or leaving from
// the page, turns the view off and gives the camera back its mode and zoom.
Window {
    id: win
    // The standard controls of every page draw with the theme's colours.
    palette.window: CrvUI.panelColor
    palette.windowText: CrvUI.textColor
    palette.base: CrvUI.windowColor
    palette.alternateBase: CrvUI.panelColor
    palette.text: CrvUI.textColor
    palette.button: CrvUI.controlColor
    palette.buttonText: CrvUI.textColor
    palette.brightText: CrvUI.textColor
    palette.highlight: CrvUI.accentColor
    palette.highlightedText: CrvUI.highlightedTextColor
    palette.placeholderText: CrvUI.secondaryTextColor
    palette.toolTipBase: CrvUI.panelColor
    palette.toolTipText: CrvUI.textColor
    palette.light: CrvUI.hoverColor
    palette.midlight: CrvUI.hoverColor
    palette.mid: CrvUI.dividerColor
    palette.dark: CrvUI.secondaryTextColor
    palette.shadow: CrvUI.dividerColor
    objectName: "smartWhiteboardWindow"
    title: TS.smartWhiteboard
    width: 900
    height: 560
    // Small enough to stand beside the main window at its minimum width, or
    // over the camera page's picture on a laptop's screen.
    minimumWidth: 480
    minimumHeight: 320
    visible: false
    color: CrvUI.windowColor

    property var mainWindow: null

    function openFromEntry() {
        if (!SmartVideo.isSmartboard) {
            SmartVideo.isSmartboard = true
            SmartVideo.smartWhiteBoardClicked(true)
        }
        // The page binds its picture to the view when it is built.
        pageLoader.active = true
        if (!win.visible)
            win.place()
        win.show()
        win.raise()
        win.requestActivate()
    }

    // Clear of the main window, whose controls it would cover otherwise:
    // beside it where the screen has room, else the main window makes room
    // (and has its place back when this window goes); on a screen too
    // narrow for both, over the picture of the main window's page, the
    // camera page's when the shown page has none that holds this window.
    function place() {
        var area = Qt.rect(0, 0, Screen.desktopAvailableWidth, Screen.desktopAvailableHeight)
        if (typeof Controller !== "undefined" && Controller !== null) {
            var r = Controller.screenAvailableGeometry()
            if (r.width > 0 && r.height > 0)
                area = r
            else if (Controller.primaryScreenW() > 0)
                area = Qt.rect(0, 0, Controller.primaryScreenW(), Controller.primaryScreenH())
        }
        var wanted = Qt.rect(area.x + (area.width - win.width) / 2, area.y + (area.height - win.height) / 2,
                             win.width, win.height)
        var mainMin = { width: 0, height: 0 }
        if (mainWindow) {
            wanted = Qt.rect(mainWindow.x + (mainWindow.width - win.width) / 2,
                             mainWindow.y + (mainWindow.height - win.height) / 2, win.width, win.height)
            mainMin = { width: mainWindow.minimumWidth, height: mainWindow.minimumHeight }
        }
        var min = { width: win.minimumWidth, height: win.minimumHeight }
        var free = null, cameraPage = false
        if (mainWindow && typeof mainWindow.controlFreeArea === "function") {
            function holds(r) { return r && r.width - 16 >= min.width && r.height - 16 >= min.height }
            free = mainWindow.controlFreeArea()
            if (!holds(free) && mainWindow.currentPage !== 0) {
                var picture = mainWindow.controlFreeArea(0)
                if (holds(picture)) {
                    free = picture
                    cameraPage = true
                }
            }
        }
        var placed = Placement.clearOfWindow(wanted, mainWindow, area, min, mainMin, CrvUI.appBarHeight, free)
        if (placed.inFree && cameraPage)
            mainWindow.currentPage = 0
        if (placed.main) {
            // Given back when the whiteboard window goes.
            if (!win.mainBefore)
                win.mainBefore = { x: mainWindow.x, y: mainWindow.y, width: mainWindow.width,
                                   height: mainWindow.height, visibility: mainWindow.visibility }
            mainWindow.givingRoom = true
            if (mainWindow.visibility === Window.Maximized || mainWindow.visibility === Window.FullScreen)
                mainWindow.showNormal()
            mainWindow.x = placed.main.x
            mainWindow.y = placed.main.y
            mainWindow.width = placed.main.width
            mainWindow.height = placed.main.height
        }
        win.width = placed.width
        win.height = placed.height
        win.x = placed.x
        win.y = placed.y
    }

    function leave() {
        if (SmartVideo.isSmartboard) {
            SmartVideo.isSmartboard = false
            SmartVideo.smartWhiteBoardClicked(false)
        }
        win.hide()
    }

    onClosing: function(close) { win.leave() }

    // The main window's place and size before it made room for this one.
    property var mainBefore: null
    onVisibleChanged: {
        if (visible || !win.mainBefore || !mainWindow)
            return
        var before = win.mainBefore
        win.mainBefore = null
        mainWindow.givingRoom = false
        if (before.visibility === Window.Maximized) {
            mainWindow.showMaximized()
        } else if (before.visibility === Window.FullScreen) {
            mainWindow.showFullScreen()
        } else {
            mainWindow.x = before.x
            mainWindow.y = before.y
            mainWindow.width = before.width
            mainWindow.height = before.height
        }
    }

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
