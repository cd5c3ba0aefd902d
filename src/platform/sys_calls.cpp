#include "platform/sys_calls.h"

namespace xfer::platform {

// Built before any other global of the library: the engine's constructor
// reads the registry through this table while the DLL is being loaded.
__attribute__((init_priority(101))) SysCalls sys = {
#define XFER_SYSCALL_REAL(name) &::name,
    XFER_SYSCALLS(XFER_SYSCALL_REAL)
#undef XFER_SYSCALL_REAL
    &::_beginthreadex,
    &::_endthreadex,
};

} // namespace xfer::platform
