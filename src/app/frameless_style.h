#pragma once

class QWindow;

// Applies the frameless style to `window`; with `resizable` false the window
// keeps its current size until the style is applied again as resizable.
void ApplyFramelessWindowStyle(QWindow* window, bool resizable);
