// terravox-lookup: a one-off lookup answered at once, or the whole command
// loaded for any other command line.
#include <dlfcn.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "command_library.h"
#include "command_line/data_paths.h"
#include "command_notes.h"
#include "database/indexed_database.h"
#include "lookup_command.h"
#include "quick_answer.h"
#include "text_sink.h"

namespace {

[[noreturn]] void CannotLoad(const char* why)
{
    const std::string line = Said(std::string("cannot load its library: ") + why);
    (void)WriteAll(STDERR_FILENO, line.data(), line.size());
    std::_Exit(static_cast<int>(LookupStatus::DatabaseError));
}

}  // namespace

int main(int argc, char* argv[])
{
    std::unique_ptr<IndexedDatabase> kept;  // taken back by the exit, as the command's
    if (const std::optional<int> status = AnswerQuickly(argc, argv, &kept)) {
        std::_Exit(*status);
    }
    const std::string path = (InstallPrefix() / TERRAVOX_COMMAND_LIBRARY_DIR / kCommandLibrary).string();
    void* library = ::dlopen(path.c_str(), RTLD_LAZY | RTLD_LOCAL);
    if (library == nullptr) {
        CannotLoad(::dlerror());
    }
    auto* entry = reinterpret_cast<CommandEntry*>(::dlsym(library, kCommandEntry));
    if (entry == nullptr) {
        CannotLoad(::dlerror());
    }
    return entry(argc, argv);
}
