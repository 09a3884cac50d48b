#pragma once

#include <cstdio>
#include <memory>

namespace velto {

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

// An open file that is closed on every path out of its scope.
using File = std::unique_ptr<std::FILE, FileCloser>;

// Opens a file for binary reading. On Windows a name that is one of the arguments given
// to remember_wide_arguments opens by that argument's full Unicode name.
File open_for_reading(const char* name);

// Windows hands a program its arguments in the ANSI code page, where a character outside
// it arrives as "?" and names a file that does not exist. Given the program's arguments,
// this keeps the command line's own (wide) form of each, so that the file named by
// argv[i] opens whatever characters its name holds, while everything printed still
// shows argv[i]. Elsewhere names are bytes, and this does nothing.
void remember_wide_arguments(int argc, const char* const* argv);

} // namespace velto
