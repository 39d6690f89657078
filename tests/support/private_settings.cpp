// Every test program writes its settings into a folder of its own: a test
// that set a value in the user's real settings file (a library folder, a name
// format) changed what every other test and program of the machine read, and
// tests running side by side wrote over each other's values. A test or a
// program that names its own folder (QV_CONFIG_DIR) keeps it.

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace {

class PrivateSettings {
public:
    // Made while the program starts, before any test or static reads a setting.
    PrivateSettings() {
        const char* given = std::getenv("QV_CONFIG_DIR");
        if (given && *given) return;
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/qvtest-settings-XXXXXX";
        if (!::mkdtemp(pattern.data())) return;
        folder_ = pattern;
        owner_ = ::getpid();
        ::setenv("QV_CONFIG_DIR", folder_.c_str(), 1);
    }
    // Also when the program only lists its tests; a forked child that exits
    // leaves the folder to its parent.
    ~PrivateSettings() {
        if (folder_.empty() || ::getpid() != owner_) return;
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }

private:
    std::string folder_;
    pid_t owner_ = 0;
};

const PrivateSettings kPrivateSettings;

}  // namespace
