// Preloaded into an installer that a test starts, it plays the tracer that
// left before main(): it has changed prctl so that the process stays
// readable for the other processes of its user while every check of its own
// sees it protected (PR_SET_DUMPABLE does nothing, PR_GET_DUMPABLE answers
// 0), and no tracer is attached any more. A third process of the user can
// then read the installer's memory, key included.

#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdarg>

extern "C" __attribute__((visibility("default"))) int prctl(int option, ...)
{
    va_list arguments;
    va_start(arguments, option);
    const unsigned long second = va_arg(arguments, unsigned long);
    const unsigned long third = va_arg(arguments, unsigned long);
    const unsigned long fourth = va_arg(arguments, unsigned long);
    const unsigned long fifth = va_arg(arguments, unsigned long);
    va_end(arguments);
    if (option == PR_SET_DUMPABLE || option == PR_GET_DUMPABLE) {
        return 0;
    }
    return int(::syscall(SYS_prctl, option, second, third, fourth, fifth));
}
