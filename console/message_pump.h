#pragma once
// Lets the window thread handle every message waiting for it and returns:
// received chunks and line-event reports of the serial component, timer
// ticks, clicks and repaints. Handlers that wait call it in their loops, so
// other handlers run nested inside them.

namespace console {

void ProcessMessages();

}  // namespace console
