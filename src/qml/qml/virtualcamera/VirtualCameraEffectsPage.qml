import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import QtQuick.Dialogs
import Rureva 1.0
import Corv.ts 1.0
import CrvTS 1.0
import CrvUI 1.0
import "../components/FileDialogLook.js" as FileDialogLook

// The virtual camera's effects: background blur with its modes and radius,
// the background templates, chroma key with its colour and keying values,
// beauty templates and makeup. Every control writes the effect controller's
// properties; the controller sends and keeps them for the active camera.
Rectangle {
    id: page
    objectName: "virtualCameraEffectsPage"
    color: CrvUI.panelColor
    implicitWidth: 1000
    implicitHeight: 760

    readonly property color textColor: CrvUI.textColor
    readonly property color mutedColor: CrvUI.secondaryTextColor
    // Backgrounds the list holds at most, built-in ones included: a refusal
    // at this count is the full list, not an unreadable file.
    readonly property int backgroundLimit: 35

    // A passing notification at the foot of the page.
    function notify(text) {
        toastText.text = text
        toast.visible = true
        toastTimer.restart()
    }
    function tr(key) { return CorvTS.emptyStr + CorvTS.Str(key) }
    // The key colour is taken from the camera's live picture, on the camera
    // page.
    signal showCameraPage()

    Connections {
        target: VirtualController
        function onAddBackGroundTemplateFailedToast(err, isVideo) {
            if (err === 2)
                page.notify(page.tr("background_file_too_large"))
            else if (err === 3)
                page.notify(page.tr("background_file_unsupported"))
            else if (err === -1 && VirtualController.imageBackgroundCount >= page.backgroundLimit)
                Controller.showBackgroundCountExceedToast()
            else
                page.notify(page.tr(isVideo ? "background_video_unreadable" : "background_picture_unreadable"))
        }
        function onShowToast(toast) { page.notify(page.tr(toast)) }
    }
    // The camera controller words the full list; its other notices belong
    // to the pages that raise them.
    Connections {
        target: Controller
        function onShowToast(toast) {
            if (toast === "background_count_exceed")
                page.notify(page.tr(toast))
        }
    }

    FileDialog {
        id: backgroundChooser
        // Qt's own dialog in the theme, its highlighted file the one it opens.
        onVisibleChanged: if (visible) FileDialogLook.adjust(backgroundChooser, page, CrvUI.windowColor)
        objectName: "backgroundChooser"
        // The home folder the first time, where the user went afterwards.
        Component.onCompleted: currentFolder = QmlHelper.dialogFolder("")
        title: page.tr("background_add_title")
        fileMode: FileDialog.OpenFiles
        nameFilters: [page.tr("background_file_filter") + " (*.jpg *.jpeg *.png *.bmp *.mp4 *.mov *.avi)"]
        onAccepted: VirtualController.appendFiles(selectedFiles)
    }

    component SectionTitle: Label {
        color: page.textColor
        font.pixelSize: 16
        font.bold: true
    }
    component ValueSlider: RowLayout {
        id: valueRow
        property alias label: caption.text
        property alias value: slider.value
        property alias sliderItem: slider
        signal moved(int value)
        spacing: 8
        // A longer caption of another language takes a second line.
        Label {
            id: caption
            color: page.mutedColor
            Layout.preferredWidth: 130
            Layout.maximumWidth: 130
            wrapMode: Text.Wrap
            maximumLineCount: 2
            elide: Text.ElideRight
        }
        Slider {
            id: slider
            from: 0
            to: 100
            stepSize: 1
            Layout.fillWidth: true
            onMoved: valueRow.moved(Math.round(value))
        }
        Label {
            color: page.textColor
            text: Math.round(slider.value)
            Layout.preferredWidth: 32
        }
    }

    ScrollView {
        anchors.fill: parent
        anchors.margins: 16
        contentWidth: availableWidth

        RowLayout {
            width: parent.width
            spacing: 24

        ColumnLayout {
            Layout.fillWidth: true
            Layout.preferredWidth: 3
            Layout.alignment: Qt.AlignTop
            spacing: 12

            SectionTitle { text: TS.crvTr("Background blur") }
            Flow {
                Layout.fillWidth: true
                spacing: 12
                Switch {
                    id: blurSwitch
                    objectName: "blurSwitch"
                    checked: VirtualController.isBlurred
                    text: TS.crvTr("Blur")
                    palette.windowText: page.textColor
                    onToggled: {
                        if (checked) {
                            VirtualController.isBlurred = true
                            VirtualController.isBackReplace = false
                            VirtualController.blurredMode = blurMode.modes[blurMode.currentIndex]
                            VirtualController.setEnableBlurred(true)
                        } else {
                            VirtualController.useVirtualParam = true
                        }
                    }
                }
                ComboBox {
                    id: blurMode
                    objectName: "blurMode"
                    // Modes 0 (standard), 2 (enhanced) and, where the graphics
                    // card offers it, 1.
                    readonly property var modes: [0].concat(VirtualController.supportSupperBokeh ? [2] : [])
                                                    .concat(BackgroundBlur.bokehEnabled ? [1] : [])
                    readonly property var names: ({ 0: TS.crvTr("Standard"), 2: TS.crvTr("Enhanced"),
                                                    1: page.tr("blur_graphics_card") })
                    model: modes.map(function(m) { return names[m] })
                    currentIndex: Math.max(0, modes.indexOf(VirtualController.blurredMode))
                    enabled: VirtualController.isBlurred
                    onActivated: VirtualController.blurredMode = modes[currentIndex]
                }
                CheckBox {
                    objectName: "spotLight"
                    text: TS.crvTr("Spot light")
                    checked: VirtualController.useSpot
                    palette.windowText: page.textColor
                    onToggled: VirtualController.enableSpot(checked)
                }
                Label {
                    // The graphics-card blur is an extra this machine may
                    // offer; every effect also runs on the processor.
                    objectName: "bokehTip"
                    color: page.mutedColor
                    wrapMode: Text.WordWrap
                    width: Math.min(implicitWidth, 420)
                    text: BackgroundBlur.supportBokeh ? page.tr(BackgroundBlur.bokehToolTip)
                                                      : page.tr("effects_run_on_cpu")
                }
                Button {
                    objectName: "bokehTest"
                    visible: BackgroundBlur.needBokehTest
                    text: page.tr("bokeh_test")
                    onClicked: BackgroundBlur.amdBokehTest()
                }
            }
            ValueSlider {
                objectName: "blurRadius"
                label: TS.crvTr("Blur strength")
                Layout.fillWidth: true
                value: VirtualController.blurredMode === 2 ? VirtualController.blurRadiusPro
                     : VirtualController.blurredMode === 1 ? VirtualController.blurRadiusGPU : VirtualController.blurRadius
                sliderItem.from: 1
                onMoved: function(v) {
                    if (VirtualController.blurredMode === 2)
                        VirtualController.blurRadiusPro = v
                    else if (VirtualController.blurredMode === 1)
                        VirtualController.blurRadiusGPU = v
                    else
                        VirtualController.blurRadius = v
                }
            }

            SectionTitle { text: TS.crvTr("Background") }
            GridView {
                id: templates
                objectName: "backgroundTemplates"
                Layout.fillWidth: true
                Layout.preferredHeight: 152
                cellWidth: 124
                cellHeight: 74
                clip: true
                model: VirtualController.backgroundSortListSingleton()
                delegate: Rectangle {
                    required property int backgroundId
                    required property string backgroundlocalSource
                    required property bool backgroundSelect
                    required property bool backgroundModelVideo
                    required property url backgroundSource
                    width: 116
                    height: 66
                    radius: 6
                    color: CrvUI.hoverColor
                    border.width: backgroundSelect ? 2 : 1
                    border.color: backgroundSelect ? CrvUI.accentColor : CrvUI.dividerColor
                    Image {
                        anchors.fill: parent
                        anchors.margins: 3
                        source: backgroundSource
                        fillMode: Image.PreserveAspectCrop
                        asynchronous: true
                    }
                    Label {
                        anchors.centerIn: parent
                        color: page.textColor
                        text: (backgroundModelVideo ? "▶ " : "") + backgroundId
                    }
                    required property string backgroundModelType
                    objectName: "backgroundTemplate" + backgroundId
                    MouseArea {
                        anchors.fill: parent
                        onClicked: VirtualController.backgroundReplace(true, backgroundId, backgroundlocalSource)
                    }
                    Button {
                        objectName: "removeBackground" + parent.backgroundId
                        visible: parent.backgroundModelType === "custom"
                        anchors.top: parent.top
                        anchors.right: parent.right
                        width: 22
                        height: 22
                        padding: 0
                        text: "\u00d7"
                        onClicked: VirtualController.removeCustomReplace(parent.backgroundId)
                    }
                }
            }
            RowLayout {
                Label {
                    color: page.mutedColor
                    text: TS.crvTr("%1 backgrounds").arg(VirtualController.imageBackgroundCount)
                }
                Button {
                    objectName: "addBackground"
                    text: page.tr("background_add")
                    onClicked: {
                        VirtualController.reportAddBackground()
                        backgroundChooser.open()
                    }
                }
                Button {
                    objectName: "noBackgroundEffect"
                    text: TS.crvTr("None")
                    onClicked: VirtualController.useVirtualParam = true
                }
            }

            SectionTitle { text: TS.crvTr("Chroma key") }
            Flow {
                Layout.fillWidth: true
                spacing: 10
                Switch {
                    objectName: "chromaKeySwitch"
                    text: TS.crvTr("Green screen")
                    palette.windowText: page.textColor
                    enabled: VirtualController.supportChromaKey || VirtualController.chromaKeyEnabled
                    checked: VirtualController.chromaKeyEnabled
                    onToggled: {
                        // Read before the controller answers: its change
                        // signal sets the switch back when the key stays off.
                        const wanted = checked
                        QmlHelper.reportGreenScreenToggleClickEvent(wanted)
                        VirtualController.chromaKeyEnabled = wanted
                        // The key colour is replaced by the chosen background:
                        // without one, chroma key stays off.
                        if (wanted && !VirtualController.chromaKeyEnabled)
                            page.notify(page.tr("chroma_key_needs_background"))
                        checked = Qt.binding(function() { return VirtualController.chromaKeyEnabled })
                    }
                }
                Label {
                    objectName: "chromaKeyNote"
                    color: page.mutedColor
                    visible: !VirtualController.supportChromaKey
                    text: VirtualController.computerSupportChromeKey ? page.tr("chroma_key_not_at_format")
                                                                     : page.tr("chroma_key_not_on_machine")
                }
                Label {
                    objectName: "chromaKeyBackground"
                    color: page.mutedColor
                    visible: VirtualController.chromaKeyEnabled && VirtualController.backgroundImage !== ""
                    elide: Text.ElideMiddle
                    width: 260
                    text: page.tr("chroma_key_background").arg(VirtualController.backgroundImage)
                }
                Repeater {
                    model: ["#00ff00", "#0000ff"]
                    delegate: Rectangle {
                        required property string modelData
                        required property int index
                        objectName: "keyColorChoice" + index
                        width: 28
                        height: 28
                        radius: 14
                        color: modelData
                        border.width: Qt.colorEqual(VirtualController.keyColor, modelData) ? 3 : 1
                        border.color: CrvUI.textColor
                        MouseArea {
                            anchors.fill: parent
                            onClicked: {
                                QmlHelper.reportGreenScreenColorSelectEvent(parent.color)
                                VirtualController.keyColor = parent.color
                                VirtualController.applyCurrentColorParams()
                            }
                        }
                    }
                }
                Rectangle {
                    objectName: "keyColorSwatch"
                    width: 28
                    height: 28
                    color: VirtualController.keyColor
                    border.color: CrvUI.textColor
                }
                Button {
                    objectName: "autoPickColor"
                    text: TS.crvTr("Pick automatically")
                    onClicked: ColorPicker.autoPickColor()
                }
                Button {
                    objectName: "manualPickColor"
                    text: TS.crvTr("Pick from preview")
                    checkable: true
                    checked: VirtualController.enableManualColorPicking
                    onToggled: {
                        // A pick from this page sets the key colour, not an
                        // overlay's; it is made with a click on the live
                        // picture of the camera page.
                        if (checked) {
                            VirtualController.colorPickPurpose = 0
                            QmlHelper.reportGreenScreenPipetteClickEvent()
                        }
                        VirtualController.enableManualColorPicking = checked
                        checked = Qt.binding(function() { return VirtualController.enableManualColorPicking })
                        if (VirtualController.enableManualColorPicking)
                            page.showCameraPage()
                    }
                }
                Button {
                    objectName: "moreColorOptions"
                    text: VirtualController.openMorePictureColor ? page.tr("chroma_key_fewer_options")
                                                                 : page.tr("chroma_key_more_options")
                    onClicked: {
                        if (!VirtualController.openMorePictureColor)
                            QmlHelper.reportGreenScreenSettingClickEvent()
                        VirtualController.openMorePictureColor = !VirtualController.openMorePictureColor
                    }
                }
                Button {
                    objectName: "resetChromaKey"
                    text: TS.crvTr("Reset")
                    onClicked: VirtualController.resetParamsToCurrentColorDefault()
                }
            }
            ValueSlider {
                objectName: "similarity"
                visible: VirtualController.openMorePictureColor
                Layout.fillWidth: true
                label: TS.crvTr("Colour range")
                value: VirtualController.similarity
                onMoved: function(v) { VirtualController.similarity = v }
            }
            ValueSlider {
                objectName: "smoothness"
                visible: VirtualController.openMorePictureColor
                Layout.fillWidth: true
                label: TS.crvTr("Edge smoothing")
                value: VirtualController.smoothness
                onMoved: function(v) { VirtualController.smoothness = v }
            }
            ValueSlider {
                objectName: "spill"
                visible: VirtualController.openMorePictureColor
                Layout.fillWidth: true
                label: TS.crvTr("Reflection reduction")
                value: VirtualController.spill
                onMoved: function(v) { VirtualController.spill = v }
            }
            ValueSlider {
                objectName: "edgeEnhancement"
                visible: VirtualController.openMorePictureColor
                Layout.fillWidth: true
                label: TS.crvTr("Detail enhancement")
                value: VirtualController.edgeEnhancement
                onMoved: function(v) { VirtualController.edgeEnhancement = v }
            }

        }

        ColumnLayout {
            Layout.fillWidth: true
            Layout.preferredWidth: 2
            Layout.alignment: Qt.AlignTop
            spacing: 12

            SectionTitle { text: TS.crvTr("Beauty") }
            Flow {
                Layout.fillWidth: true
                spacing: 8
                enabled: VirtualController.supportBeauty && BeautyTemplateInfo.enable
                Repeater {
                    model: BeautyTemplateInfo
                    delegate: Button {
                        required property int beatyId
                        required property string beatyName
                        required property bool beatySelect
                        objectName: "beautyTemplate" + beatyId
                        text: TS.crvTr(beatyName)
                        checkable: true
                        checked: beatySelect
                        onClicked: BeautyTemplateInfo.selectId = beatySelect ? -1 : beatyId
                    }
                }
                Button {
                    text: TS.crvTr("Restore")
                    enabled: BeautyTemplateInfo.hasChanges
                    onClicked: BeautyTemplateInfo.resetCurrentTemplate()
                }
            }
            ValueSlider {
                objectName: "whitening"
                Layout.fillWidth: true
                // The template's own value beside the caption, to return to.
                label: TS.crvTr("Whitening") + (BeautyTemplateInfo.selectId >= 0
                       ? " (" + BeautyTemplateInfo.getDefaultValue(BeautyTemplateInfo.RoleWhitening, BeautyTemplateInfo.selectId) + ")"
                       : "")
                enabled: BeautyTemplateInfo.selectId >= 0
                value: Math.max(0, BeautyTemplateInfo.selectIdWhitening)
                onMoved: function(v) { BeautyTemplateInfo.selectIdWhitening = v }
            }
            ValueSlider {
                objectName: "smoothing"
                Layout.fillWidth: true
                // The template's own value beside the caption, to return to.
                label: TS.crvTr("Smoothing") + (BeautyTemplateInfo.selectId >= 0
                       ? " (" + BeautyTemplateInfo.getDefaultValue(BeautyTemplateInfo.RoleSmooth, BeautyTemplateInfo.selectId) + ")"
                       : "")
                enabled: BeautyTemplateInfo.selectId >= 0
                value: Math.max(0, BeautyTemplateInfo.selectIdSmooth)
                onMoved: function(v) { BeautyTemplateInfo.selectIdSmooth = v }
            }
            ValueSlider {
                objectName: "clarity"
                Layout.fillWidth: true
                // The template's own value beside the caption, to return to.
                label: TS.crvTr("Clarity") + (BeautyTemplateInfo.selectId >= 0
                       ? " (" + BeautyTemplateInfo.getDefaultValue(BeautyTemplateInfo.RoleClear, BeautyTemplateInfo.selectId) + ")"
                       : "")
                enabled: BeautyTemplateInfo.selectId >= 0
                value: Math.max(0, BeautyTemplateInfo.selectIdClear)
                onMoved: function(v) { BeautyTemplateInfo.selectIdClear = v }
            }

            SectionTitle { text: TS.crvTr("Makeup") }
            Flow {
                Layout.fillWidth: true
                spacing: 8
                enabled: VirtualController.supportBeauty && BeautyInfo.enable
                Repeater {
                    model: BeautyInfo
                    delegate: Button {
                        required property int beatyId
                        required property string beatyName
                        required property bool beatySelect
                        objectName: "makeup" + beatyId
                        text: TS.crvTr(beatyName)
                        checkable: true
                        checked: beatySelect
                        onClicked: BeautyInfo.selectId = beatySelect ? -1 : beatyId
                    }
                }
            }
            ValueSlider {
                objectName: "makeupStrength"
                Layout.fillWidth: true
                label: TS.crvTr("Strength")
                enabled: BeautyInfo.selectId >= 0
                value: Math.max(0, BeautyInfo.selectIdStrength)
                onMoved: function(v) { BeautyInfo.selectIdStrength = v }
            }
            SectionTitle { text: page.tr("virtual_camera_title") }
            Label {
                objectName: "installState"
                color: page.mutedColor
                text: VirtualCamInstall.hasVirtualCamera ? TS.crvTr("Virtual camera installed")
                                                         : TS.crvTr("Virtual camera not installed")
            }
            Flow {
                Layout.fillWidth: true
                spacing: 8
                Button {
                    objectName: "installVirtualCamera"
                    visible: !VirtualCamInstall.hasVirtualCamera
                    enabled: VirtualCamInstall.supportVirtualCamera
                    text: page.tr("virtual_install")
                    onClicked: VirtualCamInstall.installVirtualCamera()
                }
                // Removing asks first: programs reading the virtual camera
                // lose their picture.
                Button {
                    objectName: "uninstallVirtualCamera"
                    visible: VirtualCamInstall.hasVirtualCamera
                    text: page.tr("virtual_unInstall")
                    onClicked: uninstallConfirm.open()
                }
                // Without the virtual camera, asking for its picture offers
                // to install it.
                Switch {
                    objectName: "previewVirtualCamera"
                    text: page.tr("virtual_camera_preview")
                    palette.windowText: page.textColor
                    checked: Previewer.isVirtual
                    onToggled: {
                        if (checked && !VirtualCamInstall.hasVirtualCamera) {
                            installPrompt.open()
                        } else if (checked) {
                            // Selecting the virtual camera starts its preview;
                            // it stays off when the camera cannot be used.
                            Previewer.isVirtual = true
                            if (!Previewer.isVirtual)
                                page.notify(page.tr("virtual_camera_preview_failed"))
                        } else {
                            Previewer.isVirtual = false
                        }
                        checked = Qt.binding(function() { return Previewer.isVirtual })
                    }
                }
            }
            Label {
                objectName: "effectsRate"
                color: page.mutedColor
                visible: Previewer.virtualStatus && Previewer.algFps > 0
                text: page.tr("effects_rate").arg(Previewer.algFps)
            }
            // What programs reading the virtual camera get: no reader
            // chooses it on this system, so the user does.
            Label {
                color: page.textColor
                text: TS.crvTr("Output to other programs")
            }
            Flow {
                Layout.fillWidth: true
                spacing: 8
                ComboBox {
                    objectName: "outputFormat"
                    implicitContentWidthPolicy: ComboBox.WidestTextWhenCompleted
                    model: VirtualCamStreamFormat.formats
                    enabled: count > 0
                    displayText: count > 0 ? currentText : TS.crvTr("Not running")
                    currentIndex: VirtualCamStreamFormat.formatIndex
                    onActivated: VirtualCamStreamFormat.formatIndex = currentIndex
                }
                ComboBox {
                    objectName: "outputFrameRate"
                    model: VirtualCamStreamFormat.rates.map(function(r) { return TS.crvTr("%1 fps").arg(r) })
                    enabled: count > 0
                    // Read with the model and count: new texts give the box a new
                    // model, which sets it back to its first entry.
                    currentIndex: model !== undefined && count > 0
                                  ? VirtualCamStreamFormat.rates.indexOf(VirtualCamStreamFormat.frameRate) : -1
                    onActivated: VirtualCamStreamFormat.frameRate = VirtualCamStreamFormat.rates[currentIndex]
                }
                Label {
                    objectName: "outputApplying"
                    visible: VirtualCamStreamFormat.formats.length > 0 && !VirtualCamStreamFormat.applied
                    color: page.mutedColor
                    text: TS.crvTr("Switching the virtual camera…")
                }
            }
        }
        }
    }

    // The virtual camera became usable, or its removal finished.
    Connections {
        target: VirtualCamInstall
        function onVirtualCameraInstallStatus() { page.notify(TS.crvTr("Virtual camera installed")) }
        function onVirtualCameraUnInstallStatus() { page.notify(TS.crvTr("Virtual camera not installed")) }
    }

    component VirtualCameraDialog: Dialog {
        id: vcDialog
        property alias text: dialogText.text
        anchors.centerIn: parent
        modal: true
        width: 420
        padding: 24
        background: Rectangle { color: CrvUI.panelColor; radius: CrvUI.radius; border.color: CrvUI.dividerColor }
        header: Label {
            objectName: vcDialog.objectName + "Title"
            padding: 24
            bottomPadding: 0
            color: page.textColor
            font.bold: true
            elide: Text.ElideRight
            text: vcDialog.title
        }
        contentItem: Label {
            id: dialogText
            objectName: vcDialog.objectName + "Text"
            color: page.textColor
            wrapMode: Text.WordWrap
        }
    }

    VirtualCameraDialog {
        id: uninstallConfirm
        objectName: "virtualUninstallConfirm"
        title: page.tr("pop_virtual_uninstaller_title")
        text: page.tr("pop_virtual_uninstaller_desc2")
        footer: DialogButtonBox {
            background: null
            Button {
                objectName: "virtualUninstallConfirmButton"
                text: page.tr("pop_virtual_uninstaller_confim")
                DialogButtonBox.buttonRole: DialogButtonBox.AcceptRole
            }
            Button {
                objectName: "virtualUninstallCancelButton"
                text: page.tr("pop_virtual_uninstaller_cancel")
                DialogButtonBox.buttonRole: DialogButtonBox.RejectRole
            }
        }
        onAccepted: VirtualCamInstall.unInstallVirtualCamera()
    }

    VirtualCameraDialog {
        id: installPrompt
        objectName: "virtualInstallPrompt"
        readonly property bool supported: VirtualCamInstall.supportVirtualCamera
        // The system waits for the user to allow the extension (read
        // each time the prompt opens).
        readonly property bool awaitsApproval: visible && typeof Controller !== "undefined"
                                               && Controller.isMacOS15Above() && Controller.isOpenSystempreferences()
        title: page.tr(supported ? "pop_virtual_installer" : "pop_virtual_version_lower")
        text: !supported ? page.tr("virtual_version_lower_content")
                         : page.tr(awaitsApproval ? "macos15_permission_extension"
                                                  : "install_virtualcam_mac_restart_app_content2")
        footer: DialogButtonBox {
            background: null
            Button {
                objectName: "virtualInstallPromptConfirm"
                visible: installPrompt.supported
                text: page.tr("pop_virtual_installer_confim")
                DialogButtonBox.buttonRole: DialogButtonBox.AcceptRole
            }
        }
        onAccepted: VirtualCamInstall.installVirtualCamera()
    }

    Rectangle {
        id: toast
        objectName: "effectsToast"
        visible: false
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 24
        width: Math.min(parent.width - 48, toastText.implicitWidth + 32)
        height: toastText.implicitHeight + 16
        radius: 6
        color: CrvUI.pressedColor
        Label {
            id: toastText
            objectName: "effectsToastText"
            anchors.fill: parent
            anchors.margins: 8
            color: page.textColor
            wrapMode: Text.WordWrap
            horizontalAlignment: Text.AlignHCenter
        }
        Timer {
            id: toastTimer
            interval: 4000
            onTriggered: toast.visible = false
        }
    }
}
