#pragma once

#include <wx/string.h>

// Reads Humwell's install folder, entry General/InstallDir of Humwell's own
// configuration, with references to environment variables expanded. The
// configuration is only read. Returns false when there is no such entry.
bool ReadStoredInstallDir(wxString& installDir);
