#pragma once
// Whether another program of this machine uses a serial device. Exclusive mode
// and flock only keep out programs that ask for them; a terminal program or a
// second Modbus master that plainly opened the device would garble every frame
// on a shared RS-485 line. So a device also counts as held when another process
// has it open, as far as /proc shows it, or when a UUCP lock file names a live
// process.

#include <sys/stat.h>
#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>

namespace serial {

// The folder of UUCP lock files ("LCK..ttyUSB0"): /var/lock unless
// SetLockFolder gave another.
std::string LockFolder();

// Tests give the folder here, never through the environment. An empty path
// returns to the default.
void SetLockFolder(const std::string& path);

// The process a lock file's content names: its PID as ASCII (blanks and a line
// end around it allowed, as in "      1234\n") or as a binary int of this machine.
// nullopt for anything else, and for a number that no PID can be (0, negative,
// above the kernel's limit of 4194304).
std::optional<pid_t> LockFilePid(std::string_view content);

// True when a process other than this one has the device open, or a lock file
// for `path` names a live process other than this one. `path` is the name the
// device goes by, `device` its stat (of the open descriptor when opening, of
// the path when listing). This process's own descriptors never count. A process that holds the master side of the
// same pseudo-terminal is the far end of the line (a simulator, a relay), not
// another user of it, and does not count either. Processes of other users are
// only seen where /proc lets this user look at their descriptors.
bool HeldByAnotherProcess(const std::string& path, const struct stat& device);

}  // namespace serial
