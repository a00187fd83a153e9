#pragma once
// Forced into every source of the fuzz build. clang 14 lacks the builtin that
// libstdc++ 12's <source_location> needs, so that header declares nothing
// there; this gives the program's sources the same class from the builtins
// clang does have. Any other compiler keeps its own.

#include <source_location>

#if !defined(__cpp_lib_source_location) && defined(__clang__)
namespace std {
struct source_location {
    static constexpr source_location current(const char* AFile = __builtin_FILE(),
                                             const char* AFunction = __builtin_FUNCTION(),
                                             unsigned ALine = __builtin_LINE(),
                                             unsigned AColumn = __builtin_COLUMN()) noexcept
    {
        source_location loc;
        loc.FFile = AFile;
        loc.FFunction = AFunction;
        loc.FLine = ALine;
        loc.FColumn = AColumn;
        return loc;
    }
    constexpr source_location() noexcept = default;
    constexpr const char* file_name() const noexcept { return FFile; }
    constexpr const char* function_name() const noexcept { return FFunction; }
    constexpr unsigned line() const noexcept { return FLine; }
    constexpr unsigned column() const noexcept { return FColumn; }

private:
    const char* FFile = "";
    const char* FFunction = "";
    unsigned FLine = 0;
    unsigned FColumn = 0;
};
}  // namespace std
#endif
