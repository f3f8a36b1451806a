import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Rureva 1.0
import CrvUI 1.0
import Corv.ts 1.0

// The camera's own features in a drawer on the camera page: AI modes and
// their settings, gestures, orientation, privacy, picture, gimbal and audio.
// Every control shows the camera's state as the camera reports it and is
// shown only where the active model supports it.
Item {
    id: root
    objectName: "cameraFeatures"

    readonly property var cam: Controller.camera
    readonly property bool hasCam: cam !== null && cam !== undefined

    function tr(key) { return CorvTS.emptyStr + CorvTS.Str(key) }
    // The hand gestures the camera obeys, in the order the drawer lists them.
    readonly property var gestures: [
        { name: "cfGesturePalm", key: "cf_gesture_palm", prop: "useGesturePalm" },
        { name: "cfGestureL", key: "cf_gesture_l", prop: "useGestureL" },
        { name: "cfGestureV", key: "cf_gesture_v", prop: "useGestureV" },
        { name: "cfGestureRock", key: "cf_gesture_rock", prop: "useGestureRock" },
        { name: "cfGestureOK", key: "cf_gesture_ok", prop: "useGestureOK" }
    ]
    function open() { drawer.open() }
    function close() { drawer.close() }
    function notify(text) {
        if (!text) return
        toast.text = text
        toast.open()
        toastTimer.restart()
    }


    Connections {
        target: root.hasCam ? root.cam : null
        ignoreUnknownSignals: true
        function onShowToast(toastText) { root.notify(root.tr(toastText)) }
        function onEnterVideoModeFailed(mode) { root.notify(root.tr("cf_mode_failed")) }
        function onEnterWhiteBoardFailedToast() { root.notify(root.tr("cf_whiteboard_failed")) }
        function onPtzCheckResultFailedToast() { root.notify(root.tr("cf_ptz_check_failed")) }
        function onShowHorizontalCorrectionErrorToast() { root.notify(root.tr("cf_horizontal_failed")) }
        function onTrackingAreaExceeded() { root.notify(root.tr("cf_tracking_area_exceeded")) }
        function onPopupPrivacyConfirmation(index) { privacyConfirm.open() }
    }

    // A passing notification at the bottom of the window, shown whether or
    // not the drawer is open.
    Popup {
        id: toast
        objectName: "cameraFeaturesToast"
        property alias text: toastLabel.text
        parent: Overlay.overlay
        x: parent ? (parent.width - width) / 2 : 0
        y: parent ? parent.height - height - 24 : 0
        width: Math.min(toastLabel.implicitWidth + 32, parent ? parent.width - 32 : 400)
        closePolicy: Popup.CloseOnPressOutside
        background: Rectangle { color: CrvUI.panelColor; radius: CrvUI.radius; border.color: CrvUI.dividerColor }
        Label {
            id: toastLabel
            width: parent.width
            wrapMode: Text.Wrap
            color: CrvUI.textColor
            font.pixelSize: CrvUI.fontSize
        }
        Timer { id: toastTimer; interval: 4000; onTriggered: toast.close() }
    }

    // Shown when the user turns gestures on: the gestures the camera
    // answers to, each of which can be switched off in the drawer.
    Dialog {
        id: gestureGuide
        objectName: "gestureGuide"
        parent: Overlay.overlay
        anchors.centerIn: parent
        width: Math.min(420, parent ? parent.width - 40 : 420)
        modal: true
        title: root.tr("cf_gestures")
        onVisibleChanged: {
            if (typeof QmlHelper !== "undefined" && QmlHelper !== null)
                QmlHelper.reportGestureGuideVisibleChangeEvent(visible)
        }
        ColumnLayout {
            width: gestureGuide.availableWidth
            spacing: 6
            Label {
                objectName: "gestureGuideText"
                Layout.fillWidth: true
                wrapMode: Text.Wrap
                color: CrvUI.textColor
                font.pixelSize: CrvUI.fontSize
                text: root.tr("cf_all_gestures")
            }
            Repeater {
                model: root.gestures
                Label {
                    objectName: "gestureGuide_" + modelData.name
                    Layout.fillWidth: true
                    Layout.leftMargin: 12
                    wrapMode: Text.Wrap
                    color: CrvUI.textColor
                    font.pixelSize: CrvUI.fontSize
                    text: "\u2022 " + root.tr(modelData.key)
                }
            }
        }
        footer: DialogButtonBox {
            Button {
                objectName: "gestureGuideClose"
                text: root.tr("pop_got_it")
                DialogButtonBox.buttonRole: DialogButtonBox.AcceptRole
            }
        }
    }

    Dialog {
        id: privacyConfirm
        objectName: "privacyConfirm"
        parent: Overlay.overlay
        anchors.centerIn: parent
        width: Math.min(420, parent ? parent.width - 40 : 420)
        modal: true
        title: root.tr("cf_privacy")
        standardButtons: Dialog.Yes | Dialog.No
        Label {
            width: privacyConfirm.availableWidth
            wrapMode: Text.Wrap
            text: root.tr("cf_privacy_confirm")
        }
        onAccepted: if (root.hasCam) root.cam.privacyModeChecked = false
    }

    // --- building blocks

    component SectionTitle: Label {
        Layout.fillWidth: true
        Layout.topMargin: 12
        color: CrvUI.textColor
        font.pixelSize: CrvUI.fontSize + 2
        font.bold: true
        wrapMode: Text.Wrap
    }

    component Note: Label {
        Layout.fillWidth: true
        // The lines the text takes at its width now: after a change of
        // language the layout otherwise keeps the height of the old text.
        Layout.preferredHeight: contentHeight
        color: CrvUI.secondaryTextColor
        font.pixelSize: CrvUI.fontSize - 2
        wrapMode: Text.Wrap
    }

    // A switch that shows `value` and hands the user's choice to `apply`;
    // after a choice it shows the value again, so a refusal by the camera
    // shows as the switch going back.
    component FeatureSwitch: Switch {
        id: sw
        property bool value: false
        property var apply: function(v) {}
        Layout.fillWidth: true
        checked: value
        contentItem: Label {
            leftPadding: sw.indicator.width + sw.spacing
            text: sw.text
            color: CrvUI.textColor
            font.pixelSize: CrvUI.fontSize
            wrapMode: Text.Wrap
            verticalAlignment: Text.AlignVCenter
        }
        onToggled: {
            apply(checked)
            checked = Qt.binding(function() { return sw.value })
        }
    }

    // A labelled choice among fixed values; `values[i]` is the camera's
    // code of `texts[i]`.
    component FeatureChoice: RowLayout {
        id: choice
        property alias box: combo
        property string label
        property var texts: []
        property var values: []
        property int value: 0
        property var apply: function(v) {}
        Layout.fillWidth: true
        spacing: 8
        Label {
            text: choice.label
            color: CrvUI.textColor
            font.pixelSize: CrvUI.fontSize
            wrapMode: Text.Wrap
            Layout.fillWidth: true
        }
        ComboBox {
            id: combo
            objectName: choice.objectName + "Box"
            Layout.preferredWidth: 170
            model: choice.texts
            currentIndex: choice.values.indexOf(choice.value)
            onActivated: function(index) {
                choice.apply(choice.values[index])
                currentIndex = Qt.binding(function() { return choice.values.indexOf(choice.value) })
            }
        }
    }

    component ModeButton: Button {
        Layout.fillWidth: true
        checkable: true
        font.pixelSize: CrvUI.fontSize
    }

    Drawer {
        id: drawer
        objectName: "cameraFeaturesDrawer"
        edge: Qt.RightEdge
        width: Math.min(440, Math.max(300, root.Window.width * 0.45))
        // Below the window's own title bar, so that its buttons stay in reach.
        property real top: 0
        y: top
        height: root.Window.height - top
        background: Rectangle { color: CrvUI.panelColor }

        // Built when the drawer first opens, kept afterwards.
        Loader {
            id: contentLoader
            objectName: "cameraFeaturesLoader"
            anchors.fill: parent
            active: false
            sourceComponent: drawerContent
        }
        onAboutToShow: {
            top = root.parent ? Math.max(0, root.parent.mapToItem(null, 0, 0).y) : 0
            contentLoader.active = true
        }
    }

    Component {
        id: drawerContent
        ScrollView {
            id: scroll
            objectName: "cameraFeaturesScroll"
            contentWidth: availableWidth
            clip: true

            ColumnLayout {
                id: body
                width: scroll.availableWidth - 32
                x: 16
                spacing: 6

                RowLayout {
                    Layout.fillWidth: true
                    Layout.topMargin: 12
                    Label {
                        Layout.fillWidth: true
                        text: root.tr("cf_title")
                        color: CrvUI.textColor
                        font.pixelSize: CrvUI.titleFontSize
                        elide: Text.ElideRight
                    }
                    Button {
                        objectName: "cameraFeaturesClose"
                        text: root.tr("cf_close")
                        onClicked: drawer.close()
                    }
                }
                Note {
                    visible: !root.hasCam
                    text: root.tr("no_camera_connected")
                }

                // ---------------------------------------------------- camera
                ColumnLayout {
                    objectName: "cfAbout"
                    visible: root.hasCam
                    Layout.fillWidth: true
                    spacing: 2
                    Label {
                        objectName: "cfFriendlyName"
                        Layout.fillWidth: true
                        text: root.hasCam ? root.cam.friendlyName : ""
                        color: CrvUI.textColor
                        font.pixelSize: CrvUI.fontSize + 2
                        elide: Text.ElideRight
                    }
                    Note {
                        objectName: "cfModel"
                        text: !root.hasCam ? "" :
                              (root.cam.isVeyra ? root.tr("cf_generation_1")
                                                : root.cam.isQtr2 ? root.tr("cf_generation_2") : root.tr("cf_generation_3"))
                              + " · " + (root.cam.isHostCamera ? root.tr("cf_host_camera") : root.tr("cf_ptz_camera"))
                              + " · " + (root.cam.whiteVer ? root.tr("cf_white") : root.tr("cf_black"))
                              + " · " + root.tr("cf_type") + " " + root.cam.GetCameraType()
                    }
                    Note {
                        objectName: "cfVersions"
                        text: !root.hasCam ? "" :
                              root.tr("cf_firmware") + " " + root.cam.showVersion + " · "
                              + root.tr("cf_gimbal_firmware") + " " + root.cam.ptzVersion
                    }
                    Note {
                        objectName: "cfCapabilities"
                        text: !root.hasCam ? "" :
                              (root.cam.supportFirmwarePreset ? root.tr("cf_presets_on_camera") : root.tr("cf_presets_in_app"))
                              + (root.cam.supportMeetingReminder ? " · " + root.tr("cf_meeting_reminder") : "")
                              + (root.cam.usePortraitResolutionText ? " · " + root.tr("cf_portrait_formats") : "")
                              + (root.cam.supportHighlighting ? " · " + root.tr("cf_highlighting") : "")
                              + (root.cam.supportSpeakTracking ? " · " + root.tr("cf_speaker_tracking") : "")
                    }
                    Note {
                        objectName: "cfLastCameraButton"
                        visible: root.hasCam && root.cam.cameraClicked !== 0
                        text: root.hasCam ? root.tr("cf_camera_clicked") + " " + root.cam.cameraClicked : ""
                    }
                }

                // -------------------------------------------------- AI modes
                SectionTitle { text: root.tr("cf_ai_modes"); visible: root.hasCam }
                Note {
                    objectName: "cfCurrentMode"
                    visible: root.hasCam
                    text: !root.hasCam ? "" : root.tr("cf_current_mode") + " " + (
                        root.cam.autoTrackingMode ? root.tr("cf_tracking")
                        : root.cam.autoFramingMode ? root.tr("cf_framing")
                        : root.cam.deskViewMode ? root.tr("cf_desk_view")
                        : root.cam.overheadShotMode ? root.tr("cf_overhead")
                        : root.cam.smartWhiteMode ? root.tr("cf_smart_whiteboard")
                        : root.cam.whiteBoardMode ? root.tr("cf_whiteboard")
                        : root.cam.videoMode === 0 ? root.tr("cf_normal") : root.tr("cf_other_mode") + " " + root.cam.videoMode)
                        + (root.cam.specSceneMode ? " · " + root.tr("cf_special_scene") : "")
                }
                GridLayout {
                    visible: root.hasCam
                    Layout.fillWidth: true
                    columns: 2
                    columnSpacing: 6
                    rowSpacing: 6
                    ModeButton {
                        objectName: "cfModeTracking"
                        visible: root.hasCam && root.cam.supportAutoTrack
                        text: root.tr("cf_tracking")
                        checked: root.hasCam && root.cam.autoTrackingMode
                        onClicked: { root.cam.autoTrackClicked(CameraCorv.App); checked = Qt.binding(() => root.hasCam && root.cam.autoTrackingMode) }
                    }
                    ModeButton {
                        objectName: "cfModeFraming"
                        visible: root.hasCam && root.cam.supportAutoFraming
                        text: root.tr("cf_framing")
                        checked: root.hasCam && root.cam.autoFramingMode
                        onClicked: { root.cam.autoFramingClicked(CameraCorv.App); checked = Qt.binding(() => root.hasCam && root.cam.autoFramingMode) }
                    }
                    ModeButton {
                        objectName: "cfModeDeskView"
                        text: root.tr("cf_desk_view")
                        checked: root.hasCam && root.cam.deskViewMode
                        onClicked: { root.cam.deskViewClicked(CameraCorv.App); checked = Qt.binding(() => root.hasCam && root.cam.deskViewMode) }
                    }
                    ModeButton {
                        objectName: "cfModeOverhead"
                        text: root.tr("cf_overhead")
                        checked: root.hasCam && root.cam.overheadShotMode
                        onClicked: { root.cam.overheadShotClicked(CameraCorv.App); checked = Qt.binding(() => root.hasCam && root.cam.overheadShotMode) }
                    }
                    ModeButton {
                        objectName: "cfModeWhiteboard"
                        text: root.tr("cf_whiteboard")
                        checked: root.hasCam && (root.cam.whiteBoardMode || root.cam.smartWhiteMode)
                        onClicked: { root.cam.whiteBoardClicked(CameraCorv.App); checked = Qt.binding(() => root.hasCam && (root.cam.whiteBoardMode || root.cam.smartWhiteMode)) }
                    }
                    Button {
                        objectName: "cfExitAllModes"
                        Layout.fillWidth: true
                        text: root.tr("cf_exit_modes")
                        enabled: root.hasCam && root.cam.videoMode !== 0
                        onClicked: root.cam.exitAllMode()
                    }
                }

                // Tracking settings.
                Label {
                    visible: root.hasCam && root.cam.supportAutoTrack
                    text: root.tr("cf_tracking_settings")
                    color: CrvUI.secondaryTextColor
                    font.pixelSize: CrvUI.fontSize
                }
                FeatureChoice {
                    objectName: "cfTrackingSpeed"
                    visible: root.hasCam && root.cam.supportTrackSpeed
                    label: root.tr("cf_tracking_speed")
                    texts: [root.tr("cf_fast"), root.tr("cf_normal_speed"), root.tr("cf_slow")]
                    values: [0, 1, 2]
                    value: root.hasCam ? root.cam.trackingSpeed : 1
                    apply: function(v) { root.cam.trackingSpeed = v }
                }
                FeatureChoice {
                    objectName: "cfDefaultTrackMode"
                    visible: root.hasCam && root.cam.supportAutoTrack && root.cam.supportAutoFraming
                    label: root.tr("cf_default_track_mode")
                    texts: [root.tr("cf_tracking"), root.tr("cf_framing")]
                    values: [0, 1]
                    value: root.hasCam ? root.cam.defaultTrackMode : 0
                    apply: function(v) { root.cam.defaultTrackMode = v }
                }
                FeatureSwitch {
                    objectName: "cfAutoTrackingByCamera"
                    visible: root.hasCam && root.cam.supportAutoTrackingTriggeredByCamera()
                    text: root.tr("cf_auto_tracking")
                    value: root.hasCam && root.cam.enableAutoTracking
                    apply: function(v) { root.cam.enableAutoTracking = v }
                }
                FeatureSwitch {
                    objectName: "cfSingleTapTracking"
                    visible: root.hasCam && root.cam.supportAutoTrack
                    text: root.tr("cf_single_tap")
                    value: root.hasCam && root.cam.enableSingleTapTracking
                    apply: function(v) { root.cam.enableSingleTapTracking = v }
                }
                // The people the camera sees while tracking, to choose whom to follow.
                ColumnLayout {
                    objectName: "cfPeople"
                    visible: root.hasCam && root.cam.autoTrackingMode
                    Layout.fillWidth: true
                    Note {
                        text: !root.hasCam ? "" : root.cam.selectingPerson ? root.tr("cf_choose_person")
                              : root.tr("cf_people_in_view") + " " + root.cam.rects.length
                              + (root.cam.drawRects.length > 0 ? " · " + root.tr("cf_boxes") + " " + root.cam.drawRects.length : "")
                    }
                    Note {
                        objectName: "cfNoFaceHint"
                        visible: root.hasCam && root.cam.trackNoFaceHint
                        text: root.tr("cf_no_face")
                        color: CrvUI.dangerColor
                    }
                    Flow {
                        Layout.fillWidth: true
                        spacing: 6
                        Repeater {
                            model: root.hasCam ? root.cam.rects : []
                            Button {
                                objectName: "cfPerson" + index
                                visible: modelData.kind === 1
                                text: root.tr("cf_person") + " " + (index + 1)
                                onClicked: root.cam.selectRect(2, modelData.x + modelData.w / 2, modelData.y + modelData.h / 2,
                                                               modelData.w, modelData.h)
                            }
                        }
                    }
                    Button {
                        objectName: "cfStopTracking"
                        text: root.tr("cf_stop_tracking")
                        onClicked: root.cam.exitTrackingMode()
                    }
                }

                // Framing settings.
                FeatureSwitch {
                    objectName: "cfAiZoom"
                    visible: root.hasCam
                    text: root.tr("cf_ai_zoom")
                    value: root.hasCam && root.cam.aiZoomChecked
                    apply: function(v) { root.cam.aiZoomChecked = v }
                }
                FeatureChoice {
                    objectName: "cfComposition"
                    visible: root.hasCam
                    label: root.tr("cf_composition")
                    texts: root.hasCam && root.cam.isHostCamera
                           ? [root.tr("cf_head"), root.tr("cf_half_body")]
                           : [root.tr("cf_head"), root.tr("cf_half_body"), root.tr("cf_whole_body")]
                    values: root.hasCam && root.cam.isHostCamera ? [1, 2] : [1, 2, 3]
                    value: root.hasCam ? root.cam.compositionType : 1
                    apply: function(v) { root.cam.compositionType = v }
                }
                FeatureChoice {
                    objectName: "cfDefaultWhiteboard"
                    visible: root.hasCam
                    label: root.tr("cf_default_whiteboard")
                    texts: [root.tr("cf_whiteboard"), root.tr("cf_smart_whiteboard")]
                    values: [0, 1]
                    value: root.hasCam ? root.cam.defaultWhiteBoardMode : 0
                    apply: function(v) { root.cam.defaultWhiteBoardMode = v }
                }
                RowLayout {
                    visible: root.hasCam && root.cam.supportAreaTrack
                    Layout.fillWidth: true
                    Note {
                        objectName: "cfTrackAreaState"
                        text: root.tr("cf_track_area") + ": "
                              + (TrackAreaSurface.enableTrackArea ? root.tr("cf_on") : root.tr("cf_off"))
                              + (TrackAreaSurface.isGuiding ? " · " + root.tr("cf_guiding") : "")
                              + " · " + root.tr("cf_forbidden_areas") + " " + TrackForbiddenAreaSurface.trackForboddenCurCount
                    }
                }

                // -------------------------------------------------- gestures
                SectionTitle { text: root.tr("cf_gestures"); visible: root.hasCam }
                FeatureSwitch {
                    objectName: "cfAllGestures"
                    visible: root.hasCam
                    text: root.tr("cf_all_gestures")
                    value: root.hasCam && root.cam.enableAllGestures
                    apply: function(v) {
                        root.cam.enableAllGestures = v
                        if (v) gestureGuide.open()
                    }
                }
                Repeater {
                    model: root.gestures
                    FeatureSwitch {
                        objectName: modelData.name
                        visible: root.hasCam
                        enabled: root.hasCam && root.cam.enableAllGestures
                        Layout.leftMargin: 24
                        text: root.tr(modelData.key)
                        // Spelled out so that each property's change signal is bound.
                        value: !root.hasCam ? false
                               : modelData.prop === "useGesturePalm" ? root.cam.useGesturePalm
                               : modelData.prop === "useGestureL" ? root.cam.useGestureL
                               : modelData.prop === "useGestureV" ? root.cam.useGestureV
                               : modelData.prop === "useGestureRock" ? root.cam.useGestureRock
                               : root.cam.useGestureOK
                        apply: function(v) { root.cam[modelData.prop] = v }
                    }
                }

                // ----------------------------------------------- orientation
                SectionTitle { text: root.tr("cf_orientation"); visible: root.hasCam }
                FeatureSwitch {
                    objectName: "cfMirror"
                    visible: root.hasCam
                    text: root.tr("cf_mirror")
                    value: root.hasCam && root.cam.mirrorChecked
                    apply: function(v) { root.cam.mirrorChecked = v }
                }
                FeatureSwitch {
                    objectName: "cfFlip"
                    visible: root.hasCam && root.cam.supportMirrorvertically
                    text: root.tr("cf_flip")
                    value: root.hasCam && root.cam.verticallyMirrorChecked
                    apply: function(v) { root.cam.verticallyMirrorChecked = v }
                }
                FeatureSwitch {
                    objectName: "cfVertical"
                    visible: root.hasCam
                    text: root.tr("cf_vertical")
                    value: Controller.enableVerticalMode
                    apply: function(v) { Controller.enableVerticalMode = v }
                }
                FeatureSwitch {
                    objectName: "cfForcedVertical"
                    visible: root.hasCam && root.cam.supportForcedVerticalAndRollAdjustment()
                    text: root.tr("cf_forced_vertical")
                    value: root.hasCam && root.cam.forcedVertical
                    apply: function(v) { root.cam.forcedVertical = v }
                }
                FeatureSwitch {
                    objectName: "cfLowResolution"
                    visible: root.hasCam
                    text: root.tr("cf_low_resolution")
                    value: Controller.lowResolution
                    apply: function(v) { Controller.lowResolution = v }
                }
                FeatureSwitch {
                    objectName: "cfSmartAdjustment"
                    visible: root.hasCam && root.cam.supportSmartAdjustment
                    text: root.tr("cf_smart_adjustment")
                    value: root.hasCam && root.cam.smartAdjustmentChecked
                    apply: function(v) { root.cam.smartAdjustmentChecked = v }
                }
                FeatureSwitch {
                    objectName: "cfHorizontalCorrection"
                    visible: root.hasCam && root.cam.supportHorizontalCorrection
                    text: root.tr("cf_horizontal_correction")
                    value: root.hasCam && root.cam.horizontalCorrectionChecked
                    apply: function(v) { root.cam.horizontalCorrectionChecked = v }
                }
                Note {
                    objectName: "cfRotation"
                    visible: root.hasCam && root.cam.cameraRotate !== 0
                    text: root.hasCam ? root.tr("cf_rotation") + " " + (root.cam.cameraRotate * 90) + "°" : ""
                }
                // Roll: the Linux video driver offers no way to the camera's
                // roll control, so the slider is shown only where it works.
                RowLayout {
                    visible: root.hasCam && root.cam.supportRollAdjustment
                    Layout.fillWidth: true
                    Label { text: root.tr("cf_roll"); color: CrvUI.textColor; font.pixelSize: CrvUI.fontSize }
                    Slider {
                        id: rollSlider
                        objectName: "cfRoll"
                        Layout.fillWidth: true
                        from: PtzController.minRoll
                        to: PtzController.maxRoll
                        stepSize: 0.5
                        value: PtzController.roll
                        onMoved: PtzController.setRoll(value)
                        onPressedChanged: if (!pressed) value = Qt.binding(() => PtzController.roll)
                    }
                    Label { text: PtzController.roll.toFixed(1) + "°"; color: CrvUI.textColor }
                }
                Note {
                    objectName: "cfRollUnavailable"
                    visible: root.hasCam && root.cam.isVeyra && !root.cam.supportRollAdjustment
                    text: root.tr("cf_roll_unavailable")
                }

                // --------------------------------------------------- privacy
                SectionTitle { text: root.tr("cf_privacy"); visible: root.hasCam }
                FeatureSwitch {
                    objectName: "cfPrivacy"
                    visible: root.hasCam && root.cam.supportPrivacyMode
                    text: root.tr("cf_privacy_mode")
                    value: root.hasCam && root.cam.privacyModeChecked
                    apply: function(v) { root.cam.privacyModeChecked = v }
                }
                FeatureSwitch {
                    objectName: "cfStrictPrivacy"
                    visible: root.hasCam && root.cam.supportPrivacyMode
                    text: root.tr("cf_strict_privacy")
                    value: root.hasCam && root.cam.ultiPrivacyModeChecked
                    apply: function(v) { root.cam.ultiPrivacyModeChecked = v }
                }
                FeatureSwitch {
                    objectName: "cfMultiApp"
                    visible: root.hasCam
                    text: root.tr("cf_multi_app")
                    value: root.hasCam && root.cam.allowMultiAppAccess
                    apply: function(v) { root.cam.allowMultiAppAccess = v }
                }
                FeatureSwitch {
                    objectName: "cfStartupParams"
                    visible: root.hasCam && root.cam.supportSetStartupParamsToCamera()
                    text: root.tr("cf_startup_params")
                    value: root.hasCam && root.cam.enableStartupParams
                    apply: function(v) { root.cam.enableStartupParams = v }
                }

                // --------------------------------------------------- picture
                SectionTitle { text: root.tr("cf_picture"); visible: root.hasCam }
                FeatureChoice {
                    objectName: "cfAntiFlicker"
                    visible: root.hasCam
                    label: root.tr("cf_anti_flicker")
                    texts: [root.tr("cf_auto"), root.tr("cf_50hz"), root.tr("cf_60hz")]
                    values: [0, 1, 2]
                    value: root.hasCam ? root.cam.antiFlash : 0
                    apply: function(v) { root.cam.antiFlash = v }
                }
                FeatureSwitch {
                    objectName: "cfHdr"
                    visible: root.hasCam
                    text: root.tr("cf_hdr")
                    value: ImageParamController.hdrChecked
                    apply: function(v) { ImageParamController.hdrChecked = v }
                }
                Label {
                    visible: root.hasCam
                    text: root.tr("cf_filter")
                    color: CrvUI.textColor
                    font.pixelSize: CrvUI.fontSize
                }
                Flow {
                    objectName: "cfFilters"
                    visible: root.hasCam
                    Layout.fillWidth: true
                    spacing: 6
                    Button {
                        objectName: "cfFilterNone"
                        checkable: true
                        checked: ImgFilterManager.noUseFilterMode
                        text: root.tr("cf_no_filter")
                        onClicked: { ImgFilterManager.noUseFilterMode = true; checked = Qt.binding(() => ImgFilterManager.noUseFilterMode) }
                    }
                    Repeater {
                        model: ImgFilterManager
                        Button {
                            objectName: "cfFilter" + model.filterId
                            visible: model.filtervisble !== false
                            checkable: true
                            checked: !ImgFilterManager.noUseFilterMode && model.filterSelect === true
                            text: root.tr(model.filterName)
                            onClicked: {
                                if (!ImgFilterManager.useFilter(model.filterId)) root.notify(root.tr("cf_filter_failed"))
                                checked = Qt.binding(() => !ImgFilterManager.noUseFilterMode && model.filterSelect === true)
                            }
                        }
                    }
                }

                // ---------------------------------------------------- gimbal
                SectionTitle { text: root.tr("cf_gimbal"); visible: root.hasCam }
                RowLayout {
                    visible: root.hasCam && PtzController.enableZoom
                    Layout.fillWidth: true
                    Label { text: root.tr("cf_zoom"); color: CrvUI.textColor; font.pixelSize: CrvUI.fontSize }
                    Slider {
                        id: zoomSlider
                        objectName: "cfZoom"
                        Layout.fillWidth: true
                        from: 1; to: 4; stepSize: 0.1
                        value: PtzController.zoom
                        onMoved: PtzController.setZoom(value)
                        onPressedChanged: if (!pressed) value = Qt.binding(() => PtzController.zoom)
                    }
                    Button {
                        objectName: "cfZoomDefault"
                        text: root.tr("cf_default")
                        onClicked: PtzController.setZoom(root.cam.defaultZoom() / 100.0)
                    }
                }
                RowLayout {
                    visible: root.hasCam && (root.cam.deskViewMode || root.cam.overheadShotMode)
                    Layout.fillWidth: true
                    Label { text: root.tr("cf_pitch"); color: CrvUI.textColor; font.pixelSize: CrvUI.fontSize }
                    Slider {
                        objectName: "cfPitch"
                        Layout.fillWidth: true
                        from: -90; to: 90; stepSize: 1
                        value: PtzController.pitch
                        onMoved: PtzController.setPitch(value)
                        onPressedChanged: if (!pressed) value = Qt.binding(() => PtzController.pitch)
                    }
                    Label { text: PtzController.pitch.toFixed(0) + "°"; color: CrvUI.textColor }
                }
                // Drag to steer: the pointer's distance from where it was
                // pressed, in steps of a tenth of half the pad, sets the
                // gimbal's speed while the button is held.
                Rectangle {
                    objectName: "cfDragPad"
                    visible: root.hasCam && root.cam.supportPTZDrag && PtzController.enablePanTilt
                    Layout.fillWidth: true
                    Layout.preferredHeight: 90
                    radius: CrvUI.radius
                    color: dragArea.pressed ? CrvUI.pressedColor : CrvUI.hoverColor
                    Label {
                        anchors.centerIn: parent
                        width: parent.width - 16
                        horizontalAlignment: Text.AlignHCenter
                        wrapMode: Text.Wrap
                        text: root.tr("cf_drag_pad")
                        color: CrvUI.secondaryTextColor
                    }
                    MouseArea {
                        id: dragArea
                        objectName: "cfDragArea"
                        anchors.fill: parent
                        // The drawer's scrolling must not take the drag.
                        preventStealing: true
                        property point origin
                        function steps(d, half) { return Math.max(-10, Math.min(10, Math.round(d / half * 10))) }
                        onPressed: function(mouse) { origin = Qt.point(mouse.x, mouse.y) }
                        onPositionChanged: function(mouse) {
                            PtzController.dragMovePanTilt(steps(mouse.x - origin.x, width / 2),
                                                          -steps(mouse.y - origin.y, height / 2))
                        }
                        onReleased: PtzController.dragDropTransition()
                    }
                }
                RowLayout {
                    visible: root.hasCam && PtzController.enablePanTilt
                    Layout.fillWidth: true
                    spacing: 6
                    Repeater {
                        model: [
                            { name: "cfMoveLeft", key: "cf_left", pan: -1, tilt: 0 },
                            { name: "cfMoveRight", key: "cf_right", pan: 1, tilt: 0 },
                            { name: "cfMoveUp", key: "cf_up", pan: 0, tilt: 1 },
                            { name: "cfMoveDown", key: "cf_down", pan: 0, tilt: -1 }
                        ]
                        Button {
                            objectName: modelData.name
                            Layout.fillWidth: true
                            text: root.tr(modelData.key)
                            // Moves while held.
                            onPressed: PtzController.movePanTilt(modelData.pan * 0.8, modelData.tilt * 0.8)
                            onReleased: PtzController.movePanTilt(0, 0)
                            onCanceled: PtzController.movePanTilt(0, 0)
                        }
                    }
                    Button {
                        objectName: "cfCentre"
                        Layout.fillWidth: true
                        text: root.tr("cf_centre")
                        onClicked: PtzController.setPanTilt(0, 0)
                    }
                }
                // Host cameras: where the picture sits in the host's view.
                ColumnLayout {
                    objectName: "cfHostPosition"
                    visible: root.hasCam && root.cam.isHostCamera
                    Layout.fillWidth: true
                    Label { text: root.tr("cf_host_position"); color: CrvUI.textColor; font.pixelSize: CrvUI.fontSize }
                    RowLayout {
                        Layout.fillWidth: true
                        Label { text: "X"; color: CrvUI.textColor }
                        Slider {
                            objectName: "cfHostX"
                            Layout.fillWidth: true
                            from: 0; to: 1
                            value: PtzController.hostPTZX
                            onMoved: PtzController.setHostPTZX(value)
                            onPressedChanged: if (!pressed) value = Qt.binding(() => PtzController.hostPTZX)
                        }
                    }
                    RowLayout {
                        Layout.fillWidth: true
                        Label { text: "Y"; color: CrvUI.textColor }
                        Slider {
                            objectName: "cfHostY"
                            Layout.fillWidth: true
                            from: 0; to: 1
                            value: PtzController.hostPTZY
                            onMoved: PtzController.setHostPTZY(value)
                            onPressedChanged: if (!pressed) value = Qt.binding(() => PtzController.hostPTZY)
                        }
                    }
                    Button {
                        objectName: "cfHostApply"
                        text: root.tr("cf_host_apply")
                        onClicked: PtzController.setHostPTZ()
                    }
                }

                // ----------------------------------------------------- audio
                SectionTitle { text: root.tr("cf_audio") }
                RowLayout {
                    Layout.fillWidth: true
                    ComboBox {
                        id: micBox
                        objectName: "cfMicrophone"
                        Layout.fillWidth: true
                        model: AudioController.audioDevices
                        currentIndex: AudioController.audioDeviceIndex
                        displayText: count === 0 ? root.tr("cf_no_microphone") : currentText
                        onActivated: function(index) {
                            AudioController.audioDeviceIndex = index
                            currentIndex = Qt.binding(() => AudioController.audioDeviceIndex)
                        }
                    }
                    Button {
                        objectName: "cfMicrophoneRefresh"
                        text: root.tr("cf_refresh")
                        onClicked: AudioController.detectAudioDevice()
                    }
                }
                Note {
                    objectName: "cfMicrophoneState"
                    visible: micBox.count > 0
                    text: (AudioController.isSelectedMicrophoneFromCamera ? root.tr("cf_mic_from_camera")
                                                                        : root.tr("cf_mic_other"))
                          + (AudioController.hasVeyraAudioDevice ? "" : " · " + root.tr("cf_no_camera_mic"))
                          + (AudioController.audioDeviceValid ? "" : " · " + root.tr("cf_mic_invalid"))
                }
                RowLayout {
                    objectName: "cfHostVolume"
                    visible: Controller.showAudioVolumeSetting && AudioController.supportAllowHostAdjustVolume
                             && (!root.hasCam || root.cam.supportAllowHostAdjustVolume)
                    Layout.fillWidth: true
                    Label { text: root.tr("cf_mic_volume"); color: CrvUI.textColor; font.pixelSize: CrvUI.fontSize }
                    Slider {
                        objectName: "cfHostVolumeSlider"
                        Layout.fillWidth: true
                        from: 0; to: 1
                        value: AudioInputDeviceController.volume
                        onMoved: AudioInputDeviceController.volume = value
                        onPressedChanged: if (!pressed) value = Qt.binding(() => AudioInputDeviceController.volume)
                    }
                }
                FeatureChoice {
                    objectName: "cfAudioCapture"
                    visible: root.hasCam && root.cam.supportAudioCaptureMode
                    label: root.tr("cf_audio_capture")
                    texts: [root.tr("cf_near"), root.tr("cf_far"), root.tr("cf_standard")]
                    values: [0, 1, 2]
                    value: root.hasCam ? root.cam.audioCaptureMode : 1
                    apply: function(v) { root.cam.audioCaptureMode = v }
                }
                FeatureChoice {
                    objectName: "cfAudioDirection"
                    visible: root.hasCam && root.cam.supportSoundWall
                    label: root.tr("cf_audio_direction")
                    texts: [root.tr("cf_standard"), root.tr("cf_wide"), root.tr("cf_focus"), root.tr("cf_music")]
                    values: [0, 1, 2, 3]
                    value: root.hasCam ? root.cam.audioDirectionMode : 0
                    apply: function(v) { root.cam.audioDirectionMode = v }
                }
                FeatureSwitch {
                    objectName: "cfAudioDenoise"
                    visible: root.hasCam && root.cam.supportAiDenoise
                    text: root.tr("cf_audio_denoise")
                    value: root.hasCam && root.cam.audioDenoise
                    apply: function(v) { root.cam.audioDenoise = v }
                }
                Item { Layout.preferredHeight: 16 }
            }
        }
    }
}
