// Internal to the digests of local files; tests reach it too.
#ifndef FILEDIGEST_P_H
#define FILEDIGEST_P_H

#include <QString>

#include <functional>

// Called on a digest's worker before each piece of the file it reads, with
// the file and the bytes read so far (0: the file is open and nothing is
// read yet), and once more with -1 when the worker is done with the file,
// after its result (if any) is on its way. Tests see on which thread
// digests run, and hold them there. Set while no digest runs; empty for
// none.
using DigestPieceHook = std::function<void(const QString& path, qint64 offset)>;
void setDigestPieceHook(DigestPieceHook hook);

// Digests read on the thread that starts them, as they once were, with
// their results still delivered later: the benchmark's reference for how
// long the window stands still. Off unless set.
void setDigestsOnCallersThread(bool onCallersThread);

#endif
