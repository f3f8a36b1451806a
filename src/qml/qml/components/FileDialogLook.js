.pragma library

// Qt's own file and folder dialogs, as they are drawn where the desktop
// offers none of its own, have two faults that a user meets at once: their
// path bar has a white background in every theme (white on white in the
// dark one), and the file they highlight on opening is not the file their
// Open button takes, so that the first Open does nothing. `adjust` mends
// both for `dialog` once it is shown: `inWindow` is an item of the window it
// opens in, `background` the colour of a field in the theme. A dialog
// that saves is left to the name the user types: the highlighted file would
// become the one written over.

var followed = []

function collect(item, test, found) {
    if (!item)
        return
    if (test(item))
        found.push(item)
    var children = item.children
    for (var i = 0; i < children.length; ++i)
        collect(children[i], test, found)
}

function isPathBar(item) {
    return item.upButtonSpacing !== undefined && item.background !== undefined && item.background !== null
}

function isFileList(item) {
    return item.objectName === "fileDialogListView"
}

// The highlighted entry becomes the dialog's file, as it looks to be.
function takeHighlighted(dialog, list) {
    if (!dialog.visible || dialog.fileMode === 2 /* FileDialog.SaveFile */ || list.count === 0 || !list.currentItem)
        return
    var entry = list.currentItem
    if (entry.fileIsDir === true || entry.file === undefined || String(entry.file) === "")
        return
    // As a click on the entry: the dialog takes its file only that way
    // while it is open.
    if (String(dialog.selectedFile) !== String(entry.file))
        entry.clicked()
}

function adjust(dialog, inWindow, background) {
    // The dialog's items lie in the window's overlay, under its root item.
    var root = inWindow
    while (root && root.parent)
        root = root.parent
    var bars = []
    collect(root, isPathBar, bars)
    for (var b = 0; b < bars.length; ++b)
        bars[b].background.color = background
    var lists = []
    collect(root, isFileList, lists)
    for (var l = 0; l < lists.length; ++l) {
        var list = lists[l]
        takeHighlighted(dialog, list)
        if (followed.indexOf(list) >= 0)
            continue
        followed.push(list)
        // The folder's entries arrive after the dialog shows, and the
        // highlight moves with the keys.
        var follow = (function (d, v) { return function () { takeHighlighted(d, v) } })(dialog, list)
        list.countChanged.connect(follow)
        list.currentItemChanged.connect(follow)
    }
}
