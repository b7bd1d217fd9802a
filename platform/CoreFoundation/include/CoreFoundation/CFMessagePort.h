// CFMessagePort: named message ports between processes, over Unix-domain stream sockets.
//
// The port named N is the socket N in the message-port folder (a build setting, /run/qensub by
// default; _CFMessagePortSetFolderRoot moves it). A name that is empty, holds '/' or would make a path
// of 108 bytes or more is refused.
//
// A local port (CFMessagePortCreateLocal) owns its name while it is valid, and serves it through its
// run-loop source (CFMessagePortCreateRunLoopSource): on each run loop the source is added to, the port
// accepts senders and calls its callback once for each message, on that run loop's thread. The library
// starts no thread; messages wait in their connection until a run loop serves the port. A message
// that breaks the framing rules closes that sender's connection only.
//
// A remote port (CFMessagePortCreateRemote) is a connection to the process that serves the name, made
// only when that process runs as root, as the calling user or as the engine's user (a build setting).
// CFMessagePortSendRequest returns kCFMessagePortSuccess only once the receiving port's callback has
// run and returned, whether or not a reply is asked for. A connection that the serving process closed
// between two sends (it ended, or closed an idle connection) is made again when the next send finds it
// closed before any of its bytes went out; only when that fails is the port invalid. Sends from several
// threads on one port are carried one after another. The remote port's connection is never shared with
// another port.
//
// Result codes of a send:
//   kCFMessagePortSendTimeout: the message was not confirmed within the send time-out (when no reply is
//     asked for) or could not be written within it; the connection is dropped, the next send makes a
//     new one, and the receiver may or may not have handled the message;
//   kCFMessagePortReceiveTimeout: the reply did not come within the receive time-out; the connection
//     is dropped likewise;
//   kCFMessagePortIsInvalid: the port was invalid already, or the serving process went away (the port
//     is then invalidated and its invalidation callback runs before the send returns);
//   kCFMessagePortTransportError: the data is larger than the message limit (a build setting, 16 MiB
//     by default), the serving process refused this sender, or the peer answered with a frame that
//     breaks the rules (the connection is dropped);
//   kCFMessagePortBecameInvalidError: another thread invalidated the port during the send.
//
// Invalidation (CFMessagePortInvalidate, the serving process going away) closes every connection,
// gives up the name of a local port, invalidates its run-loop source and runs the invalidation
// callback once, on the invalidating thread. Setting an invalidation callback on a port that is invalid
// already runs it at once. The last release of a valid port invalidates it without the callback. The
// run-loop source keeps its port alive while it exists.
//
// Thread use: every function may be called from any thread. Invalid arguments give NULL, false or
// kCFMessagePortIsInvalid.
#pragma once

#include <CoreFoundation/CFBase.h>
#include <CoreFoundation/CFData.h>
#include <CoreFoundation/CFRunLoop.h>
#include <CoreFoundation/CFString.h>

#include <sys/types.h>

typedef struct __CFMessagePort* CFMessagePortRef;

enum : SInt32 {
    kCFMessagePortSuccess = 0,
    kCFMessagePortSendTimeout = -1,
    kCFMessagePortReceiveTimeout = -2,
    kCFMessagePortIsInvalid = -3,
    kCFMessagePortTransportError = -4,
    kCFMessagePortBecameInvalidError = -5,
};

typedef struct {
    CFIndex version; // 0
    void* info;
    const void* (*retain)(const void* info);
    void (*release)(const void* info);
    CFStringRef (*copyDescription)(const void* info);
} CFMessagePortContext;

// Called for each message a local port receives. data is valid for the call (retain it to keep it);
// the result (create rule, may be NULL) is the reply when the sender asked for one, else released.
typedef CFDataRef (*CFMessagePortCallBack)(CFMessagePortRef local, SInt32 msgid, CFDataRef data, void* info);
typedef void (*CFMessagePortInvalidationCallBack)(CFMessagePortRef ms, void* info);

CF_EXPORT CFTypeID CFMessagePortGetTypeID(void);

// NULL when the name is refused, another port (of any process) serves it, or the socket cannot be
// made. context may be NULL; its info is retained. *shouldFreeInfo (when given) is true when NULL is
// returned, so that the caller frees what it meant to hand over as info.
CF_EXPORT CFMessagePortRef CFMessagePortCreateLocal(CFAllocatorRef allocator, CFStringRef name,
                                                    CFMessagePortCallBack callout,
                                                    CFMessagePortContext* context, Boolean* shouldFreeInfo);
// NULL when nothing serves the name, or its server runs as a user that is not accepted.
CF_EXPORT CFMessagePortRef CFMessagePortCreateRemote(CFAllocatorRef allocator, CFStringRef name);

CF_EXPORT Boolean CFMessagePortIsRemote(CFMessagePortRef ms);
// The port's name (get rule).
CF_EXPORT CFStringRef CFMessagePortGetName(CFMessagePortRef ms);
CF_EXPORT void CFMessagePortGetContext(CFMessagePortRef ms, CFMessagePortContext* context);
CF_EXPORT CFMessagePortInvalidationCallBack CFMessagePortGetInvalidationCallBack(CFMessagePortRef ms);
CF_EXPORT void CFMessagePortSetInvalidationCallBack(CFMessagePortRef ms,
                                                    CFMessagePortInvalidationCallBack callout);
CF_EXPORT void CFMessagePortInvalidate(CFMessagePortRef ms);
CF_EXPORT Boolean CFMessagePortIsValid(CFMessagePortRef ms);

// Sends data (NULL: no bytes) with the message ID to the remote port. replyMode NULL: a one-way
// message; the send waits up to sendTimeout seconds for it to be written and confirmed. replyMode
// given: the send waits up to sendTimeout to write it, then up to rcvTimeout for the reply; *returnData
// (when given) receives the reply (create rule), and is set to NULL otherwise. The calling thread
// blocks without running its run loop, so a port served on that same thread cannot answer it.
CF_EXPORT SInt32 CFMessagePortSendRequest(CFMessagePortRef remote, SInt32 msgid, CFDataRef data,
                                          CFTimeInterval sendTimeout, CFTimeInterval rcvTimeout,
                                          CFStringRef replyMode, CFDataRef* returnData);

// The source that serves a local port (create rule); the same source while it lives. NULL for a
// remote or invalid port.
CF_EXPORT CFRunLoopSourceRef CFMessagePortCreateRunLoopSource(CFAllocatorRef allocator,
                                                              CFMessagePortRef local, CFIndex order);

// Only inside a local port's callback, on its thread: the sending process, user and group, as the
// kernel gave them when the sender connected (SO_PEERCRED). False elsewhere. Any pointer may be NULL.
CF_EXPORT Boolean _CFMessagePortGetSenderCredentials(CFMessagePortRef local, pid_t* pid, uid_t* uid,
                                                     gid_t* gid);

// Only inside a local port's callback, on its thread: the message is not confirmed. Once the callback
// returns, the sender's connection is closed instead, so its send fails (the sender sees the port go
// away) rather than taking the message as handled: for a receiver that could not keep what it got.
CF_EXPORT Boolean _CFMessagePortDeclineMessage(CFMessagePortRef local);

// Serves name on listenFD, a listening Unix stream socket made by someone else (a service manager
// that keeps it across restarts of this process). The port takes the descriptor (it is closed when
// NULL is returned too) and owns the name as CFMessagePortCreateLocal does, but neither binds nor
// removes the socket's file.
CF_EXPORT CFMessagePortRef _CFMessagePortCreateLocalWithSocket(CFAllocatorRef allocator, CFStringRef name,
                                                               int listenFD, CFMessagePortCallBack callout,
                                                               CFMessagePortContext* context,
                                                               Boolean* shouldFreeInfo);

// Who may reach a local port, checked once per connection as it is accepted, with the sender's
// credentials (SO_PEERCRED) and the port's context info, on the serving thread with the port's lock
// held (the filter must not call the port). A refused connection is answered with a refusal and closed
// before any of its bytes are read; its send returns kCFMessagePortTransportError. With a commit
// callback, a pass in which the filter ran ends with a commit, as one in which a callback ran does.
typedef Boolean (*_CFMessagePortSenderFilter)(pid_t pid, uid_t uid, gid_t gid, void* info);
CF_EXPORT void _CFMessagePortSetSenderFilter(CFMessagePortRef local, _CFMessagePortSenderFilter filter);

// Bounds of a local port's connections. A connection over the bound of its user is closed as it is
// accepted (root's connections are not bounded: its processes could stop the server anyway); at the
// bound of all connections, new ones wait in the backlog until one closes.
// A connection that has not completed a frame within frameTimeout seconds of being accepted or of its
// last frame is closed (a remote port finds the closed connection before its next send and connects
// again). A connection whose partial frame would take the bytes held
// for partial frames of all connections over partialBytes is closed.
typedef struct {
    CFIndex connectionsPerUser;  // default 64
    CFIndex connections;         // default: the descriptor limit less 64
    CFTimeInterval frameTimeout; // default 10
    CFIndex partialBytes;        // default 64 MiB
} _CFMessagePortLimits;
CF_EXPORT void _CFMessagePortGetLimits(CFMessagePortRef local, _CFMessagePortLimits* limits);
CF_EXPORT void _CFMessagePortSetLimits(CFMessagePortRef local, const _CFMessagePortLimits* limits);

// The mode of the sockets that local ports made afterwards bind (default 0666: every user may connect
// and the server decides by the sender's credentials). The socket is bound in a private folder, given
// the mode there and renamed into place, so that it never has another mode under its name.
CF_EXPORT void _CFMessagePortSetSocketMode(mode_t mode);

// Group commit of a local port. With a commit callback set, the answers to the messages that one pass
// of the port's source hands to its callback (every frame that has arrived by then, and those that
// arrive while the pass's callbacks run: the pass looks again, a few times at most and not once the run
// loop is woken, before it ends) are held back until commit(local, info), called on the port's thread
// after the last callback of every pass in which a callback ran (messages declined by it included),
// returns: true sends them all, false declines them all (as _CFMessagePortDeclineMessage declines one).
// A receiver that stores what it is sent thus pays one commit per pass and confirms nothing it has not
// stored. NULL: each message is answered once its callback returns. False for a port that is not local.
typedef Boolean (*_CFMessagePortCommitCallBack)(CFMessagePortRef local, void* info);
CF_EXPORT Boolean _CFMessagePortSetCommitCallBack(CFMessagePortRef local, _CFMessagePortCommitCallBack commit,
                                                  void* info);

// Group commit whose answers may go out after the commit callback has returned: for a receiver whose
// commit is confirmed later (its sync runs on another thread while the port serves the next pass).
// The callback gets the pass's token and says what becomes of the pass's answers: confirmed or
// declined now, or pending; the answers of a pending pass stay held (their connections are not read
// any further) until _CFMessagePortSettlePass names its token. Setting it replaces a commit callback set
// with _CFMessagePortSetCommitCallBack, and the other way round; NULL: each message is answered once
// its callback returns (passes still pending are settled with their tokens). False for a port that is
// not local.
typedef enum : SInt32 {
    _kCFMessagePortPassDeclined = 0,
    _kCFMessagePortPassConfirmed = 1,
    _kCFMessagePortPassPending = 2,
} _CFMessagePortPassVerdict;
typedef uint64_t _CFMessagePortPassToken;
typedef _CFMessagePortPassVerdict (*_CFMessagePortDeferredCommitCallBack)(CFMessagePortRef local,
                                                                          _CFMessagePortPassToken pass,
                                                                          void* info);
CF_EXPORT Boolean _CFMessagePortSetDeferredCommitCallBack(CFMessagePortRef local,
                                                          _CFMessagePortDeferredCommitCallBack commit,
                                                          void* info);
// Sends the held answers of a pending pass (confirmed true) or closes their connections unconfirmed
// (false), as the commit callback's verdict would have. May be called on any thread, even while the
// pass's commit callback still runs (the verdict then applies as it returns): the answers are written
// from the calling thread, so that a receiver can confirm from the thread that learns of its commit
// without waking the port's run loop; bytes that followed a held frame are served by the thread that
// serves the port, as a pass of their own. A connection that its sender closed while its answer was
// held is closed already and counts for nothing. Once the port is invalid the held answers are gone
// (their connections closed unconfirmed) and tokens are ignored. False when the port is not local or
// invalid, or no pending pass has that token.
CF_EXPORT Boolean _CFMessagePortSettlePass(CFMessagePortRef local, _CFMessagePortPassToken pass,
                                           Boolean confirmed);
// Whether a pass of a port with a commit callback looks again for the frames that arrived while its
// callbacks ran (true by default). A receiver whose commits are synced one after another turns it off
// while no sync is running, so that a pass commits as soon as the frames waiting are handled and its
// sync starts, and on while one runs, so that what arrives meanwhile shares the next commit. Any thread.
CF_EXPORT void _CFMessagePortSetGathersFrames(CFMessagePortRef local, Boolean gather);

// Puts the message-port folder below root (root "/tmp/x" turns "/run/qensub" into
// "/tmp/x/run/qensub"); NULL or empty: the built-in folder. Affects ports made afterwards. A local
// port makes the folder when it is missing.
CF_EXPORT void _CFMessagePortSetFolderRoot(const char* root);
