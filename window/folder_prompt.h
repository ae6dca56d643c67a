#pragma once

#include <functional>

#include <wx/string.h>

class wxWindow;

// Asks the user for a folder, starting at `initial` (the dialog's own
// starting place when empty). Returns false when the user cancels.
using FolderPrompt =
    std::function<bool(wxWindow* parent, const wxString& initial, wxString& chosen)>;

// wxWidgets' folder dialog (wxDirDialog: GTK's file chooser on Linux), with a
// button that makes a new folder.
bool AskForHumwellFolder(wxWindow* parent, const wxString& initial, wxString& chosen);
