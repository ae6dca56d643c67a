#pragma once

#include <functional>

#include <wx/dialog.h>

#include "install/progress/install_progress_relay.h"

class wxButton;
class wxGauge;
class wxStaticText;

// The dialog of a running install: which ambience, what it is doing, how
// far it is, the time it has taken and the time it will still take, and a
// Cancel button. It is modeless, so that the installer window can still be
// closed; closing the dialog itself is the same as Cancel.
class InstallProgressDialog : public wxDialog {
public:
    InstallProgressDialog(wxWindow* parent, const wxString& ambienceName,
                          std::function<void()> onCancel);

    // Shows the state, the time since the install began (`elapsedMs`) and,
    // from the pace of the copy since it began (`copyMs`), the time it will
    // still take. A label is
    // changed only when its text does (each change is redrawn and told to
    // AT-SPI), and the remaining time, an estimate that would flicker from
    // one state to the next, only with the elapsed time's second.
    void ShowState(const InstallProgressRelay::State& state, bool cancelRequested,
                   long elapsedMs, long copyMs);

    // For the dialog's last moments, once the install has ended.
    void DisconnectCancel() { m_onCancel = nullptr; }

    wxString Message() const;
    int GaugeValue() const;
    wxString ElapsedText() const;
    wxString RemainingText() const;
    bool CanCancel() const;

    static constexpr int kGaugeRange = 1000;

private:
    void OnCancel(wxCommandEvent& event);
    void OnClose(wxCloseEvent& event);

    std::function<void()> m_onCancel;
    wxStaticText* m_message = nullptr;
    wxGauge* m_gauge = nullptr;
    wxStaticText* m_elapsed = nullptr;
    wxStaticText* m_remaining = nullptr;
    wxButton* m_cancel = nullptr;
    // What the remaining time was last worked out for.
    long m_remainingSecond = -1;
    bool m_remainingCancel = false;
    InstallProgressRelay::Phase m_remainingPhase = InstallProgressRelay::Phase::Preparing;
};

// "H:MM:SS", as wxWidgets' own wxProgressDialog shows times.
wxString FormatDuration(long seconds);
