import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Rureva 1.0
import CrvUI 1.0
import Corv.ts 1.0

// The exposure curve of the active camera: drag a point to bend the curve,
// press on the curve to add a point, delete the selected point or go back to
// the straight line. The manager stores the curve and sends it to the camera;
// this view keeps the points in order and inside the view.
ColumnLayout {
    id: root
    spacing: 6

    function t(key) { return CorvTS.emptyStr + CorvTS.Str(key) }

    // HDR shapes the picture itself while it is on: the curve then waits,
    // except on cameras that apply both.
    readonly property bool hdrOn: Previewer.enableHDR && ImageParamController.hdrChecked
    readonly property bool privacyMode: Controller.camera !== null && Controller.camera.privacyModeChecked
    property alias canvas: canvas
    property alias selectedIndex: canvas.selectedIndex

    Label {
        text: root.t("Exposure curve")
        font.bold: true
    }
    Flow {
        Layout.fillWidth: true
        spacing: 8
        Button {
            objectName: "curveDelete"
            text: root.t("Delete point")
            enabled: canvas.enabled && canvas.selectedIndex > 0
                     && canvas.selectedIndex < canvas.controlPoints.length - 1
            onClicked: {
                SplineManager.delControlPoint(canvas.selectedIndex)
                canvas.selectedIndex = -1
            }
        }
        Button {
            objectName: "curveReset"
            text: root.t("Reset curve")
            enabled: canvas.enabled && !root.privacyMode
            onClicked: {
                canvas.selectedIndex = -1
                SplineManager.resetControlPoint()
            }
        }
    }

    RowLayout {
        objectName: "curveHdrNoticeRow"
        Layout.fillWidth: true
        visible: Controller.camera !== null && !canvas.enabled
        Label {
            objectName: "curveHdrNotice"
            Layout.fillWidth: true
            wrapMode: Text.Wrap
            color: CrvUI.secondaryTextColor
            text: root.t("The curve applies while HDR is off.")
        }
        Button {
            objectName: "curveHdrOff"
            text: root.t("Turn HDR off")
            onClicked: ImageParamController.setHdrChecked(false, false)
        }
    }

    Canvas {
        id: canvas
        objectName: "defSplineCanvas"
        implicitWidth: 238
        implicitHeight: 160
        Layout.preferredWidth: 238
        Layout.preferredHeight: 160
        enabled: Controller.camera !== null && (!root.hdrOn || Controller.camera.isQtr3)
        opacity: enabled ? 1 : 0.5

        property var controlPoints: []
        property var linePoints: []
        property int selectedIndex: -1
        property int dragIndex: -1
        property real offsetX: 0
        property real offsetY: 0

        readonly property real pointRadius: 6
        readonly property real selectedRadius: 9

        // The manager replaces its point objects on every change: keep
        // plain copies of their positions.
        function positions(points) {
            const out = []
            for (let i = 0; i < points.length; ++i)
                out.push({ x: points[i].x, y: points[i].y })
            return out
        }

        function reload() {
            controlPoints = positions(SplineManager.getControlPoint())
            linePoints = positions(SplineManager.getLinePoint())
            if (selectedIndex >= controlPoints.length)
                selectedIndex = -1
            requestPaint()
        }

        function reportSize() {
            SplineManager.updateCoordinateAxisSize(width, height)
        }

        function controlPointAt(px, py) {
            for (let i = controlPoints.length - 1; i >= 0; --i) {
                const p = controlPoints[i]
                const r = (i === selectedIndex ? selectedRadius : pointRadius) * 1.5
                const dx = px - p.x * width
                const dy = py - p.y * height
                if (dx * dx + dy * dy <= r * r)
                    return i
            }
            return -1
        }

        function linePointNear(px, py) {
            const reach = 0.5 + Math.max(width * 0.1, height * 0.1)
            let best = null
            let bestDistance = reach * reach
            for (let i = 0; i < linePoints.length; ++i) {
                const p = linePoints[i]
                const dx = px - p.x * width
                const dy = py - p.y * height
                const d = dx * dx + dy * dy
                if (d <= bestDistance) {
                    bestDistance = d
                    best = p
                }
            }
            return best
        }

        // Keeps a dragged point strictly between its neighbours: left of and
        // below the right one, right of and above the left one.
        function limited(index, x, y) {
            if (index + 1 < controlPoints.length) {
                const right = controlPoints[index + 1]
                x = Math.min(x, right.x * width - width * 0.01)
                y = Math.max(y, right.y * height + height * 0.01)
            }
            if (index > 0) {
                const left = controlPoints[index - 1]
                x = Math.max(x, left.x * width + width * 0.01)
                y = Math.min(y, left.y * height - height * 0.01)
            }
            return Qt.point(x, y)
        }

        onVisibleChanged: if (visible) reportSize()
        onWidthChanged: requestPaint()
        onHeightChanged: requestPaint()
        onSelectedIndexChanged: requestPaint()
        onEnabledChanged: requestPaint()
        Component.onCompleted: {
            if (visible)
                reportSize()
            reload()
        }

        Connections {
            target: SplineManager
            function onPointChanged() { canvas.reload() }
        }
        Connections {
            target: Controller
            function onIsLightModeChanged() { canvas.reload() }
        }
        Connections {
            target: CrvUI
            function onIsLightModeChanged() { canvas.requestPaint() }
        }

        MouseArea {
            id: pointer
            objectName: "curveMouseArea"
            anchors.fill: parent
            // A drag bends the curve; it does not scroll the page.
            preventStealing: true
            onPressed: function (mouse) {
                canvas.reportSize()
                const hit = canvas.controlPointAt(mouse.x, mouse.y)
                if (hit >= 0) {
                    const p = canvas.controlPoints[hit]
                    canvas.selectedIndex = hit
                    canvas.dragIndex = hit
                    canvas.offsetX = mouse.x - p.x * canvas.width
                    canvas.offsetY = mouse.y - p.y * canvas.height
                    return
                }
                canvas.dragIndex = -1
                const near = canvas.linePointNear(mouse.x, mouse.y)
                if (near !== null)
                    SplineManager.addControlPoint(near.x * canvas.width, near.y * canvas.height)
                else
                    canvas.selectedIndex = -1
            }
            onPositionChanged: function (mouse) {
                if (canvas.dragIndex < 0)
                    return
                if (mouse.x < 0 || mouse.y < 0 || mouse.x > canvas.width || mouse.y > canvas.height)
                    return
                const p = canvas.limited(canvas.dragIndex, mouse.x - canvas.offsetX, mouse.y - canvas.offsetY)
                SplineManager.controlPointMoved(canvas.dragIndex, p.x, p.y)
            }
            onReleased: canvas.dragIndex = -1
            onCanceled: canvas.dragIndex = -1
        }

        onPaint: {
            const ctx = getContext("2d")
            const w = width
            const h = height
            ctx.reset()

            ctx.fillStyle = CrvUI.windowColor
            ctx.beginPath()
            ctx.roundedRect(0, 0, w, h, 8, 8)
            ctx.fill()

            ctx.strokeStyle = CrvUI.dividerColor
            ctx.lineWidth = 0.5
            ctx.beginPath()
            for (let gx = 59.5; gx < w; gx += 59.5) {
                ctx.moveTo(gx, 0)
                ctx.lineTo(gx, h)
            }
            for (let gy = 40; gy < h; gy += 40) {
                ctx.moveTo(0, gy)
                ctx.lineTo(w, gy)
            }
            ctx.stroke()

            ctx.strokeStyle = CrvUI.secondaryTextColor
            ctx.lineWidth = 3
            ctx.beginPath()
            ctx.moveTo(0, 0)
            ctx.lineTo(0, h)
            ctx.lineTo(w, h)
            ctx.stroke()

            const accent = CrvUI.accentColor
            if (linePoints.length > 1) {
                ctx.strokeStyle = accent
                ctx.lineWidth = 1
                ctx.beginPath()
                ctx.moveTo(linePoints[0].x * w, linePoints[0].y * h)
                for (let i = 1; i < linePoints.length; ++i)
                    ctx.lineTo(linePoints[i].x * w, linePoints[i].y * h)
                ctx.stroke()
            }

            for (let i = 0; i < controlPoints.length; ++i) {
                const p = controlPoints[i]
                const selected = i === selectedIndex
                ctx.beginPath()
                ctx.arc(p.x * w, p.y * h, selected ? selectedRadius : pointRadius, 0, 2 * Math.PI)
                ctx.fillStyle = accent
                ctx.fill()
                if (selected) {
                    ctx.lineWidth = 2
                    ctx.strokeStyle = CrvUI.textColor
                    ctx.stroke()
                }
            }
        }
    }
}
