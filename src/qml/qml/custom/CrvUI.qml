pragma Singleton
import QtQuick

// Colours, sizes and fonts of the interface. The theme is dark or light as
// the user chose, or follows the desktop's palette (the default): a desktop
// whose window colour is dark gets the dark theme, and a change of the
// desktop's palette while the application runs changes the theme at once.
QtObject {
    // 0: dark, 1: light, 2: as the desktop (the camera controller's modes).
    property int colorMode: 2
    readonly property SystemPalette desktopPalette: SystemPalette { colorGroup: SystemPalette.Active }
    readonly property bool desktopIsLight: desktopPalette.window.hslLightness >= 0.5
    readonly property bool isLightMode: colorMode === 2 ? desktopIsLight : colorMode === 1

    readonly property color windowColor: isLightMode ? "#f4f5f7" : "#1b1c1f"
    readonly property color panelColor: isLightMode ? "#ffffff" : "#24262b"
    readonly property color appBarColor: isLightMode ? "#e9ebef" : "#141517"
    readonly property color hoverColor: isLightMode ? "#dde1e7" : "#30333a"
    readonly property color pressedColor: isLightMode ? "#cdd2da" : "#3a3e46"
    readonly property color accentColor: "#2f7cf6"
    readonly property color dangerColor: "#e5484d"
    readonly property color successColor: "#2fbf71"
    readonly property color textColor: isLightMode ? "#1b1c1f" : "#eceef2"
    readonly property color secondaryTextColor: isLightMode ? "#5d6470" : "#9aa1ad"
    readonly property color dividerColor: isLightMode ? "#d5d9e0" : "#33363d"
    readonly property color controlColor: isLightMode ? "#e4e7ec" : "#34373e"
    // Text on a highlighted row (a dropdown's hovered entry, on the hover
    // colour) and on a selection (on the accent colour): dark in the light
    // theme, where white would vanish on the light grey of a row.
    readonly property color highlightedTextColor: isLightMode ? textColor : "#ffffff"

    readonly property int appBarHeight: 40
    readonly property int mainWindowWidth: 1320
    readonly property int mainWindowHeight: 724
    readonly property int navWidth: 200
    readonly property int radius: 8
    readonly property string fontFamily: "Gilroy"
    readonly property int fontSize: 14
    readonly property int titleFontSize: 20
}
