/*
 * Gives the FileIoError codes an error category of their own, so that they can travel as
 * std::error_code like the system's errors. make_error_code pairs a code with that category, whose
 * message() supplies the text.
 */
#include "install/fs/file_io_error.h"

#include <string>

namespace {

class FileIoCategoryImpl : public std::error_category {
public:
    const char* name() const noexcept override { return "file copy"; }
    std::string message(int condition) const override
    {
        // Without a default label, compilers can warn of an enumerator that has no text; unknown
        // values reach the last return.
        switch (static_cast<FileIoError>(condition)) {
        case FileIoError::SourceChanged:
            return "the file changed while it was being copied";
        case FileIoError::NotAPlainFile:
            return "it is not a plain file";
        case FileIoError::OtherNames:
            return "it has other names (hard links) besides this one";
        case FileIoError::TooLarge:
            return "it is larger than this installer ever makes it";
        case FileIoError::NotTheFileRead:
            return "another file has taken its name since it was read";
        case FileIoError::LockOfAnotherUser:
            return "another user holds the installer's lock for this folder";
        case FileIoError::NotTheOneMade:
            return "another entry has taken its name since the installer made it";
        }
        return "unknown file copy error";
    }
};

} // namespace

const std::error_category& FileIoCategory()
{
    // Categories compare by address, so all codes must share this one object, built on first use.
    static const FileIoCategoryImpl category;
    return category;
}

std::error_code make_error_code(FileIoError error)
{
    return {static_cast<int>(error), FileIoCategory()};
}
