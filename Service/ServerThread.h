#pragma once
// How both servers are started: each in a QThread of its own.

class QObject;

// Moves server, an object without a parent that has the signal workFinished()
// and the slot runThrift(), to a new thread and starts that thread with the
// caller's priority; returns at once. runThrift() runs as the thread starts,
// workFinished() ends the thread through the caller's event loop, and both
// objects are deleted as the thread finishes. When app is given, its quit()
// is called then too.
void startServerThread(QObject* server, QObject* app = nullptr);
