// Names and words that come from a medium or a sandbox, as the controller
// shows them on a terminal or in a report: never raw, so that no escape
// sequence in them can steer the terminal and no line end can forge a line.
#pragma once

#include <string>

// text with every byte that is not printable (the C0 and C1 controls, DEL,
// bytes that are no UTF-8) as \xHH, and a backslash as \\; printable UTF-8
// stays as it is.
std::string Shown(const std::string& text);
