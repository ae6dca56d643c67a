#pragma once

#include <wx/string.h>

// Reads Humwell's install folder, entry General/InstallDir of Humwell's own
// configuration, with references to environment variables expanded. Its
// backslashes are doubled as Humwell writes them or single as a hand-edited
// configuration may have them; either reads as the folder meant. The
// configuration is only read. Returns false when there is no such entry.
bool ReadStoredInstallDir(wxString& installDir);
