#include "host/process/ipc_namespace.h"

#include <fcntl.h>
#include <linux/mount.h>
#include <sched.h>
#include <sys/ipc.h>
#include <sys/msg.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstring>

namespace morvak::host {

bool EnterNewIpcNamespace(IpcNamespace& space) {
  space.queues.Reset();
  if (unshare(CLONE_NEWIPC) != 0) return false;
  // Its message queues show only in a mount of its own queue file system,
  // made here without a place in any mount namespace.
  UniqueFd context(static_cast<int>(syscall(SYS_fsopen, "mqueue", FSOPEN_CLOEXEC)));
  if (!context.Valid()) return false;
  UniqueFd mount;
  if (syscall(SYS_fsconfig, context.Get(), FSCONFIG_CMD_CREATE, nullptr, nullptr, 0) == 0) {
    mount.Reset(static_cast<int>(syscall(SYS_fsmount, context.Get(), FSMOUNT_CLOEXEC, 0)));
  }
  if (!mount.Valid()) return false;
  space.queues.Reset(openat(mount.Get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  return space.queues.Valid();
}

bool IpcNamespaceEmpty(const IpcNamespace& space) {
  if (!space.queues.Valid()) return false;
  struct shm_info shm = {};
  if (shmctl(0, SHM_INFO, reinterpret_cast<struct shmid_ds*>(&shm)) < 0 || shm.used_ids != 0) {
    return false;
  }
  union {
    int value;
    struct seminfo* info;
  } semaphores;
  struct seminfo sem = {};
  semaphores.info = &sem;
  if (semctl(0, 0, SEM_INFO, semaphores) < 0 || sem.semusz != 0) return false;
  struct msginfo msg = {};
  if (msgctl(0, MSG_INFO, reinterpret_cast<struct msqid_ds*>(&msg)) < 0 || msg.msgpool != 0) {
    return false;
  }
  // The queues' folder lists "." and ".." and nothing else.
  alignas(8) char entries[512];
  if (lseek(space.queues.Get(), 0, SEEK_SET) != 0) return false;
  const long length = syscall(SYS_getdents64, space.queues.Get(), entries, sizeof entries);
  if (length < 0) return false;
  int count = 0;
  for (long at = 0; at < length; ++count) {
    unsigned short size;
    std::memcpy(&size, entries + at + 16, sizeof size);  // d_reclen, after d_ino and d_off
    if (size == 0) return false;
    at += size;
  }
  return count == 2;
}

}  // namespace morvak::host
