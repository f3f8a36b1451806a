import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import QtMultimedia
import Rureva 1.0
import CrvUI 1.0
import Corv.ts 1.0

// The camera page: the live picture of the active camera fills the page and
// grows with the window; its format, photos and recordings sit below it, the
// camera's settings in tabs beside it.
Pane {
    id: page
    objectName: "cameraControlPage"
    padding: 12

    function t(key) { return CorvTS.emptyStr + CorvTS.Str(key) }
    // The virtual camera's effect controller, when it is part of the
    // application.
    readonly property bool hasEffects: typeof VirtualController === "object" && VirtualController !== null
                                       && typeof ColorPicker === "object" && ColorPicker !== null
    // The settings store, when the application registered it.
    readonly property bool hasSettings: typeof Settings === "object" && Settings !== null
    function selectCamera(index) { selector.selectCamera(index) }
    function panTiltStep(pan, tilt) { ptzPad.panTiltStep(pan, tilt) }
    function openAreaPage(url, surface, title) {
        areaPopup.title = title
        areaLoader.setSource(url, { surface: surface })
        areaPopup.open()
    }
    // A passing message at the foot of the page.
    function notify(text, isError) { toast.show(text, isError === true) }

    background: Rectangle {
        color: CrvUI.panelColor
        radius: CrvUI.radius
    }
    palette.window: CrvUI.panelColor
    palette.windowText: CrvUI.textColor
    palette.base: CrvUI.windowColor
    palette.alternateBase: CrvUI.hoverColor
    palette.text: CrvUI.textColor
    palette.button: CrvUI.hoverColor
    palette.buttonText: CrvUI.textColor
    palette.highlight: CrvUI.accentColor
    palette.highlightedText: CrvUI.highlightedTextColor
    palette.light: CrvUI.panelColor
    palette.midlight: CrvUI.hoverColor
    palette.mid: CrvUI.dividerColor
    palette.dark: CrvUI.accentColor
    palette.shadow: CrvUI.appBarColor
    palette.placeholderText: CrvUI.secondaryTextColor
    palette.toolTipBase: CrvUI.appBarColor
    palette.toolTipText: CrvUI.textColor
    palette.disabled.windowText: CrvUI.secondaryTextColor
    palette.disabled.buttonText: CrvUI.secondaryTextColor
    palette.disabled.text: CrvUI.secondaryTextColor
    font.family: CrvUI.fontFamily
    font.pixelSize: CrvUI.fontSize

    CameraFeaturesDrawer {
        id: cameraFeatures
    }

    // The area editors, each under a title bar whose button closes it (as
    // Escape and a press outside do).
    Popup {
        id: areaPopup
        objectName: "areaPopup"
        property string title: ""
        modal: true
        anchors.centerIn: parent
        padding: 0
        onClosed: areaLoader.source = ""
        Column {
            RowLayout {
                width: areaLoader.width
                height: 40
                Label {
                    objectName: "areaPopupTitle"
                    Layout.leftMargin: 15
                    Layout.fillWidth: true
                    text: areaPopup.title
                    font.bold: true
                    elide: Text.ElideRight
                }
                Button {
                    objectName: "areaPopupClose"
                    Layout.rightMargin: 15
                    text: page.t("cf_close")
                    onClicked: areaPopup.close()
                }
            }
            Loader { id: areaLoader; objectName: "areaLoader" }
        }
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 10

        RowLayout {
            Layout.fillWidth: true
            spacing: 12
            CameraSelector {
                id: selector
                Layout.fillWidth: true
            }
            Button {
                objectName: "showToolbarButton"
                text: page.t("Toolbar")
                onClicked: Controller.SwitchUIMode()
            }
            Button {
                objectName: "cameraFeaturesButton"
                text: CorvTS.emptyStr + CorvTS.Str("cf_title")
                onClicked: cameraFeatures.open()
            }
        }
        Label {
            objectName: "noCameraNotice"
            visible: !Controller.camera
            text: page.t("No camera connected")
        }
        RowLayout {
            objectName: "cameraInitFailedNotice"
            visible: Controller.cameraInitFailed
            Layout.fillWidth: true
            spacing: 12
            Label {
                Layout.fillWidth: true
                wrapMode: Text.Wrap
                color: CrvUI.dangerColor
                text: page.t("The camera connection is abnormal. Please replug the camera.")
            }
            Button {
                objectName: "cameraInitFailedConfirm"
                text: page.t("OK")
                onClicked: Controller.cameraInitFailed = false
            }
        }

        RowLayout {
            Layout.fillWidth: true
            Layout.fillHeight: true
            spacing: 12
            enabled: Controller.camera !== null

            // The picture with its format and capture controls.
            ColumnLayout {
                Layout.fillWidth: true
                Layout.fillHeight: true
                Layout.minimumWidth: 300
                spacing: 8

                Item {
                    id: previewArea
                    objectName: "previewArea"
                    Layout.fillWidth: true
                    Layout.fillHeight: true
                    Layout.minimumHeight: 150

                    // Width over height of the picture: the frames' own when
                    // they arrive, else that of the chosen orientation.
                    readonly property real aspect: {
                        const r = previewOutput.sourceRect
                        if (r.width > 0 && r.height > 0)
                            return r.width / r.height
                        return Previewer.isVerticalResolution ? 9 / 16 : 16 / 9
                    }

                    Rectangle {
                        id: previewFrame
                        objectName: "previewFrame"
                        anchors.centerIn: parent
                        width: Math.min(previewArea.width, previewArea.height * previewArea.aspect)
                        height: width / previewArea.aspect
                        color: CrvUI.appBarColor
                        radius: CrvUI.radius
                        clip: true
                        // The first-start guide measures its steps again
                        // when the picture's size moves the controls.
                        function tellGuide() {
                            if (width > 0 && height > 0 && typeof BeginnerGuide !== "undefined")
                                BeginnerGuide.setPreviewerSize(width, height)
                        }
                        onWidthChanged: tellGuide()
                        onHeightChanged: tellGuide()
                        VideoOutput {
                            id: previewOutput
                            objectName: "previewOutput"
                            anchors.fill: parent
                            fillMode: VideoOutput.PreserveAspectFit
                            Component.onCompleted: Previewer.videoSurface = videoSink
                            Component.onDestruction: {
                                if (Previewer.videoSurface === videoSink) Previewer.videoSurface = null
                            }
                        }
                        // The chroma key's colour taken from the picture: while
                        // the effects page's pick is on, a click samples the
                        // pixel under the pointer. A press elsewhere in the
                        // window ends the pick.
                        MouseArea {
                            id: keyColorPick
                            objectName: "defCamera"
                            readonly property bool picking: page.hasEffects && VirtualController.enableManualColorPicking
                                                            && VirtualController.colorPickPurpose === 0
                            x: previewOutput.contentRect.x
                            y: previewOutput.contentRect.y
                            width: previewOutput.contentRect.width
                            height: previewOutput.contentRect.height
                            visible: picking
                            enabled: picking
                            cursorShape: Qt.CrossCursor
                            onClicked: function (mouse) {
                                ColorPicker.munalPickColor(Math.floor(mouse.x), Math.floor(mouse.y),
                                                           Math.floor(width), Math.floor(height))
                            }
                        }
                        Label {
                            objectName: "keyColorPickHint"
                            visible: keyColorPick.picking
                            anchors.bottom: parent.bottom
                            anchors.left: parent.left
                            anchors.right: parent.right
                            anchors.margins: 8
                            padding: 6
                            wrapMode: Text.Wrap
                            horizontalAlignment: Text.AlignHCenter
                            color: CrvUI.textColor
                            text: page.t("key_color_pick_hint")
                            background: Rectangle { radius: 4; color: CrvUI.appBarColor; opacity: 0.85 }
                        }
                        // How to steer the camera by dragging: shown once at the
                        // first start with a camera that can be dragged, and
                        // again whenever the settings ask for it.
                        Rectangle {
                            id: dragGuide
                            objectName: "dragGuide"
                            visible: false
                            z: 2
                            anchors.top: parent.top
                            anchors.horizontalCenter: parent.horizontalCenter
                            anchors.topMargin: 8
                            width: Math.min(parent.width - 24, dragGuideRow.implicitWidth + 24)
                            height: dragGuideRow.implicitHeight + 16
                            radius: CrvUI.radius
                            color: CrvUI.appBarColor
                            border.color: CrvUI.dividerColor
                            readonly property bool draggable: Controller.camera !== null && Controller.camera.supportPTZDrag
                                                              && PtzController.enablePanTilt
                            // The first-start guide of the camera model goes first.
                            function beginnerGuideDue() {
                                if (Controller.hasBeginnerGuidePopup) return true
                                const cam = Controller.camera
                                if (cam.isVeyra) return Settings.enableBeginnerGuideVeyra()
                                if (cam.isHostCamera) return Settings.enableBeginnerGuideHostQTR2()
                                return Settings.enableBeginnerGuidePTZQTR2()
                            }
                            function offerAtStart() {
                                if (draggable && page.hasSettings && Settings.enableDragGuide() && !beginnerGuideDue())
                                    visible = true
                            }
                            function dismiss() {
                                visible = false
                                if (page.hasSettings && Settings.enableDragGuide())
                                    Settings.setDragGuideDisabled()
                            }
                            onDraggableChanged: offerAtStart()
                            Component.onCompleted: offerAtStart()
                            // The buttons sit beside the text while the
                            // preview has room for them and the text's
                            // longest word, else under the text.
                            GridLayout {
                                id: dragGuideRow
                                anchors.fill: parent
                                anchors.margins: 8
                                columnSpacing: 8
                                rowSpacing: 8
                                readonly property bool beside: dragGuideText.longestWord + columnSpacing
                                                               + dragGuideButtons.implicitWidth + 16 + 24
                                                               <= dragGuide.parent.width
                                columns: beside ? 2 : 1
                                Label {
                                    id: dragGuideText
                                    objectName: "dragGuideText"
                                    // A line breaks only between words: the
                                    // label is never narrower than its longest.
                                    readonly property real longestWord: {
                                        let longest = 0
                                        for (const word of String(text).split(/\s+/))
                                            longest = Math.max(longest, dragGuideMetrics.advanceWidth(word))
                                        return Math.ceil(longest) + 2
                                    }
                                    FontMetrics {
                                        id: dragGuideMetrics
                                        font: dragGuideText.font
                                    }
                                    Layout.fillWidth: true
                                    Layout.minimumWidth: longestWord
                                    Layout.maximumWidth: dragGuideRow.beside
                                                         ? Math.max(longestWord, 120, previewFrame.width - 220)
                                                         : Math.max(longestWord, dragGuide.parent.width - 40)
                                    wrapMode: Text.WordWrap
                                    color: CrvUI.textColor
                                    text: page.t("drag_guide")
                                }
                                RowLayout {
                                    id: dragGuideButtons
                                    spacing: 8
                                    Layout.alignment: Qt.AlignRight | Qt.AlignVCenter
                                    Button {
                                        objectName: "dragGuideOpenFeatures"
                                        text: page.t("cf_title")
                                        onClicked: {
                                            dragGuide.dismiss()
                                            cameraFeatures.open()
                                        }
                                    }
                                    Button {
                                        objectName: "dragGuideDismiss"
                                        text: page.t("pop_got_it")
                                        onClicked: dragGuide.dismiss()
                                    }
                                }
                            }
                            Connections {
                                target: Controller
                                function onShowDragGuide() { dragGuide.visible = true }
                                function onHasBeginnerGuidePopupChanged() { Qt.callLater(dragGuide.offerAtStart) }
                            }
                        }
                        // The format in use, marked when it is 4K.
                        Label {
                            objectName: "formatBadge"
                            anchors.top: parent.top
                            anchors.right: parent.right
                            anchors.margins: 8
                            visible: Previewer.state === PreviewRecordEnums.PreviewState.Previewing
                                     && Previewer.selectShowName !== ""
                            padding: 4
                            color: CrvUI.textColor
                            text: Previewer.is4kVertical ? page.t("4K portrait") : Previewer.selectShowName
                            background: Rectangle {
                                radius: 4
                                color: Previewer.is4k ? CrvUI.accentColor : CrvUI.appBarColor
                                opacity: 0.85
                            }
                        }
                        ColumnLayout {
                            anchors.centerIn: parent
                            width: parent.width - 24
                            visible: Previewer.state !== PreviewRecordEnums.PreviewState.Previewing
                            spacing: 8
                            Label {
                                objectName: "previewNotice"
                                Layout.fillWidth: true
                                horizontalAlignment: Text.AlignHCenter
                                wrapMode: Text.Wrap
                                color: CrvUI.secondaryTextColor
                                text: {
                                    if (Previewer.previewStreamMainDesc !== "")
                                        return page.t(Previewer.previewStreamMainDesc)
                                    return Previewer.state === PreviewRecordEnums.PreviewState.PreviewClosed
                                           ? page.t("Preview is closed") : page.t("No preview")
                                }
                            }
                            Label {
                                objectName: "previewHint"
                                Layout.fillWidth: true
                                visible: text !== ""
                                horizontalAlignment: Text.AlignHCenter
                                wrapMode: Text.Wrap
                                color: CrvUI.secondaryTextColor
                                text: {
                                    if (Previewer.previewStreamUseDesc === "")
                                        return ""
                                    const hint = page.t(Previewer.previewStreamUseDesc)
                                    return Previewer.previewStreamUseDescArg !== ""
                                           ? hint.arg(Previewer.previewStreamUseDescArg) : hint
                                }
                            }
                            Button {
                                objectName: "previewRetry"
                                Layout.alignment: Qt.AlignHCenter
                                visible: Controller.camera !== null
                                         && Previewer.state !== PreviewRecordEnums.PreviewState.PreviewClosed
                                         && Previewer.state !== PreviewRecordEnums.PreviewState.PreviewClosing
                                text: page.t("Try again")
                                onClicked: Previewer.resetPreviewer()
                            }
                        }
                    }
                }

                // The colour sampled from the picture, kept only once the user
                // confirms it as the chroma key's colour.
                RowLayout {
                    id: sampledKey
                    objectName: "sampledKeyColorRow"
                    property color color: "transparent"
                    property bool pending: false
                    visible: pending
                    Layout.fillWidth: true
                    spacing: 8
                    function answer(use) {
                        QmlHelper.reportGreenScreenConfirmEvent(use)
                        if (use) {
                            ColorPicker.choosePickColor(color)
                            page.notify(page.t("key_color_taken"), false)
                        }
                        pending = false
                        VirtualController.enableManualColorPicking = false
                    }
                    Rectangle {
                        objectName: "sampledKeyColor"
                        width: 28; height: 28; radius: 4
                        color: sampledKey.color
                        border.color: CrvUI.dividerColor
                    }
                    Label {
                        Layout.fillWidth: true
                        elide: Text.ElideRight
                        text: page.t("key_color_sampled").arg(sampledKey.color.toString())
                    }
                    Button {
                        objectName: "sampledKeyColorUse"
                        text: page.t("key_color_use")
                        onClicked: sampledKey.answer(true)
                    }
                    Button {
                        objectName: "sampledKeyColorCancel"
                        text: page.t("cancel")
                        onClicked: sampledKey.answer(false)
                    }
                    Connections {
                        target: page.hasEffects ? ColorPicker : null
                        function onMouseColorPicked(color) {
                            // A pick for an overlay's text is the overlay editor's.
                            if (VirtualController.colorPickPurpose !== 0) return
                            sampledKey.color = color
                            sampledKey.pending = true
                        }
                    }
                }
                // The effects run too slowly for a smooth virtual camera: a
                // tip the user may silence for the rest of the run.
                RowLayout {
                    id: lowFpsTip
                    objectName: "lowFpsTip"
                    visible: false
                    Layout.fillWidth: true
                    spacing: 8
                    Label {
                        objectName: "lowFpsTipText"
                        Layout.fillWidth: true
                        wrapMode: Text.Wrap
                        color: CrvUI.textColor
                        text: page.t("low_fps_tip")
                    }
                    Button {
                        objectName: "lowFpsTipHide"
                        text: page.t("whiteboard_paused_hide")
                        onClicked: {
                            if (page.hasSettings) Settings.setIgnoreFPSToLowTip()
                            lowFpsTip.visible = false
                        }
                    }
                    Button {
                        objectName: "lowFpsTipClose"
                        text: page.t("OK")
                        onClicked: lowFpsTip.visible = false
                    }
                    Connections {
                        target: Previewer
                        function onPromptFPSToLow() { lowFpsTip.visible = true }
                    }
                }
                PreviewFormatBar {
                    id: formatBar
                    objectName: "previewFormatBar"
                    Layout.fillWidth: true
                    onNotice: function (text, isError) { page.notify(text, isError) }
                }
                CapturePanel {
                    objectName: "capturePanel"
                    Layout.fillWidth: true
                    onNotice: function (text, isError) { page.notify(text, isError) }
                }
            }

            // The camera's settings. A further panel of the camera joins
            // the tab bar with its page at the same index of the stack.
            ColumnLayout {
                objectName: "cameraSidePanel"
                Layout.fillHeight: true
                // Wide enough for every tab's whole label: some languages'
                // words for the tabs are longer than the usual width allows.
                readonly property real tabsWidth: imageTab.implicitWidth + gimbalTab.implicitWidth
                                                  + presetsTab.implicitWidth + 2 * sideTabs.spacing
                                                  + sideTabs.leftPadding + sideTabs.rightPadding
                Layout.preferredWidth: Math.max(tabsWidth, Math.max(280, Math.min(380, page.availableWidth * 0.34)))
                Layout.maximumWidth: Math.max(380, tabsWidth)
                Layout.minimumWidth: Math.max(280, tabsWidth)
                spacing: 6
                TabBar {
                    id: sideTabs
                    objectName: "cameraSideTabs"
                    Layout.fillWidth: true
                    // The open tab on the page's colour with its label in
                    // full, the others recessed with muted labels, in either
                    // theme.
                    palette.dark: CrvUI.windowColor
                    palette.brightText: CrvUI.secondaryTextColor
                    // Each tab as wide as its label, the room left shared
                    // evenly, so that no label is cut while another tab
                    // has room to spare.
                    readonly property real extraWidth: Math.max(0, availableWidth - parent.tabsWidth
                                                                   + leftPadding + rightPadding) / 3
                    TabButton { id: imageTab; objectName: "imageTab"; text: page.t("Image")
                                width: implicitWidth + sideTabs.extraWidth }
                    TabButton { id: gimbalTab; objectName: "gimbalTab"; text: page.t("Pan and tilt")
                                width: implicitWidth + sideTabs.extraWidth }
                    TabButton { id: presetsTab; objectName: "presetsTab"; text: page.t("Presets")
                                width: implicitWidth + sideTabs.extraWidth }
                }
                StackLayout {
                    id: sideStack
                    objectName: "cameraSideStack"
                    Layout.fillWidth: true
                    Layout.fillHeight: true
                    currentIndex: sideTabs.currentIndex

                    ScrollView {
                        id: imageScroll
                        objectName: "imageScroll"
                        contentWidth: availableWidth
                        clip: true
                        ImageParamPanel {
                            width: imageScroll.availableWidth
                            onNotice: function (text, isError) { page.notify(text, isError) }
                        }
                    }
                    ScrollView {
                        id: gimbalScroll
                        contentWidth: availableWidth
                        clip: true
                        ColumnLayout {
                            width: gimbalScroll.availableWidth
                            spacing: 12
                            PtzPad {
                                id: ptzPad
                                Layout.fillWidth: true
                            }
                            Flow {
                                Layout.fillWidth: true
                                spacing: 8
                                Button {
                                    objectName: "trackAreaButton"
                                    text: page.t("Tracking area")
                                    onClicked: page.openAreaPage("qrc:/controller/qml/areas/TrackAreaPage.qml", TrackAreaSurface,
                                                                 text)
                                }
                                Button {
                                    objectName: "forbiddenAreaButton"
                                    text: page.t("Forbidden areas")
                                    onClicked: page.openAreaPage("qrc:/controller/qml/areas/ForbiddenAreaPage.qml",
                                                                 TrackForbiddenAreaSurface, text)
                                }
                            }
                        }
                    }
                    PresetPanel {
                        objectName: "cameraPresetPanel"
                        onNotice: function (text, isError) { page.notify(text, isError) }
                    }
                }
            }
        }
    }

    // Passing messages: errors and outcomes the user should see.
    Rectangle {
        id: toast
        objectName: "cameraToast"
        property string text: ""
        property bool isError: false
        function show(message, error) {
            text = message
            isError = error
            visible = message !== ""
            hideTimer.restart()
        }
        visible: false
        z: 10
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 8
        width: Math.min(parent.width - 32, toastText.implicitWidth + 32)
        height: toastText.implicitHeight + 16
        radius: CrvUI.radius
        color: isError ? CrvUI.dangerColor : CrvUI.appBarColor
        border.color: CrvUI.dividerColor
        Label {
            id: toastText
            objectName: "cameraToastText"
            anchors.fill: parent
            anchors.margins: 8
            wrapMode: Text.Wrap
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
            color: CrvUI.textColor
            text: toast.text
        }
        MouseArea {
            anchors.fill: parent
            onClicked: toast.visible = false
        }
        Timer {
            id: hideTimer
            interval: 6000
            onTriggered: toast.visible = false
        }
    }
}
