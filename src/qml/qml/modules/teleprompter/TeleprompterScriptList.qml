import QtQuick
import QtQuick.Controls.Basic
import Rureva 1.0
import CrvUI 1.0
import CrvTS 1.0

// The list of scripts, newest first, with the create and fold buttons.
Rectangle {
    id: list
    objectName: "teleprompterScriptList"
    color: CrvUI.windowColor
    signal foldRequested()
    signal deleteRequested(int scriptId, string title)
    function tr(key) { return TS.crvTr(key) }

    Item {
        id: header
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        height: 44
        TeleprompterButton {
            id: foldButton
            objectName: "teleprompterFoldButton"
            anchors.left: parent.left
            anchors.leftMargin: 6
            anchors.verticalCenter: parent.verticalCenter
            glyph: "\u2039"
            tip: list.tr("teleprompter_script_list_folder")
            onClicked: list.foldRequested()
        }
        Text {
            anchors.left: foldButton.right
            anchors.leftMargin: 4
            anchors.right: createButton.left
            anchors.verticalCenter: parent.verticalCenter
            text: list.tr("teleprompter_script_list")
            color: CrvUI.textColor
            font.family: CrvUI.fontFamily
            font.pixelSize: 14
            font.bold: true
            elide: Text.ElideRight
        }
        TeleprompterButton {
            id: createButton
            objectName: "teleprompterCreateButton"
            anchors.right: parent.right
            anchors.rightMargin: 6
            anchors.verticalCenter: parent.verticalCenter
            glyph: "+"
            tip: list.tr("create_script")
            onClicked: TeleprompterViewModel.createScript()
        }
    }

    ListView {
        id: rows
        objectName: "teleprompterScriptRows"
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: header.bottom
        anchors.bottom: parent.bottom
        anchors.margins: 6
        clip: true
        spacing: 2
        model: TeleprompterViewModel
        delegate: Rectangle {
            id: row
            objectName: "teleprompterScriptRow"
            required property int teleprompterId
            required property string teleprompterTitle
            required property bool teleprompterSelect
            width: ListView.view.width
            height: 40
            radius: 6
            color: teleprompterSelect ? CrvUI.pressedColor : rowHover.hovered ? CrvUI.hoverColor : "transparent"
            HoverHandler { id: rowHover }
            MouseArea {
                anchors.fill: parent
                onClicked: TeleprompterViewModel.selectScript(row.teleprompterId)
            }
            Text {
                id: rowTitle
                anchors.left: parent.left
                anchors.leftMargin: 10
                anchors.right: deleteButton.left
                anchors.verticalCenter: parent.verticalCenter
                text: row.teleprompterTitle
                color: CrvUI.textColor
                font.family: CrvUI.fontFamily
                font.pixelSize: 13
                elide: Text.ElideRight
                maximumLineCount: 1
                ToolTip.visible: rowHover.hovered && truncated
                ToolTip.text: text
            }
            TeleprompterButton {
                id: deleteButton
                anchors.right: parent.right
                anchors.rightMargin: 4
                anchors.verticalCenter: parent.verticalCenter
                visible: rowHover.hovered
                glyph: "\u2715"
                tip: list.tr("delete_script_tips")
                onClicked: list.deleteRequested(row.teleprompterId, row.teleprompterTitle)
            }
        }
    }
    Text {
        anchors.centerIn: rows
        visible: rows.count === 0
        text: list.tr("teleprompter_script_list_empty")
        color: CrvUI.secondaryTextColor
    }
}
