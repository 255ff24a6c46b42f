#pragma once

#include <sys/types.h>

#include <vector>

namespace Vantle {

namespace Platform {

// For as long as it lives, the calling thread meets the file system as the
// user uid of the group gid, with no supplementary groups: what the thread
// may then read, write, rename or remove is what that user may, wherever a
// link that user put on the way leads. The process's other threads keep
// their rights; the thread's own come back when it ends. Only for a process
// of root's (or one that may set ids): isTaken() says whether it worked.
class ThreadFileSystemIdentity
{
public:
    ThreadFileSystemIdentity(uid_t uid, gid_t gid);
    ~ThreadFileSystemIdentity();
    ThreadFileSystemIdentity(const ThreadFileSystemIdentity &) = delete;
    ThreadFileSystemIdentity &operator=(const ThreadFileSystemIdentity &) = delete;

    // False, with errno set, when the thread could not take the identity:
    // it then has its own (all of it restored).
    bool isTaken() const
    {
        return m_taken;
    }

private:
    void restore();

    std::vector<gid_t> m_groups;
    uid_t m_ownUser = 0;
    gid_t m_ownGroup = 0;
    bool m_groupsChanged = false;
    bool m_groupChanged = false;
    bool m_userChanged = false;
    bool m_taken = false;
};

} // namespace Platform

} // namespace Vantle
