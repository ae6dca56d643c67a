#pragma once

// Identifiers of the installer window and its controls, in the order in
// which the windows are created.
enum {
    ID_ADD_AMBIENCE_WINDOW = 10000,
    ID_MAIN_PANEL = 10001,
    ID_LOCATION_TEXT = 10002,
    ID_BROWSE_BUTTON = 10003,
    ID_INSTALL_BUTTON = 10004,
};

// The event that tells the window that its install's thread has ended.
enum { ID_INSTALL_ENDED = 10100 };
// The event that tells the window that the elevated installer it started
// has ended (Windows).
enum { ID_ELEVATED_INSTALL_ENDED = 10101 };
