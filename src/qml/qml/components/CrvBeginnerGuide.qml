import QtQuick
import QtQuick.Controls.Basic as QQC
import QtQuick.Layouts
import Rureva 1.0
import CrvUI 1.0
import CrvTS 1.0
import Corv.ts 1.0

// The guide a user sees on the first start with a camera model: the window
// darkens except around one control at a time, and a bubble beside it says
// what the control does. Next, skip and finish; once skipped or finished it
// stays away for that camera model until its switch on the settings page's
// tips section is turned on again, and then it shows the next time the
// camera page is opened.
Item {
    id: guide
    objectName: "beginnerGuide"

    // The main window, whose pages the guide walks through.
    property var mainWindow: null
    // Called with the window's frameless item's resize switch.
    property var setResizable: function (on) {}

    property bool running: false
    // The stops of this run: {kind: "main", idx, key} or
    // {kind: "settings", pos, key}.
    property var stops: []
    property int stopIndex: -1
    readonly property var stop: stopIndex >= 0 && stopIndex < stops.length ? stops[stopIndex] : null
    readonly property bool lastStop: stopIndex === stops.length - 1
    // The rectangle left clear, in the window's root coordinates.
    property rect hole: Qt.rect(0, 0, 0, 0)

    visible: running
    z: 1000

    readonly property bool hasController: typeof Controller === "object" && Controller !== null
    readonly property bool hasEffects: typeof VirtualController === "object" && VirtualController !== null

    // The controls of the main window the guide explains, in the order it
    // shows them, each under its step number.
    readonly property var mainSteps: [
        { idx: 1, name: "capturePanel", key: "guide_capture" },
        { idx: 2, name: "aiMeetingEntry", key: "guide_ai_meetings" },
        { idx: 3, name: "gimbalTab", key: "guide_ptz" },
        { idx: 4, name: "presetsTab", key: "guide_presets" },
        { idx: 5, name: "effectsEntry", key: "guide_effects", effects: true },
        { idx: 6, name: "cameraFeaturesButton", key: "guide_camera_features" }
    ]
    // Then the settings page: its general section and the tips section,
    // where the guide can be switched on again.
    readonly property var settingsSteps: [
        { name: "generalSection", key: "guide_settings_general" },
        { name: "tipsSection", key: "guide_settings_tips" }
    ]
    readonly property int margin: 6

    function tr(key) { return CorvTS.emptyStr + CorvTS.Str(key) }

    function findItem(item, name) {
        if (item === null || item === undefined) return null
        if (item.objectName === name) return item
        const kids = item.children
        for (let i = 0; kids !== undefined && i < kids.length; ++i) {
            const found = findItem(kids[i], name)
            if (found !== null) return found
        }
        return null
    }
    function target(name) { return findItem(guide.parent, name) }
    function sized(item) { return item !== null && item.width > 0 && item.height > 0 }

    // The camera model's own guide switch.
    function camera() { return hasController ? Controller.camera : null }
    function guideWanted() {
        const cam = camera()
        if (cam === null || cam.isVeyra) return Settings.enableBeginnerGuideVeyra()
        if (cam.isHostCamera) return Settings.enableBeginnerGuideHostQTR2()
        return Settings.enableBeginnerGuidePTZQTR2()
    }
    function guideDone() {
        const cam = camera()
        if (cam === null || cam.isVeyra) Settings.setVeyraBeginnerGuideEnabled(false)
        else if (cam.isHostCamera) Settings.setHostQTR2BeginnerGuideEnabled(false)
        else Settings.setPTZQTR2BeginnerGuideEnabled(false)
    }

    // The step rectangles are kept by the guide's model. Each step is a
    // little larger than its control; the model moves some steps by a fixed
    // amount, which the stand-in it measures is placed against.
    function modelShift(idx) {
        if (idx === 1) return Qt.point(-5, -10)
        if (idx === 2) return Qt.point(0, -36)
        if (idx === 5) {
            const cam = camera()
            return cam !== null && cam.isVeyra ? Qt.point(0, 0) : Qt.point(0, -120)
        }
        return Qt.point(0, 0)
    }
    function registerSteps() {
        BeginnerGuide.clearMap()
        BeginnerGuide.addRootItem(guide.parent)
        for (const step of mainSteps) {
            const item = target(step.name)
            if (!sized(item)) continue
            const at = item.mapToItem(guide, 0, 0)
            const shift = modelShift(step.idx)
            stand.x = at.x - margin - shift.x
            stand.y = at.y - margin - shift.y
            const cam = camera()
            BeginnerGuide.addFocusItem(step.idx, stand, item.width + 2 * margin, item.height + 2 * margin,
                                       cam !== null && cam.isVeyra)
        }
        for (const step of settingsSteps) {
            const item = target(step.name)
            if (!sized(item)) continue
            BeginnerGuide.addSettingFocus(item, item.width + 8, item.height + 8)
        }
    }
    Item { id: stand; objectName: "beginnerGuideStand"; width: 1; height: 1 }

    function start() {
        if (running || mainWindow === null) return
        const list = []
        for (const step of mainSteps) {
            if (step.effects === true && !hasEffects) continue
            const item = target(step.name)
            if (sized(item) && item.visible) list.push({ kind: "main", idx: step.idx, key: step.key })
        }
        let pos = 0
        for (const step of settingsSteps) {
            if (target(step.name) !== null) list.push({ kind: "settings", pos: pos, key: step.key })
            ++pos
        }
        if (list.length === 0) return
        stops = list
        running = true
        BeginnerGuide.startLearning()
        registerSteps()
        show(0)
    }

    function show(index) {
        stopIndex = index
        const s = stop
        if (s === null) return
        if (s.kind === "main") {
            BeginnerGuide.settingsIndex = -1
            BeginnerGuide.guideIndex = s.idx
            hole = BeginnerGuide.focusItem
        } else {
            // The settings page comes forward first; its sections are
            // measured once it has been laid out.
            BeginnerGuide.guideIndex = 0
            hole = Qt.rect(0, 0, 0, 0)
            if (mainWindow.currentPage !== 3) mainWindow.currentPage = 3
            settingsLayout.tries = 0
            settingsLayout.restart()
        }
    }
    Timer {
        id: settingsLayout
        property int tries: 0
        interval: 30
        onTriggered: {
            const s = guide.stop
            if (!guide.running || s === null || s.kind !== "settings") return
            const item = guide.target(guide.settingsSteps[s.pos].name)
            if ((!guide.sized(item) || !item.visible) && ++tries < 100) {
                restart()
                return
            }
            guide.registerSteps()
            BeginnerGuide.settingsIndex = s.pos
            guide.hole = BeginnerGuide.settingFocusItem
        }
    }

    function next() {
        if (lastStop) finish()
        else show(stopIndex + 1)
    }

    // Skipping and finishing both end the guide for good.
    function finish() {
        if (!running) return
        running = false
        stopIndex = -1
        stops = []
        BeginnerGuide.guideIndex = 0
        BeginnerGuide.settingsIndex = -1
        BeginnerGuide.clearMap()
        hole = Qt.rect(0, 0, 0, 0)
        guideDone()
        if (mainWindow !== null) mainWindow.currentPage = 0
    }

    // Shown the first time, and again after its switch was turned on, when
    // the camera page is open with the window on screen.
    // How often the guide has looked whether it is due.
    property int checks: 0
    function maybeStart() {
        ++checks
        if (running || mainWindow === null || !mainWindow.visible || mainWindow.currentPage !== 0) return
        if (!guideWanted()) return
        // The camera page is built a moment after the window: the guide
        // waits for the controls it explains.
        if (hasController && !sized(target("capturePanel"))) {
            startTimer.restart()
            return
        }
        start()
    }
    Timer {
        id: startTimer
        objectName: "beginnerGuideStartTimer"
        interval: 1200
        onTriggered: guide.maybeStart()
    }
    Component.onCompleted: startTimer.start()
    Connections {
        target: guide.mainWindow
        function onCurrentPageChanged() { if (!guide.running) startTimer.restart() }
        function onVisibleChanged() { if (!guide.running) startTimer.restart() }
    }

    onVisibleChanged: {
        setResizable(!visible)
        if (hasController) Controller.hasBeginnerGuidePopup = visible
    }

    // A change of the camera view's size moves the controls around it: the
    // steps are measured again and the current one re-read.
    Connections {
        target: BeginnerGuide
        function onFocusItemChanged() {
            if (!guide.running || guide.stop === null || guide.stop.kind !== "main") return
            guide.registerSteps()
            guide.hole = BeginnerGuide.focusItem
        }
        function onSettingFocusItemChanged() {
            if (guide.running && guide.stop !== null && guide.stop.kind === "settings")
                guide.hole = BeginnerGuide.settingFocusItem
        }
    }
    onWidthChanged: if (running) Qt.callLater(show, stopIndex)
    onHeightChanged: if (running) Qt.callLater(show, stopIndex)

    // The window dimmed by half around the clear rectangle, as under a
    // modal dialog; presses on it go
    // nowhere, while the control in the clear rectangle can be tried.
    readonly property color veil: CrvUI.isLightMode ? CrvUI.textColor : CrvUI.appBarColor
    component Veil: Rectangle {
        color: Qt.rgba(guide.veil.r, guide.veil.g, guide.veil.b, 0.5)
        MouseArea {
            anchors.fill: parent
            hoverEnabled: true
            acceptedButtons: Qt.AllButtons
            onWheel: function (wheel) { wheel.accepted = true }
        }
    }
    readonly property real holeX: Math.max(0, hole.x)
    readonly property real holeY: Math.max(0, hole.y)
    readonly property real holeRight: Math.min(width, hole.x + hole.width)
    readonly property real holeBottom: Math.min(height, hole.y + hole.height)
    Veil { objectName: "beginnerGuideVeilTop"; x: 0; y: 0; width: guide.width; height: guide.holeY }
    Veil { x: 0; y: guide.holeBottom; width: guide.width; height: Math.max(0, guide.height - guide.holeBottom) }
    Veil { x: 0; y: guide.holeY; width: guide.holeX; height: Math.max(0, guide.holeBottom - guide.holeY) }
    Veil {
        x: guide.holeRight; y: guide.holeY
        width: Math.max(0, guide.width - guide.holeRight); height: Math.max(0, guide.holeBottom - guide.holeY)
    }
    Rectangle {
        objectName: "beginnerGuideHole"
        x: guide.hole.x; y: guide.hole.y
        width: guide.hole.width; height: guide.hole.height
        visible: guide.hole.width > 0
        color: "transparent"
        radius: CrvUI.radius
        border.color: CrvUI.accentColor
        border.width: 2
    }

    // The tip beside the control: below it where it fits, else above it;
    // its height within the window is kept by the guide's model.
    function placeBubble() {
        if (!running) return
        const gap = 12
        let y = hole.y + hole.height + gap
        if (y + bubble.height > height - gap) y = hole.y - gap - bubble.height
        if (y < gap) y = Math.max(gap, Math.min(height - bubble.height - gap, hole.y))
        BeginnerGuide.adjustContentY = Math.round(y)
    }
    onHoleChanged: placeBubble()
    Rectangle {
        id: bubble
        objectName: "beginnerGuideBubble"
        width: Math.min(360, guide.width - 24)
        height: bubbleColumn.implicitHeight + 32
        onHeightChanged: guide.placeBubble()
        x: {
            let left = guide.hole.x
            // Beside a control at the window's left edge when it is low.
            if (left + width > guide.width - 12) left = guide.width - 12 - width
            return Math.max(12, left)
        }
        y: BeginnerGuide.adjustContentY
        radius: CrvUI.radius
        color: CrvUI.panelColor
        border.color: CrvUI.accentColor
        MouseArea { anchors.fill: parent }
        ColumnLayout {
            id: bubbleColumn
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.top: parent.top
            anchors.margins: 16
            spacing: 10
            CrvText {
                objectName: "beginnerGuideStep"
                Layout.fillWidth: true
                color: CrvUI.secondaryTextColor
                font.pixelSize: 12
                text: guide.tr("guide_step_of").arg(guide.stopIndex + 1).arg(guide.stops.length)
            }
            CrvText {
                objectName: "beginnerGuideText"
                Layout.fillWidth: true
                wrapMode: Text.WordWrap
                elide: Text.ElideNone
                text: guide.stop !== null ? guide.tr(guide.stop.key) : ""
            }
            RowLayout {
                Layout.fillWidth: true
                spacing: 8
                Item { Layout.fillWidth: true }
                QQC.Button {
                    objectName: "beginnerGuideSkip"
                    visible: !guide.lastStop
                    text: guide.tr("guide_skip")
                    onClicked: guide.finish()
                }
                QQC.Button {
                    objectName: "beginnerGuideNext"
                    visible: !guide.lastStop
                    text: guide.tr("guide_next")
                    onClicked: guide.next()
                }
                QQC.Button {
                    objectName: "beginnerGuideFinish"
                    visible: guide.lastStop
                    text: guide.tr("guide_finish")
                    onClicked: guide.finish()
                }
            }
        }
    }
}
