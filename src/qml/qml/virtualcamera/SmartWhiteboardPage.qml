import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import QtMultimedia
import Rureva 1.0
import Corv.ts 1.0
import CrvTS 1.0
import CrvUI 1.0

// The smart whiteboard: the live picture, the boards a scan found to pick
// from, and the four corner handles of the board in use, which the user
// drags to set the corners by hand.
Rectangle {
    id: page
    objectName: "smartWhiteboardPage"
    color: CrvUI.panelColor
    implicitWidth: 900
    implicitHeight: 560

    readonly property color textColor: CrvUI.textColor
    readonly property color mutedColor: CrvUI.secondaryTextColor
    readonly property color handleColor: "#ff00ff"
    readonly property color edgeColor: "#00ff00"
    readonly property bool available: SmartVideo.detectionAvailable
    // Bumped whenever the stored corners may have changed.
    property int cornersRevision: 0

    function loadHandles() {
        if (drawingArea.width <= 0 || drawingArea.height <= 0 || handles.count < 4) return
        var pts = SmartVideo.getCurSmartWhitePoints(SmartVideo.curUseID, drawingArea.width, drawingArea.height)
        var w = drawingArea.width, h = drawingArea.height
        // Without stored corners the handles start on a centred frame.
        var fallback = [Qt.point(w * 0.2, h * 0.2), Qt.point(w * 0.8, h * 0.2),
                        Qt.point(w * 0.8, h * 0.8), Qt.point(w * 0.2, h * 0.8)]
        for (var k = 0; k < 4; ++k) {
            var p = pts.length === 4 ? pts[k] : fallback[k]
            handles.itemAt(k).x = p.x - handles.itemAt(k).width / 2
            handles.itemAt(k).y = p.y - handles.itemAt(k).height / 2
        }
        edges.requestPaint()
    }

    function applyHandles() {
        var pts = []
        for (var k = 0; k < 4; ++k) {
            var h = handles.itemAt(k)
            pts.push(Qt.point(h.x + h.width / 2, h.y + h.height / 2))
        }
        SmartVideo.reportCustomSetEvent()
        SmartVideo.sendAndConvert(SmartVideo.curUseID, pts, drawingArea.width, drawingArea.height)
        SmartVideo.completeSmartWhite = true
        page.cornersRevision++
    }

    Component.onCompleted: loadHandles()
    Connections {
        target: SmartVideo
        function onCurUseIDChanged() { page.loadHandles() }
        function onSmartWhiteCountChanged() { page.loadHandles() }
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 16
        spacing: 12

        Label {
            objectName: "whiteboardStatus"
            color: page.textColor
            font.pixelSize: 16
            text: !page.available ? TS.crvTr("Whiteboard detection is not available: set the corners by hand")
                  : SmartVideo.startScan ? TS.crvTr("Looking for whiteboards…")
                  : SmartVideo.smartWhiteCount > 0 ? TS.crvTr("%1 whiteboard(s) found").arg(SmartVideo.smartWhiteCount)
                  : SmartVideo.smartWhiteCount === 0 ? TS.crvTr("No whiteboard found")
                  : TS.crvTr("Smart whiteboard")
        }

        // Blur or the background picture waits while the whiteboard is in
        // use; the note can be put away for the rest of the session.
        RowLayout {
            id: pausedNote
            objectName: "whiteboardEffectPausedRow"
            Layout.fillWidth: true
            spacing: 8
            visible: (VirtualController.pauseBlurred && !VirtualController.noUseBlurTimeLine)
                     || (VirtualController.pauseBackRed && !VirtualController.noUseBackTimeLine)
            onVisibleChanged: VirtualController.showBlurredPop = visible
            Component.onCompleted: VirtualController.showBlurredPop = visible
            Label {
                objectName: "whiteboardEffectPaused"
                Layout.fillWidth: true
                elide: Text.ElideRight
                color: page.mutedColor
                text: VirtualController.pauseBlurred ? CorvTS.Str("whiteboard_paused_blur") : CorvTS.Str("whiteboard_paused_background")
            }
            Button {
                objectName: "whiteboardEffectPausedHide"
                text: CorvTS.emptyStr + CorvTS.Str("whiteboard_paused_hide")
                onClicked: {
                    if (VirtualController.pauseBlurred)
                        VirtualController.noUseBlurTimeLine = true
                    else
                        VirtualController.noUseBackTimeLine = true
                }
            }
        }

        RowLayout {
            spacing: 16
            Layout.fillWidth: true
            Layout.fillHeight: true

            // The picture and the corner handles over it, in one drawing area
            // that shows the whole frame.
            Item {
                id: pictureRoom
                // A portrait picture gets a portrait drawing area; a narrow
                // or low window a smaller one of the same shape.
                readonly property real aspect: SmartVideo.landScreen ? 16 / 9 : 9 / 16
                Layout.fillWidth: true
                Layout.fillHeight: true
                Layout.maximumWidth: SmartVideo.landScreen ? 640 : 203
                Layout.preferredWidth: SmartVideo.landScreen ? 640 : 203
                Rectangle {
                    color: "black"
                    width: Math.min(pictureRoom.width, pictureRoom.height * pictureRoom.aspect)
                    height: width / pictureRoom.aspect
                    Item {
                        id: drawingArea
                        objectName: "drawingArea"
                        anchors.fill: parent
                        onWidthChanged: page.loadHandles()
                        onHeightChanged: page.loadHandles()
                        VideoOutput {
                            id: video
                            objectName: "whiteboardVideo"
                            anchors.fill: parent
                            fillMode: VideoOutput.Stretch
                            Component.onCompleted: SmartVideo.videoSurface = video.videoSink
                        }
                        Canvas {
                            id: edges
                            anchors.fill: parent
                            onAvailableChanged: requestPaint()
                            onPaint: {
                                var ctx = getContext("2d")
                                ctx.clearRect(0, 0, width, height)
                                ctx.strokeStyle = page.edgeColor
                                ctx.lineWidth = 2
                                ctx.beginPath()
                                for (var k = 0; k < 4; ++k) {
                                    var h = handles.itemAt(k)
                                    if (!h) return
                                    var x = h.x + h.width / 2, y = h.y + h.height / 2
                                    if (k === 0) ctx.moveTo(x, y); else ctx.lineTo(x, y)
                                }
                                ctx.closePath()
                                ctx.stroke()
                            }
                        }
                        // The scan line sweeps the picture while a scan runs.
                        Rectangle {
                            id: scanLine
                            objectName: "scanLine"
                            visible: SmartVideo.enableScanLine !== 0
                            width: parent.width
                            height: 3
                            color: page.edgeColor
                            opacity: 0.8
                            NumberAnimation on y {
                                running: scanLine.visible
                                loops: Animation.Infinite
                                from: 0
                                to: Math.max(0, drawingArea.height - scanLine.height)
                                duration: 1800
                            }
                        }
                        Repeater {
                            id: handles
                            model: 4
                            onCountChanged: page.loadHandles()
                            Rectangle {
                                objectName: "cornerHandle" + index
                                width: 16
                                height: 16
                                radius: 8
                                color: page.handleColor
                                onXChanged: edges.requestPaint()
                                onYChanged: edges.requestPaint()
                                MouseArea {
                                    anchors.fill: parent
                                    drag.target: parent
                                    drag.minimumX: -parent.width / 2
                                    drag.maximumX: drawingArea.width - parent.width / 2
                                    drag.minimumY: -parent.height / 2
                                    drag.maximumY: drawingArea.height - parent.height / 2
                                    onPressed: if (!SmartVideo.adjustSmartWhite) SmartVideo.adjustSmartWhite = true
                                    onReleased: page.applyHandles()
                                }
                            }
                        }
                    }
                }
            }

            // The boards found by the last scan, drawn in the picker's
            // preview space.
            ColumnLayout {
                Layout.fillHeight: true
                spacing: 8
                Label { text: TS.crvTr("Boards"); color: page.mutedColor }
                // The picture in which the last scan found the boards.
                Image {
                    objectName: "boardSnapshot"
                    visible: SmartVideo.previewerFrameUrl.toString() !== ""
                    source: SmartVideo.previewerFrameUrl
                    Layout.preferredWidth: 180
                    Layout.preferredHeight: 101
                    fillMode: Image.PreserveAspectFit
                    cache: false
                    asynchronous: true
                }
                ListView {
                    objectName: "boardList"
                    Layout.preferredWidth: 180
                    Layout.fillHeight: true
                    spacing: 6
                    clip: true
                    model: SmartVideo.smartWhiteBoardSingleton()
                    delegate: Rectangle {
                        width: 172
                        height: 98
                        color: smartWhiteSelect ? CrvUI.pressedColor : CrvUI.hoverColor
                        border.color: smartWhiteSelect ? page.edgeColor : "transparent"
                        Canvas {
                            x: 6; y: 4; width: 160; height: 90
                            onPaint: {
                                var ctx = getContext("2d")
                                ctx.strokeStyle = page.textColor
                                ctx.beginPath()
                                for (var k = 0; k < smartWhitePoints.length; ++k) {
                                    var p = smartWhitePoints[k]
                                    if (k === 0) ctx.moveTo(p.x, p.y); else ctx.lineTo(p.x, p.y)
                                }
                                ctx.closePath()
                                ctx.stroke()
                            }
                        }
                        MouseArea {
                            anchors.fill: parent
                            onClicked: {
                                SmartVideo.reportUseEvent()
                                SmartVideo.curUseID = smartWhiteId
                                SmartVideo.selectSmartWhiteBoardTemplate(smartWhiteId)
                            }
                        }
                    }
                }
            }
        }

        // The actions, in as many rows as a narrow window needs.
        Flow {
            Layout.fillWidth: true
            spacing: 12
            Button {
                objectName: "rescanButton"
                text: TS.crvTr("Scan again")
                enabled: page.available
                onClicked: SmartVideo.rescanWhiteBoard()
            }
            Button {
                objectName: "adjustButton"
                text: SmartVideo.adjustSmartWhite ? TS.crvTr("Done") : TS.crvTr("Set corners")
                onClicked: {
                    if (SmartVideo.adjustSmartWhite) {
                        page.applyHandles()
                        SmartVideo.adjustSmartWhite = false
                        SmartVideo.smartWhiteAutobox = false
                    } else {
                        SmartVideo.smartWhiteAutobox = true
                        SmartVideo.adjustSmartWhite = true
                    }
                }
            }
            Button {
                objectName: "resetZoomButton"
                visible: SmartVideo.showZoom
                text: TS.crvTr("Reset zoom")
                onClicked: SmartVideo.resetZoom()
            }
            Button {
                objectName: "correctionOffButton"
                text: CorvTS.Str("whiteboard_correction_off")
                onClicked: SmartVideo.closeVirtualSmartWhite()
            }
            Button {
                objectName: "exitButton"
                text: TS.crvTr("Leave")
                onClicked: {
                    SmartVideo.isSmartboard = false
                    SmartVideo.smartWhiteBoardClicked(false)
                }
            }
        }
    }
}
