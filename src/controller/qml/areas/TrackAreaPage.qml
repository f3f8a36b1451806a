import QtQuick
import QtQuick.Controls
import QtMultimedia
import Corv.ts 1.0
import CrvUI 1.0

// Tracking-angle settings: live view, the four limits and the switch.
// `surface` is the tracking-area surface.
Item {
    id: page
    property var surface: null
    width: 560
    // As tall as its controls, so that the pop-up that holds the page frames
    // all of them.
    height: controls.y + controls.height + 15

    function tr(key) { return CorvTS.emptyStr + CorvTS.Str(key) }

    Component.onCompleted: if (surface) surface.enterSettingPage = true
    Component.onDestruction: if (surface) surface.enterSettingPage = false

    // A passing notification over the foot of the live view, clear of the
    // buttons below it.
    function notify(text) {
        noticeBox.text = text
        noticeBox.visible = true
        noticeTimer.restart()
    }

    // Why an edit did not take, and what opening the page changed.
    Connections {
        target: page.surface
        function onHorizontalMarginToSmall() { page.notify(page.tr("track_area_horizontal_too_small")) }
        function onVerticalMarginToSmall() { page.notify(page.tr("track_area_vertical_too_small")) }
        function onReachTheThreshold() { page.notify(page.tr("track_area_limit_reached")) }
        function onCloseMirrorToast() { page.notify(page.tr("track_area_mirror_off")) }
        function onStatusExceptionChanged(status) {
            page.notify(page.tr("track_area_status_exception").arg(status))
        }
    }

    VideoOutput {
        id: view
        objectName: "trackAreaView"
        x: 15; y: 15
        width: 530; height: 298
        Component.onCompleted: if (page.surface) page.surface.videoSurface = view.videoSink
    }

    Column {
        id: controls
        x: 15; y: 320
        spacing: 6
        Switch {
            objectName: "trackAreaSwitch"
            text: page.tr("Tracking area")
            checked: page.surface ? page.surface.enableTrackArea : false
            onToggled: if (page.surface) page.surface.enableTrackArea = checked
        }
        Row {
            spacing: 6
            Repeater {
                model: [
                    { name: "left", text: "Left", state: 3 }, { name: "right", text: "Right", state: 4 },
                    { name: "top", text: "Top", state: 1 }, { name: "bottom", text: "Bottom", state: 2 }
                ]
                Button {
                    objectName: "edit_" + modelData.name
                    text: page.tr(modelData.text)
                    onClicked: {
                        if (!page.surface) return
                        if (page.surface.editState === modelData.state) {
                            page.surface[modelData.name + "Margin"] = 0
                            page.surface.editState = 0
                        } else {
                            page.surface.editState = modelData.state
                        }
                    }
                }
            }
            Button {
                objectName: "resetTrackArea"
                text: page.tr("Reset")
                onClicked: if (page.surface) page.surface.resetTrackArea()
            }
        }
        Label {
            text: page.surface
                  ? ("%1°, %2°  [%3 … %4] × [%5 … %6]").arg(page.surface.currentYaw.toFixed(1))
                        .arg(page.surface.currentPitch.toFixed(1))
                        .arg(page.surface.leftMargin.toFixed(1)).arg(page.surface.rightMargin.toFixed(1))
                        .arg(page.surface.bottomMargin.toFixed(1)).arg(page.surface.topMargin.toFixed(1))
                  : ""
        }
    }

    Rectangle {
        id: noticeBox
        objectName: "trackAreaNotice"
        property alias text: noticeText.text
        visible: false
        z: 10
        anchors.horizontalCenter: view.horizontalCenter
        anchors.bottom: view.bottom
        anchors.bottomMargin: 8
        width: Math.min(view.width - 32, noticeText.implicitWidth + 32)
        height: Math.min(view.height - 16, noticeText.implicitHeight + 16)
        radius: CrvUI.radius
        color: CrvUI.appBarColor
        border.color: CrvUI.dividerColor
        Label {
            id: noticeText
            objectName: "trackAreaNoticeText"
            anchors.fill: parent
            anchors.margins: 8
            wrapMode: Text.Wrap
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
            color: CrvUI.textColor
        }
        MouseArea {
            anchors.fill: parent
            onClicked: noticeBox.visible = false
        }
        Timer {
            id: noticeTimer
            interval: 5000
            onTriggered: noticeBox.visible = false
        }
    }
}
