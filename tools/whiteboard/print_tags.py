#!/usr/bin/env python3
"""Writes the four whiteboard corner tags as a printable page.

Usage: print_tags.py OUT.png [--cell-mm 6] [--dpi 300]

Each tag is 7 x 7 cells: a white ring, a black square and inside it a 3 x 3
code whose top row and right column are white. The page holds the four tags
already turned for their corners, labelled; cut them out along the dashed
lines, keeping the white ring, and stick each into its corner of the board
with the white L of its code pointing at the board's corner."""
import argparse

import cv2
import numpy as np


def tag_cells():
    cells = np.zeros((7, 7), np.uint8)
    cells[0, :] = cells[6, :] = cells[:, 0] = cells[:, 6] = 255
    cells[2, 2:5] = 255
    cells[2:5, 4] = 255
    return cells


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("out")
    ap.add_argument("--cell-mm", type=float, default=6.0, help="size of one cell (a tag is 7 cells wide)")
    ap.add_argument("--dpi", type=int, default=300)
    a = ap.parse_args()
    cell = max(4, int(round(a.cell_mm / 25.4 * a.dpi)))
    page_w, page_h = int(210 / 25.4 * a.dpi), int(297 / 25.4 * a.dpi)  # A4
    page = np.full((page_h, page_w), 255, np.uint8)
    size = 7 * cell
    gap = size // 2
    # Turns (counter-clockwise quarter turns) for each corner of the board.
    corners = [("top left", 1), ("top right", 0), ("bottom left", 2), ("bottom right", 3)]
    for i, (name, turns) in enumerate(corners):
        tag = cv2.resize(np.rot90(tag_cells(), turns), (size, size), interpolation=cv2.INTER_NEAREST)
        x = gap + (i % 2) * (size + 2 * gap)
        y = gap * 2 + (i // 2) * (size + 3 * gap)
        if x + size > page_w or y + size > page_h:
            raise SystemExit("the tags do not fit on one page at this size: use a smaller --cell-mm")
        page[y:y + size, x:x + size] = tag
        for k in range(0, size, max(2, cell // 2)):
            for px, py in ((x + k, y - 2), (x + k, y + size + 1), (x - 2, y + k), (x + size + 1, y + k)):
                cv2.circle(page, (px, py), max(1, a.dpi // 150), 150, -1)
        cv2.putText(page, name, (x, y + size + gap // 2 + 10), cv2.FONT_HERSHEY_SIMPLEX, a.dpi / 200.0, 0,
                    max(1, a.dpi // 100))
    cv2.imwrite(a.out, page)
    print("%s: four tags of %.1f mm; print at %d dpi without scaling" % (a.out, 7 * a.cell_mm, a.dpi))


if __name__ == "__main__":
    main()
