import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Dialogs
import QtQuick.Layouts
import Rureva 1.0
import CrvUI 1.0
import CrvTS 1.0
import Corv.ts 1.0
import "FileDialogLook.js" as FileDialogLook

// The user's own choices, in sections: general (language, appearance,
// folders, recording container, the close button, the microphone volume,
// usage data, the version and the legal documents), tips and pop-ups, AI
// meetings, hotkeys (when the application has them) and about (updates,
// logs, restarting, the camera's reset and the system's permissions).
Rectangle {
    id: page
    color: CrvUI.panelColor
    radius: CrvUI.radius

    // The sections, in the order of their tabs.
    enum Section { General, Tips, Meetings, Hotkeys, About }
    property int section: CrvSettingsPage.Section.General
    readonly property bool hasHotkeys: typeof HotkeyManager !== "undefined"
    readonly property bool hasController: typeof Controller !== "undefined" && Controller !== null
    readonly property bool hasUpgrade: typeof AppUpgradeTask !== "undefined" && AppUpgradeTask !== null
    // The hotkey tab carries a dot until the user has seen the hotkeys once.
    property bool hotkeyDot: false
    Component.onCompleted: hotkeyDot = hasHotkeys && Settings.hotkeyDotVisible
    onSectionChanged: {
        if (section === CrvSettingsPage.Section.Hotkeys) hotkeyDot = false
        ++tipsRevision
    }
    // The tips' switches are read again whenever they come into view: a
    // guide that ran meanwhile has switched itself off.
    property int tipsRevision: 0
    onVisibleChanged: ++tipsRevision

    readonly property var languages: CorvTS.emptyStr !== undefined ? CorvTS.availableLanguages() : []
    readonly property var recordFormats: ["mp4", "mov"]
    // The meeting transcription's languages by code; their names are
    // translated texts of their own.
    readonly property var transcriptionCodes: [
        "AUTO", "zh_CN", "zh_CN_YUE", "zh_CN_HK", "zh_TW", "en_US", "de_DE", "es_ES", "ru_RU",
        "ko_KR", "fr_FR", "ja_JP", "pt_PT", "tr_TR", "pl_PL", "ca_ES", "nl_NL", "ar_SA",
        "sv_SE", "it_IT", "id_ID", "hi_IN", "fi_FI", "vi_VN", "he_IL", "uk_UA", "el_GR",
        "ms_MY", "cs_CZ", "ro_RO", "da_DK", "hu_HU", "ta_IN", "nb_NO", "th_TH", "ur_PK"
    ]

    function tr(key) { return CorvTS.emptyStr + CorvTS.Str(key) }

    // The entry a combo box shows for the stored choice. A box whose list is
    // built from translated texts gets a new model on every language switch,
    // and a new model sets the box back to its first entry; reading the
    // model and the count here finds the stored choice again after that, and
    // after the list is first filled at start-up.
    function shownIndex(box, index) {
        return box.model !== undefined && box.count > 0 ? index : -1
    }
    function shownIndexOf(box, value) {
        return box.model !== undefined && box.count > 0 ? Math.max(0, box.indexOfValue(value)) : -1
    }

    function chooseLanguage(id) {
        if (id === Settings.curLanguage)
            return
        Settings.curLanguage = id
        QmlHelper.languageChangedApp()
    }

    function chooseColorMode(mode) {
        CrvUI.colorMode = mode
        if (hasController)
            Controller.uiColorMode = mode
    }

    function localPath(url) {
        return decodeURIComponent(url.toString().replace(/^file:\/\//, ""))
    }

    function openThirdPartyLicense() {
        // The camera controller opens the notice where it is part of the
        // application.
        if (hasController)
            Controller.openThirdPartyLicense()
    }

    // A dialog of the settings is a second pop-up over the window: the
    // camera page's own pop-ups wait while one is open.
    function markPopup(open) {
        if (hasController)
            Controller.hasSecondaryPopup = open
    }

    component SettingLabel: CrvText {
        Layout.preferredWidth: 300
        Layout.maximumWidth: 300
        color: CrvUI.secondaryTextColor
        wrapMode: Text.WordWrap
        elide: Text.ElideNone
    }

    component SectionTitle: CrvText {
        Layout.topMargin: 8
        font.pixelSize: CrvUI.fontSize + 2
        font.bold: true
    }

    component Divider: Rectangle {
        Layout.fillWidth: true
        Layout.preferredHeight: 1
        color: CrvUI.dividerColor
    }

    component HintText: CrvText {
        Layout.fillWidth: true
        Layout.maximumWidth: 640
        color: CrvUI.secondaryTextColor
        wrapMode: Text.WordWrap
        elide: Text.ElideNone
        font.pixelSize: 12
    }

    // A labelled on/off switch.
    component SwitchRow: RowLayout {
        id: switchRow
        property string label
        property string switchName
        property alias checked: toggle.checked
        property alias switchEnabled: toggle.enabled
        signal toggled(bool on)
        spacing: 8
        SettingLabel { text: switchRow.label }
        Switch {
            id: toggle
            objectName: switchRow.switchName
            onToggled: switchRow.toggled(checked)
        }
    }

    // A one-time tip or pop-up kept by the settings store behind a getter
    // and a setter (neither tells of a change, so the row keeps its own copy).
    component TipRow: SwitchRow {
        id: tipRow
        property var read
        property var write
        checked: { page.tipsRevision; return read() }
        onToggled: function (on) {
            tipRow.write(on)
            tipRow.checked = Qt.binding(function () { page.tipsRevision; return tipRow.read() })
        }
    }

    // A text that opens a document when clicked.
    component LinkText: CrvText {
        id: link
        signal clicked()
        color: CrvUI.accentColor
        font.underline: linkArea.containsMouse
        MouseArea {
            id: linkArea
            anchors.fill: parent
            hoverEnabled: true
            cursorShape: Qt.PointingHandCursor
            onClicked: link.clicked()
        }
    }

    component FolderRow: RowLayout {
        id: folderRow
        property string label
        property string folder
        property string fieldName
        property string buttonName
        signal folderChosen(string path)
        spacing: 8
        SettingLabel { text: folderRow.label }
        TextField {
            objectName: folderRow.fieldName
            Layout.preferredWidth: 380
            Layout.fillWidth: true
            Layout.maximumWidth: 380
            text: folderRow.folder
            selectByMouse: true
            color: CrvUI.textColor
            background: Rectangle {
                radius: 4
                color: CrvUI.windowColor
                border.color: parent.activeFocus ? CrvUI.accentColor : CrvUI.dividerColor
            }
            onEditingFinished: if (text !== folderRow.folder) folderRow.folderChosen(text)
        }
        Button {
            objectName: folderRow.buttonName
            text: TS.change
            onClicked: {
                // The setting's folder, made when it is missing.
                dialog.currentFolder = QmlHelper.dialogFolder(folderRow.folder, true)
                dialog.open()
            }
        }
        FolderDialog {
            id: dialog
            // Qt's own dialog in the theme, its highlighted file the one it opens.
            onVisibleChanged: if (visible) FileDialogLook.adjust(dialog, folderRow, CrvUI.windowColor)
            objectName: folderRow.buttonName + "Dialog"
            onAccepted: folderRow.folderChosen(page.localPath(selectedFolder))
        }
    }

    Row {
        id: sections
        objectName: "settingsSections"
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.margins: 24
        anchors.bottomMargin: 0
        spacing: 8
        Repeater {
            model: [
                { label: TS.general, name: "generalSection", shown: true },
                { label: page.tr("settings_tips_section"), name: "tipsSection", shown: true },
                { label: page.tr("settings_meetings_section"), name: "meetingsSection", shown: true },
                { label: TS.hotkeys, name: "hotkeySection", shown: page.hasHotkeys },
                { label: page.tr("settings_about_section"), name: "aboutSection", shown: true }
            ]
            delegate: CrvNavButton {
                objectName: modelData.name
                visible: modelData.shown
                width: Math.min(160, (sections.width - 4 * sections.spacing) / 5)
                text: modelData.label
                selected: page.section === index
                onClicked: page.section = index
                Rectangle {
                    objectName: "hotkeySectionDot"
                    visible: index === CrvSettingsPage.Section.Hotkeys && page.hotkeyDot
                    width: 8; height: 8; radius: 4
                    color: CrvUI.dangerColor
                    anchors.right: parent.right
                    anchors.top: parent.top
                    anchors.margins: 8
                }
                Rectangle {
                    objectName: "aboutSectionDot"
                    visible: index === CrvSettingsPage.Section.About && page.hasController && Controller.showRedDot
                    width: 8; height: 8; radius: 4
                    color: CrvUI.dangerColor
                    anchors.right: parent.right
                    anchors.top: parent.top
                    anchors.margins: 8
                }
            }
        }
    }

    Loader {
        id: hotkeyLoader
        objectName: "hotkeySettingsLoader"
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: globalHotkeyRow.bottom
        anchors.bottom: parent.bottom
        anchors.margins: 24
        anchors.topMargin: 8
        active: page.hasHotkeys
        visible: page.section === CrvSettingsPage.Section.Hotkeys
        source: "HotKeySettings.qml"
    }
    RowLayout {
        id: globalHotkeyRow
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: sections.bottom
        anchors.leftMargin: 24
        anchors.topMargin: 16
        visible: page.section === CrvSettingsPage.Section.Hotkeys
        SwitchRow {
            label: page.tr("settings_global_hotkeys")
            switchName: "globalHotkeySwitch"
            checked: Settings.enableGlobalHotkey
            onToggled: function (on) {
                Settings.enableGlobalHotkey = on
                // The hotkeys are registered again for where they now work.
                HotkeyManager.initHotykey()
            }
        }
    }

    // General.
    Flickable {
        id: generalSection
        objectName: "generalSectionPage"
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: sections.bottom
        anchors.bottom: parent.bottom
        anchors.margins: 24
        visible: page.section === CrvSettingsPage.Section.General
        contentHeight: column.implicitHeight
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar {}

        ColumnLayout {
            id: column
            width: parent.width
            spacing: 14

            CrvText {
                text: TS.settings
                font.pixelSize: CrvUI.titleFontSize
                font.bold: true
            }

            RowLayout {
                spacing: 8
                SettingLabel { text: TS.language }
                ComboBox {
                    id: languageBox
                    objectName: "languageBox"
                    Layout.preferredWidth: 240
                    model: page.languages
                    textRole: "name"
                    valueRole: "id"
                    currentIndex: page.shownIndexOf(languageBox, Settings.curLanguage)
                    onActivated: page.chooseLanguage(currentValue)
                }
            }
            HintText {
                objectName: "languageRestartHint"
                visible: languageBox.currentValue !== undefined && languageBox.currentValue !== page.startLanguage
                text: page.tr("settings_language_restart_hint")
            }

            RowLayout {
                spacing: 8
                SettingLabel { text: page.tr("settings_appearance") }
                ComboBox {
                    id: appearanceBox
                    objectName: "appearanceBox"
                    Layout.preferredWidth: 240
                    // The values are the controller's colour modes.
                    model: [
                        { text: page.tr("settings_appearance_desktop"), value: 2 },
                        { text: page.tr("settings_appearance_dark"), value: 0 },
                        { text: page.tr("settings_appearance_light"), value: 1 }
                    ]
                    textRole: "text"
                    valueRole: "value"
                    currentIndex: page.shownIndexOf(appearanceBox, CrvUI.colorMode)
                    onActivated: page.chooseColorMode(currentValue)
                }
            }

            FolderRow {
                label: TS.photoFolder
                folder: Settings.capturePath
                fieldName: "capturePathField"
                buttonName: "capturePathButton"
                onFolderChosen: function (path) { Settings.capturePath = path }
            }
            FolderRow {
                label: TS.recordingFolder
                folder: Settings.recordingPath
                fieldName: "recordingPathField"
                buttonName: "recordingPathButton"
                onFolderChosen: function (path) { Settings.recordingPath = path }
            }

            RowLayout {
                spacing: 8
                SettingLabel { text: TS.recordingFormat }
                ComboBox {
                    objectName: "recordFormatBox"
                    Layout.preferredWidth: 240
                    model: page.recordFormats
                    currentIndex: page.recordFormats.indexOf(Settings.recordFormat)
                    onActivated: function (index) { Settings.recordFormat = page.recordFormats[index] }
                }
            }

            RowLayout {
                spacing: 8
                SettingLabel { text: TS.closeButton }
                ComboBox {
                    id: closeWindowBox
                    objectName: "closeWindowBox"
                    Layout.preferredWidth: 240
                    model: [TS.closeHides, TS.closeQuits]
                    currentIndex: page.shownIndex(closeWindowBox, Settings.closeWindowType === 0 ? 0 : 1)
                    onActivated: function (index) { Settings.closeWindowType = index }
                }
            }

            RowLayout {
                spacing: 8
                SettingLabel { text: TS.microphoneVolume }
                Switch {
                    objectName: "hostMicrophoneSwitch"
                    checked: Settings.enableHostAdjustMicrophoneVolume
                    onToggled: Settings.enableHostAdjustMicrophoneVolume = checked
                }
            }

            RowLayout {
                spacing: 8
                SettingLabel { text: TS.usageData }
                Switch {
                    objectName: "reportDataSwitch"
                    checked: Settings.enableReportData
                    onToggled: {
                        Settings.enableReportData = checked
                        // The user has answered: the question is not asked again.
                        Settings.enableReportSettings = false
                        QmlHelper.reportWhetherAllowDataCollectionEvent(false, checked)
                    }
                }
            }
            HintText {
                text: TS.usageDataHint
            }

            SwitchRow {
                visible: Settings.showVirtualCamera()
                label: page.tr("settings_offer_virtual_camera")
                switchName: "virtualCameraSwitch"
                checked: !Settings.userUnInstallVirtualCamera
                onToggled: function (on) { Settings.userUnInstallVirtualCamera = !on }
            }
            SwitchRow {
                label: page.tr("settings_presets_expanded")
                switchName: "presetExpandSwitch"
                checked: Settings.presetExpand
                onToggled: function (on) { Settings.presetExpand = on }
            }

            Divider {}

            CrvText {
                objectName: "versionText"
                text: TS.version + ": " + Settings.getVersion()
                color: CrvUI.secondaryTextColor
            }
            RowLayout {
                spacing: 16
                LinkText {
                    objectName: "legalNoticeLink"
                    text: TS.legalNotice
                    onClicked: QmlHelper.openLegalNotice()
                }
                LinkText {
                    objectName: "thirdPartyLicenseLink"
                    text: TS.openSourceNotice
                    onClicked: page.openThirdPartyLicense()
                }
            }
        }
    }
    readonly property string startLanguage: Settings.curLanguage

    // Tips and pop-ups.
    Flickable {
        objectName: "tipsSectionPage"
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: sections.bottom
        anchors.bottom: parent.bottom
        anchors.margins: 24
        visible: page.section === CrvSettingsPage.Section.Tips
        contentHeight: tipsColumn.implicitHeight
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar {}

        ColumnLayout {
            id: tipsColumn
            width: parent.width
            spacing: 10

            SectionTitle { text: page.tr("settings_guides") }
            HintText { text: page.tr("settings_guides_hint") }
            TipRow {
                label: page.tr("settings_guide_veyra")
                switchName: "guideVeyraSwitch"
                read: function () { return Settings.enableBeginnerGuideVeyra() }
                write: function (on) { Settings.setVeyraBeginnerGuideEnabled(on) }
            }
            TipRow {
                label: page.tr("settings_guide_host")
                switchName: "guideHostSwitch"
                read: function () { return Settings.enableBeginnerGuideHostQTR2() }
                write: function (on) { Settings.setHostQTR2BeginnerGuideEnabled(on) }
            }
            TipRow {
                label: page.tr("settings_guide_ptz")
                switchName: "guidePtzSwitch"
                read: function () { return Settings.enableBeginnerGuidePTZQTR2() }
                write: function (on) { Settings.setPTZQTR2BeginnerGuideEnabled(on) }
            }
            TipRow {
                label: page.tr("settings_guide_whiteboard")
                switchName: "guideWhiteboardSwitch"
                read: function () { return Settings.enableWhiteboardGuide() }
                write: function (on) { Settings.setWhiteboardGuideEnabled(on) }
            }
            TipRow {
                label: page.tr("settings_guide_overhead")
                switchName: "guideOverheadSwitch"
                read: function () { return Settings.enableOverheadGuide() }
                write: function (on) { Settings.setOverheadGuideEnabled(on) }
            }
            TipRow {
                label: page.tr("settings_guide_desk_view")
                switchName: "guideDeskViewSwitch"
                read: function () { return Settings.enableDeskViewGuide() }
                write: function (on) { Settings.setDeskViewGuideEnabled(on) }
            }
            TipRow {
                label: page.tr("settings_guide_horizontal_correction")
                switchName: "guideHorizontalSwitch"
                read: function () { return Settings.enableHorizontalCorrectionGuide() }
                write: function (on) { Settings.setHorizontalCorrectionGuideEnabled(on) }
            }
            TipRow {
                label: page.tr("settings_remind_horizontal_correction")
                switchName: "remindHorizontalSwitch"
                read: function () { return Settings.enableHorizontalCorrectionRemind() }
                write: function (on) { Settings.setHorizontalCorrectionRemindEnabled(on) }
            }
            TipRow {
                label: page.tr("settings_guide_auto_framing")
                switchName: "guideAutoFramingSwitch"
                read: function () { return Settings.enableAutoFraming() }
                write: function (on) { Settings.setAutoFramingGuideEnabled(on) }
            }
            SwitchRow {
                label: page.tr("settings_guide_track_region")
                switchName: "guideTrackRegionSwitch"
                checked: Settings.enableTrackRegionGuide
                onToggled: function (on) { Settings.enableTrackRegionGuide = on }
            }
            SwitchRow {
                label: page.tr("settings_guide_features")
                switchName: "featureGuideSwitch"
                checked: Settings.showFeatureGuide
                onToggled: function (on) { Settings.showFeatureGuide = on }
            }
            SwitchRow {
                label: page.tr("settings_guide_chroma_key")
                switchName: "chromaKeyTipSwitch"
                checked: Settings.isFirstTimeChromaKey
                onToggled: function (on) { Settings.isFirstTimeChromaKey = on }
            }
            // The drag guide is shown once and cannot be asked for again
            // through the store; the button shows it now.
            RowLayout {
                spacing: 8
                SettingLabel { text: page.tr("settings_guide_drag") }
                Switch {
                    id: dragSwitch
                    objectName: "guideDragSwitch"
                    checked: Settings.enableDragGuide()
                    enabled: checked
                    onToggled: {
                        Settings.setDragGuideDisabled()
                        checked = Qt.binding(function () { return Settings.enableDragGuide() })
                    }
                }
                Button {
                    objectName: "showDragGuideButton"
                    visible: page.hasController
                    text: page.tr("settings_show_now")
                    onClicked: {
                        mainWindowPage(0)
                        Controller.showDragGuideToUser()
                    }
                }
            }

            SectionTitle { text: page.tr("settings_popups") }
            TipRow {
                label: page.tr("settings_pop_smart_whiteboard")
                switchName: "popSmartboardSwitch"
                read: function () { return Settings.enableSmartboardPop() }
                write: function (on) { Settings.setSmartboardPop(on) }
            }
            TipRow {
                label: page.tr("settings_pop_back_virtual")
                switchName: "popBackVirtualSwitch"
                read: function () { return Settings.enableBackVirtualPop() }
                write: function (on) { Settings.setBackVirtualPop(on) }
            }
            TipRow {
                label: page.tr("settings_pop_host_desk_view")
                switchName: "popHostDeskViewSwitch"
                read: function () { return Settings.enableHostDeckViewPop() }
                write: function (on) { Settings.setHostDeckViewPop(on) }
            }
            TipRow {
                label: page.tr("settings_pop_ptz_desk_view")
                switchName: "popPtzDeskViewSwitch"
                read: function () { return Settings.enablePTZDeckViewPop() }
                write: function (on) { Settings.setPTZDeckViewPop(on) }
            }

            SectionTitle { text: page.tr("settings_notices") }
            HintText { text: page.tr("settings_notices_hint") }
            Flow {
                Layout.fillWidth: true
                spacing: 8
                Repeater {
                    model: [
                        { key: "settings_silence_whiteboard_errors", name: "silenceWhiteboardButton",
                          act: function () { Settings.setIgnoreWhiteboardError() } },
                        { key: "settings_silence_desk_view_errors", name: "silenceDeskViewButton",
                          act: function () { Settings.setIgnoreDeskViewError() } },
                        { key: "settings_silence_low_fps", name: "silenceLowFpsButton",
                          act: function () { Settings.setIgnoreFPSToLowTip() } }
                    ]
                    delegate: Button {
                        objectName: modelData.name
                        text: page.tr(modelData.key)
                        onClicked: {
                            modelData.act()
                            enabled = false
                        }
                    }
                }
            }
        }
    }

    function mainWindowPage(index) {
        var w = page.Window.window
        if (w && w.currentPage !== undefined)
            w.currentPage = index
    }

    // AI meetings.
    Flickable {
        objectName: "meetingsSectionPage"
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: sections.bottom
        anchors.bottom: parent.bottom
        anchors.margins: 24
        visible: page.section === CrvSettingsPage.Section.Meetings
        contentHeight: meetingColumn.implicitHeight
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar {}

        ColumnLayout {
            id: meetingColumn
            width: parent.width
            spacing: 10

            SectionTitle { text: page.tr("settings_meetings_section") }
            FolderRow {
                label: page.tr("settings_ai_recording_folder")
                folder: Settings.aiRecordingPath
                fieldName: "aiRecordingPathField"
                buttonName: "aiRecordingPathButton"
                onFolderChosen: function (path) { Settings.aiRecordingPath = path }
            }
            RowLayout {
                spacing: 8
                SettingLabel { text: page.tr("settings_transcription_language") }
                ComboBox {
                    id: transcriptionLanguageBox
                    objectName: "transcriptionLanguageBox"
                    Layout.preferredWidth: 240
                    model: page.transcriptionCodes.map(function (code) { return { code: code, name: page.tr(code) } })
                    textRole: "name"
                    valueRole: "code"
                    currentIndex: page.shownIndexOf(transcriptionLanguageBox, Settings.transcriptionLanguage)
                    onActivated: Settings.transcriptionLanguage = currentValue
                }
            }
            SwitchRow {
                label: page.tr("settings_meeting_reminder")
                switchName: "meetingReminderSwitch"
                checked: Settings.enableMeetingReminder
                onToggled: function (on) { Settings.enableMeetingReminder = on }
            }
            HintText { text: page.tr("settings_meeting_reminder_hint") }
            SwitchRow {
                label: page.tr("settings_auto_summary")
                switchName: "autoSummarySwitch"
                checked: Settings.enableAutoSummary
                onToggled: function (on) { Settings.enableAutoSummary = on }
            }

            SectionTitle { text: page.tr("settings_meeting_prompts") }
            SwitchRow {
                label: page.tr("settings_prompt_first_login")
                switchName: "firstLoginSwitch"
                checked: Settings.isFirstTimeLogin
                onToggled: function (on) { Settings.isFirstTimeLogin = on }
            }
            SwitchRow {
                label: page.tr("settings_prompt_auto_summary")
                switchName: "autoSummaryReminderSwitch"
                checked: Settings.showAutoSummaryReminder
                onToggled: function (on) { Settings.showAutoSummaryReminder = on }
            }
            SwitchRow {
                label: page.tr("settings_prompt_privacy")
                switchName: "privacyPromptSwitch"
                checked: Settings.showPrivacyAgreementPrompt
                onToggled: function (on) { Settings.showPrivacyAgreementPrompt = on }
            }
            SwitchRow {
                label: page.tr("settings_prompt_view_website")
                switchName: "viewWebsiteSwitch"
                checked: Settings.showViewRecordingWebsite
                onToggled: function (on) { Settings.showViewRecordingWebsite = on }
            }
            SwitchRow {
                label: page.tr("settings_prompt_click_view")
                switchName: "clickViewSwitch"
                checked: Settings.showClickViewRecording
                onToggled: function (on) { Settings.showClickViewRecording = on }
            }
            SwitchRow {
                label: page.tr("settings_prompt_no_network")
                switchName: "noNetworkSwitch"
                checked: Settings.showStopRecordingNoNetwork
                onToggled: function (on) { Settings.showStopRecordingNoNetwork = on }
            }
        }
    }

    // About: updates, support and the system.
    Flickable {
        objectName: "aboutSectionPage"
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: sections.bottom
        anchors.bottom: parent.bottom
        anchors.margins: 24
        visible: page.section === CrvSettingsPage.Section.About
        contentHeight: aboutColumn.implicitHeight
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar {}

        ColumnLayout {
            id: aboutColumn
            width: parent.width
            spacing: 10

            SectionTitle { text: page.tr("settings_update_title") }
            CrvText {
                objectName: "currentVersionText"
                text: TS.version + ": " + (page.hasUpgrade ? AppUpgradeTask.curVersion : Settings.getVersion())
                color: CrvUI.secondaryTextColor
            }
            // Only where the online services are part of the application.
            Loader {
                objectName: "clientUpdateLoader"
                Layout.fillWidth: true
                active: page.hasUpgrade
                source: active ? "ClientUpdatePanel.qml" : ""
            }

            SectionTitle { text: page.tr("settings_support_title") }
            HintText {
                objectName: "developerModeHint"
                visible: Settings.enableDevelop()
                text: page.tr("settings_developer_mode_on")
            }
            Flow {
                Layout.fillWidth: true
                spacing: 8
                visible: page.hasController
                Button {
                    objectName: "openClientLogButton"
                    text: page.tr("settings_open_app_logs")
                    onClicked: Controller.openClientLogFolder()
                }
                Button {
                    objectName: "openCameraLogButton"
                    text: page.tr("settings_open_camera_logs")
                    onClicked: Controller.openLogFolder()
                }
                Button {
                    objectName: "collectVirtualCameraLogButton"
                    text: page.tr("settings_collect_virtual_camera_logs")
                    onClicked: {
                        Controller.copyVirtualCameraLogFolder()
                        supportNote.text = page.tr("settings_virtual_camera_logs_collected")
                    }
                }
                Button {
                    objectName: "copyLogListButton"
                    text: page.tr("settings_copy_log_days")
                    onClicked: {
                        QmlHelper.copyToClipboard(QmlHelper.getLogDateDirectories(30).join("\n"))
                        supportNote.text = page.tr("settings_copied")
                    }
                }
            }
            HintText { id: supportNote; objectName: "supportNote"; visible: text !== "" }
            RowLayout {
                spacing: 16
                LinkText {
                    objectName: "websiteLink"
                    visible: typeof AdPopup !== "undefined" && AdPopup !== null
                    text: page.tr("settings_website")
                    onClicked: {
                        if (!AdPopup.openLink(QmlHelper.getUrlBySystemRegion()))
                            supportNote.text = page.tr("settings_link_not_opened")
                    }
                }
                LinkText {
                    objectName: "aboutQtLink"
                    visible: page.hasController
                    text: page.tr("settings_about_qt")
                    onClicked: Controller.openAboutQt()
                }
            }

            SectionTitle {
                visible: permissionRow.visible || approvalRow.visible
                text: page.tr("settings_system_title")
            }
            // The desktop asks the user for the camera and the microphone; a
            // refusal is undone in the desktop's privacy settings.
            RowLayout {
                id: permissionRow
                spacing: 8
                visible: page.hasController && Controller.showSystemPermissions
                SettingLabel { text: page.tr("settings_permissions") }
                Button {
                    objectName: "openPrivacySettingsButton"
                    text: page.tr("settings_open_privacy")
                    onClicked: Controller.openMacSystemPrivacyPanel()
                }
            }
            RowLayout {
                id: approvalRow
                spacing: 8
                visible: page.hasController && Controller.isOpenSystempreferences()
                SettingLabel { text: page.tr("settings_virtual_camera_approval") }
                Button {
                    objectName: "openExtensionSettingsButton"
                    text: page.tr("settings_open_system_settings")
                    onClicked: {
                        if (!Controller.openMacSystemPreFernces("Extensions"))
                            supportNote.text = page.tr("settings_system_settings_not_opened")
                    }
                }
            }

            SectionTitle { text: page.tr("settings_restart_title") }
            HintText {
                objectName: "restartNeededHint"
                visible: page.hasController && Controller.restartApp()
                text: page.tr("settings_restart_needed")
            }
            Flow {
                Layout.fillWidth: true
                spacing: 8
                Button {
                    objectName: "restartAppButton"
                    text: page.tr("settings_restart_app")
                    onClicked: QmlHelper.restartApp()
                }
                Button {
                    objectName: "resetCameraButton"
                    visible: page.hasController && Controller.camera !== null
                    text: page.tr("settings_reset_camera")
                    onClicked: {
                        page.markPopup(true)
                        resetDialog.open()
                    }
                }
                Button {
                    objectName: "quitAppButton"
                    text: page.tr("settings_quit_app")
                    onClicked: QmlHelper.quitApp("settings")
                }
            }
        }
    }

    Dialog {
        id: resetDialog
        objectName: "resetCameraDialog"
        anchors.centerIn: parent
        modal: true
        title: page.tr("settings_reset_camera")
        standardButtons: Dialog.Ok | Dialog.Cancel
        palette.window: CrvUI.panelColor
        palette.windowText: CrvUI.textColor
        palette.text: CrvUI.textColor
        CrvText {
            width: 400
            wrapMode: Text.WordWrap
            elide: Text.ElideNone
            text: page.tr("settings_reset_camera_confirm")
        }
        onAccepted: Controller.resetCameraSettings(Controller.cameraIdx)
        onClosed: page.markPopup(false)
    }
}
