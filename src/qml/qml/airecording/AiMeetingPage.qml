import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Rureva 1.0
import CrvUI 1.0
import Corv.ts 1.0

// Recording AI meetings: start (each refusing check says why), pause,
// continue, stop and discard, the marks of the running meeting, and every
// meeting on disk, opened from the list, with what this run knows of its
// upload and summary.
Rectangle {
    id: page
    objectName: "aiMeetingPage"
    color: CrvUI.windowColor

    function tr(key) { return CorvTS.emptyStr + CorvTS.Str(key) }

    readonly property int state_: AiRecordingViewModel.currentState
    readonly property bool recording: state_ === 1 || state_ === 2
    // The message of the last refused start and its check's code.
    property int refusedCode: 0
    property string notice: ""

    function showNotice(text) {
        notice = text
        noticeTimer.restart()
    }

    // Starts a meeting as the user asked; a refusing check stays on the page
    // with its message and, where the user can settle it here, its remedy.
    function start(allowMuted) {
        const code = AiRecordingViewModel.startRecording(allowMuted, false)
        if (code === 0) {
            refusedCode = 0
            return true
        }
        refusedCode = code
        if (code < 0)
            showNotice(tr("ai_meeting_start_failed"))
        return false
    }
    // The message of each refused start, by the start check's code.
    readonly property var gateKeys: ({
        1: "ai_meeting_gate_1", 2: "ai_meeting_gate_2", 3: "ai_meeting_gate_3", 4: "ai_meeting_gate_4",
        5: "ai_meeting_gate_5", 7: "ai_meeting_gate_7", 8: "ai_meeting_gate_8", 9: "ai_meeting_gate_9",
        10: "ai_meeting_gate_10", 11: "ai_meeting_gate_11"
    })
    readonly property var stateKeys: ["ai_meeting_state_0", "ai_meeting_state_1", "ai_meeting_state_2",
                                      "ai_meeting_state_3", "ai_meeting_state_4", "ai_meeting_state_5"]
    function gateMessage(code) {
        const key = gateKeys[code]
        return key !== undefined ? tr(key) : tr("ai_meeting_start_failed")
    }
    function stateText(state) {
        const key = stateKeys[state]
        return key !== undefined ? tr(key) : ""
    }

    // Every meeting on disk, newest first.
    readonly property var records: AiRecordingViewModel.meetingRecordsModel
    // What this run learns of its meetings from the view model (state,
    // upload progress, summary), by meeting id; `runRevision` tells the
    // rows that it changed.
    ListModel { id: meetings }
    property int runRevision: 0
    Connections {
        target: meetings
        function onCountChanged() { page.runRevision++ }
        function onDataChanged() { page.runRevision++ }
    }
    function runOf(id) {
        const row = meetingRow(id)
        return row < 0 ? null : meetings.get(row)
    }
    function meetingRow(id) {
        for (let i = 0; i < meetings.count; ++i)
            if (meetings.get(i).meetingId === id)
                return i
        return -1
    }
    function trackCurrent() {
        const id = AiRecordingViewModel.currentMeetingId
        if (id === "")
            return
        let row = meetingRow(id)
        if (row < 0) {
            meetings.insert(0, { meetingId: id, state: AiRecordingViewModel.currentState,
                                 duration: AiRecordingViewModel.currentDurationText,
                                 progress: AiRecordingViewModel.currentUploadProgress,
                                 summary: -1, link: "", startTime: "" })
            return
        }
        // A finished meeting keeps its last word even as the manager lets go
        // of it.
        if (meetings.get(row).summary >= 0)
            return
        meetings.setProperty(row, "state", AiRecordingViewModel.currentState)
        meetings.setProperty(row, "progress", AiRecordingViewModel.currentUploadProgress)
        if (AiRecordingViewModel.currentDurationText !== "")
            meetings.setProperty(row, "duration", AiRecordingViewModel.currentDurationText)
    }

    Connections {
        target: AiRecordingViewModel
        function onCurrentMeetingIdChanged() { page.trackCurrent() }
        function onCurrentStateChanged() {
            page.trackCurrent()
            // A discarded meeting leaves nothing behind, in the list neither.
            if (AiRecordingViewModel.currentState === 0) {
                const row = page.meetingRow(AiRecordingViewModel.currentMeetingId)
                if (row >= 0 && meetings.get(row).summary < 0)
                    meetings.remove(row)
            }
        }
        function onCurrentDurationTextChanged() { page.trackCurrent() }
        function onCurrentUploadProgressChanged() { page.trackCurrent() }
        function onSummaryCompleted(meetingId, result, link, startTime) {
            const row = page.meetingRow(meetingId)
            if (row < 0)
                return
            meetings.setProperty(row, "summary", result)
            meetings.setProperty(row, "link", link)
            meetings.setProperty(row, "startTime", startTime)
            meetings.setProperty(row, "state", 5)
        }
        function onNetworkUnavailableOnRecordingStop() { page.showNotice(page.tr("ai_meeting_network_lost")) }
        function onRecordingReachedMaxDuration(meetingId) { page.showNotice(page.tr("ai_meeting_max_duration")) }
        function onDiskSpaceNotEnoughDuringRecording(meetingId) { page.showNotice(page.tr("ai_meeting_disk_full")) }
        function onAudioSourceStartFailed(microphoneFailed, speakerFailed) {
            page.showNotice(page.tr("ai_meeting_audio_failed"))
        }
        function onRemindStartMeeting() { page.showNotice(page.tr("ai_meeting_remind_start")) }
        function onRemindStopMeeting() { page.showNotice(page.tr("ai_meeting_remind_stop")) }
    }
    Timer {
        id: noticeTimer
        interval: 5000
        onTriggered: page.notice = ""
    }

    Flickable {
        anchors.fill: parent
        anchors.margins: 16
        contentWidth: width
        contentHeight: column.implicitHeight
        clip: true
        boundsBehavior: Flickable.StopAtBounds

        ColumnLayout {
            id: column
            width: parent.width
            spacing: 12

            Label {
                text: page.tr("ai_meetings")
                color: CrvUI.textColor
                font.family: CrvUI.fontFamily
                font.pixelSize: CrvUI.titleFontSize
                font.bold: true
                Layout.fillWidth: true
                elide: Text.ElideRight
            }
            Label {
                objectName: "aiMeetingNoService"
                visible: !AiRecordingViewModel.meetingServiceConfigured()
                text: page.tr("ai_meeting_no_service")
                color: CrvUI.secondaryTextColor
                wrapMode: Text.WordWrap
                Layout.fillWidth: true
            }
            Label {
                text: page.tr("ai_meeting_folder%1").arg(Settings.aiRecordingPath)
                color: CrvUI.secondaryTextColor
                font.pixelSize: CrvUI.fontSize - 2
                wrapMode: Text.WrapAnywhere
                Layout.fillWidth: true
            }

            // The account meetings are kept under.
            RowLayout {
                Layout.fillWidth: true
                spacing: 8
                Label {
                    text: page.tr("ai_meeting_account")
                    color: CrvUI.textColor
                }
                TextField {
                    id: accountField
                    objectName: "aiMeetingAccount"
                    visible: !UserInformation.enableLogin
                    Layout.fillWidth: true
                    Layout.maximumWidth: 320
                    text: UserInformation.userId
                    color: CrvUI.textColor
                    placeholderTextColor: CrvUI.secondaryTextColor
                    background: Rectangle {
                        color: CrvUI.panelColor
                        radius: CrvUI.radius
                        border.color: CrvUI.dividerColor
                    }
                }
                Button {
                    objectName: "aiMeetingSignIn"
                    visible: !UserInformation.enableLogin
                    enabled: accountField.text.trim() !== ""
                    text: page.tr("ai_meeting_sign_in")
                    onClicked: {
                        UserInformation.userId = accountField.text.trim()
                        UserInformation.enableLogin = true
                        if (page.refusedCode === 7)
                            page.refusedCode = 0
                    }
                }
                Label {
                    visible: UserInformation.enableLogin
                    text: page.tr("ai_meeting_signed_in_as%1").arg(UserInformation.userId)
                    color: CrvUI.textColor
                    elide: Text.ElideRight
                    Layout.fillWidth: true
                }
                Button {
                    visible: UserInformation.enableLogin
                    enabled: !page.recording
                    text: page.tr("ai_meeting_sign_out")
                    onClicked: UserInformation.enableLogin = false
                }
            }

            // The running meeting and its controls.
            Rectangle {
                Layout.fillWidth: true
                implicitHeight: controls.implicitHeight + 24
                radius: CrvUI.radius
                color: CrvUI.panelColor
                border.color: CrvUI.dividerColor
                ColumnLayout {
                    id: controls
                    anchors.fill: parent
                    anchors.margins: 12
                    spacing: 10
                    RowLayout {
                        Layout.fillWidth: true
                        spacing: 12
                        Label {
                            objectName: "aiMeetingState"
                            text: page.stateText(page.recording ? page.state_ : 0)
                            color: page.state_ === 1 ? CrvUI.dangerColor : CrvUI.textColor
                            font.bold: true
                        }
                        Label {
                            objectName: "aiMeetingDuration"
                            visible: page.recording
                            text: AiRecordingViewModel.currentDurationText
                            color: CrvUI.textColor
                            font.family: "monospace"
                        }
                        Item { Layout.fillWidth: true }
                    }
                    Flow {
                        Layout.fillWidth: true
                        spacing: 8
                        Button {
                            id: startButton
                            objectName: "aiMeetingStart"
                            visible: !page.recording
                            text: page.tr("ai_meeting_start")
                            onClicked: page.start(false)
                        }
                        Button {
                            objectName: "aiMeetingPause"
                            visible: page.state_ === 1
                            text: page.tr("ai_meeting_pause")
                            onClicked: AiRecordingViewModel.pauseRecording()
                        }
                        Button {
                            objectName: "aiMeetingContinue"
                            visible: page.state_ === 2
                            text: page.tr("ai_meeting_continue")
                            onClicked: AiRecordingViewModel.continueRecording()
                        }
                        Button {
                            objectName: "aiMeetingStop"
                            visible: page.recording
                            text: page.tr("ai_meeting_stop")
                            onClicked: AiRecordingViewModel.stopRecording(false)
                        }
                        Button {
                            objectName: "aiMeetingCancel"
                            visible: page.recording
                            text: page.tr("ai_meeting_cancel")
                            onClicked: AiRecordingViewModel.cancelRecording()
                        }
                    }
                    // Why the last start was refused, with its remedy.
                    Rectangle {
                        objectName: "aiMeetingGate"
                        visible: page.refusedCode !== 0 && !page.recording
                        Layout.fillWidth: true
                        implicitHeight: gateColumn.implicitHeight + 16
                        radius: CrvUI.radius
                        color: "transparent"
                        border.color: CrvUI.dangerColor
                        ColumnLayout {
                            id: gateColumn
                            anchors.fill: parent
                            anchors.margins: 8
                            spacing: 6
                            Label {
                                objectName: "aiMeetingGateMessage"
                                text: page.gateMessage(page.refusedCode)
                                color: CrvUI.textColor
                                wrapMode: Text.WordWrap
                                Layout.fillWidth: true
                            }
                            Label {
                                visible: page.refusedCode === 8
                                text: page.tr("ai_meeting_privacy_text")
                                color: CrvUI.secondaryTextColor
                                wrapMode: Text.WordWrap
                                Layout.fillWidth: true
                            }
                            Label {
                                visible: page.refusedCode === 5
                                text: page.tr("screen_capture.content")
                                color: CrvUI.secondaryTextColor
                                wrapMode: Text.WordWrap
                                Layout.fillWidth: true
                            }
                            Button {
                                objectName: "aiMeetingAcceptPrivacy"
                                visible: page.refusedCode === 8
                                text: page.tr("ai_meeting_accept_privacy")
                                onClicked: {
                                    Settings.showPrivacyAgreementPrompt = false
                                    page.start(false)
                                }
                            }
                            Button {
                                objectName: "aiMeetingRecordMuted"
                                visible: page.refusedCode === 11
                                text: page.tr("ai_meeting_record_muted")
                                onClicked: page.start(true)
                            }
                        }
                    }
                }
            }

            // The marks of the running meeting.
            Label {
                text: page.tr("ai_meeting_marks")
                color: CrvUI.textColor
                font.bold: true
                visible: page.recording
            }
            Flow {
                Layout.fillWidth: true
                spacing: 8
                visible: page.recording
                Repeater {
                    model: [
                        { key: "ai_meeting_mark_normal", name: "aiMarkNormal", act: function() { return AiRecordingViewModel.markNormal() } },
                        { key: "ai_meeting_mark_text", name: "aiMarkText", act: function() { return AiRecordingViewModel.markText() } },
                        { key: "ai_meeting_mark_audio", name: "aiMarkAudio", act: function() { return AiRecordingViewModel.markAudio() } },
                        { key: "ai_meeting_mark_screen", name: "aiMarkScreen", act: function() { return AiRecordingViewModel.markScreenShot() } },
                        { key: "ai_meeting_mark_preview", name: "aiMarkPreview", act: function() { return AiRecordingViewModel.markPreview() } }
                    ]
                    delegate: Button {
                        objectName: modelData.name
                        text: page.tr(modelData.key)
                        onClicked: {
                            // A plain mark is kept with the meeting but has no
                            // row of its own: say that it was set.
                            const ok = modelData.act()
                            if (ok && modelData.name === "aiMarkNormal")
                                page.showNotice(page.tr("ai_meeting_mark_set%1").arg(AiRecordingViewModel.currentDurationText))
                            if (!ok)
                                page.showNotice(modelData.name === "aiMarkScreen" ? page.tr("ai_meeting_screen_denied")
                                                                                   : page.tr("ai_meeting_mark_failed"))
                        }
                    }
                }
            }
            Label {
                visible: page.recording && AiRecordingViewModel.meetingMarksModel.count === 0
                text: page.tr("ai_meeting_no_marks")
                color: CrvUI.secondaryTextColor
            }
            Repeater {
                objectName: "aiMeetingMarks"
                model: page.recording ? AiRecordingViewModel.meetingMarksModel : null
                delegate: Rectangle {
                    Layout.fillWidth: true
                    implicitHeight: markRow.implicitHeight + 12
                    radius: CrvUI.radius
                    color: CrvUI.panelColor
                    RowLayout {
                        id: markRow
                        anchors.fill: parent
                        anchors.margins: 6
                        spacing: 8
                        Label {
                            text: model.displayTime
                            color: CrvUI.textColor
                            font.family: "monospace"
                        }
                        Label {
                            visible: model.dotType !== 2
                            text: page.tr(["ai_meeting_mark_normal", "ai_meeting_mark_audio", "ai_meeting_mark_text",
                                           "ai_meeting_mark_preview", "ai_meeting_mark_screen"][model.dotType])
                                  + (model.dotType === 1 && model.audioResultText !== "" ? ": " + model.audioResultText : "")
                            color: CrvUI.textColor
                            elide: Text.ElideRight
                            Layout.fillWidth: true
                        }
                        Image {
                            readonly property string picture: model.dotType === 3 ? model.photoPath
                                : (model.dotType === 4 && model.screenShotPaths.length > 0 ? model.screenShotPaths[0] : "")
                            visible: picture !== ""
                            source: visible ? "file://" + picture : ""
                            sourceSize.height: 36
                            Layout.preferredHeight: 36
                            Layout.preferredWidth: 64
                            fillMode: Image.PreserveAspectFit
                        }
                        TextField {
                            visible: model.dotType === 2
                            Layout.fillWidth: true
                            placeholderText: page.tr("ai_meeting_mark_text_hint")
                            color: CrvUI.textColor
                            placeholderTextColor: CrvUI.secondaryTextColor
                            background: Rectangle {
                                color: CrvUI.panelColor
                                radius: CrvUI.radius
                                border.color: CrvUI.dividerColor
                            }
                            text: model.textContent
                            onEditingFinished: if (text !== model.textContent)
                                                   AiRecordingViewModel.updatemarkText(model.markId, text)
                        }
                        Button {
                            text: page.tr("ai_meeting_mark_delete")
                            onClicked: AiRecordingViewModel.deleteMark(model.markId)
                        }
                    }
                }
            }

            // Every meeting on disk.
            RowLayout {
                Layout.fillWidth: true
                Label {
                    text: page.tr("ai_meeting_list")
                    color: CrvUI.textColor
                    font.bold: true
                }
                Label {
                    visible: AiRecordingViewModel.uploadProcessorCount > 0
                    text: page.tr("ai_meeting_uploading_count%1").arg(AiRecordingViewModel.uploadProcessorCount)
                    color: CrvUI.secondaryTextColor
                    Layout.fillWidth: true
                    elide: Text.ElideRight
                }
                Label {
                    visible: AiRecordingViewModel.hasNewRecord
                    text: page.tr("ai_meeting_new_record")
                    color: CrvUI.accentColor
                }
            }
            Label {
                visible: page.records === null || page.records.count === 0
                text: page.tr("ai_meeting_list_empty")
                color: CrvUI.secondaryTextColor
            }
            Repeater {
                objectName: "aiMeetingList"
                model: page.records
                delegate: Rectangle {
                    id: meetingRow
                    objectName: "aiMeetingRow" + index
                    property string meetingId: model.meetingId
                    readonly property int rowIndex: index
                    // What this run knows of the meeting beyond its record:
                    // its state, upload progress and summary.
                    readonly property var run: { page.runRevision; return page.runOf(model.meetingId) }
                    readonly property int meetingState: run !== null ? run.state : (model.finished ? 5 : -1)
                    readonly property int summaryResult: run !== null ? run.summary : -1
                    property bool opened: false
                    property var marks: []
                    Layout.fillWidth: true
                    implicitHeight: rowLayout.implicitHeight + 16
                    radius: CrvUI.radius
                    color: CrvUI.panelColor
                    border.color: opened ? CrvUI.accentColor : CrvUI.dividerColor
                    function toggle() {
                        opened = !opened
                        if (opened)
                            marks = page.records.marksOf(meetingId)
                    }
                    ColumnLayout {
                        id: rowLayout
                        anchors.fill: parent
                        anchors.margins: 8
                        spacing: 4
                        RowLayout {
                            objectName: "aiMeetingTitle" + index
                            Layout.fillWidth: true
                            spacing: 12
                            Label {
                                objectName: "aiMeetingName" + index
                                text: model.title
                                color: CrvUI.textColor
                                elide: Text.ElideRight
                                Layout.fillWidth: true
                                TapHandler { onTapped: meetingRow.toggle() }
                            }
                            Label {
                                objectName: "aiMeetingDuration" + index
                                text: meetingRow.run !== null && meetingRow.run.duration !== ""
                                      && !model.finished ? meetingRow.run.duration : model.duration
                                color: CrvUI.secondaryTextColor
                                font.family: "monospace"
                            }
                            Label {
                                visible: meetingRow.meetingState >= 0
                                text: page.stateText(meetingRow.meetingState)
                                color: CrvUI.textColor
                            }
                        }
                        ProgressBar {
                            visible: meetingRow.run !== null && (meetingRow.meetingState === 3 || meetingRow.meetingState === 4)
                            Layout.fillWidth: true
                            from: 0
                            to: 1
                            value: meetingRow.run === null ? 0
                                   : (meetingRow.run.progress > 1 ? meetingRow.run.progress / 100 : meetingRow.run.progress)
                        }
                        RowLayout {
                            visible: meetingRow.summaryResult >= 0
                            Layout.fillWidth: true
                            Label {
                                objectName: "aiMeetingSummary"
                                text: meetingRow.summaryResult === 0 ? page.tr("ai_meeting_summary_ok")
                                                                     : page.tr("ai_meeting_summary_failed")
                                color: meetingRow.summaryResult === 0 ? CrvUI.textColor : CrvUI.dangerColor
                                wrapMode: Text.WordWrap
                                Layout.fillWidth: true
                            }
                            Button {
                                visible: meetingRow.summaryResult === 0 && meetingRow.run.link !== ""
                                text: page.tr("ai_meeting_summary_open")
                                onClicked: Qt.openUrlExternally(meetingRow.run.link)
                            }
                        }
                        // The meeting opened: what its record keeps.
                        ColumnLayout {
                            objectName: "aiMeetingDetail" + index
                            visible: meetingRow.opened
                            Layout.fillWidth: true
                            spacing: 4
                            Label {
                                objectName: "aiMeetingCamera" + index
                                visible: model.device !== ""
                                text: page.tr("ai_meeting_detail_camera%1").arg(model.device)
                                color: CrvUI.secondaryTextColor
                            }
                            Label {
                                objectName: "aiMeetingLanguage" + index
                                visible: model.language !== ""
                                text: page.tr("ai_meeting_detail_language%1").arg(model.language)
                                color: CrvUI.secondaryTextColor
                            }
                            Label {
                                objectName: "aiMeetingFiles" + index
                                text: page.tr("ai_meeting_detail_files%1%2").arg(model.uploadedFileCount).arg(model.fileCount)
                                color: CrvUI.secondaryTextColor
                            }
                            Label {
                                text: page.tr("ai_meeting_marks")
                                color: CrvUI.textColor
                                font.bold: true
                            }
                            Label {
                                visible: meetingRow.marks.length === 0
                                text: page.tr("ai_meeting_no_marks")
                                color: CrvUI.secondaryTextColor
                            }
                            Repeater {
                                model: meetingRow.marks
                                delegate: RowLayout {
                                    objectName: "aiMeetingMark" + meetingRow.rowIndex + "_" + index
                                    Layout.fillWidth: true
                                    spacing: 8
                                    Label {
                                        text: modelData.displayTime
                                        color: CrvUI.textColor
                                        font.family: "monospace"
                                    }
                                    Label {
                                        objectName: "aiMeetingMarkText" + meetingRow.rowIndex + "_" + index
                                        text: page.tr(["ai_meeting_mark_normal", "ai_meeting_mark_audio", "ai_meeting_mark_text",
                                                       "ai_meeting_mark_preview", "ai_meeting_mark_screen"][modelData.dotType] || "ai_meeting_mark_normal")
                                              + (modelData.dotType === 2 && modelData.textContent !== "" ? ": " + modelData.textContent : "")
                                        color: CrvUI.textColor
                                        elide: Text.ElideRight
                                        Layout.fillWidth: true
                                    }
                                    Image {
                                        objectName: "aiMeetingMarkPicture" + meetingRow.rowIndex + "_" + index
                                        readonly property string picture: modelData.dotType === 3 ? modelData.photoPath
                                            : (modelData.dotType === 4 && modelData.screenShotPaths.length > 0 ? modelData.screenShotPaths[0] : "")
                                        visible: picture !== ""
                                        source: visible ? "file://" + picture : ""
                                        sourceSize.height: 36
                                        Layout.preferredHeight: 36
                                        Layout.preferredWidth: 64
                                        fillMode: Image.PreserveAspectFit
                                    }
                                }
                            }
                        }
                    }
                }
            }
        }
    }

    Rectangle {
        objectName: "aiMeetingNotice"
        visible: page.notice !== ""
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 16
        width: Math.min(noticeLabel.implicitWidth + 32, parent.width - 32)
        height: noticeLabel.implicitHeight + 16
        radius: CrvUI.radius
        color: CrvUI.panelColor
        border.color: CrvUI.dividerColor
        Label {
            id: noticeLabel
            objectName: "aiMeetingNoticeText"
            anchors.centerIn: parent
            width: parent.width - 32
            horizontalAlignment: Text.AlignHCenter
            text: page.notice
            color: CrvUI.textColor
            wrapMode: Text.WordWrap
        }
    }
}
