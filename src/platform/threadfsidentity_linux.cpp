#include "platform/threadfsidentity.h"

#include <QtGlobal>

#include <cerrno>

#include <sys/fsuid.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace Vantle {

namespace Platform {

namespace {

// The kernel's call, for this thread alone: the C library's setgroups()
// changes every thread of the process.
bool setThreadGroups(const std::vector<gid_t> &groups)
{
    return ::syscall(SYS_setgroups, groups.size(), groups.empty() ? nullptr : groups.data()) == 0;
}

// setfsuid() and setfsgid() answer the id before the call, never an error:
// a second call with an id that is no id tells which one holds.
bool setThreadUser(uid_t uid)
{
    ::setfsuid(uid);
    return uid_t(::setfsuid(uid_t(-1))) == uid;
}

bool setThreadGroup(gid_t gid)
{
    ::setfsgid(gid);
    return gid_t(::setfsgid(gid_t(-1))) == gid;
}

} // namespace

ThreadFileSystemIdentity::ThreadFileSystemIdentity(uid_t uid, gid_t gid)
{
    m_ownUser = uid_t(::setfsuid(uid_t(-1)));
    m_ownGroup = gid_t(::setfsgid(gid_t(-1)));
    const int count = ::getgroups(0, nullptr);
    if (count < 0) {
        return;
    }
    m_groups.resize(size_t(count));
    if (count > 0 && ::getgroups(count, m_groups.data()) != count) {
        return;
    }
    // Groups and group first: once the user is another, the thread may no
    // longer change them.
    m_groupsChanged = setThreadGroups({});
    m_groupChanged = m_groupsChanged && setThreadGroup(gid);
    m_userChanged = m_groupChanged && setThreadUser(uid);
    m_taken = m_userChanged;
    if (!m_taken) {
        const int error = errno != 0 ? errno : EPERM;
        restore();
        errno = error;
    }
}

ThreadFileSystemIdentity::~ThreadFileSystemIdentity()
{
    restore();
}

void ThreadFileSystemIdentity::restore()
{
    if (m_userChanged && !setThreadUser(m_ownUser)) {
        qCritical("Cannot give this thread its own user back for the file system.");
    }
    if (m_groupChanged && !setThreadGroup(m_ownGroup)) {
        qCritical("Cannot give this thread its own group back for the file system.");
    }
    if (m_groupsChanged && !setThreadGroups(m_groups)) {
        qCritical("Cannot give this thread its own groups back.");
    }
    m_userChanged = m_groupChanged = m_groupsChanged = false;
}

} // namespace Platform

} // namespace Vantle
