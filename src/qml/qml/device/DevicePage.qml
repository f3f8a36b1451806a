import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Dialogs
import QtQuick.Layouts
import Rureva 1.0
import CrvUI 1.0
import Corv.ts 1.0
import "../components"
import "../components/FileDialogLook.js" as FileDialogLook

// The camera as a device: what it is and which firmware it runs, the
// firmware update with its progress, saving the camera's own log files,
// sending logs to support and, in developer mode, the developer switches.
Popup {
    id: page
    objectName: "devicePage"
    modal: true
    focus: true
    padding: 0
    closePolicy: Popup.CloseOnEscape
    // The controls of the page take the theme's colours.
    palette.window: CrvUI.panelColor
    palette.windowText: CrvUI.textColor
    palette.base: CrvUI.windowColor
    palette.alternateBase: CrvUI.panelColor
    palette.text: CrvUI.textColor
    palette.button: CrvUI.hoverColor
    palette.buttonText: CrvUI.textColor
    palette.brightText: CrvUI.textColor
    palette.highlight: CrvUI.accentColor
    palette.highlightedText: CrvUI.highlightedTextColor
    palette.placeholderText: CrvUI.secondaryTextColor
    palette.light: CrvUI.pressedColor
    palette.midlight: CrvUI.hoverColor
    palette.mid: CrvUI.dividerColor
    palette.dark: CrvUI.appBarColor

    readonly property var camera: Controller.camera
    readonly property bool hasCamera: camera !== null && camera !== undefined
    readonly property bool hasFirmwareTask: typeof FWTask === "object" && FWTask !== null
    readonly property bool hasLogExport: typeof CameraLogExport === "object" && CameraLogExport !== null
    readonly property var uploader: Controller.logUploader()
    readonly property var develop: Controller.develop
    // 0 about and firmware, 1 logs, 2 developer.
    property alias section: tabs.currentIndex

    function tr(key) { return CorvTS.Str(key) + CorvTS.emptyStr }
    // The user put the important firmware update off in this session.
    property bool importantPutOff: false
    function localPath(url) {
        return decodeURIComponent(url.toString().replace(/^file:\/\//, ""))
    }

    // A passing message at the bottom of the page.
    function notify(text, isError) {
        toast.text = text
        toast.isError = isError
        toast.visible = true
        toastTimer.restart()
    }

    onOpened: {
        // The firmware task follows the camera shown here, and the device
        // list gets the newest versions the service told.
        if (hasCamera)
            Controller.selectCameraEnableUpdate()
        Controller.updateCameraDeviceInfo()
        var p = page.parent ? page.parent.mapToGlobal(page.x, page.y) : Qt.point(page.x, page.y)
        Controller.firmwarePop = Qt.point(Math.round(p.x), Math.round(p.y))
    }

    background: Rectangle {
        color: CrvUI.panelColor
        radius: CrvUI.radius
        border.color: CrvUI.dividerColor
    }

    function firmwareStateText(state) {
        switch (state) {
        case FWTask.Checking: return tr("fw_state_checking")
        case FWTask.NoNew: return tr("fw_state_nonew")
        case FWTask.FoundNew: return tr("fw_state_foundnew").arg(FWTask.updateShowVersion)
        case FWTask.CheckFailed: return tr("fw_state_checkfailed")
        case FWTask.Downloading: return tr("fw_state_downloading")
        case FWTask.DownloadFailed: return tr("fw_state_downloadfailed")
        case FWTask.Downloaded: return tr("fw_state_downloaded").arg(FWTask.updateShowVersion)
        case FWTask.Prepare: return tr("fw_state_prepare")
        case FWTask.Uploading: return tr("fw_state_uploading")
        case FWTask.Upgrading: return tr("fw_state_upgrading")
        case FWTask.UpgradeSuccess: return tr("fw_state_success")
        case FWTask.UpgradeFailed: return tr("fw_state_failed")
        }
        return ""
    }

    function developStateText(state) {
        switch (state) {
        case Develop.PrepareState: return tr("fw_state_prepare")
        case Develop.Uploading: return tr("fw_state_uploading")
        case Develop.UpgradeFailed: return tr("dev_upgrade_failed")
        case Develop.Upgrading: return tr("fw_state_upgrading")
        case Develop.UpgradeSuccess: return tr("fw_state_success")
        }
        return ""
    }

    // A check the user asked for ends in a notification of its outcome:
    // up to date, an update on offer, or why nothing could be learnt.
    property bool firmwareCheckAsked: false
    property bool firmwareCheckInClick: false
    function reportFirmwareCheck(state) {
        page.firmwareCheckAsked = false
        switch (state) {
        case FWTask.NoNew:
            page.notify(tr("fw_state_nonew"), false)
            break
        case FWTask.FoundNew:
        case FWTask.Downloaded:
            page.notify(page.firmwareStateText(state), false)
            break
        case FWTask.CheckFailed:
            page.notify(tr("fw_state_checkfailed") + " " + tr("fw_check_failed_reason"), true)
            break
        case FWTask.None:
            // Without an update service the check asks nobody.
            page.notify(tr("fw_check_unavailable"), true)
            break
        }
    }

    // Why sending the logs failed, in words a user can act on; the code
    // itself goes to the log.
    function supportFailureText(code) {
        switch (code) {
        case 1: return tr("support_log_error_1")
        // The camera left its video class for its storage: said whether it
        // is back or has to be replugged.
        case 2: return tr(page.uploader !== null && page.uploader.cameraAway ? "support_log_error_2_away"
                                                                             : "support_log_error_2")
        case 3: return tr("support_log_error_3")
        case 4: return tr("support_log_error_4")
        case 5: return tr("support_log_error_5")
        case 6: return tr("support_log_error_6")
        }
        return tr("support_log_error_other")
    }

    Connections {
        target: page.hasFirmwareTask ? FWTask : null
        function onStateChanged() {
            if (page.firmwareCheckAsked && !page.firmwareCheckInClick && FWTask.state !== FWTask.Checking) {
                page.reportFirmwareCheck(FWTask.state)
                return
            }
            if (FWTask.state === FWTask.UpgradeSuccess)
                page.notify(page.tr("fw_state_success"), false)
            else if (FWTask.state === FWTask.UpgradeFailed
                     || FWTask.state === FWTask.DownloadFailed
                     || FWTask.state === FWTask.CheckFailed)
                page.notify(page.firmwareStateText(FWTask.state), true)
        }
    }
    Connections {
        target: page.develop
        function onUpgradeStateChanged() {
            if (page.develop.upgradeState === Develop.UpgradeFailed)
                page.notify(page.tr("dev_upgrade_failed"), true)
            else if (page.develop.upgradeState === Develop.UpgradeSuccess)
                page.notify(page.tr("fw_state_success"), false)
        }
    }
    Connections {
        target: page.hasLogExport ? CameraLogExport : null
        function onFinished(success) {
            if (success)
                page.notify(page.tr("device_log_saved").arg(CameraLogExport.exportedFolder), false)
            else
                page.notify(page.tr(CameraLogExport.error), true)
        }
    }
    // A send runs from the click until its end is heard: one at a time, a
    // minute's delay included. After a failure the next send takes up the
    // packed logs again; after a cancel it starts over, camera and all.
    property bool supportSending: false
    property bool supportResend: false
    // Closing the page during a send cancels it; the run ends at its next
    // step and reports the cancel as usual.
    onClosed: {
        if (page.supportSending && page.uploader !== null)
            page.uploader.cancelLogUpload()
    }
    function startSupportSend() {
        page.supportSending = true
        page.uploader.startLogUpload(page.supportResend)
    }
    // A camera that did not come back from its storage mode is said after
    // whatever outcome; the storage failure's own text says it already.
    readonly property bool supportCameraAway: page.uploader !== null && page.uploader.cameraAway
                                              && !page.supportSending
    Connections {
        target: page.uploader
        function onUploadFinished(success) {
            page.supportSending = false
            page.supportResend = !success && page.uploader.errCode !== 4
            var away = page.uploader.cameraAway && !(!success && page.uploader.errCode === 2)
                       ? " " + page.tr("support_log_camera_away") : ""
            if (success)
                page.notify(page.tr("support_log_sent").arg(page.uploader.hostID) + away, false)
            else
                page.notify(page.supportFailureText(page.uploader.errCode) + away, true)
        }
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 16
        spacing: 12

        RowLayout {
            Layout.fillWidth: true
            CrvText {
                Layout.fillWidth: true
                text: page.tr("device_about")
                font.pixelSize: CrvUI.titleFontSize
            }
            Button {
                objectName: "deviceCloseButton"
                text: page.tr("device_close")
                onClicked: page.close()
            }
        }

        TabBar {
            id: tabs
            objectName: "deviceTabs"
            Layout.fillWidth: true
            background: Rectangle { color: CrvUI.panelColor }
            CrvTabButton { objectName: "deviceFirmwareTab"; text: page.tr("device_firmware_tab") }
            CrvTabButton { objectName: "deviceLogTab"; text: page.tr("device_log_tab") }
            CrvTabButton {
                objectName: "deviceDevelopTab"
                text: page.tr("dev_title")
                visible: Controller.enableDev
                width: visible ? implicitWidth + 24 : 0
            }
        }

        StackLayout {
            Layout.fillWidth: true
            Layout.fillHeight: true
            currentIndex: tabs.currentIndex

            // ------------------------------------------------ about and firmware
            ScrollView {
                clip: true
                contentWidth: availableWidth
                ColumnLayout {
                    width: parent.width
                    spacing: 10
                    CrvText {
                        visible: !page.hasCamera
                        Layout.fillWidth: true
                        text: page.tr("device_no_camera")
                        color: CrvUI.secondaryTextColor
                    }
                    GridLayout {
                        visible: page.hasCamera
                        columns: 2
                        columnSpacing: 16
                        rowSpacing: 6
                        Layout.fillWidth: true
                        CrvText { text: page.tr("device_model"); color: CrvUI.secondaryTextColor }
                        CrvText {
                            objectName: "deviceModel"
                            Layout.fillWidth: true
                            text: page.hasCamera ? page.camera.displayName : ""
                        }
                        CrvText { text: page.tr("device_serial"); color: CrvUI.secondaryTextColor }
                        CrvText {
                            objectName: "deviceSerial"
                            Layout.fillWidth: true
                            text: page.hasCamera ? page.camera.serialNum : ""
                        }
                        CrvText { text: page.tr("device_firmware"); color: CrvUI.secondaryTextColor }
                        CrvText {
                            objectName: "deviceFirmwareVersion"
                            Layout.fillWidth: true
                            text: page.hasCamera ? page.camera.version : ""
                        }
                        CrvText {
                            text: page.tr("device_update_target")
                            color: CrvUI.secondaryTextColor
                            visible: page.hasFirmwareTask && FWTask.displayName !== ""
                        }
                        CrvText {
                            objectName: "deviceUpdateTarget"
                            Layout.fillWidth: true
                            visible: page.hasFirmwareTask && FWTask.displayName !== ""
                            // The camera the update is for, its installed firmware and kind.
                            text: page.hasFirmwareTask
                                  ? FWTask.displayName + " · " + FWTask.curShowVersion + " (" + FWTask.curVersion + ")"
                                    + " · " + page.tr("device_camera_type").arg(FWTask.cameraType)
                                    + (FWTask.whiteVer ? " · " + page.tr("device_white_version") : "")
                                  : ""
                        }
                    }

                    Rectangle { Layout.fillWidth: true; height: 1; color: CrvUI.dividerColor }

                    RowLayout {
                        Layout.fillWidth: true
                        visible: page.hasFirmwareTask
                        spacing: 8
                        Button {
                            objectName: "deviceCheckUpdateButton"
                            text: page.tr("device_check_update")
                            enabled: page.hasCamera && (FWTask.state === FWTask.None
                                                        || FWTask.state === FWTask.NoNew
                                                        || FWTask.state === FWTask.CheckFailed
                                                        || FWTask.state === FWTask.UpgradeSuccess
                                                        || FWTask.state === FWTask.UpgradeFailed)
                            onClicked: {
                                page.firmwareCheckAsked = true
                                page.firmwareCheckInClick = true
                                Controller.selectCameraUpdate(Controller.cameraIdx)
                                page.firmwareCheckInClick = false
                                // A check that ended at once (no service to
                                // ask) is told now, one under way when it ends.
                                if (FWTask.state !== FWTask.Checking)
                                    page.reportFirmwareCheck(FWTask.state)
                            }
                        }
                        Button {
                            objectName: "deviceDownloadButton"
                            visible: FWTask.state === FWTask.FoundNew
                                     || FWTask.state === FWTask.DownloadFailed
                            text: page.tr("device_download_update").arg(FWTask.updateVersion)
                            onClicked: FWTask.downloadFirmware(false)
                        }
                        Button {
                            objectName: "deviceCancelDownloadButton"
                            visible: FWTask.state === FWTask.Downloading
                            text: page.tr("device_cancel")
                            onClicked: FWTask.cancleloadFirmware()
                        }
                        Button {
                            objectName: "deviceInstallButton"
                            visible: FWTask.state === FWTask.Downloaded || Controller.enableShowUpgrade
                            enabled: FWTask.state === FWTask.Downloaded
                            text: page.tr("device_install_update")
                            onClicked: {
                                if (FWTask.checkFileValid())
                                    FWTask.upgradeFirmware()
                            }
                        }
                        Item { Layout.fillWidth: true }
                    }
                    CrvText {
                        objectName: "deviceFirmwareState"
                        visible: page.hasFirmwareTask && text !== ""
                        Layout.fillWidth: true
                        wrapMode: Text.WordWrap
                        elide: Text.ElideNone
                        text: page.hasFirmwareTask ? page.firmwareStateText(FWTask.state) : ""
                        color: page.hasFirmwareTask && (FWTask.state === FWTask.UpgradeFailed
                                                        || FWTask.state === FWTask.DownloadFailed
                                                        || FWTask.state === FWTask.CheckFailed)
                               ? CrvUI.dangerColor : CrvUI.textColor
                    }
                    // An important update asks until the user puts it off;
                    // it asks again a day later.
                    RowLayout {
                        objectName: "firmwareImportantRow"
                        visible: page.hasFirmwareTask && FWTask.importantUpdate && !page.importantPutOff
                        Layout.fillWidth: true
                        spacing: 8
                        CrvText {
                            Layout.fillWidth: true
                            wrapMode: Text.WordWrap
                            elide: Text.ElideNone
                            text: page.tr("fw_important")
                            color: CrvUI.dangerColor
                        }
                        Button {
                            objectName: "firmwareRemindLater"
                            text: page.tr("fw_remind_tomorrow")
                            onClicked: {
                                Settings.setFirmwareIgnoreUpdateTime()
                                page.importantPutOff = true
                                page.notify(page.tr("fw_reminds_tomorrow"), false)
                            }
                        }
                    }
                    ProgressBar {
                        objectName: "deviceDownloadProgress"
                        Layout.fillWidth: true
                        visible: page.hasFirmwareTask && FWTask.state === FWTask.Downloading
                        from: 0; to: 1
                        value: page.hasFirmwareTask ? FWTask.downloadProgress : 0
                    }
                    ProgressBar {
                        objectName: "deviceUploadProgress"
                        Layout.fillWidth: true
                        visible: page.hasFirmwareTask && (FWTask.state === FWTask.Uploading
                                                          || FWTask.state === FWTask.Upgrading)
                        from: 0; to: 100
                        value: page.hasFirmwareTask ? FWTask.uploadProgress : 0
                    }
                    CrvText {
                        visible: page.hasFirmwareTask && FWTask.errorInfo !== ""
                        Layout.fillWidth: true
                        wrapMode: Text.WordWrap
                        elide: Text.ElideNone
                        text: page.hasFirmwareTask ? FWTask.errorInfo : ""
                        color: CrvUI.dangerColor
                    }
                    CrvText {
                        visible: page.hasFirmwareTask && FWTask.updateNotes.length > 0
                        text: page.tr("fw_notes")
                        color: CrvUI.secondaryTextColor
                    }
                    Repeater {
                        model: page.hasFirmwareTask ? FWTask.updateNotes : []
                        delegate: CrvText {
                            Layout.fillWidth: true
                            wrapMode: Text.WordWrap
                            elide: Text.ElideNone
                            text: "• " + modelData
                        }
                    }
                }
            }

            // ------------------------------------------------ logs
            ScrollView {
                clip: true
                contentWidth: availableWidth
                ColumnLayout {
                    width: parent.width
                    spacing: 10
                    CrvText { text: page.tr("device_log_title"); font.bold: true }
                    CrvText {
                        Layout.fillWidth: true
                        wrapMode: Text.WordWrap
                        elide: Text.ElideNone
                        text: page.tr("device_log_desc")
                        color: CrvUI.secondaryTextColor
                    }
                    RowLayout {
                        Layout.fillWidth: true
                        spacing: 8
                        CrvText { text: page.tr("device_log_folder"); color: CrvUI.secondaryTextColor }
                        TextField {
                            id: logFolder
                            objectName: "deviceLogFolder"
                            Layout.fillWidth: true
                            // The photo folder until the user chooses another.
                            text: Settings.capturePath
                        }
                        Button {
                            objectName: "deviceChooseLogFolder"
                            text: page.tr("device_choose_folder")
                            onClicked: {
                                // The photo folder's setting is made when
                                // missing; a folder typed here is not.
                                folderDialog.currentFolder = QmlHelper.dialogFolder(
                                    logFolder.text, logFolder.text === Settings.capturePath)
                                folderDialog.open()
                            }
                        }
                    }
                    RowLayout {
                        Layout.fillWidth: true
                        Button {
                            objectName: "deviceExportLogButton"
                            text: page.tr("device_log_export")
                            enabled: page.hasLogExport && page.hasCamera && !CameraLogExport.running
                            onClicked: {
                                if (!CameraLogExport.exportTo(logFolder.text))
                                    page.notify(page.tr(CameraLogExport.error), true)
                            }
                        }
                        ProgressBar {
                            objectName: "deviceLogProgress"
                            Layout.fillWidth: true
                            visible: page.hasLogExport && CameraLogExport.running
                            from: 0; to: 100
                            value: page.hasLogExport ? CameraLogExport.progress : 0
                        }
                    }
                    CrvText {
                        objectName: "deviceLogResult"
                        Layout.fillWidth: true
                        wrapMode: Text.WrapAnywhere
                        elide: Text.ElideNone
                        visible: text !== ""
                        color: page.hasLogExport && CameraLogExport.error !== "" ? CrvUI.dangerColor : CrvUI.textColor
                        text: !page.hasLogExport ? ""
                              : CameraLogExport.error !== "" ? page.tr(CameraLogExport.error)
                              : CameraLogExport.exportedFolder !== ""
                                ? page.tr("device_log_saved").arg(CameraLogExport.exportedFolder)
                                  + " (" + CameraLogExport.exportedFiles.join(", ") + ")"
                                : ""
                    }

                    Rectangle { Layout.fillWidth: true; height: 1; color: CrvUI.dividerColor; visible: page.uploader !== null }

                    // The logs of one day sent to support with the user's description.
                    ColumnLayout {
                        Layout.fillWidth: true
                        visible: page.uploader !== null
                        spacing: 8
                        CrvText { text: page.tr("support_log_title"); font.bold: true }
                        TextArea {
                            objectName: "supportLogProblem"
                            Layout.fillWidth: true
                            Layout.preferredHeight: 70
                            placeholderText: page.tr("support_log_problem")
                            wrapMode: TextEdit.Wrap
                            onTextChanged: if (page.uploader) page.uploader.logInfo = text
                        }
                        RowLayout {
                            spacing: 8
                            CrvText { text: page.tr("support_log_day"); color: CrvUI.secondaryTextColor }
                            SpinBox {
                                id: daysAgo
                                objectName: "supportLogDaysAgo"
                                from: 0; to: 29
                                textFromValue: function(v) {
                                    var d = new Date()
                                    d.setDate(d.getDate() - v)
                                    return Qt.formatDate(d, Qt.ISODate)
                                }
                                onValueChanged: {
                                    var d = new Date()
                                    d.setDate(d.getDate() - value)
                                    if (page.uploader) page.uploader.logDate = d
                                }
                            }
                        }
                        // Every first try reads the camera's own log from its
                        // storage: once the camera was asked to switch, the
                        // user is told where its picture went.
                        CrvText {
                            objectName: "supportLogCameraStorage"
                            Layout.fillWidth: true
                            wrapMode: Text.WordWrap
                            elide: Text.ElideNone
                            visible: page.uploader !== null && page.uploader.hasDeviceLog
                            color: CrvUI.secondaryTextColor
                            text: page.tr("support_log_camera_storage")
                        }
                        CrvText {
                            Layout.fillWidth: true
                            color: CrvUI.secondaryTextColor
                            text: page.uploader ? page.tr("support_log_host").arg(page.uploader.hostID) : ""
                        }
                        RowLayout {
                            Layout.fillWidth: true
                            Button {
                                objectName: "supportLogSend"
                                text: page.tr("support_log_send")
                                enabled: page.uploader !== null && !page.supportSending
                                onClicked: page.startSupportSend()
                            }
                            Button {
                                objectName: "supportLogCancel"
                                text: page.tr("device_cancel")
                                visible: page.uploader !== null && page.supportSending
                                onClicked: page.uploader.cancelLogUpload()
                            }
                            ProgressBar {
                                Layout.fillWidth: true
                                from: 0; to: 100
                                visible: page.uploader !== null && page.supportSending
                                value: page.uploader ? page.uploader.progress : 0
                            }
                        }
                        CrvText {
                            objectName: "supportLogError"
                            Layout.fillWidth: true
                            wrapMode: Text.WordWrap
                            elide: Text.ElideNone
                            // A minute's delay is news only while the send runs.
                            visible: page.uploader !== null && page.uploader.errCode !== 0
                                     && (page.uploader.errCode !== 5 || page.supportSending)
                            color: CrvUI.dangerColor
                            text: page.uploader ? page.supportFailureText(page.uploader.errCode) : ""
                        }
                        CrvText {
                            objectName: "supportLogCameraAway"
                            Layout.fillWidth: true
                            wrapMode: Text.WordWrap
                            elide: Text.ElideNone
                            visible: page.supportCameraAway && page.uploader.errCode !== 2
                            color: CrvUI.dangerColor
                            text: page.tr("support_log_camera_away")
                        }
                    }
                }
            }

            // ------------------------------------------------ developer
            ScrollView {
                clip: true
                contentWidth: availableWidth
                ColumnLayout {
                    width: parent.width
                    spacing: 6
                    Repeater {
                        model: [
                            { key: "dev_show_fps", prop: "showFPS", name: "devShowFps" },
                            { key: "dev_show_ui", prop: "showUI", name: "devShowUi" },
                            { key: "dev_test_server", prop: "useTestServer", name: "devTestServer" },
                            { key: "dev_algo_rect", prop: "showAlgoDetectTrackingRect", name: "devAlgoRect" },
                            { key: "dev_algo_align", prop: "useAlgoAlign", name: "devAlgoAlign" },
                            { key: "dev_pcm_debug", prop: "enableResampledPcmDebug", name: "devPcmDebug" },
                            { key: "dev_print_params", prop: "printParamsFromCamera", name: "devPrintParams" }
                        ]
                        delegate: Switch {
                            objectName: modelData.name
                            // An "on" switch shows the accent colour.
                            palette.dark: CrvUI.accentColor
                            text: page.tr(modelData.key)
                            checked: page.develop ? page.develop[modelData.prop] : false
                            onToggled: {
                                if (modelData.prop === "printParamsFromCamera")
                                    page.develop.setPrintParamsFromCamera(checked)
                                else
                                    page.develop[modelData.prop] = checked
                            }
                        }
                    }
                    Switch {
                        objectName: "devTrackingRect"
                        palette.dark: CrvUI.accentColor
                        text: page.tr("dev_tracking_rect")
                        // Follows the camera's answer, not the click.
                        checked: page.develop ? page.develop.showTrackingRectInApp : false
                        onToggled: page.develop.setShowTrackingRect(checked)
                    }
                    RowLayout {
                        spacing: 8
                        CrvText { text: page.tr("dev_ai_env"); color: CrvUI.secondaryTextColor }
                        ComboBox {
                            objectName: "devAiEnvironment"
                            model: [page.tr("dev_ai_test"), page.tr("dev_ai_pre"), page.tr("dev_ai_prod")]
                            // Read with the model and count: a language switch gives the box a
                            // new model, which sets it back to its first entry.
                            currentIndex: model !== undefined && count > 0
                                          ? (page.develop ? page.develop.aiServiceEnvironment : 2) : -1
                            onActivated: function(index) { page.develop.aiServiceEnvironment = index }
                        }
                    }
                    RowLayout {
                        spacing: 8
                        CrvText { text: page.tr("dev_audio_delay"); color: CrvUI.secondaryTextColor }
                        SpinBox {
                            objectName: "devAudioDelay"
                            from: -2000; to: 2000; stepSize: 10
                            editable: true
                            value: page.develop ? page.develop.audioAlignDelay : 0
                            onValueModified: page.develop.audioAlignDelay = value
                        }
                    }
                    Button {
                        objectName: "devStorageMode"
                        text: page.tr("dev_storage_mode")
                        enabled: page.hasCamera
                        onClicked: page.develop.enterStorageMode()
                    }

                    Rectangle { Layout.fillWidth: true; height: 1; color: CrvUI.dividerColor }

                    // A firmware image from a file, straight to the camera.
                    RowLayout {
                        Layout.fillWidth: true
                        spacing: 8
                        CrvText { text: page.tr("dev_upgrade_file"); color: CrvUI.secondaryTextColor }
                        TextField {
                            id: firmwareFile
                            objectName: "devFirmwareFile"
                            Layout.fillWidth: true
                        }
                        Button {
                            text: page.tr("device_choose_folder")
                            onClicked: firmwareDialog.open()
                        }
                        Button {
                            objectName: "devUpgradeButton"
                            text: page.tr("dev_upgrade_start")
                            enabled: page.hasCamera && firmwareFile.text !== ""
                                     && page.develop.upgradeState !== Develop.PrepareState
                                     && page.develop.upgradeState !== Develop.Uploading
                                     && page.develop.upgradeState !== Develop.Upgrading
                            onClicked: page.develop.startUpgrade(firmwareFile.text)
                        }
                    }
                    ProgressBar {
                        objectName: "devUpgradeProgress"
                        Layout.fillWidth: true
                        visible: page.develop && (page.develop.upgradeState === Develop.Uploading
                                                  || page.develop.upgradeState === Develop.Upgrading)
                        from: 0; to: 100
                        value: page.develop ? page.develop.upgradeProgress : 0
                    }
                    CrvText {
                        objectName: "devUpgradeState"
                        Layout.fillWidth: true
                        wrapMode: Text.WordWrap
                        elide: Text.ElideNone
                        visible: text !== ""
                        text: page.develop ? page.developStateText(page.develop.upgradeState) : ""
                        color: page.develop && page.develop.upgradeState === Develop.UpgradeFailed
                               ? CrvUI.dangerColor : CrvUI.textColor
                    }
                }
            }
        }
    }

    Rectangle {
        id: toast
        objectName: "deviceToast"
        property alias text: toastText.text
        property bool isError: false
        visible: false
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 16
        width: Math.min(parent.width - 32, toastText.implicitWidth + 32)
        height: toastText.implicitHeight + 16
        radius: CrvUI.radius
        color: CrvUI.panelColor
        border.width: 2
        border.color: isError ? CrvUI.dangerColor : CrvUI.accentColor
        Text {
            id: toastText
            anchors.centerIn: parent
            width: parent.width - 32
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.WordWrap
            color: toast.isError ? CrvUI.dangerColor : CrvUI.textColor
            font.family: CrvUI.fontFamily
            font.pixelSize: CrvUI.fontSize
        }
        Timer {
            id: toastTimer
            interval: 4000
            onTriggered: toast.visible = false
        }
    }

    // Qt's own dialogs in the theme, their highlighted file the one they
    // open.
    FolderDialog {
        id: folderDialog
        onVisibleChanged: if (visible) FileDialogLook.adjust(folderDialog, page, CrvUI.windowColor)
        onAccepted: logFolder.text = page.localPath(selectedFolder)
    }
    FileDialog {
        id: firmwareDialog
        // The home folder the first time, where the user went afterwards.
        Component.onCompleted: currentFolder = QmlHelper.dialogFolder("")
        onVisibleChanged: if (visible) FileDialogLook.adjust(firmwareDialog, page, CrvUI.windowColor)
        onAccepted: firmwareFile.text = page.localPath(selectedFile)
    }
}
