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

// Where a second window goes so that it covers no control of the main
// window: `wanted` where it would go, kept when it leaves the main window
// free; else beside the main window (right, left, below, above) where the
// screen's available `area` has room for it at its minimum size
// (`minimumWidth` by `minimumHeight`), made smaller to fit; else inside
// `free`, the part of the main window that holds no controls (its
// picture), at that part's top right; only where neither is possible, just
// clear of the title bar (`barHeight` high).
function clearOfMainWindow(wanted, main, barHeight, area, minimumWidth, minimumHeight, free) {
    var r = { x: wanted.x, y: wanted.y, width: wanted.width, height: wanted.height }
    if (!main || !main.visible || main.visibility === 3 /* Window.Minimized */)
        return r
    var m = { x: main.x, y: main.y, width: main.width, height: main.height }
    if (!overlaps(r, m))
        return r
    var gap = 8
    var right = area.x + area.width - (m.x + m.width + gap)
    var left = m.x - gap - area.x
    var below = area.y + area.height - (m.y + m.height + gap)
    var above = m.y - gap - area.y
    var top = clamp(r.y, area.y, Math.max(area.y, area.y + area.height - r.height))
    var start = clamp(r.x, area.x, Math.max(area.x, area.x + area.width - r.width))
    if (right >= minimumWidth) {
        r.width = Math.min(r.width, right)
        return { x: m.x + m.width + gap, y: top, width: r.width, height: r.height }
    }
    if (left >= minimumWidth) {
        r.width = Math.min(r.width, left)
        return { x: m.x - gap - r.width, y: top, width: r.width, height: r.height }
    }
    if (below >= minimumHeight) {
        r.height = Math.min(r.height, below)
        return { x: start, y: m.y + m.height + gap, width: r.width, height: r.height }
    }
    if (above >= minimumHeight) {
        r.height = Math.min(r.height, above)
        return { x: start, y: m.y - gap - r.height, width: r.width, height: r.height }
    }
    if (free && free.width - 2 * gap >= minimumWidth && free.height - 2 * gap >= minimumHeight) {
        r.width = Math.min(r.width, free.width - 2 * gap)
        r.height = Math.min(r.height, free.height - 2 * gap)
        return { x: free.x + free.width - gap - r.width, y: free.y + gap, width: r.width, height: r.height }
    }
    return clearOfTitleBar(wanted, main, barHeight, area, minimumHeight)
}

// Where a second window may go so that it covers none of the main window:
// beside, below or above it at the window's size where the screen has room;
// else in the largest room left around it that holds the window's minimum
// size (`min`, {width, height}), made to fit; else the main window makes
// room: it moves to the screen's left edge and narrows, down to its own
// minimum width (`mainMin`), so that the window fits beside it. On a screen
// too narrow for both, the window lies inside `free`, the part of the main
// window that holds no controls (its picture), at that part's top right,
// where that holds the window's minimum size; only where it does not, the
// window just leaves the title bar (`barHeight` high) uncovered. The result
// is the window's place, with `main` the main window's new place when it
// has to move (null otherwise) and `inFree` true when it lies over `free`.
function clearOfWindow(wanted, main, area, min, mainMin, barHeight, free) {
    var w = wanted.width, h = wanted.height
    var right = area.x + area.width, bottom = area.y + area.height
    if (!main || !main.visible || main.visibility === 3 /* Window.Minimized */) {
        return { x: clamp(wanted.x, area.x, Math.max(area.x, right - w)),
                 y: clamp(wanted.y, area.y, Math.max(area.y, bottom - h)), width: w, height: h, main: null }
    }
    var gap = 8
    var m = { x: main.x, y: main.y, width: main.width, height: main.height }
    // The rooms around the main window, and where a window of a size goes
    // in each: against the main window, level with its top or left edge.
    var rooms = [
        { x: m.x + m.width + gap, y: area.y, width: right - (m.x + m.width + gap), height: area.height,
          place: function(room, pw, ph) { return [room.x, clamp(m.y, area.y, bottom - ph)] } },
        { x: area.x, y: area.y, width: m.x - gap - area.x, height: area.height,
          place: function(room, pw, ph) { return [room.x + room.width - pw, clamp(m.y, area.y, bottom - ph)] } },
        { x: area.x, y: m.y + m.height + gap, width: area.width, height: bottom - (m.y + m.height + gap),
          place: function(room, pw, ph) { return [clamp(m.x, area.x, right - pw), room.y] } },
        { x: area.x, y: area.y, width: area.width, height: m.y - gap - area.y,
          place: function(room, pw, ph) { return [clamp(m.x, area.x, right - pw), room.y + room.height - ph] } }
    ]
    function into(room, pw, ph) {
        var at = room.place(room, pw, ph)
        return { x: at[0], y: at[1], width: pw, height: ph, main: null }
    }
    var k
    for (k = 0; k < rooms.length; ++k) {
        if (rooms[k].width >= w && rooms[k].height >= h)
            return into(rooms[k], w, h)
    }
    var best = null
    for (k = 0; k < rooms.length; ++k) {
        var room = rooms[k]
        if (room.width < min.width || room.height < min.height)
            continue
        var fit = into(room, Math.min(w, room.width), Math.min(h, room.height))
        if (best === null || fit.width * fit.height > best.width * best.height)
            best = fit
    }
    if (best !== null)
        return best
    // The main window makes room: it moves to the screen's left edge and
    // narrows, down to its own minimum width, so that the window fits
    // beside it.
    if (mainMin.width + gap + min.width <= area.width) {
        var mw = Math.min(m.width, Math.max(mainMin.width, area.width - gap - w), area.width - gap - min.width)
        var mh = Math.min(m.height, area.height)
        var moved = { x: area.x, y: clamp(m.y, area.y, bottom - mh), width: mw, height: mh }
        var ph = Math.min(h, area.height)
        return { x: area.x + mw + gap, y: clamp(m.y, area.y, bottom - ph),
                 width: Math.min(w, area.width - gap - mw), height: ph, main: moved }
    }
    // No room around the main window for the window at its minimum size.
    if (free && free.width - 2 * gap >= min.width && free.height - 2 * gap >= min.height) {
        var fw = Math.min(w, free.width - 2 * gap), fh = Math.min(h, free.height - 2 * gap)
        return { x: free.x + free.width - gap - fw, y: free.y + gap, width: fw, height: fh, main: null,
                 inFree: true }
    }
    var under = clearOfTitleBar(wanted, main, barHeight, area, min.height)
    under.main = null
    return under
}
