/*
 * Shows the folder dialog modally; `chosen` is written only on OK, so a cancel leaves the caller's
 * value as it was.
 */
#include "window/folder_prompt.h"

#include <wx/dirdlg.h>

bool AskForHumwellFolder(wxWindow* parent, const wxString& initial, wxString& chosen)
{
    wxDirDialog dialog(parent, "Choose the location of Humwell.", initial,
                       wxDD_DEFAULT_STYLE | wxDD_NEW_DIR_BUTTON);
    if (dialog.ShowModal() != wxID_OK)
        return false;
    chosen = dialog.GetPath();
    return true;
}
