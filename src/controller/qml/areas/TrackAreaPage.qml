import QtQuick
import QtQuick.Controls
import QtMultimedia
import Corv.ts 1.0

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
}
