import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Rureva 1.0
import CrvUI 1.0
import Corv.ts 1.0

// Control from a phone: the page address with its token as a QR code and
// as text, whether a phone is in control, and a way to send it away.
Rectangle {
    id: page
    objectName: "remoteControlPage"
    color: CrvUI.windowColor

    function tr(key) { return CorvTS.emptyStr + CorvTS.Str(key) }

    // Every read of the address issues a fresh token, so it is read when the
    // page is shown and when the user asks for a new code, never by binding.
    property string address: ""
    property string notice: ""
    // Why no phone can open the page (a text key), empty when one can.
    property string problem: ""
    readonly property bool serverRunning: problem === "" && address !== "" && address.indexOf("port=0&") < 0

    function refresh() {
        problem = Controller.remotePageProblem()
        address = problem === "" ? Controller.serverInfo : ""
    }
    // A new token for the same server: the address up to its own token.
    function newCode() {
        const at = address.indexOf("&token=")
        if (at < 0) {
            refresh()
            return
        }
        address = Controller.changeServerInfo(address.substring(0, at))
    }
    function showNotice(text) {
        notice = text
        noticeTimer.restart()
    }

    onVisibleChanged: if (visible) {
        Controller.reportRemoteCtrlClickEvent()
        refresh()
    }
    Component.onCompleted: if (visible) refresh()

    Connections {
        target: Controller
        // The server came up or changed its address after the page was shown.
        function onServerInfoChanged() { if (page.visible) page.refresh() }
        function onShowToast(toast) { if (page.visible) page.showNotice(page.tr(toast)) }
    }
    Timer {
        id: noticeTimer
        interval: 4000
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
            spacing: 14

            Label {
                text: page.tr("remote_control")
                color: CrvUI.textColor
                font.family: CrvUI.fontFamily
                font.pixelSize: CrvUI.titleFontSize
                font.bold: true
                Layout.fillWidth: true
                elide: Text.ElideRight
            }
            Label {
                text: page.tr("remote_control_scan")
                color: CrvUI.secondaryTextColor
                font.pixelSize: CrvUI.fontSize
                wrapMode: Text.WordWrap
                Layout.fillWidth: true
            }

            RowLayout {
                Layout.fillWidth: true
                spacing: 24

                // The code keeps its own white quiet zone whatever the theme.
                Rectangle {
                    id: codeFrame
                    Layout.preferredWidth: qrImage.visible ? qrImage.implicitWidth + 24 : 300
                    Layout.preferredHeight: qrImage.visible ? qrImage.implicitHeight + 24 : 300
                    Layout.alignment: Qt.AlignTop
                    radius: CrvUI.radius
                    color: CrvUI.panelColor
                    border.color: CrvUI.dividerColor
                    Image {
                        id: qrImage
                        objectName: "remoteQrCode"
                        anchors.centerIn: parent
                        // Its own size: whole pixels per module.
                        visible: Controller.showRemoteQRCode() && page.serverRunning
                        sourceSize.width: 280
                        sourceSize.height: 280
                        smooth: false
                        cache: false
                        source: visible ? "image://remoteqr/" + encodeURIComponent(page.address) : ""
                        onStatusChanged: if (status === Image.Ready) {
                            const p = qrImage.mapToGlobal(0, 0)
                            Controller.remotePop = Qt.point(Math.round(p.x), Math.round(p.y))
                        }
                    }
                    Label {
                        objectName: "remoteUnavailable"
                        anchors.fill: parent
                        anchors.margins: 16
                        visible: !qrImage.visible
                        text: page.tr(page.problem !== "" ? page.problem : "remote_control_unavailable")
                        color: CrvUI.secondaryTextColor
                        wrapMode: Text.WordWrap
                        horizontalAlignment: Text.AlignHCenter
                        verticalAlignment: Text.AlignVCenter
                    }
                }

                ColumnLayout {
                    Layout.fillWidth: true
                    Layout.preferredWidth: 120
                    Layout.alignment: Qt.AlignTop
                    spacing: 10

                    RowLayout {
                        spacing: 8
                        Layout.fillWidth: true
                        Rectangle {
                            width: 12
                            height: 12
                            radius: 6
                            color: Controller.webControl ? CrvUI.accentColor : CrvUI.dividerColor
                        }
                        Label {
                            objectName: "remoteConnectionState"
                            text: Controller.webControl ? page.tr("remote_control_connected")
                                                        : page.tr("remote_control_waiting")
                            color: CrvUI.textColor
                            font.pixelSize: CrvUI.fontSize
                            Layout.fillWidth: true
                            elide: Text.ElideRight
                        }
                    }
                    Label {
                        text: page.tr("remote_control_address")
                        color: CrvUI.secondaryTextColor
                        font.pixelSize: CrvUI.fontSize
                    }
                    TextArea {
                        objectName: "remoteAddress"
                        Layout.fillWidth: true
                        // Wrapped to the room there is, never wider.
                        Layout.preferredWidth: 120
                        readOnly: true
                        selectByMouse: true
                        wrapMode: TextEdit.WrapAnywhere
                        text: page.address
                        color: CrvUI.textColor
                        font.pixelSize: CrvUI.fontSize - 2
                        background: Rectangle {
                            color: CrvUI.panelColor
                            radius: CrvUI.radius
                            border.color: CrvUI.dividerColor
                        }
                    }
                    Label {
                        text: page.tr("remote_control_token_note")
                        color: CrvUI.secondaryTextColor
                        font.pixelSize: CrvUI.fontSize - 2
                        wrapMode: Text.WordWrap
                        Layout.fillWidth: true
                    }
                    Flow {
                        Layout.fillWidth: true
                        spacing: 8
                        Button {
                            objectName: "remoteCopyButton"
                            text: page.tr("remote_control_copy")
                            enabled: page.address !== ""
                            onClicked: {
                                QmlHelper.copyToClipboard(page.address)
                                page.showNotice(page.tr("remote_control_copied"))
                            }
                        }
                        Button {
                            objectName: "remoteNewCodeButton"
                            text: page.tr("remote_control_new_code")
                            enabled: page.serverRunning
                            onClicked: page.newCode()
                        }
                        Button {
                            objectName: "remoteDisconnectButton"
                            text: page.tr("remote_control_disconnect")
                            enabled: Controller.webControl
                            onClicked: Controller.disconnectLink()
                        }
                    }
                }
            }
        }
    }

    // A passing notification at the foot of the page.
    Rectangle {
        objectName: "remoteNotice"
        visible: page.notice !== ""
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 16
        width: Math.min(noticeText.implicitWidth + 32, parent.width - 32)
        height: noticeText.implicitHeight + 16
        radius: CrvUI.radius
        color: CrvUI.panelColor
        border.color: CrvUI.dividerColor
        Label {
            id: noticeText
            anchors.centerIn: parent
            width: parent.width - 32
            horizontalAlignment: Text.AlignHCenter
            text: page.notice
            color: CrvUI.textColor
            wrapMode: Text.WordWrap
        }
    }
}
