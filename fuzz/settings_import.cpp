// import_safe_settings on an arbitrary file: it either refuses with one of its three messages or
// returns a record that is a fixed point of export and import (every value already normalised).
#include "app/configuration/settings.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using kelvoro::configuration::AppSettings;

// Creates one folder per process on the first call; later inputs reuse it and overwrite its files.
// mkdtemp fills in the X characters in place, so pattern holds the real name afterwards.
const fs::path& scratch_folder() {
    static const fs::path folder = [] {
        std::string pattern = (fs::temp_directory_path() / "kelvoro-fuzz-settings-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            std::abort();
        }
        return fs::path(pattern);
    }();
    return folder;
}

bool is_import_message(const std::string& message) {
    using namespace kelvoro::configuration;
    return message == PREFERENCES_UNAVAILABLE_MESSAGE || message == PREFERENCES_SCHEMA_MESSAGE ||
           message == PREFERENCES_MISSING_OBJECT_MESSAGE;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The inner block closes the stream before the import opens the file, so all bytes are written
    // by then.
    const fs::path input = scratch_folder() / "input.json";
    {
        std::ofstream out(input, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    AppSettings current;
    current.theme = "light";
    current.last_page = 3;
    AppSettings imported;
    try {
        // Only std::invalid_argument with one of the three exact messages counts as a refusal;
        // another exception type escapes and fails the run.
        imported = kelvoro::configuration::import_safe_settings(input, current);
    } catch (const std::invalid_argument& error) {
        if (!is_import_message(error.what())) {
            std::abort();
        }
        return 0;
    }
    const fs::path exported = scratch_folder() / "exported.json";
    kelvoro::configuration::export_safe_settings(exported, imported);
    // The second import starts from default settings, not from current, so equality holds only if
    // the exported file itself carries every value that differs from the defaults.
    if (kelvoro::configuration::import_safe_settings(exported, AppSettings{}) != imported) {
        std::abort();
    }
    return 0;
}
