#pragma once

#include <wx/log.h>
#include <wx/string.h>

// A message as a message box shows it on any screen. GTK's message dialog
// breaks lines only at blanks, so a long name (a path, or a name with
// escaped bytes) would make the box as wide as the name, its OK button off
// the screen: a run of more than kLongestLine characters without a blank is
// broken into lines of that many (never right after a backslash, which
// begins an escape, nor between the halves of a UTF-16 surrogate pair), and
// a run longer than kLongestRun is shortened in its middle, with a line that
// says how many characters are left out. Linear in the message's length.
inline constexpr std::size_t kLongestLine = 60;
inline constexpr std::size_t kLongestRun = 600;
wxString MessageThatFits(const wxString& message);

// The toolkit's log shown in message boxes, each message made to fit. The
// installer's log target (the window shows what an install logged).
class FittingLogGui : public wxLogGui {
protected:
    void DoLogRecord(wxLogLevel level, const wxString& msg, const wxLogRecordInfo& info) override;
};
