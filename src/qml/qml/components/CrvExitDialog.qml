import QtQuick
import QtQuick.Controls.Basic
import CrvUI 1.0
import Corv.ts 1.0

// Asks before quitting while a recording or an upload would be cut short.
// confirmType: 0 a local recording, 1 or 2 an AI recording, 3 uploads.
// fromCloseButton: asked by the window's close button rather than the tray.
Dialog {
    id: dialog
    property int confirmType: 0
    property bool fromCloseButton: false
    modal: true
    width: 420
    padding: 24
    readonly property string titleKey: confirmType === 3 ? "airecording_exit_pcapp_stop_sure_uploading"
                                       : confirmType > 0 ? "airecording_exit_pcapp_stop_sure"
                                       : fromCloseButton ? "recording_close_pcapp_stop_sure"
                                       : "recording_exit_pcapp_stop_sure"
    readonly property string buttonKey: confirmType === 3 ? "airecording_exit_pcapp_stop_sure_uploading.ok"
                                        : confirmType > 0 ? "airecording_exit_pcapp_stop_sure.ok"
                                        : fromCloseButton ? "Confirm"
                                        : "Got it"
    background: Rectangle { color: CrvUI.panelColor; radius: CrvUI.radius; border.color: CrvUI.dividerColor }
    contentItem: CrvText {
        text: CorvTS.emptyStr + CorvTS.Str(dialog.titleKey)
        wrapMode: Text.WordWrap
        elide: Text.ElideNone
    }
    footer: DialogButtonBox {
        background: null
        Button {
            text: CorvTS.emptyStr + CorvTS.Str(dialog.buttonKey)
            DialogButtonBox.buttonRole: DialogButtonBox.AcceptRole
        }
        Button {
            text: CorvTS.emptyStr + CorvTS.Str("Cancel")
            DialogButtonBox.buttonRole: DialogButtonBox.RejectRole
        }
    }
}
