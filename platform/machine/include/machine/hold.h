// The hold on the machine for changes: an exclusive flock on the machine's root folder, kept by
// the process that changes the machine (a setup run, the next start). The programs the holder
// starts and waits for (a setup a setup ships, the program the next start runs) run under its
// hold: the holder names itself to them in the environment, and a run that finds the machine
// held checks that name against the process the kernel says holds the lock and against its
// own line of parents, so that an unrelated process cannot claim the hold by naming it.
#pragma once

#include <sys/types.h>

namespace machine {

// The environment entry by which the holder names itself to the programs it starts.
inline constexpr const char* kHolderEntry = "TARVEX_MACHINE_HOLDER";

// Names this process, which holds the machine, to the programs it starts from now on (with the
// machine's root: the name says nothing about another machine).
void NameHolderToChildren();

// The process that holds an exclusive flock on the file open as `fd`, from the kernel's lock
// table; 0 when none does (or the table cannot be read).
pid_t FlockHolder(int fd);

// True when `pid` is this process's parent, or its parent's parent, and so on.
bool IsAncestor(pid_t pid);

// True when the machine, held through the lock on `fd`'s folder by another process, is held
// by the process the environment names as holder and that process is one of this process's
// parents: this run is one that its holder started, and it changes the machine under that hold.
bool RunsUnderParentsHold(int fd);

}  // namespace machine
