#pragma once

#include <semaphore.h>
#include <sys/types.h>

#include <string>

// Files and objects the program itself writes (logs, crash reports, locks)
// are made where no other user can redirect them: never through a link
// another user planted, never by root inside someone else's folder.
namespace zida {

// Opens the folder at the absolute `path` one component at a time, trusting
// only what root or this user owns: a component or a link owned by anyone
// else ends the walk. With `create`, missing components are made (0700), and
// only inside folders that passed. The folder itself must be this user's and
// closed to writes by others. Returns an O_PATH descriptor to close, or -1.
int OpenOwnFolder(const std::string& path, bool create);
// True when the folder the descriptor names is closed to everyone else (0700).
bool IsPrivateFolder(int folderFd);

// Makes `name` afresh in the folder: a file of that name is removed first,
// and the new one (0600) is created exclusively, never through a link.
// `access` is O_WRONLY or O_RDWR. Async-signal-safe. -1 on failure.
int CreateFileIn(int folderFd, const char* name, int access);
// A regular file of the folder opened for reading, not through a link; -1
// when there is none.
int OpenFileIn(int folderFd, const char* name);
// A file named by the user or the caller, opened for writing and emptied:
// a final link is not followed, and only a regular file of this user's with
// no other name is emptied. -1 when it cannot be had that way.
int OpenFileForReplace(const std::string& path, mode_t mode);

// Where the program keeps its logs and reports: $XDG_STATE_HOME/zida, else
// $HOME/.local/state/zida, else the same under the account's home from the
// user database; the first that OpenOwnFolder accepts, created. As root this
// passes over an invoking user's folders (sudo -E keeps their HOME), which
// root does not own. "" when none is safe.
std::string StateFolder();
std::string StateFolder(const char* xdgStateHome, const char* home, const std::string& accountHome);

// A fresh POSIX named semaphore (0600, `value`): a leftover of that name is
// removed first and the new one is made exclusively. nullptr on failure.
sem_t* CreateOwnSemaphore(const std::string& name, unsigned value);
// An existing named semaphore made by this user; one that another user made
// is refused, so it can neither stall nor fake the program's signals.
sem_t* OpenOwnSemaphore(const std::string& name);

}  // namespace zida
