#include "platform/file.h"

#if defined(_WIN32)
#include <string>
#include <vector>
// windows.h first: shellapi.h builds on its types.
#include <windows.h>

#include <shellapi.h>
#endif

namespace velto {

#if defined(_WIN32)
namespace {

struct WideArgument {
    const char* narrow; // the runtime's argv[i], which the rest of the run passes around
    std::wstring wide;
};

std::vector<WideArgument>& wide_arguments() {
    static std::vector<WideArgument> arguments;
    return arguments;
}

// A name as the ANSI code page renders it: what the runtime makes of the same text.
std::string in_ansi_code_page(const wchar_t* wide) {
    const int size = WideCharToMultiByte(CP_ACP, 0, wide, -1, nullptr, 0, nullptr, nullptr);
    if (size <= 0) {
        return {};
    }
    std::string narrow(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_ACP, 0, wide, -1, narrow.data(), size, nullptr, nullptr);
    narrow.pop_back(); // the terminating zero
    return narrow;
}

} // namespace

void remember_wide_arguments(int argc, const char* const* argv) {
    int count = 0;
    wchar_t** const wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (wide == nullptr) {
        return;
    }
    // Only an argument that both splits of the command line agree on is paired with its
    // wide form; any other opens by its ANSI name, as it always did.
    if (count == argc) {
        for (int i = 0; i < argc; ++i) {
            if (in_ansi_code_page(wide[i]) == argv[i]) {
                wide_arguments().push_back({argv[i], wide[i]});
            }
        }
    }
    LocalFree(wide);
}

File open_for_reading(const char* name) {
    for (const WideArgument& argument : wide_arguments()) {
        if (argument.narrow == name) {
            return File(_wfopen(argument.wide.c_str(), L"rb"));
        }
    }
    return File(std::fopen(name, "rb"));
}

#else

void remember_wide_arguments(int /*argc*/, const char* const* /*argv*/) {}

File open_for_reading(const char* name) {
    return File(std::fopen(name, "rb"));
}

#endif

} // namespace velto
