/*
 * Turns snapshots of an install's progress into the text, gauge and button of a dialog. The caller
 * passes each snapshot to ShowState, which works out the message, gauge value and times and
 * touches a control only where something changed, apart from the pulsing gauge. The Cancel
 * button's enabled state doubles as the record of whether a cancel is still accepted: ShowState
 * sets it, and both OnCancel and OnClose consult it before running the callback. The dialog never
 * closes itself in these handlers; that is left to its owner.
 */
#include "window/install_progress_dialog.h"

#include <algorithm>

#include <wx/button.h>
#include <wx/gauge.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

#include "install/names/display_name.h"

namespace {

using Phase = InstallProgressRelay::Phase;

// Once the commit has begun the install runs to its end.
bool Finishing(Phase phase)
{
    return phase == Phase::Committing || phase == Phase::Installed;
}

wxString MessageFor(const InstallProgressRelay::State& state, bool cancelRequested)
{
    // Tested before the cancel request: from the commit on the install runs to its end, so a
    // request that came too late must not be shown as being carried out.
    if (Finishing(state.phase))
        return "Finishing the install...";
    if (cancelRequested) {
        // Nothing has been changed while waiting.
        return state.phase == Phase::WaitingForOtherInstall
            ? "Cancelling..."
            : "Cancelling: putting Humwell's folder back as it was...";
    }
    switch (state.phase) {
    case Phase::WaitingForOtherInstall:
        return "Waiting for another install into this Humwell folder to finish...";
    case Phase::Copying:
        if (!state.file.empty())
            return "Copying " + DisplayName(state.file.filename());
        break;
    default:
        break;
    }
    return "Preparing the install...";
}

// The time still to go, from the copy's pace so far (`copyMs` since its
// first byte); unknown until there is one.
wxString RemainingTime(const InstallProgressRelay::State& state, long copyMs)
{
    // The first second of copying gives too little to judge the pace by. The last test also keeps
    // the unsigned subtraction below from wrapping round to a huge number.
    if (state.phase != Phase::Copying || state.bytesDone == 0 || copyMs < 1000
        || state.bytesDone > state.totalBytes)
        return "Unknown";
    const double perByte = static_cast<double>(copyMs) / static_cast<double>(state.bytesDone);
    const double remainingMs = perByte * static_cast<double>(state.totalBytes - state.bytesDone);
    // Adding 0.5 rounds to the nearest second. With 25 of 100 bytes copied in 5000 ms, the pace is
    // 200 ms a byte and the 75 bytes left give 15 seconds.
    return FormatDuration(static_cast<long>(remainingMs / 1000.0 + 0.5));
}

// GTK redraws a label whose text is set, and the accessibility bridge tells
// AT-SPI of it, even when the text is the same.
void SetLabelIfChanged(wxStaticText* label, const wxString& text)
{
    if (label->GetLabel() != text)
        label->SetLabel(text);
}

} // namespace

wxString FormatDuration(long seconds)
{
    // 3725 seconds give "1:02:05"; the hours are not wrapped at 24.
    return wxString::Format("%ld:%02ld:%02ld", seconds / 3600, (seconds / 60) % 60, seconds % 60);
}

InstallProgressDialog::InstallProgressDialog(wxWindow* parent, const wxString& ambienceName,
                                             std::function<void()> onCancel)
    : wxDialog(parent, wxID_ANY, "Installing " + ambienceName, wxDefaultPosition, wxDefaultSize,
               wxCAPTION | wxCLOSE_BOX | wxSYSTEM_MENU)
    , m_onCancel(std::move(onCancel))
{
    wxBoxSizer* outer = new wxBoxSizer(wxVERTICAL);
    SetSizer(outer);

    // Sizes in DIPs, as the installer window's: the text grows with the
    // display's scaling, and so does the dialog.
    const int border = FromDIP(10);
    // Wide enough for a long file name without the dialog changing size.
    m_message = new wxStaticText(this, wxID_ANY, "Preparing the install...", wxDefaultPosition,
                                 wxSize(FromDIP(400), -1),
                                 wxST_NO_AUTORESIZE | wxST_ELLIPSIZE_MIDDLE);
    outer->Add(m_message, 0, wxALL | wxEXPAND, border);

    m_gauge = new wxGauge(this, wxID_ANY, kGaugeRange, wxDefaultPosition, wxDefaultSize,
                          wxGA_HORIZONTAL | wxGA_SMOOTH);
    outer->Add(m_gauge, 0, wxLEFT | wxRIGHT | wxEXPAND, border);

    wxFlexGridSizer* times = new wxFlexGridSizer(2, FromDIP(5), border);
    times->Add(new wxStaticText(this, wxID_ANY, "Elapsed time:"), 0, wxALIGN_RIGHT);
    m_elapsed = new wxStaticText(this, wxID_ANY, FormatDuration(0));
    times->Add(m_elapsed);
    times->Add(new wxStaticText(this, wxID_ANY, "Remaining time:"), 0, wxALIGN_RIGHT);
    m_remaining = new wxStaticText(this, wxID_ANY, "Unknown");
    times->Add(m_remaining);
    outer->Add(times, 0, wxALL | wxALIGN_CENTER_HORIZONTAL, border);

    m_cancel = new wxButton(this, wxID_CANCEL, "Cancel");
    outer->Add(m_cancel, 0, wxBOTTOM | wxALIGN_CENTER_HORIZONTAL, border);

    // Fits the dialog to its contents and makes that its smallest size, so it has to follow the
    // last control added.
    outer->SetSizeHints(this);
    CentreOnParent();

    Bind(wxEVT_BUTTON, &InstallProgressDialog::OnCancel, this, wxID_CANCEL);
    Bind(wxEVT_CLOSE_WINDOW, &InstallProgressDialog::OnClose, this);
}

void InstallProgressDialog::ShowState(const InstallProgressRelay::State& state,
                                      bool cancelRequested, long elapsedMs, long copyMs)
{
    SetLabelIfChanged(m_message, MessageFor(state, cancelRequested));

    // Holds the gauge within its range even if more bytes are reported than the total.
    const std::uint64_t done = std::min(state.bytesDone, state.totalBytes);
    // Multiplying before dividing keeps the fraction that integer division would drop: 3 of 8
    // bytes give 375 of 1000. A total of zero shows an empty gauge instead of dividing by zero.
    const int value = state.totalBytes == 0
        ? 0
        : static_cast<int>(done * kGaugeRange / state.totalBytes);
    // While waiting there is no amount to show, so the gauge only moves to and fro, one step for
    // each call.
    if (state.phase == Phase::WaitingForOtherInstall)
        m_gauge->Pulse();
    else if (m_gauge->GetValue() != value)
        m_gauge->SetValue(value);

    const long second = elapsedMs / 1000;
    SetLabelIfChanged(m_elapsed, FormatDuration(second));
    // A cancel or a new phase refreshes the estimate at once, without waiting for the next second.
    // The stored second starts at -1, so the first call with a time of zero or more gets through
    // as well.
    if (second != m_remainingSecond || cancelRequested != m_remainingCancel
        || state.phase != m_remainingPhase) {
        m_remainingSecond = second;
        m_remainingCancel = cancelRequested;
        m_remainingPhase = state.phase;
        SetLabelIfChanged(m_remaining, cancelRequested ? wxString("Unknown")
                                                       : RemainingTime(state, copyMs));
    }
    // This also decides whether closing the dialog counts as a cancel, since OnClose looks at the
    // button.
    m_cancel->Enable(!cancelRequested && !Finishing(state.phase));
}

wxString InstallProgressDialog::Message() const
{
    return m_message->GetLabel();
}

int InstallProgressDialog::GaugeValue() const
{
    return m_gauge->GetValue();
}

wxString InstallProgressDialog::ElapsedText() const
{
    return m_elapsed->GetLabel();
}

wxString InstallProgressDialog::RemainingText() const
{
    return m_remaining->GetLabel();
}

bool InstallProgressDialog::CanCancel() const
{
    return m_cancel->IsEnabled();
}

void InstallProgressDialog::OnCancel(wxCommandEvent&)
{
    // Not skipped: the dialog stays up until the install has been undone.
    if (m_cancel->IsEnabled() && m_onCancel)
        m_onCancel();
}

void InstallProgressDialog::OnClose(wxCloseEvent& event)
{
    // The veto keeps the dialog open while the install is being undone; a close that cannot be
    // vetoed still asks for the cancel below.
    if (event.CanVeto())
        event.Veto();
    // The callback is empty once DisconnectCancel has been called, and calling an empty
    // std::function would throw.
    if (m_cancel->IsEnabled() && m_onCancel)
        m_onCancel();
}
