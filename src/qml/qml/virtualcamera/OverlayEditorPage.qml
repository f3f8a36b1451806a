import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import QtQuick.Dialogs
import QtMultimedia
import Qt.labs.platform as Platform
import Rureva 1.0
import CrvUI 1.0
import Corv.ts 1.0
import "../components/FileDialogLook.js" as FileDialogLook

// The overlay editor: the canvas shows the camera's picture with the items
// where the camera shows them; beside it the layer list, the selected
// item's settings and the scene. Every change goes through
// OverlayController, which sends it to the camera and saves the scene.
Rectangle {
    id: page
    objectName: "overlayEditorPage"
    color: CrvUI.windowColor

    readonly property var controller: OverlayController
    readonly property var viewModel: OverlayViewModel
    // The smallest box a resize leaves, in canvas pixels.
    readonly property real minimumBoxPixels: 8
    readonly property int selectedId: viewModel.selectedId
    readonly property bool hasSelection: viewModel.selectedType !== 0
    readonly property bool textSelected: viewModel.selectedType === 3
    // The selected item's remaining fields (name, turn, layer value,
    // anchor) as the item model has them (roles by name), or null.
    property var selected: null
    // What the file chooser was opened for: "image", "video", "replace",
    // "save" or "open".
    property string chooserPurpose: ""

    function t(key) { return CorvTS.emptyStr + CorvTS.Str(key) }

    // The pipette: the selected text's colour taken from the camera's
    // picture on the canvas. The effect controller's picker serves the
    // chroma key as well; the pick's purpose tells it whose colour it is.
    property bool pickingColour: false
    function pickColourFromPicture(on) {
        if (on && !textSelected) return
        if (on) VirtualController.colorPickPurpose = 1
        VirtualController.enableManualColorPicking = on
        pickingColour = on && VirtualController.enableManualColorPicking
    }
    onTextSelectedChanged: if (!textSelected && pickingColour) pickColourFromPicture(false)
    Component.onDestruction: if (pickingColour) VirtualController.enableManualColorPicking = false
    Connections {
        // Reached only once a pick is under way, so that the page stands
        // without the effect controller.
        target: page.pickingColour ? ColorPicker : null
        function onMouseColorPicked(color) {
            // The picker hands an overlay's pick on as overlayColorPicked.
            ColorPicker.choosePickColor(color)
        }
        function onOverlayColorPicked(color) {
            const vm = page.viewModel
            if (page.textSelected)
                page.controller.updateOverlayFontInfo(page.selectedId, vm.selectedFontPath, vm.selectedFontSize,
                                                      color.toString(),
                                                      page.styleNumber(vm.selectedBold, vm.selectedItalic,
                                                                       vm.selectedUnderline))
            page.notify(page.t("overlay_colour_taken"))
            // The camera page hears the same pick: it ends once every
            // listener has seen it as this page's.
            Qt.callLater(page.pickColourFromPicture, false)
        }
    }
    Connections {
        target: page.pickingColour ? VirtualController : null
        // Ended elsewhere (the effects page's own pick, the virtual camera
        // switched off).
        function onEnableManualColorPickingChanged() {
            if (!VirtualController.enableManualColorPicking) page.pickingColour = false
        }
        function onColorPickPurposeChanged() {
            if (VirtualController.colorPickPurpose !== 1) page.pickingColour = false
        }
    }

    // A passing message at the foot of the canvas.
    property int noticeCount: 0
    property bool noticeShown: false
    function notify(text) {
        ++noticeCount
        notice.text = text
        noticeShown = true
        noticeTimer.restart()
    }

    function refreshSelected() {
        const rows = viewModel.itemModel
        if (!rows) {
            selected = null
            return
        }
        for (let r = 0; r < rows.rowCount(); ++r) {
            const index = rows.index(r, 0)
            if (rows.data(index, 256) === selectedId) {
                const names = ["overlayId", "overlayType", "overlayX", "overlayY", "overlayWidth", "overlayHeight",
                               "overlayZIndex", "overlayRotation", "overlayScale", "overlayOpacity", "overlayLocked",
                               "overlayVisible", "overlayMirrorH", "overlayMirrorV", "overlayPaused", "overlayNoLoop",
                               "overlayName", "overlayContent", "overlayAnchorX", "overlayAnchorY",
                               "overlayFontPath", "overlayFontSize", "overlayFontColor", "overlayFontStyle"]
                let item = {}
                for (let k = 0; k < names.length; ++k) item[names[k]] = rows.data(index, 256 + k)
                selected = item
                return
            }
        }
        selected = null
    }
    Connections {
        target: page.viewModel
        function onSelectedItemChanged() { page.refreshSelected() }
        function onItemModelChanged() { page.refreshSelected() }
    }
    Component.onCompleted: refreshSelected()

    // Bold, italic and underline as the one style number the camera keeps.
    function styleNumber(bold, italic, underline) {
        if (bold && italic && underline) return 7
        if (italic && underline) return 6
        if (bold && underline) return 5
        if (bold && italic) return 4
        if (underline) return 3
        if (italic) return 2
        if (bold) return 1
        return 0
    }
    function localPath(url) {
        const s = url.toString()
        return s.startsWith("file://") ? decodeURIComponent(s.substring(7)) : s
    }

    // Opens the chooser for one purpose; the test drives the same path.
    function choose(purpose) {
        chooserPurpose = purpose
        chooser.fileMode = purpose === "save" ? FileDialog.SaveFile : FileDialog.OpenFile
        // Pictures and films start in the user's folders for them, scenes
        // beside the one the editor keeps; the home folder where that
        // folder is missing.
        const stored = viewModel.storagePath
        chooser.currentFolder = QmlHelper.dialogFolder(
            purpose === "video" ? Platform.StandardPaths.writableLocation(Platform.StandardPaths.MoviesLocation)
            : purpose === "image" || purpose === "replace"
              ? Platform.StandardPaths.writableLocation(Platform.StandardPaths.PicturesLocation)
              : stored.substring(0, stored.lastIndexOf("/")))
        chooser.nameFilters = purpose === "image" ? [t("overlay_images_filter") + " (*.png *.jpg *.jpeg *.bmp *.gif)"]
                            : purpose === "video" ? [t("overlay_videos_filter") + " (*.mp4 *.mov *.mkv *.webm *.avi)"]
                            : purpose === "replace" ? (selected && selected.overlayType === 2
                                                       ? [t("overlay_videos_filter") + " (*.mp4 *.mov *.mkv *.webm *.avi)"]
                                                       : [t("overlay_images_filter") + " (*.png *.jpg *.jpeg *.bmp *.gif)"])
                            : [t("overlay_scenes_filter") + " (*.pb)"]
        chooser.open()
    }
    // What the chooser's file is used for.
    function useChosenFile(purpose, path) {
        const before = noticeCount
        if (purpose === "image" || purpose === "video") {
            const id = purpose === "image" ? controller.addImageOverlayToCanvas(path, 0.5, 0.5, 0.25, 0.25)
                                           : controller.addVideoOverlayToCanvas(path, 0.5, 0.5, 0.25, 0.25)
            if (id > 0) notify(t("overlay_added").arg(selected ? selected.overlayName : ""))
            else if (noticeCount === before) notify(t("overlay_add_failed"))
            return id
        }
        if (purpose === "replace") {
            if (!selected) return -1
            const replaced = controller.updateOverlayContent(selected.overlayId, path)
            if (!replaced && noticeCount === before) notify(t("overlay_add_failed"))
            return replaced ? selected.overlayId : -1
        }
        if (purpose === "save") {
            const saved = controller.saveScene(path)
            notify(saved ? t("overlay_scene_saved") : t("overlay_scene_save_failed"))
            return saved ? 1 : -1
        }
        if (purpose === "open") {
            const loaded = controller.loadScene(path)
            notify(loaded ? t("overlay_scene_loaded") : t("overlay_scene_load_failed"))
            return loaded ? 1 : -1
        }
        return -1
    }

    // Files dropped on the canvas are added where they were dropped: a
    // picture in its own proportions, a film in the picture's (16:9).
    readonly property var videoSuffixes: ["mp4", "mov", "mkv", "webm", "avi", "m4v"]
    function addDropped(urls, fx, fy) {
        let added = 0
        for (let i = 0; i < urls.length; ++i) {
            const path = localPath(urls[i])
            const suffix = path.substring(path.lastIndexOf(".") + 1).toLowerCase()
            const before = noticeCount
            let id = -1
            if (videoSuffixes.indexOf(suffix) >= 0) {
                id = controller.addVideoOverlay(path, fx, fy, 0.25, 0.25)
            } else {
                sizeProbe.source = "file://" + path
                const size = sizeProbe.sourceSize
                const h = size.width > 0 ? 0.25 * canvas.width / canvas.height * size.height / size.width : 0.25
                sizeProbe.source = ""
                id = controller.addImageOverlay(path, fx, fy, 0.25, h)
            }
            if (id > 0) ++added
            else if (noticeCount === before) notify(t("overlay_add_failed"))
        }
        return added
    }
    Image {
        id: sizeProbe
        visible: false
        asynchronous: false
    }
    // A new text takes the look of the selected text, when one is selected.
    function addText() {
        const vm = viewModel
        if (textSelected)
            return controller.addTextOverlay(vm.selectedContent, Math.min(1, vm.selectedCenterX + 0.05),
                                             Math.min(1, vm.selectedCenterY + 0.05), 0, 0, vm.selectedFontPath,
                                             vm.selectedFontSize, vm.selectedTextColor.toString(),
                                             styleNumber(vm.selectedBold, vm.selectedItalic, vm.selectedUnderline))
        return controller.addDefaultTextOverlay()
    }

    FileDialog {
        id: chooser
        // Qt's own dialog in the theme, its highlighted file the one it opens.
        onVisibleChanged: if (visible) FileDialogLook.adjust(chooser, page, CrvUI.windowColor)
        objectName: "overlayFileChooser"
        onAccepted: page.useChosenFile(page.chooserPurpose, page.localPath(selectedFile))
    }
    ColorDialog {
        id: colourChooser
        objectName: "overlayColourChooser"
        onAccepted: {
            const vm = page.viewModel
            if (!page.textSelected) return
            page.controller.updateOverlayFontInfo(page.selectedId, vm.selectedFontPath, vm.selectedFontSize,
                                                  selectedColor.toString(),
                                                  page.styleNumber(vm.selectedBold, vm.selectedItalic,
                                                                   vm.selectedUnderline))
        }
    }
    Dialog {
        id: clearConfirm
        objectName: "overlayClearConfirm"
        anchors.centerIn: parent
        modal: true
        title: page.t("overlay_clear_all")
        standardButtons: Dialog.Ok | Dialog.Cancel
        Label {
            text: page.t("overlay_clear_all_question")
            wrapMode: Text.WordWrap
            color: CrvUI.textColor
        }
        background: Rectangle { color: CrvUI.panelColor; radius: CrvUI.radius }
        onAccepted: page.notify(page.t("overlay_cleared").arg(page.controller.clearAllOverlays()))
    }

    // The controller's refusals and failures, as the user reads them.
    Connections {
        target: page.controller
        function onOverlayImageResolutionExceeded() { page.notify(page.t("overlay_image_too_large")) }
        function onOverlayImageFileSizeExceeded() { page.notify(page.t("overlay_image_file_too_big")) }
        function onOverlayImageDecodableExceeded() { page.notify(page.t("overlay_image_unreadable")) }
        function onOverlayVideoResolutionExceeded() { page.notify(page.t("overlay_video_too_large")) }
        function onOverlayVideoFileSizeExceeded() { page.notify(page.t("overlay_video_file_too_big")) }
        function onOverlayVideoFrameRateExceeded() { page.notify(page.t("overlay_video_too_fast")) }
        function onOverlayVideoDecodableExceeded() { page.notify(page.t("overlay_video_unreadable")) }
        function onOverlayMediaPathExceeded() { page.notify(page.t("overlay_media_not_copied")) }
        function onOverlayApplyFailed() { page.notify(page.t("overlay_not_sent")) }
    }

    component SectionTitle: Label {
        color: CrvUI.secondaryTextColor
        font.pixelSize: CrvUI.fontSize - 1
        font.bold: true
        Layout.fillWidth: true
        Layout.topMargin: 6
        elide: Text.ElideRight
    }
    component FieldLabel: Label {
        color: CrvUI.textColor
        elide: Text.ElideRight
        Layout.fillWidth: true
    }
    component ToolButtonText: Button {
        Layout.fillWidth: true
        font.pixelSize: CrvUI.fontSize - 2
        // Narrow, but never narrower than its text.
        implicitWidth: Math.max(40, implicitContentWidth + leftPadding + rightPadding)
    }

    RowLayout {
        anchors.fill: parent
        anchors.margins: 16
        spacing: 16

        // The picture: 16:9, as large as the page allows.
        Item {
            // The main window lets its other windows lie over this column
            // when there is no room beside it: it holds the picture only.
            objectName: "overlayPictureColumn"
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
                color: CrvUI.appBarColor
                clip: true

                onWidthChanged: page.controller.setOverlayCanvasSize(width, height)
                onHeightChanged: page.controller.setOverlayCanvasSize(width, height)
                Component.onCompleted: page.controller.setOverlayCanvasSize(width, height)

                // The camera's picture under the items. The preview has one
                // picture surface: the page borrows it while it is on screen
                // and gives it back when it is hidden (another tab or page in
                // front) or goes, so that the camera page shows the picture.
                VideoOutput {
                    id: cameraPicture
                    objectName: "overlayCameraPicture"
                    anchors.fill: parent
                    fillMode: VideoOutput.Stretch
                    property var lent: null
                    property bool borrowing: false
                    function borrow() {
                        if (borrowing || typeof Previewer === "undefined" || Previewer === null) return
                        lent = Previewer.videoSurface
                        borrowing = true
                        Previewer.videoSurface = videoSink
                    }
                    function giveBack() {
                        if (!borrowing) return
                        borrowing = false
                        if (Previewer.videoSurface === videoSink) Previewer.videoSurface = lent
                        lent = null
                    }
                    onVisibleChanged: visible ? borrow() : giveBack()
                    Component.onCompleted: if (visible) borrow()
                    Component.onDestruction: giveBack()
                }

                MouseArea {
                    anchors.fill: parent
                    onClicked: page.controller.selectOverlay(-1)
                }
                // While the pipette is on, a click on the picture takes the
                // colour of the pixel under the pointer for the selected text.
                MouseArea {
                    objectName: "overlayColourPickArea"
                    anchors.fill: parent
                    z: 9000
                    visible: page.pickingColour
                    enabled: page.pickingColour
                    cursorShape: Qt.CrossCursor
                    onClicked: function (mouse) {
                        ColorPicker.munalPickColor(Math.floor(mouse.x), Math.floor(mouse.y),
                                                   Math.floor(width), Math.floor(height))
                    }
                }
                Label {
                    objectName: "overlayColourPickHint"
                    visible: page.pickingColour
                    z: 9001
                    anchors.bottom: parent.bottom
                    anchors.left: parent.left
                    anchors.right: parent.right
                    anchors.margins: 8
                    padding: 6
                    wrapMode: Text.Wrap
                    horizontalAlignment: Text.AlignHCenter
                    color: CrvUI.textColor
                    text: page.t("overlay_colour_pick_hint")
                    background: Rectangle { radius: 4; color: CrvUI.appBarColor; opacity: 0.85 }
                }
                DropArea {
                    objectName: "overlayDropArea"
                    anchors.fill: parent
                    onDropped: function(drop) {
                        if (!drop.hasUrls) return
                        page.addDropped(drop.urls, drop.x / width, drop.y / height)
                        drop.accept(Qt.CopyAction)
                    }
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
                            transform: Scale {
                                origin.y: layerBox.height / 2
                                yScale: overlayMirrorV ? -1 : 1
                            }
                            source: overlayType === 1 && overlayContent !== "" ? "file://" + overlayContent : ""
                            fillMode: Image.PreserveAspectCrop
                            mirror: overlayMirrorH
                            asynchronous: false
                        }
                        // A video is drawn by the camera; here it is a named box.
                        Rectangle {
                            anchors.fill: parent
                            visible: overlayType === 2
                            color: CrvUI.panelColor
                            Text {
                                anchors.fill: parent
                                horizontalAlignment: Text.AlignHCenter
                                verticalAlignment: Text.AlignVCenter
                                elide: Text.ElideRight
                                text: overlayName
                                color: CrvUI.textColor
                            }
                        }
                        // The text's own font, once loaded, sizes the box
                        // again: the stored box fits what the camera draws.
                        readonly property string fontPath: overlayType === 3 ? overlayFontPath : ""
                        onFontPathChanged: if (fontPath.startsWith("/")) textFont.source = "file://" + fontPath
                        // A text comes without a box (added, duplicated): it is
                        // measured as soon as it is on the canvas, whatever its font.
                        Component.onCompleted: {
                            if (fontPath.startsWith("/"))
                                textFont.source = "file://" + fontPath
                            if (overlayType === 3 && !(overlayWidth > 0 && overlayHeight > 0))
                                Qt.callLater(layerBox.measureText)
                        }
                        // Called after the change at hand has been handled: the
                        // new size changes the row this delegate reads. Each
                        // delegate asks for its own text (a later call of the
                        // same function in one turn would replace the earlier).
                        function measureText() {
                            page.controller.refreshTextOverlaySize(overlayId, canvas.width, canvas.height)
                        }
                        FontLoader {
                            id: textFont
                            onStatusChanged: if (status === FontLoader.Ready) Qt.callLater(layerBox.measureText)
                        }
                        Text {
                            anchors.fill: parent
                            visible: overlayType === 3
                            font.family: textFont.status === FontLoader.Ready ? textFont.name : CrvUI.fontFamily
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
                            property bool moved: false
                            onPressed: function(mouse) {
                                page.controller.selectOverlay(overlayId)
                                grab = Qt.point(mouse.x, mouse.y)
                                moved = false
                                page.controller.beginInteractiveSession()
                            }
                            onPositionChanged: function(mouse) {
                                if (overlayLocked) return
                                moved = true
                                const p = mapToItem(canvas, mouse.x, mouse.y)
                                const cx = (p.x - grab.x + layerBox.width * overlayAnchorX) / canvas.width
                                const cy = (p.y - grab.y + layerBox.height * overlayAnchorY) / canvas.height
                                page.controller.updateOverlayPosition(overlayId, cx, cy)
                            }
                            onReleased: {
                                page.controller.endInteractiveSession()
                                if (moved) page.controller.reportPreviewManagement(overlayId, "move")
                            }
                            onCanceled: page.controller.endInteractiveSession()
                        }

                        // The selected item's frame and corner handles.
                        Rectangle {
                            anchors.fill: parent
                            visible: layerBox.selected
                            color: "transparent"
                            border.color: CrvUI.textColor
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
                                visible: layerBox.selected && !overlayLocked
                                width: 10
                                height: 10
                                color: CrvUI.accentColor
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
                                        page.controller.reportPreviewManagement(overlayId, "resize")
                                    }
                                    onReleased: finish()
                                    onCanceled: finish()
                                }
                            }
                        }

                        // The rotation handle above the box: the box turns
                        // about its centre to face the pointer.
                        Rectangle {
                            visible: layerBox.selected && !overlayLocked
                            width: 2
                            height: 20
                            color: CrvUI.secondaryTextColor
                            x: layerBox.width / 2 - 1
                            y: -20
                        }
                        Rectangle {
                            objectName: layerBox.objectName + "_rotate"
                            visible: layerBox.selected && !overlayLocked
                            width: 14
                            height: 14
                            radius: 7
                            color: CrvUI.secondaryTextColor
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
                                onReleased: {
                                    page.controller.endInteractiveSession()
                                    page.controller.reportPreviewManagement(overlayId, "rotate")
                                }
                                onCanceled: page.controller.endInteractiveSession()
                            }
                        }
                    }
                }

                // The passing message.
                Rectangle {
                    id: noticeBox
                    objectName: "overlayNoticeBox"
                    visible: page.noticeShown
                    anchors.horizontalCenter: parent.horizontalCenter
                    anchors.bottom: parent.bottom
                    anchors.bottomMargin: 12
                    width: Math.min(parent.width - 24, notice.implicitWidth + 24)
                    height: notice.implicitHeight + 12
                    radius: CrvUI.radius
                    color: CrvUI.panelColor
                    border.color: CrvUI.dividerColor
                    z: 10000
                    Label {
                        id: notice
                        objectName: "overlayNotice"
                        anchors.fill: parent
                        anchors.margins: 6
                        horizontalAlignment: Text.AlignHCenter
                        wrapMode: Text.WordWrap
                        color: CrvUI.textColor
                    }
                    Timer {
                        id: noticeTimer
                        interval: 4000
                        onTriggered: page.noticeShown = false
                    }
                }
            }
        }

        // The layer list, the selected item's settings and the scene.
        ScrollView {
            id: sidePanel
            objectName: "overlaySidePanel"
            Layout.preferredWidth: 300
            Layout.minimumWidth: 300
            Layout.maximumWidth: 300
            Layout.fillHeight: true
            contentWidth: availableWidth
            clip: true

            ColumnLayout {
                width: sidePanel.availableWidth
                spacing: 6

                RowLayout {
                    Layout.fillWidth: true
                    Label {
                        text: page.t("overlay_title")
                        color: CrvUI.textColor
                        font.pixelSize: CrvUI.fontSize + 2
                        elide: Text.ElideRight
                        Layout.fillWidth: true
                    }
                    Switch {
                        objectName: "overlaySwitch"
                        enabled: page.viewModel.overlayAvailable
                        checked: page.viewModel.enabled
                        onToggled: page.controller.setEnabled(checked)
                    }
                }

                // Adding.
                RowLayout {
                    Layout.fillWidth: true
                    ToolButtonText {
                        objectName: "addImageButton"
                        text: page.t("overlay_add_image")
                        onClicked: page.choose("image")
                    }
                    ToolButtonText {
                        objectName: "addVideoButton"
                        text: page.t("overlay_add_video")
                        onClicked: page.choose("video")
                    }
                    ToolButtonText {
                        objectName: "addTextButton"
                        text: page.t("overlay_add_text")
                        onClicked: page.addText()
                    }
                }

                // The layers, from the top one down.
                RowLayout {
                    Layout.fillWidth: true
                    SectionTitle { text: page.t("overlay_layers") }
                    CheckBox {
                        objectName: "renameLayersBox"
                        text: page.t("overlay_rename")
                        checked: page.viewModel.overlayListEditing
                        onToggled: page.viewModel.overlayListEditing = checked
                        contentItem: Label {
                            leftPadding: parent.indicator.width + 4
                            text: parent.text
                            color: CrvUI.textColor
                            verticalAlignment: Text.AlignVCenter
                        }
                    }
                }
                ListView {
                    id: layerList
                    objectName: "overlayLayerList"
                    Layout.fillWidth: true
                    Layout.preferredHeight: count === 0 ? 0 : Math.min(contentHeight, 200)
                    clip: true
                    model: page.controller.sortedItemModel
                    delegate: Rectangle {
                        id: row
                        objectName: "overlayRow_" + overlayId
                        readonly property bool isSelected: page.viewModel.selectedId === overlayId
                        // Re-read whenever the controller reports the
                        // camera's playback state (it notifies the
                        // selection's place and item then).
                        readonly property bool finished: page.viewModel.selectedIndex, overlayType === 2
                                                         && page.controller.overlayFinished(overlayId)
                        width: layerList.width
                        height: 36
                        color: isSelected ? CrvUI.accentColor : CrvUI.panelColor
                        MouseArea {
                            anchors.fill: parent
                            onClicked: page.controller.selectOverlay(overlayId)
                        }
                        RowLayout {
                            anchors.fill: parent
                            anchors.leftMargin: 4
                            anchors.rightMargin: 4
                            spacing: 2
                            CheckBox {
                                objectName: "overlayVisibleBox_" + overlayId
                                checked: overlayVisible
                                onToggled: page.controller.updateOverlayVisible(overlayId, checked)
                                ToolTip.visible: hovered
                                ToolTip.text: page.t("overlay_visible")
                            }
                            Label {
                                visible: !page.viewModel.overlayListEditing
                                text: overlayName + (row.finished ? "  (" + page.t("overlay_finished") + ")" : "")
                                color: overlayVisible ? CrvUI.textColor : CrvUI.secondaryTextColor
                                elide: Text.ElideRight
                                Layout.fillWidth: true
                            }
                            TextField {
                                objectName: "overlayNameField_" + overlayId
                                visible: page.viewModel.overlayListEditing
                                text: overlayName
                                Layout.fillWidth: true
                                onEditingFinished: if (text !== overlayName && text.trim() !== "")
                                                       page.controller.updateOverlayName(overlayId, text)
                            }
                            CheckBox {
                                objectName: "overlayLockBox_" + overlayId
                                checked: overlayLocked
                                onToggled: page.controller.updateOverlayLocked(overlayId, checked)
                                ToolTip.visible: hovered
                                ToolTip.text: page.t("overlay_lock")
                            }
                            Button {
                                objectName: "overlayPauseButton_" + overlayId
                                visible: overlayType === 2
                                text: overlayPaused ? "\u25B6" : "\u275A\u275A"
                                flat: true
                                implicitWidth: 28
                                onClicked: page.controller.toggleOverlayPaused(overlayId)
                                ToolTip.visible: hovered
                                ToolTip.text: overlayPaused ? page.t("overlay_play") : page.t("overlay_pause")
                            }
                            Button {
                                objectName: "overlayLoopButton_" + overlayId
                                visible: overlayType === 2
                                text: "\u21BB"
                                flat: true
                                checkable: true
                                checked: !overlayNoLoop
                                implicitWidth: 28
                                onClicked: page.controller.toggleOverlayLoop(overlayId)
                                ToolTip.visible: hovered
                                ToolTip.text: page.t("overlay_loop")
                            }
                        }
                    }
                }
                Label {
                    visible: layerList.count === 0
                    text: page.t("overlay_empty")
                    color: CrvUI.secondaryTextColor
                    wrapMode: Text.WordWrap
                    Layout.fillWidth: true
                }

                // Order, copy, removal of the selected layer.
                GridLayout {
                    id: orderGrid
                    // Four order buttons in a row where their labels fit,
                    // else two rows of two.
                    columns: layerUp.implicitWidth + layerDown.implicitWidth + layerTop.implicitWidth
                             + layerBottom.implicitWidth + 3 * columnSpacing <= width ? 4 : 2
                    columnSpacing: 4
                    rowSpacing: 4
                    Layout.fillWidth: true
                    enabled: page.selectedId > 0
                    ToolButtonText {
                        id: layerUp
                        objectName: "layerUpButton"
                        text: page.t("overlay_up")
                        onClicked: page.controller.moveOverlayUp(page.selectedId)
                    }
                    ToolButtonText {
                        id: layerDown
                        objectName: "layerDownButton"
                        text: page.t("overlay_down")
                        onClicked: page.controller.moveOverlayDown(page.selectedId)
                    }
                    ToolButtonText {
                        id: layerTop
                        objectName: "layerTopButton"
                        text: page.t("overlay_top")
                        onClicked: page.controller.moveOverlayToTop(page.selectedId)
                    }
                    ToolButtonText {
                        id: layerBottom
                        objectName: "layerBottomButton"
                        text: page.t("overlay_bottom")
                        onClicked: page.controller.moveOverlayToBottom(page.selectedId)
                    }
                    ToolButtonText {
                        objectName: "frontButton"
                        text: page.t("overlay_to_front")
                        Layout.columnSpan: 2
                        onClicked: page.controller.bringOverlayToFront(page.selectedId)
                    }
                    ToolButtonText {
                        objectName: "backButton"
                        text: page.t("overlay_to_back")
                        Layout.columnSpan: 2
                        onClicked: page.controller.sendOverlayToBack(page.selectedId)
                    }
                    ToolButtonText {
                        objectName: "duplicateButton"
                        text: page.t("overlay_duplicate")
                        Layout.columnSpan: 2
                        onClicked: page.controller.duplicateOverlay(page.selectedId)
                    }
                    ToolButtonText {
                        objectName: "removeButton"
                        text: page.t("overlay_remove")
                        Layout.columnSpan: 2
                        onClicked: page.controller.removeOverlay(page.selectedId)
                    }
                }

                // The selected item.
                ColumnLayout {
                    objectName: "overlaySettings"
                    visible: page.hasSelection
                    Layout.fillWidth: true
                    spacing: 4
                    enabled: page.hasSelection && !page.viewModel.selectedLocked
                    readonly property var it: page.selected || ({})
                    readonly property var vm: page.viewModel

                    SectionTitle { text: page.t("overlay_selected") }
                    TextField {
                        objectName: "overlayNameField"
                        Layout.fillWidth: true
                        text: parent.it.overlayName || ""
                        onEditingFinished: if (page.selected && text.trim() !== ""
                                                   && text !== page.selected.overlayName)
                                               page.controller.updateOverlayName(page.selectedId, text)
                    }
                    Button {
                        objectName: "replaceMediaButton"
                        visible: parent.vm.selectedType === 1 || parent.vm.selectedType === 2
                        text: page.t("overlay_replace_file")
                        Layout.fillWidth: true
                        onClicked: page.choose("replace")
                    }

                    // Position, size, turn and scale in parts of the picture.
                    GridLayout {
                        columns: 2
                        columnSpacing: 4
                        Layout.fillWidth: true
                        FieldLabel { text: "X %" }
                        SpinBox {
                            objectName: "overlayXSpin"
                            from: 0; to: 100; editable: true
                            value: Math.round(page.viewModel.selectedCenterX * 100)
                            Layout.fillWidth: true
                            onValueModified: page.controller.updateOverlayPosition(page.selectedId, value / 100,
                                                                                   page.viewModel.selectedCenterY)
                        }
                        FieldLabel { text: "Y %" }
                        SpinBox {
                            objectName: "overlayYSpin"
                            from: 0; to: 100; editable: true
                            value: Math.round(page.viewModel.selectedCenterY * 100)
                            Layout.fillWidth: true
                            onValueModified: page.controller.updateOverlayPosition(page.selectedId,
                                                                                   page.viewModel.selectedCenterX,
                                                                                   value / 100)
                        }
                        FieldLabel {
                            text: page.t("overlay_width") + " %"
                            visible: !page.textSelected
                        }
                        SpinBox {
                            objectName: "overlayWidthSpin"
                            visible: !page.textSelected
                            from: 1; to: 100; editable: true
                            value: Math.round(page.viewModel.selectedWidth * 100)
                            Layout.fillWidth: true
                            onValueModified: page.controller.updateOverlaySize(page.selectedId, value / 100,
                                                                               page.viewModel.selectedHeight)
                        }
                        FieldLabel {
                            text: page.t("overlay_height") + " %"
                            visible: !page.textSelected
                        }
                        SpinBox {
                            objectName: "overlayHeightSpin"
                            visible: !page.textSelected
                            from: 1; to: 100; editable: true
                            value: Math.round(page.viewModel.selectedHeight * 100)
                            Layout.fillWidth: true
                            onValueModified: page.controller.updateOverlaySize(page.selectedId,
                                                                               page.viewModel.selectedWidth,
                                                                               value / 100)
                        }
                        FieldLabel { text: page.t("overlay_rotation") }
                        SpinBox {
                            objectName: "overlayRotationSpin"
                            from: 0; to: 359; editable: true
                            value: Math.round(parent.parent.it.overlayRotation || 0)
                            Layout.fillWidth: true
                            onValueModified: page.controller.updateOverlayRotation(page.selectedId, value)
                        }
                        FieldLabel { text: page.t("overlay_layer_z") }
                        SpinBox {
                            objectName: "overlayZSpin"
                            from: 0; to: 999; editable: true
                            value: parent.parent.it.overlayZIndex || 0
                            Layout.fillWidth: true
                            onValueModified: page.controller.updateOverlayZIndex(page.selectedId, value)
                        }
                        FieldLabel { text: page.t("overlay_layer_place") }
                        SpinBox {
                            objectName: "overlayPlaceSpin"
                            from: 1; to: Math.max(1, page.viewModel.overlayCount); editable: true
                            value: page.viewModel.selectedIndex + 1
                            Layout.fillWidth: true
                            onValueModified: page.controller.moveOverlayLayer(page.selectedId, value - 1)
                        }
                    }

                    // The point of the item that X and Y place.
                    RowLayout {
                        Layout.fillWidth: true
                        FieldLabel { text: page.t("overlay_anchor") }
                        ComboBox {
                            id: anchorBox
                            objectName: "overlayAnchorBox"
                            Layout.fillWidth: true
                            textRole: "label"
                            model: [
                                { label: page.t("overlay_anchor_top_left"), ax: 0, ay: 0 },
                                { label: page.t("overlay_anchor_top"), ax: 0.5, ay: 0 },
                                { label: page.t("overlay_anchor_top_right"), ax: 1, ay: 0 },
                                { label: page.t("overlay_anchor_left"), ax: 0, ay: 0.5 },
                                { label: page.t("overlay_anchor_centre"), ax: 0.5, ay: 0.5 },
                                { label: page.t("overlay_anchor_right"), ax: 1, ay: 0.5 },
                                { label: page.t("overlay_anchor_bottom_left"), ax: 0, ay: 1 },
                                { label: page.t("overlay_anchor_bottom"), ax: 0.5, ay: 1 },
                                { label: page.t("overlay_anchor_bottom_right"), ax: 1, ay: 1 }
                            ]
                            currentIndex: {
                                const it = parent.parent.it
                                return Math.round((it.overlayAnchorY || 0) * 2) * 3 + Math.round((it.overlayAnchorX || 0) * 2)
                            }
                            onActivated: function(index) {
                                page.controller.updateOverlayAnchor(page.selectedId, model[index].ax, model[index].ay)
                            }
                        }
                    }

                    // Scale: live while dragged, written once when let go;
                    // a text's scale becomes its font size.
                    RowLayout {
                        Layout.fillWidth: true
                        FieldLabel { text: page.t("overlay_scale"); Layout.preferredWidth: 80 }
                        Slider {
                            objectName: "overlayScaleSlider"
                            from: 0.1; to: 4
                            value: page.viewModel.selectedScale
                            Layout.fillWidth: true
                            onPressedChanged: {
                                if (pressed) {
                                    page.controller.beginInteractiveSession()
                                    return
                                }
                                const vm = page.viewModel
                                if (page.textSelected && vm.selectedScale !== 1) {
                                    const id = page.selectedId
                                    page.controller.commitTextScale(id, vm.selectedCenterX, vm.selectedCenterY,
                                                                    vm.selectedScale,
                                                                    page.selected ? page.selected.overlayRotation : 0)
                                    page.controller.refreshTextOverlaySize(id, canvas.width, canvas.height)
                                }
                                page.controller.endInteractiveSession()
                            }
                            onMoved: page.controller.updateOverlayScale(page.selectedId, value)
                        }
                    }
                    RowLayout {
                        Layout.fillWidth: true
                        FieldLabel { text: page.t("overlay_opacity"); Layout.preferredWidth: 80 }
                        Slider {
                            objectName: "overlayOpacitySlider"
                            from: 0; to: 1
                            value: page.viewModel.selectedOpacity
                            Layout.fillWidth: true
                            onPressedChanged: pressed ? page.controller.beginInteractiveSession()
                                                      : page.controller.endInteractiveSession()
                            onMoved: page.controller.setOverlayOpacity(page.selectedId, value)
                        }
                        ToolButtonText {
                            objectName: "overlayOpaqueButton"
                            Layout.fillWidth: false
                            text: "100%"
                            onClicked: page.controller.updateOverlayOpacity(page.selectedId, 1.0)
                        }
                    }

                    // Flags.
                    GridLayout {
                        columns: 2
                        Layout.fillWidth: true
                        CheckBox {
                            objectName: "overlayVisibleSetting"
                            Layout.columnSpan: 2
                            text: page.t("overlay_visible")
                            checked: page.viewModel.selectedVisible
                            onToggled: page.controller.updateOverlayVisible(page.selectedId, checked)
                            contentItem: FieldLabel { leftPadding: parent.indicator.width + 4; text: parent.text }
                        }
                        CheckBox {
                            objectName: "overlayMirrorHBox"
                            text: page.t("overlay_mirror_h")
                            checked: page.viewModel.selectedMirrorH
                            onToggled: page.controller.updateOverlayMirrorH(page.selectedId, checked)
                            contentItem: FieldLabel { leftPadding: parent.indicator.width + 4; text: parent.text }
                        }
                        CheckBox {
                            objectName: "overlayMirrorVBox"
                            text: page.t("overlay_mirror_v")
                            checked: page.viewModel.selectedMirrorV
                            onToggled: page.controller.updateOverlayMirrorV(page.selectedId, checked)
                            contentItem: FieldLabel { leftPadding: parent.indicator.width + 4; text: parent.text }
                        }
                        CheckBox {
                            objectName: "overlayLoopBox"
                            visible: page.viewModel.selectedType === 2
                            text: page.t("overlay_loop")
                            checked: page.viewModel.selectedOverlayLoop
                            onToggled: page.controller.updateOverlayLoop(page.selectedId, checked)
                            contentItem: FieldLabel { leftPadding: parent.indicator.width + 4; text: parent.text }
                        }
                        CheckBox {
                            objectName: "overlayPausedBox"
                            visible: page.viewModel.selectedType === 2
                            text: page.t("overlay_pause")
                            checked: page.viewModel.selectedOverlayPaused
                            onToggled: page.controller.updateOverlayPaused(page.selectedId, checked)
                            contentItem: FieldLabel { leftPadding: parent.indicator.width + 4; text: parent.text }
                        }
                        FieldLabel {
                            objectName: "overlayFinishedLabel"
                            visible: page.viewModel.selectedOverlayFinished
                            Layout.columnSpan: 2
                            text: page.t("overlay_finished")
                            color: CrvUI.secondaryTextColor
                        }
                        ToolButtonText {
                            objectName: "flipHButton"
                            text: page.t("overlay_flip_h")
                            onClicked: page.controller.toggleOverlayMirrorH(page.selectedId)
                        }
                        ToolButtonText {
                            objectName: "flipVButton"
                            text: page.t("overlay_flip_v")
                            onClicked: page.controller.toggleOverlayMirrorV(page.selectedId)
                        }
                    }

                    // A text's words, font and style.
                    ColumnLayout {
                        objectName: "overlayTextSettings"
                        visible: page.textSelected
                        Layout.fillWidth: true
                        TextField {
                            objectName: "overlayTextField"
                            Layout.fillWidth: true
                            maximumLength: 50
                            text: page.viewModel.selectedContent
                            onEditingFinished: if (page.textSelected && text !== page.viewModel.selectedContent)
                                                   page.controller.updateOverlayContent(page.selectedId, text,
                                                                                        canvas.width, canvas.height)
                        }
                        ComboBox {
                            objectName: "overlayFontBox"
                            Layout.fillWidth: true
                            model: page.controller.fontFamilies
                            displayText: page.viewModel.selectedFontFamily
                            currentIndex: -1
                            onActivated: function(index) {
                                page.controller.updateOverlayStyle(page.selectedId, { fontFamily: model[index] },
                                                                   canvas.width, canvas.height)
                            }
                        }
                        RowLayout {
                            Layout.fillWidth: true
                            FieldLabel { text: page.t("overlay_font_size") }
                            SpinBox {
                                objectName: "overlayFontSizeSpin"
                                from: 2; to: 400; editable: true
                                value: page.viewModel.selectedFontSize
                                onValueModified: page.controller.updateOverlayStyle(page.selectedId, { fontSize: value },
                                                                                    canvas.width, canvas.height)
                            }
                        }
                        RowLayout {
                            Layout.fillWidth: true
                            ToolButtonText {
                                objectName: "overlayBoldButton"
                                text: page.t("overlay_bold")
                                font.bold: true
                                checkable: true
                                checked: page.viewModel.selectedBold
                                onClicked: page.controller.updateOverlayStyle(page.selectedId, { bold: checked },
                                                                              canvas.width, canvas.height)
                            }
                            ToolButtonText {
                                objectName: "overlayItalicButton"
                                text: page.t("overlay_italic")
                                font.italic: true
                                checkable: true
                                checked: page.viewModel.selectedItalic
                                onClicked: page.controller.updateOverlayStyle(page.selectedId, { italic: checked },
                                                                              canvas.width, canvas.height)
                            }
                            ToolButtonText {
                                objectName: "overlayUnderlineButton"
                                text: page.t("overlay_underline")
                                font.underline: true
                                checkable: true
                                checked: page.viewModel.selectedUnderline
                                onClicked: page.controller.updateOverlayStyle(page.selectedId, { underline: checked },
                                                                              canvas.width, canvas.height)
                            }
                        }
                        RowLayout {
                            Layout.fillWidth: true
                            // The text's colour as the camera draws it.
                            Rectangle {
                                objectName: "overlayColourSwatch"
                                implicitWidth: 28
                                implicitHeight: 28
                                radius: 4
                                color: page.viewModel.selectedTextColor
                                border.color: CrvUI.dividerColor
                                border.width: 1
                            }
                            Button {
                                objectName: "overlayColourButton"
                                Layout.fillWidth: true
                                text: page.t("overlay_text_colour")
                                onClicked: {
                                    colourChooser.selectedColor = page.viewModel.selectedTextColor
                                    colourChooser.open()
                                }
                            }
                            Button {
                                objectName: "overlayColourPickButton"
                                text: page.t("overlay_colour_from_picture")
                                checkable: true
                                checked: page.pickingColour
                                onToggled: {
                                    page.pickColourFromPicture(checked)
                                    checked = Qt.binding(function () { return page.pickingColour })
                                }
                            }
                        }
                    }
                }

                // The scene: the camera keeps it by itself; it can also be
                // written to and read from a file of the user's.
                SectionTitle { text: page.t("overlay_scene") }
                Label {
                    objectName: "overlayStoragePath"
                    text: page.t("overlay_kept_in").arg(page.viewModel.storagePath)
                    color: CrvUI.secondaryTextColor
                    font.pixelSize: CrvUI.fontSize - 3
                    wrapMode: Text.WrapAnywhere
                    Layout.fillWidth: true
                }
                GridLayout {
                    columns: 2
                    columnSpacing: 4
                    rowSpacing: 4
                    Layout.fillWidth: true
                    ToolButtonText {
                        objectName: "saveSceneButton"
                        text: page.t("overlay_save_scene")
                        onClicked: page.choose("save")
                    }
                    ToolButtonText {
                        objectName: "openSceneButton"
                        text: page.t("overlay_open_scene")
                        onClicked: page.choose("open")
                    }
                    ToolButtonText {
                        objectName: "revertSceneButton"
                        text: page.t("overlay_revert_scene")
                        onClicked: page.notify(page.controller.loadScene() ? page.t("overlay_scene_loaded")
                                                                           : page.t("overlay_scene_load_failed"))
                    }
                    ToolButtonText {
                        objectName: "newSceneButton"
                        text: page.t("overlay_new_scene")
                        enabled: page.viewModel.itemCount > 0
                        onClicked: page.controller.clearOverlays()
                    }
                    ToolButtonText {
                        objectName: "hideAllButton"
                        text: page.t("overlay_hide_all")
                        enabled: page.viewModel.itemCount > 0
                        onClicked: page.controller.hideAllOverlays()
                    }
                    ToolButtonText {
                        objectName: "clearAllButton"
                        text: page.t("overlay_clear_all")
                        enabled: page.viewModel.itemCount > 0
                        onClicked: clearConfirm.open()
                    }
                }
            }
        }
    }
}
