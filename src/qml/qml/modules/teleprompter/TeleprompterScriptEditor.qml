import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Dialogs
import QtQuick.Shapes
import Rureva 1.0
import CrvUI 1.0
import CrvTS 1.0
import "../../components/FileDialogLook.js" as FileDialogLook

// The editor of the current script: title, meta line and start button,
// the text, and the import of a text file. Edits are saved a moment after
// the last keystroke, at once when the field is left or another script is
// chosen.
Item {
    id: editor
    objectName: "teleprompterScriptEditor"

    signal startRequested()
    signal toastRequested(string text)
    signal errorRequested(string text)

    readonly property int maxTitleChars: 50
    readonly property int limit: TeleprompterViewModel.maxScriptChars
    property int editingId: -1
    property int pendingTitleId: -1
    property int pendingContentId: -1
    property int pendingContentSource: TeleprompterViewModel.ContentSourceManualInput
    property string lastAcceptedText: ""
    property bool settingText: false
    property bool pasteKeyPressed: false
    property bool importPending: false
    property string pendingImportUrl: ""
    property real lastLimitToastMs: 0
    readonly property bool importBusy: importPending || TeleprompterViewModel.importInProgress

    function tr(key) { return TS.crvTr(key) }

    function limitToast(withSuffix) {
        const now = Date.now()
        if (now - lastLimitToastMs < 1200)
            return
        lastLimitToastMs = now
        toastRequested(tr(withSuffix ? "ach_support_input_chars_with_suffix" : "ach_support_input_chars"))
    }

    // --- saving
    function saveTitleNow() {
        titleTimer.stop()
        if (pendingTitleId < 0)
            return
        const id = pendingTitleId
        pendingTitleId = -1
        TeleprompterViewModel.renameScript(id, titleField.text)
        if (titleField.text.trim() === "" && id === TeleprompterViewModel.currentScriptId)
            titleField.text = TeleprompterViewModel.currentScriptTitle
    }
    function saveContentNow() {
        contentTimer.stop()
        if (pendingContentId < 0)
            return
        const id = pendingContentId
        pendingContentId = -1
        TeleprompterViewModel.updateScriptContent(id, contentArea.text, pendingContentSource)
    }
    function setContentText(text) {
        settingText = true
        contentArea.text = text
        settingText = false
        lastAcceptedText = text
    }
    function syncFromManager(force) {
        const changed = force || editingId !== TeleprompterViewModel.currentScriptId
        if (changed) {
            saveTitleNow()
            saveContentNow()
        }
        if (changed || !titleField.activeFocus)
            titleField.text = TeleprompterViewModel.currentScriptTitle
        if (changed || !contentArea.activeFocus)
            setContentText(TeleprompterViewModel.currentScriptContent)
        editingId = TeleprompterViewModel.currentScriptId
    }
    Component.onCompleted: syncFromManager(true)

    Timer { id: titleTimer; interval: 300; onTriggered: editor.saveTitleNow() }
    Timer { id: contentTimer; interval: 400; onTriggered: editor.saveContentNow() }

    Connections {
        target: TeleprompterViewModel
        function onCurrentScriptChanged() { editor.syncFromManager(false) }
        function onImportInProgressChanged() {
            if (TeleprompterViewModel.importInProgress)
                return
            editor.syncFromManager(true)
            if (contentArea.text.trim() !== "")
                contentArea.forceActiveFocus()
        }
        function onImportStateChanged() {
            if (TeleprompterViewModel.importState === TeleprompterViewModel.ImportFailed)
                editor.errorRequested(editor.tr(TeleprompterViewModel.importStatusKey))
        }
        function onImportSucceeded() { editor.toastRequested(editor.tr("teleprompter_import_success")) }
        function onScriptContentLimitReached(source) {
            editor.limitToast(source === TeleprompterViewModel.ContentSourceImport
                              || source === TeleprompterViewModel.ContentSourcePaste)
        }
    }

    // --- import
    function beginImport(url) {
        if (importBusy)
            return
        importPending = true
        pendingImportUrl = String(url)
        progress.value = 0.28
        Qt.callLater(startPendingImport)
    }
    function startPendingImport() {
        if (!importPending)
            return
        const ok = TeleprompterViewModel.startImportTextFileToCurrentScript(pendingImportUrl)
        importPending = false
        if (!ok)
            errorRequested(tr("teleprompter_import_error_unknown"))
    }
    function cancelImport() {
        if (importPending) {
            importPending = false
            return
        }
        TeleprompterViewModel.cancelImport()
    }
    FileDialog {
        id: fileDialog
        // The home folder the first time, where the user went afterwards.
        Component.onCompleted: currentFolder = QmlHelper.dialogFolder("")
        // Qt's own dialog in the theme, its highlighted file the one it opens.
        onVisibleChanged: if (visible) FileDialogLook.adjust(fileDialog, editor, CrvUI.windowColor)
        nameFilters: ["Text files (*.txt)"]
        onAccepted: editor.beginImport(selectedFile)
    }
    Timer {
        interval: 420
        repeat: true
        running: editor.importBusy
        onTriggered: progress.value = progress.value + 0.12 > 0.72 ? 0.30 : progress.value + 0.12
    }

    // --- title and meta line
    TextField {
        id: titleField
        objectName: "teleprompterTitleField"
        anchors.left: parent.left
        anchors.right: startButton.left
        anchors.top: parent.top
        anchors.rightMargin: 12
        maximumLength: editor.maxTitleChars
        readOnly: editor.importBusy
        font.family: CrvUI.fontFamily
        font.pixelSize: CrvUI.titleFontSize
        color: CrvUI.textColor
        background: Rectangle { color: "transparent"; border.color: titleField.activeFocus ? CrvUI.accentColor : "transparent"; radius: 4 }
        property int previousLength: 0
        Keys.onPressed: function(event) {
            if (text.length >= editor.maxTitleChars && selectedText === "" && event.text.length > 0
                    && event.text.charCodeAt(0) >= 32 && !(event.modifiers & Qt.ControlModifier))
                editor.toastRequested(editor.tr("ach_max_title_chars"))
        }
        onTextEdited: {
            if (text.length >= editor.maxTitleChars && text.length - previousLength > 1)
                editor.toastRequested(editor.tr("ach_max_title_chars"))
            previousLength = text.length
            if (activeFocus && editor.editingId === TeleprompterViewModel.currentScriptId) {
                editor.pendingTitleId = editor.editingId
                titleTimer.restart()
            }
        }
        onTextChanged: previousLength = text.length
        onAccepted: editor.saveTitleNow()
        onEditingFinished: editor.saveTitleNow()
    }
    Text {
        id: meta
        objectName: "teleprompterMeta"
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: titleField.bottom
        anchors.topMargin: 6
        // A longer language's line goes on to a second one.
        wrapMode: Text.Wrap
        text: TeleprompterViewModel.formatTimestamp(TeleprompterViewModel.currentScriptUpdatedAt) + "   "
              + editor.tr("%1words").replace("%1", TeleprompterViewModel.currentScriptWordCount)
        color: TeleprompterViewModel.currentScriptWordCount === editor.limit ? CrvUI.dangerColor : CrvUI.secondaryTextColor
        font.family: CrvUI.fontFamily
        font.pixelSize: 12
    }
    Button {
        id: startButton
        objectName: "teleprompterStartButton"
        anchors.right: parent.right
        anchors.top: parent.top
        visible: TeleprompterViewModel.currentScriptContent !== ""
        enabled: TeleprompterViewModel.currentScriptId >= 0
        text: editor.tr("start_teleprompter")
        onClicked: {
            TeleprompterController.startPausedOrActivate(TeleprompterViewModel.currentScriptId)
            editor.startRequested()
        }
    }

    // --- content
    ScrollView {
        id: contentScroll
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: meta.bottom
        anchors.bottom: parent.bottom
        anchors.topMargin: 12
        TextArea {
            id: contentArea
            objectName: "teleprompterContentArea"
            wrapMode: TextEdit.Wrap
            readOnly: editor.importBusy
            color: CrvUI.textColor
            font.family: CrvUI.fontFamily
            font.pixelSize: 15
            placeholderText: editor.tr("input_content_text")
            placeholderTextColor: CrvUI.secondaryTextColor
            background: Rectangle { color: CrvUI.panelColor; radius: CrvUI.radius }
            Keys.onPressed: function(event) {
                if (event.matches(StandardKey.Paste)
                        || (event.key === Qt.Key_Insert && (event.modifiers & Qt.ShiftModifier))) {
                    editor.pasteKeyPressed = true
                    return
                }
                if (length >= editor.limit && selectedText === "" && event.text.length > 0
                        && event.text.charCodeAt(0) >= 32 && !(event.modifiers & Qt.ControlModifier)) {
                    event.accepted = true
                    editor.limitToast(false)
                }
            }
            onTextChanged: {
                if (editor.settingText)
                    return
                let value = text
                const paste = editor.pasteKeyPressed || value.length - editor.lastAcceptedText.length > 1
                editor.pasteKeyPressed = false
                if (value.length > editor.limit) {
                    const overflow = value.length - editor.limit
                    const cursor = cursorPosition
                    const newCursor = Math.max(0, cursor - overflow)
                    value = value.slice(0, newCursor) + value.slice(cursor)
                    editor.settingText = true
                    text = value
                    cursorPosition = newCursor
                    editor.settingText = false
                    editor.limitToast(paste)
                }
                if (value === editor.lastAcceptedText)
                    return
                editor.lastAcceptedText = value
                if (editor.editingId === TeleprompterViewModel.currentScriptId) {
                    editor.pendingContentId = editor.editingId
                    editor.pendingContentSource = paste ? TeleprompterViewModel.ContentSourcePaste
                                                        : TeleprompterViewModel.ContentSourceManualInput
                    contentTimer.restart()
                }
            }
            onActiveFocusChanged: if (!activeFocus) editor.saveContentNow()
        }
    }

    // The drop zone of an empty script.
    DropArea {
        id: dropZone
        objectName: "teleprompterDropZone"
        anchors.centerIn: contentScroll
        width: Math.min(contentScroll.width - 48, 420)
        height: 160
        visible: contentArea.text === "" && contentArea.preeditText === "" && !editor.importBusy
        keys: ["text/uri-list"]
        onDropped: function(drop) {
            if (drop.hasUrls && drop.urls.length > 0)
                editor.beginImport(drop.urls[0])
        }
        Shape {
            anchors.fill: parent
            ShapePath {
                strokeColor: dropZone.containsDrag ? CrvUI.accentColor : CrvUI.dividerColor
                strokeWidth: 1.5
                strokeStyle: ShapePath.DashLine
                fillColor: "transparent"
                startX: 0; startY: 0
                PathLine { x: dropZone.width; y: 0 }
                PathLine { x: dropZone.width; y: dropZone.height }
                PathLine { x: 0; y: dropZone.height }
                PathLine { x: 0; y: 0 }
            }
        }
        Column {
            anchors.centerIn: parent
            spacing: 10
            Button {
                anchors.horizontalCenter: parent.horizontalCenter
                text: editor.tr("select_file")
                onClicked: fileDialog.open()
            }
            Text {
                anchors.horizontalCenter: parent.horizontalCenter
                text: dropZone.containsDrag ? "+" : editor.tr("drag_txt_file_here")
                color: dropZone.containsDrag ? CrvUI.accentColor : CrvUI.secondaryTextColor
                font.pixelSize: dropZone.containsDrag ? 28 : 12
            }
        }
    }

    // Import under way.
    Rectangle {
        objectName: "teleprompterImportProgress"
        anchors.centerIn: contentScroll
        width: 280
        height: 110
        radius: CrvUI.radius
        color: CrvUI.panelColor
        border.color: CrvUI.dividerColor
        visible: editor.importBusy
        Column {
            anchors.centerIn: parent
            spacing: 10
            Text { anchors.horizontalCenter: parent.horizontalCenter; text: editor.tr("importing_file"); color: CrvUI.textColor }
            ProgressBar {
                id: progress
                width: 220
                from: 0
                to: 1
                Behavior on value { NumberAnimation { duration: 220 } }
            }
            Button {
                anchors.horizontalCenter: parent.horizontalCenter
                text: editor.tr("cancel")
                onClicked: editor.cancelImport()
            }
        }
    }
}
