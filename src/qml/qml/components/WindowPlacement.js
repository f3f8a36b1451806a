.pragma library

// Where a second window of the application may go so that it leaves the
// main window's title bar (its title, minimise, maximise and close buttons)
// uncovered. `wanted` is the place the window would take; `main` the main
// window (ignored while hidden or minimised); `area` the screen's available
// area. Beside the main window when there is room, else just below its
// title bar (made shorter when it would not fit below it).

function overlaps(a, b) {
    return a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height
}

function clamp(v, lo, hi) {
    return Math.max(lo, Math.min(v, hi))
}

function clearOfTitleBar(wanted, main, barHeight, area, minimumHeight) {
    var r = { x: wanted.x, y: wanted.y, width: wanted.width, height: wanted.height }
    if (!main || !main.visible || main.visibility === 3 /* Window.Minimized */)
        return r
    var bar = { x: main.x, y: main.y, width: main.width, height: barHeight }
    if (!overlaps(r, bar))
        return r
    var gap = 8
    var top = clamp(r.y, area.y, Math.max(area.y, area.y + area.height - r.height))
    if (main.x + main.width + gap + r.width <= area.x + area.width) {
        r.x = main.x + main.width + gap
        r.y = top
        return r
    }
    if (main.x - gap - r.width >= area.x) {
        r.x = main.x - gap - r.width
        r.y = top
        return r
    }
    r.y = bar.y + bar.height + gap
    var room = area.y + area.height - r.y
    if (r.height > room)
        r.height = Math.max(minimumHeight || 0, room)
    return r
}
