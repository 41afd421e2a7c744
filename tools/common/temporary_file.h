// A file written in full before it takes the place of another: created
// beside its target under a name no other file has, and renamed over the
// target once it is complete, so that a reader never meets half a file.
//
//     gauge_files::temporary_file temporary(out);   // .out.png.XXXXXX beside out.png
//     std::fwrite(bytes, 1, size, temporary.stream());
//     if (!temporary.close_stream()) ...            // errno says why
//     temporary.replace(out);                       // renamed into place
//
// A temporary file that was not renamed into place is removed when it goes.
// Only a regular file is replaced (require_replaceable): replace() refuses
// anything else.
// It gets the permissions any new file gets (on Linux the umask's; on
// Windows its folder's). Linux and Windows.
#pragma once

#include <cstdio>
#include <filesystem>
#include <stdexcept>

namespace gauge_files {

// A file that cannot be created or renamed: what() is the system's reason
// ("Permission denied"), for the caller to name the file with.
class file_error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Throws file_error when `target` exists and is not a regular file (a
// device, a FIFO, a socket, a folder: what a rename would put a file in
// place of), followed through symbolic links; a missing target passes.
void require_replaceable(const std::filesystem::path& target);

class temporary_file {
public:
    // Throws file_error when the file cannot be created.
    explicit temporary_file(const std::filesystem::path& beside);
    ~temporary_file();
    temporary_file(const temporary_file&) = delete;
    temporary_file& operator=(const temporary_file&) = delete;

    std::FILE* stream() {
        return stream_;
    }
    const std::filesystem::path& path() const {
        return path_;
    }
    // Closes the file; false when the data did not all reach it (errno says
    // why).
    bool close_stream();
    // Renames the closed file over `target`, which it replaces if it exists.
    // Throws file_error when it cannot; the temporary file is then removed
    // as usual.
    void replace(const std::filesystem::path& target);

private:
    std::filesystem::path path_;
    std::FILE* stream_ = nullptr;
};

}  // namespace gauge_files
