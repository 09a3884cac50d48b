/*
 * Runs the tool under test as a child process and captures what it writes. run_tool and its
 * variants send the child's streams to files in the given folder, wait for it, then read those
 * files back as text. The retry wrapper restarts a child that exited with status 1 having written
 * nothing. scratch_dir hands out numbered subfolders of one per-process root, which is removed at
 * exit. windows_build decides from the executable's name whether output has CRLF line breaks and
 * which names the tool can print.
 */
#include "run_tool.h"

#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <iostream>
#include <iterator>
#include <spawn.h>
#include <sstream>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h> // environ

namespace velto_test {
namespace {

// Splits on whitespace; a null or unset variable gives an empty list.
std::vector<std::string> split_words(const char* text) {
    std::vector<std::string> words;
    std::istringstream in(text == nullptr ? "" : text);
    for (std::string w; in >> w;) {
        words.push_back(w);
    }
    return words;
}

// A file that cannot be opened yields an empty string.
std::string read_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A Windows build writes CRLF line breaks in text mode.
    if (windows_build()) {
        std::string plain;
        for (std::size_t i = 0; i < text.size(); ++i) {
            // Only a CR directly before LF is dropped; a lone CR stays.
            if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) {
                plain += text[i];
            }
        }
        text = plain;
    }
    return text;
}

// Starts the tool once with stdout and stderr sent to the given files (the same file
// when merged) and returns its exit status.
int spawn_once(const std::vector<std::string>& args, const std::filesystem::path& dir,
               const std::filesystem::path& out, const std::filesystem::path& err) {
    // Any runner words come first, then the tool and its arguments; with no runner the tool itself
    // is argv[0].
    std::vector<std::string> command = split_words(std::getenv("VELTO_RUNNER"));
    const char* exe = std::getenv("VELTO_EXE");
    command.emplace_back(exe != nullptr ? exe : VELTO_EXE);
    command.insert(command.end(), args.begin(), args.end());
    // The pointers point into `command`, which must outlive the spawn; posix_spawnp needs the
    // closing null.
    std::vector<char*> argv;
    argv.reserve(command.size() + 1);
    for (auto& a : command) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Standard input from /dev/null, so the tool never waits for input.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (out == err) {
        // Descriptor 1 is opened first, so duplicating it makes both streams share one file
        // offset, and the file keeps the order of writes.
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
    } else {
        posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0644);
    }
    // The tool resolves names against the working folder, so change into `dir` first.
    const auto previous = std::filesystem::current_path();
    // The working folder is process-wide and inherited by the child; it is restored before the
    // exception below can be thrown.
    std::filesystem::current_path(dir);
    pid_t pid = 0;
    const int started = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    std::filesystem::current_path(previous);
    posix_spawn_file_actions_destroy(&actions);
    if (started != 0) {
        throw std::runtime_error("cannot start " + command[0]);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // A death by signal maps to 128 + the signal, as shells report it; for example, signal 11
    // gives 139.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// False for a device such as /dev/full, whose size cannot be had.
bool wrote_nothing(const std::filesystem::path& path) {
    std::error_code ignored;
    // On error file_size returns the value -1 cast to an unsigned type, which is never 0.
    return std::filesystem::file_size(path, ignored) == 0;
}

// As spawn_once, but starts the tool again when an emulator ended with status 1 and
// wrote nothing at all: the tool writes its banner before anything else, so it never
// ran. A fresh wine prefix refuses a start now and then in its first seconds.
int spawn(const std::vector<std::string>& args, const std::filesystem::path& dir,
          const std::filesystem::path& out, const std::filesystem::path& err) {
    const bool emulated = !split_words(std::getenv("VELTO_RUNNER")).empty();
    constexpr int tries = 3;
    int status = 0;
    for (int attempt = 1; attempt <= tries; ++attempt) {
        status = spawn_once(args, dir, out, err);
        // Stops at the first run that is not the silent status-1 case; after three such runs, the
        // last status is returned.
        if (!(emulated && status == 1 && wrote_nothing(out) && wrote_nothing(err))) {
            break;
        }
        std::cerr << "note: the runner ended with status 1 before the tool wrote anything"
                  << (attempt < tries ? "; starting it again\n" : "\n");
    }
    return status;
}

} // namespace

// The same fixed file names are truncated and reused on each run in `dir`.
Run run_tool(const std::vector<std::string>& args, const std::filesystem::path& dir) {
    const auto out = dir / ".stdout";
    const auto err = dir / ".stderr";
    Run run;
    run.status = spawn(args, dir, out, err);
    run.out = read_text(out);
    run.err = read_text(err);
    return run;
}

Run run_tool_writing_to(const std::filesystem::path& out, const std::vector<std::string>& args,
                        const std::filesystem::path& dir) {
    const auto err = dir / ".stderr";
    Run run;
    run.status = spawn(args, dir, out, err);
    run.err = read_text(err);
    return run;
}

// The exit status is discarded; only the merged text is returned.
std::string run_tool_merged(const std::vector<std::string>& args,
                            const std::filesystem::path& dir) {
    const auto both = dir / ".stdboth";
    spawn(args, dir, both, both);
    return read_text(both);
}

std::filesystem::path scratch_dir() {
    // The root is made once per process, and the pid in its name keeps concurrent test processes
    // apart.
    static const auto root = [] {
        auto path =
            std::filesystem::temp_directory_path() / ("velto-tests-" + std::to_string(::getpid()));
        std::filesystem::create_directories(path);
        // atexit takes a plain function pointer, so the lambda cannot capture `path` and rebuilds
        // it from the pid.
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(std::filesystem::temp_directory_path() /
                                            ("velto-tests-" + std::to_string(::getpid())),
                                        ignored);
        });
        return path;
    }();
    static int next = 0;
    // Each call gives the next number, 0, 1, 2 and so on, so every caller gets its own folder.
    auto dir = root / std::to_string(next++);
    std::filesystem::create_directories(dir);
    return dir;
}

void write_bytes(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

bool windows_build() {
    const char* exe = std::getenv("VELTO_EXE");
    const std::string name = exe != nullptr ? exe : VELTO_EXE;
    // The match is case-sensitive and needs more than the suffix: "tool.exe" is true, ".exe" and
    // "tool.EXE" are false.
    return name.size() > 4 && name.compare(name.size() - 4, 4, ".exe") == 0;
}

} // namespace velto_test
