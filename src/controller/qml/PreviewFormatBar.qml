import QtQuick
import QtQml.Models
import QtQuick.Controls
import QtQuick.Layouts
import Rureva 1.0
import CrvUI 1.0
import Corv.ts 1.0

// The format of the live picture: landscape or portrait, each format of the
// camera once with its frame rate, and opening or closing the picture. A
// choice the camera does not take is reported through `notice`.
RowLayout {
    id: root
    spacing: 8

    signal notice(string text, bool isError)

    function t(key) { return CorvTS.emptyStr + CorvTS.Str(key) }

    // The format last chosen here, until the camera has switched.
    property string requested: ""
    readonly property bool vertical: Previewer.isVerticalResolution

    function label(showName, rate) {
        return PreviewFormat.showFrameRate ? t("%1 · %2 fps").arg(showName).arg(rate) : showName
    }

    // The rows of the format list, gathered to be filtered by orientation.
    Instantiator {
        id: rows
        model: PreviewFormat
        delegate: QtObject {
            readonly property string name: model.formatName
            readonly property bool landscape: model.formatType
            readonly property string showName: model.formatShowName
            readonly property int rate: model.formatFrameRate
        }
        onObjectAdded: root.rebuild()
        onObjectRemoved: root.rebuild()
    }
    property var choices: []
    function rebuild() { Qt.callLater(rebuildNow) }
    function rebuildNow() {
        const out = []
        const seen = {}
        for (let i = 0; i < rows.count; ++i) {
            const r = rows.objectAt(i)
            if (!r || seen[r.name])
                continue
            if (PreviewFormat.showRatio && r.landscape === root.vertical)
                continue
            seen[r.name] = true
            out.push({ value: r.name, text: label(r.showName, r.rate) })
        }
        choices = out
    }
    onVerticalChanged: rebuild()
    Connections {
        target: PreviewFormat
        function onShowRatioChanged() { root.rebuild() }
    }

    function indexOfFormat(name) {
        for (let i = 0; i < choices.length; ++i) {
            if (choices[i].value === name)
                return i
        }
        return -1
    }

    // The camera reports what it streams shortly after a switch; a format
    // other than the chosen one in that time means it did not take it.
    function checkRequested() {
        if (requested === "" || Previewer.resolutionSwitching || Previewer.curFormat === requested)
            return
        const wanted = choices.find(function (c) { return c.value === requested })
        const now = choices.find(function (c) { return c.value === Previewer.curFormat })
        notice(t("The camera did not switch to %1; it delivers %2.")
               .arg(wanted ? wanted.text : requested).arg(now ? now.text : Previewer.curFormat), true)
        requested = ""
    }
    Timer {
        id: requestWindow
        interval: 5000
        onTriggered: root.requested = ""
    }
    Connections {
        target: Previewer
        function onResolutionSwitchingChanged() { Qt.callLater(root.checkRequested) }
        function onCurFormatChanged() { Qt.callLater(root.checkRequested) }
        function onStreamLocked() {
            root.notice(root.t("Another application uses the camera in its own format; the picture follows it."), false)
        }
        function onCloseHighFrameToast(rate) {
            root.notice(root.t("The virtual camera runs at 30 fps at most; the preview left %1 fps.").arg(rate), false)
        }
        function onHorizontalCorrectionCloseToast() {
            root.notice(root.t("Horizontal correction is off in 4K."), false)
        }
        function onToastDescChanged() {
            if (Previewer.toastDesc.indexOf("HDR") >= 0)
                root.notice(Previewer.toastDesc, false)
        }
    }

    ButtonGroup { id: orientation }
    Button {
        objectName: "landscapeButton"
        visible: PreviewFormat.showRatio
        checkable: true
        checked: !root.vertical
        enabled: PreviewFormat.lantCount > 0 && !Previewer.resolutionSwitching
        ButtonGroup.group: orientation
        text: t("Landscape")
        onClicked: if (root.vertical) Previewer.switchHorizontalVertical()
    }
    Button {
        objectName: "portraitButton"
        visible: PreviewFormat.showRatio
        checkable: true
        checked: root.vertical
        enabled: PreviewFormat.verticalCount > 0 && !Previewer.resolutionSwitching
        ButtonGroup.group: orientation
        text: t("Portrait")
        onClicked: {
            if (root.vertical) return
            // The virtual camera's remembered format turns to portrait too.
            if (typeof VirtualController === "object" && VirtualController !== null)
                VirtualController.saveCurrentFormatWithVertical()
            Previewer.switchHorizontalVertical()
        }
    }
    ComboBox {
        popup.palette.light: CrvUI.hoverColor
        popup.palette.midlight: CrvUI.pressedColor
        id: formatBox
        objectName: "previewFormat"
        Layout.fillWidth: true
        Layout.minimumWidth: 120
        Layout.maximumWidth: 260
        model: root.choices
        textRole: "text"
        valueRole: "value"
        enabled: !Previewer.resolutionSwitching && count > 0
        currentIndex: root.indexOfFormat(Previewer.curFormat)
        onActivated: {
            root.requested = currentValue
            requestWindow.restart()
            Previewer.curFormat = currentValue
            currentIndex = Qt.binding(function () { return root.indexOfFormat(Previewer.curFormat) })
            Qt.callLater(root.checkRequested)
        }
    }
    Button {
        objectName: "previewToggle"
        readonly property bool closed: Previewer.state === PreviewRecordEnums.PreviewState.PreviewClosed
        text: closed ? t("Open preview") : t("Close preview")
        onClicked: closed ? Previewer.openPreviewByUser() : Previewer.closePreviewByUser()
    }
    Item { Layout.fillWidth: true }
}
