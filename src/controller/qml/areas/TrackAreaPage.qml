import QtQuick
import QtQuick.Controls
import QtMultimedia

// Tracking-angle settings: live view, the four limits and the switch.
// `surface` is the tracking-area surface.
Item {
    id: page
    property var surface: null
    width: 560
    height: 420

    Component.onCompleted: if (surface) surface.enterSettingPage = true
    Component.onDestruction: if (surface) surface.enterSettingPage = false

    VideoOutput {
        id: view
        x: 15; y: 15
        width: 530; height: 298
        Component.onCompleted: if (page.surface) page.surface.videoSurface = view.videoSink
    }

    Column {
        x: 15; y: 320
        spacing: 6
        Switch {
            objectName: "trackAreaSwitch"
            text: qsTr("Tracking area")
            checked: page.surface ? page.surface.enableTrackArea : false
            onToggled: if (page.surface) page.surface.enableTrackArea = checked
        }
        Row {
            spacing: 6
            Repeater {
                model: [
                    { name: "left", state: 3 }, { name: "right", state: 4 },
                    { name: "top", state: 1 }, { name: "bottom", state: 2 }
                ]
                Button {
                    objectName: "edit_" + modelData.name
                    text: modelData.name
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
                text: qsTr("Reset")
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
