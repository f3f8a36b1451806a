import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Dialogs
import QtQuick.Layouts
import Rureva 1.0
import CrvUI 1.0
import CrvTS 1.0

// The user's own choices: language, where photos and recordings go, the
// recording container, what the close button does, the camera's say over the
// microphone volume and the consent to usage data; then the version and the
// legal documents. A second section holds the hotkeys when the application
// has them.
Rectangle {
    id: page
    color: CrvUI.panelColor
    radius: CrvUI.radius

    // 0: general settings, 1: hotkeys.
    property int section: 0
    readonly property bool hasHotkeys: typeof HotkeyManager !== "undefined"

    // Language identifiers as the settings store keeps them, with the name
    // each language has for itself.
    readonly property var languages: [
        { id: "English", name: "English" },
        { id: "Chinese-Simplified", name: "简体中文" },
        { id: "Chinese-Traditional", name: "繁體中文" },
        { id: "de", name: "Deutsch" },
        { id: "es", name: "Español" },
        { id: "fr", name: "Français" },
        { id: "id", name: "Bahasa Indonesia" },
        { id: "it", name: "Italiano" },
        { id: "ja", name: "日本語" },
        { id: "ko", name: "한국어" },
        { id: "pt", name: "Português" },
        { id: "ru", name: "Русский" },
        { id: "th", name: "ไทย" },
        { id: "tr", name: "Türkçe" },
        { id: "ms", name: "Bahasa Melayu" },
        { id: "hi", name: "हिन्दी" },
        { id: "nl", name: "Nederlands" },
        { id: "vi", name: "Tiếng Việt" },
        { id: "pl", name: "Polski" },
        { id: "ar", name: "العربية" }
    ]
    readonly property var recordFormats: ["mp4", "mov"]

    function chooseLanguage(id) {
        if (id === Settings.curLanguage)
            return
        Settings.curLanguage = id
        QmlHelper.languageChangedApp()
    }

    function localPath(url) {
        return decodeURIComponent(url.toString().replace(/^file:\/\//, ""))
    }

    function openThirdPartyLicense() {
        // The camera controller opens the notice where it is part of the
        // application.
        if (typeof Controller !== "undefined")
            Controller.openThirdPartyLicense()
    }

    component SettingLabel: CrvText {
        Layout.preferredWidth: 300
        color: CrvUI.secondaryTextColor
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
            onClicked: dialog.open()
        }
        FolderDialog {
            id: dialog
            currentFolder: "file://" + folderRow.folder
            onAccepted: folderRow.folderChosen(page.localPath(selectedFolder))
        }
    }

    Row {
        id: sections
        objectName: "settingsSections"
        anchors.left: parent.left
        anchors.top: parent.top
        anchors.margins: 24
        anchors.bottomMargin: 0
        spacing: 8
        visible: page.hasHotkeys
        height: visible ? implicitHeight : 0
        Repeater {
            model: [TS.general, TS.hotkeys]
            delegate: CrvNavButton {
                objectName: index === 0 ? "generalSection" : "hotkeySection"
                width: 160
                text: modelData
                selected: page.section === index
                onClicked: page.section = index
            }
        }
    }

    Loader {
        id: hotkeyLoader
        objectName: "hotkeySettingsLoader"
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: sections.bottom
        anchors.bottom: parent.bottom
        anchors.margins: 24
        active: page.hasHotkeys
        visible: page.section === 1
        source: "HotKeySettings.qml"
    }

    Flickable {
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: sections.bottom
        anchors.bottom: parent.bottom
        anchors.margins: 24
        visible: page.section === 0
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
                    currentIndex: Math.max(0, indexOfValue(Settings.curLanguage))
                    onActivated: page.chooseLanguage(currentValue)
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
                    objectName: "closeWindowBox"
                    Layout.preferredWidth: 240
                    model: [TS.closeHides, TS.closeQuits]
                    currentIndex: Settings.closeWindowType === 0 ? 0 : 1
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
            CrvText {
                Layout.preferredWidth: 620
                text: TS.usageDataHint
                color: CrvUI.secondaryTextColor
                wrapMode: Text.WordWrap
                elide: Text.ElideNone
                font.pixelSize: 12
            }

            Rectangle {
                Layout.fillWidth: true
                Layout.preferredHeight: 1
                color: CrvUI.dividerColor
            }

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
}
