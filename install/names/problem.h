#pragma once

#include <system_error>
#include <utility>

#include <wx/string.h>

// What stops an install, told to the user: the message, written for them,
// and the system's error behind it where there is one (for the log and the
// tests; the message already says it in words). A default-constructed
// Problem is none. Every check that may refuse an install returns one, so
// that a caller tests it the one way, `if (problem)`, and never takes an
// empty message for a success or a success for an empty message.
//
// A message converts to a Problem without a cast, so that a check reads as
// the sentence it returns (`return wxString::Format(...)`); an empty
// message makes no problem.
class Problem {
public:
    Problem() = default;
    Problem(wxString message, std::error_code cause = {})
        : m_message(std::move(message)), m_cause(cause)
    {
    }
    Problem(const char* message) : m_message(message) {}

    // True when there is a problem.
    explicit operator bool() const { return !m_message.empty(); }
    // Empty when there is none.
    const wxString& Message() const { return m_message; }
    // The system's error that caused it; none where a check found it.
    const std::error_code& Cause() const { return m_cause; }

private:
    wxString m_message;
    std::error_code m_cause;
};
