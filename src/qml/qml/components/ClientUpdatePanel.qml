import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Rureva 1.0
import CrvUI 1.0
import CrvTS 1.0
import Corv.ts 1.0

// The check for a newer version of this application: the version found, its
// notes and whether it is an important update. The update itself is the
// user's to install: "Download" opens the download page in the browser.
ColumnLayout {
    id: panel
    spacing: 8

    function tr(key) { return CorvTS.emptyStr + CorvTS.Str(key) }

    readonly property int state: AppUpgradeTask.state
    readonly property bool found: state === AppUpgradeTask.FoundNew

    // A newer version also marks the settings entry.
    onFoundChanged: if (typeof Controller !== "undefined" && Controller !== null) Controller.showRedDot = found

    // A check the user asked for ends in a passing notification of its
    // outcome. A check that ends within the click asked nobody (no update
    // service is set up); one that returns to nothing later got no usable
    // answer.
    property bool checkAsked: false
    property bool checkInClick: false
    function reportCheck(atOnce) {
        panel.checkAsked = false
        if (panel.state === AppUpgradeTask.NoNew)
            notice.show(panel.tr("settings_update_latest"), false)
        else if (panel.found)
            notice.show(panel.tr("settings_update_found%1").replace("%1", AppUpgradeTask.updateVersion), false)
        else if (panel.state === AppUpgradeTask.None)
            notice.show(panel.tr(atOnce ? "settings_update_unavailable" : "settings_update_no_answer"), true)
    }
    Connections {
        target: AppUpgradeTask
        function onStateChanged() {
            if (panel.checkAsked && !panel.checkInClick && AppUpgradeTask.state !== AppUpgradeTask.Checking)
                panel.reportCheck(false)
        }
    }

    RowLayout {
        spacing: 8
        Button {
            objectName: "checkUpdateButton"
            text: panel.tr("settings_check_update")
            enabled: panel.state !== AppUpgradeTask.Checking
            onClicked: {
                panel.checkAsked = true
                panel.checkInClick = true
                AppUpgradeTask.checkNewVersion()
                panel.checkInClick = false
                if (panel.state !== AppUpgradeTask.Checking)
                    panel.reportCheck(true)
            }
        }
        BusyIndicator {
            visible: panel.state === AppUpgradeTask.Checking
            running: visible
            Layout.preferredWidth: 24
            Layout.preferredHeight: 24
        }
        CrvText {
            objectName: "updateStateText"
            Layout.fillWidth: true
            color: panel.state === AppUpgradeTask.CheckFailed ? CrvUI.dangerColor : CrvUI.secondaryTextColor
            wrapMode: Text.WordWrap
            elide: Text.ElideNone
            text: panel.state === AppUpgradeTask.Checking ? panel.tr("settings_update_checking")
                  : panel.state === AppUpgradeTask.NoNew ? panel.tr("settings_update_latest")
                  : panel.state === AppUpgradeTask.CheckFailed
                    ? panel.tr("settings_update_failed") + (AppUpgradeTask.errorInfo !== "" ? " (" + AppUpgradeTask.errorInfo + ")" : "")
                  : panel.found ? panel.tr("settings_update_found%1").replace("%1", AppUpgradeTask.updateVersion)
                  : ""
        }
    }

    Rectangle {
        objectName: "updateDetails"
        Layout.fillWidth: true
        Layout.maximumWidth: 640
        visible: panel.found
        implicitHeight: details.implicitHeight + 24
        radius: CrvUI.radius
        color: CrvUI.windowColor
        border.color: AppUpgradeTask.importantUpdate ? CrvUI.dangerColor : CrvUI.dividerColor

        ColumnLayout {
            id: details
            anchors.fill: parent
            anchors.margins: 12
            spacing: 6
            CrvText {
                objectName: "importantUpdateText"
                visible: AppUpgradeTask.importantUpdate || AppUpgradeTask.forceUpdate
                text: AppUpgradeTask.forceUpdate ? panel.tr("settings_update_required")
                                                 : panel.tr("settings_update_important")
                color: CrvUI.dangerColor
                font.bold: true
            }
            Repeater {
                model: AppUpgradeTask.updateNotes
                delegate: CrvText {
                    Layout.fillWidth: true
                    text: "• " + modelData
                    wrapMode: Text.WordWrap
                    elide: Text.ElideNone
                }
            }
            CrvText {
                objectName: "downloadUrlText"
                Layout.fillWidth: true
                text: AppUpgradeTask.downloadUrl
                color: CrvUI.secondaryTextColor
                font.pixelSize: 12
            }
            RowLayout {
                spacing: 8
                Button {
                    objectName: "downloadClientButton"
                    text: panel.tr("settings_update_open_download")
                    enabled: AppUpgradeTask.downloadUrl !== ""
                    onClicked: AppUpgradeTask.downloadClient()
                }
                // An important update already put off once is not put off again.
                Button {
                    objectName: "ignoreUpdateButton"
                    visible: !AppUpgradeTask.forceUpdate
                             && !(AppUpgradeTask.importantUpdate && AppUpgradeTask.ignoreImportantUpdate)
                    text: panel.tr("settings_update_later")
                    onClicked: {
                        Settings.setAppIgnoreUpdateTime()
                        ignoredText.visible = true
                    }
                }
            }
            CrvText {
                id: ignoredText
                objectName: "updateIgnoredText"
                visible: false
                text: panel.tr("settings_update_reminder_later")
                color: CrvUI.secondaryTextColor
            }
        }
    }

    Popup {
        id: notice
        objectName: "updateNotice"
        // At the bottom of the window, wherever the panel sits in it.
        parent: panel.Window.window ? panel.Window.window.contentItem : panel
        x: parent ? Math.round((parent.width - width) / 2) : 0
        y: parent ? parent.height - height - 24 : 0
        width: parent ? Math.min(parent.width - 32, noticeText.implicitWidth + 32) : 0
        closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
        property bool isError: false
        function show(text, isError) {
            noticeText.text = text
            notice.isError = isError
            open()
            noticeTimer.restart()
        }
        background: Rectangle {
            radius: CrvUI.radius
            color: CrvUI.panelColor
            border.width: 2
            border.color: notice.isError ? CrvUI.dangerColor : CrvUI.accentColor
        }
        contentItem: Text {
            id: noticeText
            objectName: "updateNoticeText"
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.WordWrap
            color: notice.isError ? CrvUI.dangerColor : CrvUI.textColor
            font.family: CrvUI.fontFamily
            font.pixelSize: CrvUI.fontSize
        }
        Timer {
            id: noticeTimer
            interval: 4000
            onTriggered: notice.close()
        }
    }
}
