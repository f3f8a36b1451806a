import QtQuick
import Rureva 1.0

// The teleprompter's two windows, created once with the main window: the
// floating player and the script manager.
Item {
    id: windows
    property var mainWindow: null
    property alias player: playerWindow
    property alias manager: managerWindow

    // The teleprompter entry of the main window.
    function openFromEntry() {
        TeleprompterViewModel.reportClickTeleprompterEntry()
        managerWindow.showAndActivate()
    }

    TeleprompterPlayerWindow {
        id: playerWindow
        mainWindow: windows.mainWindow
        onOpenTeleprompterSettings: function(scriptId) {
            TeleprompterController.pause()
            TeleprompterViewModel.selectScript(scriptId)
            managerWindow.showAndActivate()
        }
    }
    TeleprompterManagerWindow {
        id: managerWindow
        mainWindow: windows.mainWindow
    }

    // When the last camera goes, there is nobody to read to: both windows
    // close.
    Connections {
        target: typeof Controller !== "undefined" ? Controller : null
        ignoreUnknownSignals: true
        function onCameraChanged() {
            if (Controller.camera !== null)
                return
            managerWindow.hide()
            TeleprompterController.closePlayer()
        }
    }
}
