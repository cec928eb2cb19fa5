#pragma once

// Makes one system call fail with a chosen error from now on, in the calling thread and
// whatever it starts, so that tests can reach the paths of a shell that cannot be run or of
// a file system without some feature. Needs no privileges, but cannot be taken back: call
// it only in a process of its own (a death test's).

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace qevtest
{

#if defined(__x86_64__)
constexpr uint32_t nativeAuditArch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
constexpr uint32_t nativeAuditArch = AUDIT_ARCH_AARCH64;
#else
constexpr uint32_t nativeAuditArch = 0;
#endif

/** System call number nr fails with error; with argIndex >= 0, only when the low 32 bits of
    that argument equal argValue. Returns false where such a filter is unavailable.
*/
inline bool failSyscall (long nr, int error, int argIndex = -1, uint32_t argValue = 0)
{
    if (nativeAuditArch == 0 || argIndex > 5)
        return false;

    // Both architectures above are little-endian: an argument's low half comes first.
    const auto argOffset =
        (uint32_t) (offsetof (seccomp_data, args) + (size_t) (argIndex < 0 ? 0 : argIndex) * 8);
    const auto fail = (uint32_t) (SECCOMP_RET_ERRNO | ((uint32_t) error & SECCOMP_RET_DATA));

    sock_filter filter[] = {
        BPF_STMT (BPF_LD | BPF_W | BPF_ABS, (uint32_t) offsetof (seccomp_data, arch)),
        BPF_JUMP (BPF_JMP | BPF_JEQ | BPF_K, nativeAuditArch, 1, 0),
        BPF_STMT (BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT (BPF_LD | BPF_W | BPF_ABS, (uint32_t) offsetof (seccomp_data, nr)),
        BPF_JUMP (BPF_JMP | BPF_JEQ | BPF_K, (uint32_t) nr, 1, 0),
        BPF_STMT (BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT (BPF_LD | BPF_W | BPF_ABS, argOffset),
        BPF_JUMP (BPF_JMP | BPF_JEQ | BPF_K, argValue, 1, 0),
        BPF_STMT (BPF_RET | BPF_K, argIndex < 0 ? fail : SECCOMP_RET_ALLOW),
        BPF_STMT (BPF_RET | BPF_K, fail),
    };
    sock_fprog program{ (unsigned short) (sizeof (filter) / sizeof (filter[0])), filter };

    return prctl (PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0
           && syscall (SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, &program) == 0;
}

} // namespace qevtest
