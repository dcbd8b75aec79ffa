// Whether the Wayland compositor draws title bars for its clients (server-side decorations, as
// sway and KDE Plasma offer them through xdg-decoration) or leaves them to each program (weston,
// GNOME).
//
// Threads: any; it talks to the compositor over a connection of its own, apart from the toolkit's.
#pragma once

namespace ui {

// True when the compositor of WAYLAND_DISPLAY announces xdg-decoration's manager; false where it
// does not or cannot be reached. One round trip.
bool CompositorOffersTitleBars();

}  // namespace ui
