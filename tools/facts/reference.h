// A gauge's page of the reference for add-on makers, made from its facts and
// from what its module declares and does under the substitute host: the
// variables it reads, the key events its click zones send, its zones and
// cursors, its tooltip, its face, whether it binds GaugeSound, and the
// behaviour notes and words of its facts.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "gauge_facts.h"

namespace gauge_reference {

// What the page says about GaugeSound: observed with a GaugeSound that logs
// what is done to it (the tests' fixture) in `sound_dir`, when given.
struct sound_probe {
    std::optional<std::filesystem::path> sound_dir;
};

// The page in Markdown. Throws gauge_facts::facts_error, naming the facts
// file, where the facts and the module disagree (a token the module reads
// that the facts do not describe, or one they describe that it does not
// read; a key event sent that they do not describe), and
// gauge_host::module_error for a module that cannot be loaded.
std::string page(const std::filesystem::path& module_file, const gauge_facts::gauge& facts,
                 const sound_probe& sound);

}  // namespace gauge_reference
