import QtQuick
import CrvUI 1.0

Text {
    color: CrvUI.textColor
    font.family: CrvUI.fontFamily
    font.pixelSize: CrvUI.fontSize
    elide: Text.ElideRight
}
