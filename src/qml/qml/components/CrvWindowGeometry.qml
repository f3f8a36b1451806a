import QtQuick
import QtQuick.Window
import Qt.labs.settings 1.0 as Labs

// Keeps a window's normal size and whether it was maximised or full screen
// in a section of the settings file. `barHeight` is the title bar that the
// frameless item adds to the window; the stored height is without it, so the
// window does not grow from one start to the next.
QtObject {
    id: root
    property var window
    property string fileName
    property string category
    property int barHeight: 0
    property int defaultWidth: 0
    property int defaultHeight: 0

    // Only the stored values live in the settings element: it writes every
    // property it has.
    property Labs.Settings store: Labs.Settings {
        fileName: root.fileName
        category: root.category
        property int normalWidth: root.defaultWidth
        property int normalHeight: root.defaultHeight
        property bool wasMaximized: false
        property bool wasFullScreen: false
    }

    function remember() {
        if (!window)
            return
        // A hidden or minimised window keeps the form it was left in, and a
        // window that gives room to another keeps the size it had before.
        if (window.givingRoom === true)
            return
        const shown = window.visibility
        if (shown !== Window.Windowed && shown !== Window.Maximized && shown !== Window.FullScreen)
            return
        if (shown === Window.Windowed) {
            store.normalWidth = window.width
            store.normalHeight = window.height - barHeight
        }
        store.wasMaximized = shown === Window.Maximized
        store.wasFullScreen = shown === Window.FullScreen
    }

    Component.onCompleted: {
        if (!window)
            return
        window.width = store.normalWidth
        window.height = store.normalHeight + barHeight
        if (store.wasFullScreen)
            window.showFullScreen()
        else if (store.wasMaximized)
            window.showMaximized()
    }

    property Connections windowChanges: Connections {
        target: root.window
        function onWidthChanged() { root.remember() }
        function onHeightChanged() { root.remember() }
        function onVisibilityChanged() { root.remember() }
    }

    // The settings element writes half a second after a change, and the
    // process ends without tearing the interface down: a change of the last
    // half second (the size given back when another window closed) would be
    // lost, so the values are written straight away before the file is.
    property Connections quitting: Connections {
        target: Qt.application
        function onAboutToQuit() {
            const s = root.store
            s.setValue("normalWidth", s.normalWidth)
            s.setValue("normalHeight", s.normalHeight)
            s.setValue("wasMaximized", s.wasMaximized)
            s.setValue("wasFullScreen", s.wasFullScreen)
            s.sync()
        }
    }
}
