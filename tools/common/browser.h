// Opening the panel's page for the person who started the program: in the
// system's default browser, and whether the program was started on a
// console of its own (a double-click), where nobody can read its address.
#pragma once

#include <string>

namespace gauge_process {

// Opens `url` (an http:// address of this program's own) in the default
// browser: ShellExecute on Windows, xdg-open elsewhere. False, with
// `error` saying why, when none could be started.
bool open_in_browser(const std::string& url, std::string& error);

// Whether the program is alone on a console made for it, as Windows starts
// a console program from a double-click; false in a terminal, a pipe or a
// script, and always on Linux.
bool started_on_own_console();

}  // namespace gauge_process
