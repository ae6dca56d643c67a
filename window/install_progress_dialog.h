#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>

#include <wx/stopwatch.h>

#include "install/install_progress.h"

class wxProgressDialog;
class wxWindow;

// Shows how far an install is, in the toolkit's progress dialog, once it has
// run for longer than `delayMs`: a short install shows nothing at all. The
// dialog is updated by time, not per file, and each update lets the toolkit
// repaint and answer the desktop.
class InstallProgressDialog : public InstallProgress {
public:
    explicit InstallProgressDialog(wxWindow* parent, long delayMs = 500);
    ~InstallProgressDialog() override;

    void OnStart(std::uint64_t totalBytes) override;
    void OnFile(const std::filesystem::path& source) override;
    void OnBytes(std::uint64_t bytesDone) override;

    // The dialog while it is shown, else null.
    wxProgressDialog* Dialog() const { return m_dialog.get(); }

private:
    void Show();

    wxWindow* m_parent;
    long m_delayMs;
    long m_nextUpdateMs;
    wxStopWatch m_clock;
    std::unique_ptr<wxProgressDialog> m_dialog;
    std::uint64_t m_totalBytes = 0;
    std::uint64_t m_bytesDone = 0;
    std::filesystem::path m_file;
};
