import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Rureva 1.0

// Photo and recording controls of the live picture: take a photo, start,
// pause, resume and stop a recording, with the recorder's state and the
// elapsed time. The files go to the folders chosen on the settings page.
ColumnLayout {
    id: root
    spacing: 6

    readonly property bool previewing: Previewer.state === PreviewRecordEnums.PreviewState.Previewing
    readonly property int recorderState: Previewer.recorderState
    readonly property bool idle: recorderState === PreviewRecordEnums.RecorderState.Idle
    readonly property bool recording: recorderState === PreviewRecordEnums.RecorderState.Recording
    readonly property bool paused: recorderState === PreviewRecordEnums.RecorderState.Paused
    // The outcome of the last photo or recording, shown until the next one.
    property string notice: ""
    property bool noticeIsError: false

    function stateText() {
        switch (recorderState) {
        case PreviewRecordEnums.RecorderState.Starting: return qsTr("Starting recording…")
        case PreviewRecordEnums.RecorderState.Recording: return qsTr("Recording")
        case PreviewRecordEnums.RecorderState.Paused: return qsTr("Paused")
        case PreviewRecordEnums.RecorderState.Stopping: return qsTr("Saving recording…")
        default: return qsTr("Not recording")
        }
    }

    function toggleRecording() {
        if (idle) {
            notice = ""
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
                root.noticeIsError = !success
                root.notice = success ? qsTr("Photo saved in %1").arg(Previewer.toastDesc) : Previewer.toastDesc
            })
        }
        function onRecordFinished(success) {
            root.noticeIsError = !success
            root.notice = qsTr("Recording saved in %1").arg(Previewer.toastDesc)
        }
        function onRecordErrorOccurred(errStr) {
            root.noticeIsError = true
            root.notice = qsTr(errStr)
        }
    }

    RowLayout {
        spacing: 8
        Button {
            objectName: "photoButton"
            text: qsTr("Take photo")
            enabled: root.previewing
            onClicked: Previewer.capturePic()
        }
        Button {
            objectName: "recordButton"
            text: root.idle ? qsTr("Record") : qsTr("Stop")
            enabled: root.idle ? root.previewing : (root.recording || root.paused)
            onClicked: root.toggleRecording()
        }
        Button {
            objectName: "pauseButton"
            text: root.paused ? qsTr("Resume") : qsTr("Pause")
            enabled: root.recording || root.paused
            onClicked: root.togglePause()
        }
    }
    RowLayout {
        spacing: 8
        Rectangle {
            objectName: "recordingDot"
            width: 10
            height: 10
            radius: 5
            color: root.recording ? "#e5484d" : root.paused ? "#e5a84d" : "#80808080"
        }
        Label {
            objectName: "recordingState"
            text: root.stateText()
        }
        Label {
            objectName: "recordingTime"
            visible: !root.idle
            font.family: "monospace"
            text: Previewer.recordingTime
        }
    }
    Label {
        objectName: "captureNotice"
        Layout.preferredWidth: 320
        visible: text !== ""
        wrapMode: Text.Wrap
        color: root.noticeIsError ? "#d04040" : palette.windowText
        opacity: root.noticeIsError ? 1 : 0.8
        text: root.notice
    }
}
