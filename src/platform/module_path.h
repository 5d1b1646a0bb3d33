// Where the running code lives on disk: the program file, and the file of the
// loaded object (the program or a shared library) that holds a given address,
// for reports that name the library a routine came from.
#pragma once

#include <string>

namespace qel {

// The running program's file; empty when the system does not say.
std::string executable_path();
// A name that starts the running program again ("/proc/self/exe"): it stays
// valid when the program's file was replaced or removed since the start.
std::string executable_restart_path();

// The file of the loaded object holding the address, as the dynamic loader
// names it (the program itself may come back as a bare name); empty when no
// loaded object holds the address.
std::string shared_object_path(const void* address);

}  // namespace qel
