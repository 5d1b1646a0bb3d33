// Shared libraries of the process: opening one by name, finding an exported
// function in it, and the file it was loaded from.
#pragma once

#include <string>
#include <string_view>

namespace qel {

// An opened library; the handle stays valid for the life of the process (the
// callers never unload what they open).
using TSharedLibraryHandle = void*;

// Opens the library by file name or path, resolving all its symbols at once.
// With already_loaded the library is only found when the process has loaded it
// before (a linked library, or one opened earlier), never loaded afresh.
// Null when it cannot be opened.
TSharedLibraryHandle shared_library_open(const std::string& name, bool already_loaded);
// The address of an exported symbol; null when the library does not export it.
void* shared_library_symbol(TSharedLibraryHandle library, const char* symbol);
// The file the library was loaded from as the loader recorded it (the path it
// was found under); empty when unknown.
std::string shared_library_file(TSharedLibraryHandle library);

}  // namespace qel
