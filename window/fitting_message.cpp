/*
 * Splits a message at its blanks, passes each run between them through AppendRun and copies the
 * blanks unchanged. FittingLogGui does this to each record before wxLogGui stores it.
 */
#include "window/fitting_message.h"

namespace {

bool IsBlank(wxUniChar c)
{
    return c == ' ' || c == '\n' || c == '\t';
}

// A run of characters without a blank, broken into lines and shortened.
void AppendRun(const wxString& run, wxString& out)
{
    wxString kept = run;
    if (run.length() > kLongestRun) {
        // A run of 700 characters keeps its first 300 and last 200, and the marker line reports
        // 200 left out.
        const std::size_t head = kLongestRun / 2, tail = kLongestRun / 3;
        kept = run.Left(head) + wxString::Format("\n[... %zu characters left out ...]\n",
                                                  run.length() - head - tail)
            + run.Right(tail);
    }
    std::size_t lineLength = 0;
    wxUniChar previous = 0;
    for (const wxUniChar c : kept) {
        // Only the marker's own line ends get here, since a run holds no blank; the count restarts
        // after them.
        if (c == '\n') {
            lineLength = 0;
        } else {
            const bool lowSurrogate = c.GetValue() >= 0xDC00 && c.GetValue() <= 0xDFFF;
            if (lineLength >= kLongestLine && previous != '\\' && !lowSurrogate) {
                out += '\n';
                lineLength = 0;
            }
            ++lineLength;
        }
        out += c;
        previous = c;
    }
}

} // namespace

wxString MessageThatFits(const wxString& message)
{
    wxString fitted;
    fitted.reserve(message.length() + message.length() / kLongestLine);
    wxString run;
    for (const wxUniChar c : message) {
        if (IsBlank(c)) {
            AppendRun(run, fitted);
            run.clear();
            fitted += c;
        } else {
            run += c;
        }
    }
    // The last run has no blank after it, so the loop has not written it yet.
    AppendRun(run, fitted);
    return fitted;
}

void FittingLogGui::DoLogRecord(wxLogLevel level, const wxString& msg,
                                const wxLogRecordInfo& info)
{
    wxLogGui::DoLogRecord(level, MessageThatFits(msg), info);
}
