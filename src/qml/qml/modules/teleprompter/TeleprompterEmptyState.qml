import QtQuick
import QtQuick.Controls.Basic
import Rureva 1.0
import CrvUI 1.0
import CrvTS 1.0

// Shown while there are no scripts: one button creates the first.
Item {
    objectName: "teleprompterEmptyState"
    Column {
        anchors.centerIn: parent
        spacing: 16
        Text {
            anchors.horizontalCenter: parent.horizontalCenter
            text: TS.crvTr("create_your_first_script")
            color: CrvUI.textColor
            font.family: CrvUI.fontFamily
            font.pixelSize: CrvUI.titleFontSize
        }
        Button {
            objectName: "teleprompterCreateFirstButton"
            anchors.horizontalCenter: parent.horizontalCenter
            text: TS.crvTr("create_script")
            onClicked: TeleprompterViewModel.createScript()
        }
    }
}
