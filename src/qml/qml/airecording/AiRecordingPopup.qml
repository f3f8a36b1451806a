import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Rureva 1.0
import CrvUI 1.0
import Corv.ts 1.0

// The running meeting while the user is elsewhere in the window: beside the
// AI meetings entry (whose place the helper keeps), its time, pause or
// continue, stop, and the way back to the meeting page.
Rectangle {
    id: popup
    objectName: "aiRecordingPopup"

    // Set by the window: whether the meeting page is the one shown, and what
    // to do to show it.
    property bool pageShown: false
    property real areaWidth: 0
    property real areaHeight: 0
    signal openPage()

    function tr(key) { return CorvTS.emptyStr + CorvTS.Str(key) }

    readonly property int meetingState: AiRecordingViewModel.currentState
    readonly property rect anchorRect: QmlHelper.aiRecordPosition
    visible: AiRecordingViewModel.shouldShowPopup && !pageShown && (meetingState === 1 || meetingState === 2)
             && anchorRect.width > 0
    // Under the navigation, as wide as the AI meetings entry (the helper's
    // rectangle keeps a 24-pixel margin around it), so that it covers no
    // page.
    x: anchorRect.x + 24
    y: Math.max(anchorRect.y + 24 + anchorRect.height, areaHeight - height - 12)
    width: anchorRect.width
    height: column.implicitHeight + 16
    radius: CrvUI.radius
    color: CrvUI.panelColor
    border.color: CrvUI.dividerColor
    z: 100

    ColumnLayout {
        id: column
        anchors.fill: parent
        anchors.margins: 8
        spacing: 6
        RowLayout {
            Layout.fillWidth: true
            spacing: 6
            Rectangle {
                width: 10
                height: 10
                radius: 5
                color: popup.meetingState === 1 ? CrvUI.dangerColor : CrvUI.secondaryTextColor
            }
            Label {
                text: popup.meetingState === 1 ? popup.tr("ai_meeting_state_1") : popup.tr("ai_meeting_state_2")
                color: CrvUI.textColor
                font.pixelSize: CrvUI.fontSize
                elide: Text.ElideRight
                Layout.fillWidth: true
            }
            Label {
                text: AiRecordingViewModel.currentDurationText
                color: CrvUI.textColor
                font.family: "monospace"
            }
        }
        RowLayout {
            Layout.fillWidth: true
            spacing: 6
            Button {
                Layout.fillWidth: true
                text: popup.meetingState === 1 ? popup.tr("ai_meeting_pause") : popup.tr("ai_meeting_continue")
                onClicked: popup.meetingState === 1 ? AiRecordingViewModel.pauseRecording()
                                                    : AiRecordingViewModel.continueRecording()
            }
            Button {
                objectName: "aiRecordingPopupStop"
                Layout.fillWidth: true
                text: popup.tr("ai_meeting_stop")
                onClicked: AiRecordingViewModel.stopRecording(false)
            }
        }
    }
    // The rest of the pop-up leads back to the meeting page.
    MouseArea {
        anchors.fill: parent
        z: -1
        cursorShape: Qt.PointingHandCursor
        onClicked: popup.openPage()
    }
}
