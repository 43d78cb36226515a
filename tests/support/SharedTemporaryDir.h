#ifndef SHAREDTEMPORARYDIR_H
#define SHAREDTEMPORARYDIR_H

#include <QTemporaryDir>

// For tests that act as another user (a forked child that becomes it, a
// program run as "nobody"): a fresh temporary directory that such a user can
// reach. It is made in the temporary directory where every user may pass
// through to that; a private one (mode 0700, a common setting) lets no one
// else in, and /tmp serves then. Where neither does, it is made in the
// temporary directory all the same, and othersCanReach() tells: skip with
// kNoSharedTemporaryDir then. As any QTemporaryDir, it goes with everything
// in it when the object goes; its own mode is the test's to open.
QTemporaryDir sharedTemporaryDir();

// Whether every user may pass through the directories above `dir`.
bool othersCanReach(const QTemporaryDir &dir);

extern const char kNoSharedTemporaryDir[];

#endif
