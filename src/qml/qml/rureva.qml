import QtQuick
import QtQuick.Window
import QtQuick.Layouts
import QtQuick.Controls.Basic as QQC
import Rureva 1.0
import CrvUI 1.0
import CrvIcon 1.0
import CrvTS 1.0
import Corv.ts 1.0
import SystemTrayIcon 1.0
import FluFrameless 1.0
import "components"

Window {
    id: mainWin
    objectName: "mainWin"
    title: TS.appName
    width: CrvUI.mainWindowWidth
    height: CrvUI.mainWindowHeight
    minimumWidth: 960
    minimumHeight: 600
    visible: true
    color: CrvUI.windowColor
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

    property int currentPage: 0
    // Set while another window of the application has made this one
    // smaller to lie beside it: that size is lent, not the user's, and is
    // not kept for the next start.
    property bool givingRoom: false

    // The part of a page that holds no controls (its picture), in screen
    // coordinates: where another window of the application may lie when
    // there is no room beside this one. The shown page's unless `page` is
    // given; null where the page has none.
    function controlFreeArea(page) {
        function named(item, name) {
            if (!item)
                return null
            if (item.objectName === name)
                return item
            for (let i = 0; i < item.children.length; ++i) {
                const found = named(item.children[i], name)
                if (found)
                    return found
            }
            return null
        }
        const shown = page === undefined || page === currentPage
        const which = page === undefined ? currentPage : page
        if (!visible)
            return null
        let free = null
        if (which === 0)
            free = named(contentRoot, "previewArea")
        else if (which === 2 && shown)
            free = named(contentRoot, "overlayPictureColumn")
        if (!free || (shown && !free.visible) || free.width <= 0 || free.height <= 0)
            return null
        const p = free.mapToGlobal(0, 0)
        return Qt.rect(p.x, p.y, free.width, free.height)
    }

    // The window's size and state are kept in the section [MainWindow] of the
    // settings file. Loaded once the frameless item has added the title bar,
    // so that the stored height is applied on top of it; loaded by address so
    // that the window still opens where the settings module is missing.
    Loader { id: geometryLoader }
    Component.onCompleted: {
        QmlHelper.macApplyMainWindowChrome(mainWin)
        // The theme the user chose, kept by the camera controller.
        if (typeof Controller !== "undefined" && Controller !== null)
            CrvUI.colorMode = Controller.uiColorMode
        geometryLoader.setSource("components/CrvWindowGeometry.qml", {
            category: "MainWindow",
            fileName: Settings.startupIniPath,
            window: mainWin,
            barHeight: appBar.height,
            defaultWidth: CrvUI.mainWindowWidth,
            defaultHeight: CrvUI.mainWindowHeight
        })
    }

    // The close button hides the window or quits, as the user chose; quitting
    // asks first while a recording or an upload would be cut short.
    function requestClose() {
        if (Settings.closeWindowType === 0) {
            mainWin.hide()
            return
        }
        if (QmlHelper.appExitNeedsRecordingConfirm()) {
            exitDialog.fromCloseButton = true
            exitDialog.confirmType = QmlHelper.appExitRecordingConfirmType()
            mainWin.showFromTray()
            exitDialog.open()
            return
        }
        Qt.quit()
    }
    onClosing: function(close) {
        close.accepted = false
        mainWin.requestClose()
    }

    FluFrameless {
        id: frameless
        appbar: appBar
        minimizedButton: appBar.minimizeButton
        maximizeButton: appBar.maximizeButton
        closeButton: appBar.closeButton
        fixSize: false
        disabled: false
        topmost: false
        isDarkMode: !CrvUI.isLightMode
        useSystemEffect: true
        Component.onCompleted: {
            setHitTestVisible(appBar.buttonRow)
        }
        Component.onDestruction: onDestruction()
    }

    // The form the window had when it was last on screen, so that bringing
    // it back from the tray keeps it maximised or full screen.
    property int lastShownVisibility: Window.Windowed
    onVisibilityChanged: function(shown) {
        if (shown === Window.Windowed || shown === Window.Maximized || shown === Window.FullScreen)
            lastShownVisibility = shown
    }

    function showFromTray() {
        if (mainWin.visibility === Window.Minimized || !mainWin.visible) {
            if (lastShownVisibility === Window.FullScreen)
                mainWin.showFullScreen()
            else if (lastShownVisibility === Window.Maximized)
                mainWin.showMaximized()
            else
                mainWin.showNormal()
        }
        mainWin.raise()
        mainWin.requestActivate()
    }

    SystemTrayIcon {
        id: tray
        visible: true
        onShowMainWindowChanged: mainWin.showFromTray()
        onShowSettingsChanged: {
            mainWin.currentPage = 3
            mainWin.showFromTray()
        }
        // The tray's AI-recording entry does nothing while a meeting records
        // or is paused; otherwise it opens the meeting page and starts a
        // meeting there, so that a refusing check is shown where it can be
        // settled.
        onAiRecordingToggled: {
            if (aiMeetingLoader.item !== null && aiMeetingLoader.item.recording)
                return
            mainWin.currentPage = 4
            mainWin.showFromTray()
            if (aiMeetingLoader.item !== null)
                aiMeetingLoader.item.start(false)
        }
        onQuitAppToggled: {
            if (smartWhiteboardLoader.item !== null && smartWhiteboardLoader.item.visible)
                smartWhiteboardLoader.item.leave()
            exitDialog.fromCloseButton = false
            exitDialog.confirmType = QmlHelper.appExitRecordingConfirmType()
            mainWin.showFromTray()
            exitDialog.open()
        }
    }

    Loader {
        objectName: "aiRecordingPopupLoader"
        parent: contentRoot
        active: aiMeetingLoader.active
        source: active ? "airecording/AiRecordingPopup.qml" : ""
        onLoaded: {
            item.areaWidth = Qt.binding(function() { return contentRoot.width })
            item.areaHeight = Qt.binding(function() { return contentRoot.height })
            item.pageShown = Qt.binding(function() { return mainWin.currentPage === 4 })
            item.openPage.connect(function() { mainWin.currentPage = 4 })
        }
    }

    // A full-screen main window would keep covering the screen while the
    // user works in another application: it goes back to a window when the
    // application is no longer the active one.
    Connections {
        target: Qt.application
        function onStateChanged() {
            if (Qt.application.state === Qt.ApplicationActive || QmlHelper.isOurApplicationActive())
                return
            if (QmlHelper.isWindowFullScreen(mainWin))
                frameless.showNormal()
        }
    }

    // After the virtual camera's installation the system may want the
    // application or the computer restarted before the camera can be used.
    Connections {
        target: typeof VirtualCamInstall !== "undefined" ? VirtualCamInstall : null
        function onSystemExtensionMessage(enable, title, des) {
            extensionMessage.restartsApplication = enable
            extensionMessage.titleKey = title
            extensionMessage.textKey = des
            mainWin.showFromTray()
            extensionMessage.open()
        }
    }

    QQC.Dialog {
        id: extensionMessage
        objectName: "extensionRestartDialog"
        property bool restartsApplication: true
        property string titleKey: ""
        property string textKey: ""
        modal: true
        width: 420
        padding: 24
        anchors.centerIn: parent
        title: CorvTS.emptyStr + CorvTS.Str(titleKey)
        background: Rectangle { color: CrvUI.panelColor; radius: CrvUI.radius; border.color: CrvUI.dividerColor }
        header: CrvText {
            objectName: "extensionRestartTitle"
            padding: 24
            bottomPadding: 0
            font.bold: true
            text: extensionMessage.title
        }
        contentItem: CrvText {
            objectName: "extensionRestartText"
            text: CorvTS.emptyStr + CorvTS.Str(extensionMessage.textKey)
            wrapMode: Text.WordWrap
            elide: Text.ElideNone
        }
        footer: QQC.DialogButtonBox {
            background: null
            QQC.Button {
                objectName: "extensionRestartNow"
                text: CorvTS.emptyStr + CorvTS.Str("extension_restart_now")
                QQC.DialogButtonBox.buttonRole: QQC.DialogButtonBox.AcceptRole
            }
            QQC.Button {
                objectName: "extensionRestartLater"
                text: CorvTS.emptyStr + CorvTS.Str("extension_restart_later")
                QQC.DialogButtonBox.buttonRole: QQC.DialogButtonBox.RejectRole
            }
        }
        onAccepted: {
            if (restartsApplication)
                QmlHelper.restartApp()
            else
                QmlHelper.restartRoot()
        }
    }

    // The tray menu's texts follow the interface language.
    Connections {
        target: CorvTS
        function onLanguageChanged() { tray.translate() }
    }

    CrvExitDialog {
        id: exitDialog
        objectName: "exitDialog"
        anchors.centerIn: parent
        onAccepted: {
            // A local recording ends as closed by quitting; the shutdown
            // waits until its movie is finished before the process ends.
            if (typeof Previewer !== "undefined")
                Previewer.stopRecording(PreviewRecordEnums.FinishRecordReason.AppClosed)
            mainWin.hide()
            Qt.quit()
        }
    }

    // The teleprompter's player and script manager windows, created once
    // when the teleprompter is part of the application.
    Loader {
        id: teleprompterLoader
        objectName: "teleprompterLoader"
        active: typeof TeleprompterController !== "undefined"
        source: active ? "modules/teleprompter/TeleprompterWindows.qml" : ""
        onLoaded: item.mainWindow = mainWin
    }

    // The smart-whiteboard window, created once with the main window when
    // the view is part of the application.
    Loader {
        id: smartWhiteboardLoader
        objectName: "smartWhiteboardLoader"
        active: typeof SmartVideo === "object" && SmartVideo !== null
        source: active ? "virtualcamera/SmartWhiteboardWindow.qml" : ""
        onLoaded: item.mainWindow = mainWin
    }

    // The toolbar form of the application, offered by the camera controller.
    Loader {
        id: toolbarLoader
        objectName: "toolbarLoader"
        active: typeof toolbarSource === "string" && toolbarSource !== ""
        source: active ? toolbarSource : ""
    }

    Item {
        id: contentRoot
        objectName: "contentRoot"
        anchors.fill: parent
        Component.onCompleted: BeginnerGuide.addRootItem(contentRoot)

        CrvAppBar {
            id: appBar
            objectName: "appBar"
            window: mainWin
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.top: parent.top
            onMinimizeClicked: frameless.showMinimized()
            onMaximizeClicked: mainWin.visibility === Window.Maximized ? frameless.showNormal() : frameless.showMaximized()
            onCloseClicked: mainWin.requestClose()
        }

        // The question about usage data, asked until the user has answered
        // it here or on the settings page; it blocks nothing meanwhile.
        Rectangle {
            id: consentBar
            objectName: "dataConsentBar"
            anchors.top: appBar.bottom
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.margins: visible ? 12 : 0
            anchors.bottomMargin: 0
            visible: Settings.enableReportSettings
            // Each time the question has been on screen for a moment.
            Timer {
                objectName: "dataConsentShownTimer"
                interval: 1000
                running: consentBar.visible && mainWin.visible
                onTriggered: QmlHelper.reportShowAboutCollectionWinEvent(false)
            }
            height: visible ? consentRow.implicitHeight + 16 : 0
            radius: CrvUI.radius
            color: CrvUI.panelColor
            border.color: CrvUI.dividerColor
            function answer(share) {
                Settings.enableReportData = share
                Settings.enableReportSettings = false
                QmlHelper.reportWhetherAllowDataCollectionEvent(true, share)
            }
            RowLayout {
                id: consentRow
                anchors.fill: parent
                anchors.margins: 8
                anchors.leftMargin: 16
                spacing: 8
                CrvText {
                    Layout.fillWidth: true
                    wrapMode: Text.WordWrap
                    elide: Text.ElideNone
                    text: TS.crvTr("consent_question")
                }
                QQC.Button {
                    objectName: "consentShareButton"
                    text: TS.crvTr("consent_share")
                    onClicked: consentBar.answer(true)
                }
                QQC.Button {
                    objectName: "consentDeclineButton"
                    text: TS.crvTr("consent_decline")
                    onClicked: consentBar.answer(false)
                }
            }
        }

        RowLayout {
            anchors.top: consentBar.bottom
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            anchors.margins: 12
            spacing: 12

            Column {
                id: nav
                objectName: "navigation"
                // As wide as the longest word of an entry needs, so that a
                // label wraps only between words: a language written
                // without spaces keeps each label on one line.
                readonly property real neededWidth: {
                    let need = 0
                    for (let i = 0; i < children.length; ++i) {
                        if (children[i].visible && children[i].neededWidth !== undefined)
                            need = Math.max(need, children[i].neededWidth)
                    }
                    return need
                }
                Layout.preferredWidth: Math.min(CrvUI.navWidth * 1.6, Math.max(CrvUI.navWidth, neededWidth))
                Layout.fillHeight: true
                spacing: 4
                Repeater {
                    model: [
                        { glyph: CrvIcon.camera, label: TS.camera, name: "cameraEntry" },
                        { glyph: CrvIcon.preset, label: TS.presets, name: "presetsEntry" },
                        { glyph: CrvIcon.effect, label: TS.effects, name: "effectsEntry" },
                        { glyph: CrvIcon.settings, label: TS.settings, name: "settingsEntry" }
                    ]
                    delegate: CrvNavButton {
                        objectName: modelData.name
                        width: nav.width
                        glyph: modelData.glyph
                        text: modelData.label
                        selected: mainWin.currentPage === index
                        onClicked: {
                            // The virtual camera's pop-ups open at the entry
                            // that opened its page.
                            if (modelData.name === "effectsEntry" && typeof Controller !== "undefined"
                                    && Controller !== null) {
                                const p = mapToGlobal(0, 0)
                                Controller.virtualPop = Qt.point(Math.round(p.x), Math.round(p.y))
                            }
                            mainWin.currentPage = index
                        }
                    }
                }
                // AI meetings, when the meeting recorder is part of the
                // application.
                CrvNavButton {
                    id: aiMeetingEntry
                    objectName: "aiMeetingEntry"
                    width: nav.width
                    visible: aiMeetingLoader.active
                    glyph: CrvIcon.aiMeeting
                    text: TS.aiMeetings
                    selected: mainWin.currentPage === 4
                    onClicked: mainWin.currentPage = 4
                    // The running meeting's pop-up is placed beside this entry.
                    function keepPlace() { QmlHelper.setAiRecordPosition(aiMeetingEntry, 0, 0) }
                    onYChanged: keepPlace()
                    onWidthChanged: keepPlace()
                    onVisibleChanged: keepPlace()
                    Component.onCompleted: keepPlace()
                }
                // Control from a phone, with the camera controller.
                CrvNavButton {
                    objectName: "remoteControlEntry"
                    width: nav.width
                    visible: remoteControlLoader.active
                    glyph: CrvIcon.remoteControl
                    text: TS.remoteControl
                    selected: mainWin.currentPage === 5
                    onClicked: mainWin.currentPage = 5
                }
                // The teleprompter's entry, when the teleprompter is part of
                // the application: it opens the script manager window.
                CrvNavButton {
                    objectName: "teleprompterEntry"
                    width: nav.width
                    visible: teleprompterLoader.status === Loader.Ready
                    glyph: CrvIcon.teleprompter
                    text: TS.teleprompter
                    selected: false
                    onClicked: teleprompterLoader.item.openFromEntry()
                }
                // The smart whiteboard's entry, when the view is part of the
                // application: it opens the smart-whiteboard window.
                CrvNavButton {
                    objectName: "smartWhiteboardEntry"
                    width: nav.width
                    visible: smartWhiteboardLoader.status === Loader.Ready
                    glyph: CrvIcon.whiteboard
                    text: TS.smartWhiteboard
                    selected: smartWhiteboardLoader.item !== null && smartWhiteboardLoader.item.visible
                    onClicked: smartWhiteboardLoader.item.openFromEntry()
                }
                // The camera as a device: firmware, its log files and the
                // developer switches, in a page over the content.
                CrvNavButton {
                    objectName: "deviceEntry"
                    width: nav.width
                    visible: typeof Controller === "object" && Controller !== null
                    glyph: CrvIcon.settings
                    text: TS.deviceEntry
                    selected: devicePageLoader.item !== null && devicePageLoader.item.opened
                    onClicked: {
                        devicePageLoader.active = true
                        devicePageLoader.item.open()
                    }
                }
            }

            StackLayout {
                id: pages
                objectName: "pages"
                Layout.fillWidth: true
                Layout.fillHeight: true
                currentIndex: mainWin.currentPage

                Item {
                    // The camera controller offers its page when it is part
                    // of the application; without it the empty page stays.
                    readonly property string controllerPage: typeof cameraPageSource === "string" ? cameraPageSource : ""
                    Loader {
                        objectName: "cameraControlLoader"
                        anchors.fill: parent
                        active: parent.controllerPage !== ""
                        source: parent.controllerPage
                    }
                    CrvEmptyPage {
                        objectName: "cameraPage"
                        anchors.fill: parent
                        visible: parent.controllerPage === ""
                        title: TS.camera
                        glyph: CrvIcon.camera
                        message: TS.noCamera
                        hint: TS.noCameraHint
                    }
                }
                Item {
                    // The presets belong to the camera controller as well.
                    readonly property string presetPage: typeof cameraPageSource === "string" && cameraPageSource !== ""
                                                         ? "qrc:/controller/qml/PresetPage.qml" : ""
                    Loader {
                        objectName: "presetPageLoader"
                        anchors.fill: parent
                        active: parent.presetPage !== ""
                        source: parent.presetPage
                    }
                    CrvEmptyPage {
                        objectName: "presetPage"
                        anchors.fill: parent
                        visible: parent.presetPage === ""
                        title: TS.presets
                        glyph: CrvIcon.preset
                        message: TS.noPresets
                    }
                }
                Item {
                    // The virtual camera's effects, when its effect
                    // controller is part of the application; built the
                    // first time its entry is chosen, kept afterwards.
                    readonly property bool hasEffects: typeof VirtualController === "object"
                                                       && VirtualController !== null
                    readonly property bool shown: mainWin.currentPage === 2
                    // The overlay editor shares the page with the effects.
                    readonly property bool hasOverlays: typeof OverlayController === "object"
                                                        && OverlayController !== null
                    property bool opened: false
                    onShownChanged: if (shown) opened = true
                    QQC.TabBar {
                        id: effectTabs
                        objectName: "effectTabs"
                        visible: parent.hasEffects && parent.hasOverlays
                        height: visible ? implicitHeight : 0
                        anchors.top: parent.top
                        anchors.left: parent.left
                        CrvTabButton {
                            objectName: "effectsTab"
                            text: TS.crvTr("Effects")
                        }
                        CrvTabButton {
                            objectName: "overlaysTab"
                            text: TS.crvTr("Overlays")
                        }
                    }
                    Loader {
                        objectName: "effectsPageLoader"
                        anchors.top: effectTabs.bottom
                        anchors.left: parent.left
                        anchors.right: parent.right
                        anchors.bottom: parent.bottom
                        visible: effectTabs.currentIndex === 0
                        active: parent.hasEffects && parent.opened
                        source: active ? "virtualcamera/VirtualCameraEffectsPage.qml" : ""
                        onLoaded: item.showCameraPage.connect(function() { mainWin.currentPage = 0 })
                    }
                    Loader {
                        objectName: "overlayEditorLoader"
                        anchors.top: effectTabs.bottom
                        anchors.left: parent.left
                        anchors.right: parent.right
                        anchors.bottom: parent.bottom
                        active: parent.hasOverlays && parent.opened && effectTabs.currentIndex === 1
                        source: active ? "virtualcamera/OverlayEditorPage.qml" : ""
                    }
                    CrvEmptyPage {
                        objectName: "effectPage"
                        anchors.fill: parent
                        visible: !parent.hasEffects
                        title: TS.effects
                        glyph: CrvIcon.effect
                        message: TS.noEffects
                        hint: TS.noEffectsHint
                    }
                }
                CrvSettingsPage {
                    objectName: "settingsPage"
                }
                Loader {
                    id: aiMeetingLoader
                    objectName: "aiMeetingLoader"
                    active: typeof AiRecordingViewModel === "object" && AiRecordingViewModel !== null
                    source: active ? "airecording/AiMeetingPage.qml" : ""
                }
                Loader {
                    id: remoteControlLoader
                    objectName: "remoteControlLoader"
                    active: typeof cameraPageSource === "string" && cameraPageSource !== ""
                    source: active ? "qrc:/controller/qml/RemoteControlPage.qml" : ""
                }
            }
        }
        // The first-start guide over the whole window.
        CrvBeginnerGuide {
            id: beginnerGuide
            anchors.fill: parent
            mainWindow: mainWin
            setResizable: function (on) { frameless.setResizeFlag(on) }
        }
        Loader {
            id: devicePageLoader
            objectName: "devicePageLoader"
            active: false
            source: active ? "device/DevicePage.qml" : ""
            onLoaded: {
                item.parent = contentRoot
                item.x = Qt.binding(function() { return CrvUI.navWidth + 24 })
                item.y = Qt.binding(function() { return appBar.height + 12 })
                item.width = Qt.binding(function() { return contentRoot.width - CrvUI.navWidth - 36 })
                item.height = Qt.binding(function() { return contentRoot.height - appBar.height - 24 })
            }
        }
    }
}
