#pragma once

// For the helper programs that tests start as root and that must run on as
// the unprivileged test user (see testsupport.h): the switch to that user,
// for good and before anything else.

#include <QString>
#include <QStringList>

#include <cstdio>

#include <grp.h>
#include <unistd.h>

// Makes this process the user ids, "UID:GID", with no supplementary groups;
// false, with the reason on standard error, when that fails.
inline bool becomeUser(const QString &ids)
{
    const QStringList parts = ids.split(QLatin1Char(':'));
    if (parts.size() != 2 || ::setgroups(0, nullptr) != 0 || ::setgid(gid_t(parts.at(1).toUInt())) != 0
        || ::setuid(uid_t(parts.at(0).toUInt())) != 0) {
        std::perror("dropping privileges");
        return false;
    }
    return true;
}
