import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Rureva 1.0

// The overlay editor: the canvas that stands for the virtual camera's
// picture, with the items where the camera shows them, and the layer list
// from the top layer down. Every change goes through OverlayController,
// which sends it to the camera and saves the scene.
Item {
    id: page
    objectName: "overlayEditorPage"

    readonly property var controller: OverlayController
    readonly property var viewModel: OverlayViewModel
    readonly property color handleColor: "#00A0FF"
    readonly property color rotateColor: "#30C060"
    // The smallest box a resize leaves, in canvas pixels.
    readonly property real minimumBoxPixels: 8
    readonly property color frameColor: "#FFD000"
    readonly property color selectionColor: "#2D6CDF"

    RowLayout {
        anchors.fill: parent
        anchors.margins: 16
        spacing: 16

        // The picture: 16:9, as large as the page allows.
        Item {
            Layout.fillWidth: true
            Layout.fillHeight: true
            Layout.preferredWidth: 800

            Rectangle {
                id: canvas
                objectName: "overlayCanvas"
                readonly property real aspect: 16 / 9
                width: Math.min(parent.width, parent.height * aspect)
                height: width / aspect
                anchors.centerIn: parent
                color: "#202020"
                clip: true

                onWidthChanged: page.controller.setOverlayCanvasSize(width, height)
                onHeightChanged: page.controller.setOverlayCanvasSize(width, height)
                Component.onCompleted: page.controller.setOverlayCanvasSize(width, height)

                MouseArea {
                    anchors.fill: parent
                    onClicked: page.controller.selectOverlay(-1)
                }

                Repeater {
                    model: page.controller.sortedItemModel
                    delegate: Item {
                        id: layerBox
                        objectName: "overlayLayer_" + overlayId
                        readonly property bool selected: page.viewModel.selectedId === overlayId
                        visible: overlayVisible
                        // Lower layers first: the list is sorted from the top down.
                        z: overlayZIndex
                        width: overlayWidth * canvas.width * overlayScale
                        height: overlayHeight * canvas.height * overlayScale
                        x: overlayX * canvas.width - width * overlayAnchorX
                        y: overlayY * canvas.height - height * overlayAnchorY
                        rotation: overlayRotation
                        opacity: overlayOpacity

                        Image {
                            anchors.fill: parent
                            visible: overlayType === 1
                            source: overlayType === 1 && overlayContent !== "" ? "file://" + overlayContent : ""
                            fillMode: Image.PreserveAspectCrop
                            mirror: overlayMirrorH
                            asynchronous: false
                        }
                        Rectangle {
                            anchors.fill: parent
                            visible: overlayType === 2
                            color: "#404040"
                            Text {
                                anchors.centerIn: parent
                                text: overlayName
                                color: "white"
                            }
                        }
                        Text {
                            anchors.fill: parent
                            visible: overlayType === 3
                            text: overlayContent
                            color: overlayFontColor
                            font.pixelSize: Math.max(1, overlayFontSize * canvas.height / 1080)
                            font.bold: overlayFontStyle === 1 || overlayFontStyle === 4 || overlayFontStyle === 5
                                       || overlayFontStyle === 7
                            font.italic: overlayFontStyle === 2 || overlayFontStyle === 4 || overlayFontStyle === 6
                                         || overlayFontStyle === 7
                            font.underline: overlayFontStyle === 3 || overlayFontStyle === 5
                                            || overlayFontStyle === 6 || overlayFontStyle === 7
                            horizontalAlignment: Text.AlignLeft
                            verticalAlignment: Text.AlignTop
                        }

                        // Dragging moves the item; the scene is written once,
                        // when the drag ends.
                        MouseArea {
                            anchors.fill: parent
                            property point grab
                            onPressed: function(mouse) {
                                page.controller.selectOverlay(overlayId)
                                grab = Qt.point(mouse.x, mouse.y)
                                page.controller.beginInteractiveSession()
                            }
                            onPositionChanged: function(mouse) {
                                const p = mapToItem(canvas, mouse.x, mouse.y)
                                const cx = (p.x - grab.x + layerBox.width * overlayAnchorX) / canvas.width
                                const cy = (p.y - grab.y + layerBox.height * overlayAnchorY) / canvas.height
                                page.controller.updateOverlayPosition(overlayId, cx, cy)
                            }
                            onReleased: page.controller.endInteractiveSession()
                            onCanceled: page.controller.endInteractiveSession()
                        }

                        // The selected item's frame and corner handles.
                        Rectangle {
                            anchors.fill: parent
                            visible: layerBox.selected
                            color: "transparent"
                            border.color: page.frameColor
                            border.width: 1
                        }
                        // Corner handles resize the box with the opposite
                        // corner held in place; a text keeps its shape and
                        // is scaled instead, its font size set when the drag
                        // ends. The scene is written once, at the end.
                        Repeater {
                            model: [Qt.point(0, 0), Qt.point(1, 0), Qt.point(0, 1), Qt.point(1, 1)]
                            delegate: Rectangle {
                                id: handle
                                required property point modelData
                                required property int index
                                objectName: layerBox.objectName + "_handle" + index
                                visible: layerBox.selected
                                width: 10
                                height: 10
                                color: page.handleColor
                                x: modelData.x * layerBox.width - 5
                                y: modelData.y * layerBox.height - 5

                                MouseArea {
                                    anchors.fill: parent
                                    anchors.margins: -3
                                    // Canvas pixels at the press: the corner
                                    // that stays, the dragged one, the centre.
                                    property point fixed
                                    property point grabbed
                                    property point centre
                                    property real startScale: 1
                                    property bool live: false
                                    onPressed: function(mouse) {
                                        fixed = layerBox.mapToItem(canvas, (1 - handle.modelData.x) * layerBox.width,
                                                                   (1 - handle.modelData.y) * layerBox.height)
                                        grabbed = layerBox.mapToItem(canvas, handle.modelData.x * layerBox.width,
                                                                     handle.modelData.y * layerBox.height)
                                        centre = layerBox.mapToItem(canvas, layerBox.width / 2, layerBox.height / 2)
                                        startScale = overlayScale
                                        live = false
                                        page.controller.beginInteractiveSession()
                                    }
                                    onPositionChanged: function(mouse) {
                                        const p = mapToItem(canvas, mouse.x, mouse.y)
                                        const turn = overlayRotation * Math.PI / 180
                                        if (overlayType === 3) {
                                            const before = Math.hypot(grabbed.x - fixed.x, grabbed.y - fixed.y)
                                            const ratio = Math.max(page.minimumBoxPixels / Math.max(before, 1),
                                                                   Math.hypot(p.x - fixed.x, p.y - fixed.y)
                                                                   / Math.max(before, 1))
                                            const cx = fixed.x + (centre.x - fixed.x) * ratio
                                            const cy = fixed.y + (centre.y - fixed.y) * ratio
                                            const w = layerBox.width / overlayScale * startScale * ratio
                                            const h = layerBox.height / overlayScale * startScale * ratio
                                            live = true
                                            page.controller.updateOverlayTransform(
                                                overlayId, (cx + w * (overlayAnchorX - 0.5)) / canvas.width,
                                                (cy + h * (overlayAnchorY - 0.5)) / canvas.height,
                                                startScale * ratio, overlayRotation, false)
                                            return
                                        }
                                        // The pointer in the box's own axes,
                                        // seen from the corner that stays.
                                        const dx = p.x - fixed.x
                                        const dy = p.y - fixed.y
                                        const sx = handle.modelData.x * 2 - 1
                                        const sy = handle.modelData.y * 2 - 1
                                        const along = dx * Math.cos(turn) + dy * Math.sin(turn)
                                        const across = -dx * Math.sin(turn) + dy * Math.cos(turn)
                                        const w = Math.max(page.minimumBoxPixels, sx * along)
                                        const h = Math.max(page.minimumBoxPixels, sy * across)
                                        const cx = fixed.x + sx * w / 2 * Math.cos(turn) - sy * h / 2 * Math.sin(turn)
                                        const cy = fixed.y + sx * w / 2 * Math.sin(turn) + sy * h / 2 * Math.cos(turn)
                                        page.controller.updateOverlayGeometry(
                                            overlayId, (cx + w * (overlayAnchorX - 0.5)) / canvas.width,
                                            (cy + h * (overlayAnchorY - 0.5)) / canvas.height,
                                            w / (canvas.width * overlayScale), h / (canvas.height * overlayScale),
                                            overlayRotation)
                                    }
                                    function finish() {
                                        if (live && overlayType === 3) {
                                            page.controller.updateOverlayTransform(overlayId, overlayX, overlayY,
                                                                                   overlayScale, overlayRotation, true,
                                                                                   canvas.width, canvas.height)
                                        }
                                        live = false
                                        page.controller.endInteractiveSession()
                                    }
                                    onReleased: finish()
                                    onCanceled: finish()
                                }
                            }
                        }

                        // The rotation handle above the box: the box turns
                        // about its centre to face the pointer.
                        Rectangle {
                            visible: layerBox.selected
                            width: 2
                            height: 20
                            color: page.rotateColor
                            x: layerBox.width / 2 - 1
                            y: -20
                        }
                        Rectangle {
                            objectName: layerBox.objectName + "_rotate"
                            visible: layerBox.selected
                            width: 14
                            height: 14
                            radius: 7
                            color: page.rotateColor
                            x: layerBox.width / 2 - 7
                            y: -34

                            MouseArea {
                                anchors.fill: parent
                                anchors.margins: -3
                                property point centre
                                onPressed: function(mouse) {
                                    centre = layerBox.mapToItem(canvas, layerBox.width / 2, layerBox.height / 2)
                                    page.controller.beginInteractiveSession()
                                }
                                onPositionChanged: function(mouse) {
                                    const p = mapToItem(canvas, mouse.x, mouse.y)
                                    let angle = Math.atan2(p.y - centre.y, p.x - centre.x) * 180 / Math.PI + 90
                                    angle = ((angle % 360) + 360) % 360
                                    page.controller.updateOverlayRotation(overlayId, angle)
                                }
                                onReleased: page.controller.endInteractiveSession()
                                onCanceled: page.controller.endInteractiveSession()
                            }
                        }
                    }
                }
            }
        }

        // The layer list and the editing buttons.
        ColumnLayout {
            Layout.fillWidth: false
            Layout.preferredWidth: 260
            Layout.minimumWidth: 260
            Layout.maximumWidth: 260
            Layout.fillHeight: true
            spacing: 8

            RowLayout {
                Layout.fillWidth: true
                Label {
                    text: qsTr("Overlays")
                    color: "white"
                    Layout.fillWidth: true
                }
                Switch {
                    objectName: "overlaySwitch"
                    enabled: page.viewModel.overlayAvailable
                    checked: page.viewModel.enabled
                    onToggled: page.controller.setEnabled(checked)
                }
            }

            ListView {
                id: layerList
                objectName: "overlayLayerList"
                Layout.fillWidth: true
                Layout.fillHeight: true
                clip: true
                model: page.controller.sortedItemModel
                delegate: Rectangle {
                    objectName: "overlayRow_" + overlayId
                    width: layerList.width
                    height: 36
                    color: page.viewModel.selectedId === overlayId ? page.selectionColor : "#303030"
                    Text {
                        anchors.verticalCenter: parent.verticalCenter
                        anchors.left: parent.left
                        anchors.leftMargin: 10
                        text: overlayName
                        color: overlayVisible ? "white" : "#808080"
                    }
                    MouseArea {
                        anchors.fill: parent
                        onClicked: page.controller.selectOverlay(overlayId)
                    }
                }
            }

            GridLayout {
                columns: 2
                Layout.fillWidth: true
                Button {
                    objectName: "addTextButton"
                    text: qsTr("Add text")
                    Layout.fillWidth: true
                    onClicked: page.controller.addDefaultTextOverlay()
                }
                Button {
                    objectName: "duplicateButton"
                    text: qsTr("Duplicate")
                    Layout.fillWidth: true
                    enabled: page.viewModel.selectedId > 0
                    onClicked: page.controller.duplicateOverlay(page.viewModel.selectedId)
                }
                Button {
                    objectName: "frontButton"
                    text: qsTr("To front")
                    Layout.fillWidth: true
                    enabled: page.viewModel.selectedId > 0
                    onClicked: page.controller.bringOverlayToFront(page.viewModel.selectedId)
                }
                Button {
                    objectName: "backButton"
                    text: qsTr("To back")
                    Layout.fillWidth: true
                    enabled: page.viewModel.selectedId > 0
                    onClicked: page.controller.sendOverlayToBack(page.viewModel.selectedId)
                }
                Button {
                    objectName: "removeButton"
                    text: qsTr("Remove")
                    Layout.fillWidth: true
                    Layout.columnSpan: 2
                    enabled: page.viewModel.selectedId > 0
                    onClicked: page.controller.removeOverlay(page.viewModel.selectedId)
                }
            }
        }
    }
}
