#include "host/process/syscall_filter.h"

#include <errno.h>
#include <linux/keyctl.h>
#include <linux/seccomp.h>
#include <sched.h>
#include <seccomp.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstring>

namespace morvak::host {

namespace {

// The filter is installed once, on the thread or launcher that starts a
// seat's programs, and every program inherits it: installing a filter costs
// its length in the kernel's compiler at every exec, some microseconds an
// instruction. So it refuses only what a program could do without any power,
// and leaves the calls that need a power no program has (mounts, setns, the
// namespaces but a user namespace), which the kernel refuses anyway and which
// the thread or launcher that starts the programs needs.
//
// Refused with EPERM, as an unprivileged caller would be: the kernel's
// keyrings, which cross every namespace; eBPF and performance counters, and
// page faults handled in user space (the raw material of kernel exploits);
// and what needs powers a program never has but where a namespace of its own
// could lend them (modules, kexec, swap, the clock, the kernel's log, raw
// ports). io_uring fails as if the kernel had none, so that a runtime that
// tries it goes on without it.
constexpr RefusedCall kAlways[] = {
    {"add_key", ""},
    {"request_key", ""},
    {"keyctl", ""},
    {"bpf", ""},
    {"perf_event_open", ""},
    {"userfaultfd", ""},
    {"io_uring_setup", ""},
    {"io_uring_enter", ""},
    {"io_uring_register", ""},
    {"kexec_load", ""},
    {"kexec_file_load", ""},
    {"init_module", ""},
    {"finit_module", ""},
    {"delete_module", ""},
    {"open_by_handle_at", ""},
    {"acct", ""},
    {"swapon", ""},
    {"swapoff", ""},
    {"reboot", ""},
    {"syslog", ""},
    {"iopl", ""},
    {"ioperm", ""},
    {"vhangup", ""},
    {"settimeofday", ""},
    {"clock_settime", ""},
    {"clock_adjtime", ""},
    {"lookup_dcookie", ""},
};

// A user namespace gives its maker every capability inside it, and with them
// the kernel's whole surface of namespaced powers: the one namespace an
// unprivileged caller may make. clone3 passes its flags in memory a filter
// cannot read: it fails as if the kernel had none, and the C library falls
// back to clone, whose flags it can.
constexpr unsigned long kNewUser = CLONE_NEWUSER;

constexpr unsigned long kVsock = 40;  // AF_VSOCK

std::vector<RefusedCall> MakeList() {
  std::vector<RefusedCall> list(std::begin(kAlways), std::end(kAlways));
  list.push_back({"socket", "of AF_VSOCK"});
  list.push_back({"clone3", ""});
  list.push_back({"clone", "with a new user namespace"});
  list.push_back({"unshare", "with a new user namespace"});
  return list;
}

// A comparison of argument `arg`, as the library's SCMP_A macros make it
// (whose compound literals are C's, not C++'s).
scmp_arg_cmp Compare(unsigned arg, scmp_compare op, scmp_datum_t a, scmp_datum_t b = 0) {
  scmp_arg_cmp compare{};
  compare.arg = arg;
  compare.op = op;
  compare.datum_a = a;
  compare.datum_b = b;
  return compare;
}

int ErrorFor(const char* name) {
  return std::strncmp(name, "io_uring", 8) == 0 || std::strcmp(name, "clone3") == 0 ? ENOSYS
                                                                                    : EPERM;
}

// Adds one rule where the library and this machine know the call; a call
// unknown to them cannot be made here either.
int Refuse(scmp_filter_ctx context, const char* name, unsigned count = 0,
           const scmp_arg_cmp* compare = nullptr) {
  const int number = seccomp_syscall_resolve_name(name);
  if (number == __NR_SCMP_ERROR) return 0;
  return seccomp_rule_add_array(context, SCMP_ACT_ERRNO(static_cast<unsigned>(ErrorFor(name))),
                                number, count, compare);
}

}  // namespace

bool BuildSyscallFilter(SyscallFilter* filter, std::string* error) {
  scmp_filter_ctx context = seccomp_init(SCMP_ACT_ALLOW);
  if (context == nullptr) {
    *error = "cannot make the system call filter";
    return false;
  }
  int result = 0;
  // The filter is installed by the child itself, after no_new_privs.
  result = seccomp_attr_set(context, SCMP_FLTATR_CTL_NNP, 0);
  if (result == 0 && seccomp_arch_native() == SCMP_ARCH_X86_64) {
    result = seccomp_arch_add(context, SCMP_ARCH_X86);
    if (result == 0) result = seccomp_arch_add(context, SCMP_ARCH_X32);
  }
  for (const RefusedCall& call : kAlways) {
    if (result == 0) result = Refuse(context, call.name);
  }
  if (result == 0) result = Refuse(context, "clone3");
  const scmp_arg_cmp newUser = Compare(0, SCMP_CMP_MASKED_EQ, kNewUser, kNewUser);
  if (result == 0) result = Refuse(context, "clone", 1, &newUser);
  if (result == 0) result = Refuse(context, "unshare", 1, &newUser);
  // A socket to the machine's hypervisor, which no namespace holds.
  const scmp_arg_cmp vsock = Compare(0, SCMP_CMP_EQ, kVsock);
  if (result == 0) result = Refuse(context, "socket", 1, &vsock);
  if (result == 0) result = Refuse(context, "socketpair", 1, &vsock);
  // The program as the kernel takes it, by way of a memory file: the
  // library writes it only to a descriptor.
  const int file = static_cast<int>(syscall(SYS_memfd_create, "morvak-filter", MFD_CLOEXEC));
  if (result == 0 && file < 0) result = -errno;
  if (result == 0) result = seccomp_export_bpf(context, file);
  seccomp_release(context);
  if (result == 0) {
    const off_t size = lseek(file, 0, SEEK_END);
    filter->code.resize(static_cast<std::size_t>(size > 0 ? size : 0) / sizeof(sock_filter));
    const std::size_t bytes = filter->code.size() * sizeof(sock_filter);
    if (size <= 0 || filter->code.size() > 0xffff ||
        pread(file, filter->code.data(), bytes, 0) != static_cast<ssize_t>(bytes)) {
      result = -EIO;
    }
  }
  if (file >= 0) close(file);
  if (result != 0) {
    filter->code.clear();
    *error = std::string("cannot make the system call filter: ") + std::strerror(-result);
    return false;
  }
  return true;
}

void JoinOwnSessionKeyring() {
  // What the host's user keeps in its session keyring stays there.
  syscall(SYS_keyctl, KEYCTL_JOIN_SESSION_KEYRING, 0UL, 0UL, 0UL, 0UL);
}

int InstallSyscallFilter(const sock_filter* code, unsigned short length) {
  struct sock_fprog program = {length, const_cast<sock_filter*>(code)};
  if (syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0UL, &program) != 0) return errno;
  return 0;
}

const std::vector<RefusedCall>& RefusedCalls() {
  static const std::vector<RefusedCall> list = MakeList();
  return list;
}

}  // namespace morvak::host
