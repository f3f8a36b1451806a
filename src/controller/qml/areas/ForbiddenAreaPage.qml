import QtQuick
import QtQuick.Controls
import QtMultimedia
import Corv.ts 1.0

// Forbidden tracking areas: the live view with one box per area, the
// panorama strip with the selection box, and the area buttons.
// `surface` is the forbidden-area surface.
Item {
    id: page
    property var surface: null
    readonly property var areas: surface ? surface.trackFirboiddenSingleton() : null
    width: 560
    // As tall as its controls, which wrap onto more lines as areas are
    // added, so that the pop-up that holds the page frames all of them.
    height: controls.y + controls.height + 15

    function tr(key) { return CorvTS.emptyStr + CorvTS.Str(key) }
    readonly property bool building: surface !== null && surface.panoImageState >= 1 && surface.panoImageState <= 3

    Component.onCompleted: if (surface) surface.enterSettingPage = true
    Component.onDestruction: if (surface) surface.enterSettingPage = false

    VideoOutput {
        id: view
        objectName: "forbiddenAreaView"
        x: 15; y: 15
        width: 530; height: 298
        Component.onCompleted: if (page.surface) page.surface.videoSurface = view.videoSink

        Repeater {
            model: page.areas
            Rectangle {
                visible: model.selected
                x: model.previewRectSecond.x; y: model.previewRectSecond.y
                width: model.previewRectSecond.width; height: model.previewRectSecond.height
                color: "transparent"
                border.color: model.working ? "#ff5050" : "#909090"
                border.width: 2
                z: 1
                Text { text: model.id; color: "white" }
                // Dragging a box moves its area.
                MouseArea {
                    objectName: "forbiddenBoxDrag" + model.id
                    anchors.fill: parent
                    drag.target: parent
                    onReleased: {
                        const box = parent
                        page.surface.updateForiddenArea(model.id, Qt.rect(box.x, box.y, box.width, box.height))
                        box.x = Qt.binding(() => model.previewRectSecond.x)
                        box.y = Qt.binding(() => model.previewRectSecond.y)
                    }
                }
            }
        }
        MouseArea {
            anchors.fill: parent
            property point origin
            onPressed: (mouse) => origin = Qt.point(mouse.x, mouse.y)
            onReleased: (mouse) => {
                if (!page.surface) return
                const r = Qt.rect(Math.min(origin.x, mouse.x), Math.min(origin.y, mouse.y),
                                  Math.abs(mouse.x - origin.x), Math.abs(mouse.y - origin.y))
                if (r.width > 4 && r.height > 4) page.surface.addForiddenArea(r)
            }
        }
    }

    Connections {
        target: page.surface
        function onForbiddenAreaExeceed(rect) {
            outsideDialog.rect = rect
            page.surface.errInfo = page.tr("fa_outside_tracking_area")
            outsideDialog.open()
        }
    }
    Dialog {
        id: outsideDialog
        objectName: "forbiddenOutsideDialog"
        property rect rect
        anchors.centerIn: parent
        width: Math.min(420, page.width - 20)
        modal: true
        title: page.tr("fa_add_anyway")
        standardButtons: Dialog.Yes | Dialog.No
        Label {
            width: outsideDialog.availableWidth
            wrapMode: Text.Wrap
            text: page.surface ? page.surface.errInfo : ""
        }
        onAccepted: page.surface.addForiddenAreaIgnoreFailed(rect)
        onClosed: if (page.surface) page.surface.errInfo = ""
    }

    Item {
        id: strip
        objectName: "panoStrip"
        x: 15; y: 325
        width: 530; height: 62
        Image {
            anchors.fill: parent
            visible: page.surface && page.surface.panoImageState === 4
            source: page.surface ? page.surface.panoImageUrl : ""
            cache: false
        }
        Label {
            anchors.centerIn: parent
            visible: page.surface && page.surface.panoImageState !== 4
            text: !page.surface ? "" :
                  (page.surface.panoImageState === 0 || page.surface.panoImageState === 5)
                  ? page.tr("Click to build the panorama") : page.tr("Building the panorama…")
        }
        Repeater {
            model: page.areas
            Rectangle {
                objectName: "forbiddenPanoBox" + model.id
                visible: model.panoVisible && page.surface && page.surface.panoImageState === 4
                x: model.panoRect.x; y: model.panoRect.y
                width: model.panoRect.width; height: model.panoRect.height
                color: "#40ff5050"
            }
        }
        Rectangle {
            id: selection
            visible: page.surface && page.surface.panoImageState === 4
            x: page.surface ? page.surface.moveSelectPanoImage : 0
            width: 110; height: 62
            color: "transparent"
            border.color: "white"
            MouseArea {
                anchors.fill: parent
                drag.target: selection
                drag.axis: Drag.XAxis
                drag.minimumX: 0
                drag.maximumX: 420
                onPressed: page.surface.setDragActive(true)
                onReleased: {
                    page.surface.moveSelectPanoImage = selection.x
                    page.surface.setDragActive(false)
                }
            }
        }
        MouseArea {
            anchors.fill: parent
            enabled: page.surface && (page.surface.panoImageState === 0 || page.surface.panoImageState === 5)
            onClicked: page.surface.startPanoImageGenerate()
        }
    }

    Flow {
        id: controls
        x: 15; y: 395
        width: 530
        spacing: 6
        Switch {
            objectName: "forbiddenSwitch"
            text: page.tr("Forbidden areas")
            checked: page.surface ? page.surface.enableForbiddenArea : false
            onToggled: if (page.surface) page.surface.enableForbiddenArea = checked
        }
        Repeater {
            model: page.areas
            Row {
                spacing: 2
                Button {
                    text: model.id
                    highlighted: page.surface && page.surface.trackForboddenCurID === model.id
                    onClicked: {
                        page.surface.noSelectAllForbiddenArea()
                        page.surface.selectedForiddenArea(model.id)
                        page.surface.trackForboddenCurID = model.id
                    }
                    onPressAndHold: page.surface.deleteForbiddenArea(model.id)
                }
                // Whether tracking pauses in this area.
                CheckBox {
                    objectName: "forbiddenAreaWorking" + model.id
                    checked: model.working
                    ToolTip.visible: hovered
                    ToolTip.text: page.tr("fa_area_working")
                    onToggled: {
                        page.surface.useForiddenArea(model.id, checked ? 1 : 0)
                        checked = Qt.binding(() => model.working)
                    }
                }
            }
        }
        Label {
            objectName: "forbiddenCount"
            height: 40
            verticalAlignment: Text.AlignVCenter
            text: page.surface ? page.surface.trackForboddenCurCount + " / 6" : ""
        }
        Button {
            objectName: "stopPanorama"
            text: page.tr("fa_stop_panorama")
            visible: page.building
            onClicked: page.surface.stopPanoImageGenerate()
        }
        Button {
            text: page.tr("Delete panorama")
            visible: page.surface && page.surface.panoImageState === 4
            onClicked: {
                page.surface.delPanoImageGenerate()
                page.surface.clearAllForbiddenArea()
            }
        }
    }
}
