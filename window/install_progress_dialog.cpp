#include "window/install_progress_dialog.h"

#include <wx/progdlg.h>

#include "install/display_name.h"
#include "window/add_ambience_window.h"

namespace {
// The gauge counts in thousandths, so that no total overflows its int.
constexpr int kGaugeRange = 1000;
constexpr long kUpdateIntervalMs = 100;
} // namespace

InstallProgressDialog::InstallProgressDialog(wxWindow* parent, long delayMs)
    : m_parent(parent), m_delayMs(delayMs), m_nextUpdateMs(delayMs)
{
}

InstallProgressDialog::~InstallProgressDialog() = default;

void InstallProgressDialog::OnStart(std::uint64_t totalBytes)
{
    m_totalBytes = totalBytes;
    m_clock.Start();
}

void InstallProgressDialog::OnFile(const std::filesystem::path& source)
{
    m_file = source;
    Show();
}

void InstallProgressDialog::OnBytes(std::uint64_t bytesDone)
{
    m_bytesDone = bytesDone;
    Show();
}

void InstallProgressDialog::Show()
{
    const long now = m_clock.Time();
    if (now < m_nextUpdateMs)
        return;
    m_nextUpdateMs = now + kUpdateIntervalMs;

    const int value = m_totalBytes == 0
        ? 0
        : static_cast<int>(std::min<std::uint64_t>(m_bytesDone, m_totalBytes) * kGaugeRange
                           / m_totalBytes);
    // The gauge's end would close the dialog; it closes when the install ends.
    const int shown = std::min(value, kGaugeRange - 1);
    const wxString message = "Copying " + DisplayName(m_file.filename());
    if (!m_dialog) {
        m_dialog = std::make_unique<wxProgressDialog>(
            InstallerWindowTitle(), message, kGaugeRange, m_parent,
            wxPD_APP_MODAL | wxPD_AUTO_HIDE | wxPD_SMOOTH | wxPD_ELAPSED_TIME
                | wxPD_REMAINING_TIME);
    }
    m_dialog->Update(shown, message);
}
