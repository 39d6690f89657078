// The main of a fuzz target in the test build (g++, the tests' sanitizers),
// where libFuzzer is absent: it feeds LLVMFuzzerTestOneInput a fixed list of
// inputs, so that `make test` tries every target on the same inputs on every
// machine without a second build of the tree with clang.
//
// It takes the libFuzzer options tests/fuzz/run passes and acts as a counted
// libFuzzer run does: the empty input, then every file of the folders (the
// smallest first), then inputs mutated from them until -runs inputs were tried.
// The mutations come from a generator seeded with -seed, so the list is the
// same on every run; without coverage feedback they are drawn from the seeds
// alone. An input that crashes, runs past -timeout seconds or grows the
// process past -rss_limit_mb is kept under -artifact_prefix as crash-,
// timeout- or oom-<number>, and the run ends non-zero. A file named instead
// of a folder is run alone, to replay what a run kept.

#include <fcntl.h>
#include <sanitizer/common_interface_defs.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <string_view>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// What the handlers need, made before each input: they run in a signal
// handler or a dying sanitizer and may only write.
const Bytes* gCurrent = nullptr;
std::string gArtifactPrefix;
std::string gCrashPath, gTimeoutPath, gOomPath;

void Say(std::string_view text) {
    while (!text.empty()) {
        const ssize_t n = ::write(2, text.data(), text.size());
        if (n <= 0) return;
        text.remove_prefix(size_t(n));
    }
}

void Keep(const std::string& path) {
    if (!gCurrent) return;
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) return;
    std::string_view left(reinterpret_cast<const char*>(gCurrent->data()), gCurrent->size());
    while (!left.empty()) {
        const ssize_t n = ::write(fd, left.data(), left.size());
        if (n <= 0) break;
        left.remove_prefix(size_t(n));
    }
    ::close(fd);
    Say("fixed inputs: the input is kept as ");
    Say(path);
    Say("\n");
}

void OnSanitizerDeath() { Keep(gCrashPath); }

void OnAlarm(int) {
    Say("fixed inputs: ERROR: an input ran past the time limit\n");
    Keep(gTimeoutPath);
    _exit(70);
}

void OnFatalSignal(int) {
    Say("fixed inputs: ERROR: an input ended the process (abort or trap)\n");
    Keep(gCrashPath);
    _exit(71);
}

Bytes ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A few of libFuzzer's own mutations, stacked one to five deep: they keep the
// seed's structure mostly whole, so the readers get past their first checks.
class Mutator {
public:
    Mutator(uint32_t seed, const std::vector<Bytes>& seeds, size_t maxSize)
        : random_(seed), seeds_(seeds), maxSize_(maxSize) {}

    Bytes Next() {
        Bytes data = seeds_.empty() ? Bytes{} : seeds_[Below(seeds_.size())];
        const size_t depth = 1 + Below(5);
        for (size_t i = 0; i < depth; ++i) MutateOnce(data);
        if (data.size() > maxSize_) data.resize(maxSize_);
        return data;
    }

private:
    size_t Below(size_t n) { return n == 0 ? 0 : size_t(random_() % n); }

    void MutateOnce(Bytes& data) {
        switch (data.empty() ? 3 : Below(8)) {
            case 0:  // flip a bit
                data[Below(data.size())] ^= uint8_t(1u << Below(8));
                break;
            case 1:  // set a byte
                data[Below(data.size())] = uint8_t(random_());
                break;
            case 2: {  // erase a run
                const size_t at = Below(data.size());
                const size_t n = 1 + Below(std::min<size_t>(data.size() - at, 64));
                data.erase(data.begin() + long(at), data.begin() + long(at + n));
                break;
            }
            case 3: {  // insert a run of one byte
                const size_t at = Below(data.size() + 1);
                data.insert(data.begin() + long(at), 1 + Below(16), uint8_t(random_()));
                break;
            }
            case 4: {  // a boundary value over 1, 2, 4 or 8 bytes
                static constexpr uint64_t kValues[] = {0, 1, 0x7f, 0x80, 0xff, 0x7fff, 0x8000, 0xffff,
                                                       0x7fffffff, 0x80000000, 0xffffffff, ~uint64_t(0)};
                const size_t width = size_t(1) << Below(4);
                if (data.size() < width) break;
                const size_t at = Below(data.size() - width + 1);
                uint64_t value = kValues[Below(std::size(kValues))];
                const bool bigEndian = Below(2) == 1;
                for (size_t i = 0; i < width; ++i) {
                    const size_t to = bigEndian ? at + width - 1 - i : at + i;
                    data[to] = uint8_t(value);
                    value >>= 8;
                }
                break;
            }
            case 5: {  // add to a little- or big-endian 32-bit field
                if (data.size() < 4) break;
                const size_t at = Below(data.size() - 3);
                const uint32_t delta = uint32_t(Below(33)) - 16;
                uint32_t v = 0;
                const bool bigEndian = Below(2) == 1;
                for (size_t i = 0; i < 4; ++i) v |= uint32_t(data[bigEndian ? at + 3 - i : at + i]) << (8 * i);
                v += delta;
                for (size_t i = 0; i < 4; ++i) data[bigEndian ? at + 3 - i : at + i] = uint8_t(v >> (8 * i));
                break;
            }
            case 6: {  // copy a part of the input over another place of it
                const size_t from = Below(data.size());
                const size_t to = Below(data.size());
                const size_t n = 1 + Below(std::min(data.size() - std::max(from, to), size_t(256)));
                std::memmove(data.data() + to, data.data() + from, n);
                break;
            }
            default: {  // cross over with another seed: its tail after a cut of this one
                const Bytes& other = seeds_[Below(seeds_.size())];
                if (other.empty()) break;
                const size_t cut = Below(data.size() + 1);
                const size_t from = Below(other.size());
                data.resize(cut);
                data.insert(data.end(), other.begin() + long(from), other.end());
                break;
            }
        }
    }

    std::mt19937 random_;
    const std::vector<Bytes>& seeds_;
    size_t maxSize_;
};

// -name=value, as libFuzzer spells its options; the others it takes are
// accepted and ignored.
bool Option(std::string_view arg, std::string_view name, long long& value) {
    if (arg.size() < name.size() + 2 || arg[0] != '-' || arg.substr(1, name.size()) != name ||
        arg[name.size() + 1] != '=')
        return false;
    value = std::atoll(std::string(arg.substr(name.size() + 2)).c_str());
    return true;
}

long PeakRssMb() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss / 1024;
}

}  // namespace

// One allocation larger than libFuzzer's default limit is a finding there, so
// it is one here too.
extern "C" const char* __asan_default_options() { return "max_allocation_size_mb=2048"; }
// g++ links UBSan's runtime apart from ASan's, and it ends the process
// without calling ASan's death callback: an abort reaches the handler below,
// which keeps the input.
extern "C" const char* __ubsan_default_options() { return "abort_on_error=1"; }

int main(int argc, char** argv) {
    long long runs = 0, seed = 0, timeout = 1200, rssLimitMb = 2048;
    std::vector<fs::path> folders, files;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (Option(arg, "runs", runs) || Option(arg, "seed", seed) || Option(arg, "timeout", timeout) ||
            Option(arg, "rss_limit_mb", rssLimitMb))
            continue;
        if (arg.starts_with("-artifact_prefix=")) {
            gArtifactPrefix = arg.substr(std::strlen("-artifact_prefix="));
            continue;
        }
        if (arg.starts_with("-")) continue;
        std::error_code error;
        if (fs::is_directory(argv[i], error))
            folders.emplace_back(argv[i]);
        else if (fs::is_regular_file(argv[i], error))
            files.emplace_back(argv[i]);
        else {
            std::fprintf(stderr, "fixed inputs: %s: no such file or folder\n", argv[i]);
            return 2;
        }
    }

    __sanitizer_set_death_callback(OnSanitizerDeath);
    std::signal(SIGALRM, OnAlarm);
    // The sanitizers report a bad access themselves (and call the death
    // callback); an abort or a trap they leave to the program.
    for (int sig : {SIGABRT, SIGILL}) std::signal(sig, OnFatalSignal);

    uint64_t executed = 0;
    auto run = [&](const Bytes& input) {
        const std::string number = std::to_string(executed);
        gCrashPath = gArtifactPrefix + "crash-" + number;
        gTimeoutPath = gArtifactPrefix + "timeout-" + number;
        gOomPath = gArtifactPrefix + "oom-" + number;
        gCurrent = &input;
        alarm(unsigned(std::max(1LL, timeout)));
        // A copy of just the input's size, so that reading past it is caught.
        Bytes copy(input);
        LLVMFuzzerTestOneInput(copy.empty() ? nullptr : copy.data(), copy.size());
        alarm(0);
        ++executed;
        if (PeakRssMb() > rssLimitMb) {
            std::fprintf(stderr, "fixed inputs: ERROR: input %llu grew the process to %ld MB (limit %lld MB)\n",
                         static_cast<unsigned long long>(executed - 1), PeakRssMb(), rssLimitMb);
            Keep(gOomPath);
            std::exit(72);
        }
        gCurrent = nullptr;
    };

    if (!files.empty()) {
        for (const fs::path& path : files) run(ReadFile(path));
        std::printf("stat::number_of_executed_units: %llu\n", static_cast<unsigned long long>(executed));
        return 0;
    }

    std::vector<fs::path> paths;
    for (const fs::path& folder : folders)
        for (const auto& entry : fs::directory_iterator(folder))
            if (entry.is_regular_file()) paths.push_back(entry.path());
    std::vector<Bytes> seeds;
    for (const fs::path& path : paths) seeds.push_back(ReadFile(path));
    // Smallest first, as libFuzzer reads a corpus; ties by name, so that the
    // order does not depend on the folder's.
    std::vector<size_t> order(seeds.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        if (seeds[a].size() != seeds[b].size()) return seeds[a].size() < seeds[b].size();
        return paths[a].filename() < paths[b].filename();
    });
    std::vector<Bytes> sorted;
    for (size_t i : order) sorted.push_back(std::move(seeds[i]));

    size_t maxSize = 4096;
    for (const Bytes& s : sorted) maxSize = std::max(maxSize, s.size());

    run(Bytes{});
    for (const Bytes& s : sorted) run(s);
    Mutator mutator(uint32_t(seed), sorted, maxSize);
    while (executed < uint64_t(std::max(0LL, runs))) run(mutator.Next());

    std::printf("stat::number_of_executed_units: %llu\n", static_cast<unsigned long long>(executed));
    return 0;
}
