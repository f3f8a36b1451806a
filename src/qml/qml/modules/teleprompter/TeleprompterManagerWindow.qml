import QtQuick
import QtQuick.Window
import QtQuick.Controls.Basic
import Rureva 1.0
import CrvUI 1.0
import CrvTS 1.0

// The window in which the user keeps teleprompter scripts: the list on the
// left, the editor of the current script on the right (or, without scripts,
// a button that creates the first).
Window {
    id: managerWin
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
    objectName: "teleprompterManager"
    property var mainWindow: null
    property bool listFolded: false

    width: 840
    height: 600
    minimumWidth: 840
    maximumWidth: 840
    minimumHeight: 600
    maximumHeight: 600
    flags: Qt.Window | Qt.FramelessWindowHint
    transientParent: mainWindow
    color: CrvUI.windowColor
    title: tr("teleprompter")
    visible: false

    function tr(key) { return TS.crvTr(key) }

    function availableArea() {
        if (typeof Controller !== "undefined" && Controller) {
            const r = Controller.screenAvailableGeometryForWindow(managerWin)
            if (r.width > 0 && r.height > 0)
                return r
        }
        return Qt.rect(0, 0, Screen.desktopAvailableWidth, Screen.desktopAvailableHeight)
    }
    function applyFloating() {
        if (typeof QmlHelper === "undefined")
            return
        if (mainWindow && mainWindow.visibility === Window.FullScreen)
            QmlHelper.setWindowFullScreenAuxiliaryBehavior(managerWin)
        else
            QmlHelper.resetWindowFullScreenAuxiliaryBehavior(managerWin, false)
    }
    function showAndActivate() {
        if (visibility === Window.Minimized) {
            if (typeof QmlHelper === "undefined" || !QmlHelper.restoreMinimizedWindow(managerWin))
                showNormal()
            return
        }
        applyFloating()
        if (!visible) {
            if (mainWindow) {
                x = Math.max(0, mainWindow.x + (mainWindow.width - width) / 2)
                y = Math.max(0, mainWindow.y + (mainWindow.height - height) / 2)
            }
            show()
        }
        Qt.callLater(function() {
            managerWin.applyFloating()
            managerWin.raise()
            managerWin.requestActivate()
        })
    }
    onVisibleChanged: if (!visible) TeleprompterViewModel.flush()
    onYChanged: {
        const a = availableArea()
        if (y > a.y + a.height)
            y = a.y + a.height
    }

    // --- title bar
    Rectangle {
        id: titleBar
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        height: CrvUI.appBarHeight
        color: CrvUI.appBarColor
        MouseArea {
            anchors.fill: parent
            onPressed: managerWin.startSystemMove()
        }
        Text {
            anchors.left: parent.left
            anchors.leftMargin: 16
            anchors.verticalCenter: parent.verticalCenter
            text: managerWin.tr("teleprompter")
            color: CrvUI.textColor
            font.family: CrvUI.fontFamily
            font.pixelSize: 14
            font.bold: true
        }
        TeleprompterButton {
            objectName: "teleprompterManagerClose"
            anchors.right: parent.right
            anchors.rightMargin: 6
            anchors.verticalCenter: parent.verticalCenter
            glyph: "\u2715"
            onClicked: managerWin.hide()
        }
    }

    TeleprompterScriptList {
        id: scriptList
        anchors.left: parent.left
        anchors.top: titleBar.bottom
        anchors.bottom: parent.bottom
        width: managerWin.listFolded ? 0 : 240
        visible: !managerWin.listFolded
        onFoldRequested: managerWin.listFolded = true
        onDeleteRequested: function(scriptId, title) {
            deleteBox.scriptId = scriptId
            deleteBox.scriptTitle = title
            deleteBox.open()
        }
    }

    Item {
        id: rightPane
        anchors.left: scriptList.right
        anchors.right: parent.right
        anchors.top: titleBar.bottom
        anchors.bottom: parent.bottom
        anchors.margins: 20

        TeleprompterButton {
            objectName: "teleprompterUnfoldButton"
            anchors.left: parent.left
            anchors.leftMargin: -16
            anchors.verticalCenter: parent.verticalCenter
            visible: managerWin.listFolded
            glyph: "\u203a"
            tip: managerWin.tr("teleprompter_script_list")
            onClicked: managerWin.listFolded = false
        }
        TeleprompterScriptEditor {
            anchors.fill: parent
            anchors.leftMargin: managerWin.listFolded ? 20 : 0
            visible: TeleprompterViewModel.hasScripts
            onStartRequested: managerWin.hide()
            onToastRequested: function(text) { toast.show(text) }
            onErrorRequested: function(text) {
                errorBox.message = text
                errorBox.open()
            }
        }
        TeleprompterEmptyState {
            anchors.fill: parent
            visible: !TeleprompterViewModel.hasScripts
        }
    }

    // A short note at the bottom of the window.
    Rectangle {
        id: toast
        objectName: "teleprompterToast"
        property string text
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 32
        width: toastText.implicitWidth + 32
        height: 36
        radius: 18
        color: "#cc000000"
        visible: false
        function show(message) {
            text = message
            visible = true
            toastTimer.restart()
        }
        Text { id: toastText; anchors.centerIn: parent; text: toast.text; color: "white" }
        Timer { id: toastTimer; interval: 2000; onTriggered: toast.visible = false }
    }

    Popup {
        id: errorBox
        objectName: "teleprompterImportError"
        property string message
        anchors.centerIn: parent
        modal: true
        width: 320
        padding: 20
        background: Rectangle { color: CrvUI.panelColor; radius: CrvUI.radius; border.color: CrvUI.dividerColor }
        contentItem: Column {
            spacing: 16
            Text { width: 280; wrapMode: Text.Wrap; text: errorBox.message; color: CrvUI.textColor }
            Button { text: managerWin.tr("pop_got_it"); onClicked: errorBox.close() }
        }
    }

    Popup {
        id: deleteBox
        objectName: "teleprompterDeleteConfirm"
        property int scriptId: -1
        property string scriptTitle
        anchors.centerIn: parent
        modal: true
        width: 340
        padding: 20
        background: Rectangle { color: CrvUI.panelColor; radius: CrvUI.radius; border.color: CrvUI.dividerColor }
        contentItem: Column {
            spacing: 16
            Text { text: managerWin.tr("delete_script"); color: CrvUI.textColor; font.bold: true }
            Text { width: 300; elide: Text.ElideRight; text: deleteBox.scriptTitle; color: CrvUI.secondaryTextColor }
            Row {
                spacing: 12
                Button { text: managerWin.tr("cancel"); onClicked: deleteBox.close() }
                Button {
                    objectName: "teleprompterDeleteConfirmButton"
                    text: managerWin.tr("delete_preset")
                    palette.buttonText: "white"
                    // As large as the button beside it.
                    background: Rectangle {
                        implicitWidth: 100
                        implicitHeight: 40
                        color: CrvUI.dangerColor
                        radius: 4
                    }
                    onClicked: {
                        TeleprompterViewModel.deleteScript(deleteBox.scriptId)
                        deleteBox.close()
                    }
                }
            }
        }
    }
}
