import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Rureva 1.0
import CrvUI 1.0
import Corv.ts 1.0

// Photo and recording controls of the live picture: take a photo, start,
// pause, resume and stop a recording, with the recorder's state and the
// elapsed time. The files go to the folders chosen on the settings page.
ColumnLayout {
    id: root
    spacing: 6

    // Outcomes and warnings for the page's passing notification.
    signal notice(string text, bool isError)
    function t(key) { return CorvTS.emptyStr + CorvTS.Str(key) }
    // No microphone: the recording is made, without a sound track.
    readonly property bool noMicrophone: typeof AudioController === "object" && AudioController !== null
                                         && AudioController.audioDevices.length === 0
    readonly property string noSoundText: t("No microphone found: this recording will have no sound.")

    readonly property bool previewing: Previewer.state === PreviewRecordEnums.PreviewState.Previewing
    readonly property int recorderState: Previewer.recorderState
    readonly property bool idle: recorderState === PreviewRecordEnums.RecorderState.Idle
    readonly property bool recording: recorderState === PreviewRecordEnums.RecorderState.Recording
    readonly property bool paused: recorderState === PreviewRecordEnums.RecorderState.Paused
    // The outcome of the last photo or recording, shown until the next one.
    property string message: ""
    property bool messageIsError: false

    function stateText() {
        switch (recorderState) {
        case PreviewRecordEnums.RecorderState.Starting: return ("Starting recording…")
        case PreviewRecordEnums.RecorderState.Recording: return ("Recording")
        case PreviewRecordEnums.RecorderState.Paused: return ("Paused")
        case PreviewRecordEnums.RecorderState.Stopping: return ("Saving recording…")
        default: return ("Not recording")
        }
    }

    function toggleRecording() {
        if (idle) {
            message = ""
            if (noMicrophone && !Previewer.muteRecording)
                root.notice(noSoundText, false)
            Previewer.startRecording()
        } else if (recording || paused) {
            Previewer.stopRecording(PreviewRecordEnums.FinishRecordReason.MainWindowClicked)
        }
    }

    function togglePause() {
        if (recording)
            Previewer.pauseRecording()
        else if (paused)
            Previewer.continueRecording()
    }

    Connections {
        target: Previewer
        // The previewer names the folder (or the failure) in its toast text
        // right after it reports the photo.
        function onCaptureFinished(success) {
            Qt.callLater(function () {
                root.messageIsError = !success
                root.message = success ? root.t("Photo saved in %1").arg(Previewer.toastDesc) : Previewer.toastDesc
                if (!success) root.notice(root.message, true)
            })
        }
        function onRecordFinished(success) {
            root.messageIsError = !success
            root.message = success ? root.t("Recording saved in %1").arg(Previewer.toastDesc)
                                    : root.t("The recording could not be saved.")
            if (!success) root.notice(root.message, true)
        }
        function onRecordErrorOccurred(errStr) {
            root.messageIsError = true
            root.message = root.t(errStr)
            root.notice(root.message, true)
        }
    }

    Flow {
        Layout.fillWidth: true
        spacing: 8
        Button {
            objectName: "photoButton"
            text: root.t("Take photo")
            enabled: root.previewing
            onClicked: Previewer.capturePic()
        }
        Button {
            objectName: "recordButton"
            text: root.idle ? root.t("Record") : root.t("Stop")
            enabled: root.idle ? root.previewing : (root.recording || root.paused)
            onClicked: root.toggleRecording()
        }
        Button {
            objectName: "pauseButton"
            text: root.paused ? root.t("Resume") : root.t("Pause")
            enabled: root.recording || root.paused
            onClicked: root.togglePause()
        }
        ComboBox {
            popup.palette.light: CrvUI.hoverColor
            popup.palette.midlight: CrvUI.pressedColor
            objectName: "recordFormatBox"
            width: 90
            model: Previewer.recordFormats
            currentIndex: Previewer.recordFormatIndex
            enabled: root.idle
            onActivated: function (index) { Previewer.recordFormatIndex = index }
        }
        CheckBox {
            objectName: "muteRecording"
            text: root.t("Without sound")
            checked: Previewer.muteRecording
            enabled: root.idle
            onToggled: Previewer.muteRecording = checked
        }
    }
    // The two status lines keep their one line each whether they say
    // something or not, so that nothing above them moves when one appears
    // or goes; a longer text is cut in the middle (a folder's path keeps its
    // both ends) and shown whole when the pointer rests on it.
    FontMetrics { id: statusMetrics; font: captureNotice.font }
    readonly property real statusHeight: statusMetrics.height
    component StatusLine: Label {
        Layout.fillWidth: true
        elide: Text.ElideMiddle
        verticalAlignment: Text.AlignTop
        ToolTip.visible: truncated && statusHover.hovered
        ToolTip.text: text
        HoverHandler { id: statusHover }
    }
    StatusLine {
        objectName: "noMicrophoneNotice"
        Layout.preferredHeight: root.noMicrophone ? root.statusHeight : 0
        text: root.noMicrophone && !Previewer.muteRecording ? root.noSoundText : ""
        color: CrvUI.secondaryTextColor
    }
    RowLayout {
        spacing: 8
        Rectangle {
            objectName: "recordingDot"
            width: 10
            height: 10
            radius: 5
            color: root.recording ? CrvUI.dangerColor : root.paused ? CrvUI.accentColor : CrvUI.dividerColor
        }
        Label {
            objectName: "recordingState"
            text: root.t(root.stateText())
        }
        Label {
            objectName: "recordingTime"
            visible: !root.idle
            font.family: "monospace"
            text: Previewer.recordingTime
        }
    }
    StatusLine {
        id: captureNotice
        objectName: "captureNotice"
        Layout.preferredHeight: root.statusHeight
        color: root.messageIsError ? CrvUI.dangerColor : CrvUI.secondaryTextColor
        text: root.message
    }
}
