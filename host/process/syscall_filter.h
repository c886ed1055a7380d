// What every program runs under in every mode, on top of its namespaces and
// its user: a session keyring of its own, empty, and a seccomp filter under
// which the system calls no bot needs and no namespace contains fail with an
// error (the kernel's keyrings, eBPF, performance counters, io_uring, a user
// namespace, modules). The host thread that starts a seat's programs, or the
// seat's launcher, installs it on itself once, and every program inherits it.
#pragma once

#include <linux/filter.h>

#include <string>
#include <vector>

namespace morvak::host {

// The filter as the kernel takes it.
struct SyscallFilter {
  std::vector<sock_filter> code;
};

// Builds the filter for this machine's calls (on x86-64 its i386 and x32
// calls too, so that no other way in goes round it). False with `error` set.
bool BuildSyscallFilter(SyscallFilter* filter, std::string* error);

// A new, empty session keyring for the calling thread (the host's thread, as
// root, or a launcher), which every program it starts then shares and, under
// the filter, can put nothing in. Made before the filter is installed, which
// refuses keyctl. A raw system call.
void JoinOwnSessionKeyring();

// Installs the filter of `length` instructions at `code` on the calling
// thread and all it starts from then on, for good; it needs no_new_privs, or
// CAP_SYS_ADMIN. A raw system call; 0, or its errno.
int InstallSyscallFilter(const sock_filter* code, unsigned short length);

// What the filter refuses, for the docs and the tests: a system call's name
// and, for those refused only with some flags, which.
struct RefusedCall {
  const char* name;
  const char* when;  // "" for always
};
const std::vector<RefusedCall>& RefusedCalls();

}  // namespace morvak::host
