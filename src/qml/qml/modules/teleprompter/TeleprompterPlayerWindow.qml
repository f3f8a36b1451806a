import QtQuick
import QtQuick.Window
import QtQuick.Controls.Basic
import Qt.labs.settings 1.0 as Labs
import Rureva 1.0
import CrvUI 1.0
import CrvTS 1.0
import "../../components/WindowPlacement.js" as Placement

// The floating window in which a presenter reads the active script: the text
// scrolls past the reading line at the set speed; a countdown mask, play and
// pause, and two settings panels. Shown exactly while the controller says
// the player is open.
Window {
    id: player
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
    objectName: "teleprompterPlayer"
    title: "teleprompter"

    property var mainWindow: null
    signal openTeleprompterSettings(int scriptId)

    readonly property int defaultWidth: 330
    readonly property int defaultHeight: 560
    property int normalX: -1
    property int normalY: -1
    property real readingRatio: 0.2
    property bool playbackEnded: false
    property bool filled: false
    property rect filledFrom: Qt.rect(0, 0, 0, 0)
    property bool pausedByPanel: false

    readonly property bool playing: TeleprompterController.playState === TeleprompterController.Playing
    readonly property bool paused: TeleprompterController.playState === TeleprompterController.Paused
    readonly property bool countingDown: TeleprompterController.playState === TeleprompterController.Countdown
    readonly property int displayFontSize: Math.max(24, TeleprompterController.fontSize)
    readonly property real scrollLineHeight: TeleprompterTextLayout.lineHeight > 0 ? TeleprompterTextLayout.lineHeight
                                                                                     : 1.2 * displayFontSize
    readonly property color displayTextColor: TeleprompterController.textColor === "default" ? CrvUI.textColor
                                                                                              : TeleprompterController.textColor
    readonly property color displayBackground: {
        const base = TeleprompterController.backgroundColor === "default" ? CrvUI.panelColor
                                                                          : Qt.color(TeleprompterController.backgroundColor)
        return Qt.rgba(base.r, base.g, base.b, TeleprompterViewModel.backgroundOpacity)
    }

    width: defaultWidth
    height: defaultHeight
    minimumWidth: 296
    minimumHeight: 500
    maximumWidth: Math.max(minimumWidth, availableArea().width)
    maximumHeight: Math.max(minimumHeight, availableArea().height)
    color: "transparent"
    flags: Qt.Window | Qt.FramelessWindowHint
           | (TeleprompterViewModel.playerAlwaysOnTop ? Qt.WindowStaysOnTopHint : 0)
    visible: TeleprompterController.playerVisible

    function tr(key) { return TS.crvTr(key) }

    function availableArea() {
        if (typeof Controller !== "undefined" && Controller) {
            const r = Controller.screenAvailableGeometryForWindow(player)
            if (r.width > 0 && r.height > 0)
                return r
        }
        return Qt.rect(0, 0, Screen.desktopAvailableWidth, Screen.desktopAvailableHeight)
    }

    // --- window placement
    Labs.Settings {
        id: sizeStore
        objectName: "teleprompterPlayerSizeStore"
        fileName: typeof Settings !== "undefined" ? Settings.startupIniPath : ""
        category: "TeleprompterPlayerWindow"
        property int normalWidth: 0
        property int normalHeight: 0
    }

    function fillsArea() {
        const a = availableArea()
        return Math.abs(width - a.width) <= 1 && Math.abs(height - a.height) <= 1
    }
    function rememberGeometry() {
        if (!visible || filled || fillsArea())
            return
        sizeStore.normalWidth = width
        sizeStore.normalHeight = height
        normalX = x
        normalY = y
    }
    onWidthChanged: { rememberGeometry(); TeleprompterTextLayout.setWidth(textLayer.width) }
    onHeightChanged: rememberGeometry()
    onXChanged: rememberGeometry()
    onYChanged: rememberGeometry()

    function applyFloating() {
        if (typeof QmlHelper === "undefined")
            return
        if (mainWindow && mainWindow.visibility === Window.FullScreen)
            QmlHelper.setWindowFullScreenAuxiliaryBehavior(player)
        else
            QmlHelper.resetWindowFullScreenAuxiliaryBehavior(player, TeleprompterViewModel.playerAlwaysOnTop)
    }
    function applyCaptureProtection() {
        if (typeof QmlHelper !== "undefined")
            QmlHelper.setWindowCaptureProtected(player, true)
    }
    function placeOnShow() {
        if (visibility === Window.FullScreen)
            showNormal()
        applyFloating()
        applyCaptureProtection()
        const a = availableArea()
        const w = sizeStore.normalWidth > 0 ? sizeStore.normalWidth : defaultWidth
        const h = sizeStore.normalHeight > 0 ? sizeStore.normalHeight : defaultHeight
        width = Math.max(minimumWidth, Math.min(w, Math.max(minimumWidth, a.width)))
        height = Math.max(minimumHeight, Math.min(h, Math.max(minimumHeight, a.height)))
        Qt.callLater(moveToPlace)
    }
    function moveToPlace() {
        const a = availableArea()
        const fits = normalX >= a.x && normalY >= a.y && normalX + width <= a.x + a.width
                     && normalY + height <= a.y + a.height
        var wanted = Qt.rect(x, y, width, height)
        if (normalX >= 0 && normalY >= 0 && fits) {
            wanted.x = normalX
            wanted.y = normalY
        } else {
            wanted.x = width >= a.width ? a.x : a.x + a.width - width - 8
            wanted.y = height >= a.height ? a.y : a.y + 8
        }
        // Never over the main window's controls: beside it, or over its
        // picture.
        const free = mainWindow && typeof mainWindow.controlFreeArea === "function" ? mainWindow.controlFreeArea()
                                                                                    : null
        const placed = Placement.clearOfMainWindow(wanted, mainWindow, CrvUI.appBarHeight, a, minimumWidth,
                                                  minimumHeight, free)
        width = placed.width
        height = placed.height
        x = placed.x
        y = placed.y
    }
    function toggleFilled() {
        if (filled) {
            restoreFromFilled()
            return
        }
        filledFrom = Qt.rect(x, y, width, height)
        filled = true
        const a = availableArea()
        x = a.x
        y = a.y
        width = a.width
        height = a.height
    }
    function restoreFromFilled() {
        if (!filled)
            return
        filled = false
        x = filledFrom.x
        y = filledFrom.y
        width = filledFrom.width
        height = filledFrom.height
    }

    onVisibleChanged: {
        if (visible) {
            placeOnShow()
            resetScrollPosition()
        } else {
            scrollAnimation.stop()
            restoreFromFilled()
        }
    }

    // --- scrolling
    function maxOffset() { return Math.max(0, textView.contentHeight - textView.height) }

    function syncAutoScrollAnimation() {
        scrollAnimation.stop()
        if (!visible || !playing)
            return
        const end = maxOffset()
        if (end <= 0)
            return
        if (Math.abs(textView.contentY - end) <= 0.5) {
            if (TeleprompterController.loopEnabled) {
                textView.contentY = 0
            } else {
                endPlayback()
                return
            }
        }
        const duration = TeleprompterController.computeAutoScrollDurationMs(textView.contentY, end, scrollLineHeight)
        if (duration <= 0)
            return
        scrollAnimation.from = textView.contentY
        scrollAnimation.to = end
        scrollAnimation.duration = duration
        scrollAnimation.start()
    }
    function endPlayback() {
        playbackEnded = true
        TeleprompterController.pause()
        textView.contentY = 0
    }
    function resetScrollPosition() {
        scrollAnimation.stop()
        textView.contentY = 0
        playbackEnded = false
        if (playing)
            syncAutoScrollAnimation()
    }
    function togglePlay() {
        if (playing) {
            playbackEnded = false
            TeleprompterController.pause()
        } else if (paused) {
            if (playbackEnded) {
                scrollAnimation.stop()
                playbackEnded = false
                TeleprompterController.start(TeleprompterController.activeScriptId)
            } else {
                TeleprompterController.resume()
            }
        } else if (TeleprompterController.hasActiveScript) {
            TeleprompterController.start(TeleprompterController.activeScriptId)
        }
    }
    function stepLines(direction) {
        if (!TeleprompterController.hasActiveScript || countingDown)
            return
        textView.contentY = Math.max(0, Math.min(maxOffset(), textView.contentY + direction * scrollLineHeight))
        if (playing)
            syncAutoScrollAnimation()
    }

    NumberAnimation {
        id: scrollAnimation
        target: textView
        property: "contentY"
        easing.type: Easing.Linear
        onFinished: {
            if (!player.playing || Math.abs(textView.contentY - player.maxOffset()) > 0.5)
                return
            if (TeleprompterController.loopEnabled) {
                textView.contentY = 0
                player.syncAutoScrollAnimation()
            } else {
                player.endPlayback()
            }
        }
    }

    Connections {
        target: TeleprompterController
        function onPlayStateChanged() { player.syncAutoScrollAnimation() }
        function onActiveScriptSettingsChanged() {
            Qt.callLater(player.applyFont)
            if (player.playing)
                player.syncAutoScrollAnimation()
        }
        function onActiveScriptIdChanged() { player.resetScrollPosition() }
        function onActiveScriptContentChanged() {
            TeleprompterTextLayout.setText(TeleprompterController.activeScriptContent)
            if (player.playing)
                Qt.callLater(player.syncAutoScrollAnimation)
            else if (!player.paused)
                player.resetScrollPosition()
        }
        function onPlayerActivationRequested() {
            if (!player.visible)
                return
            if (player.visibility === Window.FullScreen || player.visibility === Window.Minimized)
                player.showNormal()
            player.raise()
            player.requestActivate()
        }
    }
    Connections {
        target: TeleprompterViewModel
        function onPlayerAlwaysOnTopChanged() {
            player.applyFloating()
            player.applyCaptureProtection()
        }
    }
    Connections {
        target: player.mainWindow
        ignoreUnknownSignals: true
        function onVisibleChanged() { player.applyFloating() }
    }
    // Laid out again after the bindings that read the size have settled.
    onDisplayFontSizeChanged: Qt.callLater(applyFont)
    function applyFont() { TeleprompterTextLayout.setFont(CrvUI.fontFamily, displayFontSize) }

    Rectangle {
        id: frame
        anchors.fill: parent
        radius: CrvUI.radius
        color: player.displayBackground
        focus: true

        Keys.onPressed: function(event) {
            if (event.key === Qt.Key_Space) {
                event.accepted = true
                if (!event.isAutoRepeat && !player.countingDown)
                    player.togglePlay()
            } else if (event.key === Qt.Key_Up) {
                event.accepted = true
                player.stepLines(-1)
            } else if (event.key === Qt.Key_Down) {
                event.accepted = true
                player.stepLines(1)
            }
        }

        HoverHandler { id: hover }
        readonly property bool barsShown: hover.hovered || player.paused

        // Dragging an empty part of the window moves it.
        MouseArea {
            anchors.fill: parent
            onPressed: player.startSystemMove()
        }

        Flickable {
            id: textView
            objectName: "teleprompterTextView"
            anchors.fill: parent
            anchors.topMargin: 56
            anchors.bottomMargin: 52
            anchors.leftMargin: 16
            anchors.rightMargin: 16
            clip: true
            boundsBehavior: Flickable.StopAtBounds
            flickableDirection: Flickable.VerticalFlick
            readonly property real readingLineOffset: Math.round(height * player.readingRatio)
            readonly property real topStrip: Math.max(0, readingLineOffset - 26)
            readonly property real bottomStrip: Math.max(0, height - readingLineOffset + 16 + player.scrollLineHeight)
            contentWidth: width
            contentHeight: topStrip + TeleprompterTextLayout.totalHeight + bottomStrip
            property var shownLines: []

            function refreshLines() {
                const textY = contentY - topStrip
                shownLines = TeleprompterTextLayout.visibleLines(textY, height, textY + readingLineOffset, 3)
            }
            onContentYChanged: refreshLines()
            onHeightChanged: {
                refreshLines()
                if (player.playing)
                    player.syncAutoScrollAnimation()
            }
            onContentHeightChanged: {
                if (player.playing)
                    player.syncAutoScrollAnimation()
            }
            onMovementStarted: scrollAnimation.stop()
            onMovementEnded: {
                if (player.playing)
                    player.syncAutoScrollAnimation()
            }

            Item {
                id: textLayer
                objectName: "teleprompterTextLayer"
                y: textView.topStrip
                width: textView.width
                height: TeleprompterTextLayout.totalHeight
                onWidthChanged: TeleprompterTextLayout.setWidth(width)
                Component.onCompleted: {
                    TeleprompterTextLayout.setFont(CrvUI.fontFamily, player.displayFontSize)
                    TeleprompterTextLayout.setWidth(width)
                    TeleprompterTextLayout.setText(TeleprompterController.activeScriptContent)
                }
                Repeater {
                    model: textView.shownLines
                    delegate: Text {
                        y: modelData.y
                        text: modelData.text
                        color: player.displayTextColor
                        opacity: modelData.alpha
                        wrapMode: Text.NoWrap
                        textFormat: Text.PlainText
                        font.family: CrvUI.fontFamily
                        font.pixelSize: player.displayFontSize
                    }
                }
            }
            Connections {
                target: TeleprompterTextLayout
                function onLayoutChanged() { textView.refreshLines() }
            }
        }

        // The reading line: dragging it moves the text along with it.
        Item {
            id: readingLine
            objectName: "teleprompterReadingLine"
            visible: TeleprompterController.guideLineEnabled
            x: 8
            width: parent.width - 16
            height: 12
            y: textView.y + textView.readingLineOffset - 6
            opacity: lineDrag.pressed ? 1.0 : 0.92
            Rectangle {
                anchors.verticalCenter: parent.verticalCenter
                width: parent.width - 10
                height: 2
                color: CrvUI.accentColor
            }
            Text {
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                text: "\u25c0"
                color: CrvUI.accentColor
                font.pixelSize: 10
            }
            MouseArea {
                id: lineDrag
                anchors.fill: parent
                cursorShape: Qt.SizeVerCursor
                property real startMouseY: 0
                property real moved: 0
                onPressed: function(mouse) {
                    startMouseY = mapToItem(frame, mouse.x, mouse.y).y
                    moved = 0
                }
                onPositionChanged: function(mouse) {
                    const now = mapToItem(frame, mouse.x, mouse.y).y
                    const h = textView.height
                    const oldOffset = textView.readingLineOffset
                    const wanted = Math.round(oldOffset + now - startMouseY)
                    const offset = Math.max(Math.round(0.2 * h), Math.min(Math.round(0.8 * h), wanted))
                    const delta = offset - oldOffset
                    if (delta === 0)
                        return
                    startMouseY += delta
                    moved += Math.abs(delta)
                    player.readingRatio = offset / h
                    textView.contentY = Math.max(0, Math.min(player.maxOffset(), textView.contentY + delta))
                    if (player.playing)
                        player.syncAutoScrollAnimation()
                }
                onReleased: {
                    if (moved > 0.01)
                        TeleprompterController.reportPromptControlAction("drag_reading_line")
                }
            }
        }

        // Title bar: title, update time, edit and close.
        Item {
            id: titleBar
            objectName: "teleprompterTitleBar"
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.top: parent.top
            height: 52
            visible: frame.barsShown
            Column {
                anchors.left: parent.left
                anchors.leftMargin: 14
                anchors.right: barButtons.left
                anchors.verticalCenter: parent.verticalCenter
                Text {
                    id: titleText
                    width: parent.width
                    text: TeleprompterController.activeScriptTitle
                    elide: Text.ElideRight
                    maximumLineCount: 1
                    color: player.displayTextColor
                    font.family: CrvUI.fontFamily
                    font.pixelSize: 14
                    font.bold: true
                    ToolTip.visible: titleHover.hovered && (titleText.truncated || text.indexOf("\n") >= 0)
                    ToolTip.text: text
                    HoverHandler { id: titleHover }
                }
                Text {
                    text: TeleprompterViewModel.formatTimestamp(TeleprompterController.activeScriptUpdatedAt)
                    color: CrvUI.secondaryTextColor
                    font.family: CrvUI.fontFamily
                    font.pixelSize: 11
                }
            }
            Row {
                id: barButtons
                anchors.right: parent.right
                anchors.rightMargin: 6
                anchors.verticalCenter: parent.verticalCenter
                TeleprompterButton {
                    objectName: "teleprompterEditButton"
                    glyph: "\u270e"
                    tip: player.tr("edit")
                    onClicked: {
                        TeleprompterController.reportPromptControlAction("edit")
                        player.restoreFromFilled()
                        player.openTeleprompterSettings(TeleprompterController.activeScriptId)
                    }
                }
                TeleprompterButton {
                    objectName: "teleprompterFillButton"
                    glyph: player.filled ? "\u2750" : "\u25a1"
                    onClicked: player.toggleFilled()
                }
                TeleprompterButton {
                    objectName: "teleprompterCloseButton"
                    glyph: "\u2715"
                    tip: player.tr("video_audio_close")
                    onClicked: {
                        player.openTeleprompterSettings(TeleprompterController.activeScriptId)
                        TeleprompterController.closePlayer()
                    }
                }
            }
        }

        // Bottom bar: style panel, play with the elapsed time, back to the
        // top, playback panel.
        Item {
            id: bottomBar
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            height: 52
            visible: frame.barsShown
            Row {
                anchors.centerIn: parent
                spacing: 8
                TeleprompterButton {
                    objectName: "teleprompterStyleButton"
                    glyph: "A"
                    tip: player.tr("teleprompter_style_settings")
                    onClicked: player.togglePanel(stylePanel)
                }
                TeleprompterButton {
                    objectName: "teleprompterPlayButton"
                    glyph: player.playing ? "\u275a\u275a" : "\u25b6"
                    tip: player.tr(player.playing ? "pause" : "play")
                    onClicked: player.togglePlay()
                }
                // Which line is on the reading line, of how many.
                Text {
                    objectName: "teleprompterLinePosition"
                    anchors.verticalCenter: parent.verticalCenter
                    visible: TeleprompterTextLayout.lineCount > 0
                    text: player.tr("teleprompter_line%1of%2")
                          .replace("%1", Math.max(0, TeleprompterTextLayout.lineIndexAtY(
                                      textView.contentY - textView.topStrip + textView.readingLineOffset)) + 1)
                          .replace("%2", TeleprompterTextLayout.lineCount)
                    color: CrvUI.secondaryTextColor
                    font.family: CrvUI.fontFamily
                    font.pixelSize: 12
                }
                Text {
                    id: elapsedText
                    objectName: "teleprompterElapsed"
                    anchors.verticalCenter: parent.verticalCenter
                    text: player.formatElapsed(TeleprompterController.elapsedSec)
                    color: player.displayTextColor
                    font.family: CrvUI.fontFamily
                    font.pixelSize: 13
                    SequentialAnimation on opacity {
                        running: player.paused && TeleprompterController.elapsedSec > 0
                        loops: Animation.Infinite
                        onRunningChanged: if (!running) elapsedText.opacity = 1.0
                        NumberAnimation { from: 1.0; to: 0.35; duration: 900; easing.type: Easing.InOutSine }
                        NumberAnimation { from: 0.35; to: 1.0; duration: 900; easing.type: Easing.InOutSine }
                    }
                }
                TeleprompterButton {
                    glyph: "\u2912"
                    tip: player.tr("back_to_top")
                    onClicked: {
                        TeleprompterController.reportPromptControlAction("back_to_top")
                        player.resetScrollPosition()
                    }
                }
                TeleprompterButton {
                    objectName: "teleprompterPlaybackButton"
                    glyph: "\u2699"
                    tip: player.tr("teleprompter_playback_settings")
                    onClicked: player.togglePanel(playbackPanel)
                }
            }
        }

        TeleprompterStyleSettings {
            id: stylePanel
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.bottom: bottomBar.top
            visible: false
            onVisibleChanged: player.panelsChanged()
        }
        TeleprompterBackgroundSettings {
            id: playbackPanel
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.bottom: bottomBar.top
            visible: false
            onVisibleChanged: player.panelsChanged()
        }

        // The countdown covers the window and takes every pointer event.
        Rectangle {
            objectName: "teleprompterCountdownMask"
            anchors.fill: parent
            radius: CrvUI.radius
            visible: player.countingDown
            color: Qt.rgba(0, 0, 0, 0.55)
            MouseArea { anchors.fill: parent; acceptedButtons: Qt.AllButtons; hoverEnabled: true }
            Text {
                anchors.centerIn: parent
                text: TeleprompterController.remainingCountdownSec
                color: "white"
                font.family: CrvUI.fontFamily
                font.pixelSize: 240
            }
        }
    }

    function togglePanel(panel) {
        const other = panel === stylePanel ? playbackPanel : stylePanel
        panel.visible = !panel.visible
        if (panel.visible)
            other.visible = false
    }
    function panelsChanged() {
        if (stylePanel.visible || playbackPanel.visible) {
            if (playing) {
                pausedByPanel = true
                TeleprompterController.pause()
            }
        } else if (pausedByPanel) {
            pausedByPanel = false
            if (paused)
                TeleprompterController.resume()
        }
    }
    function formatElapsed(seconds) {
        const total = Math.floor(Math.max(0, seconds))
        const h = Math.floor(total / 3600)
        const m = Math.floor((total % 3600) / 60)
        const s = total % 60
        const two = function(n) { return (n < 10 ? "0" : "") + n }
        return h > 0 ? two(h) + ":" + two(m) + ":" + two(s) : two(m) + ":" + two(s)
    }
}
